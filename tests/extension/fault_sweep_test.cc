// Fault sweeps: every file operation of every step of a script (entry
// writes that append, reuse slots, wrap and blank old lines; a consumer's
// reads; reopens) is made to fail, to write only half, or to end the
// process right after it.
//  - After a failed operation the step reports failure, and the log goes on
//    working: the rest of the script, in the same process or after a
//    reopen, delivers every accepted entry once and in order, never the one
//    whose write failed, and takes new entries once the fault is gone.
//  - After a crash the reopened log delivers every accepted entry once and
//    in order; only the entry in flight may be missing, and a read in
//    flight may have consumed its entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "extension/delivery_check.h"
#include "extension/log_fixture.h"
#include "extension/slow_build.h"
#include "platform/file_faults.h"
#include "support/temp_dir.h"

namespace {

using lorvan::platform::FileFault;
using lorvan::platform::FileFaultFiredForTesting;
using lorvan::platform::SetFileFaultForTesting;
using lorvan::test::DeliveryCheck;
using lorvan::test::EntryCode;
using lorvan::test::FakeClock;
using lorvan::test::kFixedNow;
using lorvan::test::IsWholeEntry;
using lorvan::test::LogOnFile;
using lorvan::test::TempDir;

struct Step {
  enum Kind { kWrite, kRead, kReopen } kind;
  uint32_t length;  // data bytes of a write
};

// A script that drives a small log through every placement: appends until
// full, reads in bursts that let the writer wrap, reuse the old pass and
// run behind the reader, long lines that cover several old ones.
std::vector<Step> Script(uint32_t seed, int steps) {
  std::mt19937 random(seed);
  std::vector<Step> script;
  while (static_cast<int>(script.size()) < steps) {
    const int writes = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < writes; ++i) {
      const uint32_t kind = random() % 8;
      const uint32_t length = static_cast<uint32_t>(
          kind < 5 ? random() % 50 : kind < 7 ? 60 + random() % 120 : 200 + random() % 250);
      script.push_back({Step::kWrite, length});
    }
    const int reads = static_cast<int>(random() % 6);
    for (int i = 0; i < reads; ++i) script.push_back({Step::kRead, 0});
    if (random() % 9 == 0) script.push_back({Step::kReopen, 0});
  }
  script.resize(static_cast<size_t>(steps));
  return script;
}

// Runs a script against a log and keeps what its consumer must receive.
class ScriptRun {
 public:
  ScriptRun(const std::string& path, int32_t size) : log_(path, size) {}

  LogOnFile& log() { return log_; }
  DeliveryCheck& check() { return check_; }

  // Runs one step.  Returns the step's result (0 for a reopen).
  int32_t Do(const Step& step) {
    switch (step.kind) {
      case Step::kWrite: {
        const uint32_t seq = next_seq_++;
        lengths_.push_back(step.length);
        const int32_t result = log_.Write(seq, step.length);
        if (result == 0) {
          check_.Accepted(seq);
        } else {
          check_.Refused(seq);
        }
        return result;
      }
      case Step::kRead:
        return Read();
      case Step::kReopen:
        log_.Reopen();
        return 0;
    }
    return 0;
  }

  // Runs steps [from, to) of `script`, as far as it goes.
  void Steps(const std::vector<Step>& script, size_t from, size_t to) {
    for (size_t i = from; i < std::min(to, script.size()) && !::testing::Test::HasFatalFailure(); ++i) {
      Do(script[i]);
    }
  }

  // A step is about to be cut short by a crash: what it may leave.
  void InFlight(const Step& step) {
    if (step.kind == Step::kWrite) {
      lengths_.push_back(step.length);
      check_.Maybe(next_seq_++);
    } else if (step.kind == Step::kRead) {
      check_.ReadWasInFlight();
    }
  }

  // A write step failed on purpose: its entry must never arrive.
  void FailedWrite() { check_.Refused(next_seq_ - 1); }

