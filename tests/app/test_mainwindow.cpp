// The main window with real tabs, real pages and the scripted Claude behind TSR_COMMAND;
// dialogs are answered through the dialog seam.
#include "u_extlook.h"
#include "u_panelprobe.h"
#include "u_formprobe.h"
#include "u_main.h"
#include "u_mcpform.h"
#include "u_pagecontrol.h"
#include "u_skillform.h"
#include "u_tablist.h"
#include "u_termpanel.h"
#include "u_guitestenv.h"
#include "u_testenv.h"
#include "u_uidialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <deque>
#include <gtest/gtest.h>

using namespace tsr;
using test::ProcessAlive;
using test::WaitUntil;
namespace fs = std::filesystem;

namespace {



// Fixture for the main-window tests. It builds the window that the test base holds in Form from
// program parameters, reads the tab titles and waits for a tab's session to come up.
class TMainTest : public test::TFormTest {
protected:
    // Runs pending events once after showing, so work queued by the constructor and by show can
    // happen before a test looks at the window.
    void Open(const QStringList& AArgs = {}) {
        Form = std::make_unique<TFormMain>(AArgs);
        Form->show();
        QApplication::processEvents();
    }
    QString D(const char* ASub) const { return QString::fromStdString((Dir / ASub).string()); }
    // Collects the titles in tab order from each terminal panel rather than from the tab bar, so
    // tests can compare the panel's title with the bar's text.
    QStringList Titles() const {
        QStringList t;
        for (int i = 0; i < Form->PageCount(); ++i)
            t << Form->TerminalAt(i)->Title();
        return t;
    }
    // Polls until the panel at AIndex exists and its probe reports a session object, and returns
    // false if that never happens within WaitUntil's default wait. It does not wait for the
    // scripted Claude to report ready.
    bool SessionUp(int AIndex) {
        return WaitUntil([&] {
            TTerminalPanel* t = Form->TerminalAt(AIndex);
            return t && Probe(t).Session() != nullptr;
        });
    }

};

} // namespace

TEST_F(TMainTest, DefaultTitlesCountEveryTabAndTitlesShowLiterally) {
    Open();
    EXPECT_TRUE(test::NewTabBar(*Form)->isVisibleTo(Form.get())) << "no tab yet: the new-session bar shows";
    Form->OpenSession(D("a"));
    // The explicit title holds & and <, so that neither is taken as a mnemonic or as markup in the
    // tab text.
    Form->OpenSessionWithTitle(D("b"), "A&B <x>");
    Form->OpenSession(D("a"));
    // Default titles count every tab opened so far, titled or not: the third tab is "Claude 3"
    // although only two tabs got a default title.
    EXPECT_EQ(Titles(), (QStringList{"Claude 1", "A&B <x>", "Claude 3"}));
    EXPECT_EQ(test::PageControl(*Form)->TabBar()->tabText(1), "A&B <x>");
    // The newest tab becomes the active one.
    EXPECT_EQ(test::PageControl(*Form)->ActiveIndex(), 2);
    EXPECT_FALSE(test::NewTabBar(*Form)->isVisibleTo(Form.get()));
    EXPECT_EQ(Form->TerminalAt(1)->WorkingDir(), D("b"));
    // A folder that is gone falls back to the last working directory.
    Form->OpenSession(D("gone"));
    // Index 3 because three tabs were opened before this one.
    EXPECT_EQ(Form->TerminalAt(3)->WorkingDir().toStdString(), test::LastWorkDir());
    EXPECT_TRUE(test::Button(*Form, "FBtnFolder")->isEnabled());
}

