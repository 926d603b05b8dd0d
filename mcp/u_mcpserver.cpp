#include "u_mcpserver.h"

#include "u_error.h"
#include "u_hookrelay.h"
#include "u_mcphttp.h"
#include "u_mcpjsonrpc.h"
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
constexpr const char* kJsonContentType = "application/json; charset=utf-8";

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

// A web page that a browser was tricked into sending here (a rebound DNS name, a page of
// another port) names its own origin and the host it thinks it is talking to. Only our own
// loopback names, with our port, are let through; a request without Origin (every non-browser
// client) is judged by its Host alone, which HTTP/1.1 requires.
bool IsOwnHost(std::string_view AHost, int APort) {
    const std::string port = ":" + std::to_string(APort);
    return SameIgnoringCase(AHost, "127.0.0.1" + port) || SameIgnoringCase(AHost, "localhost" + port);
}

bool FromOwnOrigin(const THttpRequest& ARequest, int APort) {
    const std::string* host = ARequest.Header("Host");
    if (!host || ARequest.HeaderCount("Host") != 1 || !IsOwnHost(*host, APort))
        return false;
    for (const auto& [name, value] : ARequest.Headers) {
        if (!SameIgnoringCase(name, "Origin"))
            continue;
        constexpr std::string_view scheme = "http://";
        if (value.size() <= scheme.size() || !SameIgnoringCase(value.substr(0, scheme.size()), scheme) ||
            !IsOwnHost(std::string_view(value).substr(scheme.size()), APort))
            return false;
    }
    return true;
}

// Reports are only posted to the UI thread, and every JSON-RPC method but a tool call is
// answered from what the server knows. A body that spells "tools/call" anywhere (in a batch,
// in a string) or holds an escape (which could spell it) takes the worker's path, which is
// never wrong, only slower.
bool AnsweredWithoutWaiting(const THttpRequest& ARequest) {
    if (SameIgnoringCase(ARequest.Path, kHookPath) || SameIgnoringCase(ARequest.Path, kStatusPath))
        return true;
    const std::string& body = ARequest.Body;
    return body.find("tools/call") == std::string::npos && body.find('\\') == std::string::npos;
}

} // namespace

// One controller call waiting for the UI thread. Whoever settles it first wins: the closure
// with the answer, or the destructor with "closing".
struct TUiCall {
    std::promise<std::string> Result;
    std::atomic<bool> Settled{false};
    bool Claim() { return !Settled.exchange(true); }
};

TSessionMcpServer::TSessionMcpServer(IBrowserController* AController, TUiQueue& AUiQueue,
                                     TSessionReportSink AReports)
    : FController(AController), FReports(std::move(AReports)), FToken(GuidTokenHex()), FUiQueue(AUiQueue) {
    FHttp = std::make_unique<TMcpHttpServer>(
        [this](const THttpRequest& ARequest) { return Admit(ARequest); },
        [this](const THttpRequest& ARequest, THttpResponse& AResponse) {
            HandleCommand(ARequest, AResponse);
        },
        [](const THttpRequest& ARequest) { return AnsweredWithoutWaiting(ARequest); });
    // Binding is the only test of "free": another tab's server or any other program holding
    // the port makes it fail, and the next port is tried.
    for (int port = kMcpFirstPort; port <= kMcpLastPort; ++port)
        if (FHttp->Bind(kHost, port)) {
            FPort = port;
            break;
        }
    if (FPort == 0)
        throw TError(kNoFreePort);
    FHttp->Start();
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
        FHttp->Join();
    } catch (...) {
        // Stopping must not fail the owner's destructor.
    }
}

std::optional<THttpResponse> TSessionMcpServer::Admit(const THttpRequest& ARequest) const {
    if (!SameIgnoringCase(ARequest.Path, kPath) && !SameIgnoringCase(ARequest.Path, kHookPath) &&
        !SameIgnoringCase(ARequest.Path, kStatusPath))
        return PlainResponse(404, "Not found");
    if (!FromOwnOrigin(ARequest, FPort))
        return PlainResponse(403, "Forbidden");
    // The header value exactly as sent: "Bearer%20<token>" is not "Bearer <token>".
    const std::string* auth = ARequest.Header("Authorization");
    if (!auth || ARequest.HeaderCount("Authorization") != 1 ||
        !SameTextConstantTime(std::string(TrimBlanks(*auth)), "Bearer " + FToken))
        return PlainResponse(401, "Unauthorized");
    if (ARequest.Method != "POST")
        return PlainResponse(405, "Method not allowed");
    return std::nullopt;
}

void TSessionMcpServer::HandleCommand(const THttpRequest& ARequest, THttpResponse& AResponse) {
    if (SameIgnoringCase(ARequest.Path, kHookPath))
        return HandleReport(TSessionReportKind::Hook, ARequest, AResponse);
    if (SameIgnoringCase(ARequest.Path, kStatusPath))
        return HandleReport(TSessionReportKind::StatusLine, ARequest, AResponse);
    const std::string response = McpJsonRpcAnswer(
        ARequest.Body, [this](const std::string& AName, const TJson* AArguments) {
            return DispatchToolCall(AName, AArguments);
        });
    if (response.empty()) {
        AResponse.Status = 202;
        return;
    }
    AResponse.Status = 200;
    AResponse.ContentType = kJsonContentType;
    AResponse.Body = response;
}

void TSessionMcpServer::HandleReport(TSessionReportKind AKind, const THttpRequest& ARequest,
                                     THttpResponse& AResponse) {
    // Hooks and the status line send a few hundred bytes of flat JSON; a body nested deeper is
    // no report, and parsing it would cost memory and time out of all proportion.
    if (JsonNestsDeeperThan(ARequest.Body, TMcpJsonTuning::MaxDepth)) {
        AResponse = PlainResponse(400, "Bad request");
        return;
    }
    // Read here, on the connection thread; only the result goes to the UI thread, without
    // waiting: the relay, and Claude behind it, never wait for the UI thread.
    if (FReports)
        if (TSessionReportAction action = FReports(AKind, ARequest.Body))
            FUiQueue.Post([alive = FLiveness.Token(), action = std::move(action)] {
                if (alive->load())
                    action();
            });
    AResponse.Status = 202;
}

TJson TSessionMcpServer::DispatchToolCall(const std::string& AName, const TJson* AArguments) {
    if (!FController)
        return TextToolResult("Browser controller not available.", true);
    const std::string url = JsonTextMember(AArguments, "url").value_or("");
    const std::string script = JsonTextMember(AArguments, "script").value_or("");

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
