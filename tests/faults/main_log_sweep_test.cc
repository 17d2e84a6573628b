// The fault sweep over the operations that change a main log: record
// placements of every shape (appending, covering, filling the slack,
// padding to the end, wrapping an unwrapped and a wrapped log), ClearLog,
// both compactions and the header-only changes of the limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "faults/sweep.h"
#include "support/child_process.h"
#include "support/registry_file.h"

namespace lorvan::test {
namespace {

constexpr uint32_t S = kLvSystem;
constexpr uint32_t A = kLvAudit;

uint64_t PrepareStart() { return FileTimeOf(2024, 5, 1, 9); }
uint64_t OperationTime() { return FileTimeOf(2024, 5, 10, 9); }

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Sets an environment variable; an empty value removes it.
void SetVariable(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  if (value.empty()) {
    unsetenv(name);
  } else {
    setenv(name, value.c_str(), 1);
  }
#endif
}

using Prepare = std::function<void(CLorvan&, FakeClock&)>;
using Operation = std::function<int32_t(CLorvan&, FakeClock&)>;

// A log of `max_size` with records of the given lengths, a second apart;
// `days` apart instead when `day_apart`.
Prepare Records(uint32_t kind, uint32_t max_size, std::vector<uint32_t> lengths,
                bool day_apart = false) {
  return [=](CLorvan& service, FakeClock& clock) {
    clock.Set(PrepareStart());
    ASSERT_EQ(service.SetMaxLogSize(max_size, kind), 0);
    for (uint32_t length : lengths) {
      clock.Advance(day_apart ? kTicksPerDay : kTicksPerSecond);
      ASSERT_EQ(WriteTagged(service, kind, length), 0);
    }
  };
}

std::vector<uint32_t> Then(std::vector<uint32_t> lengths, std::initializer_list<uint32_t> more) {
  lengths.insert(lengths.end(), more);
  return lengths;
}

Operation Write(uint32_t kind, uint32_t length) {
  return [=](CLorvan& service, FakeClock& clock) {
    clock.Set(OperationTime());
    return WriteTagged(service, kind, length);
  };
}

Operation AtOperationTime(std::function<int32_t(CLorvan&)> call) {
  return [=](CLorvan& service, FakeClock& clock) {
    clock.Set(OperationTime());
    return call(service);
  };
}

}  // namespace

const std::vector<SweepCase>& MainLogCases() {
  // Ten System records of 100 bytes fill 1072 bytes; four more go in at the
  // start one for one, then one of 250 covers three after them.
  static const std::vector<uint32_t> ten(10, 100);
  static const std::vector<uint32_t> wrapped = Then(ten, {100, 100, 100, 100, 250});
  static const std::vector<uint32_t> audit_ten(10, 200);
  static const std::vector<SweepCase> cases = {
      {"first-record", S, false, true, Records(S, 1072, {}), Write(S, 100)},
      {"append", S, false, true, Records(S, 4000, {100, 100, 100}), Write(S, 100)},
      {"wrap-exactly-over-the-oldest", S, false, true, Records(S, 1072, ten), Write(S, 100)},
      {"wrap-covering-two-with-padding", S, false, true, Records(S, 1072, ten), Write(S, 150)},
      {"into-the-slack", S, false, true, Records(S, 1072, Then(ten, {120})), Write(S, 70)},
      {"after-the-newest-covering-three", S, false, true,
       Records(S, 1072, Then(ten, {100, 100, 100, 100})), Write(S, 250)},
      {"after-the-newest-covering-all", S, false, true, Records(S, 1072, wrapped), Write(S, 300)},
      {"wrap-of-a-wrapped-log", S, false, true, Records(S, 1072, wrapped), Write(S, 360)},
      {"audit-after-the-newest", A, false, true,
       Records(A, 2072, Then(audit_ten, {200, 200, 200, 200})), Write(A, 500)},
      {"audit-wrap-of-a-wrapped-log", A, false, true,
       Records(A, 2072, Then(audit_ten, {200, 200, 200, 200, 500})), Write(A, 720)},
      {"clear", S, true, false, Records(S, 1072, Then(ten, {120})), AtOperationTime([](CLorvan& s) {
         s.ClearLog(S);
         return int32_t{0};
       })},
      {"shrink-a-wrapped-log", S, true, true, Records(S, 1072, wrapped),
       AtOperationTime([](CLorvan& s) { return s.SetMaxLogSize(600, S); })},
      {"grow-a-wrapped-log", S, true, true, Records(S, 1072, wrapped),
       AtOperationTime([](CLorvan& s) { return s.SetMaxLogSize(3000, S); })},
      {"drop-by-age", S, true, true, Records(S, 4000, {100, 120, 140, 160, 180, 200}, true),
       AtOperationTime([](CLorvan& s) { return s.SetMaxLogAge(5, S); })},
      {"size-of-an-empty-log", S, true, true, Records(S, 1072, {}),
       AtOperationTime([](CLorvan& s) { return s.SetMaxLogSize(2000, S); })},
      {"size-unchanged", S, true, true, Records(S, 1072, ten),
       AtOperationTime([](CLorvan& s) { return s.SetMaxLogSize(1072, S); })},
      {"age-raised", S, true, true, Records(S, 1072, ten),
       AtOperationTime([](CLorvan& s) { return s.SetMaxLogAge(60, S); })},
  };
  return cases;
}

namespace {

class MainLogSweep : public ::testing::TestWithParam<SweepCase> {
 protected:
  void SetUp() override {
    registry_ = std::make_unique<ScopedRegistryFile>(
        registry_dir_.path("settings.reg"),
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Keldane\\PXA]\r\n"
        "\"DamperControlSleepMS\"=dword:00000001\r\n"
        "\"SyncIntervalMS\"=dword:00000000\r\n");
  }
  void TearDown() override {
    platform::SetFileFaultForTesting(0, platform::FileFault::kNone);
    registry_.reset();
  }

