// dump and tail on damaged logs and on files that are no logs: every
// intact record is printed under its number, the damage is named with its
// offset and the status says so; anything but a regular file is refused
// at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "tool/json_value.h"
#include "tool/tool_runner.h"
#include "tool/writer_child.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace lorvan::test {
namespace {

constexpr uint32_t kRecords = 60;

// A System log of kRecords records that has not wrapped, and the offsets
// of its records.
class DamagedLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    const WriterJob job{dir_.str(), 72 + 200 * kRecords, 1, kRecords, 0};
    PrepareWriterLogs(job);
    auto writer = StartWriter(job);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(writer->Wait(), 0);
    path_ = dir_.path("sys.log");
    original_ = ReadBytes(path_);
    for (const JsonValue& r : JsonLines(RunTool({"dump", "--json", path_}).out)) {
      offsets_.push_back(r["offset"].number());
    }
    ASSERT_EQ(offsets_.size(), kRecords);
  }

  TempDir dir_;
  std::string path_;
  std::string original_;
  std::vector<uint64_t> offsets_;  // of record n at n - 1
};

TEST_F(DamagedLogs, DumpAndTailPrintEveryIntactRecordAndSayWhereTheDamageIs) {
  struct Case {
    const char* what;
    uint64_t at;          // where the bytes go
    std::string bytes;
    size_t at_least;      // records that must still be printed
    uint64_t damage_at;   // the offset the damage message names
  };
  const uint64_t r10 = offsets_[9];
  const uint64_t r20 = offsets_[19];
  const std::vector<Case> cases = {
      {"a length digit", r10, "f", kRecords - 1, r10},
      {"a zeroed stretch", r20, std::string(512, '\0'), kRecords - 7, r20},
      {"a record count one too high", 27, "0000003d", kRecords, 27},
      {"a last record number of 0", 45, "0000000000000000", kRecords, 27},
  };
  for (const Case& c : cases) {
    std::string bytes = original_;
    bytes.replace(c.at, c.bytes.size(), c.bytes);
    const std::string damaged = dir_.path("damaged.log");
    WriteBytes(damaged, bytes);
    const ToolRun dump = RunTool({"dump", "--json", damaged});
    EXPECT_EQ(dump.status, 1) << c.what << ": " << dump.err;
    const std::vector<JsonValue> records = JsonLines(dump.out);
    EXPECT_GE(records.size(), c.at_least) << c.what << ": " << dump.err;
    uint64_t previous = 0;
    for (const JsonValue& r : records) {
      const uint64_t n = r["number"].number();
      EXPECT_GT(n, previous) << c.what;
      previous = n;
      EXPECT_EQ(r["message"].text, WriterMessage(0, static_cast<uint32_t>(n - 1)))
          << c.what << ": every record is printed under its own number";
    }
    EXPECT_NE(dump.err.find(damaged + ": offset " + std::to_string(c.damage_at) + ": "),
              std::string::npos)
        << c.what << ": " << dump.err;

    const ToolRun tail = RunTool({"tail", "--json", "-n", "3", damaged});
    EXPECT_EQ(tail.status, 1) << c.what;
    const std::vector<JsonValue> newest = JsonLines(tail.out);
    ASSERT_EQ(newest.size(), 3u) << c.what << ": " << tail.err;
    EXPECT_EQ(newest[2]["message"].text, WriterMessage(0, kRecords - 1)) << c.what;

    const ToolRun check = RunTool({"check", damaged});
    EXPECT_EQ(check.status, 1) << c.what;
  }
}

TEST_F(DamagedLogs, CheckNamesTheRecordWhoseLengthIsWrong) {
  // A length that takes the next record past the end of the file is the
  // fault of the record that holds it: its offset is named, inside the file.
  std::string bytes = original_;
  const uint64_t last = offsets_[kRecords - 2];
  bytes.replace(last, 1, "1");  // 0000xxxx becomes 1000xxxx
  const std::string damaged = dir_.path("damaged.log");
  WriteBytes(damaged, bytes);
  const ToolRun check = RunTool({"check", damaged});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("  offset " + std::to_string(last) + " "), std::string::npos)
      << check.out;
  std::istringstream lines(check.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  offset ", 0) != 0) continue;
    EXPECT_LT(std::stoull(line.substr(9)), bytes.size()) << "an offset inside the file: " << line;
  }
}

TEST(ToolOddFiles, AnythingButARegularFileIsRefusedAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs and /dev/null are POSIX";
#else
  TempDir dir;
  const std::string fifo = dir.path("fifo.log");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    for (const char* command : {"info", "dump", "check", "ext", "tail"}) {
      const ToolRun run = RunTool({command, path}, 10000);
      EXPECT_EQ(run.status, 2) << command << " " << path << " (-1: it blocked)";
      EXPECT_NE(run.err.find(path + ": is not a regular file"), std::string::npos) << run.err;
    }
  }
#endif
}

TEST(ToolOddFiles, DemoFailsWhenItsWritesFail) {
#ifdef _WIN32
  GTEST_SKIP() << "/dev/full is Linux";
#else
  TempDir dir;
  const ToolRun sound = RunTool({"demo", dir.path("sound")});
  EXPECT_EQ(sound.status, 0) << sound.err;
  // Logs on a device where every write fails with "no space".
  std::filesystem::create_directory(dir.path("full"));
  for (const char* name : {"system", "security", "traffic", "packet", "audit"}) {
    std::filesystem::create_symlink("/dev/full", dir.path(std::string("full/") + name + ".log"));
  }
  const ToolRun full = RunTool({"demo", dir.path("full")});
  EXPECT_EQ(full.status, 1) << full.out;
  EXPECT_NE(full.err.find("lorvan demo: no new record reached the system log"), std::string::npos)
      << full.err;
#endif
}

}  // namespace
}  // namespace lorvan::test
