// The circular log file: format, placement, reading, and reopening.
#include <gtest/gtest.h>

#include <cinttypes>
#include <string>
#include <vector>

#include "extension/log_fixture.h"
#include "support/capture_sink.h"

namespace {

using lorvan::extension::CircularLogFile;
using lorvan::test::CaptureSink;
using lorvan::test::FakeClock;
using lorvan::test::kFixedNow;
using lorvan::test::IsWholeEntry;
using lorvan::test::LogOnFile;
using lorvan::test::ScopedSink;

// Data lengths that give lines of 100 and 250 bytes.
constexpr size_t k100 = 29;
constexpr size_t k250 = 179;

std::string Hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

std::string HeaderOf(uint32_t size, uint32_t free, uint32_t count, uint32_t read,
                     uint32_t written, uint32_t age) {
  return Hex8(size) + "\t" + Hex8(free) + "\t" + Hex8(count) + "\t" + Hex8(read) + "\t" +
         Hex8(written) + "\t" + Hex8(age) + "\r\n";
}

TEST(CircularLogFileFormat, FirstEntryOfANewFileIsByteExact) {
  FakeClock clock(kFixedNow);
  LogOnFile log(400, 7);
  EXPECT_EQ(log.Contents(), "") << "a new file has no header until the first entry";
  const uint8_t data[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  ASSERT_EQ(log->WriteEntry(0, 0x1122334455667788ULL, 0xabcdef01u, 10, data), 0);

  char prefix[80];
  std::snprintf(prefix, sizeof prefix, "%08x\t%016" PRIx64 "\t%016" PRIx64 "\t%016" PRIx64 "\t%08x",
                80u, kFixedNow, kFixedNow, uint64_t{0x1122334455667788ULL}, 0xabcdef01u);
  const std::string line = std::string(prefix) + "\t0123456789\r\n";
  ASSERT_EQ(line.size(), 81u);
  EXPECT_EQ(log.Contents(), HeaderOf(400, 400 - 81, 1, 0xffffffff, 0, 7) + line);
  EXPECT_EQ(log->data_start(), 55u);
  ASSERT_EQ(log->slots().size(), 1u);
  EXPECT_EQ(log->slots()[0].offset, 55u);
  EXPECT_EQ(log->slots()[0].length, 81u);

  std::vector<char> buffer(81);
  uint64_t size = 81;
  ASSERT_EQ(log->ReadEntry(0, buffer.data(), &size), 0);
  EXPECT_EQ(std::string(buffer.data(), size), line) << "the whole line, no terminating zero";
  EXPECT_EQ(log.Header(), HeaderOf(400, 400, 1, 0, 0, 7));
}

TEST(CircularLogFileFormat, ConstructionAndRebuildMessages) {
  CaptureSink sink;
  ScopedSink scoped(&sink);
  {
    LogOnFile log(0, 0);
    EXPECT_EQ(log->size_limit(), 524288);
    EXPECT_EQ(log->age_days(), 30);
    std::vector<std::string> expected = {
        "<CircularLogFile> using default log file size of 524288\n",
        "<CircularLogFile> set log file size to 524288\n",
        "<BuildEntryOffsetArray> starting\n",
        "<BuildEntryOffsetArray> completed. Array enties: 0\n"};
    EXPECT_EQ(sink.messages(), expected);
    ASSERT_EQ(log.Write(1, 5), 0);
    ASSERT_EQ(log.Write(2, 5), 0);
    uint64_t count = 0, bytes = 0;
    ASSERT_TRUE(log->GetOffsetArraySummary(&count, &bytes));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(bytes, 152u);
    EXPECT_TRUE(sink.Received("<GetOffsetArraySummary> Rec Count: 2  Byte Count: 152\n"));
  }
  CaptureSink second;
  ScopedSink scoped2(&second);
  LogOnFile log(1000);
  EXPECT_TRUE(second.Received("<CircularLogFile> using server-configured log file size of 1000\n"));
  EXPECT_TRUE(second.Received("<CircularLogFile> set log file size to 1000\n"));
}

TEST(CircularLogFileRead, ResultCodes) {
  LogOnFile log(1000);
  std::vector<char> buffer(200);
  uint64_t size = buffer.size();
  EXPECT_EQ(log->ReadEntry(0, buffer.data(), &size), 8) << "nothing written";
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(log.Write(1, k100), 0);
  ASSERT_EQ(log.Write(2, k100), 0);

  EXPECT_EQ(log->ReadEntry(0, nullptr, &size), -113);
  EXPECT_EQ(log->ReadEntry(0, buffer.data(), nullptr), -113);
  size = buffer.size();
  EXPECT_EQ(log->ReadEntry(2, buffer.data(), &size), -107);
  size = 99;
  EXPECT_EQ(log->ReadEntry(0, buffer.data(), &size), -102) << "one byte short";
  EXPECT_EQ(log->GetLastReadIndex(), -1) << "a refused read moves nothing";

  // Reading any slot makes it the last read one, even out of order.
  size = buffer.size();
  ASSERT_EQ(log->ReadEntry(1, buffer.data(), &size), 0);
  EXPECT_TRUE(IsWholeEntry(std::string(buffer.data(), size), 2, k100));
  EXPECT_EQ(log->GetLastReadIndex(), 1);
  for (uint32_t index : {0u, 1u, 5u, 0xffffffffu}) {
    size = buffer.size();
    EXPECT_EQ(log->ReadEntry(index, buffer.data(), &size), 8) << index;
    EXPECT_EQ(size, 0u);
  }
}

TEST(CircularLogFileRead, UnusableFileRefusesEverything) {
  CircularLogFile log(nullptr, 30, 1000);
  EXPECT_FALSE(log.IsUsable());
  const uint8_t data[1] = {'x'};
  EXPECT_EQ(log.WriteEntry(0, 0, 0, 1, data), -108);
  char buffer[100];
  uint64_t size = sizeof buffer;
  EXPECT_EQ(log.ReadEntry(0, buffer, &size), -108);
  uint64_t count, bytes;
  EXPECT_FALSE(log.GetOffsetArraySummary(&count, &bytes));
}

TEST(CircularLogFileWrite, NullDataIsRefusedWithoutTouchingTheFile) {
  LogOnFile log(1000);
  ASSERT_EQ(log.Write(1, k100), 0);
  const std::string before = log.Contents();
  EXPECT_EQ(log->WriteEntry(0, 0, 0, 0, nullptr), -113);
  EXPECT_EQ(log.Contents(), before);
}

// 55 + 4 * 100 = 455: rules 3 and 6 may fill the file exactly, rule 4 may not.
TEST(CircularLogFileWrite, RefusesWhenFullAndWrapsOnceRead) {
  LogOnFile log(455);
  for (uint32_t seq = 0; seq < 4; ++seq) ASSERT_EQ(log.Write(seq, k100), 0) << seq;
  EXPECT_EQ(log.Write(4, k100), -102) << "nothing read: no room";
  EXPECT_EQ(log.Write(4, 0), -102);
  std::string line;
  ASSERT_EQ(log.ReadNext(&line), 0);
  EXPECT_EQ(log.Write(4, k100), -102) << "the one read entry does not span more than needed";
  ASSERT_EQ(log.ReadNext(&line), 0);
  ASSERT_EQ(log.Write(4, k100), 0) << "two read entries span 200 bytes > 100";
  EXPECT_EQ(log->last_written(), 0);
  EXPECT_EQ(log->slots()[0].offset, 55u);
  EXPECT_TRUE(IsWholeEntry(log.Contents().substr(55, 100), 4, k100));
  EXPECT_EQ(log.Write(5, k100), -102) << "reader only two slots ahead of the writer";
}

TEST(CircularLogFileWrite, SummaryAfterAWrapPastTheLastSlot) {
  LogOnFile log(455);
  std::string line;
  for (uint32_t seq = 0; seq < 4; ++seq) ASSERT_EQ(log.Write(seq, k100), 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(log.ReadNext(&line), 0);
  ASSERT_EQ(log.Write(4, k100), 0);
  ASSERT_EQ(log.Write(5, k100 + 10), 0);
  uint64_t count = 0, bytes = 0;
  ASSERT_TRUE(log->GetOffsetArraySummary(&count, &bytes));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(bytes, 210u);
}

// After a wrap the slots left over from the pass before must never reach
// the consumer again: here rule 4 wraps one slot short of the old end.
TEST(CircularLogFileWrite, AWrapDropsTheSlotsOfTheOldPass) {
  LogOnFile log(455);
  std::string line;
  uint32_t expected = 0;
  auto consume = [&]() {
    ASSERT_EQ(log.ReadNext(&line), 0);
    EXPECT_TRUE(IsWholeEntry(line, expected, k100));
    ++expected;
  };
  for (uint32_t seq = 0; seq < 4; ++seq) ASSERT_EQ(log.Write(seq, k100), 0);
  for (int i = 0; i < 4; ++i) consume();
  ASSERT_EQ(log.Write(4, k100), 0);  // wraps to slot 0
  consume();
  ASSERT_EQ(log.Write(5, k100), 0);
  ASSERT_EQ(log.Write(6, k100), 0);
  consume();  // 5 read, 6 unread: the next entry wraps again, before slot 3
  ASSERT_EQ(log.Write(7, k100), 0);
  EXPECT_EQ(log->last_written(), 0);
  consume();  // 6
  consume();  // 7, not the old entry 3 of the first pass
  EXPECT_EQ(log.ReadNext(&line), 8);
  log.Reopen();
  EXPECT_EQ(log.ReadNext(&line), 8);
}

// A wrap must never make the last written slot equal the last read one:
// that says "all read" and would hand the unread slots to the writer.
TEST(CircularLogFileWrite, AWrapNeverLandsOnTheLastReadSlot) {
  std::string line;
  {
    SCOPED_TRACE("slot 0 read, slots 1 and 2 unread");
    LogOnFile log(555);
    ASSERT_EQ(log.Write(0, 229), 0);  // 300 bytes
    ASSERT_EQ(log.Write(1, k100), 0);
    ASSERT_EQ(log.Write(2, k100), 0);
    ASSERT_EQ(log.ReadNext(&line), 0);
    EXPECT_EQ(log.Write(3, k100), -102) << "would fit in slot 0's space, but 1 and 2 are unread";
    ASSERT_EQ(log.ReadNext(&line), 0);
    EXPECT_TRUE(IsWholeEntry(line, 1, k100));
    ASSERT_EQ(log.Write(3, k100), 0);
    for (uint32_t seq : {2u, 3u}) {
      ASSERT_EQ(log.ReadNext(&line), 0);
      EXPECT_TRUE(IsWholeEntry(line, seq, k100));
    }
    EXPECT_EQ(log.ReadNext(&line), 8);
  }
  {
    SCOPED_TRACE("a pass of one slot, read");
    LogOnFile log(400);
    ASSERT_EQ(log.Write(0, k250), 0);
    ASSERT_EQ(log.ReadNext(&line), 0);
    ASSERT_EQ(log.Write(1, 129), 0);  // 200 bytes: wraps into slot 0
    EXPECT_EQ(log->GetLastReadIndex(), -1);
    EXPECT_EQ(log.Header().substr(18, 26), "00000001\tffffffff\t00000000");
    for (int pass = 0; pass < 2; ++pass) {
      uint64_t count = 0, bytes = 0;
      ASSERT_TRUE(log->GetOffsetArraySummary(&count, &bytes));
      EXPECT_EQ(count, 1u);
      if (pass == 0) log.Reopen();
    }
    ASSERT_EQ(log.ReadNext(&line), 0);
    EXPECT_TRUE(IsWholeEntry(line, 1, 129));
    EXPECT_EQ(log.ReadNext(&line), 8);
  }
}

TEST(CircularLogFileReopen, RestoresHeaderAndSlots) {
  LogOnFile log(2000, 12);
  for (uint32_t seq = 0; seq < 5; ++seq) ASSERT_EQ(log.Write(seq, 10 + seq), 0);
  std::string line;
  ASSERT_EQ(log.ReadNext(&line), 0);
  ASSERT_EQ(log.ReadNext(&line), 0);
  const auto slots = log->slots();
  const int32_t free_bytes = log->free_bytes();
  log.Reopen();
  EXPECT_EQ(log->size_limit(), 2000);
  EXPECT_EQ(log->age_days(), 12);
  EXPECT_EQ(log->free_bytes(), free_bytes);
  EXPECT_EQ(log->GetLastReadIndex(), 1);
  EXPECT_EQ(log->last_written(), 4);
  ASSERT_EQ(log->slots().size(), slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    EXPECT_EQ(log->slots()[i].offset, slots[i].offset);
    EXPECT_EQ(log->slots()[i].length, slots[i].length);
  }
  for (uint32_t seq = 2; seq < 5; ++seq) {
    ASSERT_EQ(log.ReadNext(&line), 0);
    EXPECT_TRUE(IsWholeEntry(line, seq, 10 + seq));
  }
}

// The rebuild reads the data area in large blocks: a CR at the end of one
// block and its LF at the start of the next still end one line, and a bare
// LF inside the data does not.
TEST(CircularLogFileReopen, RebuildAcrossReadBlocks) {
  LogOnFile log(1 << 20);
  uint32_t seq = 0;
  for (; seq < 484; ++seq) ASSERT_EQ(log.Write(seq, 64), 0);
  ASSERT_EQ(log.Write(seq++, 126), 0);  // ends at 55 + 65537: CR LF split across blocks
  const std::string bare = "one\ntwo";
  ASSERT_EQ(log->WriteEntry(0, 0, seq++, static_cast<uint32_t>(bare.size()),
                            reinterpret_cast<const uint8_t*>(bare.data())),
            0);
  for (; seq < 1000; ++seq) ASSERT_EQ(log.Write(seq, seq % 90), 0);
  ASSERT_EQ(log->slots()[484].offset + log->slots()[484].length, 55u + 65537u);
  const auto slots = log->slots();
  log.Reopen();
  ASSERT_EQ(log->slots().size(), slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    ASSERT_EQ(log->slots()[i].offset, slots[i].offset) << i;
    ASSERT_EQ(log->slots()[i].length, slots[i].length) << i;
  }
}

TEST(CircularLogFileReopen, SizeGivenAtConstructionAppliesOnlyToANewFile) {
  LogOnFile log(1000);
  ASSERT_EQ(log.Write(1, 5), 0);
  log.Close();
  auto file = lorvan::platform::CurrentFileSystem()->OpenShared(
      log.path(), lorvan::platform::SharedOpen::kExisting);
  ASSERT_NE(file, nullptr);
  CircularLogFile reopened(file.get(), 30, 5000);
  EXPECT_EQ(reopened.size_limit(), 1000);
}

// The wrap blanks every old line; the header still counts three slots.
TEST(CircularLogFileReopen, EntryWrittenOverBlankedLinesSurvivesAReopen) {
  LogOnFile log(400);
  std::string line;
  for (uint32_t seq = 0; seq < 3; ++seq) ASSERT_EQ(log.Write(seq, k100), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(log.ReadNext(&line), 0);
  ASSERT_EQ(log.Write(3, k250), 0);
  EXPECT_EQ(log.Contents().substr(305), std::string(50, ' '));
  log.Reopen();
  EXPECT_EQ(log->slot_count(), 3);
  EXPECT_EQ(log->GetLastReadIndex(), 2);
  EXPECT_EQ(log->last_written(), 0);
  uint64_t count = 0, bytes = 0;
  ASSERT_TRUE(log->GetOffsetArraySummary(&count, &bytes));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(bytes, 250u);
  ASSERT_EQ(log.ReadNext(&line), 0);
  EXPECT_TRUE(IsWholeEntry(line, 3, k250));
  EXPECT_EQ(log.ReadNext(&line), 8);
  // The writer carries on behind it.
  ASSERT_EQ(log.Write(4, 10), 0);
  ASSERT_EQ(log.ReadNext(&line), 0);
  EXPECT_TRUE(IsWholeEntry(line, 4, 10));
}

// A large line ends just before the entry read last; small entries then
// placed in the blank run behind the wrap must leave the unread lines
// behind it intact, in memory and after a reopen.
TEST(CircularLogFileWrite, SmallEntriesInABlankRunKeepUnreadLinesIntact) {
  LogOnFile log(1060);
  std::string line;
  const size_t sizes[7] = {k100, k100, k100, 329, k100, k100, k100};  // 400-byte slot 3
  for (uint32_t seq = 0; seq < 7; ++seq) ASSERT_EQ(log.Write(seq, sizes[seq]), 0);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(log.ReadNext(&line), 0);  // 0..4 read
  ASSERT_EQ(log.Write(7, 239), 0);  // 310 bytes at 55: wraps, blanks old 0..3
  ASSERT_EQ(log.Write(8, k100), 0);
  ASSERT_EQ(log.Write(9, k100), 0);
  EXPECT_EQ(log->last_written(), 2);
  const std::string file = log.Contents();
  for (uint32_t seq : {5u, 6u}) {
    EXPECT_TRUE(IsWholeEntry(file.substr(855 + (seq - 5) * 100, 100), seq, k100)) << seq;
  }
  for (int pass = 0; pass < 2; ++pass) {
    struct Expect {
      uint32_t seq;
      size_t length;
    };
    const Expect order[] = {{5, k100}, {6, k100}, {7, 239}, {8, k100}, {9, k100}};
    for (const Expect& e : order) {
      ASSERT_EQ(log.ReadNext(&line), 0) << "pass " << pass << " entry " << e.seq;
      EXPECT_TRUE(IsWholeEntry(line, e.seq, e.length)) << "pass " << pass;
    }
    EXPECT_EQ(log.ReadNext(&line), 8);
    if (pass == 0) {
      // Once more, from the file as it was before the reads, reopened.
      log.Close();
      lorvan::test::WriteBytes(log.path(), file);
      log.Open();
      EXPECT_EQ(log->GetLastReadIndex(), 4);
      EXPECT_EQ(log->last_written(), 2);
    }
  }
}

// The length field, not the first CR LF, ends a line: data holding CR LF
// (or a bare LF) stays one entry across a reopen, and so does the entry
// after it.  Blanking an old line still counts it up to its first LF.
TEST(CircularLogFileReopen, DataWithLineEndsStaysOneEntry) {
  LogOnFile log(1000);
  const std::string data = "first\r\nsecond\nthird";
  ASSERT_EQ(log->WriteEntry(0, 0, 1, static_cast<uint32_t>(data.size()),
                            reinterpret_cast<const uint8_t*>(data.data())),
            0);
  ASSERT_EQ(log.Write(2, 10), 0);
  ASSERT_EQ(log.Write(3, 10), 0);
  std::string line;
  ASSERT_EQ(log.ReadNext(&line), 0);
  EXPECT_EQ(line.size(), 71 + data.size());
  log.Reopen();
  ASSERT_EQ(log->slots().size(), 3u);
  EXPECT_EQ(log->slots()[0].length, 71 + data.size());
  for (uint32_t seq : {2u, 3u}) {
    ASSERT_EQ(log.ReadNext(&line), 0);
    EXPECT_TRUE(IsWholeEntry(line, seq, 10));
  }
  EXPECT_EQ(log.ReadNext(&line), 8);
}

// Headers a truncated or edited file may carry: none makes the library
// read or write outside the slot table.
TEST(CircularLogFileReopen, HeadersThatDoNotFitTheTableAreSafe) {
  struct Case {
    const char* name;
    uint32_t count, read, written;
  };
  const Case cases[] = {
      {"written beyond the lines", 3, 0xffffffff, 7},
      {"read beyond the table", 3, 9, 2},
      {"negative read", 3, 0xfffffff0, 2},
      {"huge count", 0x7fffffff, 0, 1},
      {"negative count", 0xffffffff, 0, 1},
      {"nothing written but a count", 3, 0xffffffff, 0xffffffff},
      {"unread lines missing", 6, 4, 1},
      {"count without reads", 5, 0xffffffff, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogOnFile log(1000);
    for (uint32_t seq = 0; seq < 3; ++seq) ASSERT_EQ(log.Write(seq, k100), 0);
    log.Close();
    std::string bytes = log.Contents();
    bytes.replace(0, 55, HeaderOf(1000, 700, c.count, c.read, c.written, 30));
    lorvan::test::WriteBytes(log.path(), bytes);
    log.Open();
    const auto& slots = log->slots();
    EXPECT_LE(log->last_written(), static_cast<int32_t>(slots.size()) - 1);
    EXPECT_LE(log->GetLastReadIndex(), static_cast<int64_t>(slots.size()) - 1);
    uint64_t count = 0, total = 0;
    EXPECT_TRUE(log->GetOffsetArraySummary(&count, &total));
    std::string line;
    for (int i = 0; i < 8 && log.ReadNext(&line) == 0; ++i) {
    }
    for (uint32_t seq = 10; seq < 20; ++seq) log.Write(seq, k100);
    for (int i = 0; i < 20 && log.ReadNext(&line) == 0; ++i) {
    }
  }
}

TEST(CircularLogFileReopen, TruncatedFilesAreSafe) {
  LogOnFile log(600);
  std::string line;
  for (uint32_t seq = 0; seq < 5; ++seq) ASSERT_EQ(log.Write(seq, k100), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(log.ReadNext(&line), 0);
  ASSERT_EQ(log.Write(5, k100), 0);
  log.Close();
  const std::string full = log.Contents();
  for (size_t cut : std::vector<size_t>{0, 10, 54, 55, 120, 355, 420, full.size() - 1}) {
    SCOPED_TRACE(cut);
    lorvan::test::WriteBytes(log.path(), full.substr(0, cut));
    log.Open();
    for (int i = 0; i < 10 && log.ReadNext(&line) == 0; ++i) {
    }
    for (uint32_t seq = 10; seq < 16; ++seq) log.Write(seq, k100);
    for (int i = 0; i < 10 && log.ReadNext(&line) == 0; ++i) {
    }
    log.Close();
  }
  log.Open();
}

}  // namespace
