// CircularLogFile: the bounded file of one technology extension, used as a
// store-and-forward queue on disk.
//
// The file is a 55-byte header line followed by entry lines; an entry line
// is a 68-character prefix, the caller's data and CR LF.  A writer appends
// entries and wraps to the start of the data area when the end is reached;
// a consumer reads them back by slot index, and space is reused only after
// the consumer has read it.  The slot table (slot index -> offset, length)
// lives in memory and is rebuilt from the file when it is opened.
//
// Invariants kept by the writer so that a reopened file yields the same
// slots for every unread entry:
//  - blanking covers only old lines the new entry overlaps, so an unread
//    line is never turned into spaces;
//  - on a wrap the slots behind the last written one (left over from an
//    earlier pass) are dropped and the stale bytes behind the last written
//    line are blanked, so that after the newest pass only spaces remain.
// The stream is borrowed: the owner opens it before and closes it after.
#ifndef LORVAN_EXTENSION_CIRCULAR_LOG_FILE_H_
#define LORVAN_EXTENSION_CIRCULAR_LOG_FILE_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "lorvan/csect.h"

namespace lorvan::extension {

// One entry line: its file offset and its whole length (CR LF included).
struct EntrySlot {
  uint32_t offset;
  uint32_t length;
};

enum class PlacementMode { kAppendSlot, kWrapToStart, kReuseNextSlot };

class CircularLogFile {
 public:
  static constexpr int32_t kDefaultSize = 524288;
  static constexpr int32_t kDefaultAgeDays = 30;
  static constexpr uint32_t kHeaderLength = 55;
  static constexpr uint32_t kPrefixLength = 68;
  // Shortest entry line: the prefix, a tab, no data, CR LF.
  static constexpr uint32_t kMinLineLength = 71;

  CircularLogFile(std::FILE* file, int32_t age_days, int32_t size_limit);
  ~CircularLogFile() = default;
  CircularLogFile(const CircularLogFile&) = delete;
  CircularLogFile& operator=(const CircularLogFile&) = delete;

  int32_t WriteEntry(uint64_t first_time, uint64_t second_time, uint32_t code,
                     uint32_t data_length, const uint8_t* data);
  int32_t ReadEntry(uint32_t slot, char* buffer, uint64_t* size);
  bool GetOffsetArraySummary(uint64_t* count, uint64_t* bytes);
  int64_t GetLastReadIndex() const { return last_read_.load(std::memory_order_relaxed); }
  bool IsUsable() const { return file_ != nullptr && size_limit_ != 0 && age_days_ > 0; }

  // Read-only views for tests and diagnostics (not locked).
  int32_t size_limit() const { return size_limit_; }
  int32_t free_bytes() const { return free_bytes_; }
  int32_t slot_count() const { return slot_count_; }
  int32_t last_written() const { return last_written_; }
  int32_t age_days() const { return age_days_; }
  uint32_t data_start() const { return data_start_; }
  const std::vector<EntrySlot>& slots() const { return slots_; }

 private:
  void ReadHeader();
  int32_t BuildEntryOffsetArray();
  int WriteHeader();
  bool FindSpace(int32_t needed, int32_t* offset, PlacementMode* mode);
  bool BlankOldLines(int32_t offset, int32_t needed);
  void BlankTail(uint32_t from);
  int32_t WriteEntryData(int32_t offset, const char* prefix, uint32_t prefix_length,
                         uint32_t data_length, const uint8_t* data, uint32_t* written);
  int32_t End(int32_t slot) const;
  int32_t LastSlot() const { return static_cast<int32_t>(slots_.size()) - 1; }

  Csect lock_;
  std::FILE* file_;
  int32_t size_limit_ = 0;
  int32_t slot_count_ = 0;
  int32_t age_days_ = 0;
  std::atomic<int32_t> last_read_{-1};
  int32_t last_written_ = -1;
  int32_t free_bytes_ = 0;
  uint32_t data_start_ = 0;
  std::vector<EntrySlot> slots_;
};

}  // namespace lorvan::extension

#endif  // LORVAN_EXTENSION_CIRCULAR_LOG_FILE_H_
