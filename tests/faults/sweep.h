// Sweeping the fault seam over every file operation of one operation on a
// main log: each in turn fails, stores half its bytes, or is the last thing
// the process does.  After each, the log must hold what it held before the
// operation or what the operation leaves (for a record placement, also
// what it held without the records the placement covers), read strictly,
// with every record's number unchanged; a failed operation must say so;
// and the log must take records again.
#ifndef LORVAN_TESTS_FAULTS_SWEEP_H_
#define LORVAN_TESTS_FAULTS_SWEEP_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_faults.h"
#include "service/clorvan.h"
#include "service/service_test_peer.h"
#include "support/temp_dir.h"
#include "writer/writer_fixture.h"

namespace lorvan::test {

// What a log holds: its limits and its live records, by number, with the
// first code each was written with (its number, in these tests).
struct LogState {
  uint32_t max_size = 0;
  uint32_t max_age = 0;
  std::map<uint64_t, uint32_t> records;
  bool operator==(const LogState&) const = default;
};
std::string Describe(const LogState& state);

// The state by a strict reading of the file; a problem fails the test.
LogState FileState(const std::string& path);
// The state as a service reports and reads it back.
LogState ServiceState(CLorvan& service, uint32_t kind);

// A service with a file for `kind` alone, at `path`.
std::unique_ptr<CLorvan> OpenOneLog(uint32_t kind, const std::string& path);

// Writes a record of `kind` (System or Audit) whose slot is `length` bytes
// and whose first code is the number it will get.
int32_t WriteTagged(CLorvan& service, uint32_t kind, uint32_t length);

struct SweepCase {
  std::string name;
  uint32_t kind;
  // Compactions and clears leave the log as it was or as the call leaves
  // it; a record placement may also leave it without what it covered.
  bool all_or_nothing;
  // False for an operation without a result (ClearLog).
  bool has_result;
  std::function<void(CLorvan&, FakeClock&)> prepare;
  std::function<int32_t(CLorvan&, FakeClock&)> operation;
};

inline void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.name; }

// Sweep counts for the report.
struct SweepCounts {
  uint64_t operations = 0;  // file operations of the swept call
  uint64_t failures = 0;    // points failed with kError and kShortWrite
  uint64_t crashes = 0;     // points ended with kCrashAfter
};

class Sweep {
 public:
  Sweep(const SweepCase& sweep_case, FakeClock* clock);

  // Builds the log, then runs the operation once without a fault to learn
  // what it leaves and how many file operations it makes.
  void Prepare();
  uint64_t operations() const { return operations_; }

  // Restores the log, arms `fault` for the n-th file operation and runs
  // the operation in this process, then checks.
  void FailAt(uint64_t n, platform::FileFault fault);
  // The same in a child process that ends at the n-th file operation;
  // `look` sees the log's folder before the log is opened again.
  void CrashAt(uint64_t n, const std::function<void(const std::string& log_path)>& look = {});

  // The child's part of CrashAt, run by the child test.
  static void RunCrashChild(const std::string& point, FakeClock* clock);

 private:
  void Restore() const;
  // The log after a point: the state `got` is one the operation may leave,
  // the file agrees, and the log takes a record again.
  void CheckAfter(const LogState& got, const std::string& where);
  bool Allowed(const LogState& got) const;

  SweepCase case_;
  FakeClock* clock_;
  TempDir dir_;
  std::string path_;
  std::string before_bytes_;
  LogState before_;
  LogState after_;
  uint64_t operations_ = 0;
};

// Every case of the main-log sweep, by name for the child.
const std::vector<SweepCase>& MainLogCases();

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_FAULTS_SWEEP_H_
