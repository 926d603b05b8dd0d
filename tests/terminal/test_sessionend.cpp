// The end of a session reaches every process it started, also those that left its tree and
// its environment, and also when the program does not end the session itself (SIGKILL).
#include "u_conpty.h"
#include "u_testenv.h"

#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tsr;
namespace fs = std::filesystem;

extern char** environ;

namespace {

pid_t ReadPid(const fs::path& AFile) {
    for (int i = 0; i < 1000; ++i) {
        const std::string s = test::ReadAll(AFile);
        if (!s.empty() && s.back() == '\n')
            return static_cast<pid_t>(std::stol(s));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

bool GoneWithin(pid_t APid, int AMs) {
    for (int i = 0; i < AMs / 20 && test::ProcessAlive(APid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !test::ProcessAlive(APid);
}

// The session's shell leaves three processes behind the way tools do: a helper detached into
// a session of its own with a cleared environment, a background child that ignores the
// terminal's hang-up (as under nohup), and a chain that keeps handing itself to a new process
// (a new number every few milliseconds, faster than any walk of the process table). Then it
// stays, as the session's direct child.
constexpr const char* kHopScript =
    "echo $$ > \"$1\"\n"
    "sleep 0.02\n"
    "setsid -f /bin/sh \"$0\" \"$1\"\n";
constexpr const char* kEscapeScript =
    "dir=$1\n"
    "setsid -f /bin/sh \"$dir/hop.sh\" \"$dir/hop.pid\"\n"
    "sleeper=$(command -v sleep)\n"
    "setsid -f env -i /bin/sh -c 'echo $$ > \"$1\"; exec \"$2\" 1000' sh \"$dir/detached.pid\" \"$sleeper\"\n"
    "(trap '' HUP; exec sleep 1000) &\n"
    "echo $! > \"$dir/background.pid\"\n"
    "exec sleep 1000\n";

enum class TEnd { Destroy, Terminate, Kill };

} // namespace

TEST(ConPtySessionEnd, NothingTheSessionStartedOutlivesIt) {
    struct TCase {
        const char* Name;
        TEnd End;
    };
    const TCase cases[] = {
        {"tab closed", TEnd::Destroy},
        {"program ends on SIGTERM", TEnd::Terminate},
        {"program killed", TEnd::Kill},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TTempDir d;
        test::WriteAll(d / "escape.sh", kEscapeScript);
        test::WriteAll(d / "hop.sh", kHopScript);
        const std::string cmd = "/bin/sh \"" + (d / "escape.sh").string() + "\" \"" + d.Path().string() + "\"";
        TManualUiQueue queue;
        std::unique_ptr<TConPtySession> session;
        pid_t probe = 0;
        if (c.End == TEnd::Destroy) {
            session = std::make_unique<TConPtySession>(queue, cmd, "", 80, 24);
        } else {
            std::string probePath = TSR_SESSIONPROBE;
            char* argv[] = {probePath.data(), const_cast<char*>(cmd.c_str()), nullptr};
            ASSERT_EQ(::posix_spawn(&probe, argv[0], nullptr, nullptr, argv, environ), 0);
        }
        const pid_t detached = ReadPid(d / "detached.pid");
        const pid_t background = ReadPid(d / "background.pid");
        ASSERT_GT(detached, 0);
        ASSERT_GT(background, 0);
        ASSERT_TRUE(test::ProcessAlive(detached) && test::ProcessAlive(background));

        switch (c.End) {
        case TEnd::Destroy:
            session.reset();
            break;
        case TEnd::Terminate:
        case TEnd::Kill: {
            ::kill(probe, c.End == TEnd::Kill ? SIGKILL : SIGTERM);
            int status = 0;
            ASSERT_EQ(::waitpid(probe, &status, 0), probe);
            if (c.End == TEnd::Terminate) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            }
            break;
        }
        }
        EXPECT_TRUE(GoneWithin(detached, 5000)) << "the detached helper " << detached << " survived";
        EXPECT_TRUE(GoneWithin(background, 5000)) << "the background child " << background << " survived";
        // The chain stops: its last number is gone and no new one is written.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string hopBefore = test::ReadAll(d / "hop.pid");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(test::ReadAll(d / "hop.pid"), hopBefore) << "the hopping chain lives on";
        const pid_t hop = hopBefore.empty() ? 0 : static_cast<pid_t>(std::stol(hopBefore));
        // (Empty when it was stopped between emptying the file and writing its number.)
        EXPECT_TRUE(hop == 0 || GoneWithin(hop, 2000)) << "the last of the chain, " << hop;
        for (pid_t p : {detached, background})
            if (test::ProcessAlive(p))
                ::kill(p, SIGKILL);
    }
}
