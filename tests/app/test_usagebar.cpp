// The usage labels of the status bar over a log tree written like Claude Code's.
#include "u_formprobe.h"
#include "u_main.h"
#include "u_termpanel.h"
#include "u_guitestenv.h"
#include "u_testenv.h"
#include "u_uidialogs.h"
#include "u_usage.h"
#include "u_usagereport.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <ctime>
#include <gtest/gtest.h>

using namespace tsr;
using test::WaitUntil;
namespace fs = std::filesystem;

namespace {


// Turns the moment ASecondsAgo seconds before now into a UTC stamp with fixed milliseconds and a
// trailing Z, so log lines always lie just behind the wall clock; gmtime_r keeps the local time
// zone out of it.
std::string IsoUtc(int ASecondsAgo) {
    const std::time_t t = std::time(nullptr) - ASecondsAgo;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
    return buf;
}

// Each test writes a usage log under the run root's home folder, opens a TFormMain and reads its
// status bar; TearDown removes the window and the files, so every test starts from an empty log
// tree and fresh settings.
class TUsageBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        ApplyDarkLook();
        fs::create_directories(Project);
        // The window reads this settings file; Plan=pro is what the labels and the report show as
        // "Pro" with 45 messages per 5-hour window below.
        const fs::path ini = test::RunRoot() / "appdata" / "tessarine" / "settings.ini";
        fs::create_directories(ini.parent_path());
        // Each window of a test starts afresh, without the tabs of the one before it.
        test::WriteAll(ini, "[Usage]\nPlan=pro\n[Session]\nRestoreTabs=0\n");
        // Every dialog is answered at once with a default TDialogAnswer so no test blocks; its
        // text is kept in Warnings for the checks.
        TUiDialogs::SetResponder([this](const TDialogRequest& r) {
            Warnings.push_back(r.Text);
            return TDialogAnswer{};
        });
    }
    void TearDown() override {
        // The window goes before the files it reads, and the responder is cleared because its
        // lambda captures this fixture.
        Form.reset();
        TUiDialogs::SetResponder(nullptr);
        std::error_code ec;
        fs::remove_all(test::RunRoot() / "home" / ".claude", ec);
        fs::remove(test::RunRoot() / "appdata" / "tessarine" / "settings.ini", ec);
    }
    // AMessages prompts and one reply of 12,345 tokens, a few minutes ago, in one project.
    void WriteLog(int AMessages) {
        // The folder is named by EncodeProjectDir of Project, so the usage reader finds this log
        // under the same project the tabs open.
        const fs::path dir = test::RunRoot() / "home" / ".claude" / "projects" / EncodeProjectDir(Project.string());
        fs::create_directories(dir);
        std::string text;
        // Prompts are stamped 300, 299, 298 ... seconds back, so even 41 of them stay about four
        // to five minutes ago, in one 5-hour block, each before the reply stamped 60 seconds ago.
        for (int i = 0; i < AMessages; ++i)
            text += R"({"type":"user","timestamp":")" + IsoUtc(300 - i) +
                    R"(","message":{"role":"user","content":"question"}})" "\n";
        // The reply's 12000 input and 345 output tokens add up to the 12345 the report must show,
        // which the label rounds to 12.3k.
        text += R"({"type":"assistant","timestamp":")" + IsoUtc(60) +
                R"(","requestId":"r1","message":{"id":"m1","usage":{"input_tokens":12000,"output_tokens":345}}})" "\n";
        test::WriteAll(dir / "session.jsonl", text);
    }
    void Open() {
        // A fresh window without command-line arguments, at a width where the whole account text
        // fits; the usage timer is cut to 50 ms so WaitUntil sees new figures soon after a log is
        // written.
        Form = std::make_unique<TFormMain>(QStringList{});
        Form->resize(1280, 860);
        Form->show();
        test::UsageTimer(*Form)->setInterval(50);
    }
    QString Account() const { return test::AccountLabel(*Form)->text(); }

    // Dir is declared first because Project and Report are built from it during member
    // initialisation.
    test::TTempDir Dir;
    fs::path Project = Dir / "proj";
    // For the fixture's lifetime TSR_COMMAND makes each tab run this program, and
    // FAKECLAUDE_REPORT names the file where it records "ready", each submitted "line ..." and
    // each "paste ...".
    test::TScopedEnv Command{"TSR_COMMAND", test::FakeClaudePath().c_str()};
    test::TScopedEnv Report{"FAKECLAUDE_REPORT", (Dir / "report.txt").c_str()};
    std::unique_ptr<TFormMain> Form;
    std::vector<QString> Warnings;
};

} // namespace

