// The ring driver against a scripted ring: scanning, connecting, the start sequence,
// notifications turned into UI-thread events, the display thread, the watchdog, and
// destruction with work in flight. The UI thread is this test's thread, pumped by hand.
#include "u_fakering.h"
#include "u_genkiwave.h"
#include "u_testenv.h"
#include "u_uiqueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

using namespace tsr;
using tsr::test::TFakeRing;

namespace {

using TBytes = std::vector<uint8_t>;
const std::string kApi(kGenkiApiCharUuid);
const std::string kEvent(kGenkiEventCharUuid);
const std::string kMidi(kBleMidiCharUuid);
constexpr int kWaitMs = 10000;

TBytes Wire(const TBytes& AFrame) { return GenkiApiWriteValue(AFrame); }

TBytes ButtonFrame(uint8_t AId, uint8_t AAction) { return {0x00, 0x04, 0x02, 0x00, AId, AAction}; }

TBytes MotionFrame(float AGx, float AGy, float AGz) {
    TBytes f{0x00, 0x01, 0x0C, 0x00};
    for (const float v : {AGx, AGy, AGz}) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        f.insert(f.end(), b, b + 4);
    }
    return f;
}

class TLogCapture {
public:
    void Add(std::string_view ALine) {
        std::lock_guard<std::mutex> g(FLock);
        FLines.emplace_back(ALine);
    }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> g(FLock);
        return FLines;
    }
    int Count(std::string_view ALine) const {
        const auto l = Lines();
        return int(std::count(l.begin(), l.end(), ALine));
    }
    bool Has(std::string_view ALine) const { return Count(ALine) > 0; }
    int CountStartingWith(std::string_view APrefix) const {
        int n = 0;
        for (const auto& l : Lines())
            n += l.rfind(APrefix, 0) == 0;
        return n;
    }

private:
    mutable std::mutex FLock;
    std::vector<std::string> FLines;
};

class GenkiWaveDriver : public testing::Test {
protected:
    void Make(bool AOwnWatchdog = false) {
        TGenkiWaveOptions o;
        o.Clock = [this] { return Clock.load(); };
        o.Log = [this](std::string_view ALine) { Log.Add(ALine); };
        o.OwnWatchdog = AOwnWatchdog;
        Wave = std::make_unique<TGenkiWave>(Ui, Ring->MakeBackend(), o);
        Wave->OnDevices = [this](const std::vector<TGenkiFoundDevice>& ADevices) {
            Devices = ADevices;
            ++DevicesEvents;
        };
        Wave->OnConnected = [this] { ++ConnectedEvents; };
        Wave->OnButton = [this](int AId, int AAction) {
            Buttons.push_back({AId, AAction});
            EventThreads.push_back(std::this_thread::get_id());
        };
        Wave->OnGesture = [this](int ADir) { Gestures.push_back(ADir); };
        Wave->OnBattery = [this](int APercent) { Battery.push_back(APercent); };
        Wave->OnMidi = [this](uint8_t AStatus, uint8_t AData1, uint8_t) {
            Midi.push_back({AStatus, AData1});
        };
        Wave->OnRssi = [this](int ARssi) { Rssi = ARssi; };
    }

    bool Until(const std::function<bool()>& APredicate) { return Ui.PumpUntil(APredicate, kWaitMs); }

