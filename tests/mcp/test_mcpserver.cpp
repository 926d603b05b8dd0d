// The session MCP server over real sockets on 127.0.0.1: ports, the request gate, JSON-RPC
// answers byte for byte, and the tools against a recording browser.
#include "u_fakebrowser.h"
#include "u_mcpserver.h"
#include "u_rawhttp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <set>

using namespace tsr;
using namespace tsr::test;
using namespace std::chrono_literals;

namespace {

// Returns an upper-cased copy. The request gate uses it to show that the token matches whatever
// its case. The cast to unsigned char keeps std::toupper defined for bytes above 127.
std::string Upper(std::string AText) {
    for (auto& c : AText)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return AText;
}

bool PortFree(int APort) {
    const int s = ListenOn("127.0.0.1", APort);
    if (s < 0)
        return false;
    CloseSocket(s);
    return true;
}

// Collects every port from AFrom to kMcpLastPort that could be bound when asked. The set is empty
// when AFrom lies past the range.
std::set<int> FreePorts(int AFrom) {
    std::set<int> free;
    for (int p = AFrom; p <= kMcpLastPort; ++p)
        if (PortFree(p))
            free.insert(p);
    return free;
}

// Returns the first bindable port from AFrom up, or 0 when none in the range is free.
int LowestFreePort(int AFrom) {
    for (int p = AFrom; p <= kMcpLastPort; ++p)
        if (PortFree(p))
            return p;
    return 0;
}

} // namespace

// Members are built in declaration order and destroyed in reverse. So Ui and Browser exist before
// Server is constructed with them, and they outlive it when the fixture is torn down.
class McpServerTest : public ::testing::Test {
protected:
    // The test thread plays the UI thread: it serves the queue while a request is on the wire.
    TManualUiQueue Ui;
    TRecordingBrowser Browser;
    // Construction binds a port and makes a token, so every test of this fixture starts with one
    // server already holding a port in the range.
    std::unique_ptr<TSessionMcpServer> Server = std::make_unique<TSessionMcpServer>(&Browser, Ui);

    // The HTTP exchange runs on a second thread while this thread pumps Ui, with 60000 as the
    // pump's limit. The port is captured by value when the lambda is made, so the worker never
    // reads Server itself. reply.get() then waits for the exchange, even if the pump gave up
    // first.
    THttpReply Send(const std::string& ARequest) {
        auto reply = std::async(std::launch::async,
                                [&, port = Server->Port()] { return RawHttp(port, ARequest); });
        Ui.PumpUntil([&] { return reply.wait_for(0s) == std::future_status::ready; }, 60000);
        return reply.get();
    }
    std::string Bearer() const { return "Bearer " + Server->Token(); }
    // A POST to /mcp that passes the gate, so only the JSON-RPC handling decides the answer.
    THttpReply Post(const std::string& ABody) {
        return Send(HttpRequest("POST", "/mcp", Bearer(), ABody));
    }
    // The body of a 200 answer.
    std::string Rpc(const std::string& ABody) {
        THttpReply r = Post(ABody);
        EXPECT_EQ(r.Status, 200) << ABody << " -> " << r.Body;
        // Reply header names are looked up in lower case. operator[] yields an empty value when
        // the header is missing, which makes the check fail rather than throw.
        EXPECT_EQ(r.Headers["content-type"], "application/json; charset=utf-8");
        return r.Body;
    }
    // Builds a tools/call request with id 3 and leaves out "arguments" when AArguments is empty.
    // For example, CallTool("reload", "") sends
    // {"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"reload"}}, where the final
    // "}}" closes params and the outer object.
    std::string CallTool(const std::string& AName, const std::string& AArguments) {
        std::string params = "{\"name\":\"" + AName + "\"";
        if (!AArguments.empty())
            params += ",\"arguments\":" + AArguments;
        return Rpc(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":)" + params + "}}");
    }
};

