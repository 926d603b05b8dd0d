// The per-session MCP server: a small JSON-RPC 2.0 endpoint on 127.0.0.1 through which the
// Claude Code process of one tab, holding the bearer token, drives that tab's browser.
// It does no browser work itself: every tool call is handed to the IBrowserController on the
// UI thread and its answer carried back. One JSON request per POST, one JSON answer per reply,
// no event stream and no per-client state.
#pragma once

#include "u_json.h"
#include "u_uiqueue.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tsr {

// How a controller hands back an answer that takes time (a page script, a picture): on the
// UI thread, at once or later, exactly once. It must not wait for the answer in a local event
// loop: the call itself arrives as a posted event, and the browser engine's reply can be held
// back behind it.
using TMcpAnswer = std::function<void(std::string)>;

// What the session MCP server asks of the browser of its tab. Every method is called on the
// UI thread only. Strings are UTF-8. A controller that goes away may drop an answer it owes;
// the server is destroyed first and answers its waiting calls itself.
class IBrowserController {
public:
    virtual ~IBrowserController() = default;
    virtual void McpNavigate(const std::string& AUrl) = 0;
    virtual void McpReload() = 0;
    virtual void McpBack() = 0;
    virtual void McpForward() = 0;
    // The JSON text of the script's completion value.
    virtual void McpEvalJs(const std::string& AScript, TMcpAnswer ADone) = 0;
    virtual void McpGetConsole(TMcpAnswer ADone) = 0;
    virtual void McpGetPageText(TMcpAnswer ADone) = 0;
    virtual std::string McpCurrentUrl() = 0;
    // A PNG of the visible page in Base64, or the empty text when there is none.
    virtual void McpScreenshotPngBase64(TMcpAnswer ADone) = 0;
};

// What Claude Code reports about the session through the hook relay, on two more paths of the
// same server with the same checks: a hook's input, or the status line's input.
enum class TSessionReportKind { Hook, StatusLine };
// What the UI thread does with one report: a closure holding the little that was decided.
using TSessionReportAction = std::function<void()>;
// Called on the connection thread that received a report, with the posted JSON text as it came
// (never nested deeper than TMcpJsonTuning::MaxDepth), so that reading it never holds up the
// UI thread; it touches nothing of the UI and may run on several threads at once. What it
// returns is posted to the UI thread (nothing when it is empty); the relay never waits for it.
using TSessionReportSink = std::function<TSessionReportAction(TSessionReportKind, const std::string&)>;

// Ports tried upwards, one server per tab.
constexpr int kMcpFirstPort = 8760;
constexpr int kMcpLastPort = 9010;

class TMcpHttpServer;
struct THttpRequest;
struct THttpResponse;
struct TUiCall;

class TSessionMcpServer {
public:
    // Listens on the first port of kMcpFirstPort..kMcpLastPort that can be bound, with a fresh
    // token. Raises std::runtime_error "No free port for the session MCP server." when none
    // can. AController may be null (every tool call then says so); it and AUiQueue must
    // outlive the server.
    // AReports, when given, receives what arrives on the report paths; without it they are
    // accepted and dropped.
    TSessionMcpServer(IBrowserController* AController, TUiQueue& AUiQueue,
                      TSessionReportSink AReports = {});
    // Stops listening (the port is free again at once), answers tool calls still waiting for
    // the UI thread with an error and waits for the connection threads. May run on the UI
    // thread while connection threads wait for it.
    ~TSessionMcpServer();
    TSessionMcpServer(const TSessionMcpServer&) = delete;
    TSessionMcpServer& operator=(const TSessionMcpServer&) = delete;

    int Port() const { return FPort; }
    const std::string& Token() const { return FToken; }

private:
    // The checks on a request head, in order: path ("/mcp" or a report path, else 404), the request's origin and the host it
    // was sent to (403), token (401), verb (405). Nothing when the request may go on.
    std::optional<THttpResponse> Admit(const THttpRequest& ARequest) const;
    void HandleCommand(const THttpRequest& ARequest, THttpResponse& AResponse);
    void HandleReport(TSessionReportKind AKind, const THttpRequest& ARequest, THttpResponse& AResponse);
    TJson DispatchToolCall(const std::string& AName, const TJson* AArguments);
    // Runs ACall on the UI thread and waits for its text; its exception is raised here.
    std::string OnUiThread(std::function<std::string(IBrowserController&)> ACall);
    // The same for a call that answers through its TMcpAnswer, possibly later.
    std::string OnUiThreadAnswer(std::function<void(IBrowserController&, TMcpAnswer)> ACall);

    std::unique_ptr<TMcpHttpServer> FHttp;
    IBrowserController* FController;
    TSessionReportSink FReports;
    std::string FToken;
    int FPort = 0;
    TUiQueue& FUiQueue;
    // Cleared first in the destructor; a call that reaches the UI thread later does nothing.
    TLiveness FLiveness;
    // Calls handed to the UI thread and not answered yet, so the destructor can release
    // their connection threads instead of waiting for a UI thread that may be itself.
    std::mutex FCallsLock;
    std::set<std::shared_ptr<TUiCall>> FCalls;
    bool FClosing = false;
};

} // namespace tsr