TEST_F(TMainTest, ProgramParametersOpenSessionsOrSetTheTitle) {
    // Parameters read as folder a, then "First" as its title, then folder b without a title, which
    // therefore gets the default "Claude 2".
    Open({D("a"), "First", D("b")});
    // The test waits rather than checking at once, so the sessions from the parameters may open
    // only after construction.
    ASSERT_TRUE(WaitUntil([&] { return Form->PageCount() == 2; }));
    EXPECT_EQ(Titles(), (QStringList{"First", "Claude 2"}));
    EXPECT_EQ(Form->TerminalAt(1)->WorkingDir(), D("b"));
    // Destroys the first window before the second is built.
    Form.reset();
    // No tabs of an earlier window wait to be restored (a start without folders would).
    for (int n = 1; n <= TTabListTuning::MaxWindows; ++n)
        fs::remove(TabListFileName(SettingsFileName(), n));
    // A parameter that is no folder becomes the window title, with its surrounding spaces trimmed.
    Form = std::make_unique<TFormMain>(QStringList{"  Project X "});
    Form->show();
    EXPECT_EQ(Form->windowTitle(), "Project X") << "the title is there for the window's first look";
    // The second check after 200 ms shows that nothing later overwrites the title.
    QTest::qWait(200);
    EXPECT_EQ(Form->windowTitle(), "Project X");
    EXPECT_EQ(Form->PageCount(), 0);
}

TEST_F(TMainTest, HotkeysSwitchRenameAndIgnoreMissingTabs) {
    Open();
    for (int i = 0; i < 3; ++i)
        Form->OpenSession(D("a"));
    // Three tabs are open and there is no fifth, so the active tab stays the last one opened,
    // index 2.
    Form->TabHotkey(5, false);
    EXPECT_EQ(test::PageControl(*Form)->ActiveIndex(), 2);
    Form->TabHotkey(1, false);
    EXPECT_EQ(test::PageControl(*Form)->ActiveIndex(), 0);
    // The false answer cancels the rename dialog that the true flag of the next hotkey opens.
    Answers.push_back({false, ""});
    Form->TabHotkey(2, true);
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0].Caption, "Rename tab");
    EXPECT_EQ(Asked[0].Initial, "Claude 2");
    // PausedDuringDialog holds the focus keeper's pause count seen while the dialog was up. Once
    // the dialog has closed, that count must be back at 0.
    EXPECT_GT(PausedDuringDialog[0], 0) << "the focus keeper rests while a dialog is open";
    EXPECT_EQ(test::FocusPauseCount(*Form), 0);
    // A rename hotkey for a missing tab opens no dialog, so Asked stays at one.
    Form->TabHotkey(7, true);
    EXPECT_EQ(Asked.size(), 1u);
    Answers.push_back({true, " Shown "});
    // Index 0 with the rename flag asks for the window title instead of a tab title, and the
    // spaces around the answer are trimmed.
    Form->TabHotkey(0, true);
    EXPECT_EQ(Asked.back().Caption, "Window title");
    EXPECT_EQ(Form->windowTitle(), "Shown");
}

TEST_F(TMainTest, RenamingTellsClaudeAndBlanksChangeNothing) {
    Open();
    Form->OpenSession(D("a"));
    ASSERT_TRUE(SessionUp(0));
    // Waiting for "ready" makes sure the scripted Claude reads its input before the rename is
    // typed into it.
    ASSERT_TRUE(WaitUntil([&] { return test::ReadAll(Dir / "report.txt").find("ready\n") != std::string::npos; }));
    // A title of spaces only counts as blank: the title stays "Claude 1" and nothing is typed.
    Answers.push_back({true, "   "});
    Form->RenameTab(0);
    EXPECT_EQ(Titles(), QStringList{"Claude 1"});
    Answers.push_back({true, "Docs"});
    Form->RenameTab(0);
    EXPECT_EQ(Titles(), QStringList{"Docs"});
    EXPECT_EQ(test::PageControl(*Form)->TabBar()->tabText(0), "Docs");
    // In the report, "line" entries are whole submitted lines and "in" entries are raw input with
    // the CR written as \x0d.
    ASSERT_TRUE(WaitUntil([&] { return test::ReadAll(Dir / "report.txt").find("line /rename Docs\n") != std::string::npos; }));
    const std::string report = test::ReadAll(Dir / "report.txt");
    // The first "in /rename" must be the one that goes straight on to the CR, so no other text
    // came before the Enter.
    EXPECT_EQ(report.find("in /rename Docs\\x0d\n"), report.find("in /rename")) << "exactly the text and a CR";
    EXPECT_EQ(report.find("in    "), std::string::npos) << "the blank title sent nothing";
}

