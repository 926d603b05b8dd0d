// The device wiring in the real main window with real tabs and the scripted Claude: Stream
// Deck keys and BlinkSticks over the recording HID backend, the Genki Wave over the scripted
// ring. Menus are answered by picking items by their captions, dialogs through the dialog seam.
#include "u_blinkstickqueue.h"
#include "u_devicewiring.h"
#include "u_fakering.h"
#include "u_formprobe.h"
#include "u_genkiproto.h"
#include "u_guitestenv.h"
#include "u_hidapi.h"
#include "u_hidfake.h"
#include "u_main.h"
#include "u_panelprobe.h"
#include "u_speech.h"
#include "u_streamdeckimage.h"
#include "u_termpanel.h"
#include "u_testenv.h"
#include "u_uidialogs.h"
#include "u_uiqueue_qt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QWebEngineView>
#include <deque>
#include <fstream>
#include <gtest/gtest.h>

using namespace tsr;
using test::TFakeHid;
using test::TFakeRing;
using test::TSentReport;
using test::WaitUntil;
namespace fs = std::filesystem;

namespace {

using TBytes = std::vector<uint8_t>;
// Paths and ring address fed to the fake backends; the deck's product id 0x0080 is the same one
// KeyPages looks up, so expected and sent images use one model.
constexpr const char* kDeck = "/dev/hidraw1";
constexpr const char* kStickA = "/dev/hidraw4";
constexpr const char* kRing = "AA:00:00:00:00:01";
// Characteristic on which ring button notifications are sent.
const std::string kApi(kGenkiApiCharUuid);
// The doubled backslash keeps the sequence as literal text, as it is searched for in a tab's
// report file; kHoldDown is counted and kHoldUp only looked for.
const std::string kHoldDown = "\\x1b[32;57;32;1;0;1_";
const std::string kHoldUp = "\\x1b[32;57;0;0;0;1_";

// Builds a deck input report: a four-byte header with 0x01 first and the key count in byte 2, then
// one byte per key set to 1 when held. Gen2Keys({3}) holds the fourth key, and Gen2Keys({})
// releases all.
TBytes Gen2Keys(std::initializer_list<int> ADown, int AKeys = 15) {
    TBytes r(static_cast<size_t>(4 + AKeys), 0);
    r[0] = 0x01;
    r[2] = static_cast<uint8_t>(AKeys);
    for (int k : ADown)
        r[4 + static_cast<size_t>(k)] = 1;
    return r;
}

// The button id sits in the fifth byte; the trailing 6 is the value TGenkiButtonGate accepts as a
// press.
TBytes ButtonPress(uint8_t AId) { return GenkiApiWriteValue(TBytes{0x00, 0x04, 0x02, 0x00, AId, 6}); }

// The action at that caption path of a menu; nullptr when there is none.
QAction* Find(QMenu& AMenu, const QStringList& APath) {
    // Follows the caption path one menu level per step and takes only the first action whose text
    // matches. Later actions with the same caption are never tried.
    for (QAction* a : AMenu.actions()) {
        if (a->text() != APath.front())
            continue;
        if (APath.size() == 1)
            return a;
        // A matching item without a submenu while the path goes on yields nullptr.
        return a->menu() ? Find(*a->menu(), APath.mid(1)) : nullptr;
    }
    return nullptr;
}

int Count(const std::string& AText, const std::string& AWhat) {
    int n = 0;
    // The next search starts one past the last hit, so overlapping occurrences are counted too.
    for (size_t at = AText.find(AWhat); at != std::string::npos; at = AText.find(AWhat, at + 1))
        ++n;
    return n;
}

class TDeviceWiringTest : public ::testing::Test {
protected:
    // Every seam and the dialog responder is set before any test calls Open, so the window built
    // there uses the scripted ring, speech, menus and dialogs.
    void SetUp() override {
        ApplyDarkLook();
        SetAppHidBackend(&Hid);
        Seams.MakeRing = [this] { return std::make_unique<TGenkiWave>(AppUiQueue(), Ring->MakeBackend()); };
        Seams.Speak = [this](const QString& AText) { Spoken << AText; };
        // Menus records every popup's size even when nothing is picked. Checked stores the picked
        // item's state as the menu showed it, i.e. before the pick takes effect.
        Seams.Popup = [this](QMenu& AMenu) -> QAction* {
            Menus.push_back(AMenu.actions().size());
            // No pick queued: the menu counts as dismissed.
            if (MenuPicks.empty())
                return nullptr;
            QAction* a = Find(AMenu, MenuPicks.front());
            if (a)
                Checked.push_back(a->isChecked());
            MenuPicks.pop_front();
            return a;
        };
        // A dialog that is not a TGenkiForm would make the reference dynamic_cast throw
        // std::bad_cast, so only the Genki dialog is expected here while OnDialog is set.
        Seams.ShowModal = [this](QDialog& ADialog) {
            if (OnDialog)
                OnDialog(dynamic_cast<TGenkiForm&>(ADialog));
        };
        TDeviceWiring::SetSeams(&Seams);
        // Every request is logged in Asked; with no answer queued the reply is a refusal with
        // empty text.
        TUiDialogs::SetResponder([this](const TDialogRequest& r) {
            Asked.push_back(r);
            if (Answers.empty())
                return TDialogAnswer{false, QString()};
            TDialogAnswer a = Answers.front();
            Answers.pop_front();
            return a;
        });
        fs::create_directories(Dir / "a");
    }
    // The window goes first and the stick queue is flushed while the fake backend is still
    // installed; only then are the seams and backend cleared.
    void TearDown() override {
        Form.reset();
        AppBlinkStickQueue().Flush();
        TUiDialogs::SetResponder(nullptr);
        TDeviceWiring::SetSeams(nullptr);
        SetAppHidBackend(nullptr);
    }
    void Open(const QStringList& AArgs = {}) {
        Form = std::make_unique<TFormMain>(AArgs);
        Form->show();
        // Lets the shown window handle its pending events before the test goes on.
        QApplication::processEvents();
    }
    TDeviceWiring& Devices() { return Form->Devices(); }
    // A tab whose Claude reports to its own file, up and ready.
    void OpenTab(int AIndex) {
        // The variable is set only while the tab opens, so each tab's process writes its own
        // report file; the wait for "ready" ensures it is up.
        test::TScopedEnv report{"FAKECLAUDE_REPORT", Report(AIndex).c_str()};
        Form->OpenSessionWithTitle(QString::fromStdString((Dir / "a").string()),
                                   QStringLiteral("tab %1").arg(AIndex + 1));
        ASSERT_TRUE(WaitUntil([&] { return test::ReadAll(Report(AIndex)).find("ready") != std::string::npos; }));
    }
    std::string Report(int AIndex) const { return (Dir / ("report" + std::to_string(AIndex) + ".txt")).string(); }
    std::string Reported(int AIndex) const { return test::ReadAll(Report(AIndex)); }
    void Activate(int AIndex) { test::PageControl(*Form)->SetActiveIndex(AIndex); }
    // Index of the active terminal among the tabs.
    int Active() const { return Form->IndexOfTerminal(Form->ActiveTerminal()); }
    // The colours the stick has been sent so far, once the stick queue has sent them.
    std::vector<TBlinkStickColor> StickColours(const char* APath) const {
        // Flushing first makes every queued colour reach the fake backend before the feature
        // reports are read.
        AppBlinkStickQueue().Flush();
        std::vector<TBlinkStickColor> out;
        for (const TSentReport& r : Hid.Sent(APath, TSentReport::Feature))
            if (r.Bytes.size() >= 4 && r.Bytes[0] == 1)
                out.push_back({r.Bytes[1], r.Bytes[2], r.Bytes[3]});
        return out;
    }
    // What the deck must receive for key AKey showing APicture with that dot.
    static std::vector<TBytes> KeyPages(const std::string& APicture, int AKey, int32_t AColour) {
        TStreamDeckModel model;
        FindStreamDeckModel(0x0080, model);
        // Builds the expected pages with the same encoder the app uses, so the sent bytes can be
        // compared whole.
        return StreamDeckImagePages(model, AKey, EncodeStreamDeckKeyImage(APicture, model, true, AColour));
    }
    std::vector<TBytes> DeckOutput() const {
        std::vector<TBytes> out;
        for (const TSentReport& r : Hid.Sent(kDeck, TSentReport::Output))
            out.push_back(r.Bytes);
        return out;
    }
    // The ring found and connected through the Genki dialog.
    void ConnectRingThroughDialog() {
        OnDialog = [this](TGenkiForm& F) {
            F.btnScan->click();
            EXPECT_EQ(F.lblStatus->text(), "Searching...");
            ASSERT_TRUE(WaitUntil([&] { return F.lstDevices->count() == 2; }));
            EXPECT_EQ(F.lstDevices->item(0)->text(), "Wave 1A2B   [AA:00:00:00:00:01]   -50 dBm");
            EXPECT_EQ(F.lblStatus->text(), "2 Geraete (staerkstes oben). Ring anklicken -> Connect.");
            EXPECT_EQ(F.edtParam->text(), "/genki:AA:00:00:00:00:01");
            F.btnConnect->click();
            ASSERT_TRUE(WaitUntil([&] { return F.lblStatus->text().startsWith("Status: Connected"); }))
                << F.lblStatus->text().toStdString();
        };
        MenuPicks.push_back({"Genki Wave"});
        Devices().BluetoothClick();
        ASSERT_TRUE(Devices().Genki()->Connected());
        EXPECT_EQ(test::Button(*Form, "FBtnBluetooth")->property("tsrHint").toString(), "Genki Wave (connected)");
    }
    // True once any write to the ring equals the display command for that number.
    bool RingShows(int ANumber) const {
        const TBytes want = GenkiApiWriteValue(GenkiDisplayCommand(ANumber));
        for (const auto& w : Ring->Writes())
            if (w.Value == want)
                return true;
        return false;
    }

