#include "u_mcpserver.h"

#include "u_error.h"
#include "u_mcphttp.h"
#include "u_random.h"
#include "u_text.h"

#include <atomic>
#include <future>
#include <optional>
#include <stdexcept>

namespace tsr {

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kPath = "/mcp";
constexpr const char* kNoFreePort = "No free port for the session MCP server.";
constexpr const char* kClosing = "The session is closing.";
constexpr const char* kDefaultProtocolVersion = "2024-11-05";
constexpr const char* kServerName = "tsr-session-browser";
constexpr const char* kServerVersion = "1.0.0";
constexpr const char* kJsonContentType = "application/json; charset=utf-8";
constexpr const char* kPlainContentType = "text/plain";

constexpr int kParseError = -32700;
constexpr int kMethodNotFound = -32601;

char LowerAscii(char AChar) {
    return (AChar >= 'A' && AChar <= 'Z') ? static_cast<char>(AChar - 'A' + 'a') : AChar;
}

// A case-blind comparison that takes as long for a near miss as for a far one, so the token cannot be
// guessed digit by digit from response times.
bool SameTextConstantTime(const std::string& A, const std::string& B) {
    if (A.size() != B.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < A.size(); ++i)
        diff |= static_cast<unsigned char>(LowerAscii(A[i]) ^ LowerAscii(B[i]));
    return diff == 0;
}

// A member read as text the lenient way: missing or null gives nothing, a string its value,
// any other value its JSON text.
std::optional<std::string> TextMember(const TJson* AObject, const char* AName) {
    if (!AObject)
        return std::nullopt;
    const auto it = AObject->find(AName);
    if (it == AObject->end() || it->is_null())
        return std::nullopt;
    if (it->is_string())
        return it->get<std::string>();
    return JsonText(*it);
}

// A member that must be an object when present. Anything else fails the whole request, which
// the HTTP side answers with status 500 and this message.
const TJson* ObjectMember(const TJson& AObject, const char* AName) {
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

TJson TextToolResult(const std::string& AText, bool AIsError = false) {
    TJson item = TJson::object();
    item["type"] = "text";
    item["text"] = AText;
    TJson r = TJson::object();
    r["content"] = TJson::array({std::move(item)});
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
    static const TJson tools = BuildToolList();
    return tools;
}

} // namespace

// One controller call waiting for the UI thread. Whoever settles it first wins: the closure
// with the answer, or the destructor with "closing".
struct TUiCall {
    std::promise<std::string> Result;
    std::atomic<bool> Settled{false};
    bool Claim() { return !Settled.exchange(true); }
};

TSessionMcpServer::TSessionMcpServer(IBrowserController* AController, TUiQueue& AUiQueue)
    : FHttp(std::make_unique<TMcpHttpServer>()), FController(AController),
      FToken(GuidTokenHex()), FUiQueue(AUiQueue) {
    const auto handler = [this](const httplib::Request& ARequest, httplib::Response& AResponse) {
        HandleCommand(ARequest, AResponse);
    };
    // Every verb reaches HandleCommand (HEAD goes with GET), which answers the wrong ones with
    // 405 after the path and token checks. Routing after the body is read keeps keep-alive
    // connections in step even when a request is refused.
    FHttp->Get(".*", handler);
    FHttp->Post(".*", handler);
    FHttp->Put(".*", handler);
    FHttp->Patch(".*", handler);
    FHttp->Delete(".*", handler);
    FHttp->Options(".*", handler);
    FHttp->set_exception_handler(
        [](const httplib::Request&, httplib::Response& AResponse, std::exception_ptr AError) {
            AResponse.status = 500;
            try {
                std::rethrow_exception(AError);
            } catch (const std::exception& e) {
                AResponse.set_content(e.what(), kPlainContentType);
            } catch (...) {
                AResponse.set_content("Internal server error", kPlainContentType);
            }
        });

    // Binding is the only test of "free": another tab's server or any other program holding
    // the port makes it fail, and the next port is tried.
    for (int port = kMcpFirstPort; port <= kMcpLastPort; ++port)
        if (FHttp->bind_to_port(kHost, port)) {
            FPort = port;
            break;
        }
    if (FPort == 0)
        throw TError(kNoFreePort);
    FListenThread = std::thread([this] { FHttp->listen_after_bind(); });
}

TSessionMcpServer::~TSessionMcpServer() {
    FLiveness.Kill();
    FHttp->Shutdown();
    {
        std::lock_guard<std::mutex> g(FCallsLock);
        FClosing = true;
        for (const auto& call : FCalls)
            if (call->Claim())
                call->Result.set_exception(std::make_exception_ptr(std::runtime_error(kClosing)));
    }
    try {
        if (FListenThread.joinable())
            FListenThread.join();
    } catch (...) {
        // Stopping must not fail the owner's destructor.
    }
}

void TSessionMcpServer::HandleCommand(const httplib::Request& ARequest,
                                      httplib::Response& AResponse) {
    if (!SameIgnoringCase(ARequest.path, kPath)) {
        AResponse.status = 404;
        AResponse.set_content("Not found", kPlainContentType);
        return;
    }
    const std::string auth(TrimBlanks(ARequest.get_header_value("Authorization")));
    if (!SameTextConstantTime(auth, "Bearer " + FToken)) {
        AResponse.status = 401;
        AResponse.set_content("Unauthorized", kPlainContentType);
        return;
    }
    if (!SameIgnoringCase(ARequest.method, "POST")) {
        AResponse.status = 405;
        AResponse.set_content("Method not allowed", kPlainContentType);
        return;
    }
    const std::string response = HandleJsonRpc(ARequest.body);
    if (response.empty()) {
        AResponse.status = 202;
        return;
    }
    AResponse.status = 200;
    AResponse.set_content(response, kJsonContentType);
}

std::string TSessionMcpServer::HandleJsonRpc(const std::string& ARequest) {
    const TJson request = TJson::parse(ARequest, nullptr, false);
    if (request.is_discarded() || !request.is_object())
        return JsonText(JsonRpcError(nullptr, kParseError, "Parse error"));

    const std::string method = TextMember(&request, "method").value_or("");
    const auto idIt = request.find("id");
    const bool hasId = idIt != request.end();
    const TJson id = hasId ? *idIt : TJson(nullptr);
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
        result["protocolVersion"] =
            TextMember(params, "protocolVersion").value_or(kDefaultProtocolVersion);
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
        const std::string name = TextMember(params, "name").value_or("");
        const TJson* arguments = params ? ObjectMember(*params, "arguments") : nullptr;
        TJson result;
        try {
            result = DispatchToolCall(name, arguments);
        } catch (const std::exception& e) {
            result = TextToolResult(std::string("Tool error: ") + e.what(), true);
        }
        return JsonText(JsonRpcResult(id, std::move(result)));
    }
    if (hasId)
        return JsonText(JsonRpcError(id, kMethodNotFound, "Method not found: " + method));
    return {};
}

