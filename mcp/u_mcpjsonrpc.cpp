/*
 * Turns one JSON-RPC request text into the reply text of an MCP tool server. Text nested too
 * deeply is refused before parsing, and the text is parsed without exceptions. Requests are routed
 * by method: initialize, the two notifications, ping, tools/list and tools/call, with replies
 * built by JsonRpcResult and JsonRpcError. Tool calls go to the caller's runner, whose
 * std::exception becomes an error tool result inside a normal reply. An empty string means no
 * reply body.
 */
#include "u_mcpjsonrpc.h"

#include "u_error.h"

#include <optional>

namespace tsr {

namespace {

constexpr const char* kDefaultProtocolVersion = "2024-11-05";
constexpr const char* kServerName = "tsr-session-browser";
constexpr const char* kServerVersion = "1.0.0";

// The standard JSON-RPC codes for a parse error and an unknown method.
constexpr int kParseError = -32700;
constexpr int kMethodNotFound = -32601;

// A member that must be an object when present; null is not absent here, but a malformed
// request. Anything else fails the whole request, which the HTTP side answers with status 500
// and this message.
const TJson* ObjectMember(const TJson& AObject, const char* AName) {
    // An absent member yields nullptr, which callers treat as no params or no arguments.
    const auto it = AObject.find(AName);
    if (it == AObject.end())
        return nullptr;
    if (!it->is_object())
        throw TError(std::string("\"") + AName + "\" is not a JSON object.");
    return &*it;
}

TJson JsonRpcResult(const TJson& AId, TJson AResult) {
    TJson r = TJson::object();
    r["jsonrpc"] = "2.0";
    // The id is echoed as given, whatever its JSON type; a missing one arrives here as null.
    r["id"] = AId;
    r["result"] = std::move(AResult);
    return r;
}

TJson JsonRpcError(const TJson& AId, int ACode, const std::string& AMessage) {
    TJson error = TJson::object();
    error["code"] = ACode;
    error["message"] = AMessage;
    TJson r = TJson::object();
    r["jsonrpc"] = "2.0";
    r["id"] = AId;
    r["error"] = std::move(error);
    return r;
}

TJson StringProperty(const std::string& ADescription) {
    TJson p = TJson::object();
    p["type"] = "string";
    p["description"] = ADescription;
    return p;
}

struct TArgument {
    const char* Name;
    const char* Description;
};

// Every argument of our tools is a required string.
TJson ObjectSchema(std::initializer_list<TArgument> AArguments) {
    TJson s = TJson::object();
    s["type"] = "object";
    s["properties"] = TJson::object();
    TJson required = TJson::array();
    for (const auto& a : AArguments) {
        s["properties"][a.Name] = StringProperty(a.Description);
        required.push_back(a.Name);
    }
    if (!required.empty())
        s["required"] = std::move(required);
    return s;
}

TJson Tool(const char* AName, const char* ADescription, TJson ASchema) {
    TJson t = TJson::object();
    t["name"] = AName;
    t["description"] = ADescription;
    t["inputSchema"] = std::move(ASchema);
    return t;
}

// Nine tools, with the url and script argument descriptions shared by navigate and eval_js.
TJson BuildToolList() {
    const TArgument url{"url", "URL to open (http/https). A bare host:port gets http:// prepended."};
    const TArgument script{
        "script", "JavaScript to evaluate in the page. The last expression's value is returned as JSON."};
    TJson tools = TJson::array();
    tools.push_back(Tool("navigate", "Open a URL in this session's browser.", ObjectSchema({url})));
    tools.push_back(Tool("reload", "Reload the current page.", ObjectSchema({})));
    tools.push_back(Tool("go_back", "Navigate back in history.", ObjectSchema({})));
    tools.push_back(Tool("go_forward", "Navigate forward in history.", ObjectSchema({})));
    tools.push_back(Tool("current_url", "Return the current page URL.", ObjectSchema({})));
    tools.push_back(Tool("eval_js", "Run JavaScript in the current page and return the result.",
                         ObjectSchema({script})));
    tools.push_back(Tool("get_console",
                         "Return captured console output and JS errors as a JSON array "
                         "({level,text,time}).",
                         ObjectSchema({})));
    tools.push_back(Tool("get_page_text",
                         "Return the visible text (document.body.innerText) of the page.",
                         ObjectSchema({})));
    tools.push_back(
        Tool("screenshot", "Capture a PNG screenshot of the current page.", ObjectSchema({})));
    return tools;
}

// The list never changes, so it is built once.
const TJson& ToolList() {
    // A function-local static is initialised once even if several workers call this at the same
    // time.
    static const TJson tools = BuildToolList();
    return tools;
}

} // namespace

// A lexical scan that counts brackets outside strings; escapes are tracked so that a quoted \"
// neither ends the string nor lets its brackets count. It returns true at the first bracket past
// AMaxDepth: "[[1]]" with AMaxDepth 1 reaches depth 2 at the second '[' and returns true. Other
// syntax errors are left to the parser.
bool JsonNestsDeeperThan(std::string_view AText, int AMaxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : AText) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > AMaxDepth)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// A missing object or member gives nullopt. A string comes back unquoted; any other value comes
// back as its JsonText, so a non-string method never matches a known name.
std::optional<std::string> JsonTextMember(const TJson* AObject, const char* AName) {
    const TJson* it = AObject ? JsonMember(*AObject, AName) : nullptr;
    if (!it)
        return std::nullopt;
    if (it->is_string())
        return it->get<std::string>();
    return JsonText(*it);
}

