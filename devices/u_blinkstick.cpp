/*
 * Builds the BlinkStick's HID feature reports and sends a colour to one stick through a
 * THidBackend. SetBlinkStickColor opens the stick and works out its model from the serial and
 * release number. It tries one frame report on models with a fixed LED count. It then sends report
 * 1 (four bytes first, then padded to the feature length) and, on sticks other than the basic one,
 * report 5 per LED until one is refused. The state helpers turn a session's busy and waiting flags
 * into the colour shown.
 */
#include "u_blinkstick.h"

#include "u_errorlog.h"

#include <algorithm>
#include <cstdio>

namespace tsr {

namespace {

constexpr const char* kFallbackName = "BlinkStick";
constexpr TBlinkStickColor kWaitingColor{255, 0, 0};
constexpr TBlinkStickColor kBusyColor{0, 48, 255};
constexpr TBlinkStickColor kIdleColor{0, 255, 0};
constexpr TBlinkStickColor kOff{0, 0, 0};

// Version 3 sticks by release number.
constexpr uint16_t kReleaseSquare = 0x0200;
constexpr uint16_t kReleaseStrip = 0x0201;
constexpr uint16_t kReleaseNano = 0x0202;
constexpr uint16_t kReleaseFlex = 0x0203;

// The frame reports: 6 for 8 LEDs, doubling up to 9 for 64.
constexpr uint8_t kFirstFrameReport = 6;
constexpr int kFirstFrameLeds = 8;
constexpr int kMaxFrameLeds = 64;

// Measures the text with a null buffer first, then writes into a string of exactly that size; the
// size + 1 lets snprintf put its terminator in the string's own trailing null. A negative count
// from a bad format gives an empty string.
template <typename... TArgs> std::string Format(const char* AFormat, TArgs... AArgs) {
    const int n = std::snprintf(nullptr, 0, AFormat, AArgs...);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::snprintf(s.data(), s.size() + 1, AFormat, AArgs...);
    return s;
}

} // namespace

void EnumerateBlinkSticks(THidBackend& ABackend, std::vector<TBlinkStickInfo>& ASticks) {
    ASticks.clear();
    for (const THidDeviceInfo& d : ABackend.Enumerate(BlinkStickVendorId, BlinkStickProductId)) {
        // The ids are checked again on the backend's results, so a device with other ids never
        // enters the list.
        if (d.VendorId != BlinkStickVendorId || d.ProductId != BlinkStickProductId)
            continue;
        TBlinkStickInfo info{d.Path, d.Serial, d.Product.empty() ? std::string(kFallbackName) : d.Product};
        BlinkStickLog(Format("ENUM found: product=\"%s\" serial=\"%s\" path=%s", info.ProductName.c_str(),
                             info.Serial.c_str(), info.Path.c_str()));
        ASticks.push_back(std::move(info));
    }
}

int BlinkStickFeatureLength(int AReported) {
    return AReported < TBlinkStickTuning::MinFeatureLength ? TBlinkStickTuning::MinFeatureLength : AReported;
}

std::vector<uint8_t> BlinkStickColorReport(int ALength, TBlinkStickColor AColor) {
    // A reported length of 2 becomes 4, giving 01 R G B; a length of 33 adds 29 zero bytes after
    // the colour.
    std::vector<uint8_t> r(static_cast<size_t>(BlinkStickFeatureLength(ALength)), 0);
    r[0] = 0x01;
    r[1] = AColor.Red;
    r[2] = AColor.Green;
    r[3] = AColor.Blue;
    return r;
}

TBlinkStickModel BlinkStickModelOf(const std::string& ASerial, uint16_t ARelease) {
    // "BS012345-3.0": the major version is the third character from the end.
    if (ASerial.size() < 3 || ASerial[ASerial.size() - 2] != '.')
        return TBlinkStickModel::Unknown;
    // For "BS012345-3.0" (12 characters) index 10 is '.' and index 9 is '3', so the release number
    // decides. A release outside the four known ones, or a serial like "...-3.10" whose
    // second-to-last character is not '.', gives Unknown.
    switch (ASerial[ASerial.size() - 3]) {
    case '1': return TBlinkStickModel::Basic;
    case '2': return TBlinkStickModel::Pro;
    case '3':
        switch (ARelease) {
        case kReleaseSquare: return TBlinkStickModel::Square;
        case kReleaseStrip: return TBlinkStickModel::Strip;
        case kReleaseNano: return TBlinkStickModel::Nano;
        case kReleaseFlex: return TBlinkStickModel::Flex;
        default: return TBlinkStickModel::Unknown;
        }
    default: return TBlinkStickModel::Unknown;
    }
}

int BlinkStickFrameLeds(TBlinkStickModel AModel) {
    switch (AModel) {
    case TBlinkStickModel::Square:
    case TBlinkStickModel::Strip: return 8;
    case TBlinkStickModel::Nano: return 2;
    case TBlinkStickModel::Flex: return 32;
    default: return 0;
    }
}

std::vector<uint8_t> BlinkStickFrameReport(int ALeds, TBlinkStickColor AColor) {
    // Slots double from 8 until they cover the count, raising the id each time. For 32 LEDs: 8,
    // 16, 32 and ids 6, 7, 8, so report 8 of 2 + 96 bytes. For 20 LEDs it is also report 8, with
    // the last 12 slots left zero. Counts outside 1..64 are clamped first.
    const int leds = std::clamp(ALeds, 1, kMaxFrameLeds);
    uint8_t id = kFirstFrameReport;
    int slots = kFirstFrameLeds;
    while (slots < leds) {
        slots *= 2;
        ++id;
    }
    std::vector<uint8_t> r(2 + 3 * static_cast<size_t>(slots), 0);
    r[0] = id;
    r[1] = 0x00; // channel
    for (int i = 0; i < leds; ++i) {
        // Frame bytes go green, red, blue, while reports 1 and 5 take red, green, blue.
        r[2 + 3 * static_cast<size_t>(i)] = AColor.Green;
        r[3 + 3 * static_cast<size_t>(i)] = AColor.Red;
        r[4 + 3 * static_cast<size_t>(i)] = AColor.Blue;
    }
    return r;
}

std::vector<uint8_t> BlinkStickIndexedReport(int AIndex, TBlinkStickColor AColor) {
    std::vector<uint8_t> r(static_cast<size_t>(TBlinkStickTuning::IndexedReportLength), 0);
    r[0] = 0x05;
    r[1] = 0x00; // channel
    // The index is cut to one byte; the sender passes 0 to MaxLeds - 1.
    r[2] = static_cast<uint8_t>(AIndex);
    r[3] = AColor.Red;
    r[4] = AColor.Green;
    r[5] = AColor.Blue;
    return r;
}

bool SetBlinkStickColor(THidBackend& ABackend, const std::string& APath, uint8_t ARed, uint8_t AGreen,
                        uint8_t ABlue) {
    if (APath.empty())
        return false;
    THidError error;
    std::unique_ptr<THidDevice> device = ABackend.Open(APath, error);
    if (!device) {
        BlinkStickLog(Format("SET open FAILED err=%d path=%s", error.Code, APath.c_str()));
        if (const std::string advice = HidOpenAdvice(error); !advice.empty())
            BlinkStickLog(advice);
        return false;
    }
    const TBlinkStickColor colour{ARed, AGreen, ABlue};
    const int len = BlinkStickFeatureLength(device->FeatureReportLength());
    BlinkStickLog(Format("SET rgb=%d,%d,%d featureLen=%d path=%s", ARed, AGreen, ABlue, len, APath.c_str()));

    // Every report goes out at exactly its own length: on hidraw the whole buffer crosses the
    // bus, so padding to the longest feature report would cost a long transfer each time.
    const TBlinkStickModel model = BlinkStickModelOf(device->Info().Serial, device->Info().Release);
    // Only Square, Strip, Nano and Flex have a frame count. A refused frame falls through to
    // report 1 rather than failing.
    if (const int leds = BlinkStickFrameLeds(model); leds > 0) {
        // One report lights every LED of the models that take frames.
        const std::vector<uint8_t> frame = BlinkStickFrameReport(leds, colour);
        if (device->SendFeatureReport(frame)) {
            BlinkStickLog(Format("  report%d len=%d OK", frame[0], static_cast<int>(frame.size())));
            return true;
        }
        BlinkStickLog(Format("  report%d len=%d FAILED err=%d", frame[0], static_cast<int>(frame.size()),
                             device->LastError().Code));
    }

    const std::vector<uint8_t> single = BlinkStickColorReport(len, colour);
    // Report 1 is first sent as its four meaningful bytes. Only when that is refused is it sent
    // again at the full feature length.
    bool ok = device->SendFeatureReport(std::span(single.data(), 4));
    if (ok) {
        BlinkStickLog("  report1 len=4 OK");
    } else {
        BlinkStickLog(Format("  report1 len=4 FAILED err=%d", device->LastError().Code));
        ok = device->SendFeatureReport(single);
        if (ok)
            BlinkStickLog(Format("  report1 len=%d OK", len));
        else
            BlinkStickLog(Format("  report1 len=%d FAILED err=%d", len, device->LastError().Code));
    }

    // Sticks with several LEDs take them one by one; the first index refused is where the
    // stick's LEDs end. The basic stick has its one LED, which report 1 has set.
    if (len >= TBlinkStickTuning::IndexedReportLength && model != TBlinkStickModel::Basic) {
        bool anyIndexed = false;
        // Any accepted index makes the result true even if report 1 failed. Only a refusal at
        // index 0 is logged, since a later refusal just marks where the LEDs end.
        for (int i = 0; i < TBlinkStickTuning::MaxLeds; ++i) {
            if (!device->SendFeatureReport(BlinkStickIndexedReport(i, colour))) {
                if (i == 0)
                    BlinkStickLog(Format("  report5 len=%d FAILED err=%d", TBlinkStickTuning::IndexedReportLength,
                                         device->LastError().Code));
                break;
            }
            anyIndexed = true;
            ok = true;
        }
        if (anyIndexed)
            BlinkStickLog("  report5 OK");
    }
    // True when report 1 or any report 5 was taken. The device is released when it goes out of
    // scope, on every return path.
    return ok;
}

TBlinkStickColor BlinkStickStateColor(bool ABusy, bool AWaiting) {
    // Waiting wins over busy, so a busy session that waits shows red.
    if (AWaiting)
        return kWaitingColor;
    if (ABusy)
        return kBusyColor;
    return kIdleColor;
}

TBlinkStickColor BlinkStickShownColor(bool ABusy, bool AWaiting, bool AWaitBlinkOn) {
    // Only a waiting session blinks; otherwise the blink flag is ignored.
    if (AWaiting && !AWaitBlinkOn)
        return kOff;
    return BlinkStickStateColor(ABusy, AWaiting);
}

} // namespace tsr
