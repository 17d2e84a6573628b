// The ways dump and tail list records: the one-line form, newest first, a
// window of write times, several logs merged in write-time order, and JSON
// that keeps 64-bit values whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lorvan.h"
#include "service/clorvan.h"
#include "support/temp_dir.h"
#include "tool/json_value.h"
#include "tool/sample_logs.h"
#include "tool/tool_runner.h"

namespace lorvan::test {
namespace {

// A record without a "number" member counts as 0 here, so it shows up as a mismatch in the
// comparisons.
std::vector<uint64_t> Numbers(const std::vector<JsonValue>& records) {
  std::vector<uint64_t> n;
  for (const JsonValue& r : records) n.push_back(r["number"].number());
  return n;
}

// Each test starts from a plain JSON dump of the System log, and the tests compare the other
// listings with that baseline.
class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    system_ = JsonLines(RunTool({"dump", "--json", logs_.Path(kLvSystem)}).out);
    // The tests index up to the fifth record and take pairs from the ends, so a short log must
    // stop them here.
    ASSERT_GT(system_.size(), 6u);
  }
  SampleLogs logs_;
  std::vector<JsonValue> system_;  // the System log's records, oldest first
};

TEST_F(Listing, ShortFormIsOneLineARecord) {
  const ToolRun run = RunTool({"dump", "-o", "short", logs_.Path(kLvSystem)});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), system_.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const JsonValue& r = system_[i];
    // The expected line is time, log name, number and message, one space apart. With a single log
    // no file name appears, unlike in the merged listing below.
    EXPECT_EQ(lines[i], r["time"].text + " system " + std::to_string(r["number"].number()) + " " +
                            r["message"].text);
  }
  // The Audit record's main text is its message too.
  const ToolRun audit = RunTool({"tail", "--output=short", "-n1", logs_.Path(kLvAudit)});
  ASSERT_EQ(Lines(audit.out).size(), 1u) << audit.out;
  EXPECT_NE(audit.out.find(" audit 3 audit message"), std::string::npos) << audit.out;
}

TEST_F(Listing, ReverseAndTimeWindows) {
  std::vector<uint64_t> forward = Numbers(system_);
  // The baseline turned round: the tool's reverse order must be its exact mirror, with no record
  // lost or repeated.
  std::vector<uint64_t> backward(forward.rbegin(), forward.rend());
  const std::string path = logs_.Path(kLvSystem);
  EXPECT_EQ(Numbers(JsonLines(RunTool({"dump", "--json", "--reverse", path}).out)), backward);
  // --last still picks the newest records under -r; only the printing order changes, so the first
  // two of backward are expected.
  EXPECT_EQ(Numbers(JsonLines(RunTool({"dump", "--json", "-r", "--last", "2", path}).out)),
            std::vector<uint64_t>(backward.begin(), backward.begin() + 2));

  // A window from the second record's write time to the fifth's.
  const std::string since = system_[1]["time"].text;
  const std::string until = system_[4]["time"].text;
  // Chosen by time, not as indexes 1 to 4, because neighbours may share a write time with either
  // end, and both ends are inclusive. Comparing text works as the times are UTC in one fixed-width
  // form, where string order is time order.
  std::vector<uint64_t> inside;
  for (const JsonValue& r : system_) {
    if (r["time"].text >= since && r["time"].text <= until) inside.push_back(r["number"].number());
  }
  EXPECT_EQ(Numbers(JsonLines(
                RunTool({"dump", "--json", "--since", since, "--until", until, path}).out)),
            inside);
  // The same moment written with an offset east of UTC.
  std::string shifted = since;
  const int hour = std::stoi(since.substr(11, 2));
  // Hour 23 is skipped, since adding one would also have to move the date.
  if (hour < 23) {
    const int next = hour + 1;
    // Two characters with no terminator, hence the explicit length in replace(). Hour 09 becomes
    // 10, and the final Z turns into +01:00, so T09:30:00Z and T10:30:00+01:00 name one moment.
    const char hh[2] = {static_cast<char>('0' + next / 10), static_cast<char>('0' + next % 10)};
    shifted.replace(11, 2, hh, 2);
    shifted.replace(shifted.size() - 1, 1, "+01:00");
    EXPECT_EQ(Numbers(JsonLines(
                  RunTool({"dump", "--json", "--since=" + shifted, "--until", until, path}).out)),
              inside)
        << shifted;
  }
  // tail gives the newest N inside the window.
  EXPECT_EQ(Numbers(JsonLines(RunTool({"tail", "--json", "-n", "2", "--until", until, path}).out)),
            std::vector<uint64_t>(inside.end() - 2, inside.end()));
  // Nothing before 1601 or past the end of a day.
  for (const char* bad : {"yesterday", "2027-13-01", "2027-01-05T24:00:00Z", "1600-12-31",
                          "2027-01-05T10:00:00+25:00"}) {
    const ToolRun run = RunTool({"dump", "--since", bad, path});
    // A malformed time must give status 2 and a message naming the option, not an empty listing
    // with status 0.
    EXPECT_EQ(run.status, 2) << bad;
    EXPECT_NE(run.err.find("--since needs an ISO 8601 time"), std::string::npos) << run.err;
  }
}