TJson TextToolResult(const std::string& AText, bool AIsError) {
    TJson item = TJson::object();
    item["type"] = "text";
    item["text"] = AText;
    TJson r = TJson::object();
    r["content"] = TJson::array({std::move(item)});
    // isError is written only for errors, never as false.
    if (AIsError)
        r["isError"] = true;
    return r;
}

TJson ImageToolResult(const std::string& ABase64, const std::string& AMimeType) {
    TJson item = TJson::object();
    item["type"] = "image";
    item["data"] = ABase64;
    item["mimeType"] = AMimeType;
    TJson r = TJson::object();
    r["content"] = TJson::array({std::move(item)});
    return r;
}

std::string McpJsonRpcAnswer(const std::string& ARequest, const TMcpToolRunner& ARunTool) {
    if (JsonNestsDeeperThan(ARequest, TMcpJsonTuning::MaxDepth))
        return JsonText(JsonRpcError(nullptr, kParseError, "Parse error"));
    const TJson request = TJson::parse(ARequest, nullptr, false);
    // Invalid JSON and any non-object, such as an array of requests, get a parse error with a null
    // id.
    if (request.is_discarded() || !request.is_object())
        return JsonText(JsonRpcError(nullptr, kParseError, "Parse error"));

    // A missing method becomes "", which matches no route.
    const std::string method = JsonTextMember(&request, "method").value_or("");
    const auto idIt = request.find("id");
    // hasId separates an absent id from an explicit null one; only the absent case goes without a
    // reply.
    const bool hasId = idIt != request.end();
    const TJson id = hasId ? *idIt : TJson(nullptr);
    // Checked before routing, so params that are not an object fail every method, ping included.
    const TJson* params = ObjectMember(request, "params");

    if (method == "initialize") {
        TJson tools = TJson::object();
        tools["listChanged"] = false;
        TJson capabilities = TJson::object();
        capabilities["tools"] = std::move(tools);
        TJson serverInfo = TJson::object();
        serverInfo["name"] = kServerName;
        serverInfo["version"] = kServerVersion;
        TJson result = TJson::object();
        // The client's protocolVersion is echoed when given; otherwise the default is sent.
        result["protocolVersion"] =
            JsonTextMember(params, "protocolVersion").value_or(kDefaultProtocolVersion);
        result["capabilities"] = std::move(capabilities);
        result["serverInfo"] = std::move(serverInfo);
        return JsonText(JsonRpcResult(id, std::move(result)));
    }
    if (method == "notifications/initialized" || method == "notifications/cancelled")
        return {}; // nothing runs long enough here to be worth cancelling
    if (method == "ping")
        return JsonText(JsonRpcResult(id, TJson::object()));
    if (method == "tools/list") {
        TJson result = TJson::object();
        result["tools"] = ToolList();
        return JsonText(JsonRpcResult(id, std::move(result)));
    }
    if (method == "tools/call") {
        const std::string name = JsonTextMember(params, "name").value_or("");
        // A missing name reaches the runner as ""; arguments is the object or nullptr.
        const TJson* arguments = params ? ObjectMember(*params, "arguments") : nullptr;
        TJson result;
        try {
            result = ARunTool(name, arguments);
        } catch (const std::exception& e) {
            result = TextToolResult(std::string("Tool error: ") + e.what(), true);
        }
        return JsonText(JsonRpcResult(id, std::move(result)));
    }
    // Unknown methods with an id get -32601 naming the method; without an id they get no reply.
    if (hasId)
        return JsonText(JsonRpcError(id, kMethodNotFound, "Method not found: " + method));
    return {};
}

} // namespace tsr
