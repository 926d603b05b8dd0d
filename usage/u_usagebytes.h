// A search for a short byte string in a long text, answered by the fastest means each system
// offers (one file per system). Internal to the usage unit: the line parser's first looks.
#pragma once

#include <string_view>

namespace tsr {

bool ContainsBytes(std::string_view AText, std::string_view AMark);

} // namespace tsr
