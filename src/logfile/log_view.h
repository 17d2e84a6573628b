// A main log opened for reading only: its header, its record index and its
// live records, decoded by the same code as the service's readers.
//
// A view never writes, so a service may be writing the file at the same
// time; Load() takes a fresh look at the file each time it is called.
#ifndef LORVAN_LOGFILE_LOG_VIEW_H_
#define LORVAN_LOGFILE_LOG_VIEW_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "logfile/log_header.h"
#include "logfile/record_index.h"
#include "platform/file.h"

namespace lorvan::logfile {

// Room for one record of a kind, suitably aligned for its structure.
class RecordBuffer {
 public:
  explicit RecordBuffer(uint32_t kind);

  uint32_t kind() const { return kind_; }
  void* data() { return storage_.data(); }
  const void* data() const { return storage_.data(); }
  template <typename Record>
  const Record& as() const {
    return *static_cast<const Record*>(data());
  }
  // Zeroes every byte, so that fields a shorter line form lacks read as 0.
  void Clear();

 private:
  uint32_t kind_;
  std::vector<uint64_t> storage_;
};

class LogView {
 public:
  // Opens `path` read-only and shared; null when it cannot be opened
  // (errno says why).
  static std::unique_ptr<LogView> Open(const std::string& path);

  // Takes ownership of a file opened for reading.
  explicit LogView(std::unique_ptr<platform::File> file) : file_(std::move(file)) {}
  LogView(const LogView&) = delete;
  LogView& operator=(const LogView&) = delete;

  // Reads the header line and the file size, and rebuilds the record index
  // from them.  0; -1 when the header line does not parse; -103 for a log
  // kind above 4; -101 when the record lengths cannot be followed (the
  // header is kept, the index holds what could be followed).
  [[nodiscard]] int32_t Load();

  // Load() for a file a service may be writing: taken again while the
  // header line changes under it (a write ended meanwhile), and a failure
  // counts only once the same header line has failed for a moment (a write
  // in progress has then ended).  At most about `budget_ms` milliseconds
  // of retrying; the last answer then stands.
  int32_t LoadSettled(uint32_t budget_ms = 1000);

  // The header line as the file holds it now; false when it does not
  // parse (then *header is the default).
  bool ReadCurrentHeader(LogHeader* header, std::string* line = nullptr) const;

  const LogHeader& header() const { return header_; }
  // The header line's bytes as read (at most 72), to tell a change.
  const std::string& header_line() const { return header_line_; }
  const RecordIndex& index() const { return index_; }
  uint64_t file_size() const { return file_size_; }
  platform::File* file() const { return file_.get(); }

  // The live record numbers run from first_number() to last_number();
  // there are header().record_count of them.  first_number() is 0 when the
  // header counts more records than were ever written.
  uint64_t first_number() const;
  uint64_t last_number() const { return header_.last_record_number; }
  bool wrapped() const { return header_.wrap_index > 0; }

  // The index position of a live record number; false when it is not live
  // or the index has no such position.
  bool Position(uint64_t number, uint32_t* position) const;
  // The file offset of a live record; false as for Position.
  bool Offset(uint64_t number, uint32_t* offset) const;

  // Decodes the live record `number` into `record` (cleared first), as the
  // service's reader of the kind does.  0; -104 (-107 for a Packet log) for
  // a number that is not live; -1 for a line that does not convert; -103
  // when `record` is of another kind.
  [[nodiscard]] int32_t Read(uint64_t number, RecordBuffer* record) const;

  // The length field and write time of a live record.
  bool LengthAndTime(uint64_t number, uint32_t* length, uint64_t* write_time) const;

 private:
  std::unique_ptr<platform::File> file_;
  LogHeader header_{};
  std::string header_line_;
  RecordIndex index_;
  uint64_t file_size_ = 0;
};

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_LOG_VIEW_H_
