// The BlinkStick: its reports and state colours against golden bytes, and colour sending and
// enumeration over the recording fake with the lines they leave in blinkstick.log.
#include "u_blinkstick.h"
#include "u_blinkstickqueue.h"
#include "u_errorlog.h"
#include "u_hidfake.h"
#include "u_testenv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace tsr;
using test::TFakeHid;
using test::TSentReport;
using ::testing::HasSubstr;

namespace {

using TBytes = std::vector<uint8_t>;
// Every fixture stick is registered under this path, and Features and the expected log lines match
// against it.
constexpr const char* kStick = "/dev/hidraw7";

// Reads the whole log on each call; callers slice from a remembered offset so that lines from
// earlier tests are ignored.
std::string StickLog() { return test::ReadAll(AppDataFolder() / "blinkstick.log"); }

// The log lines written since the fixture began, without their time stamps.
class TBlinkStickTest : public ::testing::Test {
protected:
    // Records the log size before the test, so NewLines sees only this test's output.
    void SetUp() override { FLogStart = StickLog().size(); }
    std::vector<std::string> NewLines() const {
        std::vector<std::string> lines;
        const std::string log = StickLog().substr(FLogStart);
        size_t at = 0;
        while (at < log.size()) {
            // Log lines end in CRLF, so the split and the skip of two characters after each line
            // both rely on that.
            const size_t end = log.find("\r\n", at);
            const std::string line = log.substr(at, end - at);
            // Only the first double space, the one after the time stamp, is cut. In "hh:nn:ss.zzz
            // report1 len=4 OK" it sits at position 12, so substr(14) keeps the detail line's own
            // two-space indent.
            lines.push_back(line.substr(line.find("  ") + 2)); // "hh:nn:ss.zzz  text"
            at = end + 2;
        }
        return lines;
    }
    // AAccept decides which feature reports the fake accepts. ASerial and ARelease together let
    // the code under test pick a model, as the frame tests below rely on.
    void AddStick(int AFeatureLength, std::function<bool(const TBytes&)> AAccept = {},
                  std::string ASerial = "BS1", uint16_t ARelease = 0) {
        TFakeHid::TDevice d = TFakeHid::Device(kStick, BlinkStickVendorId, BlinkStickProductId, std::move(ASerial),
                                               "Stick", AFeatureLength);
        d.Info.Release = ARelease;
        d.AcceptFeature = std::move(AAccept);
        Hid.Add(std::move(d));
    }
    // Bytes of every feature report accepted for kStick, in sending order. The refused attempts
    // that show up in the log are not counted here.
    std::vector<TBytes> Features() const {
        std::vector<TBytes> out;
        for (const TSentReport& r : Hid.Sent(kStick, TSentReport::Feature))
            out.push_back(r.Bytes);
        return out;
    }

    TFakeHid Hid;
    size_t FLogStart = 0;
};

} // namespace

TEST(BlinkStickReports, ColourReportsAndStateColours) {
    // Report 1 is id 0x01 then red, green and blue, padded with zeros to the declared length, with
    // 4 bytes as the minimum. A length of 0 therefore still gives 4 bytes, and 9 gives five
    // trailing zeros.
    EXPECT_EQ(BlinkStickColorReport(4, {255, 0, 0}), (TBytes{0x01, 255, 0, 0}));
    EXPECT_EQ(BlinkStickColorReport(0, {1, 2, 3}), (TBytes{0x01, 1, 2, 3})) << "at least four bytes";
    EXPECT_EQ(BlinkStickColorReport(9, {0, 48, 255}), (TBytes{0x01, 0, 48, 255, 0, 0, 0, 0, 0}));
    // Report 5 carries id 0x05, channel 0, the LED index, then the colour.
    EXPECT_EQ(BlinkStickIndexedReport(7, {0, 255, 0}), (TBytes{0x05, 0x00, 7, 0, 255, 0}));
    EXPECT_EQ(BlinkStickIndexedReport(31, {1, 2, 3}), (TBytes{0x05, 0x00, 31, 1, 2, 3}));

    struct TRow {
        bool Busy, Waiting, BlinkOn;
        TBlinkStickColor State, Shown;
    };
    const TBlinkStickColor red{255, 0, 0}, blue{0, 48, 255}, green{0, 255, 0}, off{0, 0, 0};
    // Waiting shows red, busy shows blue, and otherwise the colour is green. Only while waiting
    // does the blink phase matter: the dark phase shows off.
    const TRow rows[] = {
        {false, false, false, green, green}, // idle, finished, exited
        {true, false, false, blue, blue},
        {false, true, true, red, red},       // waiting, blink phase on
        {false, true, false, red, off},      // waiting, dark phase
        {true, true, false, red, off},       // waiting wins over working
        {true, true, true, red, red},
        {true, false, true, blue, blue},     // a stale phase outside waiting changes nothing
    };
    for (const TRow& r : rows) {
        EXPECT_EQ(BlinkStickStateColor(r.Busy, r.Waiting), r.State) << r.Busy << r.Waiting << r.BlinkOn;
        EXPECT_EQ(BlinkStickShownColor(r.Busy, r.Waiting, r.BlinkOn), r.Shown) << r.Busy << r.Waiting << r.BlinkOn;
    }
}

