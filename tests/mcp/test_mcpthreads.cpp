// The session MCP server's threads: tool calls wait for the UI thread without holding up
// other connections, and a server closed while calls wait neither hangs nor touches the
// browser afterwards.
#include "u_fakebrowser.h"
#include "u_mcphttp.h"
#include "u_mcpserver.h"
#include "u_rawhttp.h"
#include "u_testenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <set>
#include <sstream>
#include <unistd.h>

using namespace tsr;
using namespace tsr::test;
using namespace std::chrono_literals;

namespace {

std::string ToolCall(const std::string& AName, const std::string& AArguments, int AId = 1) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(AId) +
           R"(,"method":"tools/call","params":{"name":")" + AName + R"(","arguments":)" +
           AArguments + "}}";
}

std::string TextResult(const std::string& AText, int AId = 1, bool AIsError = false) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(AId) +
           R"(,"result":{"content":[{"type":"text","text":")" + AText + R"("}])" +
           (AIsError ? R"(,"isError":true)" : "") + "}}";
}

template <typename T> bool Ready(const std::future<T>& AFuture) {
    return AFuture.wait_for(0s) == std::future_status::ready;
}

} // namespace

class McpThreadsTest : public ::testing::Test {
protected:
    TManualUiQueue Ui; // the test thread is the UI thread
    TRecordingBrowser Browser;
    std::unique_ptr<TSessionMcpServer> Server = std::make_unique<TSessionMcpServer>(&Browser, Ui);
    const int Port = Server->Port();
    const std::string Bearer = "Bearer " + Server->Token();

    std::future<THttpReply> PostAsync(const std::string& ABody) {
        return std::async(std::launch::async, [this, ABody] {
            return RawHttp(Port, HttpRequest("POST", "/mcp", Bearer, ABody));
        });
    }
    // Waits, without serving the UI queue, until a tool call has been handed to it.
    bool WaitForQueuedCall() {
        for (int i = 0; i < 2000 && Ui.Pending() == 0; ++i)
            std::this_thread::sleep_for(5ms);
        return Ui.Pending() > 0;
    }
};