TJson TSessionMcpServer::DispatchToolCall(const std::string& AName, const TJson* AArguments) {
    if (!FController)
        return TextToolResult("Browser controller not available.", true);
    const std::string url = TextMember(AArguments, "url").value_or("");
    const std::string script = TextMember(AArguments, "script").value_or("");

    if (AName == "navigate") {
        if (TrimBlanks(url).empty())
            return TextToolResult("Missing \"url\".", true);
        OnUiThread([url](IBrowserController& c) {
            c.McpNavigate(url);
            return std::string();
        });
        // Reports the request, not the page load, which goes on after this returns.
        return TextToolResult("Navigating to " + url);
    }
    if (AName == "reload") {
        OnUiThread([](IBrowserController& c) {
            c.McpReload();
            return std::string();
        });
        return TextToolResult("Reloaded.");
    }
    if (AName == "go_back") {
        OnUiThread([](IBrowserController& c) {
            c.McpBack();
            return std::string();
        });
        return TextToolResult("Went back.");
    }
    if (AName == "go_forward") {
        OnUiThread([](IBrowserController& c) {
            c.McpForward();
            return std::string();
        });
        return TextToolResult("Went forward.");
    }
    if (AName == "current_url")
        return TextToolResult(OnUiThread([](IBrowserController& c) { return c.McpCurrentUrl(); }));
    if (AName == "eval_js") {
        if (TrimBlanks(script).empty())
            return TextToolResult("Missing \"script\".", true);
        return TextToolResult(OnUiThreadAnswer(
            [script](IBrowserController& c, TMcpAnswer a) { c.McpEvalJs(script, std::move(a)); }));
    }
    if (AName == "get_console")
        return TextToolResult(OnUiThreadAnswer(
            [](IBrowserController& c, TMcpAnswer a) { c.McpGetConsole(std::move(a)); }));
    if (AName == "get_page_text")
        return TextToolResult(OnUiThreadAnswer(
            [](IBrowserController& c, TMcpAnswer a) { c.McpGetPageText(std::move(a)); }));
    if (AName == "screenshot") {
        const std::string png = OnUiThreadAnswer(
            [](IBrowserController& c, TMcpAnswer a) { c.McpScreenshotPngBase64(std::move(a)); });
        if (png.empty())
            return TextToolResult("Screenshot failed.", true);
        return ImageToolResult(png, "image/png");
    }
    return TextToolResult("Unknown tool: " + AName, true);
}

std::string TSessionMcpServer::OnUiThread(std::function<std::string(IBrowserController&)> ACall) {
    return OnUiThreadAnswer(
        [call = std::move(ACall)](IBrowserController& AController, TMcpAnswer ADone) {
            ADone(call(AController));
        });
}

std::string
TSessionMcpServer::OnUiThreadAnswer(std::function<void(IBrowserController&, TMcpAnswer)> ACall) {
    if (FUiQueue.IsUiThread()) {
        // Nobody could pump the answer in while this thread waits for it, so only an answer
        // given at once is taken.
        // Shared: an answer that comes later must find something alive to write into.
        auto text = std::make_shared<std::optional<std::string>>();
        ACall(*FController, [text](std::string AText) { *text = std::move(AText); });
        if (!*text)
            throw TError("The browser cannot answer on the thread that asks.");
        return **text;
    }

    auto call = std::make_shared<TUiCall>();
    auto answer = call->Result.get_future();
    {
        std::lock_guard<std::mutex> g(FCallsLock);
        if (FClosing)
            throw TError(kClosing);
        FCalls.insert(call);
    }
    // The closure owns everything it touches: it may run after this connection thread has
    // given up on it (the server closing while the UI thread was busy). The answer may come
    // after the closure has returned, from the browser's own callback.
    FUiQueue.Post([call, alive = FLiveness.Token(), controller = FController,
                   run = std::move(ACall)] {
        if (!alive->load() || call->Settled)
            return;
        try {
            run(*controller, [call](std::string AText) {
                if (call->Claim())
                    call->Result.set_value(std::move(AText));
            });
        } catch (...) {
            if (call->Claim())
                call->Result.set_exception(std::current_exception());
        }
    });
    answer.wait();
    {
        std::lock_guard<std::mutex> g(FCallsLock);
        FCalls.erase(call);
    }
    return answer.get();
}

} // namespace tsr
