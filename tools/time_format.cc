/*
 * Splits a tick count into whole seconds and a remainder, moves the seconds to the Unix epoch, and
 * lets the chrono calendar types supply the date and clock fields.
 */
#include "time_format.h"

#include <chrono>
#include <cstdio>

namespace lorvan::tool {
namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600;

}  // namespace

std::string IsoTime(uint64_t filetime) {
  using namespace std::chrono;
  // Divides while still unsigned, so the quotient fits int64_t and the result may go negative for
  // times before 1970.
  const int64_t unix_seconds = static_cast<int64_t>(filetime / kTicksPerSecond) - kEpochDifference;
  const unsigned fraction = static_cast<unsigned>(filetime % kTicksPerSecond);
  const sys_seconds at{seconds{unix_seconds}};
  // floor rounds towards earlier days, keeping the clock non-negative: -1 second gives 1969-12-31
  // and 23:59:59.
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<seconds> clock{at - day};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%07uZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), fraction);
  return text;
}

}  // namespace lorvan::tool
