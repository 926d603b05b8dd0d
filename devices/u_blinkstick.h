// The BlinkStick as status lamp: finding sticks, the colour reports (report 1 for the whole
// stick, report 5 per LED) and sending a colour, all through a THidBackend; and the colour a
// session's state shows. Every device action goes into blinkstick.log. No Qt, no threads:
// each colour opens, writes and closes the stick on the caller's thread.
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
    // Report 5 needs six bytes and addresses at most this many LEDs.
    static constexpr int IndexedReportLength = 6;
    static constexpr int MaxLeds = 32;
};

// Every present BlinkStick (vendor and product id, whatever its product string), in the
// system's order; one "ENUM found" line each.
void EnumerateBlinkSticks(THidBackend& ABackend, std::vector<TBlinkStickInfo>& ASticks);

// Opens the stick, sends the colour, closes it; true when at least one report was taken. An
// empty path returns false at once, without a log line.
bool SetBlinkStickColor(THidBackend& ABackend, const std::string& APath, uint8_t ARed, uint8_t AGreen,
                        uint8_t ABlue);

// The feature length used for the reports: the device's, at least four.
int BlinkStickFeatureLength(int AReported);
// Report 1 (the whole stick) and report 5 (LED AIndex of channel 0), ALength bytes each.
std::vector<uint8_t> BlinkStickColorReport(int ALength, TBlinkStickColor AColor);
std::vector<uint8_t> BlinkStickIndexedReport(int ALength, int AIndex, TBlinkStickColor AColor);

// A session's state colour: red while it waits for the user, blue while it works, else green.
TBlinkStickColor BlinkStickStateColor(bool ABusy, bool AWaiting);
// What the stick shows: the state colour, except off in the dark phase of the waiting blink.
TBlinkStickColor BlinkStickShownColor(bool ABusy, bool AWaiting, bool AWaitBlinkOn);

} // namespace tsr
