// The record writer's placement plan over a table of logs, with no file:
// the header, the index and the record lengths go in, the plan comes out.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "logfile/record_writer.h"

namespace lorvan::test {
namespace {

using logfile::LogHeader;
using logfile::RecordIndex;
using logfile::RecordPlacement;

struct PlanCase {
  const char* name;
  // The log: maximum size, record count, wrap index, slack, index, and
  // the length of the record at each index position.
  uint32_t max_size;
  uint32_t count;
  uint32_t wrap;
  uint32_t slack;
  std::vector<uint32_t> index;
  std::vector<uint32_t> lengths;
  uint32_t length;  // of the new record
  // The outcome.
  int32_t result;
  bool wraps;
  uint64_t position;
  uint32_t covered_or_reached;
  uint64_t new_slack;
  uint32_t new_count;
  uint32_t new_wrap;
  uint64_t blank_from = 0;
  uint64_t blank_to = 0;
};

const PlanCase kCases[] = {
    {"first record into an empty file", 572, 0, 0, 0, {72}, {}, 100, 0, false, 72, 0, 0, 1, 0},
    {"appended after the newest", 572, 2, 0, 0, {72, 172}, {100, 100}, 66, 0, false, 272, 0, 0,
     3, 0},
    {"exactly the data area into an empty file", 572, 0, 0, 0, {72}, {}, 500, 0, false, 72, 0,
     0, 1, 0},
    {"one byte more than the data area", 572, 0, 0, 0, {72}, {}, 501, -102, false, 0, 0, 0, 0,
     0},
    {"first wrap covers two and pads to the third", 572, 5, 0, 0, {72, 172, 272, 372, 472},
     {100, 100, 100, 100, 100}, 130, 0, true, 72, 2, 70, 4, 1},
    {"wrapped: fits into the gap, covers nothing", 572, 4, 1, 70, {72, 272, 372, 472},
     {130, 100, 100, 100}, 60, 0, false, 202, 0, 10, 5, 2},
    {"wrapped: covers one of the old records", 572, 4, 1, 70, {72, 272, 372, 472},
     {130, 100, 100, 100}, 150, 0, false, 202, 1, 20, 4, 2},
    {"wrapped: covers every old record, pads to the end", 572, 4, 1, 70, {72, 272, 372, 472},
     {130, 100, 100, 100}, 340, 0, false, 202, 3, 30, 2, 0},
    {"wrapped log wraps again: the oldest group given up", 572, 4, 1, 70, {72, 272, 372, 472},
     {130, 100, 100, 100}, 400, 0, true, 72, 1, 100, 1, 0, 272, 572},
    {"index out of order", 572, 3, 1, 0, {72, 50, 372}, {100, 100, 100}, 50, -1, false, 0, 0, 0,
     0, 0},
    {"index shorter than the record count", 572, 3, 0, 0, {72, 172}, {100, 100}, 50, -101,
     false, 0, 0, 0, 0, 0},
    {"newest record's length unreadable", 572, 2, 0, 0, {72, 172}, {100}, 50, -101, false, 0,
     0, 0, 0, 0},
};

TEST(PlacementPlan, OverATableOfLogs) {
  for (const PlanCase& c : kCases) {
    SCOPED_TRACE(c.name);
    LogHeader h = logfile::DefaultHeader(0);
    h.max_size = c.max_size;
    h.record_count = c.count;
    h.wrap_index = c.wrap;
    h.slack = c.slack;
    h.last_record_number = 41;
    RecordIndex index;
    for (uint32_t offset : c.index) index.push_back(offset);
    std::vector<size_t> asked;
    RecordPlacement plan;
    const int32_t result = logfile::PlanPlacement(
        h, index, c.length,
        [&](size_t position, uint32_t* length) {
          asked.push_back(position);
          if (position >= c.lengths.size()) return false;
          *length = c.lengths[position];
          return true;
        },
        &plan);
    ASSERT_EQ(result, c.result);
    if (result != 0) continue;
    EXPECT_EQ(plan.wraps, c.wraps);
    EXPECT_EQ(plan.position, c.position);
    EXPECT_EQ(c.wraps ? plan.reached : plan.covered, c.covered_or_reached);
    EXPECT_EQ(plan.slack, c.new_slack);
    EXPECT_EQ(plan.next.slack, c.new_slack);
    EXPECT_EQ(plan.next.record_count, c.new_count);
    EXPECT_EQ(plan.next.wrap_index, c.new_wrap);
    EXPECT_EQ(plan.next.last_record_number, 42u);
    EXPECT_EQ(plan.blank_from, c.blank_from);
    EXPECT_EQ(plan.blank_to, c.blank_to);
    // In a wrapped log, or on a wrap, the line and its padding fill the
    // room exactly; appended to an unwrapped log they simply follow.
    if (c.wraps || c.wrap > 0) {
      EXPECT_EQ(plan.room, c.length + plan.slack);
    }
    // Only the newest record's length is read, and the last one's in file
    // order when a wrapped log wraps again.
    std::vector<size_t> expected_asks;
    if (c.count > 0) expected_asks.push_back(c.wrap > 0 ? c.wrap - 1 : c.count - 1);
    if (c.wraps && c.wrap > 0) expected_asks.push_back(c.count - 1);
    EXPECT_EQ(asked, expected_asks);
  }
}

}  // namespace
}  // namespace lorvan::test
