// The terminal panel end to end: the real page in QtWebEngine, a real pty, and the scripted
// stand-in for Claude behind TSR_COMMAND.
#include "u_panelprobe.h"
#include "u_browsercontrol.h"
#include "u_errorlog.h"
#include "u_termpanel.h"
#include "u_guitestenv.h"
#include "u_testenv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSet>
#include <QStyleHints>
#include <QTimer>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

using namespace tsr;
using test::ProcessAlive;
using test::WaitUntil;
namespace fs = std::filesystem;

namespace {


std::string Quote(const fs::path& APath) { return "\"" + APath.string() + "\""; }

class TPanelTest : public ::testing::Test {
protected:
    void Open(const std::string& AExtraArgs = "") {
        Command = std::make_unique<test::TScopedEnv>(
            "TSR_COMMAND", (Quote(test::FakeClaudePath()) + " --fc-work-ms 2500 " + AExtraArgs).c_str());
        OpenWith();
    }
    void OpenWith() {
        Report = std::make_unique<test::TScopedEnv>("FAKECLAUDE_REPORT", (Dir / "report.txt").c_str());
        Window = std::make_unique<QWidget>();
        Window->resize(1120, 600); // the terminal beside the 220 px attachments panel
        auto* layout = new QVBoxLayout(Window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        Panel = new TTerminalPanel(Window.get(), QString::fromStdString(Dir.Path().string()));
        layout->addWidget(Panel);
        Panel->OnBusyChanged = [this](TTerminalPanel*) {
            ++BusyChanges;
            Phases.push_back(Panel->WaitBlinkOn());
        };
        Window->show();
        Panel->InitTerminal();
    }
    void TearDown() override {
        delete Panel;
        Window.reset();
    }
    std::string Screen() {
        if (!Probe(Panel).Browser())
            return {}; // a session may start before its view is made
        const QString json = Probe(Panel).Browser()->ExecuteScriptWait(
            "(function(){var r=document.querySelector('.xterm-rows');return r?r.innerText:'';})()", 5000);
        return QJsonDocument::fromJson(("[" + json + "]").toUtf8()).array().at(0).toString().toStdString();
    }
    bool ScreenShows(const std::string& AText, int AMs = 15000) {
        return WaitUntil([&] { return Screen().find(AText) != std::string::npos; }, AMs);
    }
    std::string ReportText() { return test::ReadAll(Dir / "report.txt"); }
    QString Eval(const QString& AScript) { return Probe(Panel).Browser()->ExecuteScriptWait(AScript, 5000); }

    test::TTempDir Dir;
    std::unique_ptr<test::TScopedEnv> Command, Report;
    std::unique_ptr<QWidget> Window;
    TTerminalPanel* Panel = nullptr;
    int BusyChanges = 0;
    std::vector<bool> Phases;
};

} // namespace

TEST_F(TPanelTest, SessionStartsAfterReadyWithThePageSizeAndKeysReachIt) {
    Open();
    EXPECT_EQ(Probe(Panel).Session(), nullptr) << "nothing runs before the page is ready";
    ASSERT_TRUE(WaitUntil([&] { return Probe(Panel).Session() != nullptr; }));
    ASSERT_TRUE(ScreenShows("fakeclaude ready"));
    // The child started with the size the page fitted, not a default.
    const int rows = Eval("document.querySelector('.xterm-rows').children.length").toInt();
    EXPECT_GT(rows, 20);
    const std::string report = ReportText();
    const size_t at = report.find("size ");
    ASSERT_NE(at, std::string::npos);
    int cols = 0, childRows = 0;
    std::sscanf(report.c_str() + at, "size %d %d", &cols, &childRows);
    EXPECT_EQ(childRows, rows);
    EXPECT_GT(cols, 80);
    EXPECT_EQ(report.find("arg --dangerously-skip-permissions"), std::string::npos)
        << "TSR_COMMAND replaces the whole base command";

    // Real key events into the web view reach the child through the page.
    QWidget* target = Probe(Panel).Browser()->View()->focusProxy();
    ASSERT_NE(target, nullptr);
    Panel->FocusTerminal();
    QTest::keyClicks(target, "hello");
    QTest::keyClick(target, Qt::Key_Return);
    ASSERT_TRUE(ScreenShows("You said: hello")) << Screen();
    EXPECT_NE(ReportText().find("line hello\n"), std::string::npos);
}

// Starting a tab gives its child the session's environment and leaves Tessarine's own as it
// was: other threads read it at any time.
TEST_F(TPanelTest, TheSessionGetsItsEnvironmentWhileOursStaysAsItWas) {
    test::TScopedEnv term("TERM", "dumb"), nested("CLAUDECODE", "1"), color("FORCE_COLOR", nullptr);
    Open();
    ASSERT_TRUE(WaitUntil([&] { return ReportText().find("env QT_XCB_GL_INTEGRATION") != std::string::npos; }));
    const std::string report = ReportText();
    for (const char* line : {"env TERM=xterm-256color\n", "env COLORTERM=truecolor\n", "env FORCE_COLOR=3\n",
                             "env WT_SESSION unset\n", "env CLAUDECODE unset\n"})
        EXPECT_NE(report.find(line), std::string::npos) << line << report;
    // Where Qt was told at start to load no OpenGL driver, that stays Tessarine's own.
    if (!BrowserOnlyVariables().empty()) {
        EXPECT_NE(std::getenv("QT_XCB_GL_INTEGRATION"), nullptr);
        EXPECT_NE(report.find("env QT_XCB_GL_INTEGRATION unset\n"), std::string::npos) << report;
    }
    EXPECT_STREQ(std::getenv("TERM"), "dumb");
    EXPECT_STREQ(std::getenv("CLAUDECODE"), "1");
    EXPECT_EQ(std::getenv("FORCE_COLOR"), nullptr);
}

// A plain character goes from the keyboard straight to the session, not through the page
// (two trips between processes); the page still does what typing does to it, and no key ever
// overtakes one that is still in the page.
TEST_F(TPanelTest, PlainKeysSkipTheBusyPageButNeverOvertakeAKeyInIt) {
    Open("--fc-print 200");
    ASSERT_TRUE(ScreenShows("fakeclaude ready"));
    QWidget* keys = Probe(Panel).Browser()->View()->focusProxy();
    Panel->FocusTerminal();
    const auto childInput = [&] {
        std::string all, r = ReportText();
        for (size_t at = r.find("\nin "); at != std::string::npos; at = r.find("\nin ", at + 1))
            all += r.substr(at + 4, r.find('\n', at + 1) - at - 4);
        return all;
    };
    Eval("window.__pageKeys = '';"
         "window.addEventListener('keydown', function (e) { window.__pageKeys += e.key + ' '; }, true); 1");
    // Scrolled back, a typed character brings the view to the bottom, as typing in the page does.
    ASSERT_TRUE(ScreenShows("> "));
    QTest::keyClick(keys, Qt::Key_PageUp, Qt::ShiftModifier);
    ASSERT_TRUE(WaitUntil([&] { return Screen().find("> ") == std::string::npos; }, 5000)) << Screen();
    // (as a person would only type after seeing the page scroll, and the page said it is done)
    ASSERT_TRUE(WaitUntil([&] { return Probe(Panel).PageKeysFinished(); }, 5000));
    QTest::keyClick(keys, Qt::Key_A);
    ASSERT_TRUE(WaitUntil([&] { return childInput() == "a"; }, 5000)) << childInput();
    EXPECT_TRUE(ScreenShows("> a", 5000)) << "scrolled to the bottom, with the echo: " << Screen();

    // The page's thread is busy: Enter goes into it and waits there, and the letters after it
    // wait behind it instead of reaching the session first.
    Probe(Panel).Browser()->ExecuteScript("var t0 = Date.now(); while (Date.now() - t0 < 2000) {}");
    QTest::keyClick(keys, Qt::Key_Return);
    QTest::keyClicks(keys, "bc");
    ASSERT_TRUE(WaitUntil([&] { return childInput().size() >= 7; }, 10000)) << childInput();
    EXPECT_EQ(childInput(), "a\\x0dbc");
    // Once the page has passed all that on, letters skip it again, even while it is busy.
    ASSERT_TRUE(ScreenShows("You said: a"));
    ASSERT_TRUE(WaitUntil([&] { return Probe(Panel).PageKeysFinished(); }, 5000));
    QTest::keyClick(keys, Qt::Key_D);
    Probe(Panel).Browser()->ExecuteScript("var t1 = Date.now(); while (Date.now() - t1 < 1000) {}");
    QTest::keyClick(keys, Qt::Key_E);
    ASSERT_TRUE(WaitUntil([&] { return childInput().size() >= 9; }, 5000)) << childInput();
    EXPECT_EQ(childInput(), "a\\x0dbcde");
    EXPECT_EQ(Eval("window.__pageKeys").toStdString(), "\"Shift PageUp Enter b c \"") << "the letters did not go through the page";
}

// Once a page has measured its cells, a later tab (in this run or the next) starts its
// session while its page still loads, at exactly the size that page then fits; what the
// session wrote meanwhile appears in the page, and no resize follows.
TEST_F(TPanelTest, ALaterTabStartsItsSessionWhileItsPageLoadsAtThePageSize) {
    Open();
    ASSERT_TRUE(ScreenShows("fakeclaude ready"));
    ASSERT_TRUE(fs::exists(AppDataFolder() / "terminal-cells.json"));
    const std::string first = ReportText();
    delete Panel;
    Window.reset();
    fs::remove(Dir / "report.txt");
    Report.reset(); // before the next one is set, or its end would undo that

    OpenWith();
    Window->resize(900, 451); // another size than the first tab's
    bool startedBeforePage = false;
    ASSERT_TRUE(WaitUntil([&] {
        if (Probe(Panel).Session() && !Probe(Panel).PageReady())
            startedBeforePage = true;
        return Probe(Panel).PageReady();
    }));
    EXPECT_TRUE(startedBeforePage);
    ASSERT_TRUE(ScreenShows("fakeclaude ready")) << "the output written while the page loaded";
    const int rows = Eval("document.querySelector('.xterm-rows').children.length").toInt();
    QTest::qWait(TPanelTuning::ReattachMs + 300);
    const std::string report = ReportText();
    const size_t at = report.find("size ");
    ASSERT_NE(at, std::string::npos);
    int childCols = 0, childRows = 0;
    std::sscanf(report.c_str() + at, "size %d %d", &childCols, &childRows);
    EXPECT_EQ(childRows, rows);
    EXPECT_NE(first.substr(first.find("size ")), report.substr(at)) << "a size of its own, not the first tab's";
    EXPECT_EQ(report.find("size ", at + 1), std::string::npos) << "no resize after the page was ready:\n" << report;
    EXPECT_NE(Screen().find("fakeclaude ready " + std::to_string(childCols) + "x" + std::to_string(childRows)),
              std::string::npos)
        << Screen();
}

// Keys typed while the tab's terminal page is not ready (its view not even made yet, or the
// page still loading, which takes seconds on a busy machine or with many tabs restored) are
// neither lost nor reordered: a plain character may go ahead to a running session, any other
// key waits for the page, and nothing overtakes a key that waits. Typed into whatever has the
// keyboard, as a person types: the first tab of a first start makes its view at once and
// starts its session once the page is ready; a later tab starts its session before its view.
TEST_F(TPanelTest, KeysTypedBeforeThePageIsReadyArriveInOrder) {
    const test::TCpuLoad load(3);
    for (const char* tab : {"first", "later"}) {
        SCOPED_TRACE(tab);
        if (Panel) {
            delete Panel;
            Panel = nullptr;
            Window.reset();
            fs::remove(Dir / "report.txt");
            Report.reset(); // before the next ones are set, or their end would undo that
            Command.reset();
        }
        Open();
        QApplication::setActiveWindow(Window.get());
        Panel->FocusTerminal();
        std::string expected;
        int n = 0;
        // Whatever has the keyboard gets the key, as from a real keyboard (the window itself
        // when nothing in it has).
        const auto keys = [&]() -> QWidget* {
            QWidget* focused = QApplication::focusWidget();
            return focused ? focused : Window.get();
        };
        const auto type = [&] {
            // Now and then a letter taken back: Backspace goes through the page, the letters
            // around it need not.
            if (n % 7 == 3) {
                QTest::keyClick(keys(), 'z');
                QTest::keyClick(keys(), Qt::Key_Backspace);
            } else {
                const char c = static_cast<char>('a' + n % 25);
                QTest::keyClick(keys(), c);
                expected += c;
            }
            ++n;
        };
        int early = 0;
        for (; !Probe(Panel).PageReady() && early < 3000; ++early) {
            type();
            QTest::qWait(5); // a fast typist
        }
        ASSERT_GT(early, 0) << "the page was ready before the first key: nothing tried";
        for (int i = 0; i < 20; ++i)
            type();
        QTest::keyClick(keys(), Qt::Key_Return);
        ASSERT_TRUE(WaitUntil([&] { return ReportText().find("line ") != std::string::npos; }, 30000))
            << early << " keys before the page was ready\n" << ReportText().substr(0, 2000);
        const std::string report = ReportText();
        const size_t at = report.find("line ");
        EXPECT_EQ(report.substr(at + 5, report.find('\n', at) - at - 5), expected)
            << early << " keys before the page was ready";
    }
}

// A page loaded again, by a reload or because its renderer ended, gets the running session
// repainted into it; no second child starts.
TEST_F(TPanelTest, AReloadOrALostRendererReattachesWithoutASecondChild) {
    Open();
    ASSERT_TRUE(ScreenShows("fakeclaude ready"));
    const int pid = Probe(Panel).Session()->ProcessId();
    int cols = 0, rows = 0;
    const std::string first = ReportText();
    std::sscanf(first.c_str() + first.find("size "), "size %d %d", &cols, &rows);
    const std::string smaller = "size " + std::to_string(cols) + " " + std::to_string(rows - 1) + "\n";
    const std::string back = "size " + std::to_string(cols) + " " + std::to_string(rows) + "\n";
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"reload", [&] { Probe(Panel).Browser()->Reload(); }},
        {"renderer killed", [&] { ::kill(Probe(Panel).Browser()->View()->page()->renderProcessPid(), SIGKILL); }},
    };
    for (const auto& [name, loseThePage] : ways) {
        SCOPED_TRACE(name);
        const std::string before = ReportText();
        const qint64 renderer = Probe(Panel).Browser()->View()->page()->renderProcessPid();
        loseThePage();
        ASSERT_TRUE(WaitUntil([&] {
            const std::string r = ReportText();
            const size_t s = r.find(smaller, before.size());
            return s != std::string::npos && r.find(back, s) != std::string::npos;
        })) << ReportText();
        EXPECT_EQ(Probe(Panel).Session()->ProcessId(), pid);
        // Two size changes in a row make the child repaint into the fresh page.
        ASSERT_TRUE(ScreenShows("repainted"));
        EXPECT_EQ(ReportText().find("arg ", before.size()), std::string::npos) << "no second child";
        if (std::string(name) == "renderer killed") {
            EXPECT_NE(Probe(Panel).Browser()->View()->page()->renderProcessPid(), renderer);
        }
        // The fresh page takes keys again.
        Panel->FocusTerminal();
        QTest::keyClicks(Probe(Panel).Browser()->View()->focusProxy(), name);
        QTest::keyClick(Probe(Panel).Browser()->View()->focusProxy(), Qt::Key_Return);
        const std::string typed = std::string("line ") + name + "\n";
        ASSERT_TRUE(WaitUntil([&] { return ReportText().find(typed) != std::string::npos; })) << ReportText();
        // Claude answers after its work; until then it would not notice a size change.
        ASSERT_TRUE(ScreenShows(std::string("You said: ") + name));
    }
}

