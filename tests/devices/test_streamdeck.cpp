// The Stream Deck protocol against golden bytes: brightness, image pages for every page
// layout, key-state diffs, the turn-and-mirror and dot geometry, the BMP file, the report
// descriptor's feature length, and enumeration with its log lines.
#include "u_errorlog.h"
#include "u_hidfake.h"
#include "u_streamdeck.h"
#include "u_testenv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tsr;
using test::TFakeHid;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

using TBytes = std::vector<uint8_t>;

// Looks up the model for a product id. A miss fails the test with the id, yet the function still
// returns the record, which a failed lookup leaves empty (see the 0x0061 case below).
TStreamDeckModel Model(uint16_t APid) {
    TStreamDeckModel m;
    EXPECT_TRUE(FindStreamDeckModel(APid, m)) << APid;
    return m;
}

// Copies the first AN bytes of A. AN must not exceed A.size(), so callers check the length first.
TBytes Head(const TBytes& A, size_t AN) { return TBytes(A.begin(), A.begin() + static_cast<std::ptrdiff_t>(AN)); }

// A known 72 x 72 picture as a BMP file: a diagonal colour ramp.
TBytes KnownBmp() {
    // Holds 72 * 72 pixels at 3 bytes each, 15552 bytes. With the 54-byte headers that gives the
    // 15606-byte file checked below. Every channel value stays under 256: x * 3 is at most 213 and
    // x + y at most 142.
    std::vector<uint8_t> rgb(72 * 72 * 3);
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 72; ++x) {
            uint8_t* p = &rgb[static_cast<size_t>(y * 72 + x) * 3];
            p[0] = static_cast<uint8_t>(x * 3);
            p[1] = static_cast<uint8_t>(y * 3);
            p[2] = static_cast<uint8_t>((x + y) & 0xFF);
        }
    return StreamDeckBmpFile(72, 72, rgb);
}

// A known JPEG stream: start and end markers around a counting payload.
TBytes KnownJpeg(size_t ASize) {
    // ASize must be at least 4 so that the start and end markers do not overlap. Each byte i is i
    // * 7 + 1 cut to 8 bits, so each position gets a value that can be told apart from its
    // neighbours.
    TBytes j(ASize);
    for (size_t i = 0; i < ASize; ++i)
        j[i] = static_cast<uint8_t>(i * 7 + 1);
    j[0] = 0xFF;
    j[1] = 0xD8;
    j[ASize - 2] = 0xFF;
    j[ASize - 1] = 0xD9;
    return j;
}

// Reads the whole deck log. Tests note its size before acting and look only at what was added
// after that.
std::string DeckLog() { return test::ReadAll(AppDataFolder() / "streamdeck.log"); }

} // namespace

// A failed lookup resets the record it was given: a KeyCount of 99 comes back as 0.
TEST(StreamDeckModels, TenRowsFoundByProductIdOthersNot) {
    EXPECT_EQ(StreamDeckModels.size(), 10u);
    const TStreamDeckModel mini = Model(0x0090);
    EXPECT_STREQ(mini.Name, "Stream Deck Mini MK.2");
    EXPECT_EQ(mini.KeyCount, 6);
    EXPECT_EQ(mini.ImgSize, 80);
    EXPECT_EQ(mini.Rotation, 90);
    EXPECT_FALSE(mini.Gen2);
    EXPECT_EQ(Model(0x0086).ImgSize, 0) << "the Pedal has no key displays";
    EXPECT_EQ(Model(0x0084).Format, TStreamDeckImageFormat::sdfJPEG);
    TStreamDeckModel none;
    none.KeyCount = 99;
    EXPECT_FALSE(FindStreamDeckModel(0x0061, none));
    EXPECT_EQ(none.KeyCount, 0) << "an empty record";
}