  // Reads one entry and checks it.  8 when there is none.
  int32_t Read() {
    std::string line;
    const int32_t result = log_.ReadNext(&line);
    if (result != 0) return result;
    const uint32_t seq = EntryCode(line);
    if (seq >= lengths_.size()) {
      ADD_FAILURE() << "an entry that was never written: " << line;
      return result;
    }
    EXPECT_TRUE(IsWholeEntry(line, seq, lengths_[seq]));
    EXPECT_EQ(check_.Receive(seq), "");
    return result;
  }

  // Reads everything left, checking the summary first; then shows that new
  // entries are taken and delivered.
  void DrainAndGoOn() {
    uint64_t count = 0;
    uint64_t bytes = 0;
    ASSERT_TRUE(log_->GetOffsetArraySummary(&count, &bytes));
    uint64_t read = 0;
    int32_t result;
    while ((result = Read()) == 0) ++read;
    ASSERT_EQ(result, 8);
    EXPECT_EQ(read, count) << "the summary counts what the consumer receives";
    EXPECT_EQ(check_.Drained(), "");
    // With everything read there is always room for the next entry.
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(Do({Step::kWrite, 20}), 0) << "new entries are taken";
      ASSERT_EQ(Read(), 0);
    }
    EXPECT_EQ(Read(), 8);
  }

 private:
  LogOnFile log_;
  std::vector<uint32_t> lengths_;
  DeliveryCheck check_;
  uint32_t next_seq_ = 0;
};

struct Sweep {
  const char* name;
  uint32_t seed;
  int32_t size;
  int steps;
};

// Steps run after a fault before the log is drained and checked: enough
// for a wrap or two and a reopen.
constexpr size_t kStepsAfter = 30;

size_t ScriptLength(const Sweep& sweep) {
  return static_cast<size_t>(lorvan::test::kSlowBuild ? sweep.steps * 2 / 3 : sweep.steps);
}

class ExtensionFaultSweep : public ::testing::TestWithParam<Sweep> {
 protected:
  void TearDown() override { SetFileFaultForTesting(0, FileFault::kNone); }
};

// kError and kShortWrite on the N-th file operation of step `at`, for every
// N the step reaches; then the rest of the script, in the same process or
// after a reopen.
TEST_P(ExtensionFaultSweep, FailedOperationsAreReportedAndTheLogGoesOn) {
  FakeClock clock(kFixedNow);
  const Sweep sweep = GetParam();
  const std::vector<Step> script = Script(sweep.seed, sweep.steps);
  const size_t length = ScriptLength(sweep);
  int faults = 0;
  for (size_t at = 0; at < length && !HasFatalFailure(); ++at) {
    for (FileFault fault : {FileFault::kError, FileFault::kShortWrite}) {
      for (bool reopen : {false, true}) {
        for (uint64_t nth = 1;; ++nth) {
          SCOPED_TRACE("step " + std::to_string(at) + ", operation " + std::to_string(nth) +
                       (fault == FileFault::kError ? ", error" : ", short write") +
                       (reopen ? ", reopened" : ""));
          TempDir dir;
          ScriptRun run(dir.path("ext.log"), sweep.size);
          for (size_t i = 0; i < at; ++i) run.Do(script[i]);
          SetFileFaultForTesting(nth, fault);
          const int32_t result = run.Do(script[at]);
          const bool fired = FileFaultFiredForTesting();

          SetFileFaultForTesting(0, FileFault::kNone);
          if (!fired) break;
          ++faults;
          if (script[at].kind == Step::kWrite) {
            ASSERT_NE(result, 0) << "a failed write reports failure";
            run.FailedWrite();
          } else if (script[at].kind == Step::kRead) {
            ASSERT_NE(result, 0) << "a failed read reports failure";
            ASSERT_NE(result, 8);
          }
          if (reopen) run.log().Reopen();
          run.Steps(script, at + 1, at + 1 + kStepsAfter);
          run.DrainAndGoOn();
          if (HasFatalFailure()) return;
        }
      }
    }
  }
  std::printf("%s: %d failed operations\n", sweep.name, faults);
}

