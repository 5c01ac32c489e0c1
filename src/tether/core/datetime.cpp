/*
 * Converts between clock moments and local calendar fields through the C time functions, which
 * know whole seconds only, so fractions travel separately.
 */
#include "tether/core/datetime.h"

namespace framory::tether {

DateTime local_datetime(int year, int month, int day, int hour, int minute, int second, int microsecond) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Makes mktime work out whether daylight saving applies.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    return std::chrono::system_clock::from_time_t(t) + std::chrono::microseconds(microsecond);
}

std::tm to_local_tm(DateTime moment) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(moment);
    const std::time_t t = std::chrono::system_clock::to_time_t(secs);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

int microsecond_of(DateTime moment) {
    // Rounding towards the past keeps the remainder non-negative: -0.25 s gives second -1 and
    // 750000.
    const auto secs = std::chrono::floor<std::chrono::seconds>(moment);
    return static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(moment - secs).count());
}

}  // namespace framory::tether
