// The real Claude Code (the pinned package) in tabs, offline against a stand-in Messages API of
// our own: its hooks and status line reach the tab through the relay program, and the tab's
// state, session and usage follow what it reports.
#include "u_fakeanthropic.h"
#include "u_panelprobe.h"
#include "u_guitestenv.h"
#include "u_termpanel.h"
#include "u_testenv.h"
#include "u_usage.h"
#include "u_usagelabels.h"

#include <QApplication>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

using namespace tsr;
using test::WaitUntil;
namespace fs = std::filesystem;
using nlohmann::json;
using TClock = std::chrono::steady_clock;

namespace {

constexpr const char* kKey = "sk-ant-offline-test-key-0123456789abcdef";
constexpr const char* kSessionTool = "mcp__session-browser__current_url";

// One tab in a window of its own, as the main window holds it.
struct TTab;
void Say(TTab& ATab, const QString& AText);

struct TTab {
    std::unique_ptr<QWidget> Window;
    TTerminalPanel* Panel = nullptr;
    // When the tab first turned busy, and which hook had spoken last at that moment.
    std::optional<TClock::time_point> BusyAt;
    QString BusyBy;

    explicit TTab(const fs::path& ADir) {
        Window = std::make_unique<QWidget>();
        Window->resize(1000, 640);
        auto* layout = new QVBoxLayout(Window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        Panel = new TTerminalPanel(Window.get(), QString::fromStdString(ADir.string()));
        Panel->OnBusyChanged = [this](TTerminalPanel* p) {
            if (p->Busy() && !BusyAt) {
                BusyAt = TClock::now();
                BusyBy = p->LastHookEvent();
            }
        };
        layout->addWidget(Panel);
        Window->show();
        Panel->InitTerminal();
    }
    ~TTab() {
        delete Panel;
        Window.reset();
    }
    std::string Screen() const {
        return Probe(Panel)
            .Browser()
            ->ExecuteScriptWait("(function(){var r=document.querySelector('.xterm-rows');return r?r.innerText:'';})()", 5000)
            .toStdString();
    }
};

// Types a prompt as a person does: the text, and Enter once the prompt shows it.
void Say(TTab& ATab, const QString& AText) {
    ATab.Panel->InsertText(AText);
    EXPECT_TRUE(WaitUntil([&] { return ATab.Screen().find(AText.toStdString()) != std::string::npos; }));
    ATab.Panel->InsertText(QStringLiteral("\r"));
}

} // namespace

class ClaudeHooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(TSR_CLAUDE_CODE)) << "Claude Code is missing: run scripts/setup.sh (npm ci in tests/claudecode)";
        const fs::path home = test::RunRoot() / "home";
        fs::create_directories(home / ".claude");
        // A user who has been through the first screens, with a status line and a hook of their own.
        json projects = json::object();
        for (const fs::path& d : {Work.Path(), fs::weakly_canonical(Work.Path())})
            projects[d.string()] = {{"hasTrustDialogAccepted", true}, {"hasCompletedProjectOnboarding", true}};
        const std::string key = kKey;
        test::WriteAll(home / ".claude.json",
                       json{{"hasCompletedOnboarding", true},
                            {"theme", "dark"},
                            {"projects", projects},
                            {"customApiKeyResponses", {{"approved", {key.substr(key.size() - 20)}}, {"rejected", json::array()}}}}
                           .dump());
        test::WriteAll(home / ".claude" / "settings.json",
                       json{{"statusLine", {{"type", "command"}, {"command", "echo USERLINE-$((6*7))"}}},
                            {"hooks",
                             {{"UserPromptSubmit",
                               {{{"hooks", {{{"type", "command"}, {"command", "echo ran >> '" + (Work / "user-hook.txt").string() + "'"}}}}}}}}}}
                           .dump());
    }

    test::TTempDir Work;
    test::TFakeAnthropic Api{kSessionTool};
    // The permission mode that asks before a tool runs, whatever this version's default is.
    const std::string Command = "\"" + std::string(TSR_CLAUDE_CODE) + "\" --permission-mode default";
    test::TScopedEnv Cmd{"TSR_COMMAND", Command.c_str()};
    test::TScopedEnv Base{"ANTHROPIC_BASE_URL", Api.BaseUrl().c_str()};
    test::TScopedEnv Key{"ANTHROPIC_API_KEY", kKey};
    test::TScopedEnv NoUpdate{"DISABLE_AUTOUPDATER", "1"};
    test::TScopedEnv Quiet{"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"};
    // The session tools offered directly, not behind a tool search the stand-in cannot do.
    test::TScopedEnv NoSearch{"ENABLE_TOOL_SEARCH", "false"};
};

