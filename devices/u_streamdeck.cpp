#include "u_streamdeck.h"

#include "u_errorlog.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace tsr {

using enum TStreamDeckImageFormat;

const std::array<TStreamDeckModel, 10> StreamDeckModels = {{
    {0x0060, "Stream Deck", 15, 72, sdfBMP, 0, true, true, false},
    {0x0063, "Stream Deck Mini", 6, 80, sdfBMP, 90, false, true, false},
    {0x0090, "Stream Deck Mini MK.2", 6, 80, sdfBMP, 90, false, true, false},
    {0x006D, "Stream Deck MK.1 V2", 15, 72, sdfJPEG, 0, true, true, true},
    {0x0080, "Stream Deck MK.2", 15, 72, sdfJPEG, 0, true, true, true},
    {0x006C, "Stream Deck XL", 32, 96, sdfJPEG, 0, true, true, true},
    {0x008F, "Stream Deck XL V2", 32, 96, sdfJPEG, 0, true, true, true},
    // The + takes its key pictures the right way up: no turn, no mirror.
    {0x0084, "Stream Deck +", 8, 120, sdfJPEG, 0, false, false, true},
    {0x009A, "Stream Deck Neo", 8, 96, sdfJPEG, 0, true, true, true},
    {0x0086, "Stream Deck Pedal", 3, 0, sdfJPEG, 0, false, false, true},
}};

namespace {

constexpr uint16_t kOriginalPid = 0x0060;
// The state dot's share of the drawn square: its radius, and its margin to the corner.
constexpr double kDotRadius = 0.2;
constexpr double kDotMargin = 0.06;

// Output report layouts. The original 15-key deck takes a key image in two long reports
// (numbered from 1), each carrying one half of the BMP file (7,803 bytes of a 72 x 72 key);
// 1024-byte pages leave its keys dark. The Minis take 1024-byte pages with the same header;
// the second generation a shorter header of its own.
constexpr TStreamDeckPageLayout kOriginalLayout{8191, 16, 1, 2};
constexpr TStreamDeckPageLayout kGen1Layout{1024, 16, 0};
constexpr TStreamDeckPageLayout kGen2Layout{1024, 8, 0};

// Brightness feature reports are sent at the length each generation declares for them.
constexpr int kGen1BrightnessLength = 17;
constexpr int kGen2BrightnessLength = 32;

// Where the key states start in an input report: after the report id, and on the second
// generation also after the report type and the 16-bit key count.
constexpr size_t kGen1KeyOffset = 1;
constexpr size_t kGen2KeyOffset = 4;
// Second generation: the byte after the report id says what the report is about; only 0
// carries keys (the + sends dials and its touch strip, the Neo its touch points, otherwise).
constexpr size_t kGen2ReportTypeByte = 1;
constexpr uint8_t kGen2KeyReport = 0x00;

std::string Format(const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, AFormat, copy);
    va_end(copy);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(s.data(), s.size() + 1, AFormat, args);
    va_end(args);
    return s;
}

// Rounding as the drawing code expects it: to the nearest integer, halves to even.
int RoundHalfEven(double AValue) {
    const double f = std::floor(AValue);
    const double d = AValue - f;
    if (d > 0.5)
        return static_cast<int>(f) + 1;
    if (d < 0.5)
        return static_cast<int>(f);
    return (static_cast<long long>(f) % 2 == 0) ? static_cast<int>(f) : static_cast<int>(f) + 1;
}

void PutLe16(std::vector<uint8_t>& AOut, size_t AAt, uint32_t AValue) {
    AOut[AAt] = static_cast<uint8_t>(AValue & 0xFF);
    AOut[AAt + 1] = static_cast<uint8_t>((AValue >> 8) & 0xFF);
}

void PutLe32(std::vector<uint8_t>& AOut, size_t AAt, uint32_t AValue) {
    PutLe16(AOut, AAt, AValue & 0xFFFF);
    PutLe16(AOut, AAt + 2, AValue >> 16);
}

} // namespace

bool FindStreamDeckModel(uint16_t APid, TStreamDeckModel& AModel) {
    for (const TStreamDeckModel& m : StreamDeckModels)
        if (m.Pid == APid) {
            AModel = m;
            return true;
        }
    AModel = TStreamDeckModel{};
    return false;
}