#if !defined(_WIN32)

// kCrashAfter on the N-th file operation of step `at`, in a child process
// forked with the log as the script left it; then the reopened log is
// checked and used on.
TEST_P(ExtensionFaultSweep, EveryCrashPointReopensWithEveryAcceptedEntry) {
  GTEST_FLAG_SET(death_test_style, "fast");
  FakeClock clock(kFixedNow);
  const Sweep sweep = GetParam();
  const std::vector<Step> script = Script(sweep.seed, sweep.steps);
  const size_t length = ScriptLength(sweep);
  int crashes = 0;
  for (size_t at = 0; at < length && !HasFatalFailure(); ++at) {
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE("step " + std::to_string(at) + ", crash after operation " + std::to_string(nth));
      TempDir dir;
      ScriptRun run(dir.path("ext.log"), sweep.size);
      for (size_t i = 0; i < at; ++i) run.Do(script[i]);
      bool crashed = false;
      auto ended = [&crashed](int status) {
        crashed = ::testing::ExitedWithCode(lorvan::platform::kFileFaultExitCode)(status);
        return crashed || ::testing::ExitedWithCode(0)(status);
      };
      EXPECT_EXIT(
          {
            SetFileFaultForTesting(nth, FileFault::kCrashAfter);
            run.Do(script[at]);
            std::_Exit(0);
          },
          ended, "");
      if (!crashed) break;
      ++crashes;
      run.InFlight(script[at]);
      run.log().Reopen();  // this process never saw the step: start again
      run.Steps(script, at + 1, at + 1 + kStepsAfter);
      run.DrainAndGoOn();
      if (HasFatalFailure()) return;
    }
  }
  std::printf("%s: %d crash points\n", sweep.name, crashes);
}

// A write cut short, reported as failed, and then the process dies before
// anything else runs: the reopened log still delivers every accepted entry
// once and in order, and never the one that failed.
TEST_P(ExtensionFaultSweep, ATornWriteThenACrashLosesNothingAccepted) {
  GTEST_FLAG_SET(death_test_style, "fast");
  FakeClock clock(kFixedNow);
  const Sweep sweep = GetParam();
  const std::vector<Step> script = Script(sweep.seed, sweep.steps);
  const size_t length = ScriptLength(sweep);
  int torn = 0;
  for (size_t at = 0; at < length && !HasFatalFailure(); ++at) {
    if (script[at].kind != Step::kWrite) continue;
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE("step " + std::to_string(at) + ", operation " + std::to_string(nth) +
                   " cut short, then a crash");
      TempDir dir;
      ScriptRun run(dir.path("ext.log"), sweep.size);
      for (size_t i = 0; i < at; ++i) run.Do(script[i]);
      bool fired = false;
      auto ended = [&fired](int status) {
        fired = ::testing::ExitedWithCode(lorvan::platform::kFileFaultExitCode)(status);
        return fired || ::testing::ExitedWithCode(0)(status);
      };
      EXPECT_EXIT(
          {
            SetFileFaultForTesting(nth, FileFault::kShortWrite);
            const int32_t result = run.Do(script[at]);
            std::_Exit(FileFaultFiredForTesting() && result != 0 ? lorvan::platform::kFileFaultExitCode
                                                                   : 0);
          },
          ended, "");
      if (!fired) break;
      ++torn;
      run.InFlight(script[at]);
      run.FailedWrite();
      run.log().Reopen();
      run.Steps(script, at + 1, at + 1 + kStepsAfter);
      run.DrainAndGoOn();
      if (HasFatalFailure()) return;
    }
  }
  std::printf("%s: %d torn writes\n", sweep.name, torn);
}

#endif

INSTANTIATE_TEST_SUITE_P(Scripts, ExtensionFaultSweep,
                         ::testing::Values(Sweep{"SmallFile", 11, 900, 110},
                                           Sweep{"RoomierFile", 23, 2600, 110}),
                         [](const ::testing::TestParamInfo<Sweep>& info) { return info.param.name; });

}  // namespace
