// Sums and counts of the usage figures that stop at the largest value instead of wrapping.
// Internal to the usage unit.
#pragma once

#include <cstdint>
#include <limits>

namespace tsr {

// Counts are never negative (the parser drops negative ones), so a sum can only overflow
// upwards; it stops at the largest value instead, which no log of real work reaches.
inline std::int64_t SaturatingAdd(std::int64_t ASum, std::int64_t AAdd) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    return AAdd > max - ASum ? max : ASum + AAdd;
}

inline std::int32_t SaturatingIncrement(std::int32_t ACount) {
    return ACount == std::numeric_limits<std::int32_t>::max() ? ACount : ACount + 1;
}

} // namespace tsr
