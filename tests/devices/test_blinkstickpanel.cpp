// A session tab lighting its BlinkSticks, end to end: the real panel with its page and the
// scripted stand-in for Claude, the sticks behind the recording fake backend.
#include "u_panelprobe.h"
#include "u_blinkstick.h"
#include "u_blinkstickqueue.h"
#include "u_browsercontrol.h"
#include "u_guitestenv.h"
#include "u_hidapi.h"
#include "u_hidfake.h"
#include "u_termpanel.h"
#include "u_testenv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace tsr;
using test::TFakeHid;
using test::TSentReport;
using test::WaitUntil;

namespace {

constexpr const char* kStickA = "/dev/hidraw4";
constexpr const char* kStickB = "/dev/hidraw5";
const TBlinkStickColor kRed{255, 0, 0}, kBlue{0, 48, 255}, kGreen{0, 255, 0}, kOff{0, 0, 0};

class TBlinkStickPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake backend lists both sticks under the BlinkStick vendor and product ids before it
        // is installed, so the panel can find either path.
        Hid.Add(TFakeHid::Device(kStickA, BlinkStickVendorId, BlinkStickProductId, "A", "", 4));
        Hid.Add(TFakeHid::Device(kStickB, BlinkStickVendorId, BlinkStickProductId, "B", "", 4));
        // From here on, the panel and the shared stick queue send their reports into this fake;
        // TearDown sets it back to nullptr.
        SetAppHidBackend(&Hid);
        Command = std::make_unique<test::TScopedEnv>(
            "TSR_COMMAND", ("\"" + test::FakeClaudePath().string() + "\" --fc-work-ms 3000").c_str());
        Window = std::make_unique<QWidget>();
        Window->resize(900, 600);
        auto* layout = new QVBoxLayout(Window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        Panel = new TTerminalPanel(Window.get(), QString::fromStdString(Dir.Path().string()));
        layout->addWidget(Panel);
        Window->show();
        Panel->InitTerminal();
        ASSERT_TRUE(WaitUntil([&] { return Screen().find("fakeclaude ready") != std::string::npos; }));
    }
    void TearDown() override {
        // Panel is a child of Window, so it is deleted first; a test that deleted it already left
        // nullptr here, and deleting nullptr does nothing.
        delete Panel;
        Window.reset();
        AppBlinkStickQueue().Flush(); // the last colours reach this backend, not the next one
        SetAppHidBackend(nullptr);
    }
    std::string Screen() {
        // The script gives the text of the xterm rows, or an empty string when the page has none
        // yet, waiting at most 5000 ms.
        const QString json = Probe(Panel).Browser()->ExecuteScriptWait(
            "(function(){var r=document.querySelector('.xterm-rows');return r?r.innerText:'';})()", 5000);
        // The result arrives as one JSON value, a quoted string; wrapping it in brackets makes an
        // array that fromJson accepts, and element 0 is the text. If the parse fails the text is
        // empty, so a WaitUntil on Screen() simply keeps waiting.
        return QJsonDocument::fromJson(("[" + json + "]").toUtf8()).array().at(0).toString().toStdString();
    }
    // Forgets what was sent so far, the colours still queued included.
    void ClearSent() {
        // Flushing first pushes queued colours into the fake now, so they cannot turn up after the
        // clear and be taken for new sends.
        AppBlinkStickQueue().Flush();
        Hid.ClearSent();
    }
    // The colours the stick was sent (report 1 of each send), in order, once the stick queue
    // has sent what the panel gave it.
    std::vector<TBlinkStickColor> Colours(const char* APath) const {
        // Without the flush, colours still in the queue would be missing and the counts below
        // would depend on timing.
        AppBlinkStickQueue().Flush();
        std::vector<TBlinkStickColor> out;
        // Only feature reports count; byte 0 is the report number and bytes 1 to 3 give red, green
        // and blue, which is why kRed reads back as {255, 0, 0}.
        for (const TSentReport& r : Hid.Sent(APath, TSentReport::Feature))
            out.push_back({r.Bytes[1], r.Bytes[2], r.Bytes[3]});
        return out;
    }

    TFakeHid Hid;
    test::TTempDir Dir;
    std::unique_ptr<test::TScopedEnv> Command;
    std::unique_ptr<QWidget> Window;
    TTerminalPanel* Panel = nullptr;
};

} // namespace

TEST_F(TBlinkStickPanelTest, StickOfABusyTabTurnsBlueAtOnceAndGreenWhenTheWorkIsDone) {
    EXPECT_FALSE(Panel->HasBlinkStick());
    Panel->InsertText("/work 3000\r");
    ASSERT_TRUE(WaitUntil([&] { return Panel->Busy(); }, 5000));
    Panel->AddBlinkStick(kStickA);
    // The new stick's colour, then the update of all sticks: nothing waits for an event.
    EXPECT_EQ(Colours(kStickA), (std::vector<TBlinkStickColor>{kBlue, kBlue}));
    EXPECT_TRUE(Panel->HasBlinkStick());
    // Paths are matched without regard to letter case: the upper-case spelling finds kStickA.
    EXPECT_TRUE(Panel->HasBlinkStickPath("/DEV/HIDRAW4"));
    EXPECT_FALSE(Panel->HasBlinkStickPath(kStickB));
    // The same stick again, in other letters: still one entry, but it gets the colour again.
    Panel->AddBlinkStick("/DEV/HIDRAW4");
    // Colours returns everything since setup: two blues from the first add plus one from the
    // repeated add makes 3.
    EXPECT_EQ(Colours(kStickA).size(), 3u);
    ClearSent();
    ASSERT_TRUE(WaitUntil([&] { return !Panel->Busy(); }, 8000));
    ASSERT_FALSE(Colours(kStickA).empty());
    EXPECT_EQ(Colours(kStickA).back(), kGreen);
    // Since ClearSent, the end of the work produced exactly one green, not one per duplicate
    // spelling.
    EXPECT_EQ(Colours(kStickA).size(), 1u) << "one entry, one colour per change";
}

