#include "extension/extension_check.h"

#include <cinttypes>
#include <memory>

#include "extension/data_area_scan.h"
#include "extension/entry_line.h"
#include "extension/extension_file_view.h"
#include "logfile/log_view.h"
#include "logfile/settled_check.h"
#include "platform/platform.h"

namespace lorvan::extension {
namespace {

using logfile::AddProblem;

// A file in pieces says so soon enough; the rest would only repeat it.
constexpr size_t kMaxProblems = 1000;

void AddDamage(const EntrySlot& damage, Problems* problems) {
  AddProblem(problems, damage.offset,
             "%" PRIu32 " bytes are not a whole entry line (not an entry line that ends in CR LF "
             "where its length field says): the remains of a write that did not finish, which "
             "the library blanks when it opens the file",
             damage.length);
}


// Every entry line of the data area, found as the circular log file finds
// them when it rebuilds its slot table: a whole line starts at a byte that
// is not a space, carries its prefix, and ends with CR LF where its length
// field says; anything else that is not a space is what a write left that
// did not finish, which the library blanks when it opens the file.
void CheckLines(platform::File* file, uint32_t data_start, int32_t size_limit, Problems* problems,
                size_t* line_count) {
  const DataAreaScan scan = ScanDataArea(file, data_start, 1024);
  *line_count = scan.lines.size();
  if (scan.read_failed) {
    AddProblem(problems, data_start, "the data area cannot be read");
    return;
  }
  size_t damage = 0;
  for (const EntrySlot& line : scan.lines) {
    // Damage that lies before this line comes first, in file order.
    for (; damage < scan.damage.size() && scan.damage[damage].offset < line.offset; ++damage) {
      if (problems->size() >= kMaxProblems) break;
      AddDamage(scan.damage[damage], problems);
    }
    if (problems->size() >= kMaxProblems) {
      AddProblem(problems, line.offset, "the rest of the file not checked: too many problems");
      return;
    }
    EntryLine entry;
    if (!ParseEntryLine(platform::ReadBytesAt(*file, line.offset, line.length), &entry)) {
      AddProblem(problems, line.offset,
                 "a line of %" PRIu32 " bytes is not an entry line: a field of its prefix is not "
                 "hexadecimal",
                 line.length);
    }
    const uint64_t end = static_cast<uint64_t>(line.offset) + line.length;
    if (size_limit > 0 && end > static_cast<uint64_t>(size_limit)) {
      AddProblem(problems, line.offset,
                 "an entry line ends at %" PRIu64 ", past the size limit %" PRId32, end, size_limit);
    }
  }
  for (; damage < scan.damage.size() && problems->size() < kMaxProblems; ++damage) {
    AddDamage(scan.damage[damage], problems);
  }
}

}  // namespace

Problems CheckExtension(platform::File* file) {
  Problems problems;
  const int64_t file_size = file != nullptr ? file->Size() : -1;
  if (file_size < 0) {
    AddProblem(&problems, 0, "the file's size cannot be read");
    return problems;
  }
  const uint64_t size = static_cast<uint64_t>(file_size);
  if (size == 0) return problems;

  const std::string text = platform::ReadBytesAt(*file, 0, 256);
  HeaderFields header;
  uint32_t start = 0;
  if (!ParseHeader(text.data(), text.size(), &header, &start)) {
    AddProblem(&problems, 0, "the header line does not parse: six hexadecimal fields expected");
    return problems;
  }
  char standard[kHeaderLength];
  FormatHeader(header, standard);
  for (size_t i = 0; i < kHeaderLength; ++i) {
    if (i >= text.size() || text[i] != standard[i]) {
      AddProblem(&problems, i, "the header line is not in its standard form from byte %" PRIu64 " on",
                   static_cast<uint64_t>(i));
      break;
    }
  }
  if (header.size_limit <= 0) {
    AddProblem(&problems, kSizeLimitAt, "size limit %" PRId32 ": the library cannot use this file",
               header.size_limit);
  }
  if (header.age_days <= 0) {
    AddProblem(&problems, kAgeDaysAt, "age limit %" PRId32 ": the library cannot use this file",
               header.age_days);
  }
  if (header.free_bytes < 0 || header.free_bytes > header.size_limit) {
    AddProblem(&problems, kFreeBytesAt, "free bytes %" PRId32 " lie outside 0 to the size limit %" PRId32,
               header.free_bytes, header.size_limit);
  }

  // The data area starts where the library starts it: after the exact
  // header line, or after a looser one and the white space that follows.
  if (start < kHeaderLength) start = kHeaderLength;
  size_t lines = 0;
  CheckLines(file, start, header.size_limit, &problems, &lines);

  const ExtensionFileView view(file);
  if (view.usable() && !view.header_fits()) {
    AddProblem(&problems, kSlotCountAt,
               "slot count %" PRId32 ", last read slot %" PRId32 " and last written slot %" PRId32
               " do not fit the %" PRIu64 " entry lines; the library goes by slot count %" PRId32
               ", last read slot %" PRId32 " and last written slot %" PRId32,
               header.slot_count, header.last_read, header.last_written,
               static_cast<uint64_t>(lines), view.slot_count(), view.last_read(),
               view.last_written());
  }
  return problems;
}

Problems CheckExtensionWhileWritten(platform::File* file) {
  // The header line and the slot table after it change with every write
  // and every read of an entry.
  constexpr size_t kMarkBytes = 4096;
  return logfile::CheckSettled(file, kMarkBytes, [](platform::File* f) { return CheckExtension(f); });
}

Problems CheckExtensionFile(const std::string& path) {
  std::unique_ptr<platform::File> file = platform::CurrentFileSystem()->OpenReadOnly(path);
  if (file == nullptr) return Problems{{0, "the file cannot be opened for reading"}};
  return CheckExtension(file.get());
}

}  // namespace lorvan::extension