// Other test processes may open and close servers in the same range meanwhile, so a port
// counts as wrongly skipped only when it was free both before and after the server started.
TEST_F(McpServerTest, TakesTheLowestFreePortSkipsTakenOnesAndFreesItsPortAtOnce) {
    // A browser of its own for the extra servers, so their calls never mix with the fixture's
    // Browser.
    TRecordingBrowser other;
    // Takes a snapshot of the free ports before and after one server starts, and returns the
    // server so it stays alive. Say before = {5, 7, 9}, the server lands on 9, and after = {7, 9}.
    // Then port 7 is flagged, while port 5, taken meanwhile, is not.
    const auto startSkippingNothing = [&](int AFrom) {
        const std::set<int> before = FreePorts(AFrom);
        auto server = std::make_unique<TSessionMcpServer>(&other, Ui);
        const std::set<int> after = FreePorts(AFrom);
        EXPECT_GE(server->Port(), AFrom);
        for (int p : before) {
            if (p < server->Port()) {
                EXPECT_FALSE(after.count(p)) << "port " << p << " was free but skipped";
            }
        }
        return server;
    };
    // The fixture's Server already holds a port, so first lands on the lowest port still free from
    // kMcpFirstPort up.
    auto first = startSkippingNothing(kMcpFirstPort);
    // The token is exactly 32 lower-case hex digits.
    EXPECT_TRUE(std::regex_match(first->Token(), std::regex("[0-9a-f]{32}"))) << first->Token();

    // A second tab gets a later port and a token of its own.
    auto second = startSkippingNothing(first->Port() + 1);
    EXPECT_NE(second->Token(), first->Token());

    // Ports held by other programs, on the loopback address or on every address, are skipped.
    const int onLoopback = LowestFreePort(second->Port() + 1);
    const int heldLoopback = ListenOn("127.0.0.1", onLoopback);
    const int onAny = LowestFreePort(onLoopback + 1);
    const int heldAny = ListenOn("0.0.0.0", onAny);
    // Holding could fail if another process grabbed the port between the check and the bind. The
    // check would then prove nothing, so the test stops.
    ASSERT_GE(heldLoopback, 0);
    ASSERT_GE(heldAny, 0);
    // third starts searching just above second, so both held ports lie in its path and must be
    // passed over.
    const auto third = startSkippingNothing(second->Port() + 1);
    EXPECT_NE(third->Port(), onLoopback);
    EXPECT_NE(third->Port(), onAny);
    // The held sockets are released only after third has chosen its port.
    CloseSocket(heldLoopback);
    CloseSocket(heldAny);

    // Only the loopback address listens.
    EXPECT_TRUE(Connects("127.0.0.1", first->Port()));
    EXPECT_FALSE(Connects("127.0.0.2", first->Port()));

    // A closed tab's port can be bound by the next server straight away, even while a client
    // still holds a keep-alive connection to it; that connection is closed.
    TRawConnection client(second->Port());
    client.Send(HttpRequest("POST", "/mcp", "Bearer " + second->Token(),
                            R"({"jsonrpc":"2.0","id":1,"method":"ping"})", true));
    EXPECT_EQ(client.ReadReply().Status, 200);
    const int freed = second->Port();
    // Destroying the server must free its port at once and close the idle client, with no waiting
    // on the keep-alive connection.
    second.reset();
    EXPECT_TRUE(PortFree(freed));
    EXPECT_TRUE(client.ServerClosed());
}

// Every port in the range that this test can bind is held. A port it cannot bind, including the
// fixture server's own, is recorded as held by someone else. Starting a server must then throw
// with this exact message. If it starts on one of the foreign ports, that port was released
// meanwhile, so the test is skipped rather than failed.
TEST_F(McpServerTest, RefusesToStartWhenNoPortIsLeft) {
    std::vector<int> held;
    std::set<int> foreign;
    for (int p = kMcpFirstPort; p <= kMcpLastPort; ++p) {
        const int s = ListenOn("127.0.0.1", p);
        if (s >= 0)
            held.push_back(s);
        else
            foreign.insert(p);
    }
    try {
        TSessionMcpServer none(&Browser, Ui);
        if (foreign.count(none.Port()))
            GTEST_SKIP() << "another process let go of port " << none.Port() << " meanwhile";
        ADD_FAILURE() << "started on port " << none.Port();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No free port for the session MCP server.");
    }
    for (int s : held)
        CloseSocket(s);
}

