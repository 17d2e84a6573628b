// A technology extension file opened for reading only: its header line as
// stored, the slot table as the circular log file rebuilds it, which slots
// a consumer has still to read, and the bytes of each entry line (which
// entry_line.h decodes).
#ifndef LORVAN_EXTENSION_EXTENSION_FILE_VIEW_H_
#define LORVAN_EXTENSION_EXTENSION_FILE_VIEW_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "extension/circular_log_file.h"
#include "extension/entry_line.h"

namespace lorvan::extension {

class ExtensionFileView {
 public:
  // Opens `path` read-only and shared; null when it cannot be opened
  // (errno says why).
  static std::unique_ptr<ExtensionFileView> Open(const std::string& path);

  // Loads the file open for reading in `file`, which the view owns.
  explicit ExtensionFileView(std::unique_ptr<platform::File> file);
  // Loads `file`, which stays the caller's and must outlive the view.
  explicit ExtensionFileView(platform::File* file);
  ~ExtensionFileView();
  ExtensionFileView(const ExtensionFileView&) = delete;
  ExtensionFileView& operator=(const ExtensionFileView&) = delete;

  // Takes a fresh look at the file.
  void Load();

  platform::File* file() const { return file_; }
  uint64_t file_size() const { return file_size_; }
  // False for a file without a header line (a new, empty file).
  bool has_header() const { return has_header_; }
  const HeaderFields& header() const { return header_; }

  // The slot table the library rebuilds from this file, and the slot
  // indexes it then goes by (see slot_recovery.h for those it derives
  // from a header that does not fit the entry lines found).
  const std::vector<EntrySlot>& slots() const { return log_->slots(); }
  int32_t slot_count() const { return log_->slot_count(); }
  int32_t last_read() const { return static_cast<int32_t>(log_->GetLastReadIndex()); }
  int32_t last_written() const { return log_->last_written(); }
  bool usable() const { return log_->IsUsable(); }
  bool header_fits() const;

  // Unread entries and their bytes, as the library sums them up.
  uint64_t unread_entries() const { return unread_entries_; }
  uint64_t unread_bytes() const { return unread_bytes_; }
  // True for a slot the consumer has still to read.
  bool IsUnread(size_t slot) const;

  // The bytes of a slot's entry line.
  std::string SlotBytes(size_t slot) const;

 private:
  std::unique_ptr<platform::File> owned_;
  platform::File* file_;
  uint64_t file_size_ = 0;
  bool has_header_ = false;
  HeaderFields header_{};
  std::unique_ptr<CircularLogFile> log_;
  uint64_t unread_entries_ = 0;
  uint64_t unread_bytes_ = 0;
};

}  // namespace lorvan::extension

#endif  // LORVAN_EXTENSION_EXTENSION_FILE_VIEW_H_
