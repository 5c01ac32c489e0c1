// The engine's date-time: a point on the system clock, shown in the local time zone.
#pragma once

#include <chrono>
#include <ctime>

namespace framory::tether {

using DateTime = std::chrono::system_clock::time_point;

// The moment of a local wall-clock time (the time zone's rules decide daylight saving).
DateTime local_datetime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                        int microsecond = 0);

// The local calendar fields of a moment.
std::tm to_local_tm(DateTime moment);

// The microseconds within the second (0..999999).
int microsecond_of(DateTime moment);

}  // namespace framory::tether