    // For what happens off the UI thread, leaving the UI queue untouched.
    static bool WaitWithoutPumping(const std::function<bool()>& APredicate) { return WaitFor(APredicate, kWaitMs); }
    static bool WaitFor(const std::function<bool()>& APredicate, int AMs) {
        for (int i = 0; i < AMs / 10 && !APredicate(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return APredicate();
    }

    void Scan() {
        const int before = DevicesEvents;
        Wave->StartScan(5000);
        ASSERT_TRUE(Until([&] { return DevicesEvents > before; }));
    }

    // Scanned, connected, START-API sent and the display reset done.
    void Connect() {
        Scan();
        Wave->ConnectTo("AA:00:00:00:00:01");
        ASSERT_TRUE(Until([&] { return ConnectedEvents > 0 && Wave->ApiStartDone(); }));
    }

    int DisplayWrites() const {
        int n = 0;
        for (const auto& w : Ring->Writes())
            n += w.Value.size() == 51;
        return n;
    }

    // The display thread has gone round twice since now: it has seen what was set before.
    void DisplayCatchesUp() {
        const uint64_t from = Wave->DisplayPasses();
        ASSERT_TRUE(Until([&] { return Wave->DisplayPasses() >= from + 2; }));
    }

    TManualUiQueue Ui;
    std::shared_ptr<TFakeRing> Ring = std::make_shared<TFakeRing>();
    std::atomic<uint64_t> Clock{1'000'000};
    TLogCapture Log;
    std::unique_ptr<TGenkiWave> Wave;

    std::vector<TGenkiFoundDevice> Devices;
    int DevicesEvents = 0;
    int ConnectedEvents = 0;
    std::vector<std::pair<int, int>> Buttons;
    std::vector<std::thread::id> EventThreads;
    std::vector<int> Gestures;
    std::vector<int> Battery;
    std::vector<std::pair<int, int>> Midi;
    int Rssi = 0;
};

} // namespace

TEST_F(GenkiWaveDriver, ScanListsOnlyWaveDevicesInTheirOrderAndIgnoresASecondStart) {
    Make();
    Ring->HoldScan(true);
    Wave->StartScan(5000);
    Wave->StartScan(5000); // ignored: a scan runs
    EXPECT_TRUE(Wave->Scanning());
    EXPECT_EQ(Ring->ScansStarted(), 1);
    Ring->ReleaseScan();
    ASSERT_TRUE(Until([&] { return DevicesEvents == 1; }));
    EXPECT_FALSE(Wave->Scanning());
    const std::vector<TGenkiFoundDevice> want{{"Wave 1A2B", "AA:00:00:00:00:01", -50},
                                              {"GENKI WAVE", "AA:00:00:00:00:03", -64}};
    EXPECT_EQ(Devices, want);
    EXPECT_EQ(Log.Count("SCAN start (5000 ms)"), 1);
    EXPECT_TRUE(Log.Has("DISCOVERY end: 3 Geraete"));
    EXPECT_TRUE(Log.Has("  device \"Keyboard K3\" id=AA:00:00:00:00:02 rssi=-70"));
    EXPECT_TRUE(Log.Has("FOUND WAVE GENKI WAVE id=AA:00:00:00:00:03"));
    EXPECT_FALSE(Log.Has("FOUND WAVE Keyboard K3 id=AA:00:00:00:00:02"));

    // A scan that finds no ring still ends with an (empty) list.
    Ring->SetAdvertised({{"Keyboard K3", "AA:00:00:00:00:02", -70}});
    Ring->HoldScan(false);
    Scan();
    EXPECT_TRUE(Devices.empty());
    EXPECT_EQ(DevicesEvents, 2);
}

TEST_F(GenkiWaveDriver, AScanThatCannotRunLogsWhyAndEndsWithAnEmptyList) {
    Make();
    Ring->FailScanLater("no Bluetooth adapter");
    Scan();
    EXPECT_TRUE(Log.Has("SCAN error: no Bluetooth adapter"));
    EXPECT_TRUE(Devices.empty());
    EXPECT_FALSE(Wave->Scanning());

    Ring->FailScanStart("adapter is powered off");
    Scan();
    EXPECT_TRUE(Log.Has("SCAN error: adapter is powered off"));
    EXPECT_EQ(DevicesEvents, 2);
    EXPECT_FALSE(Wave->Scanning());
}

TEST_F(GenkiWaveDriver, ConnectSubscribesBb1ThenStartsTheApiAndClosesTheGestureGate) {
    Make();
    Wave->ConnectTo("AA:00:00:00:00:01"); // before any scan: nothing happens
    EXPECT_TRUE(Log.Lines().empty());
    Scan();
    Wave->ConnectTo("aa:00:00:00:00:09");
    EXPECT_TRUE(Log.Has("CONNECT: device not found aa:00:00:00:00:09"));
    EXPECT_TRUE(Ring->Journal().empty());

    Wave->SetMotionStreaming(true);
    Wave->ConnectTo("aa:00:00:00:00:01"); // identifiers match in any letter case
    ASSERT_TRUE(Until([&] { return ConnectedEvents == 1; }));
    EXPECT_TRUE(Wave->Connected());
    EXPECT_EQ(Ring->Subscriptions(), std::vector<std::string>{kApi});
    ASSERT_TRUE(Until([&] { return Wave->ApiStartDone(); }));
    const std::vector<std::string> journal{"connect AA:00:00:00:00:01", "subscribe " + kApi,
                                           "write " + kApi};
    EXPECT_EQ(Ring->Journal(), journal);
    ASSERT_EQ(Ring->Writes().size(), 1u);
    EXPECT_EQ(Ring->Writes()[0].Value, (TBytes{0x04, 0x01, 0x05, 0x01, 0x02, 0x67, 0x00}));
    for (const char* line :
         {"CONNECT -> DiscoverServices Wave 1A2B", "  service {65E92BB2-8DFB-11EA-BC55-0242AC130003}",
          "    char {65E92BB1-8DFB-11EA-BC55-0242AC130003}",
          "    -> subscribed bb1 (API: buttons/motion/battery)",
          "SERVICES: API char (bb1) found. props: notify=1 write=1 writeNoResp=1 read=0",
          "DiscoverServices returned", "START-API written 7 bytes result=True"})
        EXPECT_TRUE(Log.Has(line)) << line;
    ASSERT_TRUE(Until([&] { return Rssi == -58; }));

    // START-API closed the gate that was opened before: motion does not fire.
    Ring->Notify(kApi, Wire(MotionFrame(120, 0, 0)));
    Ring->Notify(kApi, Wire(ButtonFrame(9, 9)));
    ASSERT_TRUE(Until([&] { return !Buttons.empty(); }));
    EXPECT_TRUE(Gestures.empty());

    Wave->Disconnect();
    EXPECT_FALSE(Wave->Connected());
    EXPECT_EQ(Ring->Disconnects(), 1);
    Wave->RequestBattery(); // no characteristic any more: nothing is written
    EXPECT_EQ(Ring->Writes().size(), 1u);
}

TEST_F(GenkiWaveDriver, AMissingApiCharacteristicOrAFailedDiscoveryLeavesTheRingIdle) {
    Make();
    Scan();
    auto services = TFakeRing::RingServices();
    services[1].Chars.pop_back(); // no bb1
    services[2].CharsError = "access denied";
    Ring->SetServices(services);
    Wave->ConnectTo("AA:00:00:00:00:01");
    ASSERT_TRUE(Until([&] { return Log.Has("DiscoverServices returned"); }));
    EXPECT_TRUE(Log.Has("SERVICES: API characteristic not found"));
    EXPECT_TRUE(Log.Has("  chars enum err access denied"));
    EXPECT_FALSE(Wave->Connected());
    EXPECT_EQ(ConnectedEvents, 0);

    Ring->FailDiscovery("device unreachable");
    Wave->ConnectTo("AA:00:00:00:00:03");
    ASSERT_TRUE(Until([&] { return Log.Has("CONNECT error: device unreachable"); }));
    EXPECT_FALSE(Wave->Connected());
    EXPECT_TRUE(Ring->Writes().empty());
}

TEST_F(GenkiWaveDriver, NotificationsBecomeEventsOnTheUiThread) {
    Make();
    Connect();
    // One button frame split over three values, then two frames in one value from bb0.
    const TBytes one = Wire(ButtonFrame(2, 1));
    Ring->Notify(kApi, TBytes(one.begin(), one.begin() + 2));
    Ring->Notify(kApi, TBytes(one.begin() + 2, one.begin() + 4));
    Ring->Notify(kApi, TBytes(one.begin() + 4, one.end()));
    TBytes two = Wire(ButtonFrame(1, 0));
    const TBytes second = Wire(ButtonFrame(3, 2));
    two.insert(two.end(), second.begin(), second.end());
    Ring->Notify(kEvent, two);

    // Decoded on the platform's thread, delivered only when the UI thread runs its queue.
    ASSERT_TRUE(WaitWithoutPumping([&] { return Log.Has("BUTTON id=3 action=2 (channel=bb0)"); }));
    EXPECT_TRUE(Buttons.empty());
    EXPECT_TRUE(Log.Has("BUTTON id=2 action=1 (channel=bb1)"));
    EXPECT_TRUE(Log.Has("BUTTON id=1 action=0 (channel=bb0)"));
    ASSERT_TRUE(Until([&] { return Buttons.size() == 3; }));
    EXPECT_EQ(Buttons, (std::vector<std::pair<int, int>>{{2, 1}, {1, 0}, {3, 2}}));
    for (const auto& t : EventThreads)
        EXPECT_EQ(t, std::this_thread::get_id());

    // A corrupt stream is dropped and reception goes on.
    Ring->Notify(kApi, TBytes(kGenkiMaxFrameBytes + 10, 0x41));
    Ring->Notify(kApi, Wire(ButtonFrame(4, 1)));
    ASSERT_TRUE(Until([&] { return Buttons.size() == 4; }));
    EXPECT_EQ(Log.CountStartingWith("ProcessRx EXCEPTION: "), 1);

    // BLE-MIDI: notes pass, controllers do not.
    Ring->Notify(kMidi, {0x80, 0x80, 0xB0, 0x07, 0x64});
    Ring->Notify(kMidi, {0x80, 0x80, 0x90, 0x3C, 0x7F});
    ASSERT_TRUE(Until([&] { return !Midi.empty(); }));
    Ring->Notify(kApi, Wire(ButtonFrame(5, 1))); // delivered after the MIDI values
    ASSERT_TRUE(Until([&] { return Buttons.size() == 5; }));
    EXPECT_EQ(Midi, (std::vector<std::pair<int, int>>{{0x90, 0x3C}}));
}

TEST_F(GenkiWaveDriver, BatteryAnswersRequestBattery) {
    Make();
    Connect();
    EXPECT_EQ(Wave->BatteryPercent(), -1);
    Ring->SetBatteryAnswer(3.9f, 49.5f);
    Wave->RequestBattery();
    ASSERT_TRUE(Until([&] { return !Battery.empty(); }));
    EXPECT_EQ(Battery, std::vector<int>{50});
    EXPECT_EQ(Wave->BatteryPercent(), 50);
    // The ring may answer before the write that asked has logged its result.
    EXPECT_TRUE(WaitWithoutPumping([&] { return Log.Has("REQ-BATTERY written 6 bytes result=True"); }));
    EXPECT_TRUE(Log.Has("BATTERY 49.5% (3.90 V)"));
    EXPECT_EQ(Ring->Writes().back().Value, (TBytes{0x03, 0x01, 0x02, 0x01, 0x01, 0x00}));
}

TEST_F(GenkiWaveDriver, GesturesFireOnlyThroughTheOpenGateWithTheCooldownOnTheClock) {
    Make();
    Connect();
    auto sendAndSync = [&](const TBytes& AFrame) {
        const size_t buttons = Buttons.size();
        Ring->Notify(kApi, Wire(AFrame));
        Ring->Notify(kApi, Wire(ButtonFrame(0, 0))); // a marker: the motion frame is done
        ASSERT_TRUE(Until([&] { return Buttons.size() > buttons; }));
    };
    sendAndSync(MotionFrame(100, 0, 0));
    EXPECT_TRUE(Gestures.empty()); // gate closed

    Wave->SetMotionStreaming(true);
    EXPECT_TRUE(Log.Has("gesture gate True"));
    sendAndSync(MotionFrame(60, 0, 0)); // near miss
    Clock += 1199;
    sendAndSync(MotionFrame(-90, 0, 0));
    EXPECT_TRUE(Gestures.empty());
    Clock += 1;
    sendAndSync(MotionFrame(-90, 0, 0));
    EXPECT_EQ(Gestures, std::vector<int>{-1});
    EXPECT_TRUE(Log.Has("GESTURE FIRE axis=0 peak=-90.00 dir=-1 (gx=-90.00 gy=0.00 gz=0.00)"));
    Clock += 1200;
    sendAndSync(MotionFrame(0, 0, 75));
    EXPECT_EQ(Gestures, (std::vector<int>{-1, 1}));
}

TEST_F(GenkiWaveDriver, TheDisplaySendsANumberOnceRefreshesItAndHoldsItWhileBlinking) {
    Make();
    Connect();
    DisplayCatchesUp();
    EXPECT_EQ(DisplayWrites(), 0); // nothing wanted yet

    Wave->SendDisplayNumber(7);
    ASSERT_TRUE(Until([&] { return DisplayWrites() >= 1; }));
    const TBytes seven = GenkiApiWriteValue(GenkiDisplayCommand(7));
    EXPECT_EQ(Ring->Writes().back().Value, seven);
    // The new number is repeated for 1.5 s on the clock; then the burst ends.
    Clock += 1500;
    DisplayCatchesUp();
    const int afterBurst = DisplayWrites();
    EXPECT_EQ(Log.Count("DISPLAY 7 written 51 bytes result=True"), 1) << "logged once per change";

    // Unchanged: not sent again.
    Wave->SendDisplayNumber(7);
    DisplayCatchesUp();
    DisplayCatchesUp();
    EXPECT_EQ(DisplayWrites(), afterBurst);

    // Blinking holds new numbers back and forgets what the ring shows, so the refresh after
    // 15 s sends (and logs) the wanted number again.
    Wave->SetDisplayBlink(true);
    Wave->SendDisplayNumber(12);
    DisplayCatchesUp();
    DisplayCatchesUp();
    EXPECT_EQ(DisplayWrites(), afterBurst);
    Clock += 15000;
    ASSERT_TRUE(Until([&] { return DisplayWrites() == afterBurst + 1; }));
    EXPECT_EQ(Ring->Writes().back().Value, GenkiApiWriteValue(GenkiDisplayCommand(12)));
    EXPECT_TRUE(Log.Has("DISPLAY 12 written 51 bytes result=True"));
    DisplayCatchesUp();
    EXPECT_EQ(DisplayWrites(), afterBurst + 1) << "one refresh, not a burst";

    // Blinking off: the next number goes out at once.
    Wave->SetDisplayBlink(false);
    Wave->SendDisplayNumber(99);
    ASSERT_TRUE(Until([&] { return Ring->Writes().back().Value == GenkiApiWriteValue(GenkiDisplayCommand(99)); }));
}

TEST_F(GenkiWaveDriver, TheDigitTestShowsEachDigitThreeTimes) {
    Make();
    Connect();
    Wave->StartDisplayDiag();
    EXPECT_TRUE(Log.Has("DIGIT-TEST start (0..9)"));
    ASSERT_TRUE(Until([&] { return DisplayWrites() == 30; }));
    const auto writes = Ring->Writes();
    for (int d = 0; d <= 9; ++d)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(writes[std::size_t(1 + 3 * d + k)].Value,
                      GenkiApiWriteValue(GenkiDisplayCommand(d)));
}

TEST_F(GenkiWaveDriver, TheWatchdogRaisesConnectedWhenDataFlowsWhileNotConnected) {
    Make();
    Scan();
    Ring->HoldDiscovery(true);
    Wave->ConnectTo("AA:00:00:00:00:01");
    Wave->WatchdogTick();
    EXPECT_EQ(ConnectedEvents, 0) << "no data yet";

    // Data arrives while the services are still being listed.
    Ring->Notify(kApi, Wire(ButtonFrame(1, 1)));
    ASSERT_TRUE(Until([&] { return !Buttons.empty(); }));
    Clock += 5999;
    Wave->WatchdogTick();
    EXPECT_EQ(ConnectedEvents, 1);
    EXPECT_TRUE(Wave->Connected());
    Wave->WatchdogTick(); // already connected: no second event
    EXPECT_EQ(ConnectedEvents, 1);

    // Stale data does not count.
    Clock += 6000;
    Wave->WatchdogTick();
    EXPECT_TRUE(Wave->Connected()) << "the watchdog never disconnects";
    Wave->Disconnect();
    Ring->HoldDiscovery(false); // the listing that was held ends, for a ring no longer wanted
}

TEST_F(GenkiWaveDriver, DisconnectDropsWhatTheEndedConnectionStillDelivers) {
    Make();
    Connect();
    // A press decoded just before the user's Disconnect, its event still queued for the UI.
    Ring->Notify(kApi, Wire(ButtonFrame(2, 1)));
    ASSERT_TRUE(WaitWithoutPumping([&] { return Log.Has("BUTTON id=2 action=1 (channel=bb1)"); }));
    Wave->Disconnect();
    // A motion value the platform queued before the disconnect and hands over after it; the
    // platform's own report of the end comes behind it.
    Ring->Notify(kApi, Wire(MotionFrame(0, 0, 0)));
    Ring->SignalDisconnect();
    ASSERT_TRUE(WaitWithoutPumping([&] { return Log.Has("DISCONNECTED (event; ring lost)"); }));
    int lost = 0;
    Wave->OnDisconnected = [&] { ++lost; };
    Ui.Pump();
    Wave->WatchdogTick(); // the clock has not moved: that value would be fresh
    Ui.Pump();
    EXPECT_FALSE(Wave->Connected()) << "the user's Disconnect holds";
    EXPECT_EQ(ConnectedEvents, 1);
    EXPECT_TRUE(Buttons.empty()) << "nothing of the ended connection reaches the window";
    EXPECT_EQ(lost, 0) << "the user's own Disconnect is no loss to report";

    // Connecting again lets data count again.
    Wave->ConnectTo("AA:00:00:00:00:01");
    ASSERT_TRUE(Until([&] { return ConnectedEvents == 2; }));
    Ring->Notify(kApi, Wire(ButtonFrame(3, 1)));
    ASSERT_TRUE(Until([&] { return Buttons.size() == 1; }));
}

TEST_F(GenkiWaveDriver, ALostRingIsReportedOnceAndStaysLostUntilConnectedAgain) {
    Make();
    Connect();
    int lost = 0;
    Wave->OnDisconnected = [&] { ++lost; };
    Ring->Notify(kApi, Wire(ButtonFrame(1, 1)));
    ASSERT_TRUE(Until([&] { return Buttons.size() == 1; }));
    Ring->SignalDisconnect();
    ASSERT_TRUE(Until([&] { return lost == 1; }));
    EXPECT_FALSE(Wave->Connected());
    // The data from just before the loss is fresh, but it came from the lost link.
    Wave->WatchdogTick();
    EXPECT_FALSE(Wave->Connected());
    EXPECT_EQ(ConnectedEvents, 1);
    Ring->SignalDisconnect();
    ASSERT_TRUE(WaitWithoutPumping([&] { return Log.CountStartingWith("DISCONNECTED") == 2; }));
    Ui.Pump();
    EXPECT_EQ(lost, 1) << "one loss, one report";

    Wave->ConnectTo("AA:00:00:00:00:01");
    ASSERT_TRUE(Until([&] { return ConnectedEvents == 2 && Wave->Connected(); }));
}

TEST_F(GenkiWaveDriver, TheOwnWatchdogTicksOnTheUiThread) {
    Make(true);
    Scan();
    Ring->Notify(kApi, Wire(ButtonFrame(1, 1)));
    ASSERT_TRUE(Until([&] { return ConnectedEvents == 1; }));
    EXPECT_TRUE(Wave->Connected());
}

// The program keeps a driver all day, mostly with no ring: its threads must then sleep until
// there is something to do, and data from a ring is what wakes the watchdog.
TEST_F(GenkiWaveDriver, WithoutARingNothingWakesUntilDataComes) {
    Make(true);
    Scan();
    const uint64_t passes = Wave->DisplayPasses();
    // Longer than any period the driver's threads ever slept for: neither the display
    // thread nor a watchdog may stir meanwhile. (Waits for what must not happen.)
    EXPECT_FALSE(WaitFor([&] { return Wave->DisplayPasses() != passes || Ui.Pending() > 0; }, 2500));

    // Three values in a row from a ring not yet counted as connected: one watchdog tick
    // between the three presses, which connects it and wakes the display thread.
    for (uint8_t id = 1; id <= 3; ++id)
        Ring->Notify(kApi, Wire(ButtonFrame(id, 1)));
    ASSERT_TRUE(WaitWithoutPumping([&] { return Log.CountStartingWith("BUTTON id=") == 3; }));
    EXPECT_EQ(Ui.Pump(), 4);
    EXPECT_EQ(ConnectedEvents, 1);
    EXPECT_EQ(Buttons.size(), 3u);
    EXPECT_TRUE(WaitWithoutPumping([&] { return Wave->DisplayPasses() > passes; }));
}

TEST_F(GenkiWaveDriver, DestroyingDuringADisplaySendIsCleanAndSilent) {
    Make(true);
    Connect();
    Ring->HoldWrites(true);
    Wave->SendDisplayNumber(5);
    ASSERT_TRUE(Until([&] { return Ring->BlockedWrites() == 1; }));
    // Work queued for the UI thread but not yet run must not reach the handlers either.
    Ring->Notify(kApi, Wire(ButtonFrame(1, 1)));
    ASSERT_TRUE(WaitWithoutPumping([&] { return Log.Has("BUTTON id=1 action=1 (channel=bb1)"); }));
    Wave.reset(); // the blocked write gives up; every thread ends
    EXPECT_EQ(Ring->BlockedWrites(), 0);
    Ui.Pump();
    EXPECT_TRUE(Buttons.empty());
    EXPECT_TRUE(Log.Has("DISPLAY 5 write EXCEPTION: write aborted"));
}

TEST_F(GenkiWaveDriver, DestroyingDuringAScanOrAConnectIsCleanAndSilent) {
    Make();
    Ring->HoldScan(true);
    Wave->StartScan(5000);
    Wave.reset();
    Ring->ReleaseScan(); // the backend is gone: nobody is told
    EXPECT_EQ(Ui.Pump(), 0);
    EXPECT_EQ(DevicesEvents, 0);

    Ring->HoldScan(false);
    Make();
    Scan();
    Ring->HoldDiscovery(true);
    Wave->ConnectTo("AA:00:00:00:00:01");
    ASSERT_TRUE(Until([&] { return Ring->Journal().back() == "connect AA:00:00:00:00:01"; }));
    Wave.reset(); // the pending connect is aborted
    Ui.Pump();
    EXPECT_EQ(ConnectedEvents, 0);
    EXPECT_TRUE(Log.Has("CONNECT error: connection aborted"));
}
