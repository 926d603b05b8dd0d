// Base64 with the standard alphabet, "=" fill and no line breaks: the form the terminal
// page, screenshots and clipboard images use. Decoding is strict.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tsr {

std::string Base64Encode(std::string_view ABytes);
// Returns nothing for text that is not canonical padded Base64 (white space is not allowed).
std::optional<std::string> Base64Decode(std::string_view AText);

} // namespace tsr
