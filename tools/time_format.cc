/*
 * Converts between FILETIME counts and ISO 8601 text by way of seconds since 1970, which the
 * chrono calendar types work in. ParseIsoTime moves one index through the text with Digits and
 * Take, and succeeds only if the index ends exactly at the end. The part below a second is kept
 * apart from the calendar arithmetic in both directions, so no digit is lost to rounding.
 */
#include "time_format.h"

#include <chrono>
#include <cstdio>

namespace lorvan::tool {
namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600;

// Reads `count` decimal digits at text[*at] and moves past them.
bool Digits(const std::string& text, size_t* at, size_t count, int* value) {
  // On failure neither the index nor the value is changed.
  if (*at + count > text.size()) return false;
  int v = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[*at + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *at += count;
  *value = v;
  return true;
}

// Moves only on a match, so a failed Take can be followed by a try at another character.
bool Take(const std::string& text, size_t* at, char c) {
  if (*at < text.size() && text[*at] == c) {
    ++*at;
    return true;
  }
  return false;
}

}  // namespace

bool ParseIsoTime(const std::string& text, uint64_t* filetime) {
  using namespace std::chrono;
  size_t at = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!Digits(text, &at, 4, &y) || !Take(text, &at, '-') || !Digits(text, &at, 2, &mo) ||
      !Take(text, &at, '-') || !Digits(text, &at, 2, &d)) {
    return false;
  }
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Refuses dates such as 2023-02-29, which have the right shape but do not exist.
  if (!date.ok()) return false;
  int64_t ticks = 0;  // within the day
  // After a separator hours and minutes are required; without one the time stays midnight, and a
  // zone may still follow the date.
  if (Take(text, &at, 'T') || Take(text, &at, 't') || Take(text, &at, ' ')) {
    if (!Digits(text, &at, 2, &h) || !Take(text, &at, ':') || !Digits(text, &at, 2, &mi)) return false;
    if (Take(text, &at, ':')) {
      if (!Digits(text, &at, 2, &s)) return false;
      if (Take(text, &at, '.') || Take(text, &at, ',')) {
        int64_t fraction = 0;
        size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
          // Digits past the seventh are read over and dropped, not rounded: .123456789 counts as
          // 1234567 ticks.
          if (digits < 7) fraction = fraction * 10 + (text[at] - '0');
          ++digits;
          ++at;
        }
        if (digits == 0) return false;
        // Scales a short fraction up to ticks: .5 is read as 5 and becomes 5000000.
        for (size_t i = digits; i < 7; ++i) fraction *= 10;
        ticks = fraction;
      }
    }
    // A leap second written as :60 is refused here.
    if (h > 23 || mi > 59 || s > 59) return false;
  }
  int64_t offset_minutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '-' ? -1 : 1;
    ++at;
    int oh = 0, om = 0;
    if (!Digits(text, &at, 2, &oh)) return false;
    // Minutes may follow with or without a colon, or be left out. +05:30 and +0530 both give 330.
    if (Take(text, &at, ':')) {
      if (!Digits(text, &at, 2, &om)) return false;
    } else if (at < text.size()) {
      if (!Digits(text, &at, 2, &om)) return false;
    }
    if (oh > 23 || om > 59) return false;
    offset_minutes = sign * (oh * 60 + om);
  }
  if (at != text.size()) return false;
  // The offset is subtracted because local time east of UTC runs ahead: 00:00+02:00 is 22:00 UTC
  // of the day before.
  const int64_t unix_seconds = sys_days{date}.time_since_epoch().count() * 86400 + h * 3600 +
                               mi * 60 + s - offset_minutes * 60;
  const int64_t seconds_1601 = unix_seconds + kEpochDifference;
  // Tested after the offset, which can push an early date over the edge: 1601-01-01T00:00+01:00
  // comes to -3600. Cast to unsigned, that would turn into a huge time.
  if (seconds_1601 < 0) return false;
  *filetime = static_cast<uint64_t>(seconds_1601) * kTicksPerSecond + static_cast<uint64_t>(ticks);
  return true;
}

std::string IsoTime(uint64_t filetime) {
  using namespace std::chrono;
  // Dividing before the cast keeps even the largest count within the signed range. Times before
  // 1970 come out negative.
  const int64_t unix_seconds = static_cast<int64_t>(filetime / kTicksPerSecond) - kEpochDifference;
  const unsigned fraction = static_cast<unsigned>(filetime % kTicksPerSecond);
  const sys_seconds at{seconds{unix_seconds}};
  // floor, unlike a truncating cast, goes to the earlier day for negative values, so the time of
  // day is never negative: -1 second is 23:59:59 on 1969-12-31.
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<seconds> clock{at - day};
  char text[48];
  // Seven padded digits keep the place value of the fraction: 1 tick prints as .0000001, which
  // ParseIsoTime reads back as 1.
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%07uZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), fraction);
  return text;
}

}  // namespace lorvan::tool