TEST_F(TMainTest, SkillsAndMcpButtonsOpenTheirDialogsForTheTabInFront) {
    // A registry nobody answers: the window must take the address from settings.ini.
    test::WriteAll(SettingsFileName(), "[Extensions]\nMcpRegistry=http://127.0.0.1:1\n");
    Open();
    Form->OpenSession(D("b"));
    Form->OpenSession(D("a"));
    ASSERT_TRUE(SessionUp(1));
    ASSERT_TRUE(WaitUntil([&] { return test::ReadAll(Dir / "report.txt").find("ready\n") != std::string::npos; }));
    std::vector<QString> statuses;
    std::vector<int> paused;
    // The runner takes the place of running the dialog modally. It shows the dialog, records the
    // focus keeper's pause count and drives the dialog by hand before returning its result.
    TExtensionDialogs::SetRunner([&](QDialog& d) {
        d.show();
        paused.push_back(test::FocusPauseCount(*Form));
        auto* status = d.findChild<QLabel*>(QStringLiteral("FLblStatus"));
        // The MCP form loads the registry in the background, and its status label carries the
        // outcome only once Busy has ended.
        if (auto* mcp = dynamic_cast<TMcpForm*>(&d)) {
            EXPECT_TRUE(WaitUntil([&] { return !mcp->Busy(); }));
            statuses.push_back(status->text());
            d.close();
        } else {
            statuses.push_back(status->text());
            d.findChild<QPlainTextEdit*>(QStringLiteral("FMemo"))->setPlainText("Make \"PDF\" reports\nweekly");
            // Clicking Send submits the memo text as a skill request to the tab in front.
            QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("FBtnSend")), Qt::LeftButton);
        }
        return d.result();
    });
    test::Button(*Form, "FBtnMcp")->click();
    test::Button(*Form, "FBtnSkill")->click();
    // Clearing the runner lets later code run these dialogs the normal way again.
    TExtensionDialogs::SetRunner(nullptr);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], "Registry unavailable: Download failed (curl code 7).");
    EXPECT_TRUE(statuses[1].startsWith("No catalog server set")) << statuses[1].toStdString();
    EXPECT_GT(paused[0], 0) << "the focus keeper rests while the dialog is open";
    EXPECT_GT(paused[1], 0);
    EXPECT_EQ(test::FocusPauseCount(*Form), 0);
    // The request arrives in the tab in front as one submitted line.
    const std::string line = "line " + SkillPrompt("Make \"PDF\" reports\nweekly", D("a").toStdString()) + "\n";
    ASSERT_TRUE(WaitUntil([&] { return test::ReadAll(Dir / "report.txt").find(line) != std::string::npos; }))
        << test::ReadAll(Dir / "report.txt");
    const std::string report = test::ReadAll(Dir / "report.txt");
    EXPECT_NE(report.find("reports\\x5cnweekly"), std::string::npos) << "typed with a backslash, not a line break";
}

TEST_F(TMainTest, ClosingAsksAndNoKeepsTheSession) {
    Open();
    Form->OpenSessionWithTitle(D("a"), "Say \"hi\"");
    ASSERT_TRUE(SessionUp(0));
    // The process id is taken first so the test can check that the process outlives the refused
    // close and ends after the confirmed one.
    const int pid = Probe(Form->TerminalAt(0)).Session()->ProcessId();
    Answers.push_back({false, ""});
    Form->CloseTab(0);
    // The title's own quotes appear as they are inside the question's quotes.
    EXPECT_EQ(Asked.back().Text, "Really close Claude session \"Say \"hi\"\"?");
    EXPECT_EQ(Form->PageCount(), 1);
    EXPECT_TRUE(ProcessAlive(pid));
    Answers.push_back({true, ""});
    Form->CloseTab(0);
    EXPECT_EQ(Form->PageCount(), 0);
    // The process may take a moment to exit, hence a wait of up to three seconds.
    EXPECT_TRUE(WaitUntil([&] { return !ProcessAlive(pid); }, 3000));
    EXPECT_TRUE(test::NewTabBar(*Form)->isVisibleTo(Form.get()));
    EXPECT_FALSE(test::Button(*Form, "FBtnFolder")->isEnabled());
}