    // Members are destroyed in reverse order, so Form is released before the fakes it uses;
    // TearDown releases it earlier still.
    test::TTempDir Dir;
    // Set for the whole fixture, so every tab runs the fake Claude.
    test::TScopedEnv Command{"TSR_COMMAND", test::FakeClaudePath().c_str()};
    TFakeHid Hid;
    // Shared because MakeRing builds a new backend from the same ring on each call.
    std::shared_ptr<TFakeRing> Ring = std::make_shared<TFakeRing>();
    TDeviceSeams Seams;
    std::deque<QStringList> MenuPicks;
    std::vector<qsizetype> Menus;
    std::vector<bool> Checked;
    std::function<void(TGenkiForm&)> OnDialog;
    QStringList Spoken;
    std::deque<TDialogAnswer> Answers;
    std::vector<TDialogRequest> Asked;
    std::unique_ptr<TFormMain> Form;
};

} // namespace

TEST_F(TDeviceWiringTest, AStreamDeckKeyShowsItsTabsStateAndBringsItToTheFront) {
    Hid.Add(TFakeHid::Device(kDeck, 0x0FD9, 0x0080, "A1", "", 32));
    const std::string svg = (Dir / "key.svg").string();
    std::ofstream(svg) << "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                          "<rect width='10' height='10' fill='#808000'/></svg>";
    Open();
    // Without a tab the menu is refused.
    Devices().UsbClick();
    // The refusal comes through the dialog responder, so Asked holds it.
    ASSERT_FALSE(Asked.empty());
    EXPECT_EQ(Asked.back().Text, "Please open a session tab first - USB devices are assigned to the active tab.");
    OpenTab(0);
    OpenTab(1);
    ASSERT_EQ(Active(), 1);
    // Clears the sent reports so only what the assignment sends is compared.
    Hid.ClearSent();

    // One caption per menu level; "Key 4" is key index 3.
    MenuPicks.push_back({"Elgato STREAM DECK", "Stream Deck MK.2 [A1]", "Key 4"});
    Answers.push_back({true, QString::fromStdString(svg)});
    Devices().UsbClick();
    ASSERT_EQ(Asked.back().Kind, TDialogKind::PickFile);
    EXPECT_EQ(Asked.back().Caption, "Stream Deck MK.2 - Key 4: prefer SVG (any size, stays sharp); PNG should be "
                                    "72x72 px. Auto-converted to JPEG.");
    ASSERT_EQ(Devices().StreamDeckAssigns().size(), 1u);
    // Assigning draws the picture at once with the idle colour.
    EXPECT_EQ(DeckOutput(), KeyPages(svg, 3, SdColorIdle)) << "the picture with a green dot on key 4";

    // Working: the key is drawn once in blue; back to idle once in green.
    Hid.ClearSent();
    Form->TerminalAt(1)->InsertText("/work 2500\r");
    ASSERT_TRUE(WaitUntil([&] { return Form->TerminalAt(1)->Busy(); }, 5000));
    // The tab must go busy and then idle; the short wait gives the last redraw time to be sent.
    ASSERT_TRUE(WaitUntil([&] { return !Form->TerminalAt(1)->Busy(); }, 8000));
    QTest::qWait(200);
    const auto blue = KeyPages(svg, 3, SdColorWorking);
    auto green = KeyPages(svg, 3, SdColorIdle);
    std::vector<TBytes> want = blue;
    want.insert(want.end(), green.begin(), green.end());
    // Exactly one blue and one green drawing: TakeRedraws skips keys already showing the colour.
    EXPECT_EQ(DeckOutput(), want);

    // A press on the key brings tab 2 to the front.
    Activate(0);
    ASSERT_EQ(Active(), 0);
    // Minimised, so the test can see that a key press restores the window.
    Form->showMinimized();
    // Pushed input is only read once the deck reader is waiting for it.
    ASSERT_TRUE(Hid.WaitForWaitingReads(kDeck, 1, 5000));
    Hid.PushInput(kDeck, Gen2Keys({3}));
    ASSERT_TRUE(WaitUntil([&] { return Active() == 1; }, 5000));
    EXPECT_FALSE(Form->isMinimized());
    Hid.PushInput(kDeck, Gen2Keys({}));

    // Closing tab 2 drops its keys; a press then does nothing.
    Answers.push_back({true, QString()});
    Form->CloseTab(1);
    ASSERT_TRUE(WaitUntil([&] { return Form->PageCount() == 1; }));
    EXPECT_TRUE(Devices().StreamDeckAssigns().empty());
    Hid.PushInput(kDeck, Gen2Keys({3}));
    QTest::qWait(200);
    EXPECT_EQ(Active(), 0);
}

