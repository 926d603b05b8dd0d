// The end of a session reaches every process it started, also those that left its tree and
// its environment, and also when the program does not end the session itself (SIGKILL).
#include "u_conpty.h"
#include "u_orphanwarden.h"
#include "u_proctable.h"
#include "u_testenv.h"

#include <csignal>
#include <ctime>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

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

namespace {

// The chain as above, but only while its folder is there (a failed test must not leave it
// running for ever).
constexpr const char* kStoppableHopScript =
    "echo $$ > \"$1\"\n"
    "sleep 0.02\n"
    "[ -e \"$0\" ] && setsid -f /bin/sh \"$0\" \"$1\"\n";

// As above, but once the test says go the shell kills its own keeper, as a tool in the
// session may: the keeper's child follows it, the rest is left without the keeper.
constexpr const char* kKillKeeperScript =
    "dir=$1\n"
    "setsid -f /bin/sh \"$dir/hop.sh\" \"$dir/hop.pid\"\n"
    "sleeper=$(command -v sleep)\n"
    "setsid -f env -i /bin/sh -c 'echo $$ > \"$1\"; exec \"$2\" 1000' sh \"$dir/detached.pid\" \"$sleeper\"\n"
    "(trap '' HUP; exec sleep 1000) &\n"
    "echo $! > \"$dir/background.pid\"\n"
    "while [ ! -s \"$dir/detached.pid\" ] || [ ! -s \"$dir/hop.pid\" ] || [ ! -e \"$dir/go\" ]; do sleep 0.01; done\n"
    "kill -9 $PPID\n"
    "exec sleep 1000\n";

// Still a child of ours, ended or not: a zombie nobody collected counts.
bool OurChild(pid_t APid) {
    TProcEntry e;
    return ReadProcEntry(APid, e) && e.PPid == ::getpid();
}

bool Zombie(pid_t APid) {
    TProcEntry e;
    return ReadProcEntry(APid, e) && e.Dead();
}

pid_t Spawn(const std::vector<std::string>& AArgs, bool ANewSession) {
    std::vector<char*> argv;
    for (const std::string& a : AArgs)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    if (ANewSession)
        ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int err = ::posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    ::posix_spawnattr_destroy(&attr);
    return err == 0 ? pid : 0;
}

// A process that another process of ours left behind detached (as a link opened in the
// browser is): it comes to us as an orphan in a session of its own.
pid_t SpawnDetachedOrphan(const fs::path& APidFile) {
    const pid_t helper = Spawn({"/bin/sh", "-c", "setsid -f /bin/sh -c 'echo $$ > \"$1\"; exec sleep 1000' sh \"$1\"",
                                "sh", APidFile.string()},
                               false);
    if (helper <= 0)
        return 0;
    ::waitpid(helper, nullptr, 0);
    const pid_t orphan = ReadPid(APidFile);
    // Ours once the process that detached it has gone.
    for (int i = 0; i < 500 && orphan > 0 && !OurChild(orphan); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return orphan;
}

// Waits until a process started now would carry a later start time than APid (the table
// counts in clock ticks).
void WaitForLaterStart(pid_t APid) {
    TProcEntry e;
    ASSERT_TRUE(ReadProcEntry(APid, e));
    const long hz = ::sysconf(_SC_CLK_TCK);
    for (;;) {
        timespec t{};
        ::clock_gettime(CLOCK_BOOTTIME, &t);
        if (static_cast<uint64_t>(t.tv_sec) * hz + static_cast<uint64_t>(t.tv_nsec) / (1000000000 / hz) > e.StartTime)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Kills what a failed test left running, so no stray process holds the test's output open.
struct TLeftovers {
    std::vector<pid_t> Pids;
    ~TLeftovers() {
        for (pid_t p : Pids)
            if (p > 0 && test::ProcessAlive(p))
                ::kill(p, SIGKILL);
    }
};

void EndAndCollect(pid_t APid, int& AStatus) {
    ::kill(APid, SIGTERM);
    AStatus = 0;
    ASSERT_EQ(::waitpid(APid, &AStatus, 0), APid);
}

} // namespace

// The second line: a session whose tool kills its own keeper leaves nothing running, and the
// tab says what happened. Tessarine's own other children are left alone.
TEST(ConPtySessionEnd, AKeeperKilledFromInsideLeavesNothing) {
    test::TTempDir d;
    test::WriteAll(d / "escape.sh", kKillKeeperScript);
    test::WriteAll(d / "hop.sh", kStoppableHopScript);
    const std::string cmd = "/bin/sh \"" + (d / "escape.sh").string() + "\" \"" + d.Path().string() + "\"";
    // Started before the session, in a session of its own like every session process.
    TLeftovers leftovers;
    const pid_t before = Spawn({"/bin/sleep", "1000"}, true);
    leftovers.Pids.push_back(before);
    ASSERT_GT(before, 0);
    WaitForLaterStart(before);
    TManualUiQueue queue;
    auto session = std::make_unique<TConPtySession>(queue, cmd, "", 80, 24);
    uint32_t code = 0;
    int exits = 0;
    session->OnExit = [&](TConPtySession&, uint32_t c) {
        code = c;
        ++exits;
    };
    // Started while the session runs, and noted by the warden's sweep before the keeper dies.
    const pid_t orphan = SpawnDetachedOrphan(d / "orphan.pid");
    leftovers.Pids.push_back(orphan);
    ASSERT_GT(orphan, 0);
    ASSERT_TRUE(OurChild(orphan));
    TOrphanWarden::Instance().Sweep();
    test::WriteAll(d / "go", "");

    const pid_t detached = ReadPid(d / "detached.pid");
    const pid_t background = ReadPid(d / "background.pid");
    leftovers.Pids.insert(leftovers.Pids.end(), {detached, background});
    ASSERT_GT(detached, 0);
    ASSERT_GT(background, 0);
    ASSERT_TRUE(queue.PumpUntil([&] { return exits > 0; }, 10000)) << "the session never ended";
    EXPECT_EQ(code, kSessionLostExitCode);
    // Ended before the tab is closed, and collected: no zombies left with us.
    for (pid_t p : {detached, background}) {
        EXPECT_FALSE(test::ProcessAlive(p)) << p << " survived its keeper";
        EXPECT_FALSE(OurChild(p)) << p << " was left to us uncollected";
    }
    const std::string hop = test::ReadAll(d / "hop.pid");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(test::ReadAll(d / "hop.pid"), hop) << "the hopping chain lives on";
    session.reset();

    EXPECT_TRUE(test::ProcessAlive(before)) << "a process of ours started before the session was ended";
    EXPECT_TRUE(test::ProcessAlive(orphan)) << "an orphan of ours that was not the session's was ended";
    int status = 0;
    EndAndCollect(before, status);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EndAndCollect(orphan, status);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// A keeper killed from outside just as the tab closes: whichever of the session's I/O or its
// closing sees the keeper gone first ends what is left, and the closing does not hang.
TEST(ConPtySessionEnd, AKeeperKilledAsTheTabClosesLeavesNothing) {
    test::TTempDir d;
    test::WriteAll(d / "escape.sh", kEscapeScript);
    test::WriteAll(d / "hop.sh", kStoppableHopScript);
    const std::string cmd = "/bin/sh \"" + (d / "escape.sh").string() + "\" \"" + d.Path().string() + "\"";
    TManualUiQueue queue;
    auto session = std::make_unique<TConPtySession>(queue, cmd, "", 80, 24);
    const pid_t detached = ReadPid(d / "detached.pid");
    const pid_t background = ReadPid(d / "background.pid");
    TLeftovers leftovers{{detached, background}};
    ASSERT_GT(detached, 0);
    ASSERT_GT(background, 0);
    TProcEntry child;
    ASSERT_TRUE(ReadProcEntry(session->ProcessId(), child));
    ASSERT_EQ(::kill(child.PPid, SIGKILL), 0);
    session.reset();
    for (pid_t p : {detached, background}) {
        EXPECT_FALSE(test::ProcessAlive(p)) << p << " survived its keeper";
        EXPECT_FALSE(OurChild(p)) << p << " was left to us uncollected";
    }
}

// The same seen from outside: the program runs the session, the session kills its keeper,
// the program quits; nothing the session started is left.
TEST(ConPtySessionEnd, AKeeperKilledFromInsideLeavesNothingAfterTheProgramQuits) {
    test::TTempDir d;
    test::WriteAll(d / "escape.sh", kKillKeeperScript);
    test::WriteAll(d / "hop.sh", kStoppableHopScript);
    test::WriteAll(d / "go", "");
    const std::string cmd = "/bin/sh \"" + (d / "escape.sh").string() + "\" \"" + d.Path().string() + "\"";
    const pid_t probe = Spawn({TSR_SESSIONPROBE, cmd}, false);
    ASSERT_GT(probe, 0);
    const pid_t detached = ReadPid(d / "detached.pid");
    const pid_t background = ReadPid(d / "background.pid");
    TLeftovers leftovers{{detached, background}};
    ASSERT_GT(detached, 0);
    ASSERT_GT(background, 0);
    // The keeper is gone once the shell, its only child, is.
    EXPECT_TRUE(GoneWithin(detached, 5000)) << "the detached helper " << detached << " survived its keeper";
    EXPECT_TRUE(GoneWithin(background, 5000)) << "the background child " << background << " survived its keeper";
    int status = 0;
    ::kill(probe, SIGTERM);
    ASSERT_EQ(::waitpid(probe, &status, 0), probe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (pid_t p : {detached, background})
        EXPECT_FALSE(test::ProcessAlive(p)) << p << " outlived the program";
}

// What we inherit is collected once it has lain dead and uncollected for the grace time, and
// not before: a child whose parent collects it keeps its exit status for that parent.
TEST(OrphanWarden, CollectsOnlyWhatNobodyCollects) {
    test::TTempDir d;
    auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    TOrphanWarden warden([&] { return now; });
    const pid_t own = Spawn({"/bin/sh", "-c", "exit 7"}, true);
    ASSERT_GT(own, 0);
    const pid_t orphan = SpawnDetachedOrphan(d / "orphan.pid");
    TLeftovers leftovers{{orphan}};
    ASSERT_GT(orphan, 0);
    ::kill(orphan, SIGKILL);
    for (int i = 0; i < 500 && !(Zombie(own) && Zombie(orphan)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Zombie(own) && Zombie(orphan));

    warden.Sweep();
    now += std::chrono::milliseconds(TOrphanWardenTuning::ZombieGraceMs - 1);
    warden.Sweep();
    EXPECT_TRUE(Zombie(orphan)) << "collected before the grace time";
    int status = 0;
    ASSERT_EQ(::waitpid(own, &status, 0), own) << "its exit status was taken from its parent";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;

    now += std::chrono::milliseconds(1);
    warden.Sweep();
    EXPECT_FALSE(OurChild(orphan)) << "an inherited process lies dead and uncollected";
}

// The warden reads only Tessarine's own children, not the whole table: what it finds is the
// same, for a plain child, a dead one not yet collected, one started from another thread and
// one inherited as child subreaper.
TEST(OrphanWarden, ChildrenAreListedAsTheWholeTableShowsThem) {
    test::TTempDir d;
    TOrphanWarden warden([] { return std::chrono::steady_clock::now(); }); // child subreaper
    const pid_t plain = Spawn({"/bin/sleep", "1000"}, false);
    const pid_t dead = Spawn({"/bin/sh", "-c", "exit 0"}, true);
    pid_t fromThread = -1;
    std::thread([&] { fromThread = Spawn({"/bin/sleep", "1000"}, false); }).join();
    const pid_t orphan = SpawnDetachedOrphan(d / "orphan.pid");
    TLeftovers leftovers{{plain, fromThread, orphan}};
    ASSERT_TRUE(plain > 0 && dead > 0 && fromThread > 0 && orphan > 0);
    for (int i = 0; i < 500 && !Zombie(dead); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Zombie(dead));

    const auto pids = [](const std::vector<TProcEntry>& AList) {
        std::set<pid_t> r;
        for (const TProcEntry& p : AList)
            if (p.PPid == ::getpid())
                r.insert(p.Pid);
        return r;
    };
    const std::set<pid_t> listed = pids(ListChildren(::getpid()));
    EXPECT_EQ(listed, pids(ListProcesses()));
    for (pid_t p : {plain, dead, fromThread, orphan})
        EXPECT_TRUE(listed.count(p)) << p;
    ::waitpid(dead, nullptr, 0);
}

// With no keeper to watch and nothing dead to collect, the warden's thread has nothing to
// wake for.
TEST(OrphanWarden, HasWorkOnlyWhileAKeeperLivesOrSomethingDeadWaits) {
    test::TTempDir d;
    auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    TOrphanWarden warden([&] { return now; });
    // Whatever earlier tests left dead is collected first.
    warden.Sweep();
    now += std::chrono::milliseconds(TOrphanWardenTuning::ZombieGraceMs);
    warden.Sweep();
    EXPECT_FALSE(warden.HasWork());

    const pid_t keeper = warden.SpawnKeeper([] { return Spawn({"/bin/sleep", "1000"}, true); });
    ASSERT_GT(keeper, 0);
    EXPECT_TRUE(warden.HasWork());
    ::kill(keeper, SIGKILL);
    ::waitpid(keeper, nullptr, 0);
    warden.RemoveKeeper(keeper);
    EXPECT_FALSE(warden.HasWork());

    // An inherited child that died: work until its grace is over and it is collected.
    const pid_t orphan = SpawnDetachedOrphan(d / "orphan.pid");
    TLeftovers leftovers{{orphan}};
    ASSERT_GT(orphan, 0);
    ::kill(orphan, SIGKILL);
    for (int i = 0; i < 500 && !Zombie(orphan); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    warden.Sweep();
    EXPECT_TRUE(warden.HasWork());
    now += std::chrono::milliseconds(TOrphanWardenTuning::ZombieGraceMs);
    warden.Sweep();
    EXPECT_FALSE(OurChild(orphan));
    EXPECT_FALSE(warden.HasWork());
}