// Closing the active tab in the middle hands the sound to the tab that takes its place; a
// tab closed elsewhere leaves the active one as it is.
TEST_F(TMainTest, ClosingTheActiveTabActivatesTheNextOne) {
    Open();
    for (const char* name : {"a", "b", "c", "d"}) {
        Form->OpenSessionWithTitle(D(name), name);
        ASSERT_TRUE(SessionUp(Form->PageCount() - 1));
    }
    // Makes b, the second of four tabs, active, so the closed tab has a neighbour on each side.
    test::PageControl(*Form)->SetActiveIndex(1);
    TTerminalPanel* next = Form->TerminalAt(2);
    ASSERT_FALSE(next->AudioActive());
    Answers.push_back({true, ""});
    // Closing index 1 moves the tab from index 2 into index 1, where it becomes active and takes
    // over the audio.
    Form->CloseTab(1);
    ASSERT_EQ(Form->PageCount(), 3);
    ASSERT_EQ(test::PageControl(*Form)->ActiveIndex(), 1);
    EXPECT_EQ(Form->TerminalAt(1), next);
    EXPECT_TRUE(next->AudioActive()) << "the tab now in front did not take over";

    Answers.push_back({true, ""});
    // Closing a tab left of the active one moves the active tab to index 0, where it keeps the
    // audio, and the tab now at index 1 gets none.
    Form->CloseTab(0);
    ASSERT_EQ(test::PageControl(*Form)->ActiveIndex(), 0);
    EXPECT_EQ(Form->TerminalAt(0), next);
    EXPECT_TRUE(next->AudioActive());
    EXPECT_FALSE(Form->TerminalAt(1)->AudioActive());
}

TEST_F(TMainTest, InsertTabAsksForAFolderAndCancelInsertsNothing) {
    Open();
    // No answer is queued for this dialog, and the page count of zero shows that no tab was
    // inserted.
    test::InsertButton(*Form)->click();
    EXPECT_EQ(test::PageControl(*Form)->Count(), 0);
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0].Kind, TDialogKind::PickFolder);
    EXPECT_EQ(Asked[0].Caption, "Working directory for the new Claude session");
    Answers.push_back({true, D("b")});
    test::InsertButton(*Form)->click();
    ASSERT_EQ(Form->PageCount(), 1);
    EXPECT_EQ(Form->TerminalAt(0)->WorkingDir(), D("b"));
    EXPECT_EQ(test::LastWorkDir(), (Dir / "b").string());
    // The chosen folder is also written to settings.ini under the run's appdata folder at once.
    const std::string ini = test::ReadAll(test::RunRoot() / "appdata" / "tessarine" / "settings.ini");
    EXPECT_NE(ini.find("LastWorkDir=" + (Dir / "b").string()), std::string::npos) << ini;
    // The next folder dialog starts in the active session's folder.
    Form->NewSessionPrompt();
    EXPECT_EQ(Asked.back().Initial, D("b"));
}

