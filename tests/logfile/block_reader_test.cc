// The block reader over byte images: every byte answered the same whatever
// the window size, record starts and padding lines read strictly where
// they cross a window's edge or meet the end of the file.
#include "logfile/block_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "support/image_file.h"

namespace lorvan::test {
namespace {

using logfile::BlockReader;

// Windows of one byte, of a size that puts every edge somewhere new, and
// larger than any image here.
constexpr size_t kBlocks[] = {1, 7, 16, 4096};

// A record start: eight digits of slot length, a tab, sixteen of write time
// and a tab, then `rest`.
std::string Start(uint32_t length, uint64_t time, const std::string& rest = "x\r\n") {
  // The widest result is 8 + 1 + 16 + 1 = 26 characters and a terminator, which fits in 32. The
  // cast gives %llx the type it requires, since uint64_t may be unsigned long on some platforms.
  char head[32];
  std::snprintf(head, sizeof head, "%08x\t%016llx\t", length, static_cast<unsigned long long>(time));
  return head + rest;
}

// Stepping by 37, which is odd, runs through all 256 byte values before repeating, so neighbouring
// bytes differ and a read from the wrong offset shows. Many values are above 127 (i = 4 gives
// 148), hence the casts to unsigned char below: a signed char would compare as a negative number.
TEST(BlockReader, EveryByteReadsTheSameInAnyOrderAndAnyWindow) {
  std::string image;
  for (int i = 0; i < 300; ++i) image.push_back(static_cast<char>(i * 37 % 256));
  ImageFile file(image);
  for (size_t block : kBlocks) {
    SCOPED_TRACE(block);
    BlockReader reader(file.file(), block);
    // Forward, backward and jumping about: the window refills where needed.
    for (uint64_t at = 0; at < image.size(); ++at) {
      ASSERT_EQ(reader.At(at), static_cast<unsigned char>(image[at])) << at;
    }
    // The test runs before the decrement, so the body sees 299 down to 0 and the loop ends without
    // reading at a wrapped unsigned offset.
    for (uint64_t at = image.size(); at-- > 0;) {
      ASSERT_EQ(reader.At(at), static_cast<unsigned char>(image[at])) << at;
    }
    for (uint64_t at : {299u, 0u, 150u, 7u, 298u, 16u}) {
      ASSERT_EQ(reader.At(at), static_cast<unsigned char>(image[at])) << at;
    }
    // The offset just past the last byte and one far beyond it must give the same answer. The read
    // of byte 3 that follows shows that asking past the end does not leave the window stuck there.
    EXPECT_EQ(reader.At(image.size()), BlockReader::kEnd);
    EXPECT_EQ(reader.At(image.size() + 5000), BlockReader::kEnd);
    EXPECT_EQ(reader.At(3), static_cast<unsigned char>(image[3])) << "back from past the end";
  }
}

TEST(BlockReader, RecordStartsReadStrictly) {
  // The slot length of 0x30 (48) is more than the 29 bytes this image holds. The reader is
  // expected to accept it all the same: a start is held against the limit, not against the size of
  // the file.
  const std::string record = Start(0x30, 0x01da000000000001ull);
  struct Row {
    const char* what;
    std::string image;
    uint64_t offset;
    uint64_t limit;
    // Allows fewer than eight length digits, as when leading zeros are missing. Nine digits or
    // leading white space are still refused.
    bool unpadded;
    bool found;
    uint32_t length;
  };
  // A slot must satisfy offset + length <= limit: 0 + 0x30 fits a limit of 0x30 but not 0x2f. The
  // smallest slot is 8 + 1 + 16 + 1 + 2 = 28 bytes, two numbers with their tabs and a line end, so
  // 28 is found and 27 is not. The time starts at byte 9, so a cut at 20 leaves 11 of its 16
  // digits, while a cut at 26 keeps everything up to the second tab.
  const Row rows[] = {
      {"a record at the start", record, 0, 1000, false, true, 0x30},
      {"a record after other bytes", "\t\t\r\n" + record, 4, 1000, false, true, 0x30},
      {"a slot that ends at the limit", record, 0, 0x30, false, true, 0x30},
      {"a slot past the limit", record, 0, 0x2f, false, false, 0},
      {"an offset at the limit", record, 0, 0, false, false, 0},
      {"one byte into the length", record, 1, 1000, false, false, 0},
      {"one byte into the length, unpadded", record, 1, 1000, true, true, 0x30},
      {"seven length digits", "0000030\t01da000000000001\tx\r\n", 0, 1000, false, false, 0},
      {"seven length digits, unpadded", "0000030\t01da000000000001\tx\r\n", 0, 1000, true, true,
       0x30},
      {"nine length digits, unpadded", "000000030\t01da000000000001\tx\r\n", 0, 1000, true, false,
       0},
      {"white space first", " 0000030\t01da000000000001\tx\r\n", 0, 1000, true, false, 0},
      {"fifteen digits of time", "00000030\t01da00000000001\tx\r\n", 0, 1000, false, false, 0},
      {"a space for the tab", "00000030 01da000000000001\tx\r\n", 0, 1000, false, false, 0},
      {"a slot below the smallest line", Start(20, 1), 0, 1000, false, false, 0},
      {"a slot just long enough for its numbers and a line end", Start(28, 1, "\r\n"), 0, 1000,
       false, true, 28},
      {"a slot a byte too short for them", Start(27, 1, "\r\n"), 0, 1000, false, false, 0},
      {"the file ends inside the time", record.substr(0, 20), 0, 1000, false, false, 0},
      {"the file ends after the second tab", record.substr(0, 26), 0, 1000, false, true, 0x30},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ImageFile file(row.image);
    for (size_t block : kBlocks) {
      SCOPED_TRACE(block);
      BlockReader reader(file.file(), block);
      // Read a byte first so that the start lies across a window's edge.
      reader.At(row.offset > 0 ? row.offset - 1 : 0);
      uint32_t length = 0;
      uint64_t time = 0;
      ASSERT_EQ(reader.RecordStart(row.offset, row.limit, row.unpadded, &length, &time), row.found);
      if (row.found) {
        EXPECT_EQ(length, row.length);
        // The 28-byte row is the only one found that was built with time 1; the other found rows
        // carry the long time.
        EXPECT_EQ(time, row.length == 28 ? 1u : 0x01da000000000001ull);
      }
    }
  }
}

// Padding is a run of tabs closed by a line end, or a lone tab where no line end would fit: before
// a record, at the limit or at the end of the file. Standing already at one of those three places
// counts as padding of length 0, which differs from not finding any. Two tabs with no line end are
// refused, and so is a five-byte line under a limit of 4.
TEST(BlockReader, PaddingLinesEndAtTheirLineEndOrBeforeARecord) {
  struct Row {
    const char* what;
    std::string image;
    uint64_t offset;
    uint64_t limit;
    bool found;
    uint64_t length;
  };
  const Row rows[] = {
      {"tabs and a line end", "\t\t\t\r\n0", 0, 100, true, 5},
      {"a line end alone", "\r\n0", 0, 100, true, 2},
      {"one tab before a record", "\t0000", 0, 100, true, 1},
      {"one tab at the end of the file", "ab\t", 2, 100, true, 1},
      {"one tab at the limit", "\t\t\t", 0, 1, true, 1},
      {"a record where it would start", "0000", 0, 100, true, 0},
      {"the end of the file", "ab", 2, 100, true, 0},
      {"the limit", "\t\t\r\n", 2, 2, true, 0},
      {"tabs then text", "\t\tx\r\n", 0, 100, false, 0},
      {"two tabs before a record", "\t\t0000", 0, 100, false, 0},
      {"a line end past the limit", "\t\t\t\r\n", 0, 4, false, 0},
      {"text", "x\r\n", 0, 100, false, 0},
      {"past the limit", "\t\r\n", 3, 2, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ImageFile file(row.image);
    for (size_t block : kBlocks) {
      SCOPED_TRACE(block);
      BlockReader reader(file.file(), block);
      // No row expects 99, so a call that reports success without storing a length is caught, even
      // in the rows that expect 0.
      uint64_t length = 99;
      ASSERT_EQ(reader.Padding(row.offset, row.limit, &length), row.found);
      if (row.found) {
        EXPECT_EQ(length, row.length);
        // The length just found must also be accepted by the check that takes a length, including
        // a length of 0.
        EXPECT_TRUE(reader.PaddingOf(row.offset, row.length));
      }
    }
  }
}

TEST(BlockReader, MatchesAndBytesStopAtTheEndOfTheFile) {
  const std::string image = "0123456789abcdefghij";
  ImageFile file(image);
  for (size_t block : kBlocks) {
    SCOPED_TRACE(block);
    BlockReader reader(file.file(), block);
    // Offset 5 plus 15 bytes is exactly the image's 20, so the last byte compared is the last of
    // the file. Asking for 16 must fail rather than match on the part that exists.
    EXPECT_TRUE(reader.Matches(5, "56789abcdefghij", 15)) << "across every window";
    EXPECT_FALSE(reader.Matches(5, "56789abcdefghijk", 16)) << "one byte past the end";
    EXPECT_FALSE(reader.Matches(3, "34x", 3));
  }
  // A new reader is needed here, because Bytes answers from the current window and the calls above
  // have moved it.
  for (size_t block : kBlocks) {
    SCOPED_TRACE(block);
    BlockReader reader(file.file(), block);
    ASSERT_EQ(reader.At(18), 'i');  // the window starts there
    size_t held = 0;
    // Ten bytes are asked for but only two remain. A window of 7 or more has met the end of the
    // file and may hand out those two, with their count in `held`. A window of 1 holds just the
    // 'i' and cannot tell a short file from a short window, so it gives null.
    const unsigned char* bytes = reader.Bytes(18, 10, &held);
    if (block > 2) {
      // The window holds the end of the file: what is left of it.
      ASSERT_NE(bytes, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), held), "ij");
    } else {
      EXPECT_EQ(bytes, nullptr) << "the window may not hold the end of the file";
    }
    EXPECT_EQ(reader.Bytes(0, 1, &held), nullptr) << "outside the window";
  }
}

// These numbers are read more loosely than in RecordStart: leading white space and an 0x prefix
// are accepted, and the digits need no fixed count. Too long a length keeps its low 32 bits, so
// 0x1234567890 becomes 0x34567890.
TEST(BlockReader, LengthAndTimeReadAcrossWindowEdges) {
  struct Row {
    const char* what;
    std::string image;
    bool with_time;
    bool found;
    uint32_t length;
    uint64_t time;
  };
  const Row rows[] = {
      {"both numbers", "0000002a\t01da000000000001\tx", true, true, 0x2a, 0x01da000000000001ull},
      {"white space and a prefix", "  0x1f \t 2b\t", true, true, 0x1f, 0x2b},
      {"the length alone", "1f", false, true, 0x1f, 0},
      {"a time that ends the file", "1f\t2b", true, true, 0x1f, 0x2b},
      {"a length kept to 32 bits", "1234567890\t1\t", true, true, 0x34567890, 1},
      {"no time", "0000002a\t\r\n", true, false, 0, 0},
      {"no digits", "\tx", false, false, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ImageFile file(row.image);
    for (size_t block : kBlocks) {
      SCOPED_TRACE(block);
      BlockReader reader(file.file(), block);
      uint32_t length = 0;
      uint64_t time = 0;
      // A null time asks for the length alone. `time` then keeps its 0, which is what that row
      // expects.
      ASSERT_EQ(reader.LengthAndTime(0, &length, row.with_time ? &time : nullptr), row.found);
      if (!row.found) continue;
      EXPECT_EQ(length, row.length);
      EXPECT_EQ(time, row.time);
    }
  }
}

}  // namespace
}  // namespace lorvan::test
