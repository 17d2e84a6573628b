// A log that no reading of its header fits is never re-created empty: the
// damaged file is kept beside it and every intact record is saved.
#include "logfile/log_check.h"
#include "logfile/log_header.h"
#include "logfile/log_rewrite.h"
#include "support/capture_sink.h"
#include "support/strict_log.h"
#include "service/service_test_peer.h"
#include "writer/writer_fixture.h"

namespace lorvan::test {
namespace {

class Salvage : public WriterTest {
 protected:
  // A wrapped System log of 14 records of 100 to 230 bytes, tags = numbers.
  void MakeWrappedLog() {
    ASSERT_EQ(service_->SetMaxLogSize(2000, kLvSystem), 0);
    for (uint32_t tag = 1; tag <= 30; ++tag) {
      clock_.Advance(kTicksPerSecond);
      ASSERT_EQ(WriteSystem(100 + (tag * 37) % 131, tag), 0);
    }
    ASSERT_GT(Header(kLvSystem).wrap_index, 0u);
  }

  // The tags of the live records, oldest first, as a strict reading of the
  // file finds them; every tag must equal its record number.
  std::vector<uint32_t> CheckedTags() {
    StrictLog log = ReadStrictLogFile(Path(kLvSystem));
    EXPECT_TRUE(log.problems.empty()) << (log.problems.empty() ? "" : log.problems[0]);
    for (const logfile::Problem& problem : logfile::CheckLogFile(Path(kLvSystem))) {
      ADD_FAILURE() << "offset " << problem.offset << ": " << problem.what;
    }
    std::vector<uint32_t> tags;
    for (const StrictRecord& r : log.records) {
      EXPECT_EQ(r.code1, static_cast<uint32_t>(r.number)) << "record numbers are kept";
      tags.push_back(r.code1);
    }
    return tags;
  }