TEST_F(ClaudeHooksTest, HooksDriveTheStateAndTheStatusLineReachesTheTab) {
    TTab tab(Work.Path());
    ASSERT_TRUE(WaitUntil([&] { return !tab.Panel->ClaudeSessionId().isEmpty(); }, 60000))
        << "no SessionStart from Claude Code\n" << tab.Screen();
    EXPECT_FALSE(tab.Panel->TranscriptPath().isEmpty());
    EXPECT_FALSE(tab.Panel->Busy());

    // A prompt: busy through the hook before the request reaches the API, idle after Stop.
    Say(tab, QStringLiteral("hello tokens 50"));
    ASSERT_TRUE(WaitUntil([&] { return tab.Panel->LastHookEvent() == QStringLiteral("Stop"); }, 60000)) << tab.Screen();
    ASSERT_TRUE(tab.BusyAt);
    EXPECT_EQ(tab.BusyBy.toStdString(), "UserPromptSubmit");
    const auto requests = Api.ConversationRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_LE(*tab.BusyAt, requests.front()) << "the tab turned busy only after Claude asked the API";
    EXPECT_FALSE(tab.Panel->Busy());
    EXPECT_TRUE(WaitUntil([&] { return tab.Screen().find("Reply") != std::string::npos; }));
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(Work / "user-hook.txt"); })) << "the user's own hook runs too";

    // The status line: relayed to the tab, and the user's own line still printed.
    EXPECT_TRUE(WaitUntil([&] { return tab.Panel->StatusLineSeen(); }, 30000));
    EXPECT_TRUE(WaitUntil([&] { return tab.Screen().find("USERLINE-42") != std::string::npos; }, 30000)) << tab.Screen();

    // A session tool Claude must ask for: the permission question makes the tab wait.
    Say(tab, QStringLiteral("please use the tool"));
    ASSERT_TRUE(WaitUntil([&] { return tab.Panel->Waiting(); }, 60000)) << tab.Screen();
    EXPECT_TRUE(WaitUntil([&] { return tab.Panel->LastHookEvent() == QStringLiteral("Notification"); }, 30000))
        << tab.Panel->LastHookEvent().toStdString();
    EXPECT_FALSE(tab.Panel->WaitMessage().isEmpty());
    tab.Panel->InsertText(QStringLiteral("\r")); // "Yes"
    ASSERT_TRUE(WaitUntil([&] { return Api.ToolResultsSeen() == 1; }, 60000)) << tab.Screen();
    EXPECT_TRUE(WaitUntil([&] { return tab.Panel->LastHookEvent() == QStringLiteral("Stop") && !tab.Panel->Waiting(); }, 60000));
}

TEST_F(ClaudeHooksTest, TwoTabsInOneFolderCountTheirOwnTranscripts) {
    TTab a(Work.Path());
    TTab b(Work.Path());
    ASSERT_TRUE(WaitUntil([&] { return !a.Panel->ClaudeSessionId().isEmpty() && !b.Panel->ClaudeSessionId().isEmpty(); }, 60000));
    EXPECT_NE(a.Panel->ClaudeSessionId(), b.Panel->ClaudeSessionId());
    Say(a, QStringLiteral("first tokens 700"));
    ASSERT_TRUE(WaitUntil([&] { return a.Panel->LastHookEvent() == QStringLiteral("Stop"); }, 60000)) << a.Screen();
    Say(b, QStringLiteral("second tokens 9"));
    ASSERT_TRUE(WaitUntil([&] { return b.Panel->LastHookEvent() == QStringLiteral("Stop"); }, 60000)) << b.Screen();

    const auto since = std::chrono::time_point_cast<std::chrono::milliseconds>(a.Panel->StartedAt()) - std::chrono::minutes(1);
    TSessionStats sa, sb, folder;
    // Claude Code writes its transcript as it goes; wait until both replies are in.
    ASSERT_TRUE(WaitUntil([&] {
        TUsageTracker tracker;
        tracker.Refresh();
        const auto snap = tracker.Snapshot();
        sa = TabSessionStats(*snap, Work.Path().string(), a.Panel->TranscriptPath().toStdString(), since);
        sb = TabSessionStats(*snap, Work.Path().string(), b.Panel->TranscriptPath().toStdString(), since);
        folder = TabSessionStats(*snap, Work.Path().string(), fs::path(), since);
        return sa.Tokens >= 700 && sb.Tokens >= 9;
    }, 30000)) << sa.Tokens << " " << sb.Tokens;
    EXPECT_LT(sb.Tokens, 700) << "the second tab counts the first one's reply";
    EXPECT_EQ(folder.Tokens, sa.Tokens + sb.Tokens) << "without hooks, the folder rule counts both";
    EXPECT_NE(SessionLabelText(sa), SessionLabelText(sb));
}