TEST_F(TDeviceWiringTest, ADeckWithoutDisplaysAssignsTheKeyWithoutAPicture) {
    // Product 0x0086 is listed as the Pedal, which has no displays: a warning replaces the file
    // dialog and nothing is sent to the device.
    Hid.Add(TFakeHid::Device("/dev/hidraw6", 0x0FD9, 0x0086, "P1"));
    Open();
    OpenTab(0);
    MenuPicks.push_back({"Elgato STREAM DECK", "Stream Deck Pedal [P1]", "Key 2"});
    Devices().UsbClick();
    ASSERT_FALSE(Asked.empty());
    EXPECT_EQ(Asked.back().Kind, TDialogKind::Warning);
    EXPECT_EQ(Asked.back().Text,
              "Stream Deck Pedal has no key displays - key 2 is now assigned to the active tab (no image).");
    ASSERT_EQ(Devices().StreamDeckAssigns().size(), 1u);
    EXPECT_TRUE(Devices().StreamDeckAssigns()[0].Source.empty());
    EXPECT_TRUE(Hid.Sent("/dev/hidraw6", TSentReport::Output).empty());
}

TEST_F(TDeviceWiringTest, ABlinkStickMovesBetweenTabsAndTheUsbGlyphFollows) {
    // Only the stick is plugged in, so the USB hint counts one BlinkStick and no decks.
    Hid.Add(TFakeHid::Device(kStickA, BlinkStickVendorId, BlinkStickProductId, "A", "", 4));
    Open();
    // Nothing plugged in but the stick: the hint says so.
    EXPECT_EQ(test::Button(*Form, "FBtnUsb")->property("tsrHint").toString(), "USB connected: 1 BlinkStick");
    OpenTab(0);
    OpenTab(1);
    Activate(0);
    MenuPicks.push_back({"BlinkStick", "BlinkStick [A]"});
    Devices().UsbClick();
    // Unchecked, since the stick was not yet assigned when the menu showed.
    EXPECT_EQ(Checked.back(), false);
    EXPECT_TRUE(Form->TerminalAt(0)->HasBlinkStickPath(kStickA));
    // The USB glyph colour follows whether the active tab holds a stick; tab 2 holds none yet.
    EXPECT_EQ(test::Button(*Form, "FBtnUsb")->property("tsrGlyphColor").value<QColor>(), QColor(255, 149, 10));

    Activate(1);
    EXPECT_EQ(test::Button(*Form, "FBtnUsb")->property("tsrGlyphColor").value<QColor>(), QColor(212, 212, 212));
    // Flush then clear, so only the colours sent by the move are counted.
    AppBlinkStickQueue().Flush();
    Hid.ClearSent();
    MenuPicks.push_back({"BlinkStick", "BlinkStick [A]"});
    Devices().UsbClick();
    EXPECT_FALSE(Form->TerminalAt(0)->HasBlinkStickPath(kStickA)) << "tab 1 no longer holds it";
    EXPECT_TRUE(Form->TerminalAt(1)->HasBlinkStickPath(kStickA));
    const auto sent = StickColours(kStickA);
    ASSERT_GE(sent.size(), 2u);
    // Moving first switches the stick off for the old tab, then sends the new tab's idle colour.
    EXPECT_EQ(sent.front(), (TBlinkStickColor{0, 0, 0})) << "off for tab 1 first";
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], (TBlinkStickColor{0, 255, 0})) << "then tab 2's idle green";
    EXPECT_EQ(test::Button(*Form, "FBtnUsb")->property("tsrGlyphColor").value<QColor>(), QColor(255, 149, 10));

    // The menu shows the stick checked for its tab; "Remove all" switches it off.
    MenuPicks.push_back({"BlinkStick", "Remove all from this tab"});
    Devices().UsbClick();
    EXPECT_FALSE(Form->TerminalAt(1)->HasBlinkStick());
    MenuPicks.push_back({"BlinkStick", "BlinkStick [A]"});
    Devices().UsbClick();
    EXPECT_EQ(Checked.back(), false);
}