// The terminal pages of all tabs share one renderer: when it ends, every tab's page comes back
// and takes keys again, the one in front and the one behind (the engine may load a page into
// the new renderer without the script that lets it speak; it gets a new page then).
TEST_F(TPanelTest, ALostSharedRendererBringsBackEveryTab) {
    Open();
    ASSERT_TRUE(ScreenShows("fakeclaude ready"));
    Report.reset();
    test::TScopedEnv secondReport("FAKECLAUDE_REPORT", (Dir / "report2.txt").c_str());
    QWidget secondWindow;
    secondWindow.resize(1120, 600);
    auto* layout = new QVBoxLayout(&secondWindow);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* second = new TTerminalPanel(&secondWindow, QString::fromStdString(Dir.Path().string()));
    layout->addWidget(second);
    secondWindow.show();
    second->InitTerminal();
    ASSERT_TRUE(WaitUntil([&] { return Probe(second).PageReady() && Probe(second).Session(); }));
    Panel->SetInFront(false); // the first one behind, parked
    const qint64 renderer = Probe(Panel).Browser()->View()->page()->renderProcessPid();
    ASSERT_EQ(Probe(second).Browser()->View()->page()->renderProcessPid(), renderer) << "one renderer for both";

    ::kill(renderer, SIGKILL);
    const auto speaks = [](TTerminalPanel* APanel) {
        return Probe(APanel).PageReady() &&
               Probe(APanel).Browser()->View()->page()->renderProcessPid() != 0 &&
               Probe(APanel).Browser()->ExecuteScriptWait("!!(window.chrome && window.chrome.webview)", 3000) == "true";
    };
    ASSERT_TRUE(WaitUntil([&] { return speaks(Panel) && speaks(second); }, 20000));
    const std::pair<TTerminalPanel*, fs::path> tabs[] = {{second, Dir / "report2.txt"}, {Panel, Dir / "report.txt"}};
    for (const auto& [panel, report] : tabs) {
        panel->SetInFront(true);
        panel->FocusTerminal();
        QWidget* keys = Probe(panel).Browser()->View()->focusProxy();
        ASSERT_NE(keys, nullptr);
        QTest::keyClicks(keys, "again");
        QTest::keyClick(keys, Qt::Key_Return);
        EXPECT_TRUE(WaitUntil([&] { return test::ReadAll(report).find("line again\n") != std::string::npos; }))
            << test::ReadAll(report);
    }
    delete second;
}