TEST_F(TUsageBarTest, AccountLabelTextAndColourFollowThePlan) {
    // With a limit of 45 the colour changes between 33 and 34 messages and again by 41; each round
    // opens its own window and closes it at the end.
    const struct {
        int Messages;
        const char* Colour;
    } cases[] = {{33, "rgb(212,212,212)"}, {34, "rgb(229,165,12)"}, {41, "rgb(224,48,48)"}};
    for (const auto& c : cases) {
        WriteLog(c.Messages);
        Open();
        const QString expected = QStringLiteral("%1 / 45 messages").arg(c.Messages);
        // The label fills in after the window opens, so the text is awaited before anything else
        // is read.
        ASSERT_TRUE(WaitUntil([&] { return Account().contains(expected); })) << Account().toStdString();
        EXPECT_TRUE(Account().startsWith("Pro (5h): ")) << Account().toStdString();
        EXPECT_TRUE(Account().endsWith(" tokens")) << "a wide window shows the whole text";
        EXPECT_TRUE(test::AccountLabel(*Form)->styleSheet().contains(c.Colour)) << c.Messages;
        // Without a tab there is no session label.
        EXPECT_FALSE(test::SessionLabel(*Form)->isVisible());
        // The command-line report tells the same figures.
        std::ostringstream out, err;
        // RunUsageReport is the command-line path over the same log: with "--usage-report" it
        // writes JSON to out and returns 0, and its block figures must match the label's.
        ASSERT_EQ(RunUsageReport({"--usage-report"}, out, err), 0) << err.str();
        const auto report = nlohmann::json::parse(out.str());
        EXPECT_EQ(report["block"]["messages"], c.Messages);
        EXPECT_EQ(report["block"]["tokens"], 12345);
        EXPECT_EQ(report["plan"]["display"], "Pro");
        EXPECT_TRUE(Account().contains(" 12.3k tokens")) << Account().toStdString();
        Form.reset();
    }
}

// At 1280 pixels both labels show in full; at 760 the token count goes and the session label
// hides; at 560 the "Pro (5h): " prefix goes too, leaving the message count first.
TEST_F(TUsageBarTest, NarrowWindowsDropPiecesAndTheSessionLabel) {
    WriteLog(9);
    Open();
    Form->OpenSession(QString::fromStdString(Project.string()));
    ASSERT_TRUE(WaitUntil([&] { return test::SessionLabel(*Form)->isVisible(); })) << "a tab shows its session";
    EXPECT_TRUE(test::SessionLabel(*Form)->text().startsWith("Session: ")) << test::SessionLabel(*Form)->text().toStdString();
    Form->resize(760, 600);
    ASSERT_TRUE(WaitUntil([&] { return !Account().endsWith(" tokens"); }));
    EXPECT_TRUE(Account().contains("9 / 45 messages")) << Account().toStdString();
    EXPECT_FALSE(test::SessionLabel(*Form)->isVisible()) << "less than 70 pixels left for it";
    Form->resize(560, 600);
    ASSERT_TRUE(WaitUntil([&] { return !Account().startsWith("Pro"); }));
    EXPECT_TRUE(Account().startsWith("9 / 45 messages")) << Account().toStdString();
}

