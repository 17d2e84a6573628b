// FILETIME values as ISO 8601 UTC text.
#ifndef LORVAN_TOOLS_TIME_FORMAT_H_
#define LORVAN_TOOLS_TIME_FORMAT_H_

#include <cstdint>
#include <string>

namespace lorvan::tool {

// "YYYY-MM-DDTHH:MM:SS.fffffffZ": 100-nanosecond units since 1601-01-01
// UTC, every digit kept.
std::string IsoTime(uint64_t filetime);

}  // namespace lorvan::tool

#endif  // LORVAN_TOOLS_TIME_FORMAT_H_
