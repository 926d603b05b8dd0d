/*
 * Implements the ring's wire protocol. Bytes from notifications are collected by TGenkiDeframer
 * until a zero delimiter, COBS-decoded and turned by DecodeGenkiFrame into motion, battery or
 * button values. Motion samples then go through TGestureDetector, whose only state is a cooldown
 * deadline. Outgoing commands get a four-byte header from Command; the display command carries the
 * 45-byte matrix from GenkiDigitMatrix, and GenkiApiWriteValue COBS-encodes each command and
 * terminates it. The remaining helpers normalise values and UUIDs and build log lines, formatting
 * numbers with std::to_chars so the output does not depend on the locale.
 */
#include "u_genkiproto.h"

#include "u_cobs.h"
#include "u_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace tsr {

void TGenkiDeframer::Append(uint8_t AByte) {
    // The check runs before the push, so the buffer never exceeds kGenkiMaxFrameBytes; the 1025th
    // non-zero byte without a delimiter throws and leaves the buffer full until the caller calls
    // Reset.
    if (FBuffer.size() >= kGenkiMaxFrameBytes)
        throw std::length_error("frame longer than " + std::to_string(kGenkiMaxFrameBytes) +
                                " bytes without a delimiter");
    FBuffer.push_back(AByte);
}

std::vector<uint8_t> TGenkiDeframer::TakeFrame() {
    // FBuffer holds only the non-zero bytes between delimiters, which is exactly one COBS-encoded
    // frame; if CobsDecode throws, the clear below is skipped and the bytes stay until Reset.
    std::vector<uint8_t> frame = CobsDecode(FBuffer);
    FBuffer.clear();
    return frame;
}

