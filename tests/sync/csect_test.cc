// Csect: recursion, the lock-order matrix, slots, and the three reports as
// they reach the debug log.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "debuglog/debug_log_file.h"
#include "lorvan.h"
#include "support/temp_dir.h"
#include "sync/csect_ordering.h"

// These tests take sections out of order on purpose (the library's own
// reports are what they check), and one lets a thread end while it holds a
// section, which is then destroyed.
extern "C" const char* __tsan_default_options() { return "detect_deadlocks=0:report_destroy_locked=0"; }

namespace {

using lorvan::sync::kAfter;
using lorvan::sync::kBefore;
using lorvan::sync::kNoOrder;
using lorvan::sync::kNoSlot;
using lorvan::test::MessageTexts;
using lorvan::test::SplitLines;

// Polls `done` until it holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds deadline = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

bool MatrixIsClear() {
  for (uint8_t cell : CsectOrdering::Snapshot().matrix) {
    if (cell != kNoOrder) return false;
  }
  return true;
}

// Whether another thread could take the section now.
bool FreeForOthers(Csect& section) {
  bool free = false;
  std::thread([&] { free = CsectOrdering::OsLockIsFree(section); }).join();
  return free;
}

// Every test starts with no section alive and a running debug log; the
// reports are read back from its file.
class CsectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CsectOrdering::Snapshot().registry_slots.empty()) << "a section of another test is alive";
    outputstr name(log_path_.c_str());
    DbgInitializeLog(name, 0x7FFFFFFF, 0, true);
  }
  void TearDown() override { DbgUninitializeLog(); }

  // Stops the debug log (writing out every queued report) and returns the
  // messages in the file.
  std::vector<std::string> Reports() {
    DbgUninitializeLog();
    return MessageTexts(log_path_);
  }

  lorvan::test::TempDir dir_;
  std::string log_path_ = dir_.path("debug.log");
};

using CsectDeathTest = CsectTest;

// The example of a deadlock in the making: T2 holds slot 0 and waits for
// slot 1, which T1 holds; T1 then asks for slot 0.  The two threads really
// deadlock, so the scenario runs in a child process that checks the report
// line by line and exits.
[[noreturn]] void RunWorkedExample(const std::string& log_path) {
  static const char* const kExpected[] = {
      "SectionOrderingError", "List:", "0 a(11)", "1 b(22)", "Matrix:", "  0 1", "0 ? <", "1 > ?",
      "Asking: 0 z(3)",       "Owns: ", "1 y(2)",
  };
  auto* a = new Csect("a", 11);
  auto* b = new Csect("b", 22);
  if (a->slot() != 0 || b->slot() != 1) {
    std::fprintf(stderr, "unexpected slots %u %u\n", a->slot(), b->slot());
    std::_Exit(1);
  }
  auto* stage = new std::atomic<int>(0);
  std::thread t2([=] {
    a->Enter("x", 1);
    stage->store(1);
    WaitUntil([=] { return stage->load() >= 2; });
    b->Enter("w", 4);  // blocks: T1 holds slot 1
  });
  std::thread t1([=] {
    WaitUntil([=] { return stage->load() >= 1; });
    b->Enter("y", 2);
    stage->store(2);
    // T2 is inside its Enter of slot 1 once it has recorded 0 before 1.
    WaitUntil([] { return CsectOrdering::Snapshot().Cell(0, 1) == kBefore; });
    a->Enter("z", 3);  // the report, then the wait that never ends
  });
  t1.detach();
  t2.detach();

  std::string content;
  WaitUntil([&] {
    content = lorvan::test::ReadTextFile(log_path);
    return content.find("Owns: \n1 y(2)\n") != std::string::npos;
  });
  const auto messages = lorvan::test::SplitMessages(content);
  if (messages.size() != 1) {
    std::fprintf(stderr, "expected one report, found %zu:\n%s\n", messages.size(), content.c_str());
    std::_Exit(1);
  }
  const auto lines = SplitLines(messages[0].text);
  bool match = lines.size() == std::size(kExpected);
  for (size_t i = 0; match && i < lines.size(); ++i) match = lines[i] == kExpected[i];
  if (!match) {
    std::fprintf(stderr, "report differs:\n%s\n", messages[0].text.c_str());
    std::_Exit(1);
  }
  std::fprintf(stderr, "worked example: match\n");
  std::fflush(stderr);
  std::_Exit(0);
}