TEST_F(TDeviceWiringTest, TheRingSwitchesTabsSpeaksAndDictatesIntoTheTabWhereItStarted) {
    Open();
    OpenTab(0);
    OpenTab(1);
    OpenTab(2);
    ConnectRingThroughDialog();
    std::vector<bool> ducked;
    Devices().SetDuck([&](bool AOn) { ducked.push_back(AOn); });
    // The third tab was opened last and is active, so the ring shows 3.
    ASSERT_TRUE(WaitUntil([&] { return RingShows(3); }));

    // Button 0: the next tab, wrapping to the first; its number on the ring, its title spoken.
    // A bounce of it right behind (sent with it, so well inside the debounce time however
    // slow the machine) is ignored.
    Ring->Notify(kApi, ButtonPress(0));
    Ring->Notify(kApi, ButtonPress(0));
    // From index 2 over three tabs the next index wraps to 0, shown as 1.
    ASSERT_TRUE(WaitUntil([&] { return Active() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return RingShows(1); }));
    EXPECT_EQ(Spoken, QStringList{"tab 1"});
    // Another button is no bounce: button 2 goes back at once.
    Ring->Notify(kApi, ButtonPress(2));
    ASSERT_TRUE(WaitUntil([&] { return Spoken.size() == 2; }));
    EXPECT_EQ(Active(), 2);

    // Button 1: voice input holds space in the tab in front every 90 ms and ducks the video.
    QTest::qWait(550);
    Ring->Notify(kApi, ButtonPress(1));
    ASSERT_TRUE(WaitUntil([&] { return Devices().VoiceActive(); }));
    EXPECT_EQ(ducked, std::vector<bool>{true});
    // The holds reach the active tab's report, tab index 2.
    ASSERT_TRUE(WaitUntil([&] { return Count(Reported(2), kHoldDown) >= 4; }, 5000));
    // Button 0 now toggles the view; there is no browser address here.
    Ring->Notify(kApi, ButtonPress(0));
    ASSERT_TRUE(WaitUntil([&] { return test::Toast(*Form)->isVisible(); }));
    EXPECT_EQ(test::Toast(*Form)->text(), "no browser available");
    // The user switches tabs with the mouse; the second press still ends the dictation there.
    Activate(0);
    // Button 1 again: without the wait the gate would refuse the same id within 500 ms.
    QTest::qWait(550);
    Ring->Notify(kApi, ButtonPress(1));
    ASSERT_TRUE(WaitUntil([&] { return !Devices().VoiceActive(); }));
    EXPECT_EQ(ducked, (std::vector<bool>{true, false}));
    ASSERT_TRUE(WaitUntil([&] { return Reported(2).find(kHoldUp) != std::string::npos; }));
    ASSERT_TRUE(WaitUntil([&] { return Reported(2).find("\nline ") != std::string::npos; }, 5000))
        << "the Enter goes to the tab where dictation started";
    const std::string inFront = Reported(0);
    // Tab 0 was in front when dictation ended but never received the holds or the Enter.
    EXPECT_EQ(inFront.find(kHoldDown), std::string::npos);
    EXPECT_EQ(inFront.find("\nline "), std::string::npos);
    EXPECT_EQ(Active(), 0);
}

