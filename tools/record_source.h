// The records of one main log, read one at a time in record-number order
// (or the reverse), from a file that a service may be writing at the same
// moment, and from a damaged one.
//
// A sound log is read through its record index, one record at a time: the
// record's line, then the header line again.  A record counts only when
// no write that ended meanwhile can have placed a line over it (the header
// still counts it live) and none in progress has (it decodes, and it is no
// newer than the newest record when reading began); a record that fails
// while the header stays the same is damaged, once a write in progress
// would have ended.  Only the records that were live when reading began
// are read; those overwritten before their turn are counted.
//
// A log whose header or record lengths cannot be followed is scanned from
// the start of its data area for every intact record line (the slots the
// writer leaves) and put in the order of their write times.  The oldest
// run of records that lie one after another keeps the numbers the header
// gives it from the first live number on; the others are numbered back
// from the header's last record number (numbers from 1 when the header
// gives none that fit).
#ifndef LORVAN_TOOLS_RECORD_SOURCE_H_
#define LORVAN_TOOLS_RECORD_SOURCE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "log_look.h"
#include "logfile/log_view.h"
#include "record_format.h"

namespace lorvan::tool {

struct SourceRecord {
  RecordPlace place;
  uint64_t time = 0;
  const void* data = nullptr;  // the kind's record structure, valid until the next Next()
};

class RecordSource {
 public:
  explicit RecordSource(std::string path) : path_(std::move(path)) {}

  // Opens the file and takes its first look: 0 (also for a damaged log
  // that is scanned); 2 (kExitUnreadable), with a sentence in *reason,
  // for a file that cannot be read as a main log; 1 for a main log whose
  // header gives no kind to decode by.
  int Open(std::string* reason);

  // Which numbers to give, from the first and last live ones; in reverse
  // order when `reverse` is set.  Call once, after Open().
  void Select(const Selection& select, bool reverse);

  // The next record; false at the end.
  bool Next(SourceRecord* record);

  const std::string& path() const { return path_; }
  uint32_t kind() const { return header_.kind; }
  // True when the header or the record lengths could not be followed and
  // the records come from a scan.
  bool scanned() const { return scanned_; }
  // Records left out because a write overwrote them while they were read.
  uint64_t overwritten() const { return overwritten_; }
  // Set when the log was cleared or rewritten while it was read: the
  // records after that moment are not given.
  bool cut_short() const { return cut_short_; }
  // Sentences saying where the file is damaged ("offset O: ...").
  const std::vector<std::string>& damage() const { return damage_; }

 private:
  enum class Verdict { kKeep, kOverwritten, kDamaged, kStop };
  struct Found {
    uint32_t offset;
    uint32_t length;
    uint64_t time;
    uint64_t number;
  };

  bool NextIndexed(SourceRecord* record);
  bool NextScanned(SourceRecord* record);
  Verdict Judge(uint64_t number, bool* decoded, uint64_t* time, uint32_t* length);
  bool ReadIndexed(uint64_t number, uint64_t* time, uint32_t* length);
  bool IndexFits() const;
  // LoadSettled() until the look is sound or the same header has failed
  // for a while; the last answer.
  int32_t LookSettled();
  void Scan();
  void NoteDamage();

  std::string path_;
  std::unique_ptr<logfile::LogView> view_;
  std::unique_ptr<logfile::RecordBuffer> buffer_;
  logfile::LogHeader header_{};
  std::string header_line_;
  bool scanned_ = false;
  bool cut_short_ = false;
  uint64_t overwritten_ = 0;
  uint64_t newest_time_ = UINT64_MAX;
  uint64_t first_ = 0;  // live numbers [first_, last_]
  uint64_t last_ = 0;
  // The numbers still to give: [next_, end_] forward, [end_, next_] back.
  uint64_t next_ = 1;
  uint64_t end_ = 0;
  bool reverse_ = false;
  bool done_ = false;
  std::vector<Found> found_;  // a scan's records, oldest first
  bool numbered_from_header_ = false;
  std::vector<std::string> damage_;
};

}  // namespace lorvan::tool

#endif  // LORVAN_TOOLS_RECORD_SOURCE_H_
