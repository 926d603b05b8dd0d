// The main window and what Claude Code reports through the hook relay: tabs that come back
// after a restart resuming their sessions, and a desktop notification when a tab behind starts
// waiting. The scripted Claude runs behind TSR_COMMAND; its reports are sent through the real
// relay program with the tab's own configuration, as Claude Code sends them. Notifications go
// over a session bus of the test's own to a stand-in notification server.
#include "u_formprobe.h"
#include "u_guitestenv.h"
#include "u_main.h"
#include "u_panelprobe.h"
#include "u_ini.h"
#include "u_missingfolder.h"
#include "u_settings.h"
#include "u_tablist.h"
#include "u_termpanel.h"
#include "u_testenv.h"
#include "u_usage.h"
#include "u_waitalerts.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <gtest/gtest.h>

#include <cstdio>

using namespace tsr;
using test::WaitUntil;
namespace fs = std::filesystem;

namespace {

// Runs the relay program with AInput, as Claude Code runs a hook, and waits for it to end.
void RelayHook(const TTerminalPanel* APanel, const std::string& AInput) {
    QProcess p;
    p.start(QStringLiteral(TSR_HOOK_RELAY), {QStringLiteral("--hook"), APanel->McpConfigPath()});
    ASSERT_TRUE(p.waitForStarted());
    p.write(QByteArray::fromStdString(AInput));
    p.closeWriteChannel();
    // The relay waits for the server's answer, which the UI thread does not owe: no event
    // loop is needed while it runs.
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAll().isEmpty());
}

std::string SessionStart(const std::string& AId, const fs::path& ATranscript) {
    return R"({"hook_event_name":"SessionStart","source":"startup","session_id":")" + AId +
           R"(","transcript_path":")" + ATranscript.string() + "\"}";
}

} // namespace

// A notification server as a desktop runs one: it records what it is asked to show and can
// report a click.
class TFakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct TShown {
        QString Summary;
        QString Body;
        QStringList Actions;
    };
    std::vector<TShown> Shown;

public slots:
    uint Notify(const QString&, uint, const QString&, const QString& ASummary, const QString& ABody,
                const QStringList& AActions, const QVariantMap&, int) {
        Shown.push_back({ASummary, ABody, AActions});
        return static_cast<uint>(Shown.size()) + 100;
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
};

class TSessionReportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ApplyDarkLook();
        fs::create_directories(Dir / "a");
        fs::create_directories(Dir / "b");
        fs::create_directories(Dir / "c");
        // Every test starts as a first start: no settings, no window's tabs waiting.
        std::error_code ec;
        fs::remove(SettingsFileName(), ec);
        for (int n = 1; n <= TTabListTuning::MaxWindows; ++n)
            fs::remove(TabListFileName(SettingsFileName(), n), ec);
        TUiDialogs::SetResponder([this](const TDialogRequest& r) {
            Asked.push_back(r);
            if (r.Kind == TDialogKind::PickFolder)
                return TDialogAnswer{!PickedFolder.empty(), QString::fromStdString(PickedFolder)};
            return TDialogAnswer{true, QString()};
        });
    }
    void TearDown() override {
        Form.reset();
        TUiDialogs::SetResponder(nullptr);
    }
    void Open() {
        Form = std::make_unique<TFormMain>(QStringList());
        Form->show();
        QApplication::processEvents();
    }
    bool SessionUp(int AIndex) {
        return WaitUntil([&] {
            TTerminalPanel* t = Form->TerminalAt(AIndex);
            return t && Probe(t).Session() != nullptr;
        });
    }
    std::string D(const char* ASub) const { return (Dir / ASub).string(); }
    // Every tab the windows' lists hold, as a restart would find them.
    static std::vector<TSavedTab> SavedTabs() {
        std::vector<TSavedTab> tabs;
        for (int n = 1; n <= TTabListTuning::MaxWindows; ++n) {
            const auto list = LoadTabList(SettingsFileName(), n);
            if (list)
                tabs.insert(tabs.end(), list->begin(), list->end());
        }
        return tabs;
    }
    static std::vector<std::string> SavedDirs() {
        std::vector<std::string> dirs;
        for (const TSavedTab& t : SavedTabs())
            dirs.push_back(t.Dir);
        return dirs;
    }
    std::string Screen(int AIndex) const {
        return Probe(Form->TerminalAt(AIndex))
            .Browser()
            ->ExecuteScriptWait("(function(){var r=document.querySelector('.xterm-rows');return r?r.innerText:'';})()", 5000)
            .toStdString();
    }
    // Where Claude Code keeps the transcript of AId started in ADir.
    fs::path Transcript(const std::string& ADir, const std::string& AId) const {
        return test::RunRoot() / "home" / ".claude" / "projects" / EncodeProjectDir(ADir) / (AId + ".jsonl");
    }

    test::TTempDir Dir;
    test::TScopedEnv Command{"TSR_COMMAND", test::FakeClaudePath().c_str()};
    test::TScopedEnv Report{"FAKECLAUDE_REPORT", (Dir / "report.txt").c_str()};
    std::unique_ptr<TFormMain> Form;
    std::vector<TDialogRequest> Asked;
    std::string PickedFolder;
};