TEST_F(ClaudeHooksTest, TextTypedAtTheIdlePromptLeavesTheTabIdle) {
    TTab tab(Work.Path());
    ASSERT_TRUE(WaitUntil([&] { return !tab.Panel->ClaudeSessionId().isEmpty(); }, 60000))
        << "no SessionStart from Claude Code\n" << tab.Screen();
    // Whatever the screen says is judged once the grace after the last hook is over; this
    // long after the screen spoke, it would have been.
    const int judged = static_cast<int>(TStateTuning::HookGrace.count()) + 1000;

    // Text that reads like a question: the page sees one, the tab knows better.
    tab.Panel->InsertText(QStringLiteral("Would you like 1. Yes"));
    ASSERT_TRUE(WaitUntil([&] { return Probe(tab.Panel).ScreenState() == "wait"; })) << tab.Screen();
    EXPECT_FALSE(WaitUntil([&] { return tab.Panel->Waiting(); }, judged)) << "typed text blinks the tab red";

    // Text that reads like work.
    tab.Panel->InsertText(QStringLiteral(" count 12 tokens"));
    ASSERT_TRUE(WaitUntil([&] { return Probe(tab.Panel).ScreenState() == "busy"; })) << tab.Screen();
    EXPECT_FALSE(WaitUntil([&] { return tab.Panel->Busy() || tab.Panel->Waiting(); }, judged)) << "typed text turns the tab blue";

    // Sent, it is a prompt like any other: busy through its hook, idle after Stop, and the
    // prompt's text in the history above the input changes nothing.
    tab.Panel->InsertText(QStringLiteral("\r"));
    ASSERT_TRUE(WaitUntil([&] { return tab.Panel->LastHookEvent() == QStringLiteral("Stop"); }, 60000)) << tab.Screen();
    ASSERT_TRUE(tab.BusyAt);
    EXPECT_EQ(tab.BusyBy.toStdString(), "UserPromptSubmit");
    EXPECT_FALSE(WaitUntil([&] { return tab.Panel->Busy() || tab.Panel->Waiting(); }, judged)) << tab.Screen();
}

TEST_F(ClaudeHooksTest, AFinishedReplyStaysIdleWhenClaudeCodeSaysTheInputWaits) {
    // Claude Code tells of a prompt left alone after this long (a minute by default).
    const fs::path config = test::RunRoot() / "home" / ".claude.json";
    json settings = json::parse(test::ReadAll(config));
    settings["messageIdleNotifThresholdMs"] = 500;
    test::WriteAll(config, settings.dump());

    TTab tab(Work.Path());
    ASSERT_TRUE(WaitUntil([&] { return !tab.Panel->ClaudeSessionId().isEmpty(); }, 60000))
        << "no SessionStart from Claude Code\n" << tab.Screen();
    Say(tab, QStringLiteral("hello"));
    ASSERT_TRUE(WaitUntil([&] { return tab.Panel->LastHookEvent() == QStringLiteral("Stop"); }, 60000)) << tab.Screen();
    ASSERT_TRUE(WaitUntil([&] { return tab.Panel->LastHookEvent() == QStringLiteral("Notification"); }, 60000))
        << "no idle notice from Claude Code";
    EXPECT_FALSE(tab.Panel->Waiting()) << tab.Panel->WaitMessage().toStdString();
    EXPECT_FALSE(tab.Panel->Busy());
}

TEST_F(ClaudeHooksTest, AReplyInterruptedWithEscIsIdleAndStaysSo) {
    TTab tab(Work.Path());
    ASSERT_TRUE(WaitUntil([&] { return !tab.Panel->ClaudeSessionId().isEmpty(); }, 60000))
        << "no SessionStart from Claude Code\n" << tab.Screen();
    const int judged = static_cast<int>(TStateTuning::HookGrace.count()) + 1000;

    // A reply that does not come: Claude Code works until Esc stops it. No hook tells of
    // that; the prompt coming back on the screen does.
    Say(tab, QStringLiteral("take your time"));
    ASSERT_TRUE(WaitUntil([&] { return tab.Panel->Busy() && Probe(tab.Panel).ScreenState() == "busy"; }, 60000))
        << tab.Screen();
    Probe(tab.Panel).Session()->WriteBytes("\x1b");
    ASSERT_TRUE(WaitUntil([&] { return !tab.Panel->Busy(); }, 30000)) << tab.Screen();
    EXPECT_FALSE(tab.Panel->Waiting());

    // The turn is over: what is typed now is the user's text, as after Stop.
    tab.Panel->InsertText(QStringLiteral("Would you like 1. Yes"));
    ASSERT_TRUE(WaitUntil([&] { return Probe(tab.Panel).ScreenState() == "wait"; })) << tab.Screen();
    EXPECT_FALSE(WaitUntil([&] { return tab.Panel->Waiting(); }, judged)) << "typed text blinks the tab red";
}
