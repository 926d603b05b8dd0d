// The ring's protocol as golden tables: COBS, the de-framer, frames, gestures, commands,
// the LED font, the MIDI filter, freshness and the log texts.
#include "u_cobs.h"
#include "u_genkiproto.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>

using namespace tsr;

namespace {

using TBytes = std::vector<uint8_t>;

// Both ends are included, so Range(1, 254) holds 254 bytes; every value used here fits in a byte.
TBytes Range(int AFrom, int ATo) { // inclusive
    TBytes b;
    for (int i = AFrom; i <= ATo; ++i)
        b.push_back(uint8_t(i));
    return b;
}

// The parts are joined in the order given.
TBytes Cat(std::initializer_list<TBytes> AParts) {
    TBytes b;
    for (const auto& p : AParts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// Shifting the bits out low byte first writes the float little-endian whatever the host's own byte
// order.
void PutFloat(TBytes& AOut, float AValue) {
    uint32_t bits;
    std::memcpy(&bits, &AValue, sizeof bits);
    for (int i = 0; i < 4; ++i)
        AOut.push_back(uint8_t(bits >> (8 * i)));
}

// A 4-byte header, with 0x01 in byte 1 and 12 (0x0C) in byte 2, then three floats: 16 bytes, so
// truncating to 15 makes it one short.
TBytes MotionFrame(float AGx, float AGy, float AGz) {
    TBytes f{0x00, 0x01, 0x0C, 0x00};
    PutFloat(f, AGx);
    PutFloat(f, AGy);
    PutFloat(f, AGz);
    return f;
}

// Header with 0x02 in byte 1 and 8 in byte 2, then volts and percent: 12 bytes, so 11 is one
// short.
TBytes BatteryFrame(float AVolts, float APercent) {
    TBytes f{0x00, 0x02, 0x08, 0x00};
    PutFloat(f, AVolts);
    PutFloat(f, APercent);
    return f;
}

// Resizing to a smaller size drops the tail of the frame.
TBytes Truncated(TBytes AFrame, std::size_t ASize) {
    AFrame.resize(ASize);
    return AFrame;
}

// A picture of the matrix, one string per row, '#' lit.
TGenkiMatrix Picture(std::initializer_list<const char*> ARows) {
    // Starts all dark; cell (row, col) lives at row * kGenkiMatrixColumns + col, rows not given
    // stay dark, and each row string must hold at least kGenkiMatrixColumns characters.
    TGenkiMatrix m{};
    int row = 0;
    for (const char* r : ARows) {
        for (int col = 0; col < kGenkiMatrixColumns; ++col)
            m[std::size_t(row * kGenkiMatrixColumns + col)] = r[col] == '#' ? 0xFF : 0x00;
        ++row;
    }
    return m;
}

} // namespace

TEST(GenkiCobs, GoldenVectorsRoundTripAndStayWithinBounds) {
    // Each code byte is one more than the count of non-zero bytes before the next zero or the end:
    // for {0x11, 0x22, 0x00, 0x33}, code 3 covers 0x11 0x22 and stands for the zero, code 2 covers
    // 0x33 and the end.
    const struct {
        TBytes Plain, Encoded;
    } cases[] = {
        {{}, {0x01}},
        {{0x00}, {0x01, 0x01}},
        {{0x00, 0x00}, {0x01, 0x01, 0x01}},
        {{0x00, 0x11, 0x00}, {0x01, 0x02, 0x11, 0x01}},
        {{0x11, 0x22, 0x00, 0x33}, {0x03, 0x11, 0x22, 0x02, 0x33}},
        {{0x11, 0x22, 0x33, 0x44}, {0x05, 0x11, 0x22, 0x33, 0x44}},
        {{0x11, 0x00, 0x00, 0x00}, {0x02, 0x11, 0x01, 0x01, 0x01}},
        // zeros at both ends
        {{0x00, 0x11, 0x22, 0x00}, {0x01, 0x03, 0x11, 0x22, 0x01}},
        // a full 254-byte block gets code 255 and the input ends with the code byte 0x01
        {Range(1, 254), Cat({{0xFF}, Range(1, 254), {0x01}})},
        {Cat({{0x00}, Range(1, 254)}), Cat({{0x01, 0xFF}, Range(1, 254), {0x01}})},
        // 255 non-zero bytes: a full block, then a block of one
        {Range(1, 255), Cat({{0xFF}, Range(1, 254), {0x02, 0xFF}})},
        {Cat({Range(2, 255), {0x00}}), Cat({{0xFF}, Range(2, 255), {0x01, 0x01}})},
        {Cat({Range(3, 255), {0x00, 0x01}}), Cat({{0xFE}, Range(3, 255), {0x02, 0x01}})},
    };
    // For each case: the exact encoding, no zero byte in it (so 0x00 can mark frame ends), no more
    // than the stated maximum size, and decoding restores the input.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "plain size " << c.Plain.size());
        const TBytes enc = CobsEncode(c.Plain);
        EXPECT_EQ(enc, c.Encoded);
        EXPECT_EQ(std::count(enc.begin(), enc.end(), 0), 0);
        EXPECT_LE(enc.size(), CobsMaxEncodedSize(c.Plain.size()));
        EXPECT_EQ(CobsDecode(enc), c.Plain);
    }
    // Longer runs with zeros sprinkled in round-trip too.
    TBytes big(1000);
    // iota on bytes wraps from 255 to 0, so zeros sit at offsets 0, 256, 512 and 768.
    std::iota(big.begin(), big.end(), 0);
    EXPECT_EQ(CobsDecode(CobsEncode(big)), big);
}

TEST(GenkiCobs, DecodeIsForgivingWithTruncatedOrZeroCodedInput) {
    // A block that runs past the end yields what is there; a 0 code ends decoding.
    EXPECT_EQ(CobsDecode(TBytes{0x05, 0x11, 0x22}), (TBytes{0x11, 0x22}));
    // Code 2 yields 0x11 and the implied zero; the following code 0 stops decoding, so 0x02 0x22
    // is never read.
    EXPECT_EQ(CobsDecode(TBytes{0x02, 0x11, 0x00, 0x02, 0x22}), (TBytes{0x11, 0x00}));
    EXPECT_EQ(CobsDecode(TBytes{}), TBytes{});
}

TEST(GenkiDeframer, SplitValuesSeveralFramesDoubleZerosAndOverlongStreams) {
    const TBytes button{0x00, 0x04, 0x02, 0x00, 0x03, 0x01};
    const TBytes battery = BatteryFrame(3.85f, 48.5f);
    const TBytes wireA = GenkiApiWriteValue(button);  // COBS + 0x00
    const TBytes wireB = GenkiApiWriteValue(battery);

    std::vector<TBytes> frames;
    TGenkiDeframer d;
    // Each frame is copied out of the span into frames.
    auto collect = [&](std::span<const uint8_t> f) { frames.emplace_back(f.begin(), f.end()); };

    // One frame over three values: nothing until the delimiter arrives.
    d.Feed(std::span(wireB).first(3), collect);
    d.Feed(std::span(wireB).subspan(3, 5), collect);
    EXPECT_TRUE(frames.empty());
    d.Feed(std::span(wireB).subspan(8), collect);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], battery);
    // After the delimiter nothing is left buffered.
    EXPECT_EQ(d.Pending(), 0u);

    // Two frames in one value, a double zero between them, the start of a third at the end.
    frames.clear();
    // The extra 0x00 makes an empty frame that must be skipped, and the two bytes of wireA after
    // wireB stay buffered, as Pending shows.
    TBytes value = Cat({wireA, {0x00}, wireB, {wireA[0], wireA[1]}});
    d.Feed(value, collect);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], button);
    EXPECT_EQ(frames[1], battery);
    EXPECT_EQ(d.Pending(), 2u);
    // The rest of wireA completes the third frame from the two buffered bytes.
    d.Feed(std::span(wireA).subspan(2), collect);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2], button);

    // A stream that never delimits is refused instead of growing without end.
    TBytes noise(kGenkiMaxFrameBytes + 1, 0x55);
    EXPECT_THROW(d.Feed(noise, collect), std::length_error);
    // Reset drops the partial buffer left by the refused stream, so the next frame decodes on its
    // own.
    d.Reset();
    d.Feed(wireA, collect);
    EXPECT_EQ(frames.back(), button);
}

