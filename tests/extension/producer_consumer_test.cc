// A producer and a consumer against one circular log, across reopens: the
// consumer must receive every entry the producer wrote, whole, in order and
// once, with entries of one size and with mixed sizes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "extension/log_fixture.h"

namespace {

using lorvan::test::IsWholeEntry;
using lorvan::test::LogOnFile;

enum class Sizes { kOne, kMixed };

size_t DataLength(Sizes sizes, uint32_t seq) {
  if (sizes == Sizes::kOne) return 64;
  // Mostly small lines with now and then a long one, as hosts write them.
  uint32_t h = seq * 2654435761u;
  h ^= h >> 15;
  return (h % 7 == 0) ? 200 + h % 500 : h % 120;
}

class ProducerConsumer : public ::testing::TestWithParam<Sizes> {
 protected:
  // Receives one entry if there is one; checks it is the next expected.
  // Returns false when there was nothing to read.
  bool Consume(LogOnFile& log, uint32_t* expected) {
    std::string line;
    int32_t result = log.ReadNext(&line);
    if (result == 8) return false;
    EXPECT_EQ(result, 0);
    if (result != 0) return false;
    EXPECT_TRUE(IsWholeEntry(line, *expected, DataLength(GetParam(), *expected)));
    ++*expected;
    return true;
  }
};

// Two threads, four phases with a reopen between each.  Each phase ends
// with the consumer stopped a few entries short, so that every reopen finds
// unread entries.
TEST_P(ProducerConsumer, ThreadsAcrossReopens) {
  LogOnFile log(4096);
  constexpr uint32_t kPerPhase = 1500;
  constexpr uint32_t kPhases = 4;
  uint32_t produced = 0;
  uint32_t expected = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (uint32_t phase = 0; phase < kPhases; ++phase) {
    const uint32_t target = (phase + 1) * kPerPhase;
    const bool last = phase + 1 == kPhases;
    std::atomic<bool> consumer_stopped{false};
    std::atomic<bool> producer_done{false};
    std::thread producer([&] {
      while (produced < target && std::chrono::steady_clock::now() < deadline) {
        int32_t result = log.Write(produced, DataLength(GetParam(), produced));
        if (result == 0) {
          ++produced;
        } else {
          ASSERT_EQ(result, -102);
          if (consumer_stopped.load()) break;  // full; the rest waits for the next phase
          std::this_thread::yield();
        }
      }
      producer_done.store(true);
    });
    std::thread consumer([&] {
      while (std::chrono::steady_clock::now() < deadline) {
        if (!last && expected + 5 >= target) break;
        if (!Consume(log, &expected)) {
          if (producer_done.load() && !Consume(log, &expected)) break;
          std::this_thread::yield();
        }
      }
      consumer_stopped.store(true);
    });
    producer.join();
    consumer.join();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    if (!last) {
      EXPECT_LT(expected, produced) << "phase " << phase << " leaves unread entries";
      log.Reopen();
    }
  }
  while (Consume(log, &expected)) {
  }
  EXPECT_EQ(produced, kPhases * kPerPhase);
  EXPECT_EQ(expected, produced) << "every entry received";
  log.Reopen();
  std::string line;
  EXPECT_EQ(log.ReadNext(&line), 8) << "and nothing more after a reopen";
}

// One thread, random interleaving and a reopen every few operations, so
// that files are reopened in every state of the ring.
TEST_P(ProducerConsumer, RandomInterleavingWithFrequentReopens) {
  LogOnFile log(3000);
  std::mt19937 random(20240611);
  uint32_t produced = 0;
  uint32_t expected = 0;
  int until_reopen = 10;
  for (int step = 0; step < 12000 && !HasFailure(); ++step) {
    if (random() % 2 == 0) {
      int32_t result = log.Write(produced, DataLength(GetParam(), produced));
      if (result == 0) ++produced;
      else ASSERT_EQ(result, -102);
    } else {
      Consume(log, &expected);
    }
    if (--until_reopen == 0) {
      log.Reopen();
      until_reopen = 1 + static_cast<int>(random() % 40);
    }
  }
  while (Consume(log, &expected)) {
  }
  EXPECT_GT(produced, 2000u);
  EXPECT_EQ(expected, produced);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ProducerConsumer, ::testing::Values(Sizes::kOne, Sizes::kMixed),
                         [](const ::testing::TestParamInfo<Sizes>& info) {
                           return info.param == Sizes::kOne ? std::string("OneSize")
                                                            : std::string("MixedSizes");
                         });

}  // namespace