TEST_F(McpThreadsTest, OtherConnectionsAreServedWhileAToolCallWaitsForTheUiThread) {
    auto waiting = PostAsync(ToolCall("reload", "{}"));
    ASSERT_TRUE(WaitForQueuedCall());

    // The UI thread is not served at all now; requests that need no browser still get through.
    std::vector<std::future<THttpReply>> others;
    for (int i = 0; i < 8; ++i)
        others.push_back(PostAsync(i % 2 ? R"({"jsonrpc":"2.0","id":5,"method":"ping"})"
                                         : R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})"));
    for (auto& o : others) {
        ASSERT_EQ(o.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(o.get().Status, 200);
    }
    EXPECT_FALSE(Ready(waiting));
    EXPECT_TRUE(Browser.Calls().empty());

    ASSERT_TRUE(Ui.PumpUntil([&] { return Ready(waiting); }, 30000));
    EXPECT_EQ(waiting.get().Body, TextResult("Reloaded."));
}

// A request that waits for nothing does not queue behind tool calls for a worker: with every
// worker held by a call waiting for the UI thread, a ping and a report are still answered. A
// call spelled with JSON escapes is still a tool call and must not wait where pings are
// answered.
TEST_F(McpThreadsTest, RequestsThatWaitForNothingAreAnsweredWhileEveryWorkerWaits) {
    constexpr size_t kWorkers = TMcpHttpTuning::MaxWorkerThreads;
    std::vector<std::future<THttpReply>> calls;
    for (size_t i = 0; i < kWorkers; ++i)
        calls.push_back(PostAsync(i % 8 == 0
                                      ? R"({"jsonrpc":"2.0","id":7,"method":"tools\/call","params":{"name":"reload","arguments":{}}})"
                                      : ToolCall("reload", "{}", 7)));
    for (int i = 0; i < 6000 && Ui.Pending() < kWorkers; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(Ui.Pending(), kWorkers);

    auto ping = PostAsync(R"({"jsonrpc":"2.0","id":5,"method":"ping"})");
    auto report = std::async(std::launch::async, [this] {
        return RawHttp(Port, HttpRequest("POST", "/hook", Bearer, R"({"hook_event_name":"Stop"})"));
    });
    ASSERT_EQ(ping.wait_for(30s), std::future_status::ready) << "a ping waited for a worker";
    EXPECT_EQ(ping.get().Status, 200);
    ASSERT_EQ(report.wait_for(30s), std::future_status::ready) << "a report waited for a worker";
    EXPECT_EQ(report.get().Status, 202);
    for (auto& c : calls)
        EXPECT_FALSE(Ready(c));

    ASSERT_TRUE(Ui.PumpUntil([&] { return std::all_of(calls.begin(), calls.end(), [](auto& c) { return Ready(c); }); }, 60000));
    for (auto& c : calls)
        EXPECT_EQ(c.get().Body, TextResult("Reloaded.", 7));
}

// While a controller method waits (evaluating a script, taking a screenshot) it keeps serving
// the UI thread's queue, so the tool calls of other clients run inside that wait.
TEST_F(McpThreadsTest, EightClientsAreAnsweredWhileOneHoldsTheUiThread) {
    std::atomic<int> answered{0};
    std::atomic<bool> holding{false};
    bool othersAnsweredDuringHold = false;
    Browser.OnEvalJs = [&](const std::string& AScript) -> std::string {
        if (AScript != "hold")
            return "\"" + AScript + "\"";
        holding = true;
        const auto start = std::chrono::steady_clock::now();
        othersAnsweredDuringHold = Ui.PumpUntil([&] { return answered == 7; }, 30000);
        // Hold at least two seconds, as a slow page would.
        Ui.PumpFor(static_cast<int>(std::max<long long>(
            0, 2000 - std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start).count())));
        return "\"held\"";
    };

    auto holder = PostAsync(ToolCall("eval_js", R"({"script":"hold"})", 100));
    // The others call once the holder has the UI thread.
    std::vector<std::future<THttpReply>> clients;
    for (int i = 0; i < 7; ++i)
        clients.push_back(std::async(std::launch::async, [&, i] {
            for (int wait = 0; wait < 6000 && !holding; ++wait)
                std::this_thread::sleep_for(5ms);
            THttpReply r = RawHttp(Port, HttpRequest("POST", "/mcp", Bearer,
                                                     ToolCall("eval_js",
                                                              R"({"script":"client)" +
                                                                  std::to_string(i) + R"("})",
                                                              i)));
            ++answered;
            return r;
        }));
    // This pump only runs the holder; the others run inside its wait.
    ASSERT_TRUE(Ui.PumpUntil([&] { return Ready(holder); }, 60000));
    EXPECT_TRUE(othersAnsweredDuringHold);
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(clients[i].wait_for(30s), std::future_status::ready);
        EXPECT_EQ(clients[i].get().Body,
                  TextResult(R"(\"client)" + std::to_string(i) + R"(\")", i));
    }
    EXPECT_EQ(holder.get().Body, TextResult(R"(\"held\")", 100));
    EXPECT_EQ(Browser.Calls().size(), 8u);
    EXPECT_EQ(Browser.OffUiThreadCalls(), 0);
}

// A tool call may go on far longer than a request may take to arrive (a page script may run
// for a minute); its connection stays open until the answer is out.
TEST_F(McpThreadsTest, AToolCallLongerThanTheRequestTimeLimitIsAnswered) {
    Browser.OnEvalJs = [&](const std::string&) -> std::string {
        Ui.PumpFor(TMcpHttpTuning::RequestMs + 1000);
        return "\"slow\"";
    };
    auto reply = PostAsync(ToolCall("eval_js", R"({"script":"slow"})"));
    ASSERT_TRUE(Ui.PumpUntil([&] { return Ready(reply); }, 60000));
    EXPECT_EQ(reply.get().Body, TextResult(R"(\"slow\")"));
}

