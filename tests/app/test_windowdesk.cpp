// The window on a small desktop, used by keyboard alone: a 1366x768 display of its own with a
// real window manager, keys typed with xdotool into whatever has the focus, the window's place
// read back from the X server and the focus ring read back as pixels.
#include "u_desktopprobe.h"
#include "u_testenv.h"

#include <gtest/gtest.h>

using namespace tsr;
using namespace tsr::test::desk;
namespace fs = std::filesystem;

namespace {

constexpr int kScreenWidth = 1366;
constexpr int kScreenHeight = 768;
constexpr int kStatusBarHeight = 28;
constexpr int kTabRowHeight = 40;
// The focus ring's colour: the program's one accent.
const TRgb kAccent{0xD9, 0x77, 0x57};

class TWindowDeskTest : public ::testing::Test {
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
    void TearDown() override { Kill(App); }

    fs::path Folder(const std::string& AName) {
        fs::create_directories(Dir / AName);
        return Dir / AName;
    }
    fs::path SettingsFile() const { return Dir / "appdata" / "tessarine" / "settings.ini"; }
    std::string Report(const std::string& AName) { return test::ReadAll(Dir / AName / "report.txt"); }
    bool SessionReady(const std::string& AName) {
        return Eventually([&] { return Report(AName).find("ready\n") != std::string::npos; }, 60s);
    }
    bool Received(const std::string& AName, const std::string& ALine) {
        return Eventually([&] { return Report(AName).find("line " + ALine + "\n") != std::string::npos; }, 10s);
    }
    void TypeLine(const std::string& AText) {
        Xdo({"type", "--delay", "15", AText});
        Xdo({"key", "Return"});
    }
    void Launch(const std::vector<std::string>& AArgs = {}) {
        std::vector<std::string> args = {TSR_PROGRAM};
        args.insert(args.end(), AArgs.begin(), AArgs.end());
        App = Start(args);
        ASSERT_TRUE(Eventually([&] {
            Window = Xdo({"getactivewindow"});
            return !Window.empty() && Xdo({"getwindowpid", Window}) == std::to_string(App);
        }, 60s)) << "the window never appeared in front";
    }
    bool FrameOnScreen() {
        const TGeometry f = FrameGeometry(Window);
        return f.Width > 0 && f.X >= 0 && f.Y >= 0 && f.Right() <= kScreenWidth && f.Bottom() <= kScreenHeight;
    }
    // A dialog of ours took the keyboard (its caption), or nullopt when none came.
    std::optional<std::string> DialogInFront() {
        std::string active;
        if (!Eventually([&] {
                active = Xdo({"getactivewindow"});
                return !active.empty() && active != Window;
            }, 10s))
            return std::nullopt;
        return Xdo({"getwindowname", active});
    }
    // A person presses the key again when nothing came of it (the plus may still be loading):
    // true once a dialog of ours is in front.
    bool KeyBringsDialog(const char* AKey) {
        return Eventually([&] {
            Xdo({"key", AKey});
            return Eventually([&] { return Xdo({"getactivewindow"}) != Window; }, 3s);
        }, 30s);
    }
    bool BackInFront() {
        return Eventually([&] { return Xdo({"getactivewindow"}) == Window; }, 10s);
    }
    // Accent pixels in a band of the window's inside, from ATop to ABottom (window coordinates).
    int RingPixels(int ATop, int ABottom) {
        const TGeometry g = WindowGeometry(Window);
        TScreenShot shot;
        if (!shot.Take())
            return -1;
        return shot.Count(g.X, g.Y + ATop, g.Width, ABottom - ATop, kAccent);
    }
    int StatusBarRing() { return RingPixels(WindowGeometry(Window).Height - kStatusBarHeight, WindowGeometry(Window).Height); }
    int MiddleRing() { return RingPixels(kTabRowHeight, WindowGeometry(Window).Height - kStatusBarHeight); }

    TDesktop Desktop{kScreenWidth, kScreenHeight};
    test::TTempDir Dir;
    // Settings of this test's own: every test starts as a first start.
    test::TScopedEnv AppData{"APPDATA", (Dir / "appdata").c_str()};
    std::unique_ptr<test::TScopedEnv> Command;
    pid_t App = -1;
    std::string Window;
};

} // namespace

TEST_F(TWindowDeskTest, FitsASmallScreenAndOpensWhereItWasLeft) {
    Launch();
    ASSERT_TRUE(Eventually([&] { return FrameOnScreen(); }, 10s))
        << "the frame " << FrameGeometry(Window) << " sticks out of the " << kScreenWidth << "x" << kScreenHeight
        << " screen: the status bar is out of sight";

    // The user makes it smaller and puts it elsewhere, then quits as the desktop asks.
    Xdo({"windowsize", "--sync", Window, "900", "600"});
    Xdo({"windowmove", "--sync", Window, "150", "90"});
    TGeometry left;
    ASSERT_TRUE(Eventually([&] {
        left = WindowGeometry(Window);
        return left.Width == 900 && left.Height == 600;
    }, 10s)) << WindowGeometry(Window);
    ASSERT_TRUE(Terminate(App)) << "the window did not close on request";
    App = -1;
    ASSERT_NE(test::ReadAll(SettingsFile()).find("[Window]"), std::string::npos) << test::ReadAll(SettingsFile());

    Launch();
    TGeometry back;
    EXPECT_TRUE(Eventually([&] {
        back = WindowGeometry(Window);
        return back.X == left.X && back.Y == left.Y && back.Width == left.Width && back.Height == left.Height;
    }, 10s)) << "left at " << left << ", opened at " << back;
}

