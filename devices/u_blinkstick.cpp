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
    std::vector<uint8_t> r(static_cast<size_t>(BlinkStickFeatureLength(ALength)), 0);
    r[0] = 0x01;
    r[1] = AColor.Red;
    r[2] = AColor.Green;
    r[3] = AColor.Blue;
    return r;
}

std::vector<uint8_t> BlinkStickIndexedReport(int ALength, int AIndex, TBlinkStickColor AColor) {
    std::vector<uint8_t> r(static_cast<size_t>(std::max(ALength, TBlinkStickTuning::IndexedReportLength)), 0);
    r[0] = 0x05;
    r[1] = 0x00; // channel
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

    const std::vector<uint8_t> single = BlinkStickColorReport(len, colour);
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
    // stick's LEDs end.
    if (len >= TBlinkStickTuning::IndexedReportLength) {
        bool anyIndexed = false;
        for (int i = 0; i < TBlinkStickTuning::MaxLeds; ++i) {
            if (!device->SendFeatureReport(BlinkStickIndexedReport(len, i, colour))) {
                if (i == 0)
                    BlinkStickLog(Format("  report5 len=%d FAILED err=%d", len, device->LastError().Code));
                break;
            }
            anyIndexed = true;
            ok = true;
        }
        if (anyIndexed)
            BlinkStickLog("  report5 OK");
    }
    return ok;
}

TBlinkStickColor BlinkStickStateColor(bool ABusy, bool AWaiting) {
    if (AWaiting)
        return kWaitingColor;
    if (ABusy)
        return kBusyColor;
    return kIdleColor;
}

TBlinkStickColor BlinkStickShownColor(bool ABusy, bool AWaiting, bool AWaitBlinkOn) {
    if (AWaiting && !AWaitBlinkOn)
        return kOff;
    return BlinkStickStateColor(ABusy, AWaiting);
}

} // namespace tsr