TEST(GenkiFrames, KindsLengthsAndBatteryRounding) {
    const TGenkiFrame motion = DecodeGenkiFrame(MotionFrame(1.5f, -80.25f, 3.0f));
    EXPECT_EQ(motion.Kind, TGenkiFrameKind::Motion);
    EXPECT_FLOAT_EQ(motion.Gx, 1.5f);
    EXPECT_FLOAT_EQ(motion.Gy, -80.25f);
    EXPECT_FLOAT_EQ(motion.Gz, 3.0f);

    // Byte 0 is 0x07 and bytes 2 and 3 are 0x99, yet this still decodes as a button: the kind
    // comes from byte 1, the id from byte 4 and the action from byte 5.
    const TGenkiFrame button = DecodeGenkiFrame(TBytes{0x07, 0x04, 0x99, 0x99, 0x02, 0x01});
    EXPECT_EQ(button.Kind, TGenkiFrameKind::Button);
    EXPECT_EQ(button.ButtonId, 2);
    EXPECT_EQ(button.Action, 1);
    // The bool selects the channel named in the text, bb1 for true and bb0 for false.
    EXPECT_EQ(GenkiLogText::Button(button.ButtonId, button.Action, true),
              "BUTTON id=2 action=1 (channel=bb1)");
    EXPECT_EQ(GenkiLogText::Button(button.ButtonId, button.Action, false),
              "BUTTON id=2 action=1 (channel=bb0)");

    // Too short for the kind, too short for any header, unknown kinds: ignored.
    const TBytes ignored[] = {
        {0x00, 0x01},
        Truncated(MotionFrame(90, 0, 0), 15),
        Truncated(BatteryFrame(4, 50), 11),
        {0x00, 0x04, 0x00, 0x00, 0x02},
        {0x00, 0x03, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04},
        {0x00, 0x00, 0x00, 0x00},
    };
    // In order: shorter than a 4-byte header, motion one byte short, battery one byte short, a
    // button with a single payload byte, and the kinds 0x03 and 0x00.
    for (const auto& f : ignored)
        EXPECT_EQ(DecodeGenkiFrame(f).Kind, TGenkiFrameKind::Ignored) << f.size();

    const struct {
        float Percent;
        std::optional<int> Reported;
        const char* Log;
    } battery[] = {
        {48.5f, 48, "BATTERY 48.5% (3.85 V)"},  // halves go to the even neighbour
        {49.5f, 50, "BATTERY 49.5% (3.85 V)"},
        {49.4f, 49, "BATTERY 49.4% (3.85 V)"},
        {120.0f, 100, "BATTERY 120.0% (3.85 V)"},
        {104.6f, 100, "BATTERY 104.6% (3.85 V)"},
        {-3.0f, 0, "BATTERY -3.0% (3.85 V)"},
        {99.5f, 100, "BATTERY 99.5% (3.85 V)"},
        {std::nanf(""), std::nullopt, nullptr},
    };
    // BatteryPercentOf rounds halves to even and clamps to 0..100, so 48.5 gives 48, 49.5 and 99.5
    // give 50 and 100, 104.6 gives 100, -3 gives 0, and NaN gives no value; the log keeps the raw
    // percent with one decimal and the volts with two.
    for (const auto& b : battery) {
        const TGenkiFrame f = DecodeGenkiFrame(BatteryFrame(3.85f, b.Percent));
        ASSERT_EQ(f.Kind, TGenkiFrameKind::Battery);
        EXPECT_EQ(BatteryPercentOf(f.Percent), b.Reported) << b.Percent;
        // The NaN row has no expected line, so its log text goes unchecked.
        if (b.Log) {
            EXPECT_EQ(GenkiLogText::Battery(f.Percent, f.Volts), b.Log);
        }
    }
}

