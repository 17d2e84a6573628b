// The line cursor over byte images, read from a file and from memory: the
// bytes from a seek position come out whole across its first short read
// and its block reads, stop at a limit or at the end of the file, and the
// byte before the position is known across a block's edge.
#include "logfile/line_parse.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/image_file.h"

namespace lorvan::test {
namespace {

using logfile::LineCursor;

constexpr size_t kFirst = LineCursor::kFirstReadSize;
constexpr size_t kBlock = LineCursor::kBlockSize;

// Bytes that differ from their neighbours, so that a misplaced read shows.
std::string Image(size_t size) {
  std::string image(size, '\0');
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<char>((i * 131 + i / 256) % 251);
  return image;
}

struct Row {
  const char* what;
  uint32_t seek;
  uint64_t limit;              // UINT64_MAX for none
  std::vector<size_t> reads;   // the counts asked for, in turn
};

// The image is three blocks and a bit long.
const std::string& TheImage() {
  static const std::string image = Image(3 * kBlock + 500);
  return image;
}

const Row kRows[] = {
    {"a short line from the start", 0, UINT64_MAX, {40, 2}},
    {"the first read to its end, then one byte more", 0, UINT64_MAX, {kFirst, 1}},
    {"across the first read and a block in one call", 10, UINT64_MAX, {kFirst + kBlock + 7}},
    {"byte by byte over a block's edge", kFirst - 3, UINT64_MAX, {1, 1, 1, 1, 1, 1}},
    {"the whole file and more", 0, UINT64_MAX, {4 * kBlock, 10}},
    {"close to the end", static_cast<uint32_t>(3 * kBlock + 490), UINT64_MAX, {4, 100, 1}},
    {"at the end", static_cast<uint32_t>(3 * kBlock + 500), UINT64_MAX, {1}},
    {"past the end", static_cast<uint32_t>(4 * kBlock), UINT64_MAX, {1}},
    {"a limit inside the first read", 100, 150, {30, 30, 30}},
    {"a limit past the first read", 100, 100 + kFirst + 50, {kFirst + 100}},
    {"a limit at the position", 100, 100, {1}},
};

void Check(LineCursor& cursor, const Row& row) {
  const std::string& image = TheImage();
  const uint64_t end = std::min<uint64_t>(image.size(), row.limit);
  ASSERT_TRUE(cursor.Seek(row.seek));
  if (row.limit != UINT64_MAX) cursor.SetLimit(row.limit);
  EXPECT_EQ(cursor.Previous(), LineCursor::kEnd) << "nothing read yet";
  uint64_t at = row.seek;
  for (size_t count : row.reads) {
    std::string got(count, '\0');
    const size_t n = cursor.ReadBytes(got.data(), count);
    const size_t want = at >= end ? 0 : static_cast<size_t>(std::min<uint64_t>(count, end - at));
    ASSERT_EQ(n, want) << "at " << at;
    EXPECT_EQ(got.substr(0, n), image.substr(static_cast<size_t>(std::min<uint64_t>(at, image.size())), n))
        << "at " << at;
    at += n;
    EXPECT_EQ(cursor.Position(), at);
    if (n > 0) {
      EXPECT_EQ(cursor.Previous(), static_cast<unsigned char>(image[at - 1])) << "at " << at;
    }
  }
}

TEST(LineCursor, ReadsTheBytesFromASeekOverAFile) {
  ImageFile file(TheImage());
  auto cursor = std::make_unique<LineCursor>(file.file());
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    Check(*cursor, row);  // one cursor: every seek starts afresh
  }
}

TEST(LineCursor, ReadsTheBytesFromASeekOverMemory) {
  const std::string& image = TheImage();
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    LineCursor cursor(reinterpret_cast<const unsigned char*>(image.data()), image.size(), 0);
    Check(cursor, row);
  }
}

TEST(LineCursor, MemoryFromAnOffsetReadsAsTheFileThere) {
  const std::string& image = TheImage();
  const uint64_t from = 2000;
  LineCursor cursor(reinterpret_cast<const unsigned char*>(image.data()) + from,
                    image.size() - from, from);
  EXPECT_FALSE(cursor.Seek(static_cast<uint32_t>(from - 1))) << "before the bytes held";
  ASSERT_TRUE(cursor.Seek(static_cast<uint32_t>(from + 5)));
  std::string got(kBlock, '\0');
  ASSERT_EQ(cursor.ReadBytes(got.data(), got.size()), got.size());
  EXPECT_EQ(got, image.substr(from + 5, kBlock));
}

}  // namespace
}  // namespace lorvan::test
