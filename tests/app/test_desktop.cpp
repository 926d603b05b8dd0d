// The program on a desktop as a person meets it: a display of its own (Xvfb) with a real
// window manager (openbox), keys typed with xdotool into whatever has the focus, without a
// click first, and the screen read back as pixels. Events sent straight to widgets have hidden
// focus and painting faults that only show this way.
#include "u_desktopprobe.h"
#include "u_testenv.h"

#include <chrono>
#include <functional>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tsr;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern char** environ;

namespace {

using namespace tsr::test::desk;

void Stop(pid_t APid) {
    if (APid <= 0)
        return;
    ::kill(-APid, SIGKILL);
    ::kill(APid, SIGKILL);
    int status;
    ::waitpid(APid, &status, 0);
}

// Runs a program to its end in ADir and returns its exit code (-1 when it did not exit).
int RunIn(const fs::path& ADir, const std::vector<std::string>& AArgs) {
    const pid_t pid = Fork(AArgs, [&] {
        if (::chdir(ADir.c_str()) != 0)
            ::_exit(126);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
    });
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The process that started the session keeper working in AFolder (the Tessarine whose tab
// it is); -1 when there is none.
pid_t SessionOwner(const fs::path& AFolder) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string cmd = test::ReadAll(e.path() / "cmdline");
        // tessarine-keeper PTY FOLDER PROGRAM ...
        std::vector<std::string> args;
        for (size_t at = 0; at < cmd.size();) {
            const size_t end = cmd.find('\0', at);
            args.push_back(cmd.substr(at, end - at));
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        if (args.size() < 3 || fs::path(args[0]).filename() != "tessarine-keeper" || args[2] != AFolder.string())
            continue;
        const std::string stat = test::ReadAll(e.path() / "stat");
        const size_t close = stat.rfind(')');
        int ppid = -1;
        if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1)
            return ppid;
    }
    return -1;
}

// An idle session's tab while it is in front.
const TRgb kIdleTabInFront{0x44, 0xCC, 0x33};

// The first tab's close button, from the window's top-left corner: the tab strip's margins,
// the first tab's fixed minimum width and the button's place at its right end.
constexpr int kCloseButtonX = 74;
constexpr int kCloseButtonY = 20;

// A display of our own with a window manager on it; DISPLAY points at it while it lives.
class TDesktop {
public:
    TDesktop() {
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "import", "xprop", "xwininfo", "xmessage"})
            if (!OnPath(tool)) {
                FMissing = tool;
                return;
            }
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        FXvfb = Start({"Xvfb", "-displayfd", "3", "-screen", "0", "1400x950x24", "-nolisten", "tcp"}, fds[1]);
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (::poll(&p, 1, 15000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty())
            return;
        FDisplay = std::make_unique<test::TScopedEnv>("DISPLAY", (":" + number).c_str());
        FWm = Start({"openbox", "--sm-disable"});
        FReady = Eventually([] {
            const auto r = Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
            return r && r->find("window id") != std::string::npos;
        });
    }
    ~TDesktop() {
        Stop(FWm);
        Stop(FXvfb);
    }
    bool Ready() const { return FReady; }
    std::string Missing() const { return FMissing; }

private:
    std::string FMissing;
    pid_t FXvfb = -1;
    pid_t FWm = -1;
    bool FReady = false;
    std::unique_ptr<test::TScopedEnv> FDisplay;
};

