// Following a main log while a service writes it: reading each record once,
// in number order, at the writer's speed, and telling every record that
// could not be read.
//
// A follower keeps the place of the last record it read (its number,
// offset, length field and write time).  The writer puts the next record
// right after that record's slot when it fits there, else at the start of
// the data area (offset 72), so a step reads only the header and the bytes
// after that place, never the whole file.  Only when that chain does not
// hold (the record there is not the next one, the log was cleared, compacted
// or re-created, or the reader fell a lap behind) does it rebuild the record
// index from the whole file once and go on from there.
//
// A record read while the writer may be covering it is held back until the
// header proves it whole: a later header still counts it live and counts a
// record more than the header read after it (so the write that was under
// way then has ended without covering it); or the live records older than
// it are more than three of the kind's longest lines (more than one write
// can cover); or the header has not changed for a moment.
#ifndef LORVAN_TOOLS_FOLLOWER_H_
#define LORVAN_TOOLS_FOLLOWER_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cursor_file.h"
#include "gap_line.h"
#include "logfile/log_header.h"
#include "logfile/log_view.h"
#include "options.h"
#include "record_format.h"

namespace lorvan::tool {

struct FollowedRecord {
  RecordPlace place;
  uint64_t write_time = 0;
  bool decoded = false;  // false for a line that does not decode
  std::string output;    // as printed (a text block starts with a line feed)
};

// Takes each record and each gap as it is passed on, with the place the
// follower stands at after it.
class FollowSink {
 public:
  virtual ~FollowSink() = default;
  virtual void OnRecord(const FollowedRecord& record, const Cursor& after) = 0;
  virtual void OnGap(const Gap& gap, const Cursor& after) = 0;
};

// The first record number to read, given the log's first live and last
// numbers when the follower first sees it.
using StartPick = std::function<uint64_t(uint64_t first, uint64_t last)>;

enum class StepResult {
  kIdle,      // everything written has been passed on
  kBusy,      // more is to be read at once
  kSettling,  // records read wait a moment for proof that they are whole
  kNoLog,     // the file is missing or not a main log; see reason()
};

class Follower {
 public:
  // Without a cursor the follower starts at pick(first, last); with one,
  // after the cursor's record (from the log's first record when the log was
  // cleared or re-created since, telling what was lost).
  Follower(std::string path, OutputForm form, StartPick pick, std::optional<Cursor> cursor);
  ~Follower();

  // Reads what is new and passes it on.
  StepResult Step(FollowSink* sink);

  // Each record printed names the file `path` (JSON "file", a text
  // block's file line, the short line's log), as a listing of several logs
  // does.
  void name_file(std::string path) { file_name_ = std::move(path); }
  // No record above `last` is read.
  void set_limit(uint64_t last) { limit_ = last; }
  // The cursor of the last record passed on (or of the place started at);
  // empty before the follower has seen the log.
  const std::optional<Cursor>& position() const { return position_; }
  // The last record number of the last header read.
  uint64_t log_last() const { return header_.last_record_number; }
  const std::string& reason() const { return reason_; }
  // How long a kSettling step asks to be waited for.
  static constexpr uint32_t kSettleMs = 2;

 private:
  struct Slot {
    uint64_t number = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    uint64_t write_time = 0;
  };
  struct Held {
    FollowedRecord record;
  };

  bool Open();
  // True, with the new file open, when the path names another file than
  // the one followed (looked at once a second while idle).
  bool Replaced();
  bool ReadHeaderNow(logfile::LogHeader* header);
  // The whole-file look: places next_ by the record index.
  StepResult Resync(FollowSink* sink);
  StepResult Start(FollowSink* sink);
  // Reads records next_.. up to `last` along the chain.  False when the
  // chain does not hold.
  bool ReadChain(uint64_t last);
  bool Window(uint64_t offset, uint64_t need);
  bool SlotAt(uint64_t offset, Slot* slot) const;
  bool DecodeAt(const Slot& slot, FollowedRecord* record);
  void Pass(FollowSink* sink, size_t count);
  void Lost(FollowSink* sink, uint64_t first, uint64_t last, bool cleared);
  uint64_t FirstLive(const logfile::LogHeader& header) const;
  void Forget(uint64_t first_live);

  std::string path_;
  std::optional<std::string> file_name_;
  OutputForm form_;
  StartPick pick_;
  std::optional<Cursor> start_cursor_;
  bool started_ = false;
  uint64_t limit_ = UINT64_MAX;
  std::string reason_;

  std::unique_ptr<logfile::LogView> view_;
  uint32_t kind_ = 0;
  std::unique_ptr<logfile::RecordBuffer> scratch_;
  logfile::LogHeader header_{};

  // The next number to read, and either the record before it (the anchor)
  // or, from the index, where it lies.
  uint64_t next_ = 1;
  std::optional<Slot> anchor_;
  std::optional<uint32_t> next_offset_;
  uint64_t seen_last_ = 0;  // the greatest last number a header showed

  // Records read but not yet passed on, with the last number of the header
  // read after them and when that was.
  std::deque<Held> held_;
  uint64_t held_header_last_ = 0;
  uint32_t held_tick_ = 0;
  uint64_t held_bytes_ = 0;
  // The lengths of the records read, oldest first, while they may be live.
  std::deque<std::pair<uint64_t, uint32_t>> recent_;
  uint64_t recent_bytes_ = 0;
  std::optional<Cursor> position_;

  std::string window_;
  uint64_t window_offset_ = 0;
  static constexpr uint32_t kReplacedCheckMs = 1000;
  uint32_t replaced_check_tick_ = 0;
};

}  // namespace lorvan::tool

#endif  // LORVAN_TOOLS_FOLLOWER_H_
