// Measuring a record line in its slot: from the file, and from bytes of
// the file already read, which must agree for every line, slot and cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "logfile/line_format.h"
#include "logfile/record_lookup.h"
#include "platform/platform.h"
#include "support/file_bytes.h"
#include "support/generated_records.h"
#include "support/temp_dir.h"

namespace lorvan::test {
namespace {

constexpr uint32_t kAt = 72;  // where the line starts, after a header's room

struct Measured {
  bool ok = false;
  uint32_t line_length = 0;
  bool operator==(const Measured&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Measured& m) {
    return m.ok ? out << "a line of " << m.line_length << " bytes" : out << "no line";
  }
};

Measured FromFile(platform::File* file, uint32_t slot, uint32_t kind) {
  auto scratch = std::make_unique<unsigned char[]>(logfile::RecordSize(kind));
  Measured m;
  m.ok = logfile::MeasureLineAt(file, kAt, slot, kind, scratch.get(), &m.line_length);
  if (!m.ok) m.line_length = 0;
  return m;
}

Measured FromBytes(const std::string& file_bytes, uint32_t slot, uint32_t kind) {
  auto scratch = std::make_unique<unsigned char[]>(logfile::RecordSize(kind));
  // The bytes the file has from the line on, at most the slot.
  const size_t held = std::min<size_t>(file_bytes.size() - kAt, slot);
  const auto* bytes = reinterpret_cast<const unsigned char*>(file_bytes.data() + kAt);
  Measured m;
  m.ok = logfile::MeasureLineIn(bytes, held, kAt, slot, kind, scratch.get(), &m.line_length);
  if (!m.ok) m.line_length = 0;
  return m;
}

// A file with one line of each kind at 72, then a padding line, cut at
// every length: both measures give the same answer for slots shorter
// than the line, exactly its length, and longer; and the whole line in
// its own slot measures as its length.
TEST(LineMeasure, BytesAlreadyReadMeasureAsTheFileDoes) {
  TempDir dir;
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    RecordRecipe recipe;
    recipe.seed = 40 + kind;
    recipe.min_length = recipe.max_length = 600;
    const AnyRecord record = MakeRecord(kind, recipe);
    const uint32_t length = RecordLengthOf(record);
    std::string line;
    logfile::AppendRecordLine(&line, kind, record.get(), length, 0x01da72c3abcdef12ull);
    ASSERT_LE(line.size(), length);
    const std::string full = std::string(kAt, 'h') + line + "\t\t\t\r\n";
    const std::string path = dir.path("line" + std::to_string(kind));
    for (size_t cut = kAt; cut <= full.size(); ++cut) {
      const std::string bytes = full.substr(0, cut);
      WriteBytes(path, bytes);
      std::unique_ptr<platform::File> file = platform::CurrentFileSystem()->OpenReadOnly(path);
      ASSERT_NE(file, nullptr);
      for (const uint32_t slot : {static_cast<uint32_t>(line.size()) - 1,
                                  static_cast<uint32_t>(line.size()), length,
                                  static_cast<uint32_t>(full.size() - kAt)}) {
        const Measured from_file = FromFile(file.get(), slot, kind);
        ASSERT_EQ(FromBytes(bytes, slot, kind), from_file) << "cut " << cut << " slot " << slot;
        if (cut == full.size() && slot >= line.size()) {
          EXPECT_TRUE(from_file.ok);
          EXPECT_EQ(from_file.line_length, line.size());
        }
      }
      file.reset();
    }
  }
}

}  // namespace
}  // namespace lorvan::test
