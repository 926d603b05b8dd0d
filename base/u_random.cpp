/*
 * Makes random GUIDs from kernel bytes and writes them as 32 hex digits, or in 8-4-4-4-12 groups
 * with hyphens.
 */
#include "u_random.h"

#include "u_error.h"

#include <cerrno>
#include <system_error>

namespace tsr {

TGuid NewGuid() {
    TGuid g;
    RandomBytes(g.data(), g.size());
    // The high nibble of byte 6 becomes 4, the version; the top two bits of byte 8 become 10, the
    // variant.
    g[6] = static_cast<uint8_t>((g[6] & 0x0F) | 0x40);
    g[8] = static_cast<uint8_t>((g[8] & 0x3F) | 0x80);
    return g;
}

namespace {
std::string Format(const TGuid& AGuid, bool AHyphens, const char* ADigits) {
    std::string s;
    s.reserve(36);
    for (size_t i = 0; i < AGuid.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give 36 characters in all.
        if (AHyphens && (i == 4 || i == 6 || i == 8 || i == 10))
            s += '-';
        s += ADigits[AGuid[i] >> 4];
        s += ADigits[AGuid[i] & 15];
    }
    return s;
}
constexpr char kLower[] = "0123456789abcdef";
constexpr char kUpper[] = "0123456789ABCDEF";
} // namespace

std::string GuidTokenHex(const TGuid& AGuid) { return Format(AGuid, false, kLower); }
std::string GuidLower(const TGuid& AGuid) { return Format(AGuid, true, kLower); }
std::string GuidUpper(const TGuid& AGuid) { return Format(AGuid, true, kUpper); }

} // namespace tsr