TEST(StreamDeckReports, BrightnessForBothGenerations) {
    // Each report at its exact length: on hidraw the whole buffer crosses the bus.
    struct TRow {
        bool Gen2;
        int Percent;
        size_t Length;
        TBytes Head;
    };
    // Both generations have a fixed length of 17 or 32 bytes with the percent after a fixed
    // prefix. Out-of-range percents are clamped: 130 becomes 100 (0x64) and -4 becomes 0. 80 is
    // 0x50.
    const TRow rows[] = {
        {false, 80, 17, {0x05, 0x55, 0xAA, 0xD1, 0x01, 0x50, 0x00}},
        {true, 80, 32, {0x03, 0x08, 0x50, 0x00}},
        {true, 130, 32, {0x03, 0x08, 0x64, 0x00}},
        {false, -4, 17, {0x05, 0x55, 0xAA, 0xD1, 0x01, 0x00, 0x00}},
    };
    for (const TRow& r : rows) {
        const TBytes b = StreamDeckBrightnessReport(r.Gen2, r.Percent);
        // Asserted rather than expected, because Head would read past a short buffer.
        ASSERT_EQ(b.size(), r.Length) << r.Gen2;
        EXPECT_EQ(Head(b, r.Head.size()), r.Head) << r.Percent;
        EXPECT_TRUE(std::all_of(b.begin() + static_cast<std::ptrdiff_t>(r.Head.size()), b.end(),
                                [](uint8_t c) { return c == 0; }));
    }
}

