// Clocks on POSIX: CLOCK_REALTIME as a FILETIME, CLOCK_MONOTONIC as a tick
// count (the seam tests use to move time is in platform/clock_seam.cc).
#include <time.h>

#include <cerrno>

#include "platform/platform.h"

namespace lorvan::platform {
namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr uint64_t kUnixEpochInFileTimeSeconds = 11644473600ULL;
// One tick is 100 ns, hence the division of tv_nsec by 100 below.
constexpr uint64_t kFileTimeTicksPerSecond = 10000000ULL;

class PosixClock : public Clock {
 public:
  uint64_t SystemTimeAsFileTime() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<uint64_t>(now.tv_sec) + kUnixEpochInFileTimeSeconds) * kFileTimeTicksPerSecond +
           static_cast<uint64_t>(now.tv_nsec) / 100;
  }
  // The cast keeps the low 32 bits, so the count wraps after about 49.7 days; unsigned differences
  // stay right across one wrap.
  uint32_t TickCount() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
    return static_cast<uint32_t>(ms);
  }
};

}  // namespace

Clock* RealClock() {
  static PosixClock clock;
  return &clock;
}

LocalTime LocalTimeNow() {
  const uint64_t file_time = NowFileTime();
  const uint64_t seconds = file_time / kFileTimeTicksPerSecond;
  // Times before 1970 become 0 here, since the unsigned subtraction would wrap to a huge value.
  time_t unix_seconds = static_cast<time_t>(seconds >= kUnixEpochInFileTimeSeconds ? seconds - kUnixEpochInFileTimeSeconds : 0);
  tm parts{};
  localtime_r(&unix_seconds, &parts);
  LocalTime local{};
  local.month = parts.tm_mon + 1;
  local.day = parts.tm_mday;
  local.hour = parts.tm_hour;
  local.minute = parts.tm_min;
  local.second = parts.tm_sec;
  // A millisecond is 10,000 ticks: 12,345,678 ticks are 1234 ms, which leaves 234.
  local.milliseconds = static_cast<int>((file_time / 10000) % 1000);
  return local;
}

void SleepMilliseconds(uint32_t ms) {
  // Split because tv_nsec must stay below one second: 1500 ms becomes 1 s and 500,000,000 ns.
  timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep stores the unslept time back, so a signal does not restart the whole wait.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace lorvan::platform