// The explanation is several lines; Claude Code submits at every Enter, so it has to arrive
// as one message: pasted in brackets when the program asked for bracketed paste, else with
// line feeds between the lines. The stand-in reports each submitted line and each paste.
TEST_F(TUsageBarTest, ExplainTypesThePromptIntoTheActiveSessionAsOneMessage) {
    WriteLog(12);
    Open();
    test::Button(*Form, "FBtnHelp")->click();
    // Without a tab the help button only warns, through the responder, and types nothing.
    ASSERT_EQ(Warnings.size(), 1u);
    EXPECT_EQ(Warnings[0], "Open a Claude session first - the explanation is inserted into the active session.");
    Form.reset();

    const fs::path report = Dir / "report.txt";
    // One round with bracketed paste and one where the program is started with --fc-no-paste and
    // never asks for it; either way the explanation must be submitted once.
    for (const bool bracketed : {true, false}) {
        SCOPED_TRACE(bracketed ? "bracketed paste" : "no bracketed paste");
        fs::remove(report);
        test::TScopedEnv command{"TSR_COMMAND", (test::FakeClaudePath().string() + (bracketed ? "" : " --fc-no-paste")).c_str()};
        Open();
        Form->OpenSession(QString::fromStdString(Project.string()));
        // "ready" in the report means the program in the tab has started and reads its input.
        ASSERT_TRUE(WaitUntil([&] { return test::ReadAll(report).find("ready\n") != std::string::npos; }));
        TTerminalPanel* t = Form->ActiveTerminal();
        ASSERT_NE(t, nullptr);
        if (bracketed) {
            // Clicking only once the panel has seen the request makes this round take the
            // bracketed path.
            ASSERT_TRUE(WaitUntil([&] { return t->BracketedPaste(); })) << "the stand-in asked for it";
        }
        ASSERT_TRUE(WaitUntil([&] { return Account().contains("12 / 45"); }));
        test::Button(*Form, "FBtnHelp")->click();
        ASSERT_TRUE(WaitUntil([&] { return test::ReadAll(report).find("line Explain in simple") != std::string::npos; }))
            << test::ReadAll(report);
        // A line typed after it arrives after everything the click sent was taken in.
        t->InsertText("/size\r");
        ASSERT_TRUE(WaitUntil([&] { return test::ReadAll(report).find("line /size") != std::string::npos; }, 15000));
        const std::string text = test::ReadAll(report);
        std::vector<std::string> lines;
        // Collects what follows each "\nline " up to its line end; 6 is the length of "\nline ",
        // so "\nline /size\n" yields "/size".
        for (size_t at = 0; (at = text.find("\nline ", at)) != std::string::npos; ++at)
            lines.push_back(text.substr(at + 6, text.find('\n', at + 1) - at - 6));
        // Exactly two submits: the whole explanation and "/size"; an explanation sent with bare
        // Enters would show up as more lines.
        ASSERT_EQ(lines.size(), 2u) << text;
        EXPECT_EQ(lines[1], "/size");
        const std::string& line = lines[0];
        EXPECT_EQ(line.rfind("Explain in simple, plain words how my Claude usage limits work", 0), 0u) << line;
        // The report writes line feeds inside one submitted line as a backslash and n; 27 % is 12
        // of 45, 26.7 rounded.
        EXPECT_NE(line.find("My current numbers:\\n- My plan: Pro (about 45 messages per rolling 5-hour window)\\n"
                            "- Used in the current 5-hour window: 12 of 45 messages (27 %), about 12.3k tokens\\n"
                            "- Current window resets at: "),
                  std::string::npos) << line;
        const std::string tail = "and whether I am close to any limit right now. Keep it short and beginner-friendly.";
        // std::min keeps substr from throwing when the line is shorter than tail, so a short line
        // fails the check instead of aborting.
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), tail.size())), tail) << line;
        EXPECT_EQ(text.find("paste Explain in simple") != std::string::npos, bracketed) << text;
        Form.reset();
    }
}