TEST_F(TDeviceWiringTest, DictationAndTheNotesPromptShareOneDelayedEnterPerTab) {
    Open();
    OpenTab(0);
    OpenTab(1);
    ConnectRingThroughDialog();
    Activate(0);
    TTerminalPanel* first = Form->TerminalAt(0);
    TTerminalPanel* second = Form->TerminalAt(1);
    // The delayed Enter is driven by this timer; settle waits until it is idle.
    QTimer* enter = Form->findChild<QTimer*>("FEnterTimer");
    ASSERT_NE(enter, nullptr);
    const auto lines = [&](int ATab) { return Count(Reported(ATab), "\nline "); };
    // Everything typed before this marker has reached the tab's Claude once its line is there.
    const auto settle = [&](TTerminalPanel* ATerminal, int ATab, const std::string& AMarker) {
        // Waiting until the Enter timer is idle, then until the marker's line arrives, makes every
        // earlier input count.
        ASSERT_TRUE(WaitUntil([&] { return !enter->isActive(); }, 5000));
        ATerminal->InsertText(QString::fromStdString("/rename " + AMarker + "\r"));
        ASSERT_TRUE(WaitUntil([&] { return Reported(ATab).find("line /rename " + AMarker) != std::string::npos; },
                              5000));
    };

    // Dictation ends in the first tab and the note types its prompt there within the wait:
    // one Enter, after both.
    Ring->Notify(kApi, ButtonPress(1));
    ASSERT_TRUE(WaitUntil([&] { return Devices().VoiceActive(); }));
    QTest::qWait(550); // past the ring's bounce time
    Ring->Notify(kApi, ButtonPress(1));
    ASSERT_TRUE(WaitUntil([&] { return !Devices().VoiceActive(); }));
    const int before = lines(0);
    Form->SendPrompt(first, "/rename A");
    settle(first, 0, "M1");
    // Two new lines: one shared Enter for the dictation and the prompt, and the marker's own.
    EXPECT_EQ(lines(0), before + 2) << "one Enter for dictation and prompt, then the marker's: " << Reported(0);
    EXPECT_NE(Reported(0).find("/rename A\n"), std::string::npos) << "submitted after the prompt was typed";

    // Prompts into two tabs within the wait: each tab gets its own Enter.
    const int firstBefore = lines(0);
    Form->SendPrompt(first, "/rename C");
    Form->SendPrompt(second, "/rename D");
    ASSERT_TRUE(WaitUntil([&] { return Reported(1).find("line /rename D") != std::string::npos; }, 5000));
    ASSERT_TRUE(WaitUntil([&] { return Reported(0).find("line /rename C") != std::string::npos; }, 5000));
    settle(first, 0, "M2");
    // Also two: C's Enter and the marker's. D's Enter went to tab 2 and did not merge with tab
    // 1's.
    EXPECT_EQ(lines(0), firstBefore + 2) << Reported(0);
}

