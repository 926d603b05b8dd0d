// Small text rules shared by every layer: trimming the way the program's inputs are trimmed
// and comparing ASCII names without regard to case.
#pragma once

#include <string>
#include <string_view>

namespace tsr {

// Without the blanks and control characters (everything up to U+0020) at both ends.
std::string_view TrimBlanks(std::string_view AText);
// ASCII letters compared without regard to case; other bytes exactly.
bool SameIgnoringCase(std::string_view A, std::string_view B);
std::string AsciiLower(std::string_view AText);

} // namespace tsr
