// CircularLogFile: the bounded file of one technology extension, used as a
// store-and-forward queue on disk.
//
// The file is a 55-byte header line followed by entry lines; an entry line
// is a 68-character prefix, the caller's data and CR LF.  A writer appends
// entries and wraps to the start of the data area when the end is reached;
// a consumer reads them back by slot index, and space is reused only after
// the consumer has read it.  The slot table (slot index -> offset, length)
// lives in memory and is rebuilt from the file when it is opened.  The
// lines' forms are in entry_line.h; docs/file-formats.md describes the
// file.
//
// Invariants kept by the writer so that a reopened file yields the same
// slots for every unread entry:
//  - blanking covers only old lines the new entry overlaps, so an unread
//    line is never turned into spaces;
//  - on a wrap the slots behind the last written one (left over from an
//    earlier pass) are dropped and the stale bytes behind the last written
//    line are blanked, so that after the newest pass only spaces remain.
//
// Crash safety: every change reaches the disk in an order that a reopen
// can always make sense of (see slot_recovery.h).  An entry takes two
// positioned writes: its line, together with the spaces that blank the old
// lines it covers, and then the header that counts it.  A wrap first blanks
// the old pass behind the newest line.  That order holds for a process that
// dies; a power cut keeps it only with EntrySync::kEachEntry, which makes
// the line durable before the header is written, so that the header is
// never newer than its lines (docs/file-formats.md, "Order of writes and
// syncs").  By default (kPeriodic) an entry waits for no disk: the owner
// calls SyncIfWritten now and then, and a power cut may lose, or deliver
// again, what was written since.  Reading an entry takes one
// positioned read and the header write.  Which old lines an entry covers is
// known from the slot table and the old lines behind the newest one, so no
// write reads the file back (unless some line holds a LF inside its data:
// old lines then count up to their first LF, and the file is read).
//
// A write that fails leaves the table possibly out of step with the file:
// the operation reports failure, and the next one scans the file again
// first.  The stream is borrowed: the owner opens it before and closes it
// after; this class reads and writes it only with positioned calls.
#ifndef LORVAN_EXTENSION_CIRCULAR_LOG_FILE_H_
#define LORVAN_EXTENSION_CIRCULAR_LOG_FILE_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "extension/entry_line.h"
#include "extension/entry_slot.h"
#include "extension/slot_recovery.h"
#include "lorvan/csect.h"
#include "platform/file.h"

namespace lorvan::extension {

enum class PlacementMode { kAppendSlot, kWrapToStart, kReuseNextSlot };

// When an entry's line is made durable.  kPeriodic: never by the entry
// itself (its two writes wait for no disk; the owner syncs the file now and
// then).  kEachEntry: the line is synced before the header that counts it.
enum class EntrySync { kPeriodic, kEachEntry };

class CircularLogFile {
 public:
  static constexpr int32_t kDefaultSize = 524288;
  static constexpr int32_t kDefaultAgeDays = 30;
  static constexpr uint32_t kHeaderLength = extension::kHeaderLength;
  static constexpr uint32_t kPrefixLength = extension::kPrefixLength;
  // Shortest entry line: the prefix, a tab, no data, CR LF.
  static constexpr uint32_t kMinLineLength = kLineOverhead;

  // With `read_only` the file is only looked at (by the inspector): the
  // slot table is rebuilt as for writing, but nothing is mended, and
  // WriteEntry and ReadEntry refuse with -108.
  CircularLogFile(platform::File* file, int32_t age_days, int32_t size_limit, bool read_only = false);
  // Mends the file first when a failed write may have left it out of step
  // with the table (a header cut short, say), as far as the file allows.
  ~CircularLogFile();
  CircularLogFile(const CircularLogFile&) = delete;
  CircularLogFile& operator=(const CircularLogFile&) = delete;

