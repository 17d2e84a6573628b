/*
 * Runs one log operation again and again from the same starting bytes, with a fault at a chosen
 * file operation, and judges the log that is left. Prepare must run first: it stores the starting
 * bytes and the states before and after a faultless run, which later points restore and compare
 * against. FailAt faults the call in this process, CrashAt in a child that enters through
 * RunCrashChild, and both pass the state they find to CheckAfter. The file and the service are
 * read separately, so a disagreement between them also fails.
 */
#include "faults/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/child_process.h"
#include "logfile/log_check.h"
#include "support/strict_log.h"

namespace lorvan::test {
namespace {

namespace fs = std::filesystem;

// A kind other than Audit is read as a System record. The tag is returned even when the read
// fails, so look at `read` before using it.
uint32_t TagOf(CLorvan& service, uint32_t kind, uint64_t number, bool* read) {
  if (kind == kLvAudit) {
    auto record = std::make_unique<AuditRecord>();
    *read = service.ReadAuditRecord(number, record.get()) == 0;
    return record->code1;
  }
  auto record = std::make_unique<SystemRecord>();
  *read = service.ReadSystemRecord(number, record.get()) == 0;
  return record->code1;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

}  // namespace

std::string Describe(const LogState& state) {
  std::ostringstream out;
  out << "size " << state.max_size << ", age " << state.max_age << ", records";
  for (const auto& [number, tag] : state.records) {
    out << ' ' << number;
    if (tag != number) out << "(tag " << tag << ")";
  }
  return out.str();
}

LogState FileState(const std::string& path) {
  const StrictLog log = ReadStrictLogFile(path);
  for (const std::string& problem : log.problems) ADD_FAILURE() << path << ": " << problem;
  // And the check of the lorvan tool: header, index, slots, lines, padding.
  for (const logfile::Problem& problem : logfile::CheckLogFile(path)) {
    ADD_FAILURE() << path << ": offset " << problem.offset << ": " << problem.what;
  }
  LogState state;
  state.max_size = log.max_size;
  state.max_age = log.max_age;
  for (const StrictRecord& r : log.records) state.records[r.number] = r.code1;
  return state;
}

LogState ServiceState(CLorvan& service, uint32_t kind) {
  LogState state;
  state.max_size = service.GetMaxLogSize(kind);
  state.max_age = service.GetMaxLogAge(kind);
  uint64_t first = 0;
  EXPECT_EQ(service.GetFirstRecordNumber(kind, &first), 0);
  // With a count of 0 the loop does not run and the map stays empty, whatever `first` is.
  const uint64_t count = service.GetRecordCount(kind);
  for (uint64_t number = first; number < first + count; ++number) {
    bool read = false;
    const uint32_t tag = TagOf(service, kind, number, &read);
    EXPECT_TRUE(read) << "record " << number << " does not read";
    // An unreadable record keeps its number in the map, but with a tag that does not match the
    // number it was written with.
    state.records[number] = read ? tag : UINT32_MAX;
  }
  return state;
}

std::unique_ptr<CLorvan> OpenOneLog(uint32_t kind, const std::string& path) {
  const char* p[kLvKindCount] = {};
  p[kind] = path.c_str();
  return std::make_unique<CLorvan>(p[0], p[1], p[2], p[3], p[4], 0);
}

int32_t WriteTagged(CLorvan& service, uint32_t kind, uint32_t length) {
  // Taken before the write, which moves the last number on: after record 7 the tag is 8.
  const uint32_t tag = static_cast<uint32_t>(ServiceTestPeer(service).Header(kind).last_record_number + 1);
  if (kind == kLvAudit) {
    auto record = AuditOfLength(length, tag);
    return service.WriteLogRecord(kind, record.get());
  }
  auto record = SystemOfLength(length, tag);
  return service.WriteLogRecord(kind, record.get());
}

Sweep::Sweep(const SweepCase& sweep_case, FakeClock* clock)
    : case_(sweep_case), clock_(clock), path_(dir_.path("swept.log")) {}

// Leftovers of an earlier point must go too, or they would be there when the next one opens the
// log. The error code keeps a missing file from throwing.
void Sweep::Restore() const {
  WriteBytes(path_, before_bytes_);
  std::error_code ignored;
  fs::remove(path_ + ".compact", ignored);
  fs::remove(path_ + ".bad", ignored);
}

void Sweep::Prepare() {
  {
    auto service = OpenOneLog(case_.kind, path_);
    case_.prepare(*service, *clock_);
  }
  // Read only after the service above is destroyed, so the bytes are those of a closed log.
  before_bytes_ = ReadBytes(path_);
  before_ = FileState(path_);
  {
    auto service = OpenOneLog(case_.kind, path_);
    // Set after the open, as in FailAt and RunCrashChild, so that n means the same file operation
    // in all three.
    platform::SetFileFaultForTesting(0, platform::FileFault::kNone);
    const int32_t result = case_.operation(*service, *clock_);
    // Fetched before ServiceState, so its reads cannot add to the count.
    operations_ = platform::FileOperationCountForTesting();
    EXPECT_TRUE(result == 0 || !case_.has_result) << case_.name;
    after_ = ServiceState(*service, case_.kind);
  }
  EXPECT_EQ(FileState(path_), after_) << case_.name;
  EXPECT_FALSE(fs::exists(path_ + ".compact")) << case_.name << ": the scratch file is removed";
}

// Example of a placement: before holds 1 to 5, after holds 4 to 6. Then 3 4 5 passes, and so does
// 3 4 5 6. But 2 4 5 fails, since 3 is newer than the oldest kept, and 3 5 fails, since 4 is not
// covered.
bool Sweep::Allowed(const LogState& got) const {
  if (got == before_ || got == after_) return true;
  if (case_.all_or_nothing) return false;
  // A placement: the newest records of before, at least those the
  // placement does not cover, and perhaps the placed record, all with
  // their numbers; the limits as after.
  if (got.max_size != after_.max_size || got.max_age != after_.max_age) return false;
  // If no old record was kept, this stays above the numbers in use, and only the uncovered records
  // are required.
  uint64_t oldest_kept = UINT64_MAX;
  for (const auto& [number, tag] : got.records) {
    auto in_before = before_.records.find(number);
    auto in_after = after_.records.find(number);
    const bool old = in_before != before_.records.end() && in_before->second == tag;
    // A number already in before with a different tag is neither old nor placed, so a renumbered
    // record is rejected.
    const bool placed = in_before == before_.records.end() && in_after != after_.records.end() &&
                        in_after->second == tag;
    if (!old && !placed) return false;
    if (old) oldest_kept = std::min(oldest_kept, number);
  }
  for (const auto& [number, tag] : before_.records) {
    const bool uncovered = after_.records.count(number) != 0;
    const bool newer_than_kept = number >= oldest_kept;
    if ((uncovered || newer_than_kept) && got.records.count(number) == 0) return false;
  }
  return true;
}

void Sweep::CheckAfter(const LogState& got, const std::string& where) {
  EXPECT_TRUE(Allowed(got)) << where << "\n  got    " << Describe(got) << "\n  before "
                            << Describe(before_) << "\n  after  " << Describe(after_);
  {
    // Opened again, the log holds what was reported, and takes a record.
    auto service = OpenOneLog(case_.kind, path_);
    EXPECT_EQ(ServiceState(*service, case_.kind), got) << where << ": reopened";
    EXPECT_EQ(FileState(path_), got) << where << ": the file";
    EXPECT_FALSE(fs::exists(path_ + ".compact")) << where << ": a scratch file is left";
    clock_->Advance(kTicksPerSecond);
    const uint64_t next = ServiceTestPeer(*service).Header(case_.kind).last_record_number + 1;
    EXPECT_EQ(WriteTagged(*service, case_.kind, case_.kind == kLvAudit ? 200 : 100), 0)
        << where << ": the log takes records again";
    const LogState more = ServiceState(*service, case_.kind);
    // The map is ordered by number, so its last entry is the newest record.
    EXPECT_TRUE(!more.records.empty() && more.records.rbegin()->first == next &&
                more.records.rbegin()->second == next)
        << where << ": " << Describe(more);
  }
  // Called for the failures it reports on the closed file; the state is not needed.
  FileState(path_);
}

void Sweep::FailAt(uint64_t n, platform::FileFault fault) {
  Restore();
  const std::string where = case_.name + ", " +
                            (fault == platform::FileFault::kError ? "failure" : "short write") +
                            " of file operation " + std::to_string(n);
  LogState live;
  {
    auto service = OpenOneLog(case_.kind, path_);
    platform::SetFileFaultForTesting(n, fault);
    const int32_t result = case_.operation(*service, *clock_);
    const bool fired = platform::FileFaultFiredForTesting();
    // Disarmed before the state is read, so a fault that has not fired cannot strike the check
    // itself.
    platform::SetFileFaultForTesting(0, platform::FileFault::kNone);
    EXPECT_TRUE(fired) << where;
    live = ServiceState(*service, case_.kind);
    // A failed call may leave either state, which CheckAfter judges.
    if (result == 0 && case_.has_result) {
      EXPECT_EQ(live, after_) << where << ": success is reported only for what was done";
    }
  }
  CheckAfter(live, where);
}

void Sweep::CrashAt(uint64_t n, const std::function<void(const std::string& log_path)>& look) {
  Restore();
  const std::string where = case_.name + ", crash after file operation " + std::to_string(n);
  // The child splits this text at each '|', so a case name must not contain one.
  auto child = ChildProcess::StartTest("FaultSweepChild.DISABLED_RunOnePoint",
                                       case_.name + "|" + std::to_string(n) + "|" + path_);
  ASSERT_NE(child, nullptr) << where;
  EXPECT_EQ(child->Wait(), platform::kFileFaultExitCode) << where;
  if (look) look(path_);
  LogState got;
  {
    auto service = OpenOneLog(case_.kind, path_);
    got = ServiceState(*service, case_.kind);
  }
  CheckAfter(got, where);
}

void Sweep::RunCrashChild(const std::string& point, FakeClock* clock) {
  const std::vector<std::string> parts = Split(point, '|');
  ASSERT_EQ(parts.size(), 3u) << point;
  for (const SweepCase& c : MainLogCases()) {
    if (c.name != parts[0]) continue;
    auto service = OpenOneLog(c.kind, parts[2]);
    platform::SetFileFaultForTesting(std::stoull(parts[1]), platform::FileFault::kCrashAfter);
    c.operation(*service, *clock);
    return;
  }
  // Reached only when no case has the name, as a match returns from the loop.
  FAIL() << "no sweep case " << parts[0];
}

}  // namespace lorvan::test
