#include "u_text.h"

namespace tsr {

std::string_view TrimBlanks(std::string_view AText) {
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
    return A.size() == B.size() && AsciiLower(A) == AsciiLower(B);
}

} // namespace tsr