void EnumerateStreamDecks(THidBackend& ABackend, std::vector<TStreamDeckInfo>& ADecks) {
    ADecks.clear();
    for (const THidDeviceInfo& d : ABackend.Enumerate(StreamDeckVendorId, 0)) {
        TStreamDeckModel model;
        if (d.VendorId != StreamDeckVendorId || !FindStreamDeckModel(d.ProductId, model))
            continue;
        TStreamDeckInfo info{d.Path, d.Serial, model.Name, d.ProductId, model.KeyCount};
        StreamDeckLog(StreamDeckEnumLine(info));
        ADecks.push_back(std::move(info));
    }
}

std::vector<uint8_t> StreamDeckBrightnessReport(bool AGen2, int APercent) {
    // On hidraw the whole buffer crosses the bus: the report goes out at exactly its length,
    // whatever longer feature report the device's descriptor also declares.
    const int len = AGen2 ? kGen2BrightnessLength : kGen1BrightnessLength;
    std::vector<uint8_t> r(static_cast<size_t>(len), 0);
    const auto percent = static_cast<uint8_t>(APercent < 0 ? 0 : (APercent > 100 ? 100 : APercent));
    if (AGen2) {
        r[0] = 0x03;
        r[1] = 0x08;
        r[2] = percent;
    } else {
        const uint8_t head[] = {0x05, 0x55, 0xAA, 0xD1, 0x01};
        std::copy(std::begin(head), std::end(head), r.begin());
        r[5] = percent;
    }
    return r;
}

TStreamDeckPageLayout StreamDeckPageLayout(const TStreamDeckModel& AModel) {
    if (AModel.Gen2)
        return kGen2Layout;
    return AModel.Pid == kOriginalPid ? kOriginalLayout : kGen1Layout;
}

std::vector<std::vector<uint8_t>> StreamDeckImagePages(const TStreamDeckModel& AModel, int AKey,
                                                       std::span<const uint8_t> AImage) {
    const TStreamDeckPageLayout layout = StreamDeckPageLayout(AModel);
    size_t payload = static_cast<size_t>(layout.PayloadSize());
    if (layout.EqualParts > 0)
        payload = std::min(payload, (AImage.size() + static_cast<size_t>(layout.EqualParts) - 1) /
                                        static_cast<size_t>(layout.EqualParts));
    std::vector<std::vector<uint8_t>> pages;
    size_t sent = 0;
    int page = layout.FirstPage;
    while (sent < AImage.size()) {
        const size_t len = std::min(payload, AImage.size() - sent);
        const bool last = sent + len == AImage.size();
        std::vector<uint8_t> r(static_cast<size_t>(layout.ReportSize), 0);
        r[0] = 0x02;
        if (AModel.Gen2) {
            r[1] = 0x07;
            r[2] = static_cast<uint8_t>(AKey & 0xFF);
            r[3] = last ? 1 : 0;
            PutLe16(r, 4, static_cast<uint32_t>(len));
            PutLe16(r, 6, static_cast<uint32_t>(page));
        } else {
            r[1] = 0x01;
            r[2] = static_cast<uint8_t>(page & 0xFF);
            r[4] = last ? 1 : 0;
            r[5] = static_cast<uint8_t>((AKey + 1) & 0xFF);
        }
        std::copy(AImage.begin() + static_cast<std::ptrdiff_t>(sent),
                  AImage.begin() + static_cast<std::ptrdiff_t>(sent + len),
                  r.begin() + layout.HeaderSize);
        pages.push_back(std::move(r));
        sent += len;
        ++page;
    }
    return pages;
}

TStreamDeckKeyState::TStreamDeckKeyState(bool AGen2, int AKeyCount)
    : FGen2(AGen2), FPrevious(static_cast<size_t>(std::max(AKeyCount, 0)), 0) {}

std::vector<int> TStreamDeckKeyState::Feed(std::span<const uint8_t> AReport) {
    std::vector<int> pressed;
    const size_t offset = FGen2 ? kGen2KeyOffset : kGen1KeyOffset;
    if (AReport.size() < FPrevious.size() + offset)
        return pressed;
    if (FGen2 && AReport[kGen2ReportTypeByte] != kGen2KeyReport)
        return pressed;
    for (size_t i = 0; i < FPrevious.size(); ++i) {
        const uint8_t now = AReport[offset + i];
        if (now != 0 && FPrevious[i] == 0)
            pressed.push_back(static_cast<int>(i));
        FPrevious[i] = now;
    }
    return pressed;
}

