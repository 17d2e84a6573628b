#include "extension/extension_check.h"

#include <cinttypes>
#include <memory>

#include "extension/extension_file_view.h"
#include "logfile/log_view.h"
#include "platform/platform.h"

namespace lorvan::extension {
namespace {

using logfile::AddProblem;

// A file in pieces says so soon enough; the rest would only repeat it.
constexpr size_t kMaxProblems = 1000;

constexpr uint64_t kFreeBytesAt = 9;
constexpr uint64_t kSlotCountAt = 18;
constexpr uint64_t kAgeAt = 45;


// Every entry line of the data area, found as the circular log file finds
// them when it rebuilds its slot table: a line starts at the first byte
// that is not a space and ends with CR LF.
void CheckLines(std::FILE* file, uint64_t data_start, uint64_t file_size, int32_t size_limit,
                Problems* problems, size_t* line_count) {
  const std::string data = logfile::ReadFileBytes(file, data_start, file_size - data_start);
  size_t at = 0;
  *line_count = 0;
  while (at < data.size()) {
    if (problems->size() >= kMaxProblems) {
      AddProblem(problems, data_start + at, "the rest of the file not checked: too many problems");
      return;
    }
    while (at < data.size() && data[at] == ' ') ++at;
    if (at == data.size()) break;
    const size_t start = at;
    size_t end = std::string::npos;
    for (size_t lf = data.find('\n', at); lf != std::string::npos; lf = data.find('\n', lf + 1)) {
      if (lf > start && data[lf - 1] == '\r') {
        end = lf + 1;
        break;
      }
    }
    const uint64_t offset = data_start + start;
    if (end == std::string::npos) {
      AddProblem(problems, offset,
                 "%" PRIu64 " bytes at the end of the file are not a whole entry line",
                 static_cast<uint64_t>(data.size() - start));
      return;
    }
    ++*line_count;
    const std::string line = data.substr(start, end - start);
    EntryLine entry;
    if (!ParseEntryLine(line, &entry)) {
      AddProblem(problems, offset, "a line of %" PRIu64 " bytes is not an entry line",
                 static_cast<uint64_t>(line.size()));
    } else if (entry.length_field + 1 != line.size()) {
      AddProblem(problems, offset,
                 "an entry line of %" PRIu64 " bytes has the length field %" PRIu32
                 " (data holding CR LF splits an entry)",
                 static_cast<uint64_t>(line.size()), entry.length_field);
    }
    if (size_limit > 0 && data_start + end > static_cast<uint64_t>(size_limit)) {
      AddProblem(problems, offset, "an entry line ends at %" PRIu64 ", past the size limit %" PRId32,
                  data_start + end, size_limit);
    }
    at = end;
  }
}

}  // namespace

Problems CheckExtension(std::FILE* file) {
  Problems problems;
  uint64_t size = 0;
  if (file == nullptr || !logfile::StreamSize(file, &size)) {
    AddProblem(&problems, 0, "the file's size cannot be read");
    return problems;
  }
  if (size == 0) return problems;

  const std::string text = logfile::ReadFileBytes(file, 0, 256);
  ExtensionHeader header;
  size_t data_start = 0;
  if (!ParseExtensionHeader(text, &header, &data_start)) {
    AddProblem(&problems, 0, "the header line does not parse: six hexadecimal fields expected");
    return problems;
  }
  const std::string standard = FormatExtensionHeader(header);
  for (size_t i = 0; i < standard.size(); ++i) {
    if (i >= text.size() || text[i] != standard[i]) {
      AddProblem(&problems, i, "the header line is not in its standard form from byte %" PRIu64 " on",
                   static_cast<uint64_t>(i));
      break;
    }
  }
  if (header.size_limit <= 0) {
    AddProblem(&problems, 0, "size limit %" PRId32 ": the library cannot use this file", header.size_limit);
  }
  if (header.age_days <= 0) {
    AddProblem(&problems, kAgeAt, "age limit %" PRId32 ": the library cannot use this file",
               header.age_days);
  }
  if (header.free_bytes < 0 || header.free_bytes > header.size_limit) {
    AddProblem(&problems, kFreeBytesAt, "free bytes %" PRId32 " lie outside 0 to the size limit %" PRId32,
               header.free_bytes, header.size_limit);
  }

  size_t lines = 0;
  CheckLines(file, data_start, size, header.size_limit, &problems, &lines);

  const ExtensionFileView view(file, /*owned=*/false);
  if (view.usable() && !view.header_fits()) {
    AddProblem(&problems, kSlotCountAt,
               "slot count %" PRId32 ", last read slot %" PRId32 " and last written slot %" PRId32
               " do not fit the %" PRIu64 " entry lines; the library takes every entry as read",
               header.slot_count, header.last_read, header.last_written,
               static_cast<uint64_t>(lines));
  }
  return problems;
}

Problems CheckExtensionFile(const std::string& path) {
  std::FILE* file = platform::OpenReadOnlyShared(path.c_str());
  if (file == nullptr) return Problems{{0, "the file cannot be opened for reading"}};
  Problems problems = CheckExtension(file);
  std::fclose(file);
  return problems;
}

}  // namespace lorvan::extension