// A tab in the background keeps no frames the size of its view: the view is hidden and parked
// at a few pixels. The page is never fitted to that, so the session keeps its size; back in
// front, the view has its size again and the page the same cells.
TEST_F(TPanelTest, ABackgroundTabParksItsViewAndKeepsTheSessionSize) {
    Open();
    ASSERT_TRUE(ScreenShows("fakeclaude ready"));
    TBrowserControl* view = Probe(Panel).Browser();
    const QSize full = view->size();
    const QString rowsScript = QStringLiteral("document.querySelector('.xterm-rows').children.length");
    const int rows = Eval(rowsScript).toInt();
    const std::string before = ReportText();
    const auto noNewSize = [&] { return ReportText().find("size ", before.size()) == std::string::npos; };
    const int settleMs = 60 + TPanelTuning::RefitMs + 400; // the page's resize pause and the host's

    Panel->SetInFront(false);
    EXPECT_FALSE(view->isVisibleTo(Panel));
    EXPECT_EQ(view->size(), QSize(TPanelTuning::ParkedViewPx, TPanelTuning::ParkedViewPx));
    QTest::qWait(settleMs);
    EXPECT_TRUE(noNewSize()) << ReportText();
    EXPECT_EQ(Eval(rowsScript).toInt(), rows) << "the parked page still answers and kept its rows";

    Panel->SetInFront(true);
    EXPECT_TRUE(view->isVisibleTo(Panel));
    EXPECT_EQ(view->size(), full);
    QTest::qWait(settleMs);
    EXPECT_TRUE(noNewSize()) << ReportText();
    EXPECT_EQ(Eval(rowsScript).toInt(), rows);

    // Still shown but squeezed to the parked size, as on its way out or in: a fit then would
    // shrink Claude's screen to a couple of cells, so none happens.
    view->setGeometry(0, 0, TPanelTuning::ParkedViewPx, TPanelTuning::ParkedViewPx);
    ASSERT_TRUE(WaitUntil([&] { return Eval("window.innerWidth").toInt() <= TPanelTuning::ParkedViewPx; }));
    Eval("window.__refit(), 1");
    QTest::qWait(settleMs);
    EXPECT_TRUE(noNewSize()) << ReportText();
}

