/*
 * Holds the device-independent HID helpers, each working only on its arguments with no shared
 * state. A read loop repeats one-slice reads until a report arrives, the stop is set or the device
 * fails. A report-descriptor walker sums feature-report bits for each report id and gives the
 * longest report in bytes. A uevent parser picks out the ids and the serial, and the rest supply
 * the permission advice text and a case-folding path comparison.
 */
#include "u_hid.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <stdexcept>
#include <string>

namespace tsr {

namespace {

// Item tags of the report descriptor (prefix byte >> 4) and types ((prefix >> 2) & 3).
enum : int { kTypeMain = 0, kTypeGlobal = 1 };
enum : int { kMainFeature = 0xB };
enum : int { kGlobalReportSize = 0x7, kGlobalReportId = 0x8, kGlobalReportCount = 0x9,
             kGlobalPush = 0xA, kGlobalPop = 0xB };
constexpr uint8_t kLongItem = 0xFE;

// The global state that applies to each later main item; Push saves a copy on the stack and Pop
// restores the latest one.
struct TGlobals {
    uint32_t ReportSize = 0;
    uint32_t ReportCount = 0;
    uint32_t ReportId = 0;
};

// Folds ASCII A to Z only; every other byte, non-ASCII included, is compared as it is.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

int HidReadReport(const std::function<int(int& AErrno)>& ARead, const THidStop& AStop, int& AErrno) {
    AErrno = 0;
    while (!AStop.IsSet()) {
        int err = 0;
        const int n = ARead(err);
        if (n > 0)
            return n;
        // 0 means the slice passed without a report, so the loop goes back to check the stop.
        if (n == 0)
            continue;
        if (err == EINTR)
            continue;
        // Gives the caller a nonzero reason even when the read set no errno.
        AErrno = err != 0 ? err : ENODEV;
        return -1;
    }
    // Reached only when the stop was seen before any report; AErrno stays 0.
    return 0;
}

int FeatureReportByteLength(std::span<const uint8_t> ADescriptor) {
    std::map<uint32_t, uint64_t> bits;
    TGlobals g;
    std::vector<TGlobals> stack;
    size_t i = 0;
    while (i < ADescriptor.size()) {
        const uint8_t prefix = ADescriptor[i];
        if (prefix == kLongItem) {
            if (i + 1 >= ADescriptor.size())
                break;
            // A long item's second byte is its data size, and the prefix and tag bytes add 2 more,
            // hence the 3.
            i += 3 + ADescriptor[i + 1];
            continue;
        }
        // Size code 3 means 4 data bytes. For example, prefix 0x95 gives size 1, type 1 (global)
        // and tag 9 (report count).
        const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (i + 1 + size > ADescriptor.size())
            break; // a cut-off item: what came before still counts
        uint32_t value = 0;
        for (size_t k = 0; k < size; ++k)
            value |= static_cast<uint32_t>(ADescriptor[i + 1 + k]) << (8 * k);
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;
        if (type == kTypeGlobal) {
            switch (tag) {
            case kGlobalReportSize: g.ReportSize = value; break;
            case kGlobalReportCount: g.ReportCount = value; break;
            case kGlobalReportId: g.ReportId = value; break;
            case kGlobalPush: stack.push_back(g); break;
            case kGlobalPop:
                if (!stack.empty()) {
                    g = stack.back();
                    stack.pop_back();
                }
                break;
            default: break;
            }
        } else if (type == kTypeMain && tag == kMainFeature) {
            // A feature item with size 8 and count 32 adds 256 bits to its report id.
            bits[g.ReportId] += static_cast<uint64_t>(g.ReportSize) * g.ReportCount;
        }
        i += 1 + size;
    }
    uint64_t longest = 0;
    for (const auto& [id, n] : bits)
        longest = std::max(longest, (n + 7) / 8 + 1);
    // The cap keeps the cast to int in range.
    return static_cast<int>(std::min<uint64_t>(longest, 1u << 20));
}

bool ParseHidUevent(const std::string& AText, THidDeviceInfo& AInfo) {
    bool ids = false;
    size_t at = 0;
    while (at < AText.size()) {
        size_t end = AText.find('\n', at);
        if (end == std::string::npos)
            end = AText.size();
        const std::string line = AText.substr(at, end - at);
        at = end + 1;
        if (line.rfind("HID_ID=", 0) == 0) {
            // bus:vendor:product, each in hexadecimal
            const size_t c1 = line.find(':');
            // npos carries through, so a line with fewer than two colons is skipped.
            const size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
            if (c2 == std::string::npos)
                continue;
            try {
                size_t used = 0;
                const unsigned long vendor = std::stoul(line.substr(c1 + 1, c2 - c1 - 1), &used, 16);
                const unsigned long product = std::stoul(line.substr(c2 + 1), &used, 16);
                // A non-hex field makes stoul throw and is caught below; either way AInfo keeps
                // its earlier values.
                if (vendor > 0xFFFF || product > 0xFFFF)
                    continue;
                AInfo.VendorId = static_cast<uint16_t>(vendor);
                AInfo.ProductId = static_cast<uint16_t>(product);
                ids = true;
            } catch (const std::exception&) {
            }
        } else if (line.rfind("HID_UNIQ=", 0) == 0) {
            // 9 is the length of the prefix "HID_UNIQ=".
            AInfo.Serial = line.substr(9);
        }
    }
    return ids;
}

std::string HidOpenAdvice(const THidError& AError) {
    if (!AError.PermissionDenied)
        return {};
    return "  the device is present, but this user may not open it (permission denied): install "
           "the udev rules that come with the program (README, \"Device access\") and plug it in again";
}

bool SameHidPath(const std::string& A, const std::string& B) {
    // The sizes are compared first so that std::equal never reads past the end of B.
    return A.size() == B.size() &&
           std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) { return Fold(x) == Fold(y); });
}

} // namespace tsr