// Path first, then token, then verb: the first failing check answers.
TEST_F(McpServerTest, RequestGateChecksPathThenTokenThenVerb) {
    // Each case is sent on its own connection with a ping body for POST. Paths match in any case
    // and ignore the query, but "/mcp/" does not. The scheme and token match in any case, and
    // blanks around the value are dropped, yet two blanks between scheme and token are refused. A
    // GET to "/" with no token gets 404 and a GET to "/mcp" with none gets 401, which shows the
    // order of the checks. HEAD gets its 405 with an empty body.
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::string pong = R"({"jsonrpc":"2.0","id":1,"result":{}})";
    const std::string token = Server->Token();
    const struct {
        std::string Verb, Path, Authorization;
        int Status;
        std::string Body;
    } cases[] = {
        {"POST", "/mcp", "Bearer " + token, 200, pong},
        {"post", "/MCP", "BEARER " + Upper(token), 200, pong},
        {"POST", "/Mcp?session=1&x=%20", "bearer " + token, 200, pong},
        {"POST", "/mcp", " \t Bearer " + token + " \t", 200, pong},
        {"POST", "/mcp/", "Bearer " + token, 404, "Not found"},
        {"POST", "/other", "Bearer " + token, 404, "Not found"},
        {"GET", "/", "", 404, "Not found"},
        {"POST", "/mcp", "", 401, "Unauthorized"},
        {"POST", "/mcp", "Bearer " + token.substr(1), 401, "Unauthorized"},
        {"POST", "/mcp", "Bearer  " + token, 401, "Unauthorized"},
        {"POST", "/mcp", "Basic " + token, 401, "Unauthorized"},
        {"POST", "/mcp", token, 401, "Unauthorized"},
        {"GET", "/mcp", "", 401, "Unauthorized"},
        {"GET", "/mcp", "Bearer " + token, 405, "Method not allowed"},
        {"HEAD", "/mcp", "Bearer " + token, 405, ""},
        {"delete", "/mcp", "Bearer " + token, 405, "Method not allowed"},
        {"PUT", "/mcp", "Bearer " + token, 405, "Method not allowed"},
        {"OPTIONS", "/mcp", "Bearer " + token, 405, "Method not allowed"},
    };
    for (const auto& c : cases) {
        // Only the two POST spellings carry the ping, so every other verb arrives without a body.
        const THttpReply r = Send(HttpRequest(c.Verb, c.Path, c.Authorization,
                                              c.Verb == "POST" || c.Verb == "post" ? ping : ""));
        EXPECT_EQ(r.Status, c.Status) << c.Verb << " " << c.Path << " [" << c.Authorization << "]";
        EXPECT_EQ(r.Body, c.Body) << c.Verb << " " << c.Path << " [" << c.Authorization << "]";
    }
}

// Refused requests without a body, pipelined requests and verbs in any case all keep one
// connection in step. A refused request with a body ends its connection: the body is never read.
TEST_F(McpServerTest, KeepAliveConnectionAnswersEveryRequestInTurn) {
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // The whole conversation runs on one connection in a worker, while this thread serves Ui,
    // which the reload call needs. The first two Sends pipeline several requests in a single
    // write. Refused requests without a body still leave the connection open for the next one. The
    // last Send pairs a refused request that carries a body with a valid one, and only the first
    // of them is answered.
    auto replies = std::async(std::launch::async, [&, port = Server->Port()] {
        TRawConnection c(port);
        std::vector<THttpReply> got;
        c.Send(HttpRequest("POST", "/mcp", "Bearer nope", "", true) +
               HttpRequest("GET", "/mcp", Bearer(), "", true));
        got.push_back(c.ReadReply());
        got.push_back(c.ReadReply());
        c.Send(HttpRequest("POST", "/elsewhere", Bearer(), "", true) +
               HttpRequest("post", "/mcp", Bearer(), ping, true) +
               HttpRequest("Post", "/mcp", Bearer(),
                           R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"reload"}})",
                           true));
        for (int i = 0; i < 3; ++i)
            got.push_back(c.ReadReply());
        c.Send(HttpRequest("POST", "/mcp", Bearer(), R"({"method":"notifications/initialized"})",
                           true));
        got.push_back(c.ReadReply());
        c.Send(HttpRequest("POST", "/mcp", "Bearer nope", ping, true) +
               HttpRequest("POST", "/mcp", Bearer(), ping, true));
        got.push_back(c.ReadReply());
        // The closed flag goes into the Status of an eighth entry, so it comes back with the
        // replies and the main thread can check it.
        got.push_back({c.ServerClosed() ? 1 : 0, {}, {}});
        return got;
    });
    Ui.PumpUntil([&] { return replies.wait_for(0s) == std::future_status::ready; }, 60000);
    const auto got = replies.get();
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got[0].Status, 401);
    EXPECT_EQ(got[1].Status, 405);
    EXPECT_EQ(got[2].Status, 404);
    EXPECT_EQ(got[3].Body, R"({"jsonrpc":"2.0","id":1,"result":{}})");
    EXPECT_EQ(got[4].Body,
              R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"Reloaded."}]}})");
    // A message without an id is a notification: 202 with an empty body, on the same connection.
    EXPECT_EQ(got[5].Status, 202);
    EXPECT_EQ(got[5].Body, "");
    EXPECT_EQ(got[6].Status, 401);
    EXPECT_EQ(got[6].Headers.at("connection"), "close");
    EXPECT_EQ(got[7].Status, 1) << "the connection ends after a refused request with a body";
    // Of everything sent, only the reload tool reached the browser. Pings, the notification and
    // the refused requests never do.
    EXPECT_EQ(Browser.Calls(), std::vector<std::string>{"McpReload"});
}