TEST_F(TBlinkStickTest, FourByteStickGetsReportOneOnly) {
    AddStick(4);
    EXPECT_TRUE(SetBlinkStickColor(Hid, kStick, 0, 48, 255));
    EXPECT_EQ(Features(), (std::vector<TBytes>{{0x01, 0, 48, 255}}));
    // With a declared length of 4, report 1 alone is sent and no report 5 is tried.
    EXPECT_EQ(NewLines(), (std::vector<std::string>{"SET rgb=0,48,255 featureLen=4 path=/dev/hidraw7",
                                                   "  report1 len=4 OK"}));
}

TEST_F(TBlinkStickTest, UnknownLengthCountsAsFour) {
    AddStick(0);
    EXPECT_TRUE(SetBlinkStickColor(Hid, kStick, 1, 2, 3));
    EXPECT_EQ(Features().size(), 1u);
    // A declared length of 0 is logged as 4, so the stick is treated as a four-byte one.
    EXPECT_EQ(NewLines().front(), "SET rgb=1,2,3 featureLen=4 path=/dev/hidraw7");
}

TEST_F(TBlinkStickTest, LedsAreWrittenUntilTheStickRefusesAnIndex) {
    // Eight LEDs: report 5 beyond index 7 is refused.
    AddStick(33, [](const TBytes& r) { return r[0] != 0x05 || r[2] < 8; });
    EXPECT_TRUE(SetBlinkStickColor(Hid, kStick, 255, 0, 0));
    const auto f = Features();
    ASSERT_EQ(f.size(), 9u);
    EXPECT_EQ(f[0], (TBytes{0x01, 255, 0, 0})) << "report 1 is sent with length 4";
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(f[1 + i], (TBytes{0x05, 0, static_cast<uint8_t>(i), 255, 0, 0})) << "exactly six bytes, not 33";
    EXPECT_EQ(NewLines(), (std::vector<std::string>{"SET rgb=255,0,0 featureLen=33 path=/dev/hidraw7",
                                                   "  report1 len=4 OK", "  report5 OK"}));
}

TEST_F(TBlinkStickTest, AllThirtyTwoLedsAtMost) {
    AddStick(6);
    EXPECT_TRUE(SetBlinkStickColor(Hid, kStick, 0, 0, 0));
    // 33 is report 1 plus indices 0 to 31: the loop stops at 32 LEDs even when every report is
    // accepted.
    EXPECT_EQ(Features().size(), 33u);
}

