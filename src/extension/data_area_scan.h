// Reading a circular log file back: a window over the file for positioned
// reads, and the scan of the data area that finds every whole entry line.
//
// A whole line starts at a byte that is not a space, carries a well-formed
// prefix, and ends with CR LF exactly where its length field says.  The
// length field decides, not the first CR LF, so data holding CR LF stays
// one entry.  Whatever else is not a space (the cut-off remains of a write
// that never finished) is reported as damage, to be blanked.
#ifndef LORVAN_EXTENSION_DATA_AREA_SCAN_H_
#define LORVAN_EXTENSION_DATA_AREA_SCAN_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "extension/entry_slot.h"
#include "platform/file.h"

namespace lorvan::extension {

// Positioned reads through a buffer of 64 KiB.
class FileWindow {
 public:
  explicit FileWindow(platform::File* file);
  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;

  // The byte at `position`; -1 past the end of the file, -2 when a read
  // failed (failed() is then true).
  int At(int64_t position);
  // The bytes from `position` on that the buffer holds, refilled from
  // `position` when fewer than `at_least` (at most 64 KiB) are there and the
  // file has more; *available says how many.  Null past the end or when a
  // read failed.
  const char* Bytes(int64_t position, size_t at_least, size_t* available);
  bool failed() const { return failed_; }

 private:
  bool Fill(int64_t position);

  platform::File* file_;
  std::unique_ptr<char[]> buffer_;
  int64_t base_ = 0;
  size_t length_ = 0;
  int64_t end_ = -1;  // the file's length once a read came up short
  bool failed_ = false;
};

struct DataAreaScan {
  std::vector<EntrySlot> lines;   // whole lines, in file order
  std::vector<EntrySlot> damage;  // runs to blank: offset and length
  // Some line holds a LF before its end: blanking must then read the file
  // back, since an old line counts up to its first LF there.
  bool inner_line_feed = false;
  int64_t file_end = 0;
  bool read_failed = false;
};

// Scans from `data_start` to the end of the file; `expected_lines` sizes
// the list up front.
DataAreaScan ScanDataArea(platform::File* file, uint32_t data_start, size_t expected_lines);

}  // namespace lorvan::extension

#endif  // LORVAN_EXTENSION_DATA_AREA_SCAN_H_
