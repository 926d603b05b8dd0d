/*
 * Trims bytes from 0x00 to 0x20, lowercases and compares ASCII letters only, and writes one code
 * point as one to four UTF-8 bytes.
 */
#include "u_text.h"

namespace tsr {

std::string_view TrimBlanks(std::string_view AText) {
    // The cast keeps bytes of 0x80 and above from going negative where char is signed, so UTF-8
    // bytes are never trimmed.
    while (!AText.empty() && static_cast<unsigned char>(AText.front()) <= 0x20)
        AText.remove_prefix(1);
    while (!AText.empty() && static_cast<unsigned char>(AText.back()) <= 0x20)
        AText.remove_suffix(1);
    return AText;
}

std::string AsciiLower(std::string_view AText) {
    std::string s(AText);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool SameIgnoringCase(std::string_view A, std::string_view B) {
    // Unequal sizes return false before any copy is made.
    return A.size() == B.size() && AsciiLower(A) == AsciiLower(B);
}

void AppendUtf8(std::string& AOut, char32_t ACode) {
    if (ACode < 0x80) {
        AOut += static_cast<char>(ACode);
    } else if (ACode < 0x800) {
        // For U+00E9: 0xC0|0x03 gives 0xC3, then 0x80|0x29 gives 0xA9.
        AOut += static_cast<char>(0xC0 | (ACode >> 6));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    } else if (ACode < 0x10000) {
        AOut += static_cast<char>(0xE0 | (ACode >> 12));
        AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    } else {
        AOut += static_cast<char>(0xF0 | (ACode >> 18));
        AOut += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
        AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    }
}

} // namespace tsr