TEST_F(TPanelTest, ScreenStatesDriveBusyWaitingAndTheBlink) {
    Open();
    ASSERT_TRUE(ScreenShows("fakeclaude ready"));
    Panel->InsertText("/work 2500\r");
    ASSERT_TRUE(WaitUntil([&] { return Panel->Busy(); }, 5000)) << Screen();
    EXPECT_FALSE(Panel->Waiting());
    ASSERT_TRUE(WaitUntil([&] { return !Panel->Busy(); }, 8000));
    Panel->InsertText("/choice\r");
    ASSERT_TRUE(WaitUntil([&] { return Panel->Waiting(); }, 5000)) << Screen();
    const int changesAtWait = BusyChanges;
    const size_t phaseAt = Phases.size();
    QTest::qWait(1900);
    // Every 600 ms the phase flips and the owner hears of it.
    EXPECT_GE(BusyChanges - changesAtWait, 2);
    EXPECT_LE(BusyChanges - changesAtWait, 4);
    for (size_t i = phaseAt; i + 1 < Phases.size(); ++i)
        EXPECT_NE(Phases[i], Phases[i + 1]);
    Panel->InsertText("1");
    ASSERT_TRUE(WaitUntil([&] { return !Panel->Waiting(); }, 5000));
    EXPECT_FALSE(Panel->WaitBlinkOn());
}

