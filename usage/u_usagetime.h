// The two questions about the local time zone that the usage figures need, answered by the
// operating system (one implementation file per system). Nothing else about time lives here.
#pragma once

#include <cstdint>
#include <optional>

namespace tsr {

// Offset of local time from UTC, in seconds, at the given moment (seconds since 1970 UTC).
std::int64_t LocalUtcOffsetSeconds(std::int64_t AUnixSeconds);
// The moment (seconds since 1970 UTC) of a local wall-clock time; empty when the system
// cannot convert it.
std::optional<std::int64_t> LocalWallClockToUnix(int AYear, int AMonth, int ADay, int AHour,
                                                 int AMinute, int ASecond);

} // namespace tsr
