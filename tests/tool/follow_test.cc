// The tool on a log that another process is writing: tail -f follows it
// across wraps and a ClearLog, tells what it could not show in the stream,
// goes on after a cursor, and the other commands read the log meanwhile
// without harm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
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

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The records of tail's JSON output, and the lines that tell records lost.
struct Stream {
  std::vector<JsonValue> records;
  std::vector<JsonValue> gaps;
};

Stream ParseStream(const std::string& text) {
  Stream stream;
  for (JsonValue& line : JsonLines(text)) {
    if (line.has("gap")) {
      EXPECT_FALSE(line.has("number")) << "a gap line is no record";
      stream.gaps.push_back(std::move(line));
    } else {
      stream.records.push_back(std::move(line));
    }
  }
  return stream;
}

// "number message" of each record.
std::vector<std::string> NumbersAndMessages(const std::vector<JsonValue>& records) {
  std::vector<std::string> got;
  for (const JsonValue& r : records) got.push_back(r["number"].text + " " + r["message"].text);
  return got;
}

// A host in the test process writing System records into a log of the
// given size (the logs are made by PrepareWriterLogs).
class Host {
 public:
  explicit Host(const std::string& dir) {
    const std::string p[kLvKindCount] = {dir + "/sys.log", dir + "/sec.log", dir + "/tra.log",
                                         dir + "/pkt.log", dir + "/aud.log"};
    service_ = LvCreateLorvan(nullptr, p[0].c_str(), p[1].c_str(), p[2].c_str(), p[3].c_str(),
                              p[4].c_str(), 0);
  }
  ~Host() {
    if (service_ != nullptr) LvDeleteLorvan(service_);
  }
  bool ok() const { return service_ != nullptr; }
  // Records "host seq S" for S in [from, to).
  void Write(uint32_t from, uint32_t to) {
    for (uint32_t seq = from; seq < to; ++seq) {
      const std::string message = Message(seq);
      ASSERT_EQ(service_->AddSystemRecord(seq, 0, "host", 0, message.c_str(), "data", 4), 0);
    }
  }
  void Clear() { service_->ClearLog(kLvSystem); }
  static std::string Message(uint32_t seq) { return "host seq " + std::to_string(seq); }

 private:
  ILorvan* service_ = nullptr;
};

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

  // Every record of both passes, once, in order, each with its own number,
  // and the clear told in the stream: nothing of the first pass was lost.
  const Stream stream = ParseStream(tail.Out());
  const std::vector<std::string> got = NumbersAndMessages(stream.records);
  ASSERT_EQ(stream.gaps.size(), 1u) << tail.Out();
  EXPECT_EQ(stream.gaps[0]["gap"].text, "cleared");
  EXPECT_EQ(stream.gaps[0]["lost"].number(), 0u);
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

// A write time as a number of 100 ns units of the day, from the JSON
// "time" (ISO 8601, the fraction as long as it needs to be).
uint64_t TimeOfDay(const std::string& iso) {
  const size_t t = iso.find('T');
  if (t == std::string::npos || iso.size() < t + 9) return 0;
  uint64_t value = std::stoull(iso.substr(t + 1, 2)) * 3600 + std::stoull(iso.substr(t + 4, 2)) * 60 +
                   std::stoull(iso.substr(t + 7, 2));
  std::string fraction;
  if (iso.size() > t + 9 && iso[t + 9] == '.') {
    for (size_t i = t + 10; i < iso.size() && std::isdigit(static_cast<unsigned char>(iso[i])); ++i) {
      fraction.push_back(iso[i]);
    }
  }
  fraction.resize(7, '0');
  return value * 10000000 + std::stoull(fraction);
}