TEST_F(McpServerTest, JsonRpcAnswersByteForByte) {
    // AValue inside ACount arrays: [[...AValue...]].
    const auto nested = [](size_t ACount, const std::string& AValue) {
        return std::string(ACount, '[') + AValue + std::string(ACount, ']');
    };
    const std::string parseError =
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
    // The reply echoes the client's protocolVersion. When params or the version is absent or null,
    // it answers "2024-11-05" instead.
    const auto initialized = [](const std::string& AVersion) {
        return R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":")" + AVersion +
               R"(","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"tsr-session-browser","version":"1.0.0"}}})";
    };
    // Anything that is not a single JSON object, including a batch array, gets the parse error
    // with a null id at status 200. A missing "jsonrpc" field is accepted, and the id is echoed as
    // sent, whatever its type. An unknown method with no id gets 202, but with "id":null it is a
    // request and gets -32601. Method names match case by case, so "Ping" is unknown. Non-object
    // params or arguments give a 500 with plain text. For nesting, the outer object plus
    // nested(63) makes 64 levels and passes, while nested(64) makes 65 and is refused.
    const struct {
        std::string Request;
        int Status;
        std::string Body;
    } cases[] = {
        {"", 200, parseError},
        {"   ", 200, parseError},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,", 200, parseError},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", 200, parseError},
        {"42", 200, parseError},
        {R"("ping")", 200, parseError},
        {R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"c","version":"1"}}})",
         200, initialized("2025-06-18")},
        {R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})",
         200, initialized("2025-11-25")},
        {R"({"jsonrpc":"2.0","id":0,"method":"initialize"})", 200, initialized("2024-11-05")},
        {R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":null}})",
         200, initialized("2024-11-05")},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
        {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})", 202,
         ""},
        {R"({"jsonrpc":"2.0","id":"a-1","method":"ping"})", 200,
         R"({"jsonrpc":"2.0","id":"a-1","result":{}})"},
        {R"({"id":{"n":[1.5]},"method":"ping"})", 200,
         R"({"jsonrpc":"2.0","id":{"n":[1.5]},"result":{}})"},
        {R"({"jsonrpc":"2.0","id":7,"method":"foo"})", 200,
         R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: foo"}})"},
        {R"({"jsonrpc":"2.0","method":"foo"})", 202, ""},
        {R"({"jsonrpc":"2.0","id":null,"method":"foo"})", 200,
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"Method not found: foo"}})"},
        {R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":{}})", 200,
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: server/discover"}})"},
        {R"({"jsonrpc":"2.0","id":1,"method":"Ping"})", 200,
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: Ping"}})"},
        {R"({"jsonrpc":"2.0","id":1})", 200,
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: "}})"},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})", 200,
         R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"Unknown tool: "}],"isError":true}})"},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[]})", 500,
         R"("params" is not a JSON object.)"},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":null})", 500,
         R"("params" is not a JSON object.)"},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"reload","arguments":null}})",
         500, R"("arguments" is not a JSON object.)"},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"navigate","arguments":["x"]}})",
         500, R"("arguments" is not a JSON object.)"},
        // Nesting: 64 levels in all are answered; anything deeper is refused unparsed, however
        // deep (50,000 levels used to overflow the connection thread's stack), wherever it sits,
        // and brackets inside strings do not count.
        {R"({"id":)" + nested(63, "1") + R"(,"method":"ping"})", 200,
         R"({"jsonrpc":"2.0","id":)" + nested(63, "1") + R"(,"result":{}})"},
        {R"({"id":")" + std::string(100, '[') + R"(","method":"ping"})", 200,
         R"({"jsonrpc":"2.0","id":")" + std::string(100, '[') + R"(","result":{}})"},
        {R"({"id":)" + nested(64, "1") + R"(,"method":"ping"})", 200, parseError},
        {R"({"id":)" + nested(50000, "1") + R"(,"method":"ping"})", 200, parseError},
        {R"({"id":1,"method":)" + nested(50000, R"("ping")") + "}", 200, parseError},
        {R"({"id":1,"method":"tools/call","params":{"name":)" + nested(50000, "0") + "}}", 200,
         parseError},
        {R"({"id":1,"method":"tools/call","params":{"name":"navigate","arguments":{"url":)" +
             std::string(50000, '{') + "}}}", 200, parseError},
    };
    for (const auto& c : cases) {
        const THttpReply r = Post(c.Request);
        EXPECT_EQ(r.Status, c.Status) << c.Request.substr(0, 200);
        EXPECT_EQ(r.Body, c.Body) << c.Request.substr(0, 200);
    }
    // Every tools/call above fails before the browser is reached, whether it has no name, null
    // arguments or non-object arguments.
    EXPECT_TRUE(Browser.Calls().empty()) << "refused tool calls must not reach the browser";
}

