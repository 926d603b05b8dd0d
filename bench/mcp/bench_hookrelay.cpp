// How long Claude Code waits for one hook: the relay program's start-to-exit time over 200
// runs, posting a hook input to a live session MCP server (a thread here plays the UI thread),
// and for comparison the same with no server to reach. Prints median and 99th percentile.
#include "u_hookrelay.h"
#include "u_mcpserver.h"
#include "u_uiqueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace tsr;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 200;

// One run: the relay started with its input on a pipe, as Claude Code starts a hook; the time
// from spawning to having reaped it.
double RunOnceMs(const std::string& AConfig, const std::string& AInput) {
    int in[2];
    if (::pipe(in) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    std::string prog = TSR_HOOK_RELAY, mode = kHookRelayOption, config = AConfig;
    char* argv[] = {prog.data(), mode.data(), config.data(), nullptr};
    const auto start = Clock::now();
    pid_t pid = -1;
    if (::posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ) != 0)
        return -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    if (::write(in[1], AInput.data(), AInput.size()) < 0) {
    }
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Measure(const char* AName, const std::string& AConfig, const std::string& AInput) {
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i)
        ms.push_back(RunOnceMs(AConfig, AInput));
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double p99 = ms[static_cast<size_t>(ms.size() * 99 / 100)];
    std::printf("%-34s runs %d  median %.2f ms  p99 %.2f ms  max %.2f ms\n", AName, kRuns, median, p99, ms.back());
}

} // namespace

int main() {
    std::atomic<bool> stop{false};
    std::atomic<int> reports{0};
    TManualUiQueue ui;
    // Counted where the report lands: on the UI thread, as the window would apply it.
    TSessionMcpServer server(nullptr, ui, [&](TSessionReportKind, const std::string&) -> TSessionReportAction {
        return [&] { ++reports; };
    });
    std::thread pump([&] {
        while (!stop)
            ui.PumpFor(20);
    });
    const std::string dir = "/tmp/tsr-bench-hook-" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    const std::string live = dir + "/live.json", gone = dir + "/gone.json";
    std::ofstream(live) << "{\"mcpServers\":{\"session-browser\":{\"type\":\"http\",\"url\":\"http://127.0.0.1:"
                        << server.Port() << "/mcp\",\"headers\":{\"Authorization\":\"Bearer " << server.Token() << "\"}}}}";
    std::ofstream(gone) << "{\"mcpServers\":{\"session-browser\":{\"type\":\"http\",\"url\":\"http://127.0.0.1:"
                        << kMcpLastPort + 1 << "/mcp\",\"headers\":{\"Authorization\":\"Bearer x\"}}}}";
    const std::string input =
        R"({"session_id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","transcript_path":"/home/u/.claude/projects/-home-u-p/0f1e.jsonl",)"
        R"("cwd":"/home/u/p","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls -la"}})";
    Measure("relay to a live tab", live, input);
    Measure("relay with its tab gone", gone, input);
    stop = true;
    pump.join();
    std::printf("reports received: %d of %d\n", reports.load(), kRuns);
    std::remove(live.c_str());
    std::remove(gone.c_str());
    ::rmdir(dir.c_str());
    return 0;
}