TEST_F(CsectDeathTest, OrderingErrorOfTwoThreadsMatchesTheWorkedExample) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Any exit status: the child reports through its output.
  EXPECT_EXIT(RunWorkedExample(log_path_), [](int) { return true; }, "worked example: match");
}

// A process that takes sections while it has a single thread and then
// starts more: the sections stay exclusive and the orders right.  Run in a
// fresh child process, which starts with one thread.
[[noreturn]] void RunAloneThenShared() {
  auto fail = [](const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::_Exit(1);
  };
  auto* outer = new Csect("outer", 1);
  auto* inner = new Csect("inner", 2);
  for (int round = 0; round < 3; ++round) {
    outer->Enter("o", 1);
    inner->Enter("i", 2);
    if (CsectOrdering::Snapshot().Cell(outer->slot(), inner->slot()) != kBefore) fail("order not recorded");
    inner->Leave();
    outer->Leave();
  }
  if (!MatrixIsClear()) fail("matrix not clear");
  // The first threads start while this one holds a section.
  long plain = 0;  // guarded by outer
  outer->Enter("o", 2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        outer->Enter("t", 1);
        inner->Enter("t", 2);
        ++plain;
        inner->Leave();
        outer->Leave();
      }
    });
  }
  ++plain;
  outer->Leave();
  for (auto& thread : threads) thread.join();
  if (plain != 6001) fail("a section was not exclusive");
  if (!MatrixIsClear()) fail("matrix not clear at the end");
  std::fprintf(stderr, "alone then shared: ok\n");
  std::fflush(stderr);
  std::_Exit(0);
}

TEST(CsectAloneDeathTest, SectionsTakenAloneStayExclusiveOnceThreadsStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunAloneThenShared(), [](int) { return true; }, "alone then shared: ok");
}

TEST_F(CsectTest, RecursiveEntersTakeTheOsLockOnce) {
  Csect section("recursive", 1);
  for (int i = 0; i < 3; ++i) section.Enter("here", 10 + i);
  EXPECT_EQ(section.hold_count(), 3u);
  EXPECT_EQ(CsectOrdering::OwnedSlots(), std::vector<uint32_t>{section.slot()});
  section.Leave();
  section.Leave();
  EXPECT_FALSE(FreeForOthers(section));
  section.Leave();
  EXPECT_TRUE(FreeForOthers(section));
  EXPECT_TRUE(CsectOrdering::OwnedSlots().empty());
  EXPECT_TRUE(Reports().empty());
}

TEST_F(CsectTest, NestedOrderIsRecordedTransitivelyAndForgottenOnRelease) {
  Csect a("a", 1), b("b", 2), c("c", 3);
  a.Enter("fa", 10);
  b.Enter("fb", 20);
  c.Enter("fc", 30);
  const auto held = CsectOrdering::Snapshot();
  for (auto [first, second] : {std::pair{&a, &b}, std::pair{&b, &c}, std::pair{&a, &c}}) {
    EXPECT_EQ(held.Cell(first->slot(), second->slot()), kBefore) << first->slot() << " before " << second->slot();
    EXPECT_EQ(held.Cell(second->slot(), first->slot()), kAfter);
  }
  EXPECT_EQ(CsectOrdering::OwnedSlots(), (std::vector<uint32_t>{c.slot(), b.slot(), a.slot()}));
  c.Leave();
  b.Leave();
  a.Leave();
  EXPECT_TRUE(MatrixIsClear());
  EXPECT_TRUE(Reports().empty());
}

