// The tool on a log that another process is writing: tail -f follows it
// across wraps and a ClearLog, and the other commands read it meanwhile
// without harm.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "lorvan.h"
#include "support/temp_dir.h"
#include "tool/json_value.h"
#include "tool/tool_runner.h"
#include "tool/writer_child.h"

namespace lorvan::test {
namespace {

constexpr uint32_t kRecordBytes = 100;  // about, for a writer record

// The writer's pause between records.  The follower must read each record
// before about 80 later ones cover it; a sanitizer build of the tool runs
// several times slower, so the writer gives it more time there.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kWriterPauseMs = 20;
#else
constexpr uint32_t kWriterPauseMs = 4;
#endif

std::vector<JsonValue> JsonLines(const std::string& text) {
  std::vector<JsonValue> values;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    JsonValue value;
    std::string error;
    EXPECT_TRUE(ParseJson(line, &value, &error)) << error << " in: " << line;
    values.push_back(std::move(value));
  }
  return values;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

#ifdef _WIN32
#define SKIP_WITHOUT_SIGNALS() GTEST_SKIP() << "a Windows child without a console gets no SIGINT"
#else
#define SKIP_WITHOUT_SIGNALS() (void)0
#endif

TEST(ToolFollow, FollowsAWriterAcrossWrapsAndAClear) {
  SKIP_WITHOUT_SIGNALS();
  TempDir dir;
  // The log holds about 80 records; each pass writes 200, so it wraps
  // twice a pass, and the pass after the first starts with a ClearLog once
  // tail has shown the whole first pass.
  const WriterJob job{dir.str(), 72 + 80 * kRecordBytes, 2, 200, kWriterPauseMs,
                     /*handshake=*/true};
  PrepareWriterLogs(job);
  const std::string log = dir.path("sys.log");
  Background tail(ToolPath(), {"tail", "-f", "--json", "-n", "1000", "--interval", "20", log});
  ASSERT_TRUE(tail.started());
  auto writer = StartWriter(job);
  ASSERT_NE(writer, nullptr);
  const std::string end_of_pass = "\"message\":\"" + WriterMessage(0, job.per_pass - 1) + "\"";
  EXPECT_TRUE(tail.WaitForOutput(
      [&](const std::string& out) { return Contains(out, end_of_pass); }, 60000))
      << tail.Err();
  SignalWithFile(GoFile(job, 1));
  ASSERT_EQ(writer->Wait(), 0);

  const std::string last = "\"message\":\"" + WriterMessage(1, job.per_pass - 1) + "\"";
  EXPECT_TRUE(tail.WaitForOutput([&](const std::string& out) { return Contains(out, last); }, 30000))
      << tail.Err();
  tail.child()->Interrupt();
  EXPECT_EQ(tail.Wait(10000), 0) << "SIGINT ends tail -f with status 0";

  // Every record of both passes, once, in order, each with its own number.
  const std::vector<JsonValue> records = JsonLines(tail.Out());
  std::vector<std::string> got;
  for (const JsonValue& r : records) {
    got.push_back(r["number"].text + " " + r["message"].text);
  }
  std::vector<std::string> expected;
  for (uint32_t pass = 0; pass < job.passes; ++pass) {
    for (uint32_t seq = 0; seq < job.per_pass; ++seq) {
      expected.push_back(std::to_string(seq + 1) + " " + WriterMessage(pass, seq));
    }
  }
  // The first difference, if any, is what tells.
  size_t same = 0;
  while (same < got.size() && same < expected.size() && got[same] == expected[same]) ++same;
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_EQ(same, expected.size()) << "record " << same << ": got \""
                                   << (same < got.size() ? got[same] : "nothing") << "\", expected \""
                                   << (same < expected.size() ? expected[same] : "nothing") << "\"\n"
                                   << tail.Err();
  EXPECT_TRUE(Contains(tail.Err(), log + ": the log was cleared")) << tail.Err();
  EXPECT_FALSE(Contains(tail.Err(), "overwritten before")) << tail.Err();
}

TEST(ToolFollow, SigtermEndsItWithStatusZero) {
  SKIP_WITHOUT_SIGNALS();
  TempDir dir;
  const WriterJob job{dir.str(), 100000, 1, 1, 0};
  PrepareWriterLogs(job);
  ASSERT_EQ(StartWriter(job)->Wait(), 0);
  Background tail(ToolPath(), {"tail", "-f", "-n", "1", "--interval", "10", dir.path("sys.log")});
  // The record shows once it follows (and catches the signals).
  ASSERT_TRUE(tail.WaitForOutput(
      [&](const std::string& out) { return Contains(out, WriterMessage(0, 0)); }, 30000))
      << tail.Err();
  tail.child()->Terminate();
  EXPECT_EQ(tail.Wait(10000), 0);
  EXPECT_EQ(tail.Out().rfind("record 1  offset 72  length ", 0), 0u) << tail.Out();
}

// dump, check and info on a log that is being written: each gives a
// status and sane output every time, and the log is sound at the end.
TEST(ToolFollow, OtherCommandsReadALogWhileItIsWritten) {
  TempDir dir;
  const WriterJob job{dir.str(), 72 + 40 * kRecordBytes, 1, 400, 1};
  PrepareWriterLogs(job);
  const std::string log = dir.path("sys.log");
  auto writer = StartWriter(job);
  ASSERT_NE(writer, nullptr);
  int runs = 0;
  for (; !std::filesystem::exists(DoneFile(job)) && runs < 200; ++runs) {
    const ToolRun dump = RunTool({"dump", "--json", log});
    ASSERT_TRUE(dump.status == 0 || dump.status == 1) << dump.status << " " << dump.err;
    for (const JsonValue& r : JsonLines(dump.out)) {
      EXPECT_EQ(r["message"].text, WriterMessage(0, static_cast<uint32_t>(r["number"].number() - 1)))
          << "dump never shows a record under another's number";
    }
    const ToolRun check = RunTool({"check", log});
    EXPECT_TRUE(check.status == 0 || check.status == 1) << check.status << " " << check.err;
    const ToolRun info = RunTool({"info", log});
    EXPECT_TRUE(info.status == 0 || info.status == 1) << info.status << " " << info.err;
  }
  EXPECT_GT(runs, 0);
  ASSERT_EQ(writer->Wait(), 0);
  const ToolRun check = RunTool({"check", log});
  EXPECT_EQ(check.status, 0) << check.out;
  const ToolRun tail = RunTool({"tail", "--json", "-n", "1", log});
  const std::vector<JsonValue> newest = JsonLines(tail.out);
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0]["message"].text, WriterMessage(0, job.per_pass - 1));
}

}  // namespace
}  // namespace lorvan::test