// Tessarine on the desktop with scripted sessions: each session's stand-in reports into
// the session's own folder, so every tab can be told apart.
class TDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Desktop.Missing().empty())
            GTEST_SKIP() << Desktop.Missing() << " is not installed (the set-up step installs it)";
        ASSERT_TRUE(Desktop.Ready()) << "the display or the window manager did not start";
        const fs::path wrapper = Dir / "claude.sh";
        test::WriteAll(wrapper, "#!/bin/sh\nFAKECLAUDE_REPORT=\"$PWD/report.txt\" exec '" +
                                    test::FakeClaudePath().string() + "' \"$@\"\n");
        fs::permissions(wrapper, fs::perms::owner_all);
        Command = std::make_unique<test::TScopedEnv>("TSR_COMMAND", wrapper.c_str());
    }
    void TearDown() override {
        Stop(App);
        Stop(Other);
    }
    fs::path Folder(const std::string& AName) {
        fs::create_directories(Dir / AName);
        return Dir / AName;
    }
    std::string Report(const std::string& AName) { return test::ReadAll(Dir / AName / "report.txt"); }
    bool SessionReady(const std::string& AName) {
        return Eventually([&] { return Report(AName).find("ready\n") != std::string::npos; }, 60s);
    }
    // What a person does: types a line into whatever has the keyboard, then Enter.
    void TypeLine(const std::string& AText) {
        Xdo({"type", "--delay", "15", AText});
        Xdo({"key", "Return"});
    }
    // A person looks before typing on: the tab in front is the bright one. Short titles give
    // tabs of the minimum width, 95 pixels apart.
    bool TabInFront(int AIndex) {
        return Eventually([&] {
            const TGeometry g = WindowGeometry(Window);
            TScreenShot shot;
            return shot.Take() && shot.At(g.X + 12 + 95 * AIndex, g.Y + 32) == kIdleTabInFront;
        }, 10s);
    }
    // A person waits for the new tab's terminal to show the session's first line before typing
    // (the session itself may be up before its page is).
    bool TerminalShown() {
        return Eventually([&] {
            const TGeometry g = WindowGeometry(Window);
            TScreenShot shot;
            if (!shot.Take())
                return false;
            int light = 0;
            for (int y = g.Y + 42; y < g.Y + 100; ++y)
                for (int x = g.X + 4; x < g.X + 300; ++x) {
                    const TRgb c = shot.At(x, y);
                    light += c.R > 0xB0 && c.G > 0xB0 && c.B > 0xB0;
                }
            return light > 30;
        }, 10s);
    }
    bool Received(const std::string& AName, const std::string& ALine) {
        return Eventually([&] { return Report(AName).find("line " + ALine + "\n") != std::string::npos; }, 10s);
    }
    void Launch(const std::vector<std::string>& AArgs) {
        std::vector<std::string> args = {TSR_PROGRAM};
        args.insert(args.end(), AArgs.begin(), AArgs.end());
        App = Start(args);
        // A person starts typing once the window is there and in front.
        ASSERT_TRUE(Eventually([&] {
            Window = Xdo({"getactivewindow"});
            return !Window.empty() && Xdo({"getwindowpid", Window}) == std::to_string(App);
        }, 60s)) << "the window never appeared in front";
    }

    TDesktop Desktop;
    test::TTempDir Dir;
    std::unique_ptr<test::TScopedEnv> Command;
    pid_t App = -1;
    pid_t Other = -1;
    std::string Window;
};

} // namespace

TEST_F(TDesktopTest, KeysReachTheActiveSessionWithoutAClick) {
    Launch({Folder("one").string(), "One", Folder("two").string(), "Two"});
    ASSERT_TRUE(SessionReady("one"));
    ASSERT_TRUE(SessionReady("two"));
    EXPECT_EQ(Xdo({"getwindowname", Window}), "Tessarine") << "the caption is exactly the program's own [" << Window << "]";

    // Straight after the start the last opened tab is in front and has the keyboard.
    ASSERT_TRUE(TabInFront(1));
    TypeLine("alpha");
    EXPECT_TRUE(Received("two", "alpha")) << Report("two");

    // The tab hotkey is typed into the terminal too, and the tab it selects has the keys.
    Xdo({"key", "ctrl+1"});
    ASSERT_TRUE(TabInFront(0));
    TypeLine("beta");
    EXPECT_TRUE(Received("one", "beta")) << Report("one");
    EXPECT_EQ(Report("two").find("beta"), std::string::npos);

    // Another window takes the focus; coming back to ours brings the keys back to the terminal.
    Other = Start({"xmessage", "-geometry", "+20+20", "somebody else"});
    std::string other;
    ASSERT_TRUE(Eventually([&] {
        other = Xdo({"search", "--onlyvisible", "--classname", "xmessage"});
        return !other.empty();
    }));
    other = other.substr(0, other.find('\n'));
    Xdo({"windowactivate", "--sync", other});
    ASSERT_TRUE(Eventually([&] { return Xdo({"getactivewindow"}) == other; }));
    Xdo({"windowactivate", "--sync", Window});
    TypeLine("gamma");
    EXPECT_TRUE(Received("one", "gamma")) << Report("one");

    // A new tab through Ctrl+0: the folder dialog takes the typed path, and the new session
    // has the keys as soon as it is there.
    Xdo({"key", "ctrl+0"});
    ASSERT_TRUE(Eventually([&] { return Xdo({"getactivewindow"}) != Window; })) << "no folder dialog";
    std::this_thread::sleep_for(300ms);
    Xdo({"key", "ctrl+a"});
    Xdo({"type", "--delay", "10", Folder("three").string()});
    Xdo({"key", "Return"});
    ASSERT_TRUE(SessionReady("three"));
    ASSERT_TRUE(TerminalShown());
    TypeLine("delta");
    EXPECT_TRUE(Received("three", "delta")) << Report("three");
}