// What another start hands over opens no session in a place nobody named, and a flood of
// sessions is asked about before any starts.
TEST_F(TMainTest, AnotherStartsFoldersMustExistAndManyAreAskedAbout) {
    Open();
    const std::string cwd = Dir.Path().string();
    // Twenty missing folders: none opens, and a single warning names them, starting with the
    // first.
    std::vector<std::string> flood;
    for (int i = 0; i < 20; ++i)
        flood.push_back("/nonexistent/folder-" + std::to_string(i));
    // cwd is the caller's directory, and relative names in the later calls, such as "a", are
    // resolved against it.
    Form->OpenRequested(flood, cwd);
    EXPECT_EQ(Form->PageCount(), 0) << "Claude would have started in the last folder";
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0].Kind, TDialogKind::Warning);
    EXPECT_TRUE(Asked[0].Text.contains("/nonexistent/folder-0")) << Asked[0].Text.toStdString();

    // A real folder beside a gone one: the real one opens, the gone one is named.
    Asked.clear();
    // Folders and titles alternate, so "Here" and "There" are titles. Folder a opens, and the one
    // warning names the missing folder gone.
    Form->OpenRequested({"a", "Here", "gone", "There"}, cwd);
    ASSERT_EQ(Form->PageCount(), 1);
    EXPECT_EQ(Form->TerminalAt(0)->WorkingDir(), D("a"));
    ASSERT_EQ(Asked.size(), 1u) << "a few sessions open without a question";
    EXPECT_TRUE(Asked[0].Text.contains((Dir / "gone").c_str())) << Asked[0].Text.toStdString();

    // Five at once: asked first; No opens none of them, Yes all.
    const std::vector<std::string> five = {"a", "b", "a", "b", "a"};
    Asked.clear();
    Answers.push_back({false, QString()});
    Form->OpenRequested(five, cwd);
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0].Kind, TDialogKind::Confirm);
    EXPECT_TRUE(Asked[0].Text.contains("5 sessions")) << Asked[0].Text.toStdString();
    EXPECT_EQ(Form->PageCount(), 1);
    Answers.push_back({true, QString()});
    Form->OpenRequested(five, cwd);
    // Yes opens all five beside the one tab from before, six in all.
    EXPECT_EQ(Form->PageCount(), 6);
}

TEST_F(TMainTest, TheFolderButtonWithoutASessionSaysSo) {
    Open();
    // Without a session the button is disabled, so it is enabled by hand. The action then finds no
    // session and says so.
    test::Button(*Form, "FBtnFolder")->setEnabled(true);
    Form->OpenSessionFolder();
    EXPECT_EQ(Asked.back().Text, "No active session.");
}

TEST_F(TMainTest, TabColoursFollowTheSessionState) {
    Open();
    Form->OpenSession(D("a"));
    Form->OpenSession(D("b"));
    ASSERT_TRUE(SessionUp(0));
    ASSERT_TRUE(SessionUp(1));
    // Reads the colour stored in the tab's data map under a key such as tsrNormal or tsrActive, as
    // a #rrggbb name.
    const auto colour = [&](int i, const char* which) {
        return test::PageControl(*Form)->TabBar()->tabData(i).toMap().value(which).value<QColor>().name();
    };
    // The first tab is in the background: its normal colours apply. Its terminal view is
    // hidden there (it renders nothing) while the page keeps reading the screen.
    ASSERT_TRUE(WaitUntil([&] { return colour(0, "tsrNormal") == "#206018"; }));
    const auto viewShown = [&](int i) {
        TTerminalPanel* t = Form->TerminalAt(i);
        return Probe(t).Browser()->isVisibleTo(t);
    };
    EXPECT_FALSE(viewShown(0));
    EXPECT_TRUE(viewShown(1));
    EXPECT_EQ(colour(1, "tsrActive"), "#44cc33");
    // Sends "/work 3000" to the background session. The test expects its tab to turn blue, then
    // green again within eight seconds.
    Form->TerminalAt(0)->InsertText("/work 3000\r");
    ASSERT_TRUE(WaitUntil([&] { return colour(0, "tsrNormal") == "#1050ff"; }, 5000)) << "busy is blue";
    EXPECT_EQ(colour(0, "tsrActive"), "#3878ff");
    ASSERT_TRUE(WaitUntil([&] { return colour(0, "tsrNormal") == "#206018"; }, 8000)) << "idle again";
    // After "/choice" the tab alternates between two reds, and the three waits in a row prove that
    // it blinks.
    Form->TerminalAt(0)->InsertText("/choice\r");
    ASSERT_TRUE(WaitUntil([&] { return colour(0, "tsrNormal") == "#e03030"; }, 5000)) << "waiting blinks red";
    ASSERT_TRUE(WaitUntil([&] { return colour(0, "tsrNormal") == "#482020"; }, 2000));
    ASSERT_TRUE(WaitUntil([&] { return colour(0, "tsrNormal") == "#e03030"; }, 2000));
    // Back in front, the view is shown again and the other one hidden.
    test::PageControl(*Form)->SetActiveIndex(0);
    EXPECT_TRUE(viewShown(0));
    EXPECT_FALSE(viewShown(1));
    // Neither session was ever squeezed to the minimum size while in the background.
    EXPECT_EQ(test::ReadAll(Dir / "report.txt").find("size 20 5\n"), std::string::npos);
}

