// A clock the tests move by hand: system time and tick count advance
// together unless a test sets them apart.
#ifndef LORVAN_TESTS_DAMPER_FAKE_CLOCK_H_
#define LORVAN_TESTS_DAMPER_FAKE_CLOCK_H_

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace lorvan::test {

class FakeClock : public platform::Clock {
 public:
  // 2024-01-01 00:00:00 UTC as a file time.
  static constexpr uint64_t kStart = 133485408000000000ULL;

  FakeClock() { platform::SetClockForTesting(this); }
  ~FakeClock() override { platform::SetClockForTesting(nullptr); }

  uint64_t SystemTimeAsFileTime() override { return system_.load(); }
  uint32_t TickCount() override { return ticks_.load(); }

  // Moves both clocks on by `ms` milliseconds.
  void AdvanceMs(uint64_t ms) {
    system_ += ms * 10000;
    ticks_ += static_cast<uint32_t>(ms);  // wraps like GetTickCount
  }
  void AdvanceSeconds(uint64_t s) { AdvanceMs(s * 1000); }
  void SetTicks(uint32_t ticks) { ticks_ = ticks; }
  uint64_t system() const { return system_.load(); }

 private:
  std::atomic<uint64_t> system_{kStart};
  std::atomic<uint32_t> ticks_{5000};
};

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_DAMPER_FAKE_CLOCK_H_