TEST_F(TPanelTest, ExitCodeIsShownInRed) {
    Open("--fc-print 2 --fc-exit 3");
    ASSERT_TRUE(ScreenShows("[Claude session ended - exit code 3]")) << Screen();
    EXPECT_FALSE(Panel->Busy());
    // Red: the line is drawn with the terminal's colour 1.
    EXPECT_EQ(Eval("Array.from(document.querySelectorAll('.xterm-rows span')).some(s => "
                   "s.textContent.includes('exit code 3') && s.className.includes('xterm-fg-1'))"),
              "true");
}

TEST_F(TPanelTest, MissingProgramLeavesTheFailureLine) {
    Command = std::make_unique<test::TScopedEnv>("TSR_COMMAND", "/nonexistent/claude --x");
    OpenWith();
    ASSERT_TRUE(ScreenShows("Failed to start Claude session: ")) << Screen();
    EXPECT_NE(Screen().find("No such file or directory"), std::string::npos) << Screen();
    EXPECT_EQ(Probe(Panel).Session(), nullptr);
}

TEST_F(TPanelTest, WithoutClaudeTheTabExplainsAndEnterStartsItOnceItIsOnThePath) {
    // Nothing anywhere: no TSR_COMMAND, no ~/.local/bin/claude (the test's home is empty),
    // an empty folder as the whole PATH.
    test::TScopedEnv noCommand("TSR_COMMAND", nullptr);
    const fs::path bin = Dir / "bin";
    fs::create_directories(bin);
    test::TScopedEnv path("PATH", bin.c_str());
    OpenWith();
    ASSERT_TRUE(ScreenShows("Press Enter to try again.")) << Screen();
    const std::string screen = Screen();
    for (const std::string& part : {std::string("Claude Code was not found"), std::string("TSR_COMMAND: not set"),
                                    std::string(".local/bin/claude: not there"), bin.string(),
                                    std::string("npm install -g @anthropic-ai/claude-code")})
        EXPECT_NE(screen.find(part), std::string::npos) << part << "\n" << screen;
    EXPECT_EQ(Eval("Array.from(document.querySelectorAll('.xterm-rows span')).some(s => "
                   "s.textContent.includes('Claude Code was not found') && s.className.includes('xterm-fg-1'))"),
              "true");
    EXPECT_EQ(Probe(Panel).Session(), nullptr);

    // Claude Code arrives on the PATH; Enter in the tab starts it.
    fs::create_symlink(test::FakeClaudePath(), bin / "claude");
    QWidget* target = Probe(Panel).Browser()->View()->focusProxy();
    ASSERT_NE(target, nullptr);
    Panel->FocusTerminal();
    QTest::keyClick(target, Qt::Key_Return);
    ASSERT_TRUE(ScreenShows("fakeclaude ready")) << Screen();
    ASSERT_NE(Probe(Panel).Session(), nullptr);
    EXPECT_NE(ReportText().find("arg --dangerously-skip-permissions"), std::string::npos) << ReportText();
}