TEST_F(CsectTest, LeavingOutOfOrderReportsAndStillReleasesBoth) {
  Csect a("ctxa", 11), b("ctxb", 22);
  a.Enter("fa", 1);
  b.Enter("fb", 2);
  a.Leave();
  EXPECT_TRUE(FreeForOthers(a));
  EXPECT_FALSE(FreeForOthers(b));
  b.Leave();
  EXPECT_TRUE(FreeForOthers(b));
  EXPECT_TRUE(MatrixIsClear());
  EXPECT_TRUE(CsectOrdering::OwnedSlots().empty());

  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  const auto lines = SplitLines(reports[0]);
  const uint32_t n = CsectOrdering::Snapshot().slot_count;
  ASSERT_EQ(lines.size(), 2 + 2 + 1 + 1 + n + 1 + 1 + 2);
  EXPECT_EQ(lines[0], "SectionOrderingError");
  EXPECT_EQ(lines[1], "List:");
  EXPECT_EQ(lines[2], "0 ctxa(11)");
  EXPECT_EQ(lines[3], "1 ctxb(22)");
  EXPECT_EQ(lines[4], "Matrix:");
  EXPECT_EQ(lines[6].substr(0, 5), "0 ? <");
  EXPECT_EQ(lines[7].substr(0, 5), "1 > ?");
  // A asks at its own last entry; the owned list still holds both, most
  // recently taken first.
  EXPECT_EQ(lines[6 + n], "Asking: 0 fa(1)");
  EXPECT_EQ(lines[7 + n], "Owns: ");
  EXPECT_EQ(lines[8 + n], "1 fb(2)");
  EXPECT_EQ(lines[9 + n], "0 fa(1)");
}

TEST_F(CsectTest, ReleasingASectionNotHeldReportsAndLeavesTheOsLockAlone) {
  Csect held_elsewhere("ctx", 5);
  std::atomic<int> stage{0};
  std::thread holder([&] {
    held_elsewhere.Enter("holder", 1);
    stage = 1;
    WaitUntil([&] { return stage.load() == 2; });
    held_elsewhere.Leave();
  });
  ASSERT_TRUE(WaitUntil([&] { return stage.load() == 1; }));
  held_elsewhere.Leave();
  EXPECT_FALSE(CsectOrdering::OsLockIsFree(held_elsewhere));
  EXPECT_EQ(held_elsewhere.hold_count(), 1u);
  stage = 2;
  holder.join();

  // A section left without a slot: make every slot of the matrix busy, then
  // let its growth fail.
  const uint32_t stride = std::max<uint32_t>(CsectOrdering::Snapshot().stride, 32);
  std::vector<std::unique_ptr<Csect>> busy;
  while (CsectOrdering::Snapshot().registry_slots.size() < stride) busy.push_back(std::make_unique<Csect>());
  CsectOrdering::FailNextMatrixGrowth();
  Csect slotless("slotless", 9);
  EXPECT_EQ(slotless.slot(), kNoSlot);
  slotless.Leave();
  // It still works as a lock.
  slotless.Enter("s", 1);
  EXPECT_FALSE(FreeForOthers(slotless));
  slotless.Leave();
  busy.clear();

  const auto reports = Reports();
  EXPECT_EQ(reports, (std::vector<std::string>{"ReleasingNotOwnedSectionError: 0 ctx(5)\n",
                                               "ReleasingNotOwnedSectionError: section is gone\n"}));
}

TEST_F(CsectTest, DestroyingOrResettingAHeldSectionReports) {
  auto section = std::make_unique<Csect>("doomed", 7);
  section->Enter("e", 1);
  section->Enter("e", 2);
  section.reset();
  EXPECT_TRUE(CsectOrdering::OwnedSlots().empty());

  Csect reset("reset", 8);
  reset.Enter("r", 3);
  reset.ClearOrdering();
  EXPECT_TRUE(CsectOrdering::OwnedSlots().empty());
  reset.Leave();  // no longer in the owned list: reported, the OS lock stays
  EXPECT_FALSE(FreeForOthers(reset));

  // Without a holder, resetting is silent and clears the relations.
  Csect a("a", 1), b("b", 2);
  a.Enter("a", 1);
  b.Enter("b", 2);
  a.Leave();  // out of order: the relation stays while b is held
  EXPECT_EQ(CsectOrdering::Snapshot().Cell(a.slot(), b.slot()), kBefore);
  a.ClearOrdering();
  EXPECT_TRUE(MatrixIsClear());
  b.Leave();

  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0], "DeletingOwnedSectionError: 0 doomed(7)\n");
  EXPECT_EQ(reports[1], "DeletingOwnedSectionError: 0 reset(8)\n");
  EXPECT_EQ(reports[2], "ReleasingNotOwnedSectionError: 0 reset(8)\n");
  EXPECT_EQ(reports[3].substr(0, 21), "SectionOrderingError\n");
}

