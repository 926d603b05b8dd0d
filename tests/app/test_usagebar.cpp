// The usage labels of the status bar over a log tree written like Claude Code's.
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
#include <ctime>
#include <gtest/gtest.h>

using namespace tsr;
using test::WaitUntil;
namespace fs = std::filesystem;

namespace {


std::string IsoUtc(int ASecondsAgo) {
    const std::time_t t = std::time(nullptr) - ASecondsAgo;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
    return buf;
}

class TUsageBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        ApplyDarkLook();
        fs::create_directories(Project);
        const fs::path ini = test::RunRoot() / "appdata" / "tessarine" / "settings.ini";
        fs::create_directories(ini.parent_path());
        test::WriteAll(ini, "[Usage]\nPlan=pro\n");
        TUiDialogs::SetResponder([this](const TDialogRequest& r) {
            Warnings.push_back(r.Text);
            return TDialogAnswer{};
        });
    }
    void TearDown() override {
        Form.reset();
        TUiDialogs::SetResponder(nullptr);
        std::error_code ec;
        fs::remove_all(test::RunRoot() / "home" / ".claude", ec);
        fs::remove(test::RunRoot() / "appdata" / "tessarine" / "settings.ini", ec);
    }
    // AMessages prompts and one reply of 12,345 tokens, a few minutes ago, in one project.
    void WriteLog(int AMessages) {
        const fs::path dir = test::RunRoot() / "home" / ".claude" / "projects" / EncodeProjectDir(Project.string());
        fs::create_directories(dir);
        std::string text;
        for (int i = 0; i < AMessages; ++i)
            text += R"({"type":"user","timestamp":")" + IsoUtc(300 - i) +
                    R"(","message":{"role":"user","content":"question"}})" "\n";
        text += R"({"type":"assistant","timestamp":")" + IsoUtc(60) +
                R"(","requestId":"r1","message":{"id":"m1","usage":{"input_tokens":12000,"output_tokens":345}}})" "\n";
        test::WriteAll(dir / "session.jsonl", text);
    }
    void Open() {
        Form = std::make_unique<TFormMain>(QStringList{});
        Form->resize(1280, 860);
        Form->show();
        Form->UsageTimer()->setInterval(50);
    }
    QString Account() const { return Form->AccountLabel()->text(); }

    test::TTempDir Dir;
    fs::path Project = Dir / "proj";
    test::TScopedEnv Command{"TSR_COMMAND", test::FakeClaudePath().c_str()};
    test::TScopedEnv Report{"FAKECLAUDE_REPORT", (Dir / "report.txt").c_str()};
    std::unique_ptr<TFormMain> Form;
    std::vector<QString> Warnings;
};

} // namespace

TEST_F(TUsageBarTest, AccountLabelTextAndColourFollowThePlan) {
    const struct {
        int Messages;
        const char* Colour;
    } cases[] = {{33, "rgb(212,212,212)"}, {34, "rgb(229,165,12)"}, {41, "rgb(224,48,48)"}};
    for (const auto& c : cases) {
        WriteLog(c.Messages);
        Open();
        const QString expected = QStringLiteral("%1 / 45 messages").arg(c.Messages);
        ASSERT_TRUE(WaitUntil([&] { return Account().contains(expected); })) << Account().toStdString();
        EXPECT_TRUE(Account().startsWith("Pro (5h): ")) << Account().toStdString();
        EXPECT_TRUE(Account().endsWith(" tokens")) << "a wide window shows the whole text";
        EXPECT_TRUE(Form->AccountLabel()->styleSheet().contains(c.Colour)) << c.Messages;
        // Without a tab there is no session label.
        EXPECT_FALSE(Form->SessionLabel()->isVisible());
        // The command-line report tells the same figures.
        std::ostringstream out, err;
        ASSERT_EQ(RunUsageReport({"--usage-report"}, out, err), 0) << err.str();
        const auto report = nlohmann::json::parse(out.str());
        EXPECT_EQ(report["block"]["messages"], c.Messages);
        EXPECT_EQ(report["block"]["tokens"], 12345);
        EXPECT_EQ(report["plan"]["display"], "Pro");
        EXPECT_TRUE(Account().contains(" 12.3k tokens")) << Account().toStdString();
        Form.reset();
    }
}

TEST_F(TUsageBarTest, NarrowWindowsDropPiecesAndTheSessionLabel) {
    WriteLog(9);
    Open();
    Form->OpenSession(QString::fromStdString(Project.string()));
    ASSERT_TRUE(WaitUntil([&] { return Form->SessionLabel()->isVisible(); })) << "a tab shows its session";
    EXPECT_TRUE(Form->SessionLabel()->text().startsWith("Session: ")) << Form->SessionLabel()->text().toStdString();
    Form->resize(760, 600);
    ASSERT_TRUE(WaitUntil([&] { return !Account().endsWith(" tokens"); }));
    EXPECT_TRUE(Account().contains("9 / 45 messages")) << Account().toStdString();
    EXPECT_FALSE(Form->SessionLabel()->isVisible()) << "less than 70 pixels left for it";
    Form->resize(560, 600);
    ASSERT_TRUE(WaitUntil([&] { return !Account().startsWith("Pro"); }));
    EXPECT_TRUE(Account().startsWith("9 / 45 messages")) << Account().toStdString();
}

TEST_F(TUsageBarTest, ExplainTypesThePromptIntoTheActiveSession) {
    WriteLog(12);
    Open();
    Form->Button("FBtnHelp")->click();
    ASSERT_EQ(Warnings.size(), 1u);
    EXPECT_EQ(Warnings[0], "Open a Claude session first - the explanation is inserted into the active session.");
    Form->OpenSession(QString::fromStdString(Project.string()));
    ASSERT_TRUE(WaitUntil([&] { return test::ReadAll(Dir / "report.txt").find("ready\n") != std::string::npos; }));
    ASSERT_TRUE(WaitUntil([&] { return Account().contains("12 / 45"); }));
    Form->Button("FBtnHelp")->click();
    ASSERT_TRUE(WaitUntil([&] {
        return test::ReadAll(Dir / "report.txt").find("line Explain in simple, plain words how my Claude usage limits work") !=
               std::string::npos;
    })) << test::ReadAll(Dir / "report.txt");
    EXPECT_NE(test::ReadAll(Dir / "report.txt").find("- Used in the current 5-hour window: 12 of 45 messages (27 %), about 12.3k tokens"),
              std::string::npos);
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
        fs::remove(Dir / "report.txt", ec);
        WriteLog(12);
        Open();
        const QString tokens = QStringLiteral(" %1 tokens").arg(QString::fromUtf8(c.Tokens));
        ASSERT_TRUE(WaitUntil([&] { return Account().endsWith(tokens); })) << Account().toStdString();
        // The prompt typed into Claude tells the same figure.
        Form->OpenSession(QString::fromStdString(Project.string()));
        ASSERT_TRUE(WaitUntil([&] { return test::ReadAll(Dir / "report.txt").find("ready\n") != std::string::npos; }));
        Form->Button("FBtnHelp")->click();
        ASSERT_TRUE(WaitUntil([&] {
            return test::ReadAll(Dir / "report.txt").find(std::string("messages (27 %), about ") + c.Tokens + " tokens") !=
                   std::string::npos;
        })) << test::ReadAll(Dir / "report.txt");
        Form.reset();
    }
}
