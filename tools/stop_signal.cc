/*
 * The signal handler only sets a flag, which the command polls between steps and during its
 * sleeps, so output and cleanup stay outside the handler.
 */
#include "stop_signal.h"

#include <algorithm>
#include <csignal>

#include "platform/platform.h"

namespace lorvan::tool {
namespace {

// The type a signal handler may portably write.
volatile std::sig_atomic_t stop_requested = 0;

extern "C" void OnStopSignal(int) { stop_requested = 1; }

constexpr uint32_t kSlice = 20;  // milliseconds between looks at the flag

}  // namespace

void CatchStopSignals() {
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
#ifdef SIGBREAK
  std::signal(SIGBREAK, OnStopSignal);
#endif
}

bool StopRequested() { return stop_requested != 0; }

bool SleepUnlessStopped(uint32_t ms) {
  while (ms > 0 && !StopRequested()) {
    // 50 ms is slept as 20, 20 and 10, so a stop is noticed within about one slice.
    const uint32_t slice = std::min(ms, kSlice);
    platform::SleepMilliseconds(slice);
    ms -= slice;
  }
  return !StopRequested();
}

}  // namespace lorvan::tool
