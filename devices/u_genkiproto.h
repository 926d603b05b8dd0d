// What the ring says and what we say to it, without any Bluetooth: characteristic UUIDs,
// the de-framer for its COBS stream, frame decoding, the gesture detector, command bytes,
// the LED-matrix font, the BLE-MIDI filter, the watchdog's freshness rule and the texts of
// every genkiwave.log line. The driver (u_genkiwave.h) only moves bytes and events.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tsr {

// Characteristic UUIDs, upper case without braces; matched on whatever service carries them.
inline constexpr std::string_view kGenkiApiCharUuid = "65E92BB1-8DFB-11EA-BC55-0242AC130003";
inline constexpr std::string_view kGenkiEventCharUuid = "65E92BB0-8DFB-11EA-BC55-0242AC130003";
inline constexpr std::string_view kBleMidiCharUuid = "7772E5DB-3868-4112-A1A9-F2669D106BF3";

// Timing and thresholds of the ring, in milliseconds and the ring's rotation-rate units.
struct TGenkiTiming {
    // The ring sends motion samples continuously once started, so a few seconds of silence
    // already mean the data stopped.
    static constexpr uint64_t FreshDataMs = 6000;
    // The ring ignores the start command when it arrives right after subscribing.
    static constexpr uint64_t ApiStartDelayMs = 400;
    static constexpr uint64_t DisplayResetDelayMs = 200;
    static constexpr uint64_t DisplayIdleWaitMs = 700;
    // A new number is repeated for a while because single writes to the matrix get lost.
    static constexpr uint64_t DisplayBurstMs = 1500;
    static constexpr uint64_t DisplayRepeatWaitMs = 200;
    static constexpr uint64_t DisplayRefreshMs = 15000;
    static constexpr uint64_t DisplayTestRepeatMs = 15;
    static constexpr uint64_t DisplayTestPauseMs = 350;
    static constexpr int DisplayTestRepeats = 3;
    static constexpr uint64_t GestureCooldownMs = 1200;
    static constexpr float GestureFire = 75.0f;
    static constexpr float GestureNearMiss = 55.0f;
    static_assert(DisplayRepeatWaitMs < DisplayBurstMs);
    static_assert(DisplayBurstMs < DisplayRefreshMs);
    static_assert(GestureNearMiss < GestureFire);
};

// Frames are far shorter; a stream without zeros for this long is corrupt, not a frame.
inline constexpr std::size_t kGenkiMaxFrameBytes = 1024;

// Splits the ring's byte stream at 0x00 into COBS frames and decodes them. A frame may be
// split over several values and one value may hold several. Not thread-safe: the driver
// serialises it.
class TGenkiDeframer {
public:
    // Walks one value: bytes up to each 0x00 are collected; at the 0x00 a non-empty frame is
    // decoded and handed to AOnFrame, an empty one (two zeros in a row) is skipped. Bytes after
    // the last 0x00 wait for the next value. Throws std::length_error when the pending frame
    // grows past kGenkiMaxFrameBytes; the caller then calls Reset.
    template <typename TOnFrame>
    void Feed(std::span<const uint8_t> AValue, TOnFrame&& AOnFrame) {
        for (const uint8_t b : AValue) {
            if (b != 0) {
                Append(b);
                continue;
            }
            if (FBuffer.empty())
                continue;
            const std::vector<uint8_t> frame = TakeFrame();
            AOnFrame(std::span<const uint8_t>(frame));
        }
    }
    void Reset() { FBuffer.clear(); }
    std::size_t Pending() const { return FBuffer.size(); }

private:
    void Append(uint8_t AByte);
    std::vector<uint8_t> TakeFrame();
    std::vector<uint8_t> FBuffer;
};

// A decoded frame: little-endian, IEEE 754 singles; byte 1 is the kind, payload from byte 4.
enum class TGenkiFrameKind { Ignored, Motion, Battery, Button };

struct TGenkiFrame {
    TGenkiFrameKind Kind = TGenkiFrameKind::Ignored;
    float Gx = 0, Gy = 0, Gz = 0;      // motion: rotation rates
    float Volts = 0, Percent = 0;      // battery, as sent
    uint8_t ButtonId = 0, Action = 0;  // button
};

// Frames shorter than 4 bytes, unknown kinds and kinds shorter than their payload are Ignored.
TGenkiFrame DecodeGenkiFrame(std::span<const uint8_t> AFrame);

// The ring's charge float as a percentage: nearest integer with halves to even, limited to
// 0..100. Not-a-number gives nullopt (nothing to report).
std::optional<int> BatteryPercentOf(float APercent);