TPixelPos StreamDeckSourcePixel(const TStreamDeckModel& AModel, int AS, int AX, int AY) {
    const int c = AS - 1;
    TPixelPos s{AX, AY};
    switch (AModel.Rotation) {
    case 90: s = {AY, c - AX}; break;
    case 180: s = {c - AX, c - AY}; break;
    case 270: s = {c - AY, AX}; break;
    default: break;
    }
    if (AModel.FlipH)
        s.X = c - s.X;
    if (AModel.FlipV)
        s.Y = c - s.Y;
    return s;
}

TStreamDeckDot StreamDeckDotGeometry(int AS) {
    const int r = RoundHalfEven(AS * kDotRadius);
    const int m = RoundHalfEven(AS * kDotMargin);
    return {AS - m - r, m + r, r, AS / 40 + 1};
}

std::vector<uint8_t> StreamDeckBmpFile(int AWidth, int AHeight, std::span<const uint8_t> ARgb) {
    constexpr uint32_t kFileHeader = 14;
    constexpr uint32_t kInfoHeader = 40;
    const uint32_t stride = (static_cast<uint32_t>(AWidth) * 3 + 3) & ~3u;
    const uint32_t pixels = stride * static_cast<uint32_t>(AHeight);
    std::vector<uint8_t> f(kFileHeader + kInfoHeader + pixels, 0);
    f[0] = 'B';
    f[1] = 'M';
    PutLe32(f, 2, static_cast<uint32_t>(f.size()));
    PutLe32(f, 10, kFileHeader + kInfoHeader);
    PutLe32(f, 14, kInfoHeader);
    PutLe32(f, 18, static_cast<uint32_t>(AWidth));
    PutLe32(f, 22, static_cast<uint32_t>(AHeight));
    PutLe16(f, 26, 1);  // planes
    PutLe16(f, 28, 24); // bits per pixel
    PutLe32(f, 34, pixels);
    // 2835 pixels per metre: 72 dots per inch, what picture tools write by default.
    PutLe32(f, 38, 2835);
    PutLe32(f, 42, 2835);
    if (ARgb.size() < static_cast<size_t>(AWidth) * AHeight * 3)
        return f;
    for (int y = 0; y < AHeight; ++y) {
        const uint8_t* src = ARgb.data() + static_cast<size_t>(y) * AWidth * 3;
        uint8_t* dst = f.data() + kFileHeader + kInfoHeader + static_cast<size_t>(AHeight - 1 - y) * stride;
        for (int x = 0; x < AWidth; ++x) {
            dst[x * 3] = src[x * 3 + 2];
            dst[x * 3 + 1] = src[x * 3 + 1];
            dst[x * 3 + 2] = src[x * 3];
        }
    }
    return f;
}

std::string StreamDeckEnumLine(const TStreamDeckInfo& AInfo) {
    return Format("ENUM %s pid=$%.4X keys=%d serial=%s path=%s", AInfo.ProductName.c_str(), AInfo.Pid,
                  AInfo.KeyCount, AInfo.Serial.c_str(), AInfo.Path.c_str());
}

std::string StreamDeckReaderOpenFailedLine(int AErr, const std::string& APath) {
    return Format("READER open FAILED err=%d path=%s", AErr, APath.c_str());
}

std::string StreamDeckReaderReadFailedLine(int AErr, const std::string& APath, const std::string& AWhy) {
    return Format("READER read FAILED err=%d path=%s (%s): the deck is gone, its reader ends", AErr,
                  APath.c_str(), AWhy.c_str());
}

std::string StreamDeckSetImageOpenFailedLine(int AErr, const std::string& APath) {
    return Format("SETIMG open FAILED err=%d path=%s", AErr, APath.c_str());
}

std::string StreamDeckEncodeErrorLine(const std::string& AMessage) { return "SETIMG encode error: " + AMessage; }

std::string StreamDeckWriteFailedLine(int AErr, int APage) {
    return Format("SETIMG write FAILED err=%d page=%d", AErr, APage);
}

std::string StreamDeckSetImageLine(const std::string& AModel, int AKey, size_t ABytes, int APages, bool AOk) {
    return Format("SETIMG %s key=%d bytes=%d pages=%d ok=%s", AModel.c_str(), AKey, static_cast<int>(ABytes),
                  APages, AOk ? "True" : "False");
}

} // namespace tsr
