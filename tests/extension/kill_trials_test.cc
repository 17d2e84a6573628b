// Kill trials: a host process writes bursts of entries of mixed sizes into
// a small circular log that wraps, while its consumer reads behind it, and
// is killed with SIGKILL at a random moment.  Started again, the consumer
// reads on: it must receive every entry that was written with result 0,
// whole, once and in order; only the entry in flight may be missing.
//
// The host records what it does in a side file, one write(2) per event, so
// that the record survives the kill: "about to write n", "n written",
// "about to read", "n received" or "nothing read".  The side write after an
// operation can itself be lost at the kill, so an entry whose write was
// started but not recorded as done may be there or not, and a read that was
// started but not recorded may have consumed one entry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "extension/delivery_check.h"
#include "extension/log_fixture.h"
#include "extension/slow_build.h"
#include "support/temp_dir.h"

namespace {

using lorvan::test::DeliveryCheck;
using lorvan::test::EntryCode;
using lorvan::test::IsWholeEntry;
using lorvan::test::LogOnFile;
using lorvan::test::TempDir;

#if defined(_WIN32)

TEST(ExtensionKillTrials, HostKilledMidBurst) {
  GTEST_SKIP() << "kill trials need fork and SIGKILL; the fault sweep's failures run here";
}

#else

// About 300 kills in the release build (the unfixed writer lost entries
// in roughly one kill of a hundred), fewer where file operations are slow.
constexpr int kRuns = lorvan::test::kSlowBuild ? 6 : 25;
constexpr int kKillsPerRun = 12;
constexpr auto kTimeBudget = std::chrono::seconds(20);

constexpr int32_t kLogSize = 6000;

// Mostly small lines, now and then a long one.
size_t DataLength(uint32_t seq) {
  uint32_t h = seq * 2654435761u;
  h ^= h >> 15;
  return (h % 7 == 0) ? 200 + h % 500 : h % 120;
}

enum EventType : uint32_t {
  kWriting = 1,
  kWritten = 2,
  kReading = 3,
  kReceived = 4,
  kDamaged = 5,
  kNothingRead = 6,
};

struct Event {
  uint32_t type;
  uint32_t seq;
};

// The host's side file: unbuffered, one write(2) per event.
class EventLog {
 public:
  explicit EventLog(const std::string& path) : file_(std::fopen(path.c_str(), "ab")) {
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IONBF, 0);
  }
  void Add(EventType type, uint32_t seq) {
    const Event event{type, seq};
    std::lock_guard<std::mutex> hold(mutex_);
    if (file_ != nullptr) std::fwrite(&event, sizeof event, 1, file_);
  }

 private:
  std::mutex mutex_;
  std::FILE* file_;
};

std::vector<Event> ReadEvents(const std::string& path) {
  std::vector<Event> events;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return events;
  Event event;
  while (std::fread(&event, sizeof event, 1, file) == 1) events.push_back(event);
  std::fclose(file);
  return events;
}

struct HostPlan {
  std::string log_path;
  std::string events_path;
  uint32_t first_seq;
  uint32_t kill_after;  // entries written before the kill is sent
  uint32_t kill_delay_us;
  uint32_t seed;
};