TEST_F(TWindowDeskTest, APlaceOnAScreenThatIsGoneIsFittedBack) {
    // Last closed on a second monitor to the right, which is unplugged now.
    fs::create_directories(SettingsFile().parent_path());
    test::WriteAll(SettingsFile(), "[Window]\nLeft=2100\nTop=200\nWidth=1000\nHeight=650\nMaximized=0\n");
    Launch();
    ASSERT_TRUE(Eventually([&] { return FrameOnScreen(); }, 10s)) << "the frame is at " << FrameGeometry(Window);
    const TGeometry g = WindowGeometry(Window);
    EXPECT_EQ(g.Width, 1000) << "the size the user chose still fits and is kept";
    EXPECT_EQ(g.Height, 650);
}

TEST_F(TWindowDeskTest, F6MovesTheKeyboardBetweenThePartsOfTheWindow) {
    Launch({Folder("one").string(), "One"});
    ASSERT_TRUE(SessionReady("one"));
    TypeLine("start");
    ASSERT_TRUE(Received("one", "start")) << "the terminal has the keys after the start";
    ASSERT_EQ(StatusBarRing(), 0) << "no ring while the terminal has the keys";

    // F6 from the terminal: the attachments panel, then the status bar, each with its ring.
    Xdo({"key", "F6"});
    EXPECT_TRUE(Eventually([&] { return MiddleRing() > 0; }, 5s)) << "no focus ring in the attachments panel";
    Xdo({"key", "F6"});
    ASSERT_TRUE(Eventually([&] { return StatusBarRing() > 0; }, 5s)) << "no focus ring on the status bar";
    EXPECT_EQ(MiddleRing(), 0) << "one ring at a time";
    // The focus keeper hands the keys back to the terminal once a second, unless the user
    // moved them on purpose: the ring is still there after the keeper had its turns.
    std::this_thread::sleep_for(2500ms);
    EXPECT_GT(StatusBarRing(), 0) << "the focus keeper took the keys back";

    // On round: the tab row, and the terminal again, which takes typed lines.
    Xdo({"key", "F6"});
    EXPECT_TRUE(Eventually([&] { return StatusBarRing() == 0; }, 5s));
    Xdo({"key", "F6"});
    TypeLine("again");
    EXPECT_TRUE(Received("one", "again")) << Report("one");
    // Shift+F6 goes the other way: tab row, then the status bar.
    Xdo({"key", "shift+F6"});
    Xdo({"key", "shift+F6"});
    EXPECT_TRUE(Eventually([&] { return StatusBarRing() > 0; }, 5s)) << "Shift+F6 does not go back round";
    Xdo({"key", "F6"});
    Xdo({"key", "F6"});
    TypeLine("third");
    EXPECT_TRUE(Received("one", "third")) << Report("one");
}

TEST_F(TWindowDeskTest, TheKeyboardClosesATabAndThenPressesThePlus) {
    Launch({Folder("one").string(), "One"});
    ASSERT_TRUE(SessionReady("one"));

    // Ctrl+Shift+W asks before it closes the tab. A letter typed into the question does not
    // answer it; Escape keeps the session.
    Xdo({"key", "ctrl+shift+w"});
    const auto caption = DialogInFront();
    ASSERT_TRUE(caption) << "no question before closing";
    EXPECT_EQ(*caption, "Tessarine");
    Xdo({"type", "--delay", "30", "yn"});
    Xdo({"key", "Escape"});
    ASSERT_TRUE(BackInFront());
    TypeLine("kept");
    EXPECT_TRUE(Received("one", "kept")) << "a typed letter answered the question: " << Report("one");
    // Tab to Yes and Space: the tab closes.
    Xdo({"key", "ctrl+shift+w"});
    ASSERT_TRUE(DialogInFront());
    Xdo({"key", "Tab"});
    Xdo({"key", "space"});
    ASSERT_TRUE(BackInFront());

    // The keyboard did not stay on whatever button it fell to: Enter presses the plus.
    EXPECT_TRUE(KeyBringsDialog("Return")) << "Enter on the emptied window asked for no folder";
    Xdo({"key", "Escape"});
    EXPECT_TRUE(BackInFront());
}

TEST_F(TWindowDeskTest, TheEmptyWindowsPlusAnswersCtrl0EnterAndSpace) {
    Launch();
    for (const char* key : {"ctrl+0", "Return", "space"}) {
        EXPECT_TRUE(KeyBringsDialog(key)) << key << " on the empty window asked for no folder";
        Xdo({"key", "Escape"});
        ASSERT_TRUE(BackInFront()) << key;
    }
}
