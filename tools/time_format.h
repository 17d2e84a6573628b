// FILETIME values as ISO 8601 UTC text, and ISO 8601 text read back.
#ifndef LORVAN_TOOLS_TIME_FORMAT_H_
#define LORVAN_TOOLS_TIME_FORMAT_H_

#include <cstdint>
#include <string>

namespace lorvan::tool {

// "YYYY-MM-DDTHH:MM:SS.fffffffZ": 100-nanosecond units since 1601-01-01
// UTC, every digit kept.
std::string IsoTime(uint64_t filetime);

// Reads "YYYY-MM-DD", optionally followed by "T" (or a space) and "HH:MM",
// ":SS" and a fraction of up to seven digits, then "Z", "+HH:MM", "-HH:MM",
// "+HHMM" or "+HH" (no zone means UTC), as a FILETIME.  False for anything
// else, a date that does not exist, or a time before 1601.
bool ParseIsoTime(const std::string& text, uint64_t* filetime);

}  // namespace lorvan::tool

#endif  // LORVAN_TOOLS_TIME_FORMAT_H_