TEST_F(TBlinkStickPanelTest, StickOfAWaitingTabBlinksRedAndOff) {
    Panel->AddBlinkStick(kStickA);
    // Even for an idle tab the add sends the stick's colour and then the update of all sticks,
    // hence two greens.
    EXPECT_EQ(Colours(kStickA), (std::vector<TBlinkStickColor>{kGreen, kGreen})) << "an idle tab";
    ClearSent();
    Panel->InsertText("/choice\r");
    ASSERT_TRUE(WaitUntil([&] { return Panel->Waiting(); }, 5000));
    // Over 2000 ms with a colour every 600 ms: red on the change, off near 600, red near 1200, off
    // near 1800, so at least three entries.
    QTest::qWait(2000);
    const auto seen = Colours(kStickA);
    ASSERT_GE(seen.size(), 3u) << "the change to waiting and a colour every 600 ms";
    EXPECT_EQ(seen.front(), kRed);
    // The loop stops one short of the end so each entry can be compared with the next; the last
    // entry's colour is checked only as a neighbour.
    for (size_t i = 0; i + 1 < seen.size(); ++i) {
        EXPECT_TRUE(seen[i] == kRed || seen[i] == kOff);
        EXPECT_NE(seen[i], seen[i + 1]) << "red and off take turns, at " << i;
    }
    // A stick added in the dark phase still gets red first.
    Panel->AddBlinkStick(kStickB);
    ASSERT_FALSE(Colours(kStickB).empty());
    EXPECT_EQ(Colours(kStickB).front(), kRed);
    // Answering the choice prompt ends the waiting state, which stops the blinking.
    Panel->InsertText("1");
    ASSERT_TRUE(WaitUntil([&] { return !Panel->Waiting(); }, 5000));
    EXPECT_EQ(Colours(kStickA).back(), kGreen);
    EXPECT_EQ(Colours(kStickB).back(), kGreen);
}

TEST_F(TBlinkStickPanelTest, RemovalAndClosingTheTabSwitchOff) {
    Panel->AddBlinkStick(kStickA);
    Panel->AddBlinkStick(kStickB);
    ClearSent();
    // A path that was never added; the flush on the next line makes anything it queued visible
    // before the check.
    Panel->RemoveBlinkStick("/dev/hidraw9");
    AppBlinkStickQueue().Flush();
    EXPECT_TRUE(Hid.Sent().empty()) << "removing what is not there sends nothing";
    // Removal also ignores letter case, so this takes out kStickA.
    Panel->RemoveBlinkStick("/dev/HIDRAW4");
    EXPECT_EQ(Colours(kStickA), (std::vector<TBlinkStickColor>{kOff}));
    // The remaining stick's colour has not changed, so removing another sends it nothing.
    EXPECT_TRUE(Colours(kStickB).empty()) << "the one that stays gets nothing";
    EXPECT_FALSE(Panel->HasBlinkStickPath(kStickA));
    EXPECT_TRUE(Panel->HasBlinkStick());
    // Deleting the panel switches the remaining stick off; Panel is cleared so TearDown does not
    // delete it a second time.
    delete Panel;
    Panel = nullptr;
    EXPECT_EQ(Colours(kStickB), (std::vector<TBlinkStickColor>{kOff}));
    // No ClearSent happened since the removal, so kStickA's list still holds only that one off.
    EXPECT_EQ(Colours(kStickA), (std::vector<TBlinkStickColor>{kOff})) << "nothing more for the removed one";
}

TEST_F(TBlinkStickPanelTest, SessionEndingWhileWorkingTurnsTheStickGreen) {
    Panel->AddBlinkStick(kStickA);
    // 20000 ms of work keeps the tab busy long after the kill, so only the ended session can make
    // it idle.
    Panel->InsertText("/work 20000\r");
    ASSERT_TRUE(WaitUntil([&] { return Panel->Busy(); }, 5000));
    ASSERT_EQ(Colours(kStickA).back(), kBlue);
    ClearSent();
    // SIGKILL the session's process with the kill command; execute returns 0 when kill succeeds.
    ASSERT_EQ(QProcess::execute("kill", {"-KILL", QString::number(Probe(Panel).Session()->ProcessId())}), 0);
    ASSERT_TRUE(WaitUntil([&] { return !Panel->Busy(); }, 5000));
    // Exactly one green since ClearSent: the lost session counts as idle.
    EXPECT_EQ(Colours(kStickA), (std::vector<TBlinkStickColor>{kGreen}));
}

TEST_F(TBlinkStickPanelTest, ClearSwitchesEveryStickOffAndEmptiesTheList) {
    Panel->AddBlinkStick(kStickA);
    Panel->AddBlinkStick(kStickB);
    ClearSent();
    Panel->ClearBlinkSticks();
    EXPECT_FALSE(Panel->HasBlinkStick());
    EXPECT_EQ(Colours(kStickA), (std::vector<TBlinkStickColor>{kOff}));
    EXPECT_EQ(Colours(kStickB), (std::vector<TBlinkStickColor>{kOff}));
    // An empty path adds nothing, so the list stays empty.
    Panel->AddBlinkStick("");
    EXPECT_FALSE(Panel->HasBlinkStick());
}