struct TGestureFire {
    int Axis = 0;        // 0 = gx, 1 = gy, 2 = gz (only logged)
    float Peak = 0;      // the signed value on that axis
    int Direction = 0;   // +1 or -1
};

// Turns rotation samples into left/right flicks. A fire and a near miss both start a
// cooldown during which samples are not examined, so the swing back is not a second flick.
class TGestureDetector {
public:
    std::optional<TGestureFire> Examine(float AGx, float AGy, float AGz, uint64_t ANowMs);
    uint64_t CooldownUntil() const { return FCooldownUntil; }

private:
    uint64_t FCooldownUntil = 0;
};

// Commands before framing: 0x01, command id, payload length (little-endian 16 bit), payload.
std::vector<uint8_t> GenkiStartApiCommand();
std::vector<uint8_t> GenkiReqBatteryCommand();
std::vector<uint8_t> GenkiDisplayCommand(int ANumber);
// What goes over the air: the COBS-encoded command followed by the 0x00 delimiter.
std::vector<uint8_t> GenkiApiWriteValue(std::span<const uint8_t> ACommand);

// The 5 x 9 LED matrix (row by row, 0xFF lit) showing the last two decimal digits of the
// number; negative numbers show 0. Digits are 3 x 5 with one dark column between them,
// centred.
inline constexpr int kGenkiMatrixRows = 5;
inline constexpr int kGenkiMatrixColumns = 9;
using TGenkiMatrix = std::array<uint8_t, kGenkiMatrixRows * kGenkiMatrixColumns>;
TGenkiMatrix GenkiDigitMatrix(int ANumber);
// The font: one row value per entry, top row first; bit 2 is the left column.
extern const std::array<std::array<uint8_t, 5>, 10> kDigitFont3x5;

struct TMidiNote {
    uint8_t Status = 0, Data1 = 0, Data2 = 0;
};
// A BLE-MIDI value carries header and time-stamp bytes before the message; only note-on and
// note-off pass.
std::optional<TMidiNote> BleMidiNoteOf(std::span<const uint8_t> AValue);

// Data counts as fresh when some arrived (ALastData != 0) less than FreshDataMs ago.
bool GenkiDataFresh(uint64_t ALastDataMs, uint64_t ANowMs);

// Ascii-lowercased name contains "wave".
bool IsGenkiWaveName(std::string_view AName);

// Characteristic UUIDs compared without regard to case and braces.
bool SameBleUuid(std::string_view A, std::string_view B);

// The lines of genkiwave.log. Numbers are formatted without regard to the locale.
namespace GenkiLogText {
std::string ScanStart(uint32_t ATimeoutMs);
std::string ScanError(std::string_view AMessage);
std::string DiscoveryEnd(std::size_t ACount);
std::string DiscoveryEndNil();
std::string Device(std::string_view AName, std::string_view AId, int ARssi);
std::string FoundWave(std::string_view AName, std::string_view AId);
std::string ConnectStart(std::string_view AName);
std::string DiscoverServicesReturned();
std::string ConnectError(std::string_view AMessage);
std::string ConnectNotFound(std::string_view AId);
std::string Service(std::string_view AUuid);
std::string Characteristic(std::string_view AUuid);
std::string SubscribedApi();
std::string SubscribeError(std::string_view AMessage);
std::string CharsEnumError(std::string_view AMessage);
std::string ServicesEnumError(std::string_view AMessage);
std::string ApiCharNotFound();
std::string ApiCharProps(bool ANotify, bool AWrite, bool AWriteNoResp, bool ARead);
std::string ApiCharPropsUnreadable(std::string_view AMessage);
std::string Disconnected();
std::string ProcessRxException(std::string_view AMessage);
std::string Battery(float APercent, float AVolts);
std::string Button(int AId, int AAction, bool AOnApiChar);
std::string GestureFire(const TGestureFire& AFire, float AGx, float AGy, float AGz);
std::string GestureGate(bool AOpen);
std::string WriteException(std::string_view ALabel, std::string_view AMessage);
std::string Written(std::string_view ALabel, std::size_t ABytes, bool AResult);
std::string DisplayLabel(int ANumber);
std::string DigitTestStart();
// "{UUID}" as the log shows characteristic and service ids.
std::string BracedUuid(std::string_view AUuid);
} // namespace GenkiLogText

inline constexpr std::string_view kGenkiStartApiLabel = "START-API";
inline constexpr std::string_view kGenkiReqBatteryLabel = "REQ-BATTERY";

} // namespace tsr
