/*
 * Reads an extension file twice over: Load parses the header line from the file's first bytes,
 * then has a read-only CircularLogFile rebuild the slot table. header_fits compares the two
 * results, while IsUnread works from the rebuilt table and indexes alone. Both constructors run
 * Load, so log_ is set before the other methods use it.
 */
#include "extension/extension_file_view.h"

#include "logfile/log_view.h"
#include "platform/platform.h"

namespace lorvan::extension {
namespace {

// Enough for a header line followed by white space.
constexpr size_t kHeaderReadSize = 256;

}  // namespace

std::unique_ptr<ExtensionFileView> ExtensionFileView::Open(const std::string& path) {
  std::unique_ptr<platform::File> file = platform::CurrentFileSystem()->OpenReadOnly(path);
  if (file == nullptr) return nullptr;
  return std::make_unique<ExtensionFileView>(std::move(file));
}

ExtensionFileView::ExtensionFileView(std::unique_ptr<platform::File> file)
    : owned_(std::move(file)), file_(owned_.get()) {
  Load();
}

ExtensionFileView::ExtensionFileView(platform::File* file) : file_(file) { Load(); }

// log_ works through the raw file pointer, so it goes before owned_ closes the file.
ExtensionFileView::~ExtensionFileView() { log_.reset(); }

void ExtensionFileView::Load() {
  file_size_ = 0;
  const int64_t size = file_ != nullptr ? file_->Size() : -1;
  if (size > 0) file_size_ = static_cast<uint64_t>(size);
  header_ = HeaderFields{};
  const std::string start = file_ != nullptr ? platform::ReadBytesAt(*file_, 0, kHeaderReadSize) : std::string();
  uint32_t data_start = 0;
  has_header_ = ParseHeader(start.data(), start.size(), &header_, &data_start);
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
  if (!has_header_) return true;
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
  // A slot of length 0 has no line left in the file, so it never counts as unread.
  if (s > last || slots()[slot].length == 0) return false;
  const int64_t start = r + 1 > last ? 0 : r + 1;
  if (r < w) return s >= start && s <= w;
  // With 5 slots, r = 3 and w = 1, slots 4, 0 and 1 are unread. With r = 4 the old pass is used
  // up, and the r != last test leaves just 0 and 1.
  if (r > w) return (r != last && s >= start && s <= last) || s <= w;
  return false;
}

// The offset and length date from the last Load, but the bytes are read from the file now.
std::string ExtensionFileView::SlotBytes(size_t slot) const {
  if (slot >= slots().size()) return {};
  const EntrySlot& s = slots()[slot];
  return file_ != nullptr ? platform::ReadBytesAt(*file_, s.offset, s.length) : std::string();
}

}  // namespace lorvan::extension
