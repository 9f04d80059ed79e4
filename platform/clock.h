// The clock.
#pragma once

#include <cstdint>

namespace platform {

// Seconds since 1 January 1970 (UTC).
std::int64_t now_seconds();

struct LocalTime {
  int year = 0;   // e.g. 1992
  int month = 0;  // 1-12
  int day = 0;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;   // 0-60
  int weekday = 0;  // 0 = Sunday
};

// Local broken-down time (the host's time-zone setting applies).
LocalTime local_time(std::int64_t seconds);
inline LocalTime local_now() {
  return local_time(now_seconds());
}

}  // namespace platform