TEST_F(TUsageBarTest, TokenCountsTakeTheDecimalSeparatorOfTheUsersLocale) {
    const struct {
        const char* LcAll;
        const char* Tokens;
    } cases[] = {{"de_DE.UTF-8", "12,3k"}, {"C", "12.3k"}, {"C.UTF-8", "12.3k"}, {"en_ZZ.UTF-8", "12.3k"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.LcAll);
        test::TScopedEnv locale("LC_ALL", c.LcAll);
        std::error_code ec;
        // Removed so the wait for "ready" below sees this round's program and not the last one's.
        fs::remove(Dir / "report.txt", ec);
        WriteLog(12);
        Open();
        const QString tokens = QStringLiteral(" %1 tokens").arg(QString::fromUtf8(c.Tokens));
        ASSERT_TRUE(WaitUntil([&] { return Account().endsWith(tokens); })) << Account().toStdString();
        // The prompt typed into Claude tells the same figure.
        Form->OpenSession(QString::fromStdString(Project.string()));
        ASSERT_TRUE(WaitUntil([&] { return test::ReadAll(Dir / "report.txt").find("ready\n") != std::string::npos; }));
        test::Button(*Form, "FBtnHelp")->click();
        ASSERT_TRUE(WaitUntil([&] {
            // The typed explanation uses the same formatting, so under de_DE it reads "about 12,3k
            // tokens".
            return test::ReadAll(Dir / "report.txt").find(std::string("messages (27 %), about ") + c.Tokens + " tokens") !=
                   std::string::npos;
        })) << test::ReadAll(Dir / "report.txt");
        Form.reset();
    }
}

namespace {

// Top-level windows are searched by object name, so this also tells whether a closed page still
// exists.
QWidget* UsagePage() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("FUsagePage"))
            return w;
    return nullptr;
}

// What the page shows: the number of days with bars in its chart, "" before its first figures.
QString PageBars(QWidget* APage) {
    // runJavaScript answers later through the callback, which sets result and done while WaitUntil
    // runs events; "|| ''" turns a missing data-bars attribute into "".
    auto* view = APage->findChild<QWebEngineView*>(QStringLiteral("FUsagePageBrowser"));
    QString result;
    bool done = false;
    view->page()->runJavaScript(QStringLiteral("document.getElementById('chart').dataset.bars || ''"),
                                [&](const QVariant& AValue) {
                                    result = AValue.toString();
                                    done = true;
                                });
    WaitUntil([&] { return done; });
    return result;
}

} // namespace

TEST_F(TUsageBarTest, TheAccountLabelOpensTheUsagePageWhichGoesAwayWhenClosed) {
    WriteLog(3);
    Open();
    ASSERT_TRUE(WaitUntil([&] { return Account().contains("3 / 45 messages"); })) << Account().toStdString();
    QLabel* label = test::AccountLabel(*Form);
    // A left-button release at 5,5 inside the label, with the matching global point, is what opens
    // the page here.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), label->mapToGlobal(QPointF(5, 5)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(label, &release);
    QWidget* page = UsagePage();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    // The page draws the one day with a reply once its own refresh of the logs arrives.
    ASSERT_TRUE(WaitUntil([&] { return PageBars(page) == QStringLiteral("1"); }, 30000));

    // Enter on the label brings the same window back to the front instead of a second one.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(label, &enter);
    int pages = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        pages += w->objectName() == QStringLiteral("FUsagePage") ? 1 : 0;
    EXPECT_EQ(pages, 1);

    // Closed, the window, its view and its monitor are gone.
    QPointer<QWidget> watched = page;
    page->close();
    EXPECT_TRUE(WaitUntil([&] { return watched.isNull(); }));
    EXPECT_EQ(UsagePage(), nullptr);
}
