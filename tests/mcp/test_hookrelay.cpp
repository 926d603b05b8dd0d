// The report paths of the session MCP server and the relay program that Claude Code runs for
// its hooks and status line: the real tessarine-hook, started as Claude Code starts it, against
// a real server on 127.0.0.1.
#include "u_hookrelay.h"
#include "u_mcpserver.h"
#include "u_rawhttp.h"
#include "u_testenv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace tsr;
using namespace tsr::test;
using namespace std::chrono_literals;

namespace {

struct TRelayRun {
    int ExitCode = -1;  // -1: did not end within the guard
    std::string Output; // standard output and error together
};

// Runs the relay with AArgs, writes AInput to its standard input (and closes it unless
// AKeepOpen), or gives it the file AStdinFile as its input, and collects what it prints until
// it ends. The guard only keeps a hung relay from hanging the test; speed is measured by the
// benchmark.
TRelayRun RunRelay(const std::vector<std::string>& AArgs, const std::string& AInput, bool AKeepOpen = false,
                   const char* AStdinFile = nullptr) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (AStdinFile)
        posix_spawn_file_actions_addopen(&fa, 0, AStdinFile, O_RDONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    std::vector<std::string> all{TSR_HOOK_RELAY};
    all.insert(all.end(), AArgs.begin(), AArgs.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, TSR_HOOK_RELAY, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    // Written from a thread: a relay that stops reading must not stop the test.
    std::thread writer([fd = in[1], AInput, AKeepOpen] {
        ::signal(SIGPIPE, SIG_IGN);
        size_t done = 0;
        while (done < AInput.size()) {
            const ssize_t n = ::write(fd, AInput.data() + done, AInput.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        if (AKeepOpen)
            std::this_thread::sleep_for(3s);
        ::close(fd);
    });
    TRelayRun r;
    const auto guard = std::chrono::steady_clock::now() + 20s;
    char buf[4096];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            r.Output.append(buf, static_cast<size_t>(n));
        }
        if (std::chrono::steady_clock::now() > guard) {
            ::kill(pid, SIGKILL);
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    writer.join();
    if (std::chrono::steady_clock::now() <= guard && WIFEXITED(status))
        r.ExitCode = WEXITSTATUS(status);
    return r;
}

std::string ConfigText(int APort, const std::string& AToken) {
    return "\xEF\xBB\xBF{\"mcpServers\":{\"session-browser\":{\"type\":\"http\",\"url\":\"http://127.0.0.1:" +
           std::to_string(APort) + "/mcp\",\"headers\":{\"Authorization\":\"Bearer " + AToken + "\"}}}}";
}

} // namespace

class HookRelayTest : public ::testing::Test {
protected:
    // The UI thread of the server is a thread of its own here, so the relay can be waited for.
    TManualUiQueue Ui;
    std::vector<std::pair<TSessionReportKind, std::string>> Reports;
    // Reports are read where they arrive, never on the UI thread.
    std::atomic<bool> ReadOnUiThread{false};
    std::unique_ptr<TSessionMcpServer> Server = std::make_unique<TSessionMcpServer>(
        nullptr, Ui, [this](TSessionReportKind AKind, const std::string& ABody) -> TSessionReportAction {
            if (Ui.IsUiThread())
                ReadOnUiThread = true;
            return [this, AKind, ABody] { Reports.emplace_back(AKind, ABody); };
        });
    TTempDir Dir;

    int FConfigs = 0;
    std::string WriteConfig(const std::string& AText) {
        const auto file = Dir / ("tsr-mcp-" + std::to_string(++FConfigs) + ".json");
        WriteAll(file, AText);
        return file.string();
    }
    std::string OwnConfig() { return WriteConfig(ConfigText(Server->Port(), Server->Token())); }

    // Runs the relay while this thread serves the queue, then takes what was posted.
    TRelayRun Run(const std::vector<std::string>& AArgs, const std::string& AInput, bool AKeepOpen = false,
                  const char* AStdinFile = nullptr) {
        auto run = std::async(std::launch::async, [&] { return RunRelay(AArgs, AInput, AKeepOpen, AStdinFile); });
        Ui.PumpUntil([&] { return run.wait_for(0s) == std::future_status::ready; }, 30000);
        TRelayRun r = run.get();
        Ui.Pump();
        return r;
    }
};

TEST_F(HookRelayTest, AHookInputArrivesWholeOnTheHookPath) {
    const std::string input = R"({"session_id":"abc","hook_event_name":"UserPromptSubmit","prompt":"hi \u00e4"})";
    const TRelayRun r = Run({kHookRelayOption, OwnConfig()}, input);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Output, "") << "a hook that prints would speak to Claude";
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_EQ(Reports[0].first, TSessionReportKind::Hook);
    EXPECT_EQ(Reports[0].second, input);
    EXPECT_FALSE(ReadOnUiThread);
}

TEST_F(HookRelayTest, BadInputsEndQuietlyWithZeroAndPostNothing) {
    const int freePort = kMcpLastPort + 1; // outside the servers' range: nobody listens there
    ASSERT_FALSE(Connects("127.0.0.1", freePort));
    const std::string event = R"({"hook_event_name":"Stop"})";
    struct TCase {
        const char* Name;
        std::vector<std::string> Args;
        std::string Input;
        bool KeepOpen = false;
        const char* StdinFile = nullptr;
    };
    const std::vector<TCase> cases = {
        {"no arguments", {kHookRelayOption}, event},
        {"no configuration file", {kHookRelayOption, (Dir / "missing.json").string()}, event},
        {"configuration is garbage", {kHookRelayOption, WriteConfig("\x01\x02 not json")}, event},
        {"address not ours", {kHookRelayOption, WriteConfig(R"({"mcpServers":{"x":{"url":"http://10.0.0.1:80/mcp","headers":{"Authorization":"Bearer t"}}}})")}, event},
        {"token with a line break", {kHookRelayOption, WriteConfig(ConfigText(Server->Port(), "a\r\nX-Evil: 1"))}, event},
        {"wrong token", {kHookRelayOption, WriteConfig(ConfigText(Server->Port(), "0123456789abcdef"))}, event},
        {"server gone", {kHookRelayOption, WriteConfig(ConfigText(freePort, "t"))}, event},
        {"empty input", {kHookRelayOption, OwnConfig()}, ""},
        {"10 MB of input", {kHookRelayOption, OwnConfig()}, std::string(10u << 20, 'x')},
        {"input that never ends", {kHookRelayOption, OwnConfig()}, event, true},
        // Always readable, never ending: only a deadline ends the reading.
        {"input that never stops coming", {kHookRelayOption, OwnConfig()}, "", false, "/dev/zero"},
        {"status line input that never stops coming", {kStatusRelayOption, OwnConfig()}, "", false, "/dev/zero"},
        {"unknown mode", {"--nonsense", OwnConfig()}, event},
    };
    for (const TCase& c : cases) {
        Reports.clear();
        const TRelayRun r = Run(c.Args, c.Input, c.KeepOpen, c.StdinFile);
        EXPECT_EQ(r.ExitCode, 0) << c.Name;
        EXPECT_EQ(r.Output, "") << c.Name;
        EXPECT_TRUE(Reports.empty()) << c.Name;
    }
}

TEST_F(HookRelayTest, GarbageOnStdinIsPostedAsItCameAndLeftToTheReader) {
    // The relay judges nothing; the tab ignores what is no hook report.
    const TRelayRun r = Run({kHookRelayOption, OwnConfig()}, "\xff\xfe garbage {");
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Output, "");
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_EQ(Reports[0].second, "\xff\xfe garbage {");
}

TEST_F(HookRelayTest, StatusLineIsPostedAndTheUsersCommandPrintsWithTheSameInput) {
    const std::string input = R"({"session_id":"s1","rate_limits":{"five_hour":{"used_percentage":42,"resets_at":1800000000}}})";
    // A command with quotes and a pipe, as users write them: the shell runs it as it stands.
    const TRelayRun r = Run({kStatusRelayOption, OwnConfig(), "printf 'mine: '; wc -c | tr -d ' '"}, input);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Output, "mine: " + std::to_string(input.size()) + "\n");
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_EQ(Reports[0].first, TSessionReportKind::StatusLine);
    EXPECT_EQ(Reports[0].second, input);

    // Without a server the user's status line is still shown.
    Reports.clear();
    const TRelayRun gone = Run({kStatusRelayOption, WriteConfig("{}"), "echo still here"}, input);
    EXPECT_EQ(gone.Output, "still here\n");
    EXPECT_TRUE(Reports.empty());
}

TEST_F(HookRelayTest, ReportPathsKeepTheGateOfTheMcpPath) {
    struct TCase {
        const char* Name;
        std::string Request;
        int Status;
    };
    const std::string bearer = "Bearer " + Server->Token();
    const std::string body = R"({"hook_event_name":"Stop"})";
    const std::vector<TCase> cases = {
        {"hook with token", HttpRequest("POST", "/hook", bearer, body), 202},
        {"status with token", HttpRequest("POST", "/status", bearer, body), 202},
        {"hook without token", HttpRequest("POST", "/hook", "", body), 401},
        {"hook with another token", HttpRequest("POST", "/hook", "Bearer 00", body), 401},
        {"hook from a web page", HttpRequest("POST", "/hook", bearer, body, false, "Origin: http://evil.example\r\n"), 403},
        {"hook read", HttpRequest("GET", "/hook", bearer, ""), 405},
        {"other path", HttpRequest("POST", "/hooks", bearer, body), 404},
        // Refused before anything parses them, like deep requests on "/mcp".
        {"hook nested too deep", HttpRequest("POST", "/hook", bearer, std::string(1u << 20, '[')), 400},
        {"status nested too deep", HttpRequest("POST", "/status", bearer, std::string(65, '{')), 400},
        {"hook nested as deep as allowed",
         HttpRequest("POST", "/hook", bearer, R"({"hook_event_name":"Stop","x":)" + std::string(63, '[') + std::string(63, ']') + "}"),
         202},
    };
    int accepted = 0;
    for (const TCase& c : cases) {
        auto reply = std::async(std::launch::async, [&, port = Server->Port()] { return RawHttp(port, c.Request); });
        Ui.PumpUntil([&] { return reply.wait_for(0s) == std::future_status::ready; }, 30000);
        EXPECT_EQ(reply.get().Status, c.Status) << c.Name;
        accepted += c.Status == 202;
    }
    Ui.Pump();
    EXPECT_EQ(static_cast<int>(Reports.size()), accepted);
}

TEST(HookRelayEndpoint, ReadsTheTabsConfigurationAndNothingElse) {
    const auto e = ParseRelayEndpoint(ConfigText(8761, "ab12"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Port, 8761);
    EXPECT_EQ(e->Token, "ab12");
    for (const char* bad : {"", "[]", R"({"mcpServers":{}})",
                            R"({"mcpServers":{"a":{"url":"http://127.0.0.1:99999/mcp","headers":{"Authorization":"Bearer t"}}}})",
                            R"({"mcpServers":{"a":{"url":"http://127.0.0.1:8760/other","headers":{"Authorization":"Bearer t"}}}})",
                            R"({"mcpServers":{"a":{"url":"http://127.0.0.1:8760/mcp","headers":{"Authorization":"Basic t"}}}})",
                            R"({"mcpServers":{"a":{"url":"http://127.0.0.1:8760/mcp","headers":{"Authorization":"Bearer t u"}}}})"})
        EXPECT_FALSE(ParseRelayEndpoint(bad)) << bad;
}
