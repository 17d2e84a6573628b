/*
 * Decides from a path and the first bytes of its file whether it can be read as a log, and as
 * which of two kinds. OpenInput runs its checks from cheapest to last, each failure with its own
 * reason, and ends in IdentifyHeader. That tries the two exact header layouts first and falls back
 * on the parsers of both formats.
 */
#include "input_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "extension/extension_file_view.h"
#include "logfile/log_header.h"
#include "logfile/log_view.h"
#include "lorvan/records.h"
#include "platform/platform.h"

namespace lorvan::tool {
namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// True when `text` starts with hex digits in the given layout: a tab at
// each of `tabs`, CR LF at `line_end`, digits everywhere else before it.
template <size_t N>
bool HasLayout(const std::string& text, const size_t (&tabs)[N], size_t line_end) {
  if (text.size() < line_end + 2) return false;
  size_t next_tab = 0;
  for (size_t i = 0; i < line_end; ++i) {
    // `tabs` must ascend and stay below `line_end`, because only the next expected tab is looked
    // at. The test against N keeps the array from being read past its end after the last tab.
    if (next_tab < N && i == tabs[next_tab]) {
      if (text[i] != '\t') return false;
      ++next_tab;
    } else if (!IsHexDigit(text[i])) {
      return false;
    }
  }
  return text[line_end] == '\r' && text[line_end + 1] == '\n';
}

}  // namespace

bool IdentifyHeader(const std::string& start, FileKind* kind) {
  // A main header is five 8-digit fields, 16 digits at 45 to 60 and 8 at 62 to 69, which makes 72
  // bytes with CR LF. An extension header has its CR at 53, where a main header needs a digit, so
  // no start fits both.
  static constexpr size_t kMainTabs[] = {8, 17, 26, 35, 44, 61};
  static constexpr size_t kExtensionTabs[] = {8, 17, 26, 35, 44};
  if (HasLayout(start, kMainTabs, 70)) {
    *kind = FileKind::kMainLog;
    return true;
  }
  if (HasLayout(start, kExtensionTabs, 53)) {
    *kind = FileKind::kExtension;
    return true;
  }
  logfile::LogHeader header;
  // The kind number is tested only on this path; a line that fits the main layout above is
  // accepted whatever kind it holds.
  if (logfile::ParseHeader(start.data(), start.size(), &header) && header.kind < kLvKindCount) {
    *kind = FileKind::kMainLog;
    return true;
  }
  extension::HeaderFields extension_header;
  uint32_t data_start = 0;
  if (extension::ParseHeader(start.data(), start.size(), &extension_header, &data_start)) {
    *kind = FileKind::kExtension;
    return true;
  }
  return false;
}

FilePtr OpenInput(const std::string& path, FileKind* kind, std::string* reason) {
  std::error_code error;
  // status() follows links, so a link to a regular file passes the checks below, and the
  // error_code form does not throw.
  const auto status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) {
    *reason = path + ": no such file";
    return nullptr;
  }
  if (status.type() == std::filesystem::file_type::directory) {
    *reason = path + ": is a directory, not a log file";
    return nullptr;
  }
  // A FIFO or a device would block the open or the reads, or never end.
  if (status.type() != std::filesystem::file_type::regular) {
    *reason = path + ": is not a regular file (a FIFO, device or socket), not a log file";
    return nullptr;
  }
  FilePtr file = platform::CurrentFileSystem()->OpenReadOnly(path);
  if (file == nullptr) {
    *reason = path + ": cannot be read: " + std::strerror(errno);
    return nullptr;
  }
  const int64_t size = file->Size();
  if (size < 0) {
    *reason = path + ": cannot be read: its size is unknown";
    return nullptr;
  }
  if (size == 0) {
    *reason = path + ": is empty: it holds no log header (yet)";
    return nullptr;
  }
  // Only an empty read is refused here; a short one goes on, since the layout test checks the
  // length itself.
  const std::string start = platform::ReadBytesAt(*file, 0, 2 * logfile::kHeaderSize);
  if (start.empty()) {
    *reason = path + ": cannot be read";
    return nullptr;
  }
  if (!IdentifyHeader(start, kind)) {
    *reason = path + ": is not a lorvan log: its first line is neither a log header nor an " +
              "extension file header";
    return nullptr;
  }
  return file;
}

const char* KindWord(FileKind kind) {
  return kind == FileKind::kMainLog ? "main log" : "extension file";
}

}  // namespace lorvan::tool