TEST_F(TBlinkStickTest, ShortReportOneRefusedIsRetriedWithTheFullLength) {
    // Only a 9-byte report 1 is accepted. The 4-byte try fails, the retry at the full declared
    // length succeeds, and the first report 5 then fails, so no LED index is written.
    AddStick(9, [](const TBytes& r) { return r[0] == 0x01 && r.size() == 9; });
    EXPECT_TRUE(SetBlinkStickColor(Hid, kStick, 0, 255, 0));
    EXPECT_EQ(Features(), (std::vector<TBytes>{{0x01, 0, 255, 0, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(NewLines(), (std::vector<std::string>{"SET rgb=0,255,0 featureLen=9 path=/dev/hidraw7",
                                                   "  report1 len=4 FAILED err=32", "  report1 len=9 OK",
                                                   "  report5 len=6 FAILED err=32"}));
}

TEST_F(TBlinkStickTest, EverythingRefusedIsFalse) {
    AddStick(4, [](const TBytes&) { return false; });
    EXPECT_FALSE(SetBlinkStickColor(Hid, kStick, 0, 255, 0));
    // With every report refused, report 1 is still tried twice. Both tries use length 4 because
    // the declared length is also 4, and the result is false.
    EXPECT_EQ(NewLines(), (std::vector<std::string>{"SET rgb=0,255,0 featureLen=4 path=/dev/hidraw7",
                                                   "  report1 len=4 FAILED err=32",
                                                   "  report1 len=4 FAILED err=32"}));
}

TEST_F(TBlinkStickTest, ReportFiveAloneStillCounts) {
    // Report 1 is refused but the indexed LEDs accept, and a single accepted report 5 is enough
    // for true.
    AddStick(6, [](const TBytes& r) { return r[0] == 0x05; });
    EXPECT_TRUE(SetBlinkStickColor(Hid, kStick, 9, 9, 9));
}

TEST_F(TBlinkStickTest, OpenFailuresAreLoggedAndSayWhenPermissionIsMissing) {
    EXPECT_FALSE(SetBlinkStickColor(Hid, "/dev/hidraw9", 1, 1, 1));
    // An empty path returns false without writing a log line: only three lines follow from these
    // three calls.
    EXPECT_FALSE(SetBlinkStickColor(Hid, "", 1, 1, 1)) << "an empty path";
    TFakeHid::TDevice d = TFakeHid::Device(kStick, BlinkStickVendorId, BlinkStickProductId);
    d.OpenError = EACCES;
    Hid.Add(std::move(d));
    EXPECT_FALSE(SetBlinkStickColor(Hid, kStick, 1, 1, 1));
    const auto lines = NewLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "SET open FAILED err=2 path=/dev/hidraw9");
    EXPECT_EQ(lines[1], "SET open FAILED err=13 path=/dev/hidraw7");
    EXPECT_THAT(lines[2], HasSubstr("permission denied"));
    // Permission errors get an extra hint line about udev rules after the plain open failure.
    EXPECT_THAT(lines[2], HasSubstr("udev rules"));
    EXPECT_TRUE(Hid.Sent().empty());
}

TEST_F(TBlinkStickTest, EnumerationListsEveryStickAndNamesNamelessOnes) {
    // A stick without a product name must be listed as "BlinkStick".
    Hid.Add(TFakeHid::Device("/dev/hidraw1", BlinkStickVendorId, BlinkStickProductId, "BS000001-3.0", ""));
    // These two devices each match only the vendor or only the product id, so they are skipped.
    Hid.Add(TFakeHid::Device("/dev/hidraw2", BlinkStickVendorId, 0x41E6, "X", "Not a stick"));
    Hid.Add(TFakeHid::Device("/dev/hidraw3", 0x0FD9, BlinkStickProductId, "Y", "Not a stick"));
    Hid.Add(TFakeHid::Device("/dev/hidraw4", BlinkStickVendorId, BlinkStickProductId, "", "BlinkStick Nano"));
    // The list starts with one element that enumeration must replace, which is why the size is
    // exactly 2 afterwards.
    std::vector<TBlinkStickInfo> sticks(1);
    EnumerateBlinkSticks(Hid, sticks);
    ASSERT_EQ(sticks.size(), 2u);
    EXPECT_EQ(sticks[0].Path, "/dev/hidraw1");
    EXPECT_EQ(sticks[0].ProductName, "BlinkStick");
    EXPECT_EQ(sticks[0].Serial, "BS000001-3.0");
    EXPECT_EQ(sticks[1].ProductName, "BlinkStick Nano");
    EXPECT_EQ(NewLines(),
              (std::vector<std::string>{
                  "ENUM found: product=\"BlinkStick\" serial=\"BS000001-3.0\" path=/dev/hidraw1",
                  "ENUM found: product=\"BlinkStick Nano\" serial=\"\" path=/dev/hidraw4"}));
}

TEST(BlinkStickReports, ModelsFromSerialAndReleaseAndTheirFrames) {
    struct TRow {
        const char* Serial;
        uint16_t Release;
        TBlinkStickModel Model;
        int Leds;
    };
    // The model comes from the major version after the last dash in the serial, with the release
    // number used for version 3. 0x0200 to 0x0203 map to Square, Strip, Nano and Flex, and 0x0204
    // is unknown. A bare "3.0" still parses, while "BS1" has no version.
    const TRow rows[] = {
        {"BS000001-1.0", 0x0100, TBlinkStickModel::Basic, 0},
        {"BS000002-2.1", 0x0000, TBlinkStickModel::Pro, 0},
        {"BS000003-3.0", 0x0200, TBlinkStickModel::Square, 8},
        {"BS000004-3.0", 0x0201, TBlinkStickModel::Strip, 8},
        {"BS000005-3.1", 0x0202, TBlinkStickModel::Nano, 2},
        {"BS000006-3.0", 0x0203, TBlinkStickModel::Flex, 32},
        {"BS000007-3.0", 0x0204, TBlinkStickModel::Unknown, 0}, // a version 3 stick not known yet
        {"BS000008-4.0", 0x0200, TBlinkStickModel::Unknown, 0},
        {"", 0x0200, TBlinkStickModel::Unknown, 0},
        {"3.0", 0x0200, TBlinkStickModel::Square, 8},
        {"BS1", 0x0200, TBlinkStickModel::Unknown, 0},
    };
    for (const TRow& r : rows) {
        EXPECT_EQ(BlinkStickModelOf(r.Serial, r.Release), r.Model) << r.Serial;
        EXPECT_EQ(BlinkStickFrameLeds(r.Model), r.Leds) << r.Serial;
    }
    // Frames: the id for the LED count, channel 0, then green, red, blue per LED.
    const TBytes eight = BlinkStickFrameReport(8, {10, 20, 30});
    ASSERT_EQ(eight.size(), 26u);
    EXPECT_EQ(eight[0], 6);
    EXPECT_EQ(eight[1], 0);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(TBytes(eight.begin() + 2 + 3 * i, eight.begin() + 5 + 3 * i), (TBytes{20, 10, 30})) << i;
    const TBytes two = BlinkStickFrameReport(2, {255, 0, 0});
    // A count of 2 still uses the 8-LED frame of 26 bytes; only the first two slots are lit.
    EXPECT_EQ(two, (TBytes{6, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))
        << "LEDs past the count stay dark";
    struct TSize {
        int Leds;
        uint8_t Id;
        size_t Bytes;
    };
    // Counts above 8 and up to 16 use id 7 with 2 + 16 × 3 = 50 bytes. 32 uses id 8 with 98 bytes.
    // Anything larger uses id 9 with 194 bytes, so 99 gets the same frame as 33.
    for (const TSize& t : {TSize{9, 7, 50}, TSize{16, 7, 50}, TSize{32, 8, 98}, TSize{33, 9, 194}, TSize{99, 9, 194}}) {
        const TBytes f = BlinkStickFrameReport(t.Leds, {1, 1, 1});
        EXPECT_EQ(f[0], t.Id) << t.Leds;
        EXPECT_EQ(f.size(), t.Bytes) << t.Leds;
    }
}

TEST_F(TBlinkStickTest, ModelsWithAFrameGetOneReportAndTheBasicStickOnlyReportOne) {
    struct TRow {
        const char* Serial;
        uint16_t Release;
        std::vector<TBytes> Sent;
        std::vector<std::string> Lines;
    };
    const TBytes squareFrame = BlinkStickFrameReport(8, {0, 48, 255});
    const TBytes flexFrame = BlinkStickFrameReport(32, {0, 48, 255});
    const std::vector<TRow> rows = {
        {"BS000003-3.0", 0x0200, {squareFrame},
         {"SET rgb=0,48,255 featureLen=194 path=/dev/hidraw7", "  report6 len=26 OK"}},
        {"BS000006-3.0", 0x0203, {flexFrame},
         {"SET rgb=0,48,255 featureLen=194 path=/dev/hidraw7", "  report8 len=98 OK"}},
        // The basic stick declares longer reports, but has one LED: report 1 alone sets it.
        {"BS000001-1.0", 0x0100, {{0x01, 0, 48, 255}},
         {"SET rgb=0,48,255 featureLen=194 path=/dev/hidraw7", "  report1 len=4 OK"}},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Serial);
        // Each row starts from an empty send record and a fresh log offset, so the rows are
        // checked independently.
        Hid.ClearSent();
        FLogStart = StickLog().size();
        AddStick(194, {}, r.Serial, r.Release);
        EXPECT_TRUE(SetBlinkStickColor(Hid, kStick, 0, 48, 255));
        EXPECT_EQ(Features(), r.Sent);
        EXPECT_EQ(NewLines(), r.Lines);
    }
}

TEST_F(TBlinkStickTest, ARefusedFrameFallsBackToTheSingleReports) {
    // A Nano whose firmware knows no frames: report 1, then its two LEDs through report 5.
    AddStick(33, [](const TBytes& r) { return r[0] == 0x01 || (r[0] == 0x05 && r[2] < 2); }, "BS000005-3.1",
             0x0202);
    EXPECT_TRUE(SetBlinkStickColor(Hid, kStick, 255, 0, 0));
    EXPECT_EQ(Features(), (std::vector<TBytes>{{0x01, 255, 0, 0}, {0x05, 0, 0, 255, 0, 0}, {0x05, 0, 1, 255, 0, 0}}));
    EXPECT_EQ(NewLines(), (std::vector<std::string>{"SET rgb=255,0,0 featureLen=33 path=/dev/hidraw7",
                                                   "  report6 len=26 FAILED err=32", "  report1 len=4 OK",
                                                   "  report5 OK"}));
}

TEST(BlinkStickQueue, ColoursGoOutInOrderOnTheQueuesThreadAndASlowStickDoesNotPileThemUp) {
    TFakeHid hid;
    std::mutex lock;
    std::condition_variable changed;
    bool held = true;
    int entered = 0;
    std::thread::id sender;
    // The first stick answers only when the test lets it: the queue's thread waits in it.
    TFakeHid::TDevice slow = TFakeHid::Device("/dev/hidraw7", BlinkStickVendorId, BlinkStickProductId, "", "", 4);
    // Runs on the queue's thread. It records which thread that is, signals that it has been
    // entered, then blocks until held is cleared.
    slow.AcceptFeature = [&](const TBytes&) {
        std::unique_lock<std::mutex> l(lock);
        sender = std::this_thread::get_id();
        ++entered;
        changed.notify_all();
        changed.wait(l, [&] { return !held; });
        return true;
    };
    hid.Add(std::move(slow));
    hid.Add(TFakeHid::Device("/dev/hidraw8", BlinkStickVendorId, BlinkStickProductId, "", "", 4));

    TBlinkStickQueue queue;
    // Post must return at once, even though the worker is now stuck inside the slow stick.
    queue.Post(hid, "/dev/hidraw7", {1, 0, 0}); // returns although the stick does not answer
    {
        std::unique_lock<std::mutex> l(lock);
        // Waits until the worker is really blocked, so every later Post happens while a send is in
        // flight.
        ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(10), [&] { return entered == 1; }));
    }
    // Per the expected result, 2, 3, 4 and 5 wait behind 1; 6 then replaces 5 and 7 replaces 6.
    for (uint8_t c = 2; c <= 7; ++c)
        queue.Post(hid, "/dev/hidraw7", {c, 0, 0});
    queue.Post(hid, "/dev/hidraw8", {0, 255, 0});
    // A post with an empty path must not reach the fake at all.
    queue.Post(hid, "", {9, 9, 9}); // no stick: nothing
    {
        std::lock_guard<std::mutex> g(lock);
        held = false;
    }
    changed.notify_all();
    // All sends, including those queued behind the slow one, must be done before Sent is read
    // below.
    queue.Flush();

    // The sends ran on the queue's own thread, never on the caller's.
    EXPECT_NE(sender, std::this_thread::get_id());
    std::vector<int> reds;
    for (const TSentReport& r : hid.Sent())
        if (r.Bytes[0] == 0x01 && r.Path == "/dev/hidraw7")
            reds.push_back(r.Bytes[1]);
        else if (r.Bytes[0] == 0x01)
            reds.push_back(-r.Bytes[2]);
    // Four may wait for the slow stick; later ones replace the newest waiting one, so the
    // last colour posted is the last one it shows. The other stick keeps its place in line.
    EXPECT_EQ(reds, (std::vector<int>{1, 2, 3, 4, 7, -255}));
}
