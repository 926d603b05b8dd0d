// Unicode case folding for the extension lists' filters, so that "ZÜRICH" finds "Zürich" and
// "STRASSE" finds "Straße". Full folding (one character may become several), without
// normalisation: a decomposed "u" + combining diaeresis stays apart from a precomposed "ü".
#pragma once

#include <string>
#include <string_view>

namespace tsr {

// AUtf8 with every character replaced by its case fold; bytes that are not valid UTF-8 are
// kept as they are.
std::string FoldCase(std::string_view AUtf8);
// Whether AText contains AFolded (already folded) without regard to case.
bool ContainsFolded(std::string_view AText, std::string_view AFolded);

} // namespace tsr
