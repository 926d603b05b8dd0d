/*
 * Converts bytes to standard padded Base64 and back: each 3 bytes become a 24-bit value split into
 * four 6-bit alphabet indices. A short tail is padded with "=". Decoding uses a reverse table
 * built at compile time. It rejects lengths that are not a multiple of 4, characters outside the
 * alphabet, and "=" anywhere except the last one or two places.
 */
#include "u_base64.h"

#include <array>
#include <cstdint>

namespace tsr {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet map to -1; the table is indexed by unsigned char so bytes of
// 0x80 and above stay in range.
constexpr std::array<int8_t, 256> MakeReverse() {
    std::array<int8_t, 256> r{};
    for (auto& v : r)
        v = -1;
    for (int i = 0; i < 64; ++i)
        r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return r;
}
constexpr auto kReverse = MakeReverse();
} // namespace

std::string Base64Encode(std::string_view ABytes) {
    std::string out;
    // Every started group of 3 bytes takes 4 characters: 4 bytes reserve (6/3)*4 = 8.
    out.reserve((ABytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // The cast through unsigned char keeps bytes of 0x80 and above from sign-extending into the
    // upper bits.
    const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(ABytes[k])); };
    for (; i + 3 <= ABytes.size(); i += 3) {
        // "Man" is 0x4D616E, whose 6-bit groups 19, 22, 5, 46 give "TWFu".
        const uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = ABytes.size() - i;
    // One leftover byte yields two characters and "==", e.g. "M" gives "TQ==".
    if (rest == 1) {
        const uint32_t v = byte(i) << 16;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += "==";
    } else if (rest == 2) {
        const uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> Base64Decode(std::string_view AText) {
    if (AText.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(AText.size() / 4 * 3);
    for (size_t i = 0; i < AText.size(); i += 4) {
        const bool last = i + 4 == AText.size();
        int pad = 0;
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = AText[i + k];
            if (c == '=') {
                // Fill is only allowed as the last one or two characters of the text.
                if (!last || k < 2)
                    return std::nullopt;
                ++pad;
                // A fill character still shifts, so the data bits keep their positions in the
                // 24-bit value.
                v <<= 6;
                continue;
            }
            if (pad > 0)
                return std::nullopt;
            const int8_t d = kReverse[static_cast<unsigned char>(c)];
            if (d < 0)
                return std::nullopt;
            v = v << 6 | static_cast<uint32_t>(d);
        }
        // Each "=" drops one byte: two fills leave 1 byte, one fill leaves 2.
        out += static_cast<char>(v >> 16 & 0xFF);
        if (pad < 2)
            out += static_cast<char>(v >> 8 & 0xFF);
        if (pad < 1)
            out += static_cast<char>(v & 0xFF);
    }
    return out;
}

} // namespace tsr