TEST_F(Listing, SeveralLogsMergeInWriteTimeOrderEachNamingItsFile) {
  std::vector<std::string> paths;
  size_t total = 0;
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    paths.push_back(logs_.Path(kind));
    // Counted log by log, so the merge can be checked for lost or doubled records.
    total += JsonLines(RunTool({"dump", "--json", logs_.Path(kind)}).out).size();
  }
  std::vector<std::string> args{"dump", "--json"};
  args.insert(args.end(), paths.begin(), paths.end());
  const ToolRun run = RunTool(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<JsonValue> merged = JsonLines(run.out);
  ASSERT_EQ(merged.size(), total);
  const char* const kinds[kLvKindCount] = {"system", "security", "traffic", "packet", "audit"};
  // Empty sorts before any time, so the first record passes. Equal times are allowed, as two logs
  // may be written in the same instant.
  std::string previous;
  for (const JsonValue& r : merged) {
    EXPECT_GE(r["time"].text, previous) << "write-time order";
    previous = r["time"].text;
    const auto at = std::find(paths.begin(), paths.end(), r["file"].text);
    // Must hold before the next line uses the position as an index. Paths were added in kind
    // order, so a path's position is also its kind.
    ASSERT_NE(at, paths.end()) << r["file"].text;
    EXPECT_EQ(r["log"].text, kinds[at - paths.begin()]);
  }
  // Newest first, and tail's newest N are the newest of all the logs.
  args.push_back("--reverse");
  const std::vector<JsonValue> reversed = JsonLines(RunTool(args).out);
  ASSERT_EQ(reversed.size(), total);
  // Only the times are compared: records of different logs may tie for newest, and either could
  // then come first.
  EXPECT_EQ(reversed.front()["time"].text, merged.back()["time"].text);
  std::vector<std::string> tail{"tail", "-o", "short", "-n", "3"};
  tail.insert(tail.end(), paths.begin(), paths.end());
  const std::vector<std::string> newest = Lines(RunTool(tail).out);
  ASSERT_EQ(newest.size(), 3u);
  // tail prints oldest first, so the newest record is the last of the three lines.
  EXPECT_EQ(newest[2].substr(0, merged.back()["time"].text.size()), merged.back()["time"].text);
  EXPECT_NE(newest[2].find(merged.back()["file"].text), std::string::npos) << newest[2];
}

// A double holds integers exactly only up to 2^53, so a reader using doubles would turn
// 9007199254740993 into 9007199254740992. Larger values are therefore expected in quotes.
TEST(ListingJson, SixtyFourBitValuesPastTwoToTheFiftyThreeAreStrings) {
  TempDir dir;
  const std::string path = dir.path("aud.log");
  ILorvan* service = LvCreateLorvan(nullptr, dir.path("sys.log").c_str(), dir.path("sec.log").c_str(),
                                    dir.path("tra.log").c_str(), dir.path("pkt.log").c_str(),
                                    path.c_str(), 0);
  ASSERT_NE(service, nullptr);
  auto record = std::make_unique<AuditRecord>();
  // Fields not set below are zero, so the record holds no stray memory.
  std::memset(record.get(), 0, sizeof *record);
  record->value1 = (uint64_t{1} << 53) - 1;  // still exact in a double
  record->value2 = (uint64_t{1} << 53) + 1;
  record->value3 = UINT64_MAX;
  ASSERT_EQ(static_cast<CLorvan*>(service)->WriteLogRecord(kLvAudit, record.get()), 0);
  // The service is gone before the tool opens the file, so this dump meets no live writer.
  LvDeleteLorvan(service);
  const ToolRun run = RunTool({"dump", "--json", path});
  ASSERT_EQ(run.status, 0) << run.err;
  // The raw output is searched because JsonValue::text is the same for 5 and "5". The closing
  // comma keeps a longer number from matching.
  EXPECT_NE(run.out.find("\"value1\":9007199254740991,"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"value2\":\"9007199254740993\","), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"value3\":\"18446744073709551615\","), std::string::npos) << run.out;
}

}  // namespace
}  // namespace lorvan::test