TEST_F(TPanelTest, DestroyingThePanelEndsTheChildAndItsGrandchildren) {
    Open("--fc-daemon " + Quote(Dir / "daemon.pid"));
    ASSERT_TRUE(ScreenShows("fakeclaude ready"));
    const int child = Probe(Panel).Session()->ProcessId();
    pid_t daemon = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const std::string s = test::ReadAll(Dir / "daemon.pid");
        if (s.empty() || s.back() != '\n')
            return false;
        daemon = static_cast<pid_t>(std::stol(s));
        return true;
    }));
    delete Panel;
    Panel = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return !ProcessAlive(child) && !ProcessAlive(daemon); }, 3000));
}

TEST_F(TPanelTest, VolumeWatermarkAndVideoReachThePage) {
    Open();
    ASSERT_TRUE(ScreenShows("fakeclaude ready"));
    const auto volume = [&] { return Eval("document.getElementById('bgvideo').volume").toDouble(); };
    Panel->SetVideoVolume(150);
    EXPECT_EQ(Panel->VideoVolume(), 100);
    QTest::qWait(400);
    EXPECT_EQ(volume(), 0.0) << "an inactive tab always plays at volume 0";
    Panel->SetAudioActive(true);
    ASSERT_TRUE(WaitUntil([&] { return volume() == 1.0; }, 3000));
    Panel->SetVideoVolume(-5);
    EXPECT_EQ(Panel->VideoVolume(), 0);
    ASSERT_TRUE(WaitUntil([&] { return volume() == 0.0; }, 3000));

    // A Lottie file named ".JSON" becomes an animation; an image stays an image.
    const fs::path lottie = Dir / "mark.JSON";
    test::WriteAll(lottie, R"({"v":"5.7.4","fr":30,"ip":0,"op":30,"w":100,"h":100,"layers":[{"ty":4,"ind":1,"ip":0,"op":30,"st":0,"ks":{"o":{"a":0,"k":100},"r":{"a":0,"k":0},"p":{"a":0,"k":[50,50]},"a":{"a":0,"k":[0,0]},"s":{"a":0,"k":[100,100]}},"shapes":[{"ty":"rc","p":{"a":0,"k":[0,0]},"s":{"a":0,"k":[40,40]},"r":{"a":0,"k":0}},{"ty":"fl","c":{"a":0,"k":[1,0,0,1]},"o":{"a":0,"k":100}}]}]})");
    Panel->SetWatermarkLive(QString::fromStdString(lottie.string()));
    ASSERT_TRUE(WaitUntil([&] { return Eval("!!document.querySelector('#watermark svg')") == "true"; }, 5000));
    const fs::path image = Dir / "it's a mark.svg";
    test::WriteAll(image, R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>)");
    Panel->SetWatermarkLive(QString::fromStdString(image.string()));
    ASSERT_TRUE(WaitUntil([&] { return Eval("!!document.querySelector('#watermark img')") == "true"; }, 5000));
    const QString src = Eval("document.querySelector('#watermark img').getAttribute('src')");
    EXPECT_TRUE(src.contains("it%27s%20a%20mark.svg")) << src.toStdString();

    // The video address carries the same escapes; an empty one hides the video.
    const fs::path video = Dir / "my clip's.mp4";
    test::WriteAll(video, "not really a video");
    Panel->PlayVideo(QString::fromStdString(video.string()), {}, 7);
    ASSERT_TRUE(WaitUntil([&] { return Eval("document.getElementById('bgvideo').getAttribute('src')").contains("%27"); }, 5000));
    EXPECT_TRUE(Eval("document.getElementById('bgvideo').getAttribute('src')").contains("my%20clip%27s.mp4"));
    Panel->PlayVideo(QString(), {}, -1);
    ASSERT_TRUE(WaitUntil([&] { return Eval("getComputedStyle(document.getElementById('bgvideo')).display") == "\"none\""; }, 5000));
}

