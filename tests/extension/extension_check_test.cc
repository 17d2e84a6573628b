// The integrity check of extension files and the read-only view of them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "extension/extension_check.h"
#include "extension/extension_file_view.h"
#include "extension/log_fixture.h"

namespace lorvan::test {
namespace {

using extension::CheckExtensionFile;
using extension::ExtensionFileView;
using extension::Problems;

// Puts each problem on a line of its own, so a failed expectation shows the full report and not
// only the first problem.
std::string Describe(const Problems& problems) {
  std::string out;
  for (const auto& p : problems) out += "  at " + std::to_string(p.offset) + ": " + p.what + "\n";
  return out;
}

// A producer and a consumer taking turns on a small file: every state it
// passes through is sound, and the view counts the unread entries as the
// library does.
TEST(ExtensionCheck, AProducerAndAConsumerLeaveASoundFile) {
  LogOnFile log(1200);
  EXPECT_TRUE(CheckExtensionFile(log.path()).empty()) << "a new, empty file";
  uint32_t seq = 0;
  for (int round = 0; round < 60; ++round) {
    // Twelve rounds offer 18 entries and try 8 reads, so the writer outruns the reader and the
    // small file comes under pressure.
    const int writes = round % 4 == 0 ? 3 : 1;
    for (int i = 0; i < writes; ++i) {
      ++seq;
      // Lengths run from 10 to 59: entry 1 has 17 data bytes, entry 8 has 16. The result is not
      // asserted, because a write that is turned down must leave a sound file too.
      log.Write(seq, 10 + (seq * 7) % 50);
    }
    if (round % 3 != 2) {
      std::string line;
      log.ReadNext(&line);
    }
    const Problems problems = CheckExtensionFile(log.path());
    ASSERT_TRUE(problems.empty()) << "round " << round << ":\n" << Describe(problems);

    auto view = ExtensionFileView::Open(log.path());
    ASSERT_NE(view, nullptr);
    uint64_t entries = 0;
    uint64_t bytes = 0;
    ASSERT_TRUE(log->GetOffsetArraySummary(&entries, &bytes));
    EXPECT_EQ(view->unread_entries(), entries);
    EXPECT_EQ(view->unread_bytes(), bytes);
    uint64_t marked = 0;
    // Asks slot by slot, so the marking of single entries has to agree with the library's total as
    // well.
    for (size_t slot = 0; slot < view->slots().size(); ++slot) marked += view->IsUnread(slot);
    EXPECT_EQ(marked, entries) << "round " << round;
    EXPECT_TRUE(view->header_fits());
  }
  log.Reopen();
  EXPECT_TRUE(CheckExtensionFile(log.path()).empty());
}

TEST(ExtensionFileView, DecodesEachEntryLine) {
  LogOnFile log(4096);
  // The NUL and the tab show that data is taken by its length and not up to a terminator or
  // separator.
  const uint8_t data[] = {'a', 0, '\t', 'z'};
  ASSERT_EQ(log->WriteEntry(0x1111, 0x2222, 77, sizeof data, data), 0);
  auto view = ExtensionFileView::Open(log.path());
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->slots().size(), 1u);
  extension::EntryLine entry;
  ASSERT_TRUE(extension::ParseEntryLine(view->SlotBytes(0), &entry));
  EXPECT_EQ(entry.first_time, 0x1111u);
  EXPECT_EQ(entry.second_time, 0x2222u);
  EXPECT_EQ(entry.code, 77u);
  // Here 74, one less than the whole line of 75 bytes: 69 before the data, 4 of data, then CR LF.
  EXPECT_EQ(entry.length_field, 70u + sizeof data);
  EXPECT_EQ(entry.data, std::string(reinterpret_cast<const char*>(data), sizeof data));
  EXPECT_TRUE(view->IsUnread(0));
  // Slots count from 0, and -1 means that nothing has been read yet.
  EXPECT_EQ(view->header().last_written, 0);
  EXPECT_EQ(view->header().last_read, -1);
}

TEST(ExtensionCheck, DamageIsReportedWhereItLies) {
  LogOnFile log(4096);
  for (uint32_t seq = 1; seq <= 3; ++seq) ASSERT_EQ(log.Write(seq, 20), 0);
  log.Close();
  const std::string sound = ReadBytes(log.path());
  ASSERT_TRUE(CheckExtensionFile(log.path()).empty());
  const size_t second = 55 + 91;  // entries of 20 data bytes are 91 bytes long
  // Overwrites in place with text of the same length, so the offsets of everything behind it hold.
  // The returned function captures by copy because it outlives this call.
  auto put = [](size_t offset, std::string text) {
    return [=](std::string& b) { b.replace(offset, text.size(), text); };
  };
  // The offset is where the report must point, which need not be the damaged byte: a prefix
  // spoiled at second + 12 is reported at the start of its line, and an index spoiled at 36 is
  // reported at 18.
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    size_t offset;
    const char* says;
  } cases[] = {
      {"header that does not parse", put(0, "what?"), 0, "does not parse"},
      {"header with a space for a tab", put(17, " "), 17, "standard form"},
      {"size limit 0", put(0, "00000000"), 0, "size limit 0"},
      {"free bytes past the size limit", put(9, "00002000"), 9, "free bytes"},
      {"slot indexes past the lines", put(36, "00000007"), 18, "do not fit the 3 entry lines"},
      {"entry prefix spoiled", put(second + 12, "x"), second, "not an entry line"},
      {"length field spoiled", put(second + 7, "0"), second, "length field says"},
      {"a torn last line", [](std::string& b) { b.resize(b.size() - 1); }, 55 + 2 * 91,
       "not a whole entry line"},
  };
  for (const Case& c : cases) {
    // Each case starts from the sound bytes, so damage does not add up from one case to the next.
    std::string bytes = sound;
    c.damage(bytes);
    WriteBytes(log.path(), bytes);
    const Problems problems = CheckExtensionFile(log.path());
    // Must stop the test here, since problems[0] is read next.
    ASSERT_FALSE(problems.empty()) << c.name;
    EXPECT_EQ(problems[0].offset, c.offset) << c.name << ":\n" << Describe(problems);
    EXPECT_NE(problems[0].what.find(c.says), std::string::npos) << c.name << ":\n"
                                                               << Describe(problems);
  }
  // Data holding CR LF is not damage: the length field keeps the entry whole.
  std::string bytes = sound;
  // Data starts 69 bytes into the line, so this replaces the seventh and eighth of its 20 data
  // bytes and leaves the length as it was.
  bytes.replace(second + 75, 2, "\r\n");
  WriteBytes(log.path(), bytes);
  EXPECT_TRUE(CheckExtensionFile(log.path()).empty()) << Describe(CheckExtensionFile(log.path()));
}

}  // namespace
}  // namespace lorvan::test