TEST_F(TSessionReportsTest, ClosedTabsComeBackResumingTheirOwnSessions) {
    const std::string idA = "aaaaaaaa-1111-4111-8111-000000000001";
    const std::string idB = "bbbbbbbb-2222-4222-8222-000000000002";
    const std::string idC = "cccccccc-3333-4333-8333-000000000003"; // its transcript goes away
    Open();
    Form->OpenSessionWithTitle(QString::fromStdString(D("a")), QStringLiteral("Alpha"));
    Form->OpenSessionWithTitle(QString::fromStdString(D("b")), QStringLiteral("Beta"));
    Form->OpenSessionWithTitle(QString::fromStdString(D("c")), QStringLiteral("Gamma"));
    ASSERT_TRUE(SessionUp(0) && SessionUp(1) && SessionUp(2));
    const std::pair<const char*, std::string> ids[] = {{"a", idA}, {"b", idB}, {"c", idC}};
    for (int i = 0; i < 3; ++i) {
        const fs::path transcript = Transcript(D(ids[i].first), ids[i].second);
        fs::create_directories(transcript.parent_path());
        test::WriteAll(transcript, "{}\n");
        RelayHook(Form->TerminalAt(i), SessionStart(ids[i].second, transcript));
    }
    ASSERT_TRUE(WaitUntil([&] { return Form->TerminalAt(2)->ClaudeSessionId() == QString::fromStdString(idC); }));
    Form->close();
    Form.reset();
    fs::remove(Transcript(D("c"), idC));
    fs::remove(Dir / "report.txt");

    Open();
    ASSERT_TRUE(WaitUntil([&] { return Form->PageCount() == 3; }));
    ASSERT_TRUE(SessionUp(0) && SessionUp(1) && SessionUp(2));
    const std::pair<const char*, const char*> expected[] = {{"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Form->TerminalAt(i)->WorkingDir().toStdString(), D(expected[i].first));
        EXPECT_EQ(Form->TerminalAt(i)->Title().toStdString(), expected[i].second);
    }
    // Each child started with its own id; the one without a transcript started afresh.
    ASSERT_TRUE(WaitUntil([&] {
        const std::string r = test::ReadAll(Dir / "report.txt");
        return r.find("arg " + idA + "\n") != std::string::npos && r.find("arg " + idB + "\n") != std::string::npos;
    })) << test::ReadAll(Dir / "report.txt");
    const std::string report = test::ReadAll(Dir / "report.txt");
    EXPECT_NE(report.find("arg --resume\narg " + idA + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("arg --resume\narg " + idB + "\n"), std::string::npos) << report;
    EXPECT_EQ(report.find(idC), std::string::npos) << report;
    const auto screen = [&](int AIndex) {
        return Probe(Form->TerminalAt(AIndex))
            .Browser()
            ->ExecuteScriptWait("(function(){var r=document.querySelector('.xterm-rows');return r?r.innerText:'';})()", 5000)
            .toStdString();
    };
    EXPECT_TRUE(WaitUntil([&] { return screen(2).find("could not be resumed") != std::string::npos; })) << screen(2);

    // Turned off, the next start opens nothing.
    Form->close();
    Form.reset();
    EXPECT_EQ(SavedTabs().size(), 3u);
    TIniDocument ini(test::ReadAll(SettingsFileName()));
    ini.Set("Session", "RestoreTabs", "0");
    test::WriteAll(SettingsFileName(), ini.Text());
    Open();
    QApplication::processEvents();
    EXPECT_FALSE(WaitUntil([&] { return Form->PageCount() > 0; }, 2000));
}

// A window that ends without closing (killed, crashed) takes nothing with it: every change
// of its tabs is on disk the moment it happens.
TEST_F(TSessionReportsTest, EveryTabChangeIsSavedAtOnceAndSurvivesACrash) {
    Open();
    Form->OpenSessionWithTitle(QString::fromStdString(D("a")), QStringLiteral("Alpha"));
    Form->OpenSessionWithTitle(QString::fromStdString(D("b")), QStringLiteral("Beta"));
    Form->OpenSessionWithTitle(QString::fromStdString(D("c")), QStringLiteral("Gamma"));
    ASSERT_TRUE(SessionUp(0) && SessionUp(1) && SessionUp(2));
    EXPECT_EQ(SavedDirs(), (std::vector<std::string>{D("a"), D("b"), D("c")}));

    test::PageControl(*Form)->TabBar()->moveTab(0, 2); // dragged to the end
    EXPECT_EQ(SavedDirs(), (std::vector<std::string>{D("b"), D("c"), D("a")}));
    Form->CloseTab(1); // Gamma, confirmed
    ASSERT_EQ(Form->PageCount(), 2);
    EXPECT_EQ(SavedDirs(), (std::vector<std::string>{D("b"), D("a")}));

    // Gone without closing, as after kill -9: the next start has every tab that was open.
    Form.reset();
    Open();
    ASSERT_TRUE(WaitUntil([&] { return Form->PageCount() == 2; }));
    EXPECT_EQ(Form->TerminalAt(0)->WorkingDir().toStdString(), D("b"));
    EXPECT_EQ(Form->TerminalAt(0)->Title(), QStringLiteral("Beta"));
    EXPECT_EQ(Form->TerminalAt(1)->WorkingDir().toStdString(), D("a"));
    EXPECT_EQ(Form->TerminalAt(1)->Title(), QStringLiteral("Alpha"));
    EXPECT_FALSE(WaitUntil([&] { return Form->PageCount() > 2; }, 1000)) << "each tab once";
}

// Claude names its session as it starts, but writes nothing to resume before it is talked to.
TEST_F(TSessionReportsTest, ATabNeverTalkedInStartsAfreshWithoutComplaint) {
    const std::string id = "dddddddd-4444-4444-8444-000000000004";
    Open();
    Form->OpenSessionWithTitle(QString::fromStdString(D("a")), QStringLiteral("Quiet"));
    ASSERT_TRUE(SessionUp(0));
    RelayHook(Form->TerminalAt(0), SessionStart(id, Transcript(D("a"), id)));
    ASSERT_TRUE(WaitUntil([&] { return Form->TerminalAt(0)->ClaudeSessionId() == QString::fromStdString(id); }));
    Form->close();
    Form.reset();
    fs::remove(Dir / "report.txt");

    Open();
    ASSERT_TRUE(WaitUntil([&] { return Form->PageCount() == 1; }));
    ASSERT_TRUE(SessionUp(0));
    ASSERT_TRUE(WaitUntil([&] { return Screen(0).find("fakeclaude ready") != std::string::npos; })) << Screen(0);
    EXPECT_EQ(Screen(0).find("could not be resumed"), std::string::npos) << Screen(0);
    EXPECT_EQ(test::ReadAll(Dir / "report.txt").find("--resume"), std::string::npos);

    // Once talked in, the session is worth resuming: the list has it at once, not at closing.
    const fs::path transcript = Transcript(D("a"), id);
    fs::create_directories(transcript.parent_path());
    test::WriteAll(transcript, "{}\n");
    RelayHook(Form->TerminalAt(0), SessionStart(id, transcript));
    EXPECT_TRUE(WaitUntil([&] { return SavedTabs().size() == 1 && SavedTabs()[0].SessionId == id; }));
}

// At a start the window may hand the keyboard to the tab strip before the terminal can take
// it: what the user types there is still meant for the session, and reaches it in order.
TEST_F(TSessionReportsTest, KeysThatReachTheTabStripGoToTheSession) {
    test::WriteAll(SettingsFileName(), "[Tabs]\nCount=1\nDir1=" + D("a") + "\nTitle1=Here\n");
    Open();
    ASSERT_TRUE(WaitUntil([&] { return Form->PageCount() == 1; }));
    QTabBar* bar = test::PageControl(*Form)->TabBar();
    for (const char c : std::string("hi\r")) {
        const int key = c == '\r' ? int(Qt::Key_Return) : int(Qt::Key_A) + (c - 'a');
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(QChar(c)));
        QApplication::sendEvent(bar, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(QChar(c)));
        QApplication::sendEvent(bar, &release);
    }
    EXPECT_TRUE(WaitUntil([&] { return test::ReadAll(Dir / "report.txt").find("line hi\n") != std::string::npos; }))
        << test::ReadAll(Dir / "report.txt");
    // Keys the strip has a use of (moving between tabs) stay its own.
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(bar, &right);
    EXPECT_EQ(test::ReadAll(Dir / "report.txt").find("\\x1b[C"), std::string::npos);
}

// A restored tab whose folder is gone starts Claude nowhere: it says so, and the user picks
// another folder or closes it. Meanwhile it stays in the saved list.
TEST_F(TSessionReportsTest, ARestoredTabWhoseFolderIsGoneAsksInsteadOfMovingElsewhere) {
    const std::string gone1 = D("renamed"), gone2 = D("unplugged");
    // The list as older versions kept it.
    test::WriteAll(SettingsFileName(), "[Session]\nLastWorkDir=" + D("b") + "\n[Tabs]\nCount=3\nDir1=" + D("a") +
                                           "\nTitle1=Here\nDir2=" + gone1 + "\nTitle2=Moved\nSessionId2=eeee-5555\nDir3=" +
                                           gone2 + "\nTitle3=Away\n");
    Open();
    ASSERT_TRUE(WaitUntil([&] { return Form->PageCount() == 3; }));
    ASSERT_TRUE(SessionUp(0));
    for (int i : {1, 2}) {
        EXPECT_EQ(Form->TerminalAt(i), nullptr) << "no Claude started for tab " << i;
        auto* text = test::PageControl(*Form)->Page(i)->findChild<QLabel*>(QStringLiteral("FMissingFolderText"));
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->text().contains(QString::fromStdString(i == 1 ? gone1 : gone2))) << text->text().toStdString();
    }
    EXPECT_EQ(test::PageControl(*Form)->TabBar()->tabText(1), QStringLiteral("Moved"));
    EXPECT_EQ(SavedDirs(), (std::vector<std::string>{D("a"), gone1, gone2})) << "kept while undecided";
    const auto button = [&](int APage, const char* AName) {
        return test::PageControl(*Form)->Page(APage)->findChild<QPushButton*>(QString::fromUtf8(AName));
    };

    // Switched to, such a tab puts the keyboard on its first button, wherever it was before
    // (a terminal's view need not sit inside its page).
    test::PageControl(*Form)->SetActiveIndex(0);
    test::PageControl(*Form)->TabBar()->setFocus();
    test::PageControl(*Form)->SetActiveIndex(1);
    EXPECT_EQ(Form->focusWidget(), button(1, "FBtnPickFolder"));

    // Another folder: the session starts there, with the tab's title.
    PickedFolder = D("c");
    button(1, "FBtnPickFolder")->click();
    ASSERT_TRUE(WaitUntil([&] { return Form->TerminalAt(1) != nullptr; }));
    EXPECT_EQ(Form->TerminalAt(1)->WorkingDir().toStdString(), D("c"));
    EXPECT_EQ(Form->TerminalAt(1)->Title(), QStringLiteral("Moved"));
    ASSERT_TRUE(SessionUp(1));

    // Closed: it goes, asking nothing (nothing runs in it).
    const size_t asked = Asked.size();
    button(2, "FBtnCloseTab")->click();
    ASSERT_TRUE(WaitUntil([&] { return Form->PageCount() == 2; }));
    EXPECT_EQ(Asked.size(), asked);
    EXPECT_EQ(SavedDirs(), (std::vector<std::string>{D("a"), D("c")}));
}

