// The account the kill trials and fault sweeps keep of what a consumer must
// receive, in the states a kill leaves: it must neither miss a loss nor
// count one where the log kept its promise.
#include <gtest/gtest.h>

#include <string>

#include "extension/delivery_check.h"
#include "extension/log_fixture.h"

namespace {

using lorvan::test::DeliveryCheck;
using lorvan::test::EntryCode;
using lorvan::test::LogOnFile;

// A consumer killed while it read the last entry: the read took it (the
// header names it read) but nobody saw it.  Reopened, the log has nothing
// left; the entry taken counts as received once, and not again as a gap
// before the next entry the consumer receives.
TEST(DeliveryCheck, ReadInFlightOfTheLastEntryIsForgivenOnceAtTheDrain) {
  LogOnFile log(6000);
  DeliveryCheck check;
  std::string line;
  for (uint32_t seq = 0; seq < 2; ++seq) {
    ASSERT_EQ(log.Write(seq, 30), 0);
    check.Accepted(seq);
  }
  ASSERT_EQ(log.ReadNext(&line), 0);
  EXPECT_EQ(check.Receive(EntryCode(line)), "");
  ASSERT_EQ(log.ReadNext(&line), 0);  // taken when the host died
  check.ReadWasInFlight();

  log.Reopen();
  ASSERT_EQ(log.ReadNext(&line), 8);
  EXPECT_EQ(check.Drained(), "");
  ASSERT_EQ(log.Write(2, 30), 0);
  check.Accepted(2);
  ASSERT_EQ(log.ReadNext(&line), 0);
  EXPECT_EQ(check.Receive(EntryCode(line)), "");
  EXPECT_EQ(check.lost(), 0u);
}

// What a drain passes over is counted once and stays behind the consumer.
TEST(DeliveryCheck, WhatADrainPassesOverIsCountedOnce) {
  struct Case {
    const char* name;
    DeliveryCheck::Fate fate_of_1;
    uint32_t lost;
    uint32_t maybe_missing;
  };
  const Case cases[] = {
      {"accepted entry missing", DeliveryCheck::Fate::kAccepted, 1, 0},
      {"entry in flight missing", DeliveryCheck::Fate::kMaybe, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryCheck check;
    check.Accepted(0);
    check.Set(1, c.fate_of_1);
    EXPECT_EQ(check.Receive(0), "");
    EXPECT_EQ(check.Drained().empty(), c.lost == 0);
    check.Accepted(2);
    EXPECT_EQ(check.Receive(2), "");
    EXPECT_EQ(check.Drained(), "");
    EXPECT_EQ(check.lost(), c.lost);
    EXPECT_EQ(check.maybe_missing(), c.maybe_missing);
    // Passed over at the drain, entry 1 can no longer arrive.
    EXPECT_NE(check.Receive(1), "");
  }
}

}  // namespace
