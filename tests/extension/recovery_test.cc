// Opening files that a write left unfinished: the lines are found by their
// length field, the remains of a cut-off write are blanked, and every
// unread entry is delivered, also from files the earlier stream-based
// writer left when its host was killed in the middle of a wrap (it blanked
// the old lines first, then wrote the line, then the header).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "extension/circular_log_file.h"
#include "extension/data_area_scan.h"
#include "extension/log_fixture.h"
#include "extension/reference_log.h"
#include "platform/platform.h"
#include "support/capture_sink.h"
#include "support/temp_dir.h"

namespace {

using lorvan::extension::DataAreaScan;
using lorvan::extension::ScanDataArea;
using lorvan::test::CaptureSink;
using lorvan::test::EntryCode;
using lorvan::test::EntryData;
using lorvan::test::FakeClock;
using lorvan::test::kFixedNow;
using lorvan::test::IsWholeEntry;
using lorvan::test::LogOnFile;
using lorvan::test::ReadBytes;
using lorvan::test::ScopedSink;
using lorvan::test::TempDir;
using lorvan::test::WriteBytes;
using lorvan::test::reference::ReferenceLog;

size_t Length(uint32_t seq) { return 10 + (seq * 37) % 90; }

// Reads everything and returns the codes received, checking each line.
std::vector<uint32_t> ReceiveAll(LogOnFile& log) {
  std::vector<uint32_t> codes;
  std::string line;
  int32_t result;
  while ((result = log.ReadNext(&line)) == 0) {
    const uint32_t seq = EntryCode(line);
    EXPECT_TRUE(IsWholeEntry(line, seq, Length(seq)));
    codes.push_back(seq);
  }
  EXPECT_EQ(result, 8);
  return codes;
}

// The earlier writer, run until its next entry wraps with entries still
// unread; each state it could have been killed in during that wrap is
// opened by the current code, which must deliver every unread entry.
TEST(ExtensionRecovery, EarlierWritersWrapCutShort) {
  FakeClock clock(kFixedNow);
  int states = 0;
  for (uint32_t unread_target = 1; unread_target <= 4; ++unread_target) {
    for (int32_t size : {1200, 1700, 2500}) {
      SCOPED_TRACE("size " + std::to_string(size) + ", unread " + std::to_string(unread_target));
      TempDir dir;
      const std::string path = dir.path("old.log");
      std::FILE* file = lorvan::platform::OpenShared(path.c_str(), "wb+");
      ASSERT_NE(file, nullptr);
      auto log = std::make_unique<ReferenceLog>(file, 30, size);
      uint32_t seq = 0;
      uint32_t next_unread = 0;
      std::vector<char> buffer(4096);
      auto write = [&](uint32_t n) {
        const std::string data = EntryData(n, Length(n));
        return log->WriteEntry(0, 0, n, static_cast<uint32_t>(data.size()),
                               reinterpret_cast<const uint8_t*>(data.data()));
      };
      auto read = [&] {
        uint64_t got = buffer.size();
        int32_t result = log->ReadEntry(static_cast<uint32_t>(log->GetLastReadIndex() + 1),
                                        buffer.data(), &got);
        if (result == -107) {
          got = buffer.size();
          result = log->ReadEntry(0, buffer.data(), &got);
        }
        if (result == 0) ++next_unread;
        return result;
      };
      // Fill, then read all but `unread_target` and write until a wrap
      // is the next placement.
      while (write(seq) == 0) ++seq;
      while (seq - next_unread > unread_target && read() == 0) {
      }
      std::fflush(file);
      std::string before = ReadBytes(path);
      int32_t wrote = write(seq);
      std::fflush(file);
      std::string after = ReadBytes(path);
      ASSERT_EQ(wrote, 0);
      ASSERT_EQ(log->last_written(), 0) << "the entry wrapped";
      log.reset();
      std::fclose(file);

      // Killed after the blanking (spaces where the new line goes), or after
      // the line: the header is still the one before the wrap.
      const size_t line = 71 + Length(seq);
      std::string blanked = after;
      blanked.replace(0, 55, before.substr(0, 55));
      blanked.replace(55, line, std::string(line, ' '));
      std::string lined = after;
      lined.replace(0, 55, before.substr(0, 55));
      for (const std::string* state : {&blanked, &lined}) {
        ++states;
        WriteBytes(path, *state);
        LogOnFile reopened(path, size);
        std::vector<uint32_t> expected;
        for (uint32_t n = next_unread; n < seq; ++n) expected.push_back(n);
        EXPECT_EQ(ReceiveAll(reopened), expected);
        ASSERT_EQ(reopened.Write(seq + 1, Length(seq + 1)), 0);
        EXPECT_EQ(ReceiveAll(reopened), std::vector<uint32_t>{seq + 1});
      }
    }
  }
  EXPECT_EQ(states, 24);
}

// A write cut off halfway leaves the first half of a line over old bytes:
// the scan takes only whole lines, by their length, and reports the rest
// as damage; the open blanks it, says so, and every entry stays readable.
TEST(ExtensionRecovery, RemainsOfACutOffLineAreBlanked) {
  FakeClock clock(kFixedNow);
  TempDir dir;
  const std::string path = dir.path("ext.log");
  {
    LogOnFile log(path, 4000);
    for (uint32_t seq = 0; seq < 4; ++seq) ASSERT_EQ(log.Write(seq, Length(seq)), 0);
  }
  std::string bytes = ReadBytes(path);
  const std::string half = std::string("0000009a\t01da3c1a2b3c4d5e\t01da3c1a2b3c4d5e\t01da3c");
  const std::string spaces(40, ' ');
  const std::string tail = "remains of an older line\r\n";
  bytes += spaces + half + spaces + tail + "ab";  // then a cut-off end of file
  WriteBytes(path, bytes);
  {
    auto file = lorvan::platform::CurrentFileSystem()->OpenReadOnly(path);
    DataAreaScan scan = ScanDataArea(file.get(), 55, 8);
    file.reset();
    ASSERT_EQ(scan.lines.size(), 4u);
    // One run, from the first byte that starts no whole line up to the
    // next whole line or the end of the file.
    ASSERT_EQ(scan.damage.size(), 1u);
    const size_t end = bytes.size() - 2 - tail.size() - 2 * spaces.size() - half.size();
    EXPECT_EQ(scan.damage[0].offset, end + spaces.size());
    EXPECT_EQ(scan.damage[0].length, bytes.size() - end - spaces.size());
    EXPECT_FALSE(scan.inner_line_feed);
    EXPECT_EQ(scan.file_end, static_cast<int64_t>(bytes.size()));
  }
  CaptureSink sink;
  ScopedSink scoped(&sink);
  LogOnFile log(path, 4000);
  EXPECT_TRUE(sink.Received("<BuildEntryOffsetArray> repaired an interrupted write: " +
                            std::to_string(half.size() + spaces.size() + tail.size() + 2) +
                            " bytes blanked, 4 slots, last read -1, last written 3\n"));
  const std::string mended = ReadBytes(path);
  EXPECT_EQ(mended.substr(mended.size() - 2 * spaces.size() - half.size() - tail.size() - 2),
            std::string(2 * spaces.size() + half.size() + tail.size() + 2, ' '));
  EXPECT_EQ(ReceiveAll(log), (std::vector<uint32_t>{0, 1, 2, 3}));
}

// The exact header followed by spaces: the spaces belong to the data area,
// which still starts at 55, so that a wrap lands there.
TEST(ExtensionRecovery, SpacesAfterTheHeaderBelongToTheDataArea) {
  FakeClock clock(kFixedNow);
  TempDir dir;
  const std::string path = dir.path("ext.log");
  {
    LogOnFile log(path, 700);
    for (uint32_t seq = 0; seq < 3; ++seq) ASSERT_EQ(log.Write(seq, Length(seq)), 0);
  }
  std::string bytes = ReadBytes(path);
  const size_t first = 71 + Length(0);
  bytes.replace(55, first, std::string(first, ' '));  // slot 0 blanked, header not rewritten
  WriteBytes(path, bytes);
  LogOnFile log(path, 700);
  EXPECT_EQ(log->data_start(), 55u);
  EXPECT_EQ(ReceiveAll(log), (std::vector<uint32_t>{1, 2}));
}

}  // namespace