// The test program's session bus: started before the first test (whatever in the program
// first asks for the bus makes its connection, and keeps it), ended after the last.
class TSessionBus : public ::testing::Environment {
public:
    void SetUp() override { Address(); }
    static QString Address() {
        if (!GBus) {
            GBus = new QProcess();
            GBus->start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
            if (!GBus->waitForStarted() || !GBus->waitForReadyRead(10000))
                return QString();
            GAddress = QString::fromUtf8(GBus->readLine()).trimmed();
            qputenv("DBUS_SESSION_BUS_ADDRESS", GAddress.toUtf8());
        }
        return GAddress;
    }
    void TearDown() override {
        if (!GBus)
            return;
        GBus->kill();
        GBus->waitForFinished(5000);
        delete GBus;
        GBus = nullptr;
    }

private:
    static inline QProcess* GBus = nullptr;
    static inline QString GAddress;
};
[[maybe_unused]] const auto* const GSessionBusEnv = ::testing::AddGlobalTestEnvironment(new TSessionBus);

class TWaitNotifyTest : public TSessionReportsTest {
protected:
    void SetUp() override {
        TSessionReportsTest::SetUp();
        // A session bus of our own, for this whole test program (the program's connection to
        // the bus is made once); it ends with the program.
        const QString address = TSessionBus::Address();
        ASSERT_FALSE(address.isEmpty()) << "dbus-daemon is missing: run scripts/setup.sh";
        Server = QDBusConnection::connectToBus(address, QStringLiteral("fake-notifications"));
        ASSERT_TRUE(Server.isConnected());
        ASSERT_TRUE(Server.registerService(QStringLiteral("org.freedesktop.Notifications")));
        ASSERT_TRUE(Server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &Fake,
                                          QDBusConnection::ExportAllSlots));
    }
    void TearDown() override {
        TSessionReportsTest::TearDown();
        Server.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        Server.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    }
    void Click(uint AId) {
        QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                    QStringLiteral("org.freedesktop.Notifications"),
                                                    QStringLiteral("ActionInvoked"));
        m << AId << QStringLiteral("default");
        Server.send(m);
    }
    // Two tabs with running sessions, "Behind" and "In front", in an active window.
    bool OpenBehindAndInFront() {
        Open();
        Form->OpenSessionWithTitle(QString::fromStdString(D("a")), QStringLiteral("Behind"));
        Form->OpenSessionWithTitle(QString::fromStdString(D("b")), QStringLiteral("In front"));
        if (!SessionUp(0) || !SessionUp(1))
            return false;
        Form->activateWindow();
        return true;
    }
    TFakeNotifications Fake;
    QDBusConnection Server{QString()};
};

