// The pty session against real child processes: the scripted stand-in and /bin/sh.
#include "u_conpty.h"
#include "u_error.h"
#include "u_launch.h"
#include "u_testenv.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tsr;
using test::ProcessAlive;
namespace fs = std::filesystem;

namespace {

std::string Quote(const fs::path& APath) { return "\"" + APath.string() + "\""; }
std::string Fake() { return Quote(test::FakeClaudePath()); }

// Records what the session delivers, on the (hand-pumped) UI thread.
struct TRecorder {
    TManualUiQueue Queue;
    std::string Output;
    int Chunks = 0;
    int Exits = 0;
    std::optional<uint32_t> ExitCode;
    bool DataAfterExit = false;
    std::unique_ptr<TConPtySession> Session;

    void Start(const std::string& ACmd, uint16_t ACols = 80, uint16_t ARows = 24, const std::string& ADir = "") {
        Start(MakeCommand(ACmd, ADir, ProcessEnvironment()), ACols, ARows);
    }
    void Start(const TCommand& ACommand, uint16_t ACols = 80, uint16_t ARows = 24) {
        Session = std::make_unique<TConPtySession>(Queue, ACommand, ACols, ARows);
        Session->OnData = [this](TConPtySession&, const std::string& d) {
            if (Exits)
                DataAfterExit = true;
            Output += d;
            ++Chunks;
        };
        Session->OnExit = [this](TConPtySession&, uint32_t c) {
            ++Exits;
            ExitCode = c;
        };
    }
    bool WaitFor(const std::string& AText, int AMs = 10000) {
        return Queue.PumpUntil([&] { return Output.find(AText) != std::string::npos; }, AMs);
    }
    bool WaitExit(int AMs = 10000) {
        return Queue.PumpUntil([&] { return Exits > 0; }, AMs);
    }
};


pid_t ReadPid(const fs::path& AFile, int AMs = 5000) {
    for (int i = 0; i < AMs / 10; ++i) {
        const std::string s = test::ReadAll(AFile);
        if (!s.empty() && s.back() == '\n')
            return static_cast<pid_t>(std::stol(s));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

pid_t ParentOf(pid_t APid) {
    const std::string stat = test::ReadAll("/proc/" + std::to_string(APid) + "/stat");
    int ppid = 0;
    const size_t close = stat.rfind(')');
    return close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 ? ppid : 0;
}

} // namespace

TEST(ConPtySession, ChunksArriveInOrderThenExactlyOneExit) {
    TRecorder r;
    r.Start(Fake() + " --fc-print 3000 --fc-exit 7");
    ASSERT_TRUE(r.WaitExit());
    r.Queue.PumpFor(300);
    EXPECT_EQ(r.Exits, 1);
    EXPECT_EQ(r.ExitCode, 7u);
    EXPECT_FALSE(r.DataAfterExit);
    EXPECT_FALSE(r.Session->Running());
    // Every line, once, in order: the chunks put together give exactly the printed text.
    std::string expected;
    for (int i = 1; i <= 3000; ++i)
        expected += "line " + std::to_string(i) + "\r\n";
    EXPECT_EQ(r.Output, expected);
    EXPECT_GT(r.Chunks, 1);
}

TEST(ConPtySession, ExitIsReportedWhileABackgroundProcessHoldsTheTerminal) {
    TRecorder r;
    r.Start(Fake() + " --fc-print 5 --fc-exit 4 --fc-bg-holder");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(r.WaitExit(8000)) << "the holder lives 10 s; the exit must not wait for it";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    EXPECT_EQ(r.ExitCode, 4u);
    EXPECT_EQ(r.Output, "line 1\r\nline 2\r\nline 3\r\nline 4\r\nline 5\r\n");
}

TEST(ConPtySession, ChildThatOutlivesItsOutputIsReportedStillActive) {
    TRecorder r;
    r.Start(Fake() + " --fc-close-and-wait 6000");
    ASSERT_TRUE(r.WaitExit(8000));
    EXPECT_EQ(r.ExitCode, TConPtyTuning::StillActiveExitCode);
    EXPECT_EQ(r.ExitCode, 259u);
}

TEST(ConPtySession, SizeIsClampedAndResizeReachesTheChild) {
    test::TTempDir d;
    test::TScopedEnv rep("FAKECLAUDE_REPORT", (d / "report.txt").c_str());
    TRecorder r;
    r.Start(Fake(), 0, 0);
    ASSERT_TRUE(r.WaitFor("fakeclaude ready 20x5"));
    r.Session->Resize(100, 40);
    r.Session->WriteInput("/size\r");
    ASSERT_TRUE(r.WaitFor("size 100x40"));
    r.Session->Resize(10, 3);
    r.Session->WriteInput("/size\r");
    ASSERT_TRUE(r.WaitFor("size 20x5"));
    // The child saw both changes as they happened (SIGWINCH), not only when asked.
    const std::string report = test::ReadAll(d / "report.txt");
    EXPECT_NE(report.find("size 100 40\n"), std::string::npos) << report;
    EXPECT_NE(report.find("size 20 5\n", report.find("size 100 40")), std::string::npos) << report;
}

TEST(ConPtySession, InputReachesTheChildAndWritesAfterTheEndAreIgnored) {
    test::TTempDir d;
    test::TScopedEnv rep("FAKECLAUDE_REPORT", (d / "report.txt").c_str());
    TRecorder r;
    r.Start(Fake());
    ASSERT_TRUE(r.WaitFor("> "));
    r.Session->WriteInput("");
    r.Session->WriteInput("héllo\r");
    ASSERT_TRUE(r.WaitFor("You said: héllo", 15000));
    r.Session->WriteInput("/exit 5\r");
    ASSERT_TRUE(r.WaitExit());
    EXPECT_EQ(r.ExitCode, 5u);
    const std::string before = test::ReadAll(d / "report.txt");
    EXPECT_NO_THROW(r.Session->WriteInput("late\r"));
    EXPECT_NO_THROW(r.Session->Resize(30, 10));
    r.Queue.PumpFor(200);
    EXPECT_EQ(test::ReadAll(d / "report.txt"), before);
    EXPECT_EQ(r.Exits, 1);
}

TEST(ConPtySession, WorkingDirectoryAndStartFailures) {
    test::TTempDir d;
    TRecorder r;
    r.Start("/bin/sh -c \"pwd; exit 0\"", 80, 24, d.Path().string());
    ASSERT_TRUE(r.WaitExit());
    EXPECT_NE(r.Output.find(fs::canonical(d.Path()).string()), std::string::npos) << r.Output;

    TManualUiQueue q;
    EXPECT_THROW(TConPtySession(q, "no-such-program-tessarine --x", "", 80, 24), std::runtime_error);
    EXPECT_THROW(TConPtySession(q, "", "", 80, 24), std::runtime_error);
    // A relative program is the one next to this process, not one in the session's folder.
    {
        const fs::path here = fs::current_path();
        fs::current_path(test::FakeClaudePath().parent_path());
        TRecorder rel;
        rel.Start("./" + test::FakeClaudePath().filename().string() + " --fc-print 3 --fc-exit 5", 80,
                  24, d.Path().string());
        fs::current_path(here);
        ASSERT_TRUE(rel.WaitExit());
        EXPECT_EQ(rel.ExitCode, 5u) << rel.Output;
    }
    try {
        TConPtySession s(q, "/bin/sh -c true", (d / "missing").string(), 80, 24);
        FAIL() << "a missing working directory must fail the start";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
        EXPECT_NE(dynamic_cast<const TThrowStack*>(&e), nullptr) << "the log shows where the start failed";
    }
}

TEST(ConPtySession, ShellMetacharactersReachTheChildAsPlainText) {
    test::TTempDir d;
    test::TScopedEnv rep("FAKECLAUDE_REPORT", (d / "report.txt").c_str());
    const fs::path marker = d / "pwned";
    const std::string resume = "$(touch " + marker.string() + "); `touch " + marker.string() + "` 'q' | x";
    test::TScopedEnv cmd("TSR_COMMAND", (Fake() + " --fc-exit 0").c_str());
    TRecorder r;
    r.Start(BuildCommandLine(ClaudeBaseCommand(), resume, "/tmp/dir with space/tsr-mcp-1.json"));
    ASSERT_TRUE(r.WaitExit());
    EXPECT_FALSE(fs::exists(marker));
    const std::string report = test::ReadAll(d / "report.txt");
    EXPECT_NE(report.find("arg --resume\narg " + resume + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("arg --mcp-config\narg /tmp/dir with space/tsr-mcp-1.json\n"), std::string::npos);
    EXPECT_NE(report.find("arg " + std::string(kBrowserInstructions) + "\n"), std::string::npos);
}

// The command is a value: the child gets exactly its environment, its program is looked for
// on its PATH, and Tessarine's own environment stays as it was.
TEST(ConPtySession, TheChildGetsTheCommandsEnvironmentAndOursStaysAsItWas) {
    test::TTempDir d;
    test::TScopedEnv gone("TSR_PROBE_GONE", "parent");
    test::TScopedEnv term("TERM", "dumb");
    fs::create_directories(d / "bin");
    test::WriteAll(d / "bin" / "tsr-probe-prog",
                   "#!/bin/sh\necho \"[set=$TSR_PROBE_SET] [gone=${TSR_PROBE_GONE-none}] [term=$TERM]\"\n");
    fs::permissions(d / "bin" / "tsr-probe-prog", fs::perms::owner_all);
    const std::vector<std::string> before = ProcessEnvironment();
    const std::vector<std::string> env =
        WithEnvChanges(before, {{"TSR_PROBE_SET", "child value"},
                                {"TSR_PROBE_GONE", "", true},
                                {"TERM", "xterm-256color"},
                                {"PATH", (d / "bin").string() + ":/usr/bin:/bin"}});
    TRecorder r;
    r.Start(TCommand{{"tsr-probe-prog"}, env, ""});
    ASSERT_TRUE(r.WaitExit());
    EXPECT_NE(r.Output.find("[set=child value] [gone=none] [term=xterm-256color]"), std::string::npos) << r.Output;
    EXPECT_EQ(ProcessEnvironment(), before) << "starting a child changed Tessarine's own environment";
    EXPECT_STREQ(std::getenv("TERM"), "dumb");
}

TEST(ConPtySession, DestroyingKillsTheWholeTreeAndDeliversNothingMore) {
    test::TTempDir d;
    TRecorder r;
    r.Start(Fake() + " --fc-daemon " + Quote(d / "daemon.pid"));
    ASSERT_TRUE(r.WaitFor("fakeclaude ready"));
    const pid_t child = r.Session->ProcessId();
    const pid_t daemon = ReadPid(d / "daemon.pid");
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(ProcessAlive(daemon));
    // A plain background child in the same session as well.
    r.Session->WriteInput("/daemon " + (d / "second.pid").string() + "\r");
    const pid_t second = ReadPid(d / "second.pid");
    ASSERT_GT(second, 0);
    // Output that has been read but not yet delivered must never arrive.
    r.Session->WriteInput("hello\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const int chunksBefore = r.Chunks;
    r.Session.reset();
    r.Queue.PumpFor(300);
    EXPECT_EQ(r.Chunks, chunksBefore);
    EXPECT_EQ(r.Exits, 0);
    for (int i = 0; i < 100 && (ProcessAlive(daemon) || ProcessAlive(second)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(ProcessAlive(child));
    EXPECT_FALSE(ProcessAlive(daemon)) << "double-forked grandchild " << daemon;
    EXPECT_FALSE(ProcessAlive(second));
}

TEST(ConPtySession, DestroyingAfterTheExitLeavesLeftoversNoChance) {
    // The child has ended and been collected; its background process still runs.
    TRecorder r;
    test::TTempDir d;
    r.Start("/bin/sh -c \"sleep 30 & echo $! > '" + (d / "bg.pid").string() + "'; exit 2\"");
    ASSERT_TRUE(r.WaitExit());
    EXPECT_EQ(r.ExitCode, 2u);
    const std::string s = test::ReadAll(d / "bg.pid");
    ASSERT_FALSE(s.empty());
    const pid_t bg = static_cast<pid_t>(std::stol(s));
    r.Session.reset();
    for (int i = 0; i < 100 && ProcessAlive(bg); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(ProcessAlive(bg));
}

TEST(ConPtySession, AFloodWaitsForTheUiInsteadOfPilingUp) {
    TRecorder r;
    r.Start("/bin/sh -c \"head -c 5000000 /dev/zero | tr '\\0' 'x'; exit 6\"");
    // Nobody pumps the UI queue for a while: the reader must stop at its limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_LE(r.Queue.Pending(), size_t(TConPtyTuning::MaxPendingChunks));
    EXPECT_GE(r.Queue.Pending(), 1u);
    // Then everything arrives, exactly once, and the exit after it.
    ASSERT_TRUE(r.WaitExit(30000));
    EXPECT_EQ(r.ExitCode, 6u);
    EXPECT_EQ(r.Output.size(), 5000000u);
    EXPECT_EQ(r.Output.find_first_not_of('x'), std::string::npos);
}

TEST(ConPtySession, AFloodComesInFewLargeChunksWholeAndInOrder) {
    TRecorder r;
    r.Start("/bin/sh -c \"printf first; sleep 0.3; head -c 4000000 /dev/zero | tr '\\0' 'x'; sleep 0.3; printf last\"");
    ASSERT_TRUE(r.WaitExit(30000));
    EXPECT_EQ(r.Output, "first" + std::string(4000000, 'x') + "last");
    // A terminal hands over at most 4 KB per read: the reads of the flood went out gathered.
    EXPECT_LT(r.Chunks, 4000000 / 8192) << r.Chunks;
}

TEST(ConPtySession, LargeInputNeverWaitsForTheChildAndComesBackWhole) {
    // An echoing child in raw mode: every byte written comes back once. The terminal holds
    // only a few kilobytes each way, so the echo of 420 KB can only come back if output
    // keeps flowing while input is still being written.
    struct TCase {
        const char* Name;
        const char* Command;
    };
    const TCase cases[] = {
        {"echoes at once", "/bin/sh -c \"stty raw -echo && echo READY && exec cat\""},
        {"reads only after a pause", "/bin/sh -c \"stty raw -echo && echo READY && sleep 1 && exec cat\""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRecorder r;
        r.Start(c.Command);
        ASSERT_TRUE(r.WaitFor("READY\n"));
        const size_t echoAt = r.Output.find("READY\n") + 6;
        // A WriteBytes that waits for the child would wait for ever here: nobody takes the
        // output while it runs. The watchdog then pumps in the UI thread's stead (this thread
        // does not touch the recorder until the writes have returned), so the test fails
        // instead of hanging.
        std::atomic<bool> returned{false};
        std::atomic<bool> rescued{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 3000 && !returned; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            while (!returned) {
                rescued = true;
                r.Queue.PumpFor(10);
            }
        });
        std::string sent;
        for (int i = 0; sent.size() < 420 * 1024; ++i) {
            // Pieces of changing size and content, so a lost, doubled or reordered piece shows.
            std::string piece = "<" + std::to_string(i) + ":";
            piece.append(static_cast<size_t>(1 + (i * 7919) % 9000), static_cast<char>('a' + i % 26));
            piece += ">";
            r.Session->WriteBytes(piece);
            sent += piece;
        }
        returned = true;
        watchdog.join();
        EXPECT_FALSE(rescued) << "WriteBytes waited for the child";
        // Nobody pumps for a moment: the reader stops at its limit, input waits, nothing is lost.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_LE(r.Queue.Pending(), size_t(TConPtyTuning::MaxPendingChunks));
        ASSERT_TRUE(r.Queue.PumpUntil([&] { return r.Output.size() >= echoAt + sent.size(); }, 60000))
            << "echoed " << r.Output.size() - echoAt << " of " << sent.size();
        const std::string echoed = r.Output.substr(echoAt);
        const auto diff = std::mismatch(sent.begin(), sent.end(), echoed.begin(), echoed.end());
        EXPECT_TRUE(echoed.size() == sent.size() && diff.first == sent.end())
            << "first difference at byte " << (diff.first - sent.begin()) << " of " << sent.size();
        EXPECT_TRUE(r.Session->Running());
    }
}

TEST(ConPtySession, KeysTypedBeforeTheProgramSetsUpItsTerminalReachItAsTyped) {
    // Typed the moment the session starts, before the program has switched its terminal to
    // raw mode: the keys reach it as typed (Enter stays a carriage return) and the terminal
    // does not echo them in front of the program's own screen.
    {
        TRecorder r;
        r.Start("/bin/sh -c \"sleep 1; stty raw -echo; echo READY; exec cat\"");
        r.Session->WriteBytes("ab\r");
        ASSERT_TRUE(r.WaitFor("READY\n"));
        const size_t at = r.Output.find("READY\n") + 6;
        ASSERT_TRUE(r.Queue.PumpUntil([&] { return r.Output.size() >= at + 3; }, 10000)) << r.Output;
        EXPECT_EQ(r.Output.substr(at), "ab\r");
        EXPECT_EQ(r.Output.substr(0, at).find("ab"), std::string::npos) << "echoed by the terminal: " << r.Output;
    }
    // A program that reads plain lines and never leaves line mode still gets its line.
    {
        TRecorder r;
        r.Start("/bin/sh -c \"read x; echo got-$x\"");
        r.Session->WriteBytes("hi\r");
        EXPECT_TRUE(r.WaitFor("got-hi", 15000)) << r.Output;
    }
}

TEST(ConPtySession, InputKeepsFlowingWhileTheUiIsBehindOnOutput) {
    // The child floods the terminal and stores everything it reads. Nobody pumps the UI
    // queue, so the I/O thread sits at its output limit the whole time; input must not wait
    // for the UI to catch up.
    test::TTempDir d;
    const fs::path sink = d / "input.bin";
    TRecorder r;
    r.Start("/bin/sh -c \"stty raw -echo && echo READY && (yes flood &) && exec cat > '" + sink.string() + "'\"");
    ASSERT_TRUE(r.WaitFor("READY\n"));
    // The input goes in only once the I/O thread sits at its output limit.
    for (int i = 0; i < 1000 && r.Queue.Pending() < size_t(TConPtyTuning::MaxPendingChunks); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(r.Queue.Pending(), size_t(TConPtyTuning::MaxPendingChunks)) << "the flood never filled the queue";
    std::string sent;
    for (int i = 0; sent.size() < 200 * 1024; ++i)
        sent += "[" + std::to_string(i) + "]";
    r.Session->WriteBytes(sent);
    const auto stored = [&] {
        std::error_code ec;
        const auto n = fs::file_size(sink, ec);
        return ec ? 0 : n;
    };
    for (int i = 0; i < 3000 && stored() < sent.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(r.Queue.Pending(), size_t(TConPtyTuning::MaxPendingChunks)) << "the UI was not behind";
    EXPECT_TRUE(test::ReadAll(sink) == sent) << "stored " << stored() << " of " << sent.size();
}

TEST(ConPtySession, APausedSessionReadsNothingButStillWritesAndKeepsTheTailOfAnEndedChild) {
    // The page is behind: the session reads nothing, yet typed input still reaches the child.
    // The child answers and ends while nothing is read; its last words wait in the terminal
    // however long the pause lasts (longer than the drain after an end), and arrive before
    // the end is reported once reading resumes.
    test::TTempDir d;
    const fs::path got = d / "got.txt";
    TRecorder r;
    r.Start("/bin/sh -c \"stty -echo; echo READY; read x; echo \\\"$x\\\" > '" + got.string() +
            "'; echo TAIL-$x; exit 4\"");
    ASSERT_TRUE(r.WaitFor("READY"));
    r.Session->SetReadPaused(true);
    r.Session->WriteBytes("go\n");
    ASSERT_TRUE(r.Queue.PumpUntil([&] { return fs::exists(got) && test::ReadAll(got) == "go\n"; }, 10000))
        << "input waited for the pause to end";
    r.Queue.PumpFor(TConPtyTuning::DrainMaxMs + 500);
    EXPECT_EQ(r.Output.find("TAIL"), std::string::npos) << "read while paused";
    EXPECT_EQ(r.Exits, 0) << "the end was reported before the output was read";
    r.Session->SetReadPaused(false);
    ASSERT_TRUE(r.WaitExit());
    EXPECT_NE(r.Output.find("TAIL-go"), std::string::npos) << r.Output;
    EXPECT_FALSE(r.DataAfterExit);
    EXPECT_EQ(r.ExitCode, 4u);
}

TEST(ConPtySession, ChildGetsNoDescriptorOfOurs) {
    test::TTempDir d;
    test::TScopedEnv rep("FAKECLAUDE_REPORT", (d / "report.txt").c_str());
    // Inheritable descriptors like the ones libraries open behind our back: a pipe, a file,
    // a socket, one at a high number.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int file = ::open((d / "held.txt").c_str(), O_CREAT | O_RDWR, 0600);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const int high = ::dup2(file, 900);
    ASSERT_TRUE(file >= 0 && sock >= 0 && high == 900);
    const auto target = [](const std::string& ALink) {
        char buf[512];
        const ssize_t n = ::readlink(ALink.c_str(), buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    };
    std::set<std::string> ours;
    for (int fd : {pipeFds[0], pipeFds[1], file, sock})
        ours.insert(target("/proc/self/fd/" + std::to_string(fd)));

    TRecorder r;
    r.Start(Fake());
    ASSERT_TRUE(r.WaitFor("fakeclaude ready"));
    const std::string report = test::ReadAll(d / "report.txt");
    EXPECT_NE(report.find("fds 0 1 2\n"), std::string::npos) << report;
    // The keeper between us and the child holds none of them either.
    const std::string keeperFds = "/proc/" + std::to_string(ParentOf(r.Session->ProcessId())) + "/fd";
    ASSERT_TRUE(fs::exists(keeperFds));
    for (const auto& e : fs::directory_iterator(keeperFds))
        EXPECT_EQ(ours.count(target(e.path().string())), 0u) << e.path() << " -> " << target(e.path().string());
    r.Session.reset();
    for (int fd : {pipeFds[0], pipeFds[1], file, sock, high})
        ::close(fd);
}