// Two logs written at once by two processes, one of them cleared between
// its passes, followed by one tail: every record of each once and in its
// order, all of them in write-time order, each naming its file, and the
// clear told in the stream as the cleared log's.
TEST(ToolFollow, SeveralLogsAreFollowedMergedInWriteTimeOrder) {
  SKIP_WITHOUT_SIGNALS();
  TempDir dir_a;
  TempDir dir_b;
  const WriterJob job_a{dir_a.str(), 72 + 400 * kRecordBytes, 2, 120, kWriterPauseMs,
                        /*handshake=*/true};
  const WriterJob job_b{dir_b.str(), 72 + 400 * kRecordBytes, 1, 150, kWriterPauseMs};
  PrepareWriterLogs(job_a);
  PrepareWriterLogs(job_b);
  const std::string log_a = dir_a.path("sys.log");
  const std::string log_b = dir_b.path("sys.log");
  auto writer_a = StartWriter(job_a);
  auto writer_b = StartWriter(job_b);
  ASSERT_NE(writer_a, nullptr);
  ASSERT_NE(writer_b, nullptr);
  // Both logs hold records when tail starts, so that its backlog is merged
  // as well as what comes after it: polls until the newest record of a log
  // is its writer's `seq` or later.
  const auto past = [&](const std::string& log, uint32_t seq) {
    for (int tries = 0; tries < 3000; ++tries) {
      const std::string out = RunTool({"dump", "--json", "--last", "1", log}).out;
      const size_t at = out.find("seq ");
      if (at != std::string::npos && std::stoul(out.substr(at + 4)) >= seq) return true;
    }
    return false;
  };
  ASSERT_TRUE(past(log_a, 20));
  ASSERT_TRUE(past(log_b, 20));
  Background tail(ToolPath(),
                  {"tail", "-f", "--json", "-n", "1000", "--interval", "20", log_a, log_b});
  ASSERT_TRUE(tail.started());
  const auto shows = [&](const WriterJob& job, uint32_t pass) {
    const std::string last = "\"message\":\"" + WriterMessage(pass, job.per_pass - 1) + "\"";
    return tail.WaitForOutput([&](const std::string& out) { return Contains(out, last); }, 60000);
  };
  EXPECT_TRUE(shows(job_a, 0)) << tail.Err();
  SignalWithFile(GoFile(job_a, 1));
  ASSERT_EQ(writer_a->Wait(), 0);
  ASSERT_EQ(writer_b->Wait(), 0);
  EXPECT_TRUE(shows(job_a, 1)) << tail.Err();
  EXPECT_TRUE(shows(job_b, 0)) << tail.Err();
  tail.child()->Interrupt();
  EXPECT_EQ(tail.Wait(10000), 0);

  const Stream stream = ParseStream(tail.Out());
  std::vector<std::string> got_a;
  std::vector<std::string> got_b;
  uint64_t previous = 0;
  size_t out_of_order = 0;
  for (const JsonValue& r : stream.records) {
    ASSERT_TRUE(r.has("file")) << "each record names its log";
    const std::string file = r["file"].text;
    ASSERT_TRUE(file == log_a || file == log_b) << file;
    (file == log_a ? got_a : got_b).push_back(r["number"].text + " " + r["message"].text);
    const uint64_t time = TimeOfDay(r["time"].text);
    if (time < previous) ++out_of_order;
    previous = std::max(previous, time);
  }
  EXPECT_EQ(out_of_order, 0u) << tail.Out();
  std::vector<std::string> expected_a;
  for (uint32_t pass = 0; pass < job_a.passes; ++pass) {
    for (uint32_t seq = 0; seq < job_a.per_pass; ++seq) {
      expected_a.push_back(std::to_string(seq + 1) + " " + WriterMessage(pass, seq));
    }
  }
  std::vector<std::string> expected_b;
  for (uint32_t seq = 0; seq < job_b.per_pass; ++seq) {
    expected_b.push_back(std::to_string(seq + 1) + " " + WriterMessage(0, seq));
  }
  EXPECT_EQ(got_a, expected_a);
  EXPECT_EQ(got_b, expected_b);
  ASSERT_EQ(stream.gaps.size(), 1u) << tail.Out();
  EXPECT_EQ(stream.gaps[0]["gap"].text, "cleared");
  EXPECT_EQ(stream.gaps[0]["file"].text, log_a);
  EXPECT_TRUE(Contains(tail.Err(), log_a + ": the log was cleared")) << tail.Err();
}

// A cursor keeps the place in one log: with several files it is refused.
TEST(ToolFollow, ACursorFileWithSeveralLogsIsRefused) {
  TempDir dir;
  const WriterJob job{dir.str(), 100000, 1, 0, 0};
  PrepareWriterLogs(job);
  for (const char* follow : {"", "-f"}) {
    std::vector<std::string> args = {"tail", "--json", "--cursor-file", dir.path("c"),
                                     dir.path("sys.log"), dir.path("sec.log")};
    if (*follow != 0) args.insert(args.begin() + 1, follow);
    const ToolRun r = RunTool(args, 30000);
    EXPECT_EQ(r.status, 2) << follow;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(r.err, "name one file with it")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path("c")));
  }
}

