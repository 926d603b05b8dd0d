// The Stream Deck manager over the recording fake: brightness and a reader per deck at start,
// key presses delivered on the UI thread, readers that end on Stop, on destruction and when
// the deck goes away, and key pictures written page by page with their log lines.
#include "u_errorlog.h"
#include "u_hidfake.h"
#include "u_streamdeckmanager.h"
#include "u_testenv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace tsr;
using test::TFakeHid;
using test::TSentReport;
using ::testing::HasSubstr;

namespace {

using TBytes = std::vector<uint8_t>;
constexpr const char* kMk2 = "/dev/hidraw1";
constexpr const char* kMini = "/dev/hidraw2";
constexpr int kWaitMs = 10000;

// Waits (bounded) for something another thread does.
bool Eventually(const std::function<bool()>& APredicate) {
    // Polls every 5 ms, so kWaitMs of 10000 allows 2000 tries, about ten seconds, before giving
    // up.
    for (int i = 0; i < kWaitMs / 5; ++i) {
        if (APredicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check after the final sleep, so a change that lands during that sleep still counts.
    return APredicate();
}

std::string DeckLog() { return test::ReadAll(AppDataFolder() / "streamdeck.log"); }

// Builds a key report as the tests expect from the newer decks: report id 0x01, the key count in
// byte 2, then one byte per key from byte 4 with 1 for down; Gen2Keys({2}) is 19 bytes with byte 6
// set.
TBytes Gen2Keys(std::initializer_list<int> ADown, int AKeys = 15) {
    TBytes r(static_cast<size_t>(4 + AKeys), 0);
    r[0] = 0x01;
    r[2] = static_cast<uint8_t>(AKeys);
    for (int k : ADown)
        r[4 + static_cast<size_t>(k)] = 1;
    return r;
}

// The older layout: report id, then one byte per key from byte 1; Gen1Keys({5}) is 7 bytes with
// only the last byte set.
TBytes Gen1Keys(std::initializer_list<int> ADown, int AKeys = 6) {
    TBytes r(static_cast<size_t>(1 + AKeys), 0);
    r[0] = 0x01;
    for (int k : ADown)
        r[1 + static_cast<size_t>(k)] = 1;
    return r;
}

// Records which thread ran OnKeyDown, so a test can check that presses come through the thread
// that pumps Queue.
struct TPress {
    std::string Path;
    int Key;
    std::thread::id Thread;
};

class TStreamDeckManagerTest : public ::testing::Test {
protected:
    TStreamDeckManagerTest() {
        // Descriptors that also declare feature reports longer than the brightness report.
        Hid.Add(TFakeHid::Device(kMk2, 0x0FD9, 0x0080, "A1", "", 64));
        Hid.Add(TFakeHid::Device(kMini, 0x0FD9, 0x0063, "B2", "", 32));
        // Product id 0x0061 gets no reader: the start test expects a count of two for three
        // devices.
        Hid.Add(TFakeHid::Device("/dev/hidraw3", 0x0FD9, 0x0061, "", "", 32)); // unknown model
        // The log file outlives each test, so only what is written after this offset belongs to
        // the running test.
        LogStart = DeckLog().size();
    }
    std::unique_ptr<TStreamDeckManager> Make(TStreamDeckImageEncoder AEncoder = {}) {
        // OnKeyDown is set on every manager before a test calls Start, so no press can come before
        // the handler exists.
        auto m = std::make_unique<TStreamDeckManager>(Queue, Hid, std::move(AEncoder));
        m->OnKeyDown = [this](const std::string& APath, int AKey) {
            Presses.push_back({APath, AKey, std::this_thread::get_id()});
        };
        return m;
    }
    std::string NewLog() const { return DeckLog().substr(LogStart); }
    // Pushed input is only meaningful once each deck's reader is blocked in a read on the fake, so
    // tests wait for one waiting read per deck first.
    bool BothReading() {
        return Hid.WaitForWaitingReads(kMk2, 1, kWaitMs) && Hid.WaitForWaitingReads(kMini, 1, kWaitMs);
    }

    TManualUiQueue Queue;
    TFakeHid Hid;
    std::vector<TPress> Presses;
    size_t LogStart = 0;
};

} // namespace

TEST_F(TStreamDeckManagerTest, StartSetsBrightnessAndPressesOfTwoDecksArriveOnTheUiThread) {
    auto m = Make();
    m->Start();
    ASSERT_EQ(m->ReaderCount(), 2u);
    const auto mk2 = Hid.Sent(kMk2, TSentReport::Feature);
    ASSERT_EQ(mk2.size(), 1u);
    EXPECT_EQ(mk2[0].Bytes.size(), 32u);
    // The first three bytes of the brightness report for this deck, with 80 as the level; the
    // report is 32 bytes, shorter than the 64 the descriptor declares.
    EXPECT_EQ(TBytes(mk2[0].Bytes.begin(), mk2[0].Bytes.begin() + 3), (TBytes{0x03, 0x08, 80}));
    const auto mini = Hid.Sent(kMini, TSentReport::Feature);
    ASSERT_EQ(mini.size(), 1u);
    EXPECT_EQ(mini[0].Bytes.size(), 17u) << "its exact length, not the longest the device declares";
    EXPECT_EQ(TBytes(mini[0].Bytes.begin(), mini[0].Bytes.begin() + 6), (TBytes{0x05, 0x55, 0xAA, 0xD1, 0x01, 80}));

    ASSERT_TRUE(BothReading());
    Hid.PushInput(kMk2, Gen2Keys({2}));
    Hid.PushInput(kMk2, Gen2Keys({2, 7}));  // 2 still held: only 7 is new
    Hid.PushInput(kMini, Gen1Keys({5}));
    // Letting go of every key and pressing 2 again makes 2 new once more, so the deck yields three
    // presses: 2, 7, 2.
    Hid.PushInput(kMk2, Gen2Keys({}));
    Hid.PushInput(kMk2, Gen2Keys({2}));
    // Three presses from this deck and one from the Mini; the handler runs only when Queue is
    // pumped here.
    ASSERT_TRUE(Queue.PumpUntil([&] { return Presses.size() == 4; }, kWaitMs));
    // The two decks' readers run on their own threads, so only this deck's presses are compared in
    // order.
    std::vector<std::pair<std::string, int>> mk2Presses;
    for (const TPress& p : Presses) {
        EXPECT_EQ(p.Thread, std::this_thread::get_id()) << "on the UI thread";
        if (p.Path == kMk2)
            mk2Presses.emplace_back(p.Path, p.Key);
        else
            EXPECT_EQ(p.Key, 5);
    }
    EXPECT_EQ(mk2Presses, (std::vector<std::pair<std::string, int>>{{kMk2, 2}, {kMk2, 7}, {kMk2, 2}}));
}

TEST_F(TStreamDeckManagerTest, StopEndsBlockedReadersAndDropsPressesNotYetDelivered) {
    auto m = Make();
    m->Start();
    ASSERT_TRUE(BothReading());
    Hid.PushInput(kMini, Gen1Keys({0}));
    // The reader has queued the press, but nothing has pumped Queue yet, so the handler has not
    // run.
    ASSERT_TRUE(Eventually([&] { return Queue.Pending() > 0; })) << "the press is queued, not delivered";
    m->Stop();
    EXPECT_TRUE(m->Reader(0).Finished());
    EXPECT_TRUE(m->Reader(1).Finished());
    EXPECT_EQ(Hid.WaitingReads(kMk2), 0);
    // Pumping after Stop shows that the press queued before it is dropped, not delivered late.
    Queue.Pump();
    EXPECT_TRUE(Presses.empty()) << "nothing arrives after Stop";
}

TEST_F(TStreamDeckManagerTest, DestructionWhileReadsBlockEndsThemAndNoEventFollows) {
    auto m = Make();
    m->Start();
    ASSERT_TRUE(BothReading());
    Hid.PushInput(kMk2, Gen2Keys({1}));
    ASSERT_TRUE(Eventually([&] { return Queue.Pending() > 0; }));
    // The manager is destroyed while both readers are blocked; the fake must show no read still
    // waiting afterwards.
    m.reset();
    EXPECT_EQ(Hid.WaitingReads(kMk2), 0);
    EXPECT_EQ(Hid.WaitingReads(kMini), 0);
    Queue.Pump(); // the queued press finds its manager gone and does nothing
    EXPECT_TRUE(Presses.empty());
}

TEST_F(TStreamDeckManagerTest, AnUnpluggedDeckEndsItsReaderWithALogLine) {
    auto m = Make();
    m->Start();
    ASSERT_TRUE(BothReading());
    Hid.Unplug(kMini);
    ASSERT_TRUE(Hid.WaitForWaitingReads(kMini, 0, kWaitMs));
    ASSERT_TRUE(Eventually([&] { return m->Reader(1).Finished(); }));
    EXPECT_FALSE(m->Reader(0).Finished()) << "the other deck reads on";
    // The reader logs the failed read with its errno and path instead of ending silently.
    EXPECT_THAT(NewLog(), HasSubstr("  READER read FAILED err=19 path=/dev/hidraw2"));
    // One open for the brightness report at Start and one for the reader; a reader that reopened
    // after the unplug would raise this count.
    EXPECT_EQ(Hid.OpenCount(kMini), 2) << "brightness and reader; no reopening spin";
}

TEST_F(TStreamDeckManagerTest, AReaderThatCannotOpenSaysWhy) {
    TFakeHid::TDevice d = TFakeHid::Device("/dev/hidraw5", 0x0FD9, 0x006C);
    d.OpenError = EACCES;
    Hid.Add(std::move(d));
    auto m = Make();
    m->Start();
    // Product id 0x006C is a known model, so it gets a reader even though opening it will fail.
    ASSERT_EQ(m->ReaderCount(), 3u);
    ASSERT_TRUE(Eventually([&] { return m->Reader(2).Finished(); }));
    const std::string log = NewLog();
    EXPECT_THAT(log, HasSubstr("  READER open FAILED err=13 path=/dev/hidraw5\r\n"));
    EXPECT_THAT(log, HasSubstr("permission denied"));
    // The open error also stops the brightness report, so no feature report reaches this deck.
    EXPECT_TRUE(Hid.Sent("/dev/hidraw5", TSentReport::Feature).empty());
}

TEST_F(TStreamDeckManagerTest, KeyImagesArePagedAndLogged) {
    std::string seenFile;
    int seenColour = 0;
    bool seenDot = false;
    auto m = Make([&](const std::string& AFile, const TStreamDeckModel& AModel, bool ADot, int32_t AColour) {
        seenFile = AFile;
        seenDot = ADot;
        seenColour = AColour;
        // The byte count depends on the model: 1500 for the Gen2 deck gives two pages, 15606 for
        // the Mini gives sixteen.
        return TBytes(AModel.Gen2 ? 1500 : 15606, 0xAB);
    });
    EXPECT_TRUE(m->SetKeyImage(kMk2, 3, "/pics/a.png", true, 0x00FF00));
    EXPECT_EQ(seenFile, "/pics/a.png");
    EXPECT_TRUE(seenDot);
    EXPECT_EQ(seenColour, 0x00FF00);
    const auto pages = Hid.Sent(kMk2, TSentReport::Output);
    ASSERT_EQ(pages.size(), 2u);
    // The header of page 1 for key 3: 0x01E4 is 484 little-endian, the rest of the 1500 bytes
    // after the 1016 that page 0 carried.
    EXPECT_EQ(TBytes(pages[1].Bytes.begin(), pages[1].Bytes.begin() + 8),
              (TBytes{0x02, 0x07, 0x03, 0x01, 0xE4, 0x01, 0x01, 0x00}));
    EXPECT_TRUE(m->SetKeyImage(kMini, 0, "/pics/b.png", false, -1));
    EXPECT_EQ(Hid.Sent(kMini, TSentReport::Output).size(), 16u);
    const std::string log = NewLog();
    EXPECT_THAT(log, HasSubstr("  SETIMG Stream Deck MK.2 key=3 bytes=1500 pages=2 ok=True\r\n"));
    EXPECT_THAT(log, HasSubstr("  SETIMG Stream Deck Mini key=0 bytes=15606 pages=16 ok=True\r\n"));
}

TEST_F(TStreamDeckManagerTest, KeyImageFailures) {
    Hid.Add(TFakeHid::Device("/dev/hidraw6", 0x0FD9, 0x0086)); // the Pedal: no displays
    Hid.Add(TFakeHid::Device("/dev/hidraw8", 0x0FD9, 0x0081)); // not in the table
    TFakeHid::TDevice failing = TFakeHid::Device("/dev/hidraw7", 0x0FD9, 0x006C);
    failing.FailOutputAt = 1;
    Hid.Add(std::move(failing));
    bool throwIt = false;
    int encoded = 0;
    auto m = Make([&](const std::string&, const TStreamDeckModel&, bool, int32_t) -> TBytes {
        ++encoded;
        if (throwIt)
            throw std::runtime_error("cannot decode /x.png: Unsupported image format");
        return TBytes(3000, 1);
    });
    EXPECT_FALSE(m->SetKeyImage("/dev/hidraw6", 0, "/x.png", false, -1));
    EXPECT_FALSE(m->SetKeyImage("/dev/hidraw8", 0, "/x.png", false, -1));
    // No encoding happens for a deck without displays or a product id not in the model table.
    EXPECT_EQ(encoded, 0);
    EXPECT_EQ(NewLog(), "") << "no line for decks without pictures";

    // This path was never added to the fake, so the open fails and is logged with its errno.
    EXPECT_FALSE(m->SetKeyImage("/dev/hidraw9", 0, "/x.png", false, -1));
    // The deck's second output write fails, so the image is logged as not sent, and the pages
    // after it are not written.
    EXPECT_FALSE(m->SetKeyImage("/dev/hidraw7", 4, "/x.png", false, -1));
    throwIt = true;
    // The encoder throws for the MK.2, and the manager logs the message as an encode error and
    // sends nothing.
    EXPECT_FALSE(m->SetKeyImage(kMk2, 0, "/x.png", false, -1));
    const std::string log = NewLog();
    EXPECT_THAT(log, HasSubstr("  SETIMG open FAILED err=2 path=/dev/hidraw9\r\n"));
    EXPECT_THAT(log, HasSubstr("  SETIMG write FAILED err=32 page=1\r\n"));
    EXPECT_THAT(log, HasSubstr("  SETIMG Stream Deck XL key=4 bytes=3000 pages=1 ok=False\r\n"));
    EXPECT_THAT(log, HasSubstr("  SETIMG encode error: cannot decode /x.png: Unsupported image format\r\n"));
    EXPECT_EQ(Hid.Sent("/dev/hidraw7", TSentReport::Output).size(), 1u) << "the rest is not sent";
    EXPECT_TRUE(Hid.Sent(kMk2, TSentReport::Output).empty());
}