TEST_F(TDeviceWiringTest, ALostRingIsShownInTheWindowAndTheDialog) {
    Open();
    OpenTab(0);
    ConnectRingThroughDialog();
    // A dropped connection reaches the window as a toast, resets the hint, and updates the
    // dialog's status label.
    Ring->SignalDisconnect();
    ASSERT_TRUE(WaitUntil([&] { return test::Toast(*Form)->isVisible(); }));
    EXPECT_EQ(test::Toast(*Form)->text(), "Genki Wave connection lost");
    EXPECT_FALSE(Devices().Genki()->Connected());
    EXPECT_EQ(test::Button(*Form, "FBtnBluetooth")->property("tsrHint").toString(), "Genki Wave (Bluetooth)");
    ASSERT_NE(Devices().GenkiForm(), nullptr);
    EXPECT_EQ(Devices().GenkiForm()->lblStatus->text(), "Status: not connected");
}

TEST_F(TDeviceWiringTest, ARingOnTheCommandLineHoldsTheSessionsUntilItConnects) {
    // Holding the scan keeps the wait page up until ReleaseScan. The arguments give the ring, a
    // directory and the title "held".
    Ring->HoldScan(true);
    Open({QStringLiteral("/genki:%1").arg(kRing), QString::fromStdString((Dir / "a").string()), "held"});
    ASSERT_TRUE(WaitUntil([&] { return Devices().GenkiWaitPending() && Ring->ScanPending(); }));
    ASSERT_NE(Devices().GenkiWaitPage(), nullptr);
    EXPECT_TRUE(Devices().GenkiWaitPage()->isVisible());
    EXPECT_EQ(Devices().GenkiWaitPage()->geometry(), Form->frameGeometry()) << "it covers the window";
    auto* page = Devices().GenkiWaitPage()->findChild<QWebEngineView*>();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->url().toLocalFile().endsWith("/genkiwait.html")) << page->url().toString().toStdString();
    QTest::qWait(300);
    // No session opens while the ring is awaited.
    EXPECT_EQ(Form->PageCount(), 0) << "held behind the wait page";
    Ring->ReleaseScan();
    // Once the scan is released the ring connects, the page goes, and the held session opens with
    // its title.
    ASSERT_TRUE(WaitUntil([&] { return Form->PageCount() == 1; }));
    EXPECT_TRUE(Devices().Genki()->Connected());
    EXPECT_EQ(Devices().GenkiWaitPage(), nullptr);
    EXPECT_EQ(Form->TerminalAt(0)->Title(), "held");
    EXPECT_TRUE(Asked.empty()) << "no question when the ring is found";
}

