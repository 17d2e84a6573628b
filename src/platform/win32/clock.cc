// Clocks on Windows: GetSystemTimeAsFileTime and GetTickCount (the seam
// tests use to move time is in platform/clock_seam.cc).
#include "platform/win32/windows_headers.h"

#include "platform/platform.h"

namespace lorvan::platform {
namespace {

class WindowsClock : public Clock {
 public:
  uint64_t SystemTimeAsFileTime() override {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
  }
  uint32_t TickCount() override { return GetTickCount(); }
};

}  // namespace

Clock* RealClock() {
  static WindowsClock clock;
  return &clock;
}

LocalTime LocalTimeNow() {
  SYSTEMTIME parts{};
  Clock* clock = CurrentClock();
  if (clock == RealClock()) {
    GetLocalTime(&parts);
  } else {
    // A test clock: its time, in local time.
    const uint64_t now = clock->SystemTimeAsFileTime();
    FILETIME utc{static_cast<DWORD>(now & 0xFFFFFFFFu), static_cast<DWORD>(now >> 32)};
    FILETIME local{};
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &parts)) GetLocalTime(&parts);
  }
  LocalTime result{};
  result.month = parts.wMonth;
  result.day = parts.wDay;
  result.hour = parts.wHour;
  result.minute = parts.wMinute;
  result.second = parts.wSecond;
  result.milliseconds = parts.wMilliseconds;
  return result;
}

void SleepMilliseconds(uint32_t ms) { Sleep(ms); }

}  // namespace lorvan::platform