// The host: a producer and a consumer thread on one log, and a third thread
// that kills the process once the producer has written `kill_after`
// entries (or after two seconds).  Never returns.
void RunHostUntilKilled(const HostPlan& plan) {
  EventLog events(plan.events_path);
  LogOnFile log(plan.log_path, kLogSize);
  std::atomic<uint32_t> written{0};
  std::thread killer([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (written.load() < plan.kill_after && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(plan.kill_delay_us);
    while (std::chrono::steady_clock::now() < until) {
    }
    std::raise(SIGKILL);
  });
  std::thread consumer([&] {
    std::mt19937 random(plan.seed * 7 + 1);
    for (;;) {
      const int burst = 1 + static_cast<int>(random() % 12);
      for (int i = 0; i < burst; ++i) {
        events.Add(kReading, 0);
        std::string line;
        if (log.ReadNext(&line) != 0) {
          events.Add(kNothingRead, 0);
          break;
        }
        const uint32_t seq = EntryCode(line);
        events.Add(IsWholeEntry(line, seq, DataLength(seq)) ? kReceived : kDamaged, seq);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
    }
  });
  std::mt19937 random(plan.seed);
  uint32_t seq = plan.first_seq;
  for (;;) {
    const int burst = 1 + static_cast<int>(random() % 30);
    for (int i = 0; i < burst; ++i) {
      events.Add(kWriting, seq);
      if (log.Write(seq, DataLength(seq)) == 0) {
        events.Add(kWritten, seq);
        ++seq;
        written.fetch_add(1);
      } else {
        break;  // full: wait for the consumer
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
  }
}

// Replays a killed host's side file into `check`.  Returns the number the
// next host starts with, or 0 with `error` set.
uint32_t TakeEvents(const std::vector<Event>& events, uint32_t first_seq, DeliveryCheck& check,
                    std::string* error) {
  uint32_t next_seq = first_seq;
  bool reading = false;
  for (const Event& event : events) {
    switch (event.type) {
      case kWriting:
        check.Maybe(event.seq);
        next_seq = event.seq + 1;
        break;
      case kWritten:
        check.Accepted(event.seq);
        break;
      case kReading:
        reading = true;
        break;
      case kReceived: {
        reading = false;
        std::string wrong = check.Receive(event.seq);
        if (!wrong.empty() && error->empty()) *error = "before the kill: " + wrong;
        break;
      }
      case kNothingRead:
        reading = false;
        break;
      case kDamaged:
        if (error->empty()) *error = "entry " + std::to_string(event.seq) + " received damaged";
        reading = false;
        break;
      default:
        if (error->empty()) *error = "unreadable side file";
    }
  }
  if (reading) check.ReadWasInFlight();
  return next_seq;
}

TEST(ExtensionKillTrials, HostKilledMidBurst) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const auto deadline = std::chrono::steady_clock::now() + kTimeBudget;
  std::mt19937 random(0x5eed2026);
  int trials = 0;
  uint32_t worst = 0;
  uint32_t lost = 0;
  uint32_t in_flight_kept = 0;
  uint32_t in_flight_lost = 0;
  for (int run = 0; run < kRuns && std::chrono::steady_clock::now() < deadline; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TempDir dir;
    const std::string log_path = dir.path("ext.log");
    DeliveryCheck check;
    uint32_t next_seq = 0;
    for (int kill = 0; kill < kKillsPerRun && std::chrono::steady_clock::now() < deadline; ++kill) {
      SCOPED_TRACE("kill " + std::to_string(kill));
      HostPlan plan{log_path, dir.path("events" + std::to_string(kill)), next_seq,
                    1 + static_cast<uint32_t>(random() % 150),
                    static_cast<uint32_t>(random() % 40), static_cast<uint32_t>(random())};
      EXPECT_EXIT(RunHostUntilKilled(plan), ::testing::KilledBySignal(SIGKILL), "");
      ++trials;
      std::string error;
      next_seq = TakeEvents(ReadEvents(plan.events_path), next_seq, check, &error);
      ASSERT_EQ(error, "");
      // Started again: the consumer reads on, some entries or all of them.
      LogOnFile log(log_path, kLogSize);
      const bool all = kill + 1 == kKillsPerRun || random() % 3 == 0;
      const int reads = all ? 1 << 20 : static_cast<int>(random() % 20);
      int i = 0;
      for (std::string line; i < reads; ++i) {
        const int32_t result = log.ReadNext(&line);
        if (result == 8) break;
        ASSERT_EQ(result, 0);
        const uint32_t seq = EntryCode(line);
        ASSERT_TRUE(IsWholeEntry(line, seq, DataLength(seq)));
        const uint32_t before = check.lost();
        EXPECT_EQ(check.Receive(seq), "");
        worst = std::max(worst, check.lost() - before);
      }
      if (i < reads) {
        const uint32_t before = check.lost();
        EXPECT_EQ(check.Drained(), "");
        worst = std::max(worst, check.lost() - before);
      }
    }
    lost += check.lost();
    in_flight_kept += check.maybe_delivered();
    in_flight_lost += check.maybe_missing();
  }
  std::printf("extension kill trials: %d kills, %u accepted entries lost, worst loss of one kill %u; "
              "entries in flight at a kill: %u delivered, %u not\n",
              trials, lost, worst, in_flight_kept, in_flight_lost);
  EXPECT_GE(trials, 2 * kKillsPerRun);
  EXPECT_EQ(lost, 0u);
}

#endif

}  // namespace