TEST_F(TDeviceWiringTest, ARingThatNeverAppearsIsAskedAboutAndNoOpensTheSessions) {
    // No advertised devices, so every scan fails and the responder is asked each time.
    Ring->SetAdvertised({});
    Open({QStringLiteral("/genki:%1").arg(kRing), QString::fromStdString((Dir / "a").string()), "held"});
    ASSERT_TRUE(WaitUntil([&] { return Devices().GenkiWaitPending(); }));
    // The first question gets OK, which scans again; the second gets a refusal, which gives up and
    // opens the held session anyway.
    Answers.push_back({true, QString()}); // OK: once more
    Answers.push_back({false, QString()}); // then give up
    ASSERT_TRUE(WaitUntil([&] { return Asked.size() == 1; }, 15000));
    EXPECT_EQ(Asked[0].Text, "Genki Wave could not be found.\r\n\r\nPlease press the MIDDLE button on your Genki "
                             "Wave to make it discoverable, then click OK to try again.");
    EXPECT_EQ(Form->PageCount(), 0);
    EXPECT_TRUE(Devices().GenkiWaitPending());
    EXPECT_EQ(Ring->ScansStarted(), 2) << "OK scans again";
    ASSERT_TRUE(WaitUntil([&] { return Form->PageCount() == 1; }, 15000));
    EXPECT_EQ(Asked.size(), 2u);
    EXPECT_FALSE(Devices().GenkiWaitPending());
    EXPECT_EQ(Devices().GenkiWaitPage(), nullptr);
}

// The default voice uses the real engine, which here must return at once for every input.
TEST(DeviceSpeech, TheRealVoiceNeverBlocksOrThrowsWhateverTheEngine) {
    // This machine has no audio: a title cut short by the next, and blanks, must neither wait
    // (the test would hang) nor throw.
    TSpeech voice;
    EXPECT_NO_THROW(voice.Say(QStringLiteral("tab 1")));
    EXPECT_NO_THROW(voice.Say(QStringLiteral("tab 2")));
    EXPECT_NO_THROW(voice.Say(QStringLiteral("   ")));
    QTest::qWait(300);
}

TEST(DeviceSpeech, ANewTitleWaitsForTheOneBeingSpokenAndOnlyTheNewestWaits) {
    QStringList started;
    // The callback runs when a title starts; Spoken() reports that the current one ended.
    TSpeech voice([&](const QString& AText) { started << AText; });
    voice.Say(QStringLiteral("tab 1"));
    voice.Say(QStringLiteral("tab 2"));
    // Blank titles are dropped, and a newer title replaces an older waiting one, so tab 2 never
    // starts.
    voice.Say(QStringLiteral("   "));
    voice.Say(QStringLiteral("tab 3"));
    EXPECT_EQ(started, QStringList{"tab 1"}) << "the title being spoken is not cut off";
    voice.Spoken();
    EXPECT_EQ(started, (QStringList{"tab 1", "tab 3"})) << "then the newest waiting one";
    // With nothing waiting, further Spoken() calls start nothing, and the voice becomes idle.
    voice.Spoken();
    voice.Spoken();
    EXPECT_EQ(started.size(), 2) << "nothing waits: nothing more";
    voice.Say(QStringLiteral("tab 4"));
    EXPECT_EQ(started.back(), "tab 4") << "a quiet voice speaks at once";
}