TEST(GenkiGestures, ThresholdsDirectionAxesAndCooldown) {
    struct TSample {
        uint64_t At;
        float Gx, Gy, Gz;
        int Fires; // 0 = nothing, else the direction
        // 0 for x, 1 for y, 2 for z.
        int Axis;
    };
    // The axis with the largest magnitude decides, and it fires at 75 or more. A fire at 1000
    // blocks until 2200, so 2199 stays silent; a near miss from 55 up to below 75 starts the same
    // 1.2 s block, while 54.9 starts none.
    const struct {
        const char* Name;
        std::vector<TSample> Samples;
    } cases[] = {
        {"just below the threshold", {{1000, 74.9f, 0, 0, 0, 0}}},
        {"exactly the threshold", {{1000, 75.0f, 0, 0, 1, 0}}},
        {"negative on the y axis", {{1000, 10, -80, 5, -1, 1}}},
        {"z dominates", {{1000, 10, 20, 90, 1, 2}}},
        {"ties go to the lower axis", {{1000, -75, 75, 75, -1, 0}}},
        {"a fire blocks the swing back for 1.2 s",
         {{1000, 90, 0, 0, 1, 0}, {2199, -95, 0, 0, 0, 0}, {2200, -95, 0, 0, -1, 0}}},
        {"a near miss blocks a later peak for 1.2 s",
         {{1000, 60, 0, 0, 0, 0}, {1500, 90, 0, 0, 0, 0}, {2199, 90, 0, 0, 0, 0},
          {2200, 90, 0, 0, 1, 0}}},
        {"74.9 is a near miss too", {{1000, 74.9f, 0, 0, 0, 0}, {1100, 80, 0, 0, 0, 0}}},
        {"below 55 leaves no cooldown", {{1000, 54.9f, 0, 0, 0, 0}, {1001, 80, 0, 0, 1, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new detector per case, so no cooldown carries over from the case before.
        TGestureDetector d;
        for (const auto& s : c.Samples) {
            const auto fire = d.Examine(s.Gx, s.Gy, s.Gz, s.At);
            if (s.Fires == 0) {
                EXPECT_FALSE(fire.has_value()) << "at " << s.At;
                continue;
            }
            ASSERT_TRUE(fire.has_value()) << "at " << s.At;
            EXPECT_EQ(fire->Direction, s.Fires);
            EXPECT_EQ(fire->Axis, s.Axis);
        }
    }
    TGestureDetector d;
    // y has the largest magnitude (80.5), so axis 1, direction -1.
    const auto fire = d.Examine(10, -80.5f, 5, 5000);
    ASSERT_TRUE(fire);
    EXPECT_EQ(GenkiLogText::GestureFire(*fire, 10, -80.5f, 5),
              "GESTURE FIRE axis=1 peak=-80.50 dir=-1 (gx=10.00 gy=-80.50 gz=5.00)");
}

TEST(GenkiCommands, ExactBytesOnTheWire) {
    EXPECT_EQ(GenkiStartApiCommand(), (TBytes{0x01, 0x05, 0x01, 0x00, 0x67}));
    // COBS turns the 5-byte command into code 4, three bytes, code 2, 0x67, and the trailing 0x00
    // delimiter makes 7.
    EXPECT_EQ(GenkiApiWriteValue(GenkiStartApiCommand()),
              (TBytes{0x04, 0x01, 0x05, 0x01, 0x02, 0x67, 0x00}));
    EXPECT_EQ(GenkiReqBatteryCommand(), (TBytes{0x01, 0x02, 0x00, 0x00}));
    // The two zeros become code bytes: code 3 for 0x01 0x02, code 1 for the zero at the end, then
    // the delimiter: 6 bytes.
    EXPECT_EQ(GenkiApiWriteValue(GenkiReqBatteryCommand()),
              (TBytes{0x03, 0x01, 0x02, 0x01, 0x01, 0x00}));

    // Single digits are drawn centred; two digits sit side by side.
    const struct {
        int Number;
        TGenkiMatrix Matrix;
    } display[] = {
        {0, Picture({"...###...", "...#.#...", "...#.#...", "...#.#...", "...###..."})},
        {7, Picture({"...###...", ".....#...", "....#....", "....#....", "....#...."})},
        {12, Picture({"..#..###.", ".##....#.", "..#..###.", "..#..#...", ".###.###."})},
        {99, Picture({".###.###.", ".#.#.#.#.", ".###.###.", "...#...#.", ".###.###."})},
        // three digits keep the last two
        {123, Picture({".###.###.", "...#...#.", ".###.###.", ".#.....#.", ".###.###."})},
        // "none" (-1) and other negatives show 0
        {-1, Picture({"...###...", "...#.#...", "...#.#...", "...#.#...", "...###..."})},
        {-5, Picture({"...###...", "...#.#...", "...#.#...", "...#.#...", "...###..."})},
    };
    for (const auto& c : display) {
        SCOPED_TRACE(c.Number);
        EXPECT_EQ(GenkiDigitMatrix(c.Number), c.Matrix);
        const TBytes cmd = GenkiDisplayCommand(c.Number);
        // 49 bytes: the 4-byte header with 0x2D (45) in byte 2, then the 45 matrix bytes checked
        // below.
        ASSERT_EQ(cmd.size(), 49u);
        EXPECT_EQ(TBytes(cmd.begin(), cmd.begin() + 4), (TBytes{0x01, 0x08, 0x2D, 0x00}));
        EXPECT_EQ(TBytes(cmd.begin() + 4, cmd.end()), TBytes(c.Matrix.begin(), c.Matrix.end()));
        const TBytes wire = GenkiApiWriteValue(cmd);
        // COBS adds one code byte to these 49 and the delimiter one more: 51, the size the driver
        // tests count as a display write.
        EXPECT_EQ(wire.size(), 51u);
        EXPECT_EQ(wire.back(), 0);
        // Decoding everything before the delimiter gives back the command.
        EXPECT_EQ(CobsDecode(std::span(wire).first(wire.size() - 1)), cmd);
    }
}

TEST(GenkiMidi, OnlyNoteOnAndOffPass) {
    const struct {
        TBytes Value;
        std::optional<uint8_t> Status;
    } cases[] = {
        {{0x80, 0x80, 0x90, 0x3C, 0x7F}, 0x90},
        {{0x80, 0x80, 0x85, 0x3C, 0x00}, 0x85},
        {{0x80, 0x80, 0xB0, 0x07, 0x64}, std::nullopt}, // control change
        {{0x80, 0x80, 0x90, 0x3C}, std::nullopt},       // too short
    };
    for (const auto& c : cases) {
        // The first two bytes are the BLE-MIDI header and timestamp; status and both data bytes
        // follow. Note-on (0x9n) and note-off (0x8n) pass, control change (0xB0) and a value
        // without its second data byte do not.
        const auto note = BleMidiNoteOf(c.Value);
        ASSERT_EQ(note.has_value(), c.Status.has_value());
        if (note) {
            EXPECT_EQ(note->Status, *c.Status);
            EXPECT_EQ(note->Data1, c.Value[3]);
            EXPECT_EQ(note->Data2, c.Value[4]);
        }
    }
}

TEST(GenkiRules, FreshnessWaveNamesAndUuids) {
    // A stamp of 0 is not fresh.
    EXPECT_FALSE(GenkiDataFresh(0, 100));
    // 5999 ms after the stamp is still fresh; 6000 ms is not.
    EXPECT_TRUE(GenkiDataFresh(1000, 6999));
    EXPECT_FALSE(GenkiDataFresh(1000, 7000));
    EXPECT_TRUE(GenkiDataFresh(1000, 999)); // stamped just after the tick read the clock

    // Any name holding "wave" in any letter case counts, "microwaves" included; "Wav e" and "wav"
    // do not.
    for (const char* yes : {"Wave 1A2B", "GENKI WAVE", "microwaves", "wAvE"})
        EXPECT_TRUE(IsGenkiWaveName(yes)) << yes;
    for (const char* no : {"", "Wav e", "Headphones", "wav"})
        EXPECT_FALSE(IsGenkiWaveName(no)) << no;

    // Braces and letter case do not matter when comparing UUIDs.
    EXPECT_TRUE(SameBleUuid("{65e92bb1-8dfb-11ea-bc55-0242ac130003}", kGenkiApiCharUuid));
    EXPECT_FALSE(SameBleUuid(kGenkiEventCharUuid, kGenkiApiCharUuid));
}

TEST(GenkiLogTexts, TheLinesAsTheLogShowsThem) {
    using namespace GenkiLogText;
    // Each helper's text must match exactly, spacing and leading blanks included.
    const std::pair<std::string, const char*> lines[] = {
        {ScanStart(5000), "SCAN start (5000 ms)"},
        {DiscoveryEnd(3), "DISCOVERY end: 3 Geraete"},
        {DiscoveryEndNil(), "DISCOVERY end: device list = nil"},
        {Device("Wave 1", "AA:BB", -61), "  device \"Wave 1\" id=AA:BB rssi=-61"},
        {FoundWave("Wave 1", "AA:BB"), "FOUND WAVE Wave 1 id=AA:BB"},
        {Service("0000180f-0000-1000-8000-00805f9b34fb"),
         "  service {0000180F-0000-1000-8000-00805F9B34FB}"},
        {Characteristic(kGenkiApiCharUuid), "    char {65E92BB1-8DFB-11EA-BC55-0242AC130003}"},
        {ApiCharProps(true, true, false, true),
         "SERVICES: API char (bb1) found. props: notify=1 write=1 writeNoResp=0 read=1"},
        {ApiCharPropsUnreadable("x"), "SERVICES: API char (bb1) found (props unlesbar: x)"},
        {Disconnected(), "DISCONNECTED (event; ring lost)"},
        {Written(kGenkiStartApiLabel, 7, true), "START-API written 7 bytes result=True"},
        {WriteException(DisplayLabel(12), "gone"), "DISPLAY 12 write EXCEPTION: gone"},
        {GestureGate(false), "gesture gate False"},
    };
    for (const auto& [got, want] : lines)
        EXPECT_EQ(got, want);
}
