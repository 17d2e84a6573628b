/*
 * Decodes header and entry lines from text and shows what a CircularLogFile opened read-only makes
 * of the same file. Load, which the constructor runs, sets up what the accessors return: the
 * header as stored, the log with its slot table, and the unread totals. header_fits compares the
 * stored header with the log's values, IsUnread applies the log's read and write positions to its
 * slots, and SlotBytes reads a line back by its slot. Slots describe the file as of the last Load,
 * so a changed file needs another.
 */
#include "extension/extension_file_view.h"

#include <cinttypes>
#include <cstring>

#include "logfile/line_format.h"
#include "logfile/log_view.h"
#include "platform/platform.h"

namespace lorvan::extension {
namespace {

// Enough for a header line followed by white space.
constexpr size_t kHeaderReadSize = 256;

// Reads exactly `width` lower-case or upper-case hex digits at text[*at].
bool FixedHex(const std::string& text, size_t* at, size_t width, uint64_t* value) {
  // `at` and `value` change only on success, so a failed field leaves the caller's position where
  // it was.
  if (*at + width > text.size()) return false;
  uint64_t result = 0;
  for (size_t i = 0; i < width; ++i) {
    const int digit = logfile::HexDigitValue(text[*at + i]);
    if (digit < 0) return false;
    result = (result << 4) | static_cast<uint64_t>(digit);
  }
  *at += width;
  *value = result;
  return true;
}

bool Tab(const std::string& text, size_t* at) {
  if (*at >= text.size() || text[*at] != '\t') return false;
  ++*at;
  return true;
}

}  // namespace

bool ParseExtensionHeader(const std::string& text, ExtensionHeader* header, size_t* consumed) {
  unsigned int v[6];
  int used = 0;
  // White space in the format also matches none at all, and the closing \r\n takes in every space
  // or line end that follows, so `used` can exceed 55. %n does not add to the count of six.
  if (std::sscanf(text.c_str(), "%8x\t%8x\t%8x\t%8x\t%8x\t%8x\r\n%n", &v[0], &v[1], &v[2], &v[3],
                  &v[4], &v[5], &used) != 6) {
    return false;
  }
  // The casts bring back negative values: ffffffff becomes -1.
  header->size_limit = static_cast<int32_t>(v[0]);
  header->free_bytes = static_cast<int32_t>(v[1]);
  header->slot_count = static_cast<int32_t>(v[2]);
  header->last_read = static_cast<int32_t>(v[3]);
  header->last_written = static_cast<int32_t>(v[4]);
  header->age_days = static_cast<int32_t>(v[5]);
  if (consumed != nullptr) *consumed = static_cast<size_t>(used);
  return true;
}

std::string FormatExtensionHeader(const ExtensionHeader& h) {
  // Six fields of 8 digits, five tabs and CR LF make 55 characters, which leaves room for the
  // terminating zero.
  char line[64];
  const int n = std::snprintf(line, sizeof line, "%08x\t%08x\t%08x\t%08x\t%08x\t%08x\r\n",
                              static_cast<unsigned>(h.size_limit),
                              static_cast<unsigned>(h.free_bytes),
                              static_cast<unsigned>(h.slot_count),
                              static_cast<unsigned>(h.last_read),
                              static_cast<unsigned>(h.last_written),
                              static_cast<unsigned>(h.age_days));
  return std::string(line, n > 0 ? static_cast<size_t>(n) : 0);
}

bool ParseEntryLine(const std::string& line, EntryLine* entry) {
  if (line.size() < CircularLogFile::kMinLineLength) return false;
  if (line.compare(line.size() - 2, 2, "\r\n") != 0) return false;
  size_t at = 0;
  uint64_t length = 0;
  uint64_t code = 0;
  // Decoded into a local, so *entry keeps its old content when a field is malformed.
  EntryLine e;
  if (!FixedHex(line, &at, 8, &length) || !Tab(line, &at) ||
      !FixedHex(line, &at, 16, &e.write_time) || !Tab(line, &at) ||
      !FixedHex(line, &at, 16, &e.first_time) || !Tab(line, &at) ||
      !FixedHex(line, &at, 16, &e.second_time) || !Tab(line, &at) ||
      !FixedHex(line, &at, 8, &code) || !Tab(line, &at)) {
    return false;
  }
  // Stored as read: it is not compared with line.size().
  e.length_field = static_cast<uint32_t>(length);
  e.code = static_cast<uint32_t>(code);
  // `at` is 69 here, past the last tab, so a line of 76 bytes gives 76 - 2 - 69 = 5 bytes of data.
  e.data = line.substr(at, line.size() - 2 - at);
  *entry = std::move(e);
  return true;
}

std::unique_ptr<ExtensionFileView> ExtensionFileView::Open(const std::string& path) {
  std::FILE* file = platform::OpenReadOnlyShared(path.c_str());
  if (file == nullptr) return nullptr;
  // The view owns the file by default and closes it in its destructor.
  return std::make_unique<ExtensionFileView>(file);
}

ExtensionFileView::ExtensionFileView(std::FILE* file, bool owned) : file_(file), owned_(owned) {
  // The accessors use log_ without a null test, so it has to exist once construction ends.
  Load();
}

ExtensionFileView::~ExtensionFileView() {
  // The log was built on file_, so it goes before the file is closed.
  log_.reset();
  if (owned_ && file_ != nullptr) std::fclose(file_);
}

void ExtensionFileView::Load() {
  file_size_ = 0;
  logfile::StreamSize(file_, &file_size_);
  // Back to the defaults, since a header that does not parse leaves header_ unwritten.
  header_ = ExtensionHeader{};
  has_header_ = ParseExtensionHeader(logfile::ReadFileBytes(file_, 0, kHeaderReadSize), &header_,
                                     nullptr);
  // The library's own reading of the file: header, then the slot table,
  // mending nothing.
  log_.reset();
  log_ = std::make_unique<CircularLogFile>(file_, 0, 0, /*read_only=*/true);
  unread_entries_ = unread_bytes_ = 0;
  if (!log_->GetOffsetArraySummary(&unread_entries_, &unread_bytes_)) {
    unread_entries_ = unread_bytes_ = 0;
  }
}

bool ExtensionFileView::header_fits() const {
  // Without a stored header there is nothing to disagree with.
  if (!has_header_) return true;
  // The size and age limits are not compared, just the values that depend on the entries.
  return log_->slot_count() == header_.slot_count &&
         log_->last_written() == header_.last_written &&
         static_cast<int32_t>(log_->GetLastReadIndex()) == header_.last_read &&
         log_->free_bytes() == header_.free_bytes;
}

// The slots GetOffsetArraySummary visits: those after the last read one up
// to the last written one, going round through slot 0.
bool ExtensionFileView::IsUnread(size_t slot) const {
  const int64_t r = last_read();
  const int64_t w = last_written();
  const int64_t last = static_cast<int64_t>(slots().size()) - 1;
  const int64_t s = static_cast<int64_t>(slot);
  if (s > last || slots()[slot].length == 0) return false;
  // The slot after the last one is slot 0.
  const int64_t start = r + 1 > last ? 0 : r + 1;
  // An empty table has last at -1, so the test above has already turned every slot away. With r at
  // -1 and w at 2, slots 0 to 2 are unread.
  if (r < w) return s >= start && s <= w;
  // The unread run wraps: with five slots, r at 3 and w at 1, it is 4, 0 and 1. With r at 4
  // nothing is left before the wrap, and the r != last test keeps start, now 0, from marking the
  // whole table.
  if (r > w) return (r != last && s >= start && s <= last) || s <= w;
  // Equal positions mean the reader has caught up.
  return false;
}

std::string ExtensionFileView::SlotBytes(size_t slot) const {
  if (slot >= slots().size()) return {};
  const EntrySlot& s = slots()[slot];
  return logfile::ReadFileBytes(file_, s.offset, s.length);
}

}  // namespace lorvan::extension
