// The clock tests move by hand, installed as the library's clock for the
// life of the object (the clock it replaced comes back when it goes).
//
// The wall clock stands where the test puts it.  The tick count is either
// the clock's own, which moves only with AdvanceMs/AdvanceSeconds or
// SetTicks, or the real one, for tests whose waits and timeouts run on
// real time while their records carry set times.
#ifndef LORVAN_TESTS_SUPPORT_FAKE_CLOCK_H_
#define LORVAN_TESTS_SUPPORT_FAKE_CLOCK_H_

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace lorvan::test {

class FakeClock : public platform::Clock {
 public:
  enum class Ticks { kOwn, kReal };

  // 2024-01-01 00:00:00 UTC as a file time.
  static constexpr uint64_t kStart = 133485408000000000ULL;
  static constexpr uint32_t kStartTicks = 5000;

  explicit FakeClock(uint64_t now = kStart, Ticks ticks = Ticks::kOwn)
      : real_ticks_(ticks == Ticks::kReal), now_(now), previous_(platform::CurrentClock()) {
    platform::SetClockForTesting(this);
  }
  ~FakeClock() override {
    platform::SetClockForTesting(previous_ == platform::RealClock() ? nullptr : previous_);
  }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  uint64_t SystemTimeAsFileTime() override { return now_.load(); }
  uint32_t TickCount() override {
    return real_ticks_ ? platform::RealClock()->TickCount() : ticks_.load();
  }

  // The wall clock alone, in file-time units (100 ns).
  void Set(uint64_t filetime) { now_.store(filetime); }
  void Advance(uint64_t filetime_delta) { now_.fetch_add(filetime_delta); }
  uint64_t Now() const { return now_.load(); }

  // Both clocks on by `ms` milliseconds (the tick count wraps like
  // GetTickCount; a real one moves by itself).
  void AdvanceMs(uint64_t ms) {
    now_.fetch_add(ms * 10000);
    ticks_.fetch_add(static_cast<uint32_t>(ms));
  }
  void AdvanceSeconds(uint64_t s) { AdvanceMs(s * 1000); }
  void SetTicks(uint32_t ticks) { ticks_.store(ticks); }

 private:
  const bool real_ticks_;
  std::atomic<uint64_t> now_;
  std::atomic<uint32_t> ticks_{kStartTicks};
  platform::Clock* const previous_;
};

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_SUPPORT_FAKE_CLOCK_H_
