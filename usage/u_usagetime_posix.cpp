/*
 * The POSIX versions read the offset from localtime_r's tm_gmtoff and leave summer time to mktime.
 */
#include "u_usagetime.h"

#include <ctime>

namespace tsr {

std::int64_t LocalUtcOffsetSeconds(std::int64_t AUnixSeconds) {
    const std::time_t t = static_cast<std::time_t>(AUnixSeconds);
    std::tm tm{};
    // A moment the system cannot convert counts as offset 0, that is UTC.
    if (!localtime_r(&t, &tm))
        return 0;
    return static_cast<std::int64_t>(tm.tm_gmtoff);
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
    const std::time_t t = std::mktime(&tm);
    // mktime's -1 also marks one second before 1970, so near that year it is not taken as failure.
    if (t == static_cast<std::time_t>(-1) && !(AYear == 1969 || AYear == 1970))
        return std::nullopt;
    return static_cast<std::int64_t>(t);
}

} // namespace tsr
