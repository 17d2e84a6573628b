// The fault sweep over the debug log's roll-over: a start and a waiting
// message that takes the file past its size limit.  Whichever file
// operation fails, stores half its bytes or ends the process, the lines
// that were in the file before are still in the file or its backup, and
// the debug log writes again once started anew.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "debuglog/debug_log_file.h"
#include "lorvan.h"
#include "platform/file_faults.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/file_bytes.h"

namespace lorvan::test {
namespace {

namespace fs = std::filesystem;

constexpr char kRollingMessage[] = "the message that takes the file past its limit\n";
constexpr int kOldLines = 5;

std::string OldLine(int i) { return "line " + std::to_string(i) + " written before\n"; }

void Start(const std::string& path, uint32_t limit) {
  outputstr name(path.c_str());
  DbgInitializeLog(name, limit, 0, false);
}

// The swept calls: a start, and the waiting message that rolls over.
void StartAndRollOver(const std::string& path, uint32_t limit) {
  Start(path, limit);
  DbgLog(kRollingMessage, 0);
}

class DebugLogSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = dir_.path("debug.log");
    Start(log_, 1 << 20);
    for (int i = 1; i <= kOldLines; ++i) DbgLog(OldLine(i).c_str(), 0);
    DbgUninitializeLog();
    old_bytes_ = ReadBinary(log_);
    for (const LoggedMessage& m : SplitMessages(ReadTextFile(log_))) old_lines_.push_back(m.prefix + m.text);
    ASSERT_EQ(old_lines_.size(), static_cast<size_t>(kOldLines));
    // The limit lies inside the next message.
    limit_ = static_cast<uint32_t>(fs::file_size(log_) + 10);
  }
  void TearDown() override { platform::SetFileFaultForTesting(0, platform::FileFault::kNone); }

  static std::string ReadBinary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  void Restore() const {
    WriteBytes(log_, old_bytes_);
    std::error_code ignored;
    fs::remove(log_ + ".bak", ignored);
  }

  // The old lines, each with its prefix, are all in the log or its backup
  // (a torn write may follow them), and a new start writes.
  void Check(const std::string& where) {
    const std::string log = ReadTextFile(log_);
    const std::string backup = ReadTextFile(log_ + ".bak");
    for (const std::string& line : old_lines_) {
      EXPECT_TRUE(log.find(line) != std::string::npos || backup.find(line) != std::string::npos)
          << where << ": " << line;
    }
    Start(log_, 1 << 20);
    DbgLog("written again\n", 0);
    DbgUninitializeLog();
    const std::vector<std::string> now = MessageTexts(log_);
    EXPECT_TRUE(!now.empty() && now.back() == "written again\n") << where;
  }

  TempDir dir_;
  std::string log_;
  std::string old_bytes_;
  std::vector<std::string> old_lines_;
  uint32_t limit_ = 0;
};

TEST_F(DebugLogSweep, EveryFileOperationOfARollOverFailsTearsAndCrashes) {
  // Without a fault: the message rolls the file over into its backup.
  platform::SetFileFaultForTesting(0, platform::FileFault::kNone);
  StartAndRollOver(log_, limit_);
  const uint64_t operations = platform::FileOperationCountForTesting();
  DbgUninitializeLog();
  ASSERT_EQ(MessageTexts(log_).size(), 0u) << "the file was rolled over";
  ASSERT_EQ(MessageTexts(log_ + ".bak").size(), kOldLines + 1u);
  ASSERT_GE(operations, 5u) << "open, two writes, flush, copy, open";

  uint64_t failures = 0;
  uint64_t crashes = 0;
  for (uint64_t n = 1; n <= operations; ++n) {
    for (auto fault : {platform::FileFault::kError, platform::FileFault::kShortWrite}) {
      Restore();
      const std::string where = (fault == platform::FileFault::kError ? "failure" : "short write") +
                                std::string(" of file operation ") + std::to_string(n);
      platform::SetFileFaultForTesting(n, fault);
      StartAndRollOver(log_, limit_);
      EXPECT_TRUE(platform::FileFaultFiredForTesting()) << where;
      platform::SetFileFaultForTesting(0, platform::FileFault::kNone);
      DbgUninitializeLog();
      ASSERT_NO_FATAL_FAILURE(Check(where));
      ++failures;
    }
    Restore();
    const std::string where = "crash after file operation " + std::to_string(n);
    auto child = ChildProcess::StartTest("DebugLogSweepChild.DISABLED_RunOnePoint",
                                         std::to_string(n) + "|" + std::to_string(limit_) + "|" + log_);
    ASSERT_NE(child, nullptr) << where;
    EXPECT_EQ(child->Wait(), platform::kFileFaultExitCode) << where;
    ASSERT_NO_FATAL_FAILURE(Check(where));
    ++crashes;
  }
  std::printf("sweep debug-log roll-over: %llu file operations, %llu failure points, %llu crash points\n",
              static_cast<unsigned long long>(operations), static_cast<unsigned long long>(failures),
              static_cast<unsigned long long>(crashes));
}

TEST(DebugLogSweepChild, DISABLED_RunOnePoint) {
  const std::string point = ChildArgument();
  if (point.empty()) GTEST_SKIP() << "runs only as the child of a crash point";
  std::stringstream in(point);
  std::string n, limit, path;
  std::getline(in, n, '|');
  std::getline(in, limit, '|');
  std::getline(in, path);
  platform::SetFileFaultForTesting(std::stoull(n), platform::FileFault::kCrashAfter);
  StartAndRollOver(path, static_cast<uint32_t>(std::stoul(limit)));
  DbgUninitializeLog();
}

}  // namespace
}  // namespace lorvan::test