// Typed the moment the window is in front, on a busy machine, while the first tab's page is
// still loading and its session not started: every key arrives, in the order typed.
TEST_F(TDesktopTest, KeysTypedRightAfterTheStartArriveInOrder) {
    const test::TCpuLoad load(3);
    Launch({Folder("one").string(), "One"});
    Xdo({"type", "--delay", "20", "early"});
    const bool beforeSession = Report("one").find("ready\n") == std::string::npos;
    Xdo({"type", "--delay", "20", " birdx"});
    Xdo({"key", "BackSpace"});
    Xdo({"type", "--delay", "20", "s sing"});
    Xdo({"key", "Return"});
    ASSERT_TRUE(Eventually([&] { return Report("one").find("line ") != std::string::npos; }, 60s)) << Report("one");
    const std::string report = Report("one");
    const size_t at = report.find("line ");
    EXPECT_EQ(report.substr(at + 5, report.find('\n', at) - at - 5), "early birds sing") << report;
    EXPECT_TRUE(beforeSession) << "typed only once the session was up: the early keys were not tried";
}

TEST_F(TDesktopTest, ClosingTheActiveTabHandsTheKeysToTheNextOne) {
    Launch({Folder("one").string(), "One", Folder("two").string(), "Two"});
    ASSERT_TRUE(SessionReady("one"));
    ASSERT_TRUE(SessionReady("two"));
    Xdo({"key", "ctrl+1"});
    ASSERT_TRUE(TabInFront(0));
    TypeLine("first");
    ASSERT_TRUE(Received("one", "first"));

    // The active tab's close button, a fixed distance from the window's corner; under the
    // mouse it turns red, which shows the mouse is really on it before the click.
    const TGeometry g = WindowGeometry(Window);
    const int x = g.X + kCloseButtonX, y = g.Y + kCloseButtonY;
    Xdo({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    TScreenShot shot;
    // (Beside the white cross, which sits in the middle.)
    ASSERT_TRUE(Eventually([&] { return shot.Take() && shot.At(x - 8, y) == TRgb{0xC4, 0x2B, 0x1C}; }, 5s))
        << "no close button under the mouse at " << x << "," << y << ": " << shot.At(x - 8, y);
    Xdo({"click", "1"});
    // The confirmation has the keyboard; Yes is typed, not clicked.
    ASSERT_TRUE(Eventually([&] { return Xdo({"getactivewindow"}) != Window; })) << "no confirmation";
    Xdo({"key", "alt+y"});
    ASSERT_TRUE(Eventually([&] { return Xdo({"getactivewindow"}) == Window; }));
    ASSERT_TRUE(TabInFront(0)) << "the remaining tab moves to the front";
    TypeLine("second");
    EXPECT_TRUE(Received("two", "second")) << Report("two");
}

TEST_F(TDesktopTest, TheWindowPaintsOnTheDefaultGraphicsPath) {
    // Started as a user on an existing display starts it: none of the start script's
    // software-drawing settings.
    test::TScopedEnv quick("QT_QUICK_BACKEND", nullptr);
    test::TScopedEnv flags("QTWEBENGINE_CHROMIUM_FLAGS", nullptr);
    Launch({Folder("one").string(), "One"});
    ASSERT_TRUE(SessionReady("one"));
    // Without a GPU here Qt was told to load no OpenGL driver; the sessions are not told so.
    EXPECT_NE(Report("one").find("env QT_XCB_GL_INTEGRATION unset\n"), std::string::npos) << Report("one");
    const TGeometry g = WindowGeometry(Window);
    TScreenShot shot;
    // The active tab's fill and the status bar's face are the window's own colours, not black.
    const TRgb bar{0x1E, 0x1E, 0x1E};
    EXPECT_TRUE(Eventually([&] {
        return shot.Take() && shot.Count(g.X, g.Y, 200, 40, kIdleTabInFront) > 500 &&
               shot.Count(g.X, g.Y + g.Height - 28, g.Width, 28, bar) > g.Width * 10;
    }, 20s)) << "tab strip " << shot.At(g.X + 40, g.Y + 20) << ", status bar "
             << shot.At(g.X + g.Width / 2, g.Y + g.Height - 14) << " window " << g.X << "," << g.Y << " "
             << g.Width << "x" << g.Height;
    // Placed in the middle of the screen (1400 x 950) at the first start.
    EXPECT_NEAR(g.X + g.Width / 2, 700, 15);
    EXPECT_NEAR(g.Y + g.Height / 2, 475, 30);

    // Under the mouse a status bar button's glyph stays readable: black on a light face, or
    // (the note, skill and server buttons) light on a darker face.
    const auto hover = [&](int ALeft, TRgb AFace, const std::function<bool(TRgb)>& AGlyph) {
        const int top = g.Y + g.Height - 28 + 2;
        const int left = g.X + ALeft;
        Xdo({"mousemove", "--sync", std::to_string(left + 12), std::to_string(top + 12)});
        return Eventually([&] {
            if (!shot.Take() || shot.Count(left, top, 24, 24, AFace) < 200)
                return false;
            int glyph = 0;
            for (int y = top; y < top + 24; ++y)
                for (int x = left; x < left + 24; ++x)
                    glyph += AGlyph(shot.At(x, y));
            return glyph > 8;
        }, 5s);
    };
    EXPECT_TRUE(hover(72, {0xD4, 0xD4, 0xD4}, [](TRgb c) { return c.R < 0x40 && c.G < 0x40 && c.B < 0x40; }))
        << "title button under the mouse";
    EXPECT_TRUE(hover(294, {0x44, 0x44, 0x44}, [](TRgb c) { return c.R > 0xB0 && c.G > 0xB0 && c.B > 0xB0; }))
        << "skill button under the mouse";
}

TEST_F(TDesktopTest, OnTheOpenGlPathTheFirstTabHasTheKeyboard) {
    // As on a machine with a graphics card, where the views draw through OpenGL (this machine
    // picks software by itself): the first tab comes up and takes what is typed.
    test::TScopedEnv quick("QT_QUICK_BACKEND", nullptr);
    test::TScopedEnv rhi("QSG_RHI_BACKEND", "opengl");
    test::TScopedEnv flags("QTWEBENGINE_CHROMIUM_FLAGS", nullptr);
    Launch({Folder("one").string(), "One"});
    ASSERT_TRUE(SessionReady("one"));
    TypeLine("typed on the opengl path");
    EXPECT_TRUE(Received("one", "typed on the opengl path")) << Report("one");
}

TEST_F(TDesktopTest, ASecondStartOpensItsFolderInTheRunningWindow) {
    // A folder alone, as a file manager passes it, opens a session there.
    Launch({Folder("one").string()});
    ASSERT_TRUE(SessionReady("one"));

    // Started again with a folder (relative to where it is started), it hands the folder to
    // the running window and ends at once; the new tab is in front and has the keys.
    Folder("two");
    EXPECT_EQ(RunIn(Dir.Path(), {TSR_PROGRAM, "two"}), 0);
    ASSERT_TRUE(SessionReady("two"));
    EXPECT_EQ(SessionOwner(Folder("two")), App) << "the session is a tab of the first window";
    EXPECT_EQ(Xdo({"getactivewindow"}), Window);
    // The default titles ("Claude 1", "Claude 2") make tabs of about 110 pixels: the second
    // one is the bright one.
    ASSERT_TRUE(Eventually([&] {
        const TGeometry g = WindowGeometry(Window);
        TScreenShot shot;
        return shot.Take() && shot.Count(g.X + 130, g.Y + 22, 90, 20, kIdleTabInFront) > 300 &&
               shot.Count(g.X + 8, g.Y + 22, 90, 20, kIdleTabInFront) < 20;
    }, 10s)) << "the new tab is not in front";
    ASSERT_TRUE(TerminalShown());
    TypeLine("hello");
    EXPECT_TRUE(Received("two", "hello")) << Report("two");

    // --new-window: a window of its own, which the first one does not swallow.
    Other = Start({TSR_PROGRAM, "--new-window", Folder("three").string()});
    ASSERT_TRUE(SessionReady("three"));
    EXPECT_EQ(SessionOwner(Folder("three")), Other);
    // Later starts still go to the first window.
    EXPECT_EQ(RunIn(Dir.Path(), {TSR_PROGRAM, Folder("four").string()}), 0);
    ASSERT_TRUE(SessionReady("four"));
    EXPECT_EQ(SessionOwner(Folder("four")), App);

    // The menu entry's "New session in folder": the running window asks for the folder.
    EXPECT_EQ(RunIn(Dir.Path(), {TSR_PROGRAM, "--new-session"}), 0);
    ASSERT_TRUE(Eventually([&] {
        const std::string w = Xdo({"getactivewindow"});
        return !w.empty() && w != Window && Xdo({"getwindowpid", w}) == std::to_string(App);
    })) << "no folder dialog of the first window";
    std::this_thread::sleep_for(300ms);
    Xdo({"key", "ctrl+a"});
    Xdo({"type", "--delay", "10", Folder("five").string()});
    Xdo({"key", "Return"});
    ASSERT_TRUE(SessionReady("five"));
    EXPECT_EQ(SessionOwner(Folder("five")), App);
}

// A file dragged from another program with the mouse crosses the X server's drag protocol
// between the two processes and becomes an attachment of the tab in front.
TEST_F(TDesktopTest, AFileDraggedFromAnotherProgramBecomesAnAttachment) {
    const fs::path file = Dir / "dragged file.txt";
    test::WriteAll(file, "from elsewhere");
    Launch({Folder("one").string(), "One"});
    ASSERT_TRUE(SessionReady("one"));
    const TGeometry g = WindowGeometry(Window);
    int darkBefore = 0;
    {
        TScreenShot before;
        ASSERT_TRUE(before.Take());
        darkBefore = before.Count(g.X + g.Width / 2 - 48, g.Y + g.Height / 2 - 48, 96, 96, {0x1E, 0x1E, 0x1E});
    }

    Other = Start({TSR_DRAGSOURCE, file.string()});
    std::string source;
    ASSERT_TRUE(Eventually([&] {
        source = Xdo({"search", "--onlyvisible", "--name", "^dragsource$"});
        return !source.empty();
    })) << "the drag source did not appear";
    source = source.substr(0, source.find('\n'));
    const TGeometry s = WindowGeometry(source);
    const int fromX = s.X + s.Width / 2, fromY = s.Y + s.Height / 2;
    // Over the terminal: the middle of the window, away from the source's window.
    const int toX = g.X + g.Width * 2 / 3, toY = g.Y + g.Height * 2 / 3;
    ASSERT_FALSE(toX >= s.X && toX < s.X + s.Width && toY >= s.Y && toY < s.Y + s.Height);

    // A person's drag: press, move in steps, rest over the target, release.
    Xdo({"mousemove", "--sync", std::to_string(fromX), std::to_string(fromY)});
    std::this_thread::sleep_for(200ms);
    Xdo({"mousedown", "1"});
    constexpr int kSteps = 25;
    for (int i = 1; i <= kSteps; ++i) {
        Xdo({"mousemove", std::to_string(fromX + (toX - fromX) * i / kSteps),
             std::to_string(fromY + (toY - fromY) * i / kSteps)});
        std::this_thread::sleep_for(30ms);
    }
    // Resting over the window, the paper clip shows in its middle, where the empty terminal
    // was plain dark before.
    TScreenShot shot;
    const TRgb dark{0x1E, 0x1E, 0x1E};
    const int cx = g.X + g.Width / 2, cy = g.Y + g.Height / 2;
    EXPECT_TRUE(Eventually([&] {
        Xdo({"mousemove", std::to_string(toX + 1), std::to_string(toY)});
        Xdo({"mousemove", std::to_string(toX), std::to_string(toY)});
        return shot.Take() && shot.Count(cx - 48, cy - 48, 96, 96, dark) < darkBefore - 200;
    }, 5s)) << "no paper clip in the middle of the window";
    Xdo({"mouseup", "1"});

    // The label dialog asks with the file's name; Enter takes it.
    ASSERT_TRUE(Eventually([&] {
        const std::string active = Xdo({"getactivewindow"});
        return !active.empty() && active != Window && active != source;
    }, 10s)) << "no label dialog after the drop";
    std::this_thread::sleep_for(300ms);
    Xdo({"key", "Return"});
    const fs::path uploads = Dir / "one" / ".claudeuploads";
    EXPECT_TRUE(Eventually([&] {
        return test::ReadAll(uploads / "ClaudeUploads.csv").find("dragged file.txt") != std::string::npos;
    }, 10s)) << test::ReadAll(uploads / "ClaudeUploads.csv");
    EXPECT_EQ(test::ReadAll(uploads / "dragged file.txt"), "from elsewhere");
}