TEST_F(TWaitNotifyTest, ABackgroundTabThatStartsWaitingRaisesOneNotification) {
    ASSERT_TRUE(OpenBehindAndInFront());
    TTerminalPanel* behind = Form->TerminalAt(0);
    ASSERT_EQ(Form->ActiveTerminal(), Form->TerminalAt(1));

    const std::string ask = R"({"hook_event_name":"Notification","session_id":"s1","notification_type":"permission_prompt",)"
                            R"("message":"Claude needs your permission to use current_url"})";
    RelayHook(behind, ask);
    ASSERT_TRUE(WaitUntil([&] { return behind->Waiting(); }));
    ASSERT_TRUE(WaitUntil([&] { return Fake.Shown.size() == 1; }));
    EXPECT_EQ(Fake.Shown[0].Summary, QStringLiteral("Behind"));
    EXPECT_EQ(Fake.Shown[0].Body, QStringLiteral("Claude needs your permission to use current_url"));
    EXPECT_TRUE(Fake.Shown[0].Actions.contains(QStringLiteral("default")));
    // The same wait told again, and the tab's blinking: still one.
    RelayHook(behind, ask);
    EXPECT_FALSE(WaitUntil([&] { return Fake.Shown.size() > 1; }, 2000));

    // The click brings the window up on that tab.
    Click(101);
    EXPECT_TRUE(WaitUntil([&] { return Form->ActiveTerminal() == behind; }));

    // The answer ends the wait; the other tab, now behind, starts one of its own.
    RelayHook(behind, R"({"hook_event_name":"UserPromptSubmit"})");
    ASSERT_TRUE(WaitUntil([&] { return !behind->Waiting(); }));
    RelayHook(Form->TerminalAt(1), ask);
    ASSERT_TRUE(WaitUntil([&] { return Form->TerminalAt(1)->Waiting(); }));
    EXPECT_TRUE(WaitUntil([&] { return Fake.Shown.size() == 2; }));
    EXPECT_EQ(Fake.Shown.back().Summary, QStringLiteral("In front"));
}

