// Small text rules shared by every layer: trimming the way the program's inputs are trimmed,
// comparing ASCII names without regard to case, writing a character as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tsr {

// Without the blanks and control characters (everything up to U+0020) at both ends.
std::string_view TrimBlanks(std::string_view AText);
// ASCII letters compared without regard to case; other bytes exactly.
bool SameIgnoringCase(std::string_view A, std::string_view B);
std::string AsciiLower(std::string_view AText);
// ACode (a Unicode scalar value) as UTF-8 at the end of AOut.
void AppendUtf8(std::string& AOut, char32_t ACode);

} // namespace tsr