  // Each case's preparation sets the wall clock; waits run on real ticks.
  FakeClock clock_{0, FakeClock::Ticks::kReal};
  TempDir registry_dir_;
  std::unique_ptr<ScopedRegistryFile> registry_;
};

// Crash points are swept whole on POSIX; the Windows build under Wine
// starts each child slowly, so it takes the first, the last and every
// third between.
bool CrashPointSwept(uint64_t n, uint64_t operations) {
#if defined(_WIN32)
  return n == 1 || n == operations || n % 3 == 0;
#else
  (void)operations;
  (void)n;
  return true;
#endif
}

TEST_P(MainLogSweep, EveryFileOperationFailsTearsAndCrashes) {
  Sweep sweep(GetParam(), &clock_);
  ASSERT_NO_FATAL_FAILURE(sweep.Prepare());
  const uint64_t operations = sweep.operations();
  ASSERT_GT(operations, 0u);
  SweepCounts counts;
  counts.operations = operations;
  for (uint64_t n = 1; n <= operations; ++n) {
    ASSERT_NO_FATAL_FAILURE(sweep.FailAt(n, platform::FileFault::kError));
    ASSERT_NO_FATAL_FAILURE(sweep.FailAt(n, platform::FileFault::kShortWrite));
    counts.failures += 2;
    if (CrashPointSwept(n, operations)) {
      ASSERT_NO_FATAL_FAILURE(sweep.CrashAt(n));
      ++counts.crashes;
    }
  }
  std::printf("sweep %s: %llu file operations, %llu failure points, %llu crash points\n",
              GetParam().name.c_str(), static_cast<unsigned long long>(counts.operations),
              static_cast<unsigned long long>(counts.failures),
              static_cast<unsigned long long>(counts.crashes));
}

INSTANTIATE_TEST_SUITE_P(, MainLogSweep, ::testing::ValuesIn(MainLogCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                           std::string name;
                           for (char c : info.param.name) name += c == '-' ? '_' : c;
                           return name;
                         });

const SweepCase& CaseNamed(const std::string& name) {
  for (const SweepCase& c : MainLogCases()) {
    if (c.name == name) return c;
  }
  ADD_FAILURE() << "no case " << name;
  return MainLogCases().front();
}

using CompactionsWriteOnlyBesideTheLog = MainLogSweep;

TEST_F(CompactionsWriteOnlyBesideTheLog, WithNoTemporaryFolderToBeHad) {
  std::vector<std::unique_ptr<Sweep>> sweeps;
  for (const char* name : {"shrink-a-wrapped-log", "grow-a-wrapped-log", "drop-by-age"}) {
    sweeps.push_back(std::make_unique<Sweep>(CaseNamed(name), &clock_));
  }
  // Every variable that names a temporary folder names one that is not
  // there (the children inherit them).
  const std::string nowhere = registry_dir_.path("no-such-folder");
  const char* const names[] = {"TMPDIR", "TMP", "TEMP"};
  std::string saved[3];
  for (int i = 0; i < 3; ++i) {
    saved[i] = Variable(names[i]);
    SetVariable(names[i], nowhere);
  }
  for (auto& owned : sweeps) {
    Sweep& sweep = *owned;
    ASSERT_NO_FATAL_FAILURE(sweep.Prepare());  // the compaction succeeds
    // Ended right after its first file operation, the compaction has made
    // its scratch file beside the log, and nothing else anywhere.
    sweep.CrashAt(1, [&](const std::string& log_path) {
      const std::filesystem::path log(log_path);
      std::vector<std::string> names_there;
      for (const auto& entry : std::filesystem::directory_iterator(log.parent_path())) {
        names_there.push_back(entry.path().filename().string());
      }
      std::sort(names_there.begin(), names_there.end());
      const std::string base = log.filename().string();
      EXPECT_EQ(names_there, (std::vector<std::string>{base, base + ".compact"}));
      EXPECT_FALSE(std::filesystem::exists(nowhere));
    });
  }
  for (int i = 0; i < 3; ++i) SetVariable(names[i], saved[i]);
}

// The child of a crash point: runs one swept operation until the armed
// file operation ends the process.
TEST(FaultSweepChild, DISABLED_RunOnePoint) {
  const std::string point = ChildArgument();
  if (point.empty()) GTEST_SKIP() << "runs only as the child of a crash point";
  FakeClock clock(0, FakeClock::Ticks::kReal);
  Sweep::RunCrashChild(point, &clock);
}

}  // namespace
}  // namespace lorvan::test