TEST_F(TWaitNotifyTest, ABackgroundTabThatFinishedStaysIdleWhenClaudeCodeSaysTheInputWaits) {
    ASSERT_TRUE(OpenBehindAndInFront());
    TTerminalPanel* behind = Form->TerminalAt(0);

    RelayHook(behind, R"({"hook_event_name":"UserPromptSubmit","session_id":"s1"})");
    RelayHook(behind, R"({"hook_event_name":"Stop","session_id":"s1"})");
    // What Claude Code sends a minute after that when its terminal has no focus.
    RelayHook(behind, R"({"hook_event_name":"Notification","session_id":"s1","notification_type":"idle_prompt",)"
                      R"("message":"Claude is waiting for your input"})");
    ASSERT_TRUE(WaitUntil([&] { return behind->LastHookEvent() == QStringLiteral("Notification"); }));
    EXPECT_FALSE(behind->Waiting());
    // A real question afterwards is the first and only notification.
    RelayHook(behind, R"({"hook_event_name":"Notification","session_id":"s1","notification_type":"permission_prompt",)"
                      R"("message":"Claude needs your permission to use Bash"})");
    ASSERT_TRUE(WaitUntil([&] { return !Fake.Shown.empty(); }));
    EXPECT_EQ(Fake.Shown.front().Body, QStringLiteral("Claude needs your permission to use Bash"));
    EXPECT_EQ(Fake.Shown.size(), 1u);
}

#include "test_sessionreports.moc"
