#include "u_usagetime.h"

#include <ctime>

namespace tsr {

std::int64_t LocalUtcOffsetSeconds(std::int64_t AUnixSeconds) {
    const __time64_t t = static_cast<__time64_t>(AUnixSeconds);
    std::tm local{};
    if (_localtime64_s(&local, &t) != 0)
        return 0;
    // The local wall clock read back as if it were UTC differs from the moment by the offset.
    const __time64_t asUtc = _mkgmtime64(&local);
    return asUtc == -1 ? 0 : static_cast<std::int64_t>(asUtc - t);
}

std::optional<std::int64_t> LocalWallClockToUnix(int AYear, int AMonth, int ADay, int AHour,
                                                 int AMinute, int ASecond) {
    std::tm tm{};
    tm.tm_year = AYear - 1900;
    tm.tm_mon = AMonth - 1;
    tm.tm_mday = ADay;
    tm.tm_hour = AHour;
    tm.tm_min = AMinute;
    tm.tm_sec = ASecond;
    tm.tm_isdst = -1; // let the zone rules decide whether summer time applies
    const __time64_t t = _mktime64(&tm);
    if (t == -1)
        return std::nullopt;
    return static_cast<std::int64_t>(t);
}

} // namespace tsr