TEST_F(TPanelTest, BrokenBridgeMessagesAreLoggedAndIgnored) {
    Open();
    ASSERT_TRUE(ScreenShows("fakeclaude ready"));
    const int pid = Probe(Panel).Session()->ProcessId();
    Panel->HandleBridgeMessage(R"({"t":"size","cols":"wide","rows":5})");
    Panel->HandleBridgeMessage(R"({"t":"in","d":"not base64!"})");
    Panel->HandleBridgeMessage("not json");
    Panel->HandleBridgeMessage(R"({"t":"ready"})"); // reattach, not a second start
    const std::string log = test::ReadAll(test::RunRoot() / "appdata" / "tessarine" / "exceptions.log");
    EXPECT_NE(log.find("is not a number. | Kontext: TerminalBridge"), std::string::npos) << log;
    EXPECT_NE(log.find("is not Base64. | Kontext: TerminalBridge"), std::string::npos) << log;
    EXPECT_EQ(Probe(Panel).Session()->ProcessId(), pid);
}

TEST_F(TPanelTest, AFloodArrivesWholeAndTheCursorQueryAfterItIsAnsweredAtTheRightColumn) {
    // Over 100 MB of one character and no line break (more than the page's terminal would
    // ever queue without throwing data away), and every character moves the cursor one cell
    // on: a byte lost anywhere shows in the column where the flood ends. The child then asks
    // for the cursor position, which the page answers only once it has parsed everything
    // before it, and stores the answer. A tab in the background parses in slices of its own,
    // which may cut a two-byte character in half.
    struct TCase {
        const char* Name;
        bool InFront;
        const char* Char; // in UTF-8
    };
    const TCase cases[] = {{"in front", true, "x"}, {"in the background, two-byte characters", false, "\xc3\xa9"}};
    constexpr long long kBytes = 120'000'000;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const int width = int(std::strlen(c.Char));
        const fs::path script = Dir / "flood.sh", reply = Dir / "reply.txt";
        fs::remove(reply);
        {
            std::ofstream f(script);
            f << "stty raw -echo\n"
                 "sleep 1\n" // the page has settled at its size
                 "cols=$(stty size | cut -d' ' -f2)\n"
                 "n=$(( " << kBytes / width << " / cols * cols + 7 ))\n"
                 "echo \"$n\" > '" << (Dir / "sent.txt").string() << "'\n"
                 "yes '" << c.Char << "' | tr -d '\\n' | head -c $(( n * " << width << " ))\n"
                 "printf '\\033[6n'\n"
                 "IFS= read -rs -d R answer\n"
                 "printf '%s' \"${answer#*[}\" > '" << (Dir / "reply.part").string() << "'\n"
                 "mv '" << (Dir / "reply.part").string() << "' '" << reply.string() << "'\n"
                 "sleep 600\n";
        }
        Command.reset(); // before the next one is set, or its end would undo that
        Command = std::make_unique<test::TScopedEnv>("TSR_COMMAND", ("/bin/bash " + Quote(script)).c_str());
        OpenWith();
        if (!c.InFront) {
            ASSERT_TRUE(WaitUntil([&] { return Probe(Panel).PageReady(); }));
            Panel->SetInFront(false);
        }
        // Generous: under load the page parses a few MB a second. A lost query fails here.
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(reply); }, 180000)) << "the cursor query was never answered";
        const std::string answer = test::ReadAll(reply); // "row;column"
        ASSERT_NE(answer.find(';'), std::string::npos) << answer;
        EXPECT_EQ(answer.substr(answer.find(';') + 1), "8") << "bytes were lost on the way: " << answer;
        const long long sent = std::stoll(test::ReadAll(Dir / "sent.txt"));
        EXPECT_EQ(Probe(Panel).OutputBytes(), quint64(sent * width + 4));
        delete Panel;
        Panel = nullptr;
        Window.reset();
        Report.reset();
    }
}