// A cursor file carries a reader from one run to the next: each run shows
// what came after the last one, the records lost in between are told in
// the stream with their numbers, and a cleared log is read from its start.
TEST(ToolFollow, ACursorGoesOnWhereTheLastRunStopped) {
  TempDir dir;
  const WriterJob job{dir.str(), 72 + 80 * kRecordBytes, 1, 0, 0};
  PrepareWriterLogs(job);
  const std::string log = dir.path("sys.log");
  const std::string cursor = dir.path("sys.cursor");
  Host host(dir.str());
  ASSERT_TRUE(host.ok());
  host.Write(0, 50);
  const auto run = [&](const std::string& backlog) {
    const ToolRun r = RunTool({"tail", "--json", "-n", backlog, "--cursor-file", cursor, log});
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  };
  // The first run starts from its backlog and keeps its place.
  EXPECT_EQ(ParseStream(run("0").out).records.size(), 0u);
  ASSERT_TRUE(std::filesystem::exists(cursor));
  host.Write(50, 80);
  Stream next = ParseStream(run("1000").out);
  ASSERT_EQ(next.records.size(), 30u) << "the cursor, not the backlog, says where to start";
  EXPECT_EQ(next.records.front()["number"].number(), 51u);
  EXPECT_EQ(next.records.back()["message"].text, Host::Message(79));
  EXPECT_EQ(run("1000").out, "") << "nothing new, nothing shown";

  // 200 more into a log of about 80: the oldest of them are gone.
  host.Write(80, 280);
  const ToolRun wrapped = run("1000");
  next = ParseStream(wrapped.out);
  ASSERT_EQ(next.gaps.size(), 1u) << wrapped.out;
  ASSERT_FALSE(next.records.empty());
  const uint64_t first_shown = next.records.front()["number"].number();
  EXPECT_EQ(next.gaps[0]["gap"].text, "overwritten");
  EXPECT_EQ(next.gaps[0]["first"].number(), 81u);
  EXPECT_EQ(next.gaps[0]["last"].number(), first_shown - 1);
  EXPECT_EQ(next.gaps[0]["lost"].number(), first_shown - 81);
  EXPECT_EQ(next.records.back()["number"].number(), 280u);
  EXPECT_EQ(next.records.size(), 280 - first_shown + 1);
  EXPECT_TRUE(Contains(wrapped.err, "records were overwritten before they could be read"))
      << wrapped.err;
  EXPECT_TRUE(wrapped.out.find("\"gap\"") < wrapped.out.find("\"number\""))
      << "the gap stands where the records are missing";

  // A cleared log that holds as many records as before is another log.
  host.Clear();
  host.Write(1000, 1280);
  const ToolRun cleared = run("0");
  next = ParseStream(cleared.out);
  ASSERT_EQ(next.gaps.size(), 2u) << cleared.out;
  EXPECT_EQ(next.gaps[0]["gap"].text, "cleared");
  EXPECT_EQ(next.gaps[1]["gap"].text, "overwritten");
  EXPECT_EQ(next.gaps[1]["first"].number(), 1u);
  ASSERT_FALSE(next.records.empty());
  EXPECT_EQ(next.records.back()["message"].text, Host::Message(1279));
  EXPECT_EQ(next.records.front()["number"].number(), next.gaps[1]["last"].number() + 1);
}