TEST_F(CsectTest, ThreadThatEndsHoldingASectionLeavesNoDanglingList) {
  auto section = std::make_unique<Csect>("kept", 3);
  std::thread([&] { section->Enter("t", 1); }).join();
  section->ClearOrdering();  // would walk into the gone thread's list
  EXPECT_TRUE(Reports().empty());
}

TEST_F(CsectTest, FreedSlotIsReusedLowestFirstWithClearedRowAndColumn) {
  std::vector<std::unique_ptr<Csect>> sections;
  for (int i = 0; i < 5; ++i) sections.push_back(std::make_unique<Csect>("s", i));
  // Leave a relation of slot 3 behind: 3 before 4, kept while 4 is held.
  sections[3]->Enter("e", 3);
  sections[4]->Enter("e", 4);
  sections[3]->Leave();
  sections[3].reset();
  auto snapshot = CsectOrdering::Snapshot();
  ASSERT_EQ(snapshot.Cell(3, 4), kBefore);
  EXPECT_EQ(snapshot.registry_slots, (std::vector<uint32_t>{0, 1, 2, 4}));

  sections[1].reset();
  auto reused_low = std::make_unique<Csect>("again", 1);
  EXPECT_EQ(reused_low->slot(), 1u);
  auto reused = std::make_unique<Csect>("again", 3);
  EXPECT_EQ(reused->slot(), 3u);
  snapshot = CsectOrdering::Snapshot();
  EXPECT_EQ(snapshot.registry_slots, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(snapshot.Cell(3, 4), kNoOrder);
  EXPECT_EQ(snapshot.Cell(4, 3), kNoOrder);
  sections[4]->Leave();
  EXPECT_TRUE(MatrixIsClear());
}

TEST_F(CsectTest, MatrixGrowsBy32KeepingRelations) {
  const uint32_t stride = std::max<uint32_t>(CsectOrdering::Snapshot().stride, 32);
  std::vector<std::unique_ptr<Csect>> sections;
  for (uint32_t i = 0; i < stride; ++i) sections.push_back(std::make_unique<Csect>("s", i));
  ASSERT_EQ(CsectOrdering::Snapshot().stride, stride);
  sections[2]->Enter("e", 2);
  sections[stride - 1]->Enter("e", 31);

  sections.push_back(std::make_unique<Csect>("grown", 0));
  EXPECT_EQ(sections.back()->slot(), stride);
  const auto snapshot = CsectOrdering::Snapshot();
  EXPECT_EQ(snapshot.stride, stride + 32);
  EXPECT_EQ(snapshot.Cell(2, stride - 1), kBefore);
  EXPECT_EQ(snapshot.Cell(stride - 1, 2), kAfter);
  // The grown section joins the orders like any other.
  sections.back()->Enter("e", 99);
  EXPECT_EQ(CsectOrdering::Snapshot().Cell(2, stride), kBefore);
  sections.back()->Leave();
  sections[stride - 1]->Leave();
  sections[2]->Leave();
  EXPECT_TRUE(MatrixIsClear());
  EXPECT_TRUE(Reports().empty());
}

TEST_F(CsectTest, ReportWidthFollowsTheLargestSlot) {
  std::vector<std::unique_ptr<Csect>> sections;
  for (int i = 0; i < 120; ++i) sections.push_back(std::make_unique<Csect>("s", i));
  sections[7]->Enter("e", 7);
  sections[119]->Enter("e", 119);
  sections[7]->Leave();
  sections[119]->Leave();

  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  const auto lines = SplitLines(reports[0]);
  const uint32_t n = CsectOrdering::Snapshot().slot_count;
  ASSERT_GE(lines.size(), 2u + 120 + 2 + n);
  EXPECT_EQ(lines[2], "  0 s(0)");
  EXPECT_EQ(lines[2 + 7], "  7 s(7)");
  EXPECT_EQ(lines[2 + 119], "119 s(119)");
  const std::string& header = lines[2 + 120 + 1];
  EXPECT_EQ(header.substr(0, 15), "      0   1   2");
  EXPECT_EQ(header.size(), 3 + 4 * n);
  const std::string& row7 = lines[2 + 120 + 2 + 7];
  ASSERT_EQ(row7.size(), 3 + 4 * n);
  EXPECT_EQ(row7.substr(0, 7), "  7   ?");
  EXPECT_EQ(row7.substr(3 + 4 * 119, 4), "   <");
  EXPECT_EQ(lines[2 + 120 + 2 + n], "Asking: 7 e(7)");
  EXPECT_EQ(lines[2 + 120 + 2 + n + 2], "119 e(119)");
  EXPECT_EQ(lines[2 + 120 + 2 + n + 3], "  7 e(7)");
}

// The same nesting, repeated, after another thread has changed the orders
// around it: each step follows the matrix as it stands, not as it was the
// last time.
TEST_F(CsectTest, RepeatedNestingFollowsOrdersOfOtherThreads) {
  Csect outer("outer", 1), inner("inner", 2), q("q", 3);
  const uint32_t o = outer.slot(), i = inner.slot(), k = q.slot();
  outer.Enter("o", 1);
  inner.Enter("i", 1);
  inner.Leave();

  // While this thread holds inner under outer, another thread holding q
  // starts to wait for inner: q before inner.  Releasing inner forgets that
  // order as well.
  inner.Enter("i", 2);
  std::atomic<int> stage{0};
  std::thread waiter([&] {
    q.Enter("q", 1);
    inner.Enter("q", 2);
    stage = 1;
    WaitUntil([&] { return stage.load() == 2; });
    inner.Leave();
    q.Leave();
  });
  ASSERT_TRUE(WaitUntil([&] { return CsectOrdering::Snapshot().Cell(k, i) == kBefore; }));
  inner.Leave();
  auto snapshot = CsectOrdering::Snapshot();
  for (auto [a, b] : {std::pair{o, i}, std::pair{i, o}, std::pair{k, i}, std::pair{i, k}}) {
    EXPECT_EQ(snapshot.Cell(a, b), kNoOrder) << a << "," << b;
  }
  ASSERT_TRUE(WaitUntil([&] { return stage.load() == 1; }));
  stage = 2;
  waiter.join();

  // A thread holding q waits for outer: q before outer, and so q before
  // inner once inner is taken under outer again.
  inner.Enter("i", 3);
  inner.Leave();
  std::thread second([&] {
    q.Enter("q", 3);
    outer.Enter("q", 4);
    outer.Leave();
    q.Leave();
  });
  ASSERT_TRUE(WaitUntil([&] { return CsectOrdering::Snapshot().Cell(k, o) == kBefore; }));
  inner.Enter("i", 4);
  snapshot = CsectOrdering::Snapshot();
  EXPECT_EQ(snapshot.Cell(o, i), kBefore);
  EXPECT_EQ(snapshot.Cell(k, i), kBefore);
  EXPECT_EQ(snapshot.Cell(i, k), kAfter);
  inner.Leave();
  outer.Leave();
  second.join();
  EXPECT_TRUE(MatrixIsClear());
  EXPECT_TRUE(Reports().empty());
}

TEST_F(CsectTest, ManyThreadsAndSectionsStayConsistent) {
  std::vector<std::unique_ptr<Csect>> sections;
  for (int i = 0; i < 200; ++i) sections.push_back(std::make_unique<Csect>("many", i));
  std::atomic<long> counter{0};
  long plain = 0;  // guarded by sections[0]
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Always in ascending order: no report.
        sections[0]->Enter("t", 1);
        Csect& inner = *sections[1 + (i * 7 + t) % 199];
        inner.Enter("t", 2);
        inner.Enter("t", 3);
        ++plain;
        inner.Leave();
        inner.Leave();
        sections[0]->Leave();
        counter.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(plain, 8000);
  EXPECT_TRUE(MatrixIsClear());
  EXPECT_TRUE(Reports().empty());
}

}  // namespace
