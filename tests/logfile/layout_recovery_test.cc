// Recovering a main log's layout from byte images of the states a host's
// death can leave between the writes of one placement: each row is a header
// line and a data area, and the layout, slack and numbering that are found
// in them, or that none is (the log is salvaged then).
#include "logfile/layout_recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logfile/line_format.h"
#include "support/image_file.h"

namespace lorvan::test {
namespace {

using logfile::LayoutFound;
using logfile::LogHeader;
using logfile::LogLayout;

constexpr uint64_t kTime0 = 0x01da3b0000000000ull;

// The System line of record `n`, written at kTime0 + n; its message (no
// hex digits in it, so no spot inside the line reads like a record's
// start) sets its length: 74 bytes with the default.
std::string Line(uint32_t n, uint32_t message_length = 5) {
  const std::string message(message_length, static_cast<char>('k' + n % 10));
  const logfile::SystemLine line{n, 0, 0, message.data(), message_length, "src", 3, nullptr, 0};
  std::string out;
  logfile::AppendSystemLine(&out, line, logfile::SystemLineLength(line), kTime0 + n);
  return out;
}

// A padding line of `g` bytes.
std::string Pad(size_t g) { return std::string(g - 2, '\t') + "\r\n"; }

// Room for four 74-byte records and 30 bytes more.
constexpr uint32_t kMaxSize = 72 + 4 * 74 + 30;

LogHeader Header(uint32_t count, uint32_t wrap, uint32_t slack, uint64_t last) {
  LogHeader h = logfile::DefaultHeader(kLvSystem);
  h.max_size = kMaxSize;
  h.record_count = count;
  h.wrap_index = wrap;
  h.slack = slack;
  h.last_record_number = last;
  return h;
}

std::string Image(const LogHeader& h, const std::string& data) {
  char header[logfile::kHeaderSize];
  logfile::FormatHeader(h, header);
  return std::string(header, sizeof header) + data;
}

struct Row {
  const char* what;
  LogHeader header;
  std::string data;
  LayoutFound found;
  // What is found (unused for kNone):
  uint32_t count;
  uint32_t wrap;
  uint32_t slack;
  uint64_t last;
  std::vector<uint32_t> index;
  uint64_t pad_at;
};

std::vector<Row> Rows() {
  const std::string torn = Line(6, 21).substr(0, 40);  // a 90-byte line, cut short
  return {
      {"an unwrapped log as its header says", Header(3, 0, 0, 3), Line(1) + Line(2) + Line(3),
       LayoutFound::kAsHeaderSays, 3, 0, 0, 3, {72, 146, 220}, 0},
      {"an empty log's first line, no header yet", Header(0, 0, 0, 0), Line(1),
       LayoutFound::kPlacementOnDisk, 1, 0, 0, 1, {72}, 0},
      {"bytes past an empty log's first line are records cleared away", Header(0, 0, 0, 0),
       Line(1) + Line(2), LayoutFound::kAsHeaderSays, 0, 0, 0, 0, {72}, 0},
      {"a line appended after the newest, no header yet", Header(3, 0, 0, 3),
       Line(1) + Line(2) + Line(3) + Line(4), LayoutFound::kPlacementOnDisk, 4, 0, 0, 4,
       {72, 146, 220, 294}, 0},
      {"a wrapped log as its header says", Header(4, 1, 0, 5),
       Line(5) + Line(2) + Line(3) + Line(4), LayoutFound::kAsHeaderSays, 4, 1, 0, 5,
       {72, 146, 220, 294}, 0},
      {"a wrap to the start of the data area, no header yet", Header(4, 0, 0, 4),
       Line(5) + Line(2) + Line(3) + Line(4), LayoutFound::kPlacementOnDisk, 4, 1, 0, 5,
       {72, 146, 220, 294}, 0},
      {"a line after the newest of a wrapped log over the oldest, no header yet",
       Header(4, 1, 0, 5), Line(5) + Line(6) + Line(3) + Line(4), LayoutFound::kPlacementOnDisk,
       4, 2, 0, 6, {72, 146, 220, 294}, 0},
      {"a failed placement undone: padding over what it covered", Header(4, 1, 0, 5),
       Line(5) + Pad(74) + Line(3) + Line(4), LayoutFound::kPlacementOnDisk, 3, 1, 74, 5,
       {72, 220, 294}, 0},
      {"a wrap that blanked the oldest group and got no further", Header(4, 1, 0, 5),
       Line(5) + std::string(222, '\t'), LayoutFound::kPlacementOnDisk, 1, 0, 0, 5, {72}, 0},
      {"a line after the newest cut short: what it reached is lost", Header(4, 1, 0, 5),
       Line(5) + torn + Line(2).substr(40) + Line(3) + Line(4), LayoutFound::kPlacementOnDisk, 2,
       1, 148, 5, {72, 294}, 146},
      {"no record where the header says", Header(3, 0, 0, 3), "not a record line\r\n",
       LayoutFound::kNone, 0, 0, 0, 0, {}, 0},
      {"a wrap index past the record count", Header(2, 2, 0, 2), Line(1) + Line(2),
       LayoutFound::kNone, 0, 0, 0, 0, {}, 0},
  };
}

TEST(LayoutRecovery, FindsTheLayoutEachCutShortPlacementLeaves) {
  ASSERT_EQ(Line(1).size(), 74u);
  ASSERT_EQ(Line(6, 21).size(), 90u);
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.what);
    const std::string image = Image(row.header, row.data);
    ASSERT_LE(image.size(), kMaxSize);
    ImageFile file(image);
    LogLayout layout;
    const LayoutFound found =
        logfile::RecoverLayout(file.file(), kLvSystem, row.header, file.size(), &layout);
    ASSERT_EQ(found, row.found);
    if (found == LayoutFound::kNone) continue;
    EXPECT_EQ(layout.header.record_count, row.count);
    EXPECT_EQ(layout.header.wrap_index, row.wrap);
    EXPECT_EQ(layout.header.slack, row.slack);
    EXPECT_EQ(layout.header.last_record_number, row.last) << "the numbers the records keep";
    EXPECT_EQ(layout.header.max_size, kMaxSize);
    EXPECT_EQ(std::vector<uint32_t>(layout.index.begin(), layout.index.end()), row.index);
    EXPECT_EQ(layout.facts.size(), layout.index.size());
    EXPECT_EQ(layout.pad_at, row.pad_at);
  }
}

}  // namespace
}  // namespace lorvan::test
