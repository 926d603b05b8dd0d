// The BlinkStick: its reports and state colours against golden bytes, and colour sending and
// enumeration over the recording fake with the lines they leave in blinkstick.log.
#include "u_blinkstick.h"
#include "u_errorlog.h"
#include "u_hidfake.h"
#include "u_testenv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

using namespace tsr;
using test::TFakeHid;
using test::TSentReport;
using ::testing::HasSubstr;

namespace {

using TBytes = std::vector<uint8_t>;
constexpr const char* kStick = "/dev/hidraw7";

std::string StickLog() { return test::ReadAll(AppDataFolder() / "blinkstick.log"); }

// The log lines written since the fixture began, without their time stamps.
class TBlinkStickTest : public ::testing::Test {
protected:
    void SetUp() override { FLogStart = StickLog().size(); }
    std::vector<std::string> NewLines() const {
        std::vector<std::string> lines;
        const std::string log = StickLog().substr(FLogStart);
        size_t at = 0;
        while (at < log.size()) {
            const size_t end = log.find("\r\n", at);
            const std::string line = log.substr(at, end - at);
            lines.push_back(line.substr(line.find("  ") + 2)); // "hh:nn:ss.zzz  text"
            at = end + 2;
        }
        return lines;
    }
    void AddStick(int AFeatureLength, std::function<bool(const TBytes&)> AAccept = {}) {
        TFakeHid::TDevice d = TFakeHid::Device(kStick, BlinkStickVendorId, BlinkStickProductId, "BS1", "Stick",
                                               AFeatureLength);
        d.AcceptFeature = std::move(AAccept);
        Hid.Add(std::move(d));
    }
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
    EXPECT_EQ(BlinkStickColorReport(4, {255, 0, 0}), (TBytes{0x01, 255, 0, 0}));
    EXPECT_EQ(BlinkStickColorReport(0, {1, 2, 3}), (TBytes{0x01, 1, 2, 3})) << "at least four bytes";
    EXPECT_EQ(BlinkStickColorReport(9, {0, 48, 255}), (TBytes{0x01, 0, 48, 255, 0, 0, 0, 0, 0}));
    EXPECT_EQ(BlinkStickIndexedReport(6, 7, {0, 255, 0}), (TBytes{0x05, 0x00, 7, 0, 255, 0}));
    EXPECT_EQ(BlinkStickIndexedReport(8, 31, {1, 2, 3}), (TBytes{0x05, 0x00, 31, 1, 2, 3, 0, 0}));

    struct TRow {
        bool Busy, Waiting, BlinkOn;
        TBlinkStickColor State, Shown;
    };
    const TBlinkStickColor red{255, 0, 0}, blue{0, 48, 255}, green{0, 255, 0}, off{0, 0, 0};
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
    EXPECT_EQ(NewLines(), (std::vector<std::string>{"SET rgb=0,48,255 featureLen=4 path=/dev/hidraw7",
                                                   "  report1 len=4 OK"}));
}

TEST_F(TBlinkStickTest, UnknownLengthCountsAsFour) {
    AddStick(0);
    EXPECT_TRUE(SetBlinkStickColor(Hid, kStick, 1, 2, 3));
    EXPECT_EQ(Features().size(), 1u);
    EXPECT_EQ(NewLines().front(), "SET rgb=1,2,3 featureLen=4 path=/dev/hidraw7");
}

TEST_F(TBlinkStickTest, LedsAreWrittenUntilTheStickRefusesAnIndex) {
    // Eight LEDs: report 5 beyond index 7 is refused.
    AddStick(33, [](const TBytes& r) { return r[0] != 0x05 || r[2] < 8; });
    EXPECT_TRUE(SetBlinkStickColor(Hid, kStick, 255, 0, 0));
    const auto f = Features();
    ASSERT_EQ(f.size(), 9u);
    EXPECT_EQ(f[0], (TBytes{0x01, 255, 0, 0})) << "report 1 is sent with length 4";
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(f[1 + i].size(), 33u);
        EXPECT_EQ(TBytes(f[1 + i].begin(), f[1 + i].begin() + 6), (TBytes{0x05, 0, static_cast<uint8_t>(i), 255, 0, 0}));
    }
    EXPECT_EQ(NewLines(), (std::vector<std::string>{"SET rgb=255,0,0 featureLen=33 path=/dev/hidraw7",
                                                   "  report1 len=4 OK", "  report5 OK"}));
}

TEST_F(TBlinkStickTest, AllThirtyTwoLedsAtMost) {
    AddStick(6);
    EXPECT_TRUE(SetBlinkStickColor(Hid, kStick, 0, 0, 0));
    EXPECT_EQ(Features().size(), 33u);
}

TEST_F(TBlinkStickTest, ShortReportOneRefusedIsRetriedWithTheFullLength) {
    AddStick(9, [](const TBytes& r) { return r[0] == 0x01 && r.size() == 9; });
    EXPECT_TRUE(SetBlinkStickColor(Hid, kStick, 0, 255, 0));
    EXPECT_EQ(Features(), (std::vector<TBytes>{{0x01, 0, 255, 0, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(NewLines(), (std::vector<std::string>{"SET rgb=0,255,0 featureLen=9 path=/dev/hidraw7",
                                                   "  report1 len=4 FAILED err=32", "  report1 len=9 OK",
                                                   "  report5 len=9 FAILED err=32"}));
}

TEST_F(TBlinkStickTest, EverythingRefusedIsFalse) {
    AddStick(4, [](const TBytes&) { return false; });
    EXPECT_FALSE(SetBlinkStickColor(Hid, kStick, 0, 255, 0));
    EXPECT_EQ(NewLines(), (std::vector<std::string>{"SET rgb=0,255,0 featureLen=4 path=/dev/hidraw7",
                                                   "  report1 len=4 FAILED err=32",
                                                   "  report1 len=4 FAILED err=32"}));
}

TEST_F(TBlinkStickTest, ReportFiveAloneStillCounts) {
    AddStick(6, [](const TBytes& r) { return r[0] == 0x05; });
    EXPECT_TRUE(SetBlinkStickColor(Hid, kStick, 9, 9, 9));
}

TEST_F(TBlinkStickTest, OpenFailuresAreLoggedAndSayWhenPermissionIsMissing) {
    EXPECT_FALSE(SetBlinkStickColor(Hid, "/dev/hidraw9", 1, 1, 1));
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
    EXPECT_THAT(lines[2], HasSubstr("udev rules"));
    EXPECT_TRUE(Hid.Sent().empty());
}

TEST_F(TBlinkStickTest, EnumerationListsEveryStickAndNamesNamelessOnes) {
    Hid.Add(TFakeHid::Device("/dev/hidraw1", BlinkStickVendorId, BlinkStickProductId, "BS000001-3.0", ""));
    Hid.Add(TFakeHid::Device("/dev/hidraw2", BlinkStickVendorId, 0x41E6, "X", "Not a stick"));
    Hid.Add(TFakeHid::Device("/dev/hidraw3", 0x0FD9, BlinkStickProductId, "Y", "Not a stick"));
    Hid.Add(TFakeHid::Device("/dev/hidraw4", BlinkStickVendorId, BlinkStickProductId, "", "BlinkStick Nano"));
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