TEST_F(TMainTest, ReorderingKeepsEachTerminalWithItsTab) {
    Open();
    Form->OpenSessionWithTitle(D("a"), "one");
    Form->OpenSessionWithTitle(D("a"), "two");
    Form->OpenSessionWithTitle(D("b"), "three");
    TTerminalPanel* first = Form->TerminalAt(0);
    test::PageControl(*Form)->SetActiveIndex(0);
    // moveTab on the bar is what a drag of tab 0 to position 2 does. The page control must move
    // the terminal with its tab.
    test::PageControl(*Form)->TabBar()->moveTab(0, 2); // what a drag does
    EXPECT_EQ(Titles(), (QStringList{"two", "three", "one"}));
    EXPECT_EQ(Form->TerminalAt(2), first);
    EXPECT_EQ(Form->ActiveTerminal(), first) << "the dragged tab stays the active one";
    EXPECT_EQ(test::PageControl(*Form)->TabBar()->tabText(2), "one");
    // Hotkeys follow the new order.
    Form->TabHotkey(1, false);
    EXPECT_EQ(Form->ActiveTerminal()->Title(), "two");
    Answers.push_back({true, ""});
    Form->CloseTab(0);
    EXPECT_EQ(Titles(), (QStringList{"three", "one"}));
}

TEST(TabRow, ManyTabsScrollInsteadOfCuttingEveryTitle) {
    ApplyDarkLook();
    QWidget window;
    window.resize(700, 400);
    auto* pages = new TPageControl(&window);
    pages->setGeometry(0, 0, 700, 400);
    // The bold face of this font at 10 points is what the width check below measures titles with.
    QFont f(QStringLiteral("Cascadia Mono"));
    f.setPointSize(10);
    pages->TabBar()->SetTabFont(f);
    window.show();
    for (int i = 1; i <= 20; ++i)
        pages->AppendPage(QStringLiteral("Session %1").arg(i));
    pages->TabBar()->setTabText(3, QStringLiteral("A title that is long enough to be cut at the end"));
    QApplication::processEvents();
    // Every short title is drawn whole (a tab spends 45 pixels on its margins and its close
    // button); the row scrolls to reach the others.
    QFont bold = f;
    bold.setBold(true);
    // Tab 3 is skipped because its long title is allowed to be cut.
    for (int i = 0; i < pages->Count(); ++i) {
        if (i == 3)
            continue;
        EXPECT_GE(pages->TabBar()->tabRect(i).width() - 45,
                  QFontMetrics(bold).horizontalAdvance(pages->TabBar()->tabText(i)))
            << pages->TabBar()->tabText(i).toStdString();
    }
    // Counts the bar's tool buttons that are visible. Exactly two shown means the 20 tabs overflow
    // the 700-pixel row and it scrolls.
    int visibleScrollers = 0;
    for (QToolButton* b : pages->TabBar()->findChildren<QToolButton*>())
        visibleScrollers += b->isVisible();
    EXPECT_EQ(visibleScrollers, 2) << "the row shows its scroll buttons";
}

TEST(WindowLook, TheActiveTabTitleHasARealBoldFace) {
    ApplyDarkLook();
    // The program carries the bold face too; without it Qt would draw the regular one again.
    EXPECT_TRUE(QFontDatabase::styles(QStringLiteral("Cascadia Mono")).contains(QStringLiteral("Bold")))
        << QFontDatabase::styles(QStringLiteral("Cascadia Mono")).join(", ").toStdString();
}
