// Clocks, identities, threads, locks and events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace lorvan::platform {
namespace {

// The seam's own test installs its clock through SetClockForTesting itself
// (the shared test clock does that for everyone else, so it cannot be the
// thing that shows the seam works).
class FakeClock : public Clock {
 public:
  uint64_t SystemTimeAsFileTime() override { return file_time.load(); }
  uint32_t TickCount() override { return ticks.load(); }
  // Atomic, so a test may move the clock while another thread reads it without a data race.
  std::atomic<uint64_t> file_time{0};
  std::atomic<uint32_t> ticks{0};
};

// Installs a clock for the length of a scope. The clock is held by pointer and must outlive the
// scope. Scopes do not nest: the destructor goes back to the real clock, not to a fake installed
// earlier.
class ScopedClock {
 public:
  explicit ScopedClock(Clock* clock) { SetClockForTesting(clock); }
  ~ScopedClock() { SetClockForTesting(nullptr); }
};

// 2001-02-03 04:05:06.789 UTC as a FILETIME.
constexpr uint64_t kFileTime2001 = (11644473600ULL + 981173106ULL) * 10000000ULL + 7890000ULL;

TEST(ClockTest, TheSeamReplacesAndRestoresTheClock) {
  FakeClock fake;
  fake.file_time = kFileTime2001;
  fake.ticks = 0xFFFFFFF0u;
  {
    ScopedClock scoped(&fake);
    EXPECT_EQ(CurrentClock(), &fake);
    EXPECT_EQ(NowFileTime(), kFileTime2001);
    EXPECT_EQ(TickCount(), 0xFFFFFFF0u);
    // 0xFFFFFFF0 + 0x20 passes 2^32 and leaves 0x10, as a 32-bit tick count does when it
    // overflows.
    fake.ticks += 0x20;  // wraps
    EXPECT_EQ(TickCount(), 0x10u);
    const LocalTime local = LocalTimeNow();
    EXPECT_EQ(local.second, 6);  // seconds and milliseconds do not depend on the time zone
    EXPECT_EQ(local.milliseconds, 789);
    EXPECT_GE(local.month, 1);
    EXPECT_LE(local.month, 2);
  }
  EXPECT_EQ(CurrentClock(), RealClock());
}

TEST(ClockTest, RealClockIsTheSystemTimeSince1601) {
  const auto unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  const uint64_t expected = (static_cast<uint64_t>(unix_ms) + 11644473600000ULL) * 10000ULL;
  const uint64_t now = NowFileTime();
  const uint64_t ten_seconds = 10ULL * 10000000ULL;
  // Subtracts the smaller from the larger because the values are unsigned: a clock slightly behind
  // would otherwise give a huge difference.
  EXPECT_LT(now > expected ? now - expected : expected - now, ten_seconds);

  const uint32_t first = TickCount();
  const uint32_t second = TickCount();
  // Unsigned subtraction holds across a wrap: from 0xFFFFFFF0 to 0x10 is 0x20. A step back by one
  // would give 0xFFFFFFFF and fail.
  EXPECT_LT(second - first, 10000u);  // moves forward (modulo 2^32), never back
  const LocalTime local = LocalTimeNow();
  EXPECT_GE(local.month, 1);
  EXPECT_LE(local.month, 12);
  EXPECT_LT(local.milliseconds, 1000);
}

TEST(IdentityTest, ThreadsHaveTheirOwnIds) {
  EXPECT_NE(ProcessId(), 0u);
  const uint32_t mine = ThreadId();
  EXPECT_EQ(ThreadId(), mine);
  std::atomic<uint32_t> other{0};
  auto thread = StartThread([](void* p) { static_cast<std::atomic<uint32_t>*>(p)->store(ThreadId()); }, &other);
  ASSERT_NE(thread, nullptr);
  // Joining first guarantees that the store has happened. The calling thread is alive throughout,
  // so its id cannot have been reused for the other one.
  thread->Join();
  EXPECT_NE(other.load(), 0u);
  EXPECT_NE(other.load(), mine);
}

TEST(EventTest, AutoResetReleasesOneWait) {
  auto event = CreateEvent(/*manual_reset=*/false, /*initially_set=*/false);
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(event->WaitFor(0));
  event->Set();
  EXPECT_TRUE(event->WaitFor(0));
  EXPECT_FALSE(event->WaitFor(0));  // consumed
  event->Set();
  // Wait has no limit, so a lost Set would hang here. It must also consume the signal, which the
  // timed wait after it confirms.
  event->Wait();
  EXPECT_FALSE(event->WaitFor(10));  // times out
}

TEST(EventTest, ManualResetStaysSetUntilReset) {
  auto event = CreateEvent(/*manual_reset=*/true, /*initially_set=*/true);
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(event->WaitFor(0));
  EXPECT_TRUE(event->WaitFor(0));
  event->Wait();
  event->Reset();
  EXPECT_FALSE(event->WaitFor(0));
}

TEST(EventTest, WakesAWaitingThread) {
  auto go = CreateEvent(false, false);
  auto done = CreateEvent(true, false);
  ASSERT_NE(go, nullptr);
  ASSERT_NE(done, nullptr);
  struct Pair {
    Event* go;
    Event* done;
  } pair{go.get(), done.get()};
  // The function takes only a void pointer, so both events travel in pair, which stays in place
  // until Join.
  auto thread = StartThread(
      [](void* p) {
        auto* events = static_cast<Pair*>(p);
        events->go->Wait();
        events->done->Set();
      },
      &pair);
  ASSERT_NE(thread, nullptr);
  // The thread cannot have got past go yet, so done must still be clear. The later wait has a
  // limit, which turns a lost wake-up into a failure instead of a hang.
  EXPECT_FALSE(done->WaitFor(0));
  go->Set();
  EXPECT_TRUE(done->WaitFor(30000));
  thread->Join();
}

// There is no thread object to join, so the event is the only sign that the thread ran.
TEST(ThreadTest, DetachedThreadRuns) {
  auto done = CreateEvent(true, false);
  ASSERT_NE(done, nullptr);
  ASSERT_TRUE(StartDetachedThread([](void* p) { static_cast<Event*>(p)->Set(); }, done.get()));
  // Set is the thread's last touch of the event: it may be destroyed once a wait returns.
  EXPECT_TRUE(done->WaitFor(30000));
}

// Raw, aligned room in which OsLockInit sets up the lock. It holds nothing usable before that
// call, and users share it by pointer.
struct alignas(16) LockStorage {
  unsigned char bytes[kOsLockStorage];
};

TEST(OsLockTest, IsRecursiveAndExcludesOtherThreads) {
  LockStorage lock;
  OsLockInit(&lock);
  OsLockEnter(&lock);
  OsLockEnter(&lock);  // recursive
  OsLockLeave(&lock);
  OsLockLeave(&lock);

  struct Shared {
    LockStorage* lock;
    // A plain long on purpose of the check: if two threads were ever inside together, increments
    // could be lost and the total would fall short of 4 * 10000.
    long counter = 0;  // guarded by the lock only
  } shared{&lock};
  auto work = [](void* p) {
    auto* s = static_cast<Shared*>(p);
    for (int i = 0; i < 10000; ++i) {
      OsLockEnter(s->lock);
      // Entered twice, so it takes both Leave calls before another thread can get in.
      OsLockEnter(s->lock);
      ++s->counter;
      OsLockLeave(s->lock);
      OsLockLeave(s->lock);
    }
  };
  std::vector<std::unique_ptr<Thread>> threads;
  for (int i = 0; i < 4; ++i) {
    threads.push_back(StartThread(work, &shared));
    ASSERT_NE(threads.back(), nullptr);
  }
  // All threads must be finished before counter is read without the lock and before the lock is
  // destroyed.
  for (auto& t : threads) t->Join();
  EXPECT_EQ(shared.counter, 40000);
  OsLockDestroy(&lock);
}

}  // namespace
}  // namespace lorvan::platform