// The list is compared byte for byte, so tool order, key order and escaping are all fixed. Tools
// that take no input share the empty object schema held in none.
TEST_F(McpServerTest, ListsTheNineToolsWithTheirSchemas) {
    const std::string none = R"({"type":"object","properties":{}})";
    const std::string expected =
        R"({"jsonrpc":"2.0","id":2,"result":{"tools":[)"
        R"({"name":"navigate","description":"Open a URL in this session's browser.","inputSchema":{"type":"object","properties":{"url":{"type":"string","description":"URL to open (http/https). A bare host:port gets http:// prepended."}},"required":["url"]}},)"
        R"({"name":"reload","description":"Reload the current page.","inputSchema":)" + none + "},"
        R"({"name":"go_back","description":"Navigate back in history.","inputSchema":)" + none + "},"
        R"({"name":"go_forward","description":"Navigate forward in history.","inputSchema":)" + none + "},"
        R"({"name":"current_url","description":"Return the current page URL.","inputSchema":)" + none + "},"
        R"({"name":"eval_js","description":"Run JavaScript in the current page and return the result.","inputSchema":{"type":"object","properties":{"script":{"type":"string","description":"JavaScript to evaluate in the page. The last expression's value is returned as JSON."}},"required":["script"]}},)"
        R"({"name":"get_console","description":"Return captured console output and JS errors as a JSON array ({level,text,time}).","inputSchema":)" + none + "},"
        R"({"name":"get_page_text","description":"Return the visible text (document.body.innerText) of the page.","inputSchema":)" + none + "},"
        R"({"name":"screenshot","description":"Capture a PNG screenshot of the current page.","inputSchema":)" + none + "}"
        "]}}";
    EXPECT_EQ(Rpc(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})"), expected);
}