// A page script answers through a callback after the call has returned to the event loop;
// the connection waits for that answer while the UI thread serves other calls meanwhile.
TEST_F(McpThreadsTest, AnAnswerThatComesLaterReachesItsClient) {
    Browser.DeferAnswers = true;
    Browser.PageText = "late text";
    auto page = PostAsync(ToolCall("get_page_text", "{}", 1));
    auto shot = PostAsync(ToolCall("screenshot", "{}", 2));
    ASSERT_TRUE(Ui.PumpUntil([&] { return Browser.Calls().size() == 2; }, 30000));
    Ui.PumpFor(100);
    EXPECT_FALSE(Ready(page)) << "answered before the browser did";

    Browser.CurrentUrl = "http://localhost:3000/";
    auto url = PostAsync(ToolCall("current_url", "{}", 3));
    ASSERT_TRUE(Ui.PumpUntil([&] { return Ready(url); }, 30000));
    EXPECT_EQ(url.get().Body, TextResult("http://localhost:3000/", 3));

    EXPECT_EQ(Browser.AnswerLater(), 2);
    ASSERT_EQ(page.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(page.get().Body, TextResult("late text", 1));
    ASSERT_EQ(shot.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(shot.get().Body, TextResult("Screenshot failed.", 2, true));
}

// Closing the tab while the browser still owes an answer releases the client at once; the
// answer arriving afterwards goes nowhere.
TEST_F(McpThreadsTest, ClosingWhileAnAnswerIsOwedReleasesTheClient) {
    Browser.DeferAnswers = true;
    auto call = PostAsync(ToolCall("eval_js", R"({"script":"slow"})"));
    ASSERT_TRUE(Ui.PumpUntil([&] { return !Browser.Calls().empty(); }, 30000));
    Server.reset();
    ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(call.get().Body, TextResult("Tool error: The session is closing.", 1, true));
    EXPECT_EQ(Browser.AnswerLater(), 1);
}

TEST_F(McpThreadsTest, ClosingWhileACallWaitsAnswersItAndLeavesTheBrowserAlone) {
    auto waiting = PostAsync(ToolCall("current_url", "{}"));
    ASSERT_TRUE(WaitForQueuedCall());

    // Destroyed on the UI thread, which the waiting call needs: must not wait for it.
    Server.reset();
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(waiting.get().Body, TextResult("Tool error: The session is closing.", 1, true));

    // The call reaches the UI thread after all and finds the server gone.
    EXPECT_EQ(Ui.Pump(), 1);
    EXPECT_TRUE(Browser.Calls().empty());
}

// The tab can close while a controller method is still running (its wait serves the UI
// queue, and closing the tab is one of the things that may run there).
TEST_F(McpThreadsTest, ClosingFromInsideAToolCallDoesNotHang) {
    Browser.OnEvalJs = [&](const std::string&) -> std::string {
        Server.reset();
        return "\"late\"";
    };
    auto call = PostAsync(ToolCall("eval_js", R"({"script":"close the tab"})"));
    ASSERT_TRUE(Ui.PumpUntil([&] { return Ready(call); }, 30000));
    EXPECT_EQ(call.get().Body, TextResult("Tool error: The session is closing.", 1, true));
    EXPECT_FALSE(Connects("127.0.0.1", Port));
}

// Sessions start processes while the server runs; none may inherit the listening socket or a
// client's connection (it would keep the port taken or the client waiting after we close).
TEST_F(McpThreadsTest, ServerSocketsAreNotInheritedByStartedProcesses) {
    auto waiting = PostAsync(ToolCall("reload", "{}"));
    ASSERT_TRUE(WaitForQueuedCall()); // the connection is open on our side now

    // Our sockets are those whose local port is the server's: the listening one and the
    // accepted connection (the client's socket has it as its remote port).
    std::set<std::string> ours;
    std::istringstream table(tsr::test::ReadAll("/proc/net/tcp") + tsr::test::ReadAll("/proc/net/tcp6"));
    for (std::string line; std::getline(table, line);) {
        std::istringstream row(line);
        std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
        row >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
        const size_t colon = local.rfind(':');
        if (colon != std::string::npos && std::strtol(local.c_str() + colon + 1, nullptr, 16) == Port)
            ours.insert("socket:[" + inode + "]");
    }
    int checked = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        char link[256];
        const ssize_t n = ::readlink(e.path().c_str(), link, sizeof link);
        if (n <= 0 || !ours.count(std::string(link, static_cast<size_t>(n))))
            continue;
        const int fd = std::stoi(e.path().filename().string());
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd << " " << std::string(link, n);
        ++checked;
    }
    EXPECT_GE(checked, 2) << "the listening socket and the connection";

    ASSERT_TRUE(Ui.PumpUntil([&] { return Ready(waiting); }, 30000));
}