  [[nodiscard]] int32_t WriteEntry(uint64_t first_time, uint64_t second_time, uint32_t code,
                                   uint32_t data_length, const uint8_t* data);
  [[nodiscard]] int32_t ReadEntry(uint32_t slot, char* buffer, uint64_t* size);
  bool GetOffsetArraySummary(uint64_t* count, uint64_t* bytes);
  // Without the lock, unless the file must be scanned again first (see
  // stale_), so that the consumer never goes on from an outdated slot.
  int64_t GetLastReadIndex();
  bool IsUsable() const { return file_ != nullptr && size_limit_ != 0 && age_days_ > 0; }

  // Set before the file is shared with other threads; kPeriodic unless set.
  void set_entry_sync(EntrySync sync) { entry_sync_ = sync; }
  EntrySync entry_sync() const { return entry_sync_; }
  // Makes the file durable if it was written since the last time this
  // succeeded; false when that sync fails (the file then counts as written
  // still).  Takes no lock: any thread may call it while others write, as
  // long as the object lives.
  bool SyncIfWritten();

  // Read-only views for tests and diagnostics (not locked).
  int32_t size_limit() const { return size_limit_; }
  int32_t free_bytes() const { return free_bytes_; }
  int32_t slot_count() const { return slot_count_; }
  int32_t last_written() const { return last_written_; }
  int32_t age_days() const { return age_days_; }
  uint32_t data_start() const { return data_start_; }
  const std::vector<EntrySlot>& slots() const { return slots_; }

 private:
  // Where and how one entry goes, worked out before anything is written.
  struct Placement {
    int32_t offset;
    PlacementMode mode;
    int64_t covered;       // bytes of old lines and the spaces between them it blanks
    size_t covered_runs;   // old lines it covers, counted in the list they came from
  };

  void ReadHeader();
  [[nodiscard]] int32_t BuildEntryOffsetArray();
  bool Rebuild(const SlotIndexes& basis, bool rewrite_header);
  bool Rescan();
  bool WriteAt(int64_t offset, const void* data, size_t size);
  bool WriteHeader();
  bool FindSpace(int32_t needed, int32_t* offset, PlacementMode* mode);
  bool PlanCoverage(int32_t needed, Placement* placement);
  int64_t ReadBackCoverage(int64_t offset, int64_t needed, int64_t limit);
  bool WriteSpaces(int64_t offset, int64_t count);
  bool WriteEntryData(const Placement& placement, const HeaderFields& header, const char* prefix,
                      uint32_t data_length, const uint8_t* data);
  HeaderFields Fields() const;
  int32_t End(int32_t slot) const;
  int32_t LastSlot() const { return static_cast<int32_t>(slots_.size()) - 1; }

  Csect lock_;
  platform::File* file_;
  int32_t size_limit_ = 0;
  int32_t slot_count_ = 0;
  int32_t age_days_ = 0;
  std::atomic<int32_t> last_read_{-1};
  int32_t last_written_ = -1;
  int32_t free_bytes_ = 0;
  uint32_t data_start_ = 0;
  std::vector<EntrySlot> slots_;

  // The old lines behind the last written one, in file order; those from
  // behind_next_ on are still on disk.  A wrap makes the lines of the pass
  // it ends the old ones.
  std::vector<EntrySlot> behind_;
  size_t behind_next_ = 0;
  std::vector<EntrySlot> wrap_runs_;  // the next behind_, built during a wrap
  // Some line on disk holds a LF inside its data: blanking reads back.
  bool read_back_ = false;
  // The end of the file as far as this object has read or written it.
  int64_t file_end_ = 0;
  // The file may differ from the table (a write failed, or it could not be
  // read at open): the next operation scans it again first.
  std::atomic<bool> stale_{false};
  bool header_unread_ = false;
  const bool read_only_;
  EntrySync entry_sync_ = EntrySync::kPeriodic;
  // Written since the last SyncIfWritten that synced.
  std::atomic<bool> unsynced_{false};
  std::vector<char> scratch_;  // the bytes of one write
};

}  // namespace lorvan::extension

#endif  // LORVAN_EXTENSION_CIRCULAR_LOG_FILE_H_