TEST_F(McpServerTest, ToolsRunOnTheUiThreadAndReportAsTheyShould) {
    // Passed through the reply unchanged, as the screenshot tool's data.
    const std::string png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
    // A successful tool result. The error helper below adds "isError":true after the content.
    const auto text = [](const std::string& AText) {
        return R"({"content":[{"type":"text","text":")" + AText + R"("}]})";
    };
    const auto error = [](const std::string& AText) {
        return R"({"content":[{"type":"text","text":")" + AText + R"("}],"isError":true})";
    };
    // navigate passes the URL to the browser with its blanks kept, but a blank-only URL counts as
    // missing. Extra arguments, as with go_forward, are ignored. A browser value is embedded as a
    // JSON string, so quotes in eval_js output are escaped once more. An empty screenshot still
    // counts as a browser call but reports failure. A FailWith text is reported after "Tool error:
    // ". Tool names match case by case.
    const struct {
        std::string Tool, Arguments;
        std::function<void(TRecordingBrowser&)> Setup;
        std::string Result;
        std::vector<std::string> Calls;
    } cases[] = {
        {"navigate", R"({"url":"localhost:3000"})", nullptr, text("Navigating to localhost:3000"),
         {"McpNavigate localhost:3000"}},
        {"navigate", R"({"url":" https://example.org/a?b=1 "})", nullptr,
         text("Navigating to  https://example.org/a?b=1 "), {"McpNavigate  https://example.org/a?b=1 "}},
        {"navigate", R"({"url":"  \t "})", nullptr, error(R"(Missing \"url\".)"), {}},
        {"navigate", "{}", nullptr, error(R"(Missing \"url\".)"), {}},
        {"navigate", "", nullptr, error(R"(Missing \"url\".)"), {}},
        {"reload", "", nullptr, text("Reloaded."), {"McpReload"}},
        {"go_back", "{}", nullptr, text("Went back."), {"McpBack"}},
        {"go_forward", R"({"url":"ignored"})", nullptr, text("Went forward."), {"McpForward"}},
        {"current_url", "", nullptr, text(""), {"McpCurrentUrl"}},
        {"current_url", "", [](auto& b) { b.CurrentUrl = "http://localhost:3000/"; },
         text("http://localhost:3000/"), {"McpCurrentUrl"}},
        {"eval_js", R"({"script":"1+1"})", [](auto& b) { b.OnEvalJs = [](auto&) { return "2"; }; },
         text("2"), {"McpEvalJs 1+1"}},
        {"eval_js", R"({"script":"document.title"})",
         [](auto& b) { b.OnEvalJs = [](auto&) { return "\"A \\\"quoted\\\" title\""; }; },
         text(R"(\"A \\\"quoted\\\" title\")"), {"McpEvalJs document.title"}},
        {"eval_js", R"({"script":" \n"})", nullptr, error(R"(Missing \"script\".)"), {}},
        {"eval_js", R"({"url":"1"})", nullptr, error(R"(Missing \"script\".)"), {}},
        {"get_console", "", nullptr, text("[]"), {"McpGetConsole"}},
        // Everything outside printable ASCII leaves as an escape: the body is 7-bit clean.
        {"get_page_text", "", [](auto& b) { b.PageText = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9D\xAF\t\xF0\x9F\x98\x80"; },
         text(R"(Gr\u00fc\u00dfe \u276f\t\ud83d\ude00)"), {"McpGetPageText"}},
        {"screenshot", "", [&](auto& b) { b.Screenshot = png; },
         R"({"content":[{"type":"image","data":")" + png + R"(","mimeType":"image/png"}]})",
         {"McpScreenshotPngBase64"}},
        {"screenshot", "", nullptr, error("Screenshot failed."), {"McpScreenshotPngBase64"}},
        {"Navigate", R"({"url":"localhost:3000"})", nullptr, error("Unknown tool: Navigate"), {}},
        {"eval_js", R"j({"script":"boom()"})j", [](auto& b) { b.FailWith = "page is gone"; },
         error("Tool error: page is gone"), {"McpEvalJs boom()"}},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty recorder, so one case's setup and calls cannot leak into
        // the next.
        Browser.ClearCalls();
        Browser.CurrentUrl = Browser.PageText = Browser.Screenshot = Browser.FailWith = "";
        Browser.OnEvalJs = nullptr;
        if (c.Setup)
            c.Setup(Browser);
        // The tool result sits under "result" of a reply with the id 3 that CallTool always sends.
        EXPECT_EQ(CallTool(c.Tool, c.Arguments), R"({"jsonrpc":"2.0","id":3,"result":)" + c.Result + "}")
            << c.Tool << " " << c.Arguments;
        EXPECT_EQ(Browser.Calls(), c.Calls) << c.Tool << " " << c.Arguments;
    }
    // Every browser call ran on the thread that pumps Ui, which is the test thread here.
    EXPECT_EQ(Browser.OffUiThreadCalls(), 0);
}

TEST(McpServerWithoutBrowser, SaysSoForEveryTool) {
    TManualUiQueue ui;
    // With no browser given, the tools answer with an error instead of calling one.
    TSessionMcpServer server(nullptr, ui);
    // Nothing pumps ui here, so this answer has to come without the UI queue being served.
    const THttpReply r = RawHttp(
        server.Port(),
        HttpRequest("POST", "/mcp", "Bearer " + server.Token(),
                    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"reload"}})"));
    EXPECT_EQ(r.Body, R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"Browser controller not available."}],"isError":true}})");
}