// A cursor file that does not read as one is refused: the reader neither
// starts over nor skips ahead, and the file is left for the user.
TEST(ToolFollow, ACursorFileThatDoesNotReadIsRefused) {
  TempDir dir;
  const WriterJob job{dir.str(), 100000, 1, 0, 0};
  PrepareWriterLogs(job);
  Host host(dir.str());
  ASSERT_TRUE(host.ok());
  host.Write(0, 5);
  const std::string cursor = dir.path("sys.cursor");
  const std::string good = "lorvan-cursor 1 kind=0 number=3 time=0000000000000001 offset=72 length=80\n";
  for (const std::string& text : {good.substr(0, good.size() - 1), good.substr(0, 30),
                                  std::string(), std::string("garbage\n"),
                                  std::string("lorvan-cursor 1 kind=9 number=3 time=1 offset=72 length=80\n")}) {
    {
      std::FILE* f = std::fopen(cursor.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    for (const char* follow : {"", "-f"}) {
      std::vector<std::string> args = {"tail", "--json", "--cursor-file", cursor,
                                       dir.path("sys.log")};
      if (*follow != 0) args.insert(args.begin() + 1, follow);
      const ToolRun r = RunTool(args, 30000);
      EXPECT_EQ(r.status, 2) << "\"" << text << "\" " << follow << r.out;
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(Contains(r.err, "does not hold a cursor")) << r.err;
    }
  }
}

// A ClearLog that comes before tail -f -n 0 has printed anything is seen:
// every record of the new log is shown.
TEST(ToolFollow, AClearBeforeTheFirstRecordShownIsSeen) {
  SKIP_WITHOUT_SIGNALS();
  TempDir dir;
  const WriterJob job{dir.str(), 100000, 1, 0, 0};
  PrepareWriterLogs(job);
  Host host(dir.str());
  ASSERT_TRUE(host.ok());
  host.Write(0, 5);
  const std::string cursor = dir.path("sys.cursor");
  Background tail(ToolPath(), {"tail", "-f", "--json", "-n", "0", "--cursor-file", cursor,
                               dir.path("sys.log")});
  ASSERT_TRUE(tail.started());
  // The cursor is written once tail has taken its place.
  ASSERT_TRUE(WaitForFile(cursor)) << tail.Err();
  host.Clear();
  host.Write(100, 108);
  const std::string last = "\"message\":\"" + Host::Message(107) + "\"";
  EXPECT_TRUE(tail.WaitForOutput([&](const std::string& out) { return Contains(out, last); },
                                 30000))
      << tail.Out() << tail.Err();
  tail.child()->Terminate();
  EXPECT_EQ(tail.Wait(10000), 0);
  const Stream stream = ParseStream(tail.Out());
  std::vector<std::string> expected;
  for (uint32_t seq = 100; seq < 108; ++seq) {
    expected.push_back(std::to_string(seq - 99) + " " + Host::Message(seq));
  }
  EXPECT_EQ(NumbersAndMessages(stream.records), expected) << tail.Out();
  ASSERT_EQ(stream.gaps.size(), 1u) << tail.Out();
  EXPECT_EQ(stream.gaps[0]["gap"].text, "cleared");
}

// A log removed and made again under the same name is another log: tail -f
// notices the new file and shows it from its first record.
TEST(ToolFollow, ALogMadeAgainUnderItsNameIsFollowed) {
  SKIP_WITHOUT_SIGNALS();
  TempDir dir;
  const WriterJob job{dir.str(), 100000, 1, 0, 0};
  PrepareWriterLogs(job);
  const std::string log = dir.path("sys.log");
  auto host = std::make_unique<Host>(dir.str());
  ASSERT_TRUE(host->ok());
  host->Write(0, 5);
  Background tail(ToolPath(), {"tail", "-f", "--json", "-n", "100", log});
  ASSERT_TRUE(tail.started());
  const auto shows = [&](uint32_t seq) {
    const std::string text = "\"message\":\"" + Host::Message(seq) + "\"";
    return tail.WaitForOutput([&](const std::string& out) { return Contains(out, text); }, 30000);
  };
  ASSERT_TRUE(shows(4)) << tail.Err();
  host.reset();
  std::filesystem::remove(log);
  host = std::make_unique<Host>(dir.str());
  ASSERT_TRUE(host->ok());
  host->Write(10, 13);
  EXPECT_TRUE(shows(12)) << tail.Out() << tail.Err();
  tail.child()->Terminate();
  EXPECT_EQ(tail.Wait(10000), 0);
  const Stream stream = ParseStream(tail.Out());
  const std::vector<std::string> expected = {
      "1 " + Host::Message(0), "2 " + Host::Message(1),  "3 " + Host::Message(2),
      "4 " + Host::Message(3), "5 " + Host::Message(4),  "1 " + Host::Message(10),
      "2 " + Host::Message(11), "3 " + Host::Message(12)};
  EXPECT_EQ(NumbersAndMessages(stream.records), expected);
  ASSERT_EQ(stream.gaps.size(), 1u) << tail.Out();
  EXPECT_EQ(stream.gaps[0]["gap"].text, "cleared");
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
