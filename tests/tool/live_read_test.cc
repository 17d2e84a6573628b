// The reading commands on a log that another process writes about a
// thousand records a second into 64 KiB: each answer is sound every time.
// dump and tail print only records under their own numbers, and leave out
// (and say so) only records the writer overwrote while they were read;
// check and info never call the log damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tool/json_value.h"
#include "tool/tool_runner.h"
#include "tool/writer_child.h"

namespace lorvan::test {
namespace {

// The records of a dump or tail: each under its own number, in order; a
// gap only where the tool says records were overwritten.
void ExpectOwnNumbers(const ToolRun& run, const char* what) {
  uint64_t previous = 0;
  for (const JsonValue& r : JsonLines(run.out)) {
    const uint64_t n = r["number"].number();
    EXPECT_EQ(r["message"].text, WriterMessage(0, static_cast<uint32_t>(n - 1))) << what;
    if (previous != 0 && n != previous + 1) {
      EXPECT_NE(run.err.find("overwritten by the writer while they were read"), std::string::npos)
          << what << ": a gap after " << previous << " not told: " << run.err;
    }
    previous = n;
  }
}

TEST(ToolLiveRead, EveryCommandGivesASoundAnswerWhileTheLogIsWritten) {
  TempDir dir;
  const WriterJob job{dir.str(), 64 * 1024, 1, 4000, 1};
  PrepareWriterLogs(job);
  const std::string log = dir.path("sys.log");
  auto writer = StartWriter(job);
  ASSERT_NE(writer, nullptr);
  int runs = 0;
  for (; !std::filesystem::exists(DoneFile(job)) && runs < 100; ++runs) {
    const ToolRun dump = RunTool({"dump", "--json", log});
    EXPECT_EQ(dump.status, 0) << dump.err;
    ExpectOwnNumbers(dump, "dump");
    const ToolRun reverse = RunTool({"dump", "--json", "--reverse", "--last", "50", log});
    EXPECT_EQ(reverse.status, 0) << reverse.err;
    const ToolRun tail = RunTool({"tail", "--json", "-n", "20", log});
    EXPECT_EQ(tail.status, 0) << tail.err;
    ExpectOwnNumbers(tail, "tail");
    const ToolRun check = RunTool({"check", log});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const ToolRun info = RunTool({"info", log});
    EXPECT_EQ(info.status, 0) << info.out << info.err;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(runs, 0);
  ASSERT_EQ(writer->Wait(), 0);
  const ToolRun check = RunTool({"check", log});
  EXPECT_EQ(check.status, 0) << check.out;
}

// The same for an extension file: check, ext and info on it while the
// service adds entries.
TEST(ToolLiveRead, AnExtensionFileReadsSoundWhileItIsWritten) {
  TempDir dir;
  WriterJob job{dir.str(), 64 * 1024, 1, 2000, 1};
  job.extension = true;
  PrepareWriterLogs(job);
  const std::string file = dir.path("web.log");
  auto writer = StartWriter(job);
  ASSERT_NE(writer, nullptr);
  int runs = 0;
  for (; !std::filesystem::exists(DoneFile(job)) && runs < 100; ++runs) {
    if (!std::filesystem::exists(file) || std::filesystem::file_size(file) == 0) continue;
    const ToolRun check = RunTool({"check", file});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const ToolRun ext = RunTool({"ext", "--json", file});
    EXPECT_EQ(ext.status, 0) << ext.err;
    JsonValue value;
    std::string error;
    EXPECT_TRUE(ParseJson(ext.out, &value, &error)) << error;
    const ToolRun info = RunTool({"info", file});
    EXPECT_EQ(info.status, 0) << info.out << info.err;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(runs, 0);
  ASSERT_EQ(writer->Wait(), 0);
  EXPECT_EQ(RunTool({"check", file}).status, 0);
}

}  // namespace
}  // namespace lorvan::test
