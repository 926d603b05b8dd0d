// The program as a user starts it: a real process with a real window (Xvfb in the tests).
#include "u_testenv.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <cstdio>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

using namespace tsr;
namespace fs = std::filesystem;

extern char** environ;

namespace {


pid_t Spawn(const std::vector<std::string>& AArgs) {
    std::vector<char*> argv;
    for (const auto& a : AArgs)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

bool Eventually(const std::function<bool()>& APredicate, int AMs) {
    for (int i = 0; i < AMs / 20; ++i) {
        if (APredicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return APredicate();
}

// Waits for the process to end; its exit status, or -1 when it did not end in time.
int WaitExit(pid_t APid, int AMs) {
    for (int i = 0; i < AMs / 20; ++i) {
        int status = 0;
        if (::waitpid(APid, &status, WNOHANG) == APid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

} // namespace

TEST(Program, TerminationSignalClosesInOrder) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (the test command runs under Xvfb)";
    test::TTempDir d;
    fs::create_directories(d / "proj");
    test::TScopedEnv cmd("TSR_COMMAND", test::FakeClaudePath().c_str());
    test::TScopedEnv rep("FAKECLAUDE_REPORT", (d / "report.txt").c_str());
    test::TScopedEnv qb("QT_QUICK_BACKEND", "software");
    const fs::path ini = test::RunRoot() / "appdata" / "tessarine" / "settings.ini";
    fs::remove(ini);
    const pid_t app = Spawn({TSR_PROGRAM, (d / "proj").string(), "Work"});
    pid_t child = 0;
    for (int i = 0; i < 1500 && !child; ++i) {
        const std::string r = test::ReadAll(d / "report.txt");
        const size_t at = r.find("pid ");
        if (at != std::string::npos && r.find("size ") != std::string::npos)
            child = static_cast<pid_t>(std::stol(r.substr(at + 4)));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(child, 0) << "the session never started";
    ASSERT_TRUE(test::ProcessAlive(child));
    ::kill(app, SIGTERM);
    EXPECT_EQ(WaitExit(app, 10000), 0) << "a clean exit, after the audio fade";
    for (int i = 0; i < 100 && test::ProcessAlive(child); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(test::ProcessAlive(child)) << "the session's process tree ends with the window";
    EXPECT_NE(test::ReadAll(ini).find("LastWorkDir="), std::string::npos) << "settings were saved";
}

TEST(Program, HelpVersionUsageReportAndRelayNeedNoWindow) {
    test::TScopedEnv noDisplay("DISPLAY", nullptr);
    for (const char* arg : {"--help", "--version", "--usage-report", "--hook", "--statusline"}) {
        const pid_t p = Spawn({TSR_PROGRAM, arg});
        EXPECT_EQ(WaitExit(p, 10000), 0) << arg;
    }
    const pid_t bad = Spawn({TSR_PROGRAM, "--usage-report", "--since"});
    EXPECT_EQ(WaitExit(bad, 10000), 2);
}

// `tessarine` answers the window-less requests on its own and hands a window's start to the
// program beside it; without that program it says so instead of doing nothing.
TEST(Program, TheWindowProgramIsFoundBesideTessarine) {
    test::TScopedEnv noDisplay("DISPLAY", nullptr);
    test::TTempDir alone;
    const fs::path copy = alone / "tessarine";
    fs::copy_file(TSR_PROGRAM, copy);
    const pid_t version = Spawn({copy.string(), "--version"});
    EXPECT_EQ(WaitExit(version, 10000), 0) << "needs nothing beside it";
    const pid_t report = Spawn({copy.string(), "--usage-report", "--daily", "--json"});
    EXPECT_EQ(WaitExit(report, 10000), 0);
    FILE* out = ::popen(("'" + copy.string() + "' --new-window 2>&1").c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buf[256];
    while (const size_t n = std::fread(buf, 1, sizeof buf, out))
        text.append(buf, n);
    const int status = ::pclose(out);
    EXPECT_EQ(WEXITSTATUS(status), 127);
    EXPECT_NE(text.find("cannot start " + (alone / "tessarine-gui").string()), std::string::npos) << text;
}

// The name and version come from the project line through the generated header.
TEST(Program, VersionNamesTheProjectLine) {
    test::TScopedEnv noDisplay("DISPLAY", nullptr);
    FILE* out = ::popen((std::string("'") + TSR_PROGRAM + "' --version").c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buf[256];
    while (const size_t n = std::fread(buf, 1, sizeof buf, out))
        text.append(buf, n);
    EXPECT_EQ(::pclose(out), 0);
    EXPECT_EQ(text, std::string(TSR_PROJECT_NAME) + " " + TSR_PROJECT_VERSION + "\n");
}

TEST(Program, ADataFolderWithAddressCharactersStartsSessions) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (the test command runs under Xvfb)";
    // Folder names may hold what an address gives a meaning to: the terminal page is still
    // found, loaded and trusted there.
    test::TTempDir d;
    const fs::path data = d / "data {x} 100%41 \"q\" #frag ?a=b ü";
    fs::create_directories(data);
    fs::create_directories(d / "proj");
    test::TScopedEnv appdata("APPDATA", data.c_str());
    test::TScopedEnv cmd("TSR_COMMAND", test::FakeClaudePath().c_str());
    test::TScopedEnv rep("FAKECLAUDE_REPORT", (d / "report.txt").c_str());
    test::TScopedEnv qb("QT_QUICK_BACKEND", "software");
    const pid_t app = Spawn({TSR_PROGRAM, (d / "proj").string(), "Work"});
    bool ready = false;
    for (int i = 0; i < 1500 && !ready; ++i) {
        ready = test::ReadAll(d / "report.txt").find("ready\n") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ready) << "the session never started";
    EXPECT_TRUE(fs::exists(data / "tessarine" / "term" / "term.html"));
    ::kill(app, SIGTERM);
    EXPECT_EQ(WaitExit(app, 10000), 0);
}

// What a user sees after the machine or the program was killed: every window's tabs come back,
// also one opened just before and those of a second window (--new-window).
TEST(Program, AfterAKillEveryWindowsTabsComeBack) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (the test command runs under Xvfb)";
    test::TTempDir d;
    // Each session reports into its own folder, so the tabs can be told apart.
    const fs::path wrapper = d / "claude.sh";
    test::WriteAll(wrapper, "#!/bin/sh\nFAKECLAUDE_REPORT=\"$PWD/report.txt\" exec '" + test::FakeClaudePath().string() +
                                "' \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    test::TScopedEnv cmd("TSR_COMMAND", wrapper.c_str());
    test::TScopedEnv appdata("APPDATA", (d / "data").c_str());
    test::TScopedEnv qb("QT_QUICK_BACKEND", "software");
    const auto folder = [&](const char* AName) {
        fs::create_directories(d / AName);
        return (d / AName).string();
    };
    const auto ready = [&](const char* AName) {
        return Eventually([&] { return test::ReadAll(d / AName / "report.txt").find("ready\n") != std::string::npos; }, 60000);
    };
    const pid_t first = Spawn({TSR_PROGRAM, folder("one")});
    ASSERT_TRUE(ready("one"));
    const pid_t second = Spawn({TSR_PROGRAM, "--new-window", folder("two")});
    ASSERT_TRUE(ready("two"));
    // Handed to the first window, which opens it as a tab of its own.
    EXPECT_EQ(WaitExit(Spawn({TSR_PROGRAM, folder("three")}), 10000), 0);
    ASSERT_TRUE(ready("three"));

    ::kill(first, SIGKILL);
    ::kill(second, SIGKILL);
    EXPECT_NE(WaitExit(first, 10000), -1);
    EXPECT_NE(WaitExit(second, 10000), -1);
    for (const char* f : {"one", "two", "three"})
        fs::remove(d / f / "report.txt");

    const pid_t again = Spawn({TSR_PROGRAM});
    const auto back = [&](const char* AName) {
        return test::ReadAll(d / AName / "report.txt").find("ready\n") != std::string::npos;
    };
    Eventually([&] { return back("one") && back("two") && back("three"); }, 60000);
    for (const char* f : {"one", "two", "three"})
        EXPECT_TRUE(back(f)) << "the tab in " << f << " did not come back";
    ::kill(again, SIGTERM);
    EXPECT_EQ(WaitExit(again, 10000), 0);
}