namespace {

float FloatAt(std::span<const uint8_t> AFrame, std::size_t AOffset) {
    // Assembles the value little-endian whatever the host order: bytes 00 00 80 3F give
    // 0x3F800000, the IEEE single 1.0. The caller must ensure AOffset + 3 is inside the frame.
    const uint32_t bits = uint32_t(AFrame[AOffset]) | uint32_t(AFrame[AOffset + 1]) << 8 |
                          uint32_t(AFrame[AOffset + 2]) << 16 | uint32_t(AFrame[AOffset + 3]) << 24;
    float f;
    static_assert(sizeof f == sizeof bits);
    // memcpy reinterprets the bits as a float without the aliasing problems of a pointer cast.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

constexpr uint8_t kKindMotion = 1;
constexpr uint8_t kKindBattery = 2;
constexpr uint8_t kKindButton = 4;
// Each size below counts the four header bytes plus the payload: motion 4 + three floats = 16,
// battery 4 + two floats = 12, button 4 + two bytes = 6.
constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kMotionBytes = 16;
constexpr std::size_t kBatteryBytes = 12;
constexpr std::size_t kButtonBytes = 6;

constexpr uint8_t kCommandStart = 0x01;
constexpr uint8_t kCommandStartApi = 0x05;
constexpr uint8_t kCommandReqBattery = 0x02;
constexpr uint8_t kCommandDisplay = 0x08;
// Meaning unknown; the ring streams its API data only after receiving it.
constexpr uint8_t kStartApiPayload = 0x67;

// Lays out 0x01, the id, the payload length low byte then high byte, then the payload; the
// start-API command with its one-byte payload becomes 01 05 01 00 67, and the 45-byte display
// matrix gives length bytes 2D 00.
std::vector<uint8_t> Command(uint8_t AId, std::span<const uint8_t> APayload) {
    std::vector<uint8_t> c;
    c.reserve(4 + APayload.size());
    c.push_back(kCommandStart);
    c.push_back(AId);
    c.push_back(uint8_t(APayload.size() & 0xFF));
    c.push_back(uint8_t(APayload.size() >> 8));
    for (const uint8_t b : APayload)
        c.push_back(b);
    return c;
}

std::string Fixed(double AValue, int APrecision) {
    char buf[64];
    // to_chars ignores the locale, so the decimal separator is always a point; if the buffer is
    // too small the result is "?" instead of an exception.
    const auto r = std::to_chars(buf, buf + sizeof buf, AValue, std::chars_format::fixed, APrecision);
    if (r.ec != std::errc())
        return "?";
    return std::string(buf, r.ptr);
}

std::string Bool(bool AValue) { return AValue ? "True" : "False"; }

std::string Bit(bool AValue) { return AValue ? "1" : "0"; }

std::string UuidKey(std::string_view AUuid) {
    // Braces are stripped only when both are present, then the text is lowercased, so "{ABC}" and
    // "abc" give the same key while "{ABC" keeps its brace.
    if (AUuid.size() >= 2 && AUuid.front() == '{' && AUuid.back() == '}')
        AUuid = AUuid.substr(1, AUuid.size() - 2);
    return AsciiLower(AUuid);
}

} // namespace

TGenkiFrame DecodeGenkiFrame(std::span<const uint8_t> AFrame) {
    TGenkiFrame f;
    // A frame shorter than the header comes back as Ignored with every field zero.
    if (AFrame.size() < kHeaderBytes)
        return f;
    // Frames longer than their kind's size are accepted and the extra bytes are ignored; a short
    // frame of a known kind stays Ignored.
    switch (AFrame[1]) {
    case kKindMotion:
        if (AFrame.size() >= kMotionBytes) {
            f.Kind = TGenkiFrameKind::Motion;
            f.Gx = FloatAt(AFrame, 4);
            f.Gy = FloatAt(AFrame, 8);
            f.Gz = FloatAt(AFrame, 12);
        }
        break;
    case kKindBattery:
        if (AFrame.size() >= kBatteryBytes) {
            f.Kind = TGenkiFrameKind::Battery;
            f.Volts = FloatAt(AFrame, 4);
            f.Percent = FloatAt(AFrame, 8);
        }
        break;
    case kKindButton:
        if (AFrame.size() >= kButtonBytes) {
            f.Kind = TGenkiFrameKind::Button;
            f.ButtonId = AFrame[4];
            f.Action = AFrame[5];
        }
        break;
    default:
        break;
    }
    return f;
}

std::optional<int> BatteryPercentOf(float APercent) {
    if (std::isnan(APercent))
        return std::nullopt;
    // Clamping before rounding keeps the int conversion in range: +inf gives 100, -inf gives 0,
    // and 99.6 rounds to 100 below.
    if (APercent <= 0.0f)
        return 0;
    if (APercent >= 100.0f)
        return 100;
    // The default rounding mode takes halves to the even neighbour.
    return int(std::nearbyint(double(APercent)));
}

std::optional<TGestureFire> TGestureDetector::Examine(float AGx, float AGy, float AGz,
                                                      uint64_t ANowMs) {
    // Samples in a cooldown are dropped unexamined; the deadline only moves when a fire or a near
    // miss is seen.
    if (ANowMs < FCooldownUntil)
        return std::nullopt;
    const float ax = std::fabs(AGx), ay = std::fabs(AGy), az = std::fabs(AGz);
    TGestureFire g;
    // The axis with the largest absolute value wins and ties go to the earlier axis because of >=,
    // so (-80, 80, 10) picks axis 0 with peak -80.
    if (ax >= ay && ax >= az) {
        g.Axis = 0;
        g.Peak = AGx;
    } else if (ay >= ax && ay >= az) {
        g.Axis = 1;
        g.Peak = AGy;
    } else {
        g.Axis = 2;
        g.Peak = AGz;
    }
    const float magnitude = std::fabs(g.Peak);
    // With the thresholds 75 and 55: gx -80 fires with direction -1 and a cooldown until now +
    // 1200; gx 60 fires nothing but still starts the cooldown; gx 40 changes nothing.
    if (magnitude >= TGenkiTiming::GestureFire) {
        // Peak is at least 75 in magnitude here, so Direction is never 0 for a fire.
        g.Direction = g.Peak >= 0 ? 1 : -1;
        FCooldownUntil = ANowMs + TGenkiTiming::GestureCooldownMs;
        return g;
    }
    if (magnitude >= TGenkiTiming::GestureNearMiss)
        FCooldownUntil = ANowMs + TGenkiTiming::GestureCooldownMs;
    return std::nullopt;
}

std::vector<uint8_t> GenkiStartApiCommand() {
    const uint8_t payload[] = {kStartApiPayload};
    return Command(kCommandStartApi, payload);
}

std::vector<uint8_t> GenkiReqBatteryCommand() { return Command(kCommandReqBattery, {}); }

// The 45-byte matrix plus the four header bytes makes a 49-byte command before COBS encoding.
std::vector<uint8_t> GenkiDisplayCommand(int ANumber) {
    const TGenkiMatrix m = GenkiDigitMatrix(ANumber);
    return Command(kCommandDisplay, m);
}

std::vector<uint8_t> GenkiApiWriteValue(std::span<const uint8_t> ACommand) {
    // COBS encoding leaves no zero byte in the output, so the appended 0x00 is the only delimiter
    // in the written value.
    std::vector<uint8_t> v = CobsEncode(ACommand);
    v.push_back(0);
    return v;
}

const std::array<std::array<uint8_t, 5>, 10> kDigitFont3x5 = {{
    {7, 5, 5, 5, 7}, // 0
    {2, 6, 2, 2, 7}, // 1
    {7, 1, 7, 4, 7}, // 2
    {7, 1, 7, 1, 7}, // 3
    {5, 5, 7, 1, 1}, // 4
    {7, 4, 7, 1, 7}, // 5
    {7, 4, 7, 5, 7}, // 6
    {7, 1, 2, 2, 2}, // 7
    {7, 5, 7, 5, 7}, // 8
    {7, 5, 7, 1, 7}, // 9
}};

TGenkiMatrix GenkiDigitMatrix(int ANumber) {
    TGenkiMatrix m{};
    // A negative number such as -5 shows 0.
    if (ANumber < 0)
        ANumber = 0;
    std::string digits = std::to_string(ANumber);
    // Only the last two digits are kept: 123 shows 23, while 7 stays a single digit.
    if (digits.size() > 2)
        digits = digits.substr(digits.size() - 2);
    const int count = int(digits.size());
    // Digits are 3 columns wide with one dark column between them, so one digit is 3 wide and two
    // are 7; centring in 9 columns gives start 3 or 1, placing the digits at columns 3..5, or at
    // 1..3 and 5..7.
    const int width = 4 * count - 1;
    const int start = (kGenkiMatrixColumns - width) / 2;
    for (int d = 0; d < count; ++d) {
        const auto& glyph = kDigitFont3x5[std::size_t(digits[std::size_t(d)] - '0')];
        const int left = start + 4 * d;
        for (int row = 0; row < kGenkiMatrixRows; ++row) {
            for (int col = 0; col < 3; ++col) {
                // 4 >> col tests bit 2, 1 and 0 for columns 0, 1 and 2, so the left column is the
                // highest bit.
                if (!(glyph[std::size_t(row)] & (4 >> col)))
                    continue;
                const int x = left + col;
                // The widths above always fit; this test keeps the index inside the array for any
                // start.
                if (x < 0 || x >= kGenkiMatrixColumns)
                    continue;
                // Row-major index: row 2, column 4 is byte 2 * 9 + 4 = 22.
                m[std::size_t(row * kGenkiMatrixColumns + x)] = 0xFF;
            }
        }
    }
    return m;
}

std::optional<TMidiNote> BleMidiNoteOf(std::span<const uint8_t> AValue) {
    // Bytes 0 and 1 are the BLE-MIDI header and time stamp, so the message starts at byte 2; only
    // the first message in the value is read.
    if (AValue.size() < 5)
        return std::nullopt;
    const TMidiNote n{AValue[2], AValue[3], AValue[4]};
    // The high nibble is the message type and the low nibble the channel, so 0x93 (note-on,
    // channel 4) passes and 0xB0 (control change) does not.
    const uint8_t kind = n.Status & 0xF0;
    if (kind != 0x90 && kind != 0x80)
        return std::nullopt;
    return n;
}

bool GenkiDataFresh(uint64_t ALastDataMs, uint64_t ANowMs) {
    // 0 means nothing has arrived yet; the driver's Now() maps a clock reading of 0 to 1 so that
    // real stamps are never 0.
    if (ALastDataMs == 0)
        return false;
    // A value stamped by another thread just after this tick read the clock is fresh too.
    if (ANowMs <= ALastDataMs)
        return true;
    // The bound is strict: with FreshDataMs 6000, data 5999 ms old is fresh and data 6000 ms old
    // is not.
    return ANowMs - ALastDataMs < TGenkiTiming::FreshDataMs;
}

bool IsGenkiWaveName(std::string_view AName) {
    // A plain substring test, so "Wave", "GENKI WAVE" and "wavelength" all match.
    return AsciiLower(AName).find("wave") != std::string::npos;
}

bool SameBleUuid(std::string_view A, std::string_view B) { return UuidKey(A) == UuidKey(B); }

namespace GenkiLogText {

std::string ScanStart(uint32_t ATimeoutMs) {
    return "SCAN start (" + std::to_string(ATimeoutMs) + " ms)";
}
std::string ScanError(std::string_view AMessage) { return "SCAN error: " + std::string(AMessage); }
std::string DiscoveryEnd(std::size_t ACount) {
    return "DISCOVERY end: " + std::to_string(ACount) + " Geraete";
}
std::string DiscoveryEndNil() { return "DISCOVERY end: device list = nil"; }
std::string Device(std::string_view AName, std::string_view AId, int ARssi) {
    return "  device \"" + std::string(AName) + "\" id=" + std::string(AId) +
           " rssi=" + std::to_string(ARssi);
}
std::string FoundWave(std::string_view AName, std::string_view AId) {
    return "FOUND WAVE " + std::string(AName) + " id=" + std::string(AId);
}
std::string ConnectStart(std::string_view AName) {
    return "CONNECT -> DiscoverServices " + std::string(AName);
}
std::string DiscoverServicesReturned() { return "DiscoverServices returned"; }
std::string ConnectError(std::string_view AMessage) {
    return "CONNECT error: " + std::string(AMessage);
}
std::string ConnectNotFound(std::string_view AId) {
    return "CONNECT: device not found " + std::string(AId);
}
std::string Service(std::string_view AUuid) { return "  service " + BracedUuid(AUuid); }
std::string Characteristic(std::string_view AUuid) { return "    char " + BracedUuid(AUuid); }
std::string SubscribedApi() { return "    -> subscribed bb1 (API: buttons/motion/battery)"; }
std::string SubscribeError(std::string_view AMessage) {
    return "    -> subscribe bb1 err " + std::string(AMessage);
}
std::string CharsEnumError(std::string_view AMessage) {
    return "  chars enum err " + std::string(AMessage);
}
std::string ServicesEnumError(std::string_view AMessage) {
    return "  services enum err " + std::string(AMessage);
}
std::string ApiCharNotFound() { return "SERVICES: API characteristic not found"; }
std::string ApiCharProps(bool ANotify, bool AWrite, bool AWriteNoResp, bool ARead) {
    return "SERVICES: API char (bb1) found. props: notify=" + Bit(ANotify) + " write=" +
           Bit(AWrite) + " writeNoResp=" + Bit(AWriteNoResp) + " read=" + Bit(ARead);
}
std::string ApiCharPropsUnreadable(std::string_view AMessage) {
    return "SERVICES: API char (bb1) found (props unlesbar: " + std::string(AMessage) + ")";
}
std::string Disconnected() { return "DISCONNECTED (event; ring lost)"; }
std::string ProcessRxException(std::string_view AMessage) {
    return "ProcessRx EXCEPTION: " + std::string(AMessage);
}
std::string Battery(float APercent, float AVolts) {
    return "BATTERY " + Fixed(APercent, 1) + "% (" + Fixed(AVolts, 2) + " V)";
}
std::string Button(int AId, int AAction, bool AOnApiChar) {
    return "BUTTON id=" + std::to_string(AId) + " action=" + std::to_string(AAction) +
           (AOnApiChar ? " (channel=bb1)" : " (channel=bb0)");
}
std::string GestureFire(const TGestureFire& AFire, float AGx, float AGy, float AGz) {
    return "GESTURE FIRE axis=" + std::to_string(AFire.Axis) + " peak=" + Fixed(AFire.Peak, 2) +
           " dir=" + std::to_string(AFire.Direction) + " (gx=" + Fixed(AGx, 2) +
           " gy=" + Fixed(AGy, 2) + " gz=" + Fixed(AGz, 2) + ")";
}
std::string GestureGate(bool AOpen) { return "gesture gate " + Bool(AOpen); }
std::string WriteException(std::string_view ALabel, std::string_view AMessage) {
    return std::string(ALabel) + " write EXCEPTION: " + std::string(AMessage);
}
std::string Written(std::string_view ALabel, std::size_t ABytes, bool AResult) {
    return std::string(ALabel) + " written " + std::to_string(ABytes) +
           " bytes result=" + Bool(AResult);
}
std::string DisplayLabel(int ANumber) { return "DISPLAY " + std::to_string(ANumber); }
std::string DigitTestStart() { return "DIGIT-TEST start (0..9)"; }
std::string BracedUuid(std::string_view AUuid) {
    // An id that already starts with a brace is returned unchanged, not upper-cased; any other is
    // upper-cased in ASCII and wrapped, so "abc-1" becomes "{ABC-1}".
    if (AUuid.size() >= 2 && AUuid.front() == '{')
        return std::string(AUuid);
    std::string s = "{";
    for (const char c : AUuid)
        s += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    return s + "}";
}

} // namespace GenkiLogText

} // namespace tsr