TEST_F(TPanelTest, FetchedOutputKeepsItsPlaceAmongTextAndIsHandedOutOnlyOnce) {
    // A large piece reaches the page as bytes it fetches; text sent after it waits for it,
    // and a piece that cannot be had holds nothing up.
    Command = std::make_unique<test::TScopedEnv>("TSR_COMMAND", "/bin/sh -c \"stty raw -echo; sleep 600\"");
    OpenWith();
    ASSERT_TRUE(WaitUntil([&] { return Probe(Panel).Session() != nullptr; }, 30000));
    TOutputOutbox& outbox = *Probe(Panel).Outbox();
    const QString fetched = outbox.Put(QByteArray("[fetched \xE2\x94\x80]"));
    const QString address = QString::fromUtf8(QJsonDocument(QJsonArray{fetched}).toJson(QJsonDocument::Compact));
    Eval("(function(){var a=" + address + "[0],o=window.chrome.webview.hostObjects.sync.corvid.onoutput;"
         "o('',14,a);o('<text>',6,'');o('',5,'tsr-output:nobody/1');o('<end>',5,'');return 1;})()");
    EXPECT_TRUE(ScreenShows("[fetched \u2500]<text><end>")) << Screen();
    EXPECT_EQ(outbox.Pending(), 0u);
    // Fetched again, the same address has nothing; a fresh one still works (so the check can fail).
    const auto fetch = [&](const QString& AAddress) {
        const QString a = QString::fromUtf8(QJsonDocument(QJsonArray{AAddress}).toJson(QJsonDocument::Compact));
        return Eval("(function(){try{var x=new XMLHttpRequest();x.open('GET'," + a +
                    "[0],false);x.send();return x.status+':'+x.responseText;}catch(e){return 'failed';}})()");
    };
    EXPECT_EQ(fetch(fetched), "\"failed\"");
    EXPECT_EQ(fetch(outbox.Put(QByteArray("again"))), "\"200:again\"");
    EXPECT_EQ(fetch("tsr-output:" + outbox.Token() + "/x"), "\"failed\"");
    // The page may listen to the output but not make any: the channel offers no way to write.
    Eval("new QWebChannel(qt.webChannelTransport,function(c){var o=c.objects.corvid;"
         "window.__offered=[typeof o.Output,typeof o.Write,typeof o.setObjectMessage].join();});1");
    EXPECT_TRUE(WaitUntil([&] { return Eval("window.__offered||''") != "\"\""; }, 5000));
    EXPECT_EQ(Eval("window.__offered"), "\"object,undefined,function\"");
}

// Idle tabs cost nothing between them: the drop targets Chromium keeps adding are taken back
// by one shared tick, for the tab in front only, and no repeating timer is left once the tabs
// are gone.
TEST_F(TPanelTest, IdleTabsShareOneRepeatingTimerThatStillTakesDropsBack) {
    const auto repeating = [] {
        QSet<QTimer*> timers;
        for (QTimer* t : qApp->findChildren<QTimer*>())
            timers.insert(t);
        for (QWidget* w : QApplication::topLevelWidgets())
            for (QTimer* t : w->findChildren<QTimer*>())
                timers.insert(t);
        QStringList active;
        for (QTimer* t : timers)
            if (t->isActive() && !t->isSingleShot())
                active << t->objectName() + "/" + QString::number(t->interval());
        return active;
    };
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    Open();
    ASSERT_TRUE(ScreenShows("fakeclaude ready"));
    std::vector<std::unique_ptr<test::TScopedEnv>> reports;
    std::vector<TTerminalPanel*> behind;
    for (int i = 0; i < 2; ++i) {
        reports.push_back(std::make_unique<test::TScopedEnv>(
            "FAKECLAUDE_REPORT", (Dir / ("report-behind" + std::to_string(i) + ".txt")).c_str()));
        auto* p = new TTerminalPanel(Window.get(), QString::fromStdString(Dir.Path().string()));
        Window->layout()->addWidget(p);
        p->InitTerminal();
        ASSERT_TRUE(WaitUntil([&] { return Probe(p).PageReady() && Probe(p).Session(); }, 15000));
        p->SetInFront(false);
        behind.push_back(p);
    }
    // The terminal pages were set up without the engine's caret blink; the application's own
    // text fields keep theirs.
    EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), flash);
    const QStringList three = repeating();
    EXPECT_LE(three.size(), 1) << three.join(", ").toStdString();

    // A widget in the front view that takes drops again loses them at the next tick; one
    // behind is left alone until it comes to the front, and then loses them at once.
    QWidget* front = Probe(Panel).Browser()->View()->focusProxy();
    QWidget* back = Probe(behind[0]).Browser()->View()->focusProxy();
    ASSERT_TRUE(front && back);
    front->setAcceptDrops(true);
    back->setAcceptDrops(true);
    EXPECT_TRUE(WaitUntil([&] { return !front->acceptDrops(); }, 5 * TPanelTuning::DropTargetRevokeMs));
    EXPECT_TRUE(back->acceptDrops());
    behind[0]->SetInFront(true);
    EXPECT_FALSE(back->acceptDrops());

    for (TTerminalPanel* p : behind)
        delete p;
    delete Panel;
    Panel = nullptr;
    EXPECT_EQ(repeating(), QStringList());
}