  CaptureSink sink_;
};

TEST_F(Salvage, RecordsAfterADamagedStretchKeepTheirNumbers) {
  MakeWrappedLog();
  const std::vector<uint32_t> before = CheckedTags();
  const logfile::LogHeader h = Header(kLvSystem);
  // Spoil the two oldest records where a torn write after the newest would:
  // the oldest group can no longer be followed from the header.
  std::string bytes = Bytes(kLvSystem);
  const uint32_t at = Index(kLvSystem)[h.wrap_index];
  LineStart oldest;
  ASSERT_TRUE(ParseLineStart(bytes, at, &oldest));
  bytes.replace(at, oldest.length + 30, std::string(oldest.length + 30, 'x'));
  service_.reset();
  WriteBytes(Path(kLvSystem), bytes);
  ScopedSink installed(&sink_);
  Open();

  const std::vector<uint32_t> expected(before.begin() + 2, before.end());
  EXPECT_EQ(CheckedTags(), expected);
  EXPECT_EQ(Header(kLvSystem).last_record_number, h.last_record_number);
  EXPECT_EQ(ReadBytes(Path(kLvSystem) + ".bad"), bytes);
  EXPECT_FALSE(std::filesystem::exists(Path(kLvSystem) + ".compact"));
  EXPECT_TRUE(sink_.Received("Damaged log file " + Path(kLvSystem) + " kept as " +
                             Path(kLvSystem) + ".bad; intact records saved: " +
                             std::to_string(expected.size()) + "\n"));
  // The rebuilt log takes records again, numbered on.
  ASSERT_EQ(WriteSystem(100, static_cast<uint32_t>(h.last_record_number + 1)), 0);
  Open();
  EXPECT_EQ(CheckedTags().back(), h.last_record_number + 1);
}

TEST_F(Salvage, AnUnreadableHeaderLineLosesNoRecord) {
  for (uint32_t tag = 1; tag <= 5; ++tag) {
    clock_.Advance(kTicksPerSecond);
    ASSERT_EQ(WriteSystem(120, tag), 0);
  }
  std::string bytes = Bytes(kLvSystem);
  bytes.replace(0, 20, std::string(20, '?'));
  service_.reset();
  WriteBytes(Path(kLvSystem), bytes);
  WriteBytes(Path(kLvSystem) + ".bad", "an older damaged file");
  Open();
  EXPECT_EQ(CheckedTags(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(service_->GetMaxLogSize(kLvSystem), logfile::kDefaultMaxSize);
  EXPECT_EQ(ReadBytes(Path(kLvSystem) + ".bad"), bytes) << "the older one is replaced";
}

TEST_F(Salvage, OnlyTheNewestThatFitAreKept) {
  ASSERT_EQ(service_->SetMaxLogSize(1272, kLvSystem), 0);
  for (uint32_t tag = 1; tag <= 10; ++tag) {
    clock_.Advance(kTicksPerSecond);
    ASSERT_EQ(WriteSystem(100, tag), 0);
  }
  std::string bytes = Bytes(kLvSystem);
  // A smaller maximum size in a header that no longer fits the file.
  logfile::LogHeader h = Header(kLvSystem);
  h.max_size = 572;
  char line[logfile::kHeaderSize];
  logfile::FormatHeader(h, line);
  bytes.replace(0, 72, line, 72);
  service_.reset();
  WriteBytes(Path(kLvSystem), bytes);
  Open();
  EXPECT_EQ(CheckedTags(), (std::vector<uint32_t>{6, 7, 8, 9, 10}));
}

TEST_F(Salvage, AClearedLogDropsAnImageLeftBesideIt) {
  for (uint32_t tag = 1; tag <= 5; ++tag) ASSERT_EQ(WriteSystem(100, tag), 0);
  // The complete image of a rewrite that could not be finished, keeping
  // records 4 and 5 of this log: what a compaction failing twice leaves.
  logfile::LogHeader image = Header(kLvSystem);
  image.record_count = 2;
  const std::vector<logfile::KeptSlot> slots = {{Index(kLvSystem)[3], 100}, {Index(kLvSystem)[4], 100}};
  const std::string image_path = logfile::RewriteScratchPath(Path(kLvSystem));
  logfile::ScratchFile scratch;
  ASSERT_EQ(logfile::WriteRewriteImage(ServiceTestPeer(*service_).File(kLvSystem), slots, image, image_path, &scratch), 0);
  scratch.reset();
  service_->ClearLog(kLvSystem);
  EXPECT_FALSE(std::filesystem::exists(image_path));
  // Numbered up to the image's last record number again, the log is its own.
  for (uint32_t tag = 1; tag <= 5; ++tag) ASSERT_EQ(WriteSystem(100, tag), 0);
  Open();
  EXPECT_EQ(CheckedTags(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}


// A kill can stop the one write of a line that wraps to offset 72 with its
// padding, at a page boundary inside the padding: the line came through
// whole, the padding only up to 4096, and the header still counts the
// records before the wrap.  The line is the record being written, one
// past the header's last number; every record kept keeps its own number.
TEST_F(Salvage, AWrapCutInsideItsPaddingAtAPageBoundaryKeepsEveryNumber) {
  ASSERT_EQ(service_->SetMaxLogSize(7200, kLvSystem), 0);
  for (uint32_t tag = 1; tag <= 7; ++tag) {
    clock_.Advance(kTicksPerSecond);
    ASSERT_EQ(WriteSystem(1010, tag), 0);
  }
  const std::string before = Bytes(kLvSystem);
  ASSERT_EQ(Index(kLvSystem)[4], 4112u);
  clock_.Advance(kTicksPerSecond);
  ASSERT_EQ(WriteSystem(3100, 8), 0);  // at 72, padding from 3172 to 4112
  ASSERT_EQ(Header(kLvSystem).wrap_index, 1u);
  std::string cut = Bytes(kLvSystem);
  cut.replace(0, 72, before, 0, 72);                // the header not yet written
  cut.replace(4096, 16, before, 4096, 16);          // the padding cut at the page
  service_.reset();
  WriteBytes(Path(kLvSystem), cut);
  Open();
  // The line lies inside the first page, so it is whole: record 8.
  EXPECT_EQ(CheckedTags(), (std::vector<uint32_t>{5, 6, 7, 8}));
  EXPECT_EQ(Header(kLvSystem).last_record_number, 8u);
  EXPECT_EQ(ReadBytes(Path(kLvSystem) + ".bad"), cut);
}

// A header line damaged in one field keeps every field that can still be
// read: the log keeps its maximum size and age and numbers on from its
// last record number, and the file as it was is kept as "<path>.bad".
TEST_F(Salvage, ADamagedHeaderKeepsEveryFieldThatReads) {
  ASSERT_EQ(service_->SetMaxLogSize(40000, kLvSystem), 0);
  ASSERT_EQ(service_->SetMaxLogAge(45, kLvSystem), 0);
  for (uint32_t tag = 1; tag <= 6; ++tag) {
    clock_.Advance(kTicksPerSecond);
    ASSERT_EQ(WriteSystem(150, tag), 0);
  }
  service_.reset();
  const std::string good = Bytes(kLvSystem);
  struct Case {
    const char* what;
    size_t at;
    char byte;
    uint32_t max_size;
    uint32_t max_age;
  };
  const Case cases[] = {
      {"a letter in the slack", 23, 'g', 40000, 45},
      {"a letter in the record count", 30, 'x', 40000, 45},
      {"a letter in the maximum size", 12, 'z', logfile::kDefaultMaxSize, 45},
      {"a letter in the maximum age", 62, 'q', 40000, logfile::kDefaultMaxAge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    bytes[c.at] = c.byte;
    WriteBytes(Path(kLvSystem), bytes);
    Open();
    EXPECT_EQ(service_->GetMaxLogSize(kLvSystem), c.max_size);
    EXPECT_EQ(service_->GetMaxLogAge(kLvSystem), c.max_age);
    EXPECT_EQ(CheckedTags(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(ReadBytes(Path(kLvSystem) + ".bad"), bytes);
    clock_.Advance(kTicksPerSecond);
    ASSERT_EQ(WriteSystem(150, 7), 0);
    EXPECT_EQ(Header(kLvSystem).last_record_number, 7u) << "numbering goes on";
    service_.reset();
    std::filesystem::remove(Path(kLvSystem) + ".bad");
  }
  // The last record number damaged as well: numbering starts after the
  // records saved, never below them.
  std::string bytes = good;
  bytes[50] = 'k';
  WriteBytes(Path(kLvSystem), bytes);
  Open();
  EXPECT_EQ(Header(kLvSystem).last_record_number, 6u);
}

}  // namespace
}  // namespace lorvan::test