TEST(StreamDeckReports, ImagePagesPerModel) {
    const TBytes bmp = KnownBmp();
    ASSERT_EQ(bmp.size(), 15606u);
    struct TPage {
        TBytes Header;
        size_t Payload;
    };
    struct TRow {
        uint16_t Pid;
        int Key;
        TBytes Image;
        size_t ReportSize;
        std::vector<TPage> Pages; // first and last only when more than two
        size_t Payload = 0;       // per page but the last; 0: the report less its header
    };
    // 2032 is 2 * 1016, where 1016 is the 1024-byte report less its 8-byte header. So the image
    // splits into exactly two full pages.
    const TBytes jpeg2 = KnownJpeg(2032); // exactly two second-generation payloads
    const TBytes jpeg3 = KnownJpeg(3000);
    // Worked sizes. The Mini's 15606 bytes at 1008 per page make 15 full pages and a 16th page of
    // 15606 - 15120 = 486 bytes, page index 0x0F. For the XL, 3000 bytes make pages of 1016, 1016
    // and 968. The last header carries 968 as 0xC8 0x03 (low byte first) and the page index 2. The
    // 10-byte JPEG fits on one page, which is both first and last, so its last flag is set.
    const std::vector<TRow> rows = {
        // The original deck: two long reports, each with one half of the file, pages counted
        // from 1, keys from 1.
        {0x0060, 0, bmp, 8191,
         {{{0x02, 0x01, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 7803},
          {{0x02, 0x01, 0x02, 0x00, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 7803}},
         7803},
        // The Mini: 16 pages of 1024 bytes, pages from 0, keys from 1.
        {0x0063, 5, bmp, 1024,
         {{{0x02, 0x01, 0x00, 0x00, 0x00, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1008},
          {{0x02, 0x01, 0x0F, 0x00, 0x01, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 486}}},
        // MK.2: an exact multiple of the payload ends with a full last page, nothing after it.
        {0x0080, 14, jpeg2, 1024,
         {{{0x02, 0x07, 0x0E, 0x00, 0xF8, 0x03, 0x00, 0x00}, 1016},
          {{0x02, 0x07, 0x0E, 0x01, 0xF8, 0x03, 0x01, 0x00}, 1016}}},
        // XL: keys from 0, up to 31.
        {0x006C, 31, jpeg3, 1024,
         {{{0x02, 0x07, 0x1F, 0x00, 0xF8, 0x03, 0x00, 0x00}, 1016},
          {{0x02, 0x07, 0x1F, 0x01, 0xC8, 0x03, 0x02, 0x00}, 968}}},
        {0x006C, 0, KnownJpeg(10), 1024, {{{0x02, 0x07, 0x00, 0x01, 0x0A, 0x00, 0x00, 0x00}, 10}}},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Pid);
        const TStreamDeckModel m = Model(r.Pid);
        const auto pages = StreamDeckImagePages(m, r.Key, r.Image);
        // The header length comes from the expected first page: 16 bytes for the first generation,
        // 8 for the second.
        const size_t header = r.Pages.front().Header.size();
        const size_t payload = r.Payload ? r.Payload : r.ReportSize - header;
        // Rounds up: (15606 + 1007) / 1008 gives 16 pages for the Mini, and 2032 over 1016 gives
        // exactly 2 with no empty page after them.
        ASSERT_EQ(pages.size(), (r.Image.size() + payload - 1) / payload);
        EXPECT_EQ(Head(pages.front(), header), r.Pages.front().Header);
        EXPECT_EQ(Head(pages.back(), header), r.Pages.back().Header);
        // Every page full size; payloads in order give the image back; the rest is zero.
        TBytes joined;
        for (size_t i = 0; i < pages.size(); ++i) {
            ASSERT_EQ(pages[i].size(), r.ReportSize);
            // Every page but the last carries a full payload. The last carries the row's last
            // payload, which with a single page is the whole image.
            const size_t len = i + 1 < pages.size() ? payload : r.Pages.back().Payload;
            joined.insert(joined.end(), pages[i].begin() + static_cast<std::ptrdiff_t>(header),
                          pages[i].begin() + static_cast<std::ptrdiff_t>(header + len));
            EXPECT_TRUE(std::all_of(pages[i].begin() + static_cast<std::ptrdiff_t>(header + len), pages[i].end(),
                                    [](uint8_t c) { return c == 0; }));
            // Rows above put the last-page flag at byte 3 in second-generation headers and at byte
            // 4 in first-generation ones.
            const bool lastFlag = m.Gen2 ? pages[i].at(3) == 1 : pages[i].at(4) == 1;
            EXPECT_EQ(lastFlag, i + 1 == pages.size()) << i;
        }
        EXPECT_EQ(joined, r.Image);
    }
    // An empty image yields no pages at all, not one empty page.
    EXPECT_TRUE(StreamDeckImagePages(Model(0x0080), 0, TBytes{}).empty());
}

TEST(StreamDeckReports, KeyStateDiffReportsOnlyNewPresses) {
    struct TRow {
        const char* Name;
        bool Gen2;
        int Keys;
        std::vector<TBytes> Reports;
        std::vector<std::vector<int>> Presses;
    };
    // As these rows show, first-generation reports keep one byte per key from offset 1.
    // Second-generation ones keep a 4-byte header (id, kind, key count, 0) and then the keys from
    // offset 4. Only a report that is long enough and of kind 0 counts. So the 7-byte report for 8
    // keys is dropped, and so are the reports with kind 3 or 2.
    const std::vector<TRow> rows = {
        {"held at the first report counts once", false, 6,
         {{0x01, 0, 1, 0, 0, 0, 0}, {0x01, 0, 1, 0, 0, 0, 0}, {0x01, 0, 1, 0, 0, 0, 0}}, {{1}, {}, {}}},
        {"release reports nothing, the next press does", false, 6,
         {{0x01, 1, 0, 0, 0, 0, 0}, {0x01, 0, 0, 0, 0, 0, 0}, {0x01, 1, 0, 0, 0, 0, 0}}, {{0}, {}, {0}}},
        {"two keys in one report, lower first", true, 8,
         {{0x01, 0x00, 0x08, 0x00, 0, 0, 0, 1, 0, 1, 0, 0}}, {{3, 5}}},
        {"short reports are ignored", true, 8,
         {{0x01, 0x00, 0x08, 0x00, 1, 1, 1}, {0x01, 0x00, 0x08, 0x00, 1, 0, 0, 0, 0, 0, 0, 0}}, {{}, {0}}},
        {"dial and touch reports of the + are not keys", true, 8,
         {{0x01, 0x03, 0x05, 0x00, 0x01, 1, 0, 0, 0, 0, 0, 0}, // dial pushed
          {0x01, 0x03, 0x05, 0x00, 0x00, 0, 1, 0, 0, 0, 0, 0}, // dial turned
          {0x01, 0x02, 0x0E, 0x00, 1, 0, 0x10, 0, 0x20, 0, 0, 0}, // touch strip
          {0x01, 0x00, 0x08, 0x00, 0, 1, 0, 0, 0, 0, 0, 0}},
         {{}, {}, {}, {1}}},
        {"non-zero counts as down whatever its value", false, 15,
         {TBytes{0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F}}, {{14}}},
        {"the last key of an XL", true, 32,
         {[] { TBytes b(36, 0); b[0] = 1; b[2] = 32; b[35] = 1; return b; }()}, {{31}}},
    };
    for (const TRow& r : rows) {
        // One state per row, fed that row's reports in turn. A key reports only on the report
        // where it goes from up to down.
        TStreamDeckKeyState s(r.Gen2, r.Keys);
        for (size_t i = 0; i < r.Reports.size(); ++i)
            EXPECT_EQ(s.Feed(r.Reports[i]), r.Presses[i]) << r.Name << ", report " << i;
    }
}

TEST(StreamDeckGeometry, TurnAndMirrorTakeTheExpectedSourceCorner) {
    auto model = [](int ARot, bool AH, bool AV) {
        TStreamDeckModel m;
        m.Rotation = ARot;
        m.FlipH = AH;
        m.FlipV = AV;
        return m;
    };
    // Where the destination's top-left (0,0) and top-right (9,0) come from on a 10 x 10 square.
    struct TRow {
        TStreamDeckModel M;
        TPixelPos TopLeft;
        TPixelPos TopRight;
    };
    // For example, a 90-degree turn without mirroring takes destination (0,0) from source (0,9)
    // and destination (9,0) from source (0,0). Adding a vertical mirror makes the turn a plain
    // transpose.
    const TRow rows[] = {
        {model(0, false, false), {0, 0}, {9, 0}},
        {model(0, true, true), {9, 9}, {0, 9}},    // the 15-key decks and the XL
        {model(90, false, true), {0, 0}, {0, 9}},  // the Minis: a transpose
        {model(90, false, false), {0, 9}, {0, 0}},
        {model(180, false, false), {9, 9}, {0, 9}},
        {model(270, false, false), {9, 0}, {9, 9}},
        {model(270, true, false), {0, 0}, {0, 9}},
        {model(45, false, false), {0, 0}, {9, 0}}, // not a quarter turn: as it stands
    };
    for (const TRow& r : rows) {
        // 10 is the square's edge, so 9 is the last column. Each row checks the two top corners of
        // the destination.
        EXPECT_EQ(StreamDeckSourcePixel(r.M, 10, 0, 0), r.TopLeft) << r.M.Rotation << r.M.FlipH << r.M.FlipV;
        EXPECT_EQ(StreamDeckSourcePixel(r.M, 10, 9, 0), r.TopRight) << r.M.Rotation << r.M.FlipH << r.M.FlipV;
    }
}

TEST(StreamDeckGeometry, DotSitsInTheTopRightCornerOfTheDrawnSquare) {
    // S = 4 x the key edge of 72, 80, 96 and 120 pixels.
    EXPECT_EQ(StreamDeckDotGeometry(288), (TStreamDeckDot{213, 75, 58, 8}));
    // Each larger S gives larger values in all four fields, so one formula is checked across the
    // four key edges.
    EXPECT_EQ(StreamDeckDotGeometry(320), (TStreamDeckDot{237, 83, 64, 9}));
    EXPECT_EQ(StreamDeckDotGeometry(384), (TStreamDeckDot{284, 100, 77, 10}));
    EXPECT_EQ(StreamDeckDotGeometry(480), (TStreamDeckDot{355, 125, 96, 13}));
}

TEST(StreamDeckGeometry, BmpFileIsBottomUpBgrWithCompleteHeaders) {
    // 2 x 2: red, green / blue, white; rows padded to 8 bytes.
    const TBytes rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    // Each 2-pixel row is 6 bytes, padded to 8, so the pixel data is 16 bytes. The file is 54 + 16
    // = 70 bytes with data at offset 54. The info header gives 1 plane and 24 bits per pixel.
    const TBytes f = StreamDeckBmpFile(2, 2, rgb);
    const TBytes expected = {
        'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                       // file header
        40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0, // info header
        0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        255, 0, 0, 255, 255, 255, 0, 0, // bottom row first: blue, white (BGR)
        0, 0, 255, 0, 255, 0, 0, 0,     // then the top row: red, green
    };
    EXPECT_EQ(f, expected);
    // A 72-pixel row is 216 bytes, already a multiple of 4, so the known picture needs no padding.
    EXPECT_EQ(KnownBmp().size(), 54u + 72 * 72 * 3);
}

TEST(StreamDeckHid, FeatureLengthFromTheReportDescriptor) {
    struct TRow {
        const char* Name;
        TBytes Descriptor;
        int Length;
    };
    // Worked values. In the first row, report 2 has 32 one-byte fields, and 32 + 1 id byte = 33.
    // In the bit row, 5 one-bit fields and one 8-bit field make 13 bits, which round up to 2
    // bytes, plus the id, giving 3. For push and pop, the count of 64 set after the push is
    // dropped at the pop, so the restored count of 4 gives 4 + 1 = 5. In the cut-off row, 0x96
    // announces two data bytes but only one follows, so the walk stops at 2 + 1 = 3.
    const TRow rows[] = {
        {"report ids: the longest feature report plus its id byte",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
          0x85, 0x01, 0x95, 0x03, 0x09, 0x01, 0xB2, 0x02, 0x01,
          0x85, 0x02, 0x95, 0x20, 0x09, 0x02, 0xB1, 0x02, 0xC0},
         33},
        {"no report ids: the data plus the zero id byte",
         {0x75, 0x08, 0x95, 0x10, 0xB1, 0x02, 0x95, 0x40, 0x81, 0x02}, 17},
        {"input and output only", {0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x91, 0x02}, 0},
        {"items of one report add up, bits round up to bytes",
         {0x85, 0x05, 0x75, 0x01, 0x95, 0x05, 0xB1, 0x02, 0x75, 0x08, 0x95, 0x01, 0xB1, 0x02}, 3},
        {"push and pop restore the globals",
         {0x75, 0x08, 0x95, 0x04, 0xA4, 0x95, 0x40, 0xB4, 0xB1, 0x02}, 5},
        {"a long item is skipped", {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x75, 0x08, 0x95, 0x02, 0xB1, 0x02}, 3},
        {"a cut-off item ends the walk, what came before counts",
         {0x75, 0x08, 0x95, 0x02, 0xB1, 0x02, 0x96, 0x00}, 3},
        {"empty", {}, 0},
    };
    for (const TRow& r : rows)
        EXPECT_EQ(FeatureReportByteLength(r.Descriptor), r.Length) << r.Name;
}

TEST(StreamDeckHid, IdsAndSerialFromTheKernelsDescription) {
    struct TRow {
        const char* Text;
        bool Ok;
        uint16_t Vendor, Product;
        const char* Serial;
    };
    // HID_ID holds bus, vendor and product in hex, and HID_UNIQ holds the serial. Any id that is
    // missing, not hex, or above 0xFFFF fails the parse. The fresh record then keeps its zero ids
    // and empty serial.
    const TRow rows[] = {
        {"DRIVER=hid-generic\nHID_ID=0003:00000FD9:00000080\nHID_NAME=Elgato Stream Deck MK.2\n"
         "HID_PHYS=usb-0000:00:14.0-1/input0\nHID_UNIQ=CL0123\nMODALIAS=hid:b0003g0001v00000FD9p00000080\n",
         true, 0x0FD9, 0x0080, "CL0123"},
        {"HID_ID=0003:000020A0:000041E5\nHID_UNIQ=\n", true, 0x20A0, 0x41E5, ""},
        {"HID_ID=0003:00000FD9\n", false, 0, 0, ""},
        {"HID_ID=0003:xyz:00000080\n", false, 0, 0, ""},
        {"HID_ID=0003:00010000:00000080\n", false, 0, 0, ""}, // not a 16-bit id
        {"", false, 0, 0, ""},
    };
    for (const TRow& r : rows) {
        THidDeviceInfo info;
        EXPECT_EQ(ParseHidUevent(r.Text, info), r.Ok) << r.Text;
        EXPECT_EQ(info.VendorId, r.Vendor) << r.Text;
        EXPECT_EQ(info.ProductId, r.Product) << r.Text;
        EXPECT_EQ(info.Serial, r.Serial) << r.Text;
    }
}

TEST(StreamDeckEnumeration, KnownModelsOfTheVendorInSystemOrderWithTheirLogLines) {
    TFakeHid hid;
    // Only hidraw3 and hidraw0 survive: hidraw1 has the vendor but an unknown product id, and
    // hidraw2 has another vendor. The device's own product string is ignored, and the name comes
    // from the model table.
    hid.Add(TFakeHid::Device("/dev/hidraw3", 0x0FD9, 0x006D, "CL12", "ignored product string"));
    hid.Add(TFakeHid::Device("/dev/hidraw1", 0x0FD9, 0x0061, "X", "unknown model"));
    hid.Add(TFakeHid::Device("/dev/hidraw2", 0x046D, 0x006D, "Y", "other vendor"));
    hid.Add(TFakeHid::Device("/dev/hidraw0", 0x0FD9, 0x0086, "", "Pedal"));
    const size_t before = DeckLog().size();
    // Pre-sized to 3 to show that enumeration replaces the vector's contents instead of appending
    // to them.
    std::vector<TStreamDeckInfo> decks(3);
    EnumerateStreamDecks(hid, decks);
    ASSERT_EQ(decks.size(), 2u);
    EXPECT_EQ(decks[0].Path, "/dev/hidraw3");
    EXPECT_EQ(decks[0].ProductName, "Stream Deck MK.1 V2");
    EXPECT_EQ(decks[0].KeyCount, 15);
    EXPECT_EQ(decks[0].Serial, "CL12");
    EXPECT_EQ(decks[1].ProductName, "Stream Deck Pedal");
    EXPECT_EQ(decks[1].KeyCount, 3);
    const std::string log = DeckLog().substr(before);
    // Log lines start with two spaces and end with CR LF. The product id is written as four hex
    // digits after $, and an empty serial leaves nothing after "serial=".
    EXPECT_THAT(log, HasSubstr("  ENUM Stream Deck MK.1 V2 pid=$006D keys=15 serial=CL12 path=/dev/hidraw3\r\n"));
    EXPECT_THAT(log, HasSubstr("  ENUM Stream Deck Pedal pid=$0086 keys=3 serial= path=/dev/hidraw0\r\n"));
    EXPECT_EQ(log.find("hidraw1"), std::string::npos);
    EXPECT_EQ(log.find("hidraw2"), std::string::npos);
}

TEST(StreamDeckHid, PathsCompareWithoutRegardToCase) {
    // The whole path must match apart from case, so a path that is a prefix of another does not
    // match it.
    EXPECT_TRUE(SameHidPath("/dev/HIDRAW1", "/dev/hidraw1"));
    EXPECT_FALSE(SameHidPath("/dev/hidraw1", "/dev/hidraw10"));
    EXPECT_FALSE(SameHidPath("/dev/hidraw1", "/dev/hidraw2"));
}
