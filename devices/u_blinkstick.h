// The BlinkStick as status lamp: finding sticks, the colour reports (report 1 for the first
// LED, report 5 per LED, one frame report for every LED of the models that have one) and
// sending a colour, all through a THidBackend; and the colour a session's state shows. Every
// device action goes into blinkstick.log. No Qt, no threads here: SetBlinkStickColor opens,
// writes and closes the stick on the caller's thread (the program calls it from the stick
// sender's thread, u_blinkstickqueue).
#pragma once

#include "u_hid.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tsr {

constexpr uint16_t BlinkStickVendorId = 0x20A0;
constexpr uint16_t BlinkStickProductId = 0x41E5;

struct TBlinkStickInfo {
    std::string Path;
    std::string Serial;
    // The device's product string, "BlinkStick" when it gives none.
    std::string ProductName;
};

struct TBlinkStickColor {
    uint8_t Red = 0;
    uint8_t Green = 0;
    uint8_t Blue = 0;
    bool operator==(const TBlinkStickColor&) const = default;
};

struct TBlinkStickTuning {
    // Report 1 is four bytes; sticks that declare less still get four.
    static constexpr int MinFeatureLength = 4;
    // Report 5 is six bytes and addresses at most this many LEDs.
    static constexpr int IndexedReportLength = 6;
    static constexpr int MaxLeds = 32;
};

// The kinds of stick, told apart by the serial's major version ("BS012345-3.0": 3) and, for
// version 3, by the device's release number.
enum class TBlinkStickModel { Unknown, Basic, Pro, Square, Strip, Nano, Flex };
TBlinkStickModel BlinkStickModelOf(const std::string& ASerial, uint16_t ARelease);
// How many LEDs one frame report lights on that model; 0: it has no fixed count (the basic
// stick has one LED, report 1 does; a Pro's chains are set up by its owner).
int BlinkStickFrameLeds(TBlinkStickModel AModel);

// Every present BlinkStick (vendor and product id, whatever its product string), in the
// system's order; one "ENUM found" line each.
void EnumerateBlinkSticks(THidBackend& ABackend, std::vector<TBlinkStickInfo>& ASticks);

// Opens the stick, sends the colour, closes it; true when at least one report was taken. An
// empty path returns false at once, without a log line.
bool SetBlinkStickColor(THidBackend& ABackend, const std::string& APath, uint8_t ARed, uint8_t AGreen,
                        uint8_t ABlue);

// The feature length used for the reports: the device's, at least four.
int BlinkStickFeatureLength(int AReported);
// Report 1 (the first LED), ALength bytes (at least four).
std::vector<uint8_t> BlinkStickColorReport(int ALength, TBlinkStickColor AColor);
// Report 5 (LED AIndex of channel 0), exactly six bytes: 05 channel index R G B.
std::vector<uint8_t> BlinkStickIndexedReport(int AIndex, TBlinkStickColor AColor);
// One frame for the first ALeds LEDs of channel 0 (1..64): report 6, 7, 8 or 9 for 8, 16, 32
// or 64 LEDs, the id, the channel, then green, red, blue per LED; LEDs past ALeds stay dark.
std::vector<uint8_t> BlinkStickFrameReport(int ALeds, TBlinkStickColor AColor);

// A session's state colour: red while it waits for the user, blue while it works, else green.
TBlinkStickColor BlinkStickStateColor(bool ABusy, bool AWaiting);
// What the stick shows: the state colour, except off in the dark phase of the waiting blink.
TBlinkStickColor BlinkStickShownColor(bool ABusy, bool AWaiting, bool AWaitBlinkOn);

} // namespace tsr
