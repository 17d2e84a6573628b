// Placing records in a main log file, and the helpers the size management
// shares with it.  Every function here works on one kind's log (LogFile)
// and expects the service's main lock to be held by the caller.
// docs/file-formats.md describes the slots, padding and wrap it writes.
#ifndef LORVAN_LOGFILE_RECORD_WRITER_H_
#define LORVAN_LOGFILE_RECORD_WRITER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "logfile/line_format.h"
#include "logfile/log_header.h"
#include "logfile/record_index.h"
#include "platform/platform.h"

namespace lorvan::logfile {

// One kind's log as the service holds it.
struct LogFile {
  std::unique_ptr<platform::File>& file;
  LogHeader& header;
  RecordIndex& index;
  RecordCache& cache;
  const std::string& path;
};

// Where one record goes and what it does to the log, worked out from the
// header, the index and the record's length before anything is written.
struct RecordPlacement {
  // False: after the newest record; true: wrapped to the start of the data
  // area (offset 72).
  bool wraps = false;
  size_t newest = 0;      // index position of the newest record before the write
  uint64_t position = 0;  // where the line goes
  // After the newest: how many records after it the line covers.
  uint32_t covered = 0;
  // Wrapped: the index position of the first record the line leaves (at
  // least 1); those before it are overwritten.
  uint32_t reached = 0;
  // Bytes from the line's start to the next record kept, or to the end of
  // the data area; the line and its padding fill them.
  uint64_t room = 0;
  uint64_t slack = 0;  // the padding after the line
  // A wrapped log that wraps again gives up its oldest group: these bytes
  // become tabs, and `base` is the header without that group.
  uint64_t blank_from = 0;
  uint64_t blank_to = 0;
  LogHeader base{};
  LogHeader next{};  // the header once the record is written
};

// The length of the record at an index position, or false when it cannot
// be read: a reference to any callable `bool(size_t position, uint32_t*
// length)`, which must outlive it (a lambda in the call that plans is
// enough).  It owns nothing and costs one indirect call to use.
class RecordLengthAt {
 public:
  template <typename Fn>
  RecordLengthAt(const Fn& fn)  // NOLINT: a callable converts
      : context_(&fn), call_([](const void* context, size_t position, uint32_t* length) {
          return static_cast<bool>((*static_cast<const Fn*>(context))(position, length));
        }) {}

  bool operator()(size_t position, uint32_t* length) const {
    return call_(context_, position, length);
  }

 private:
  const void* context_;
  bool (*call_)(const void* context, size_t position, uint32_t* length);
};

// Plans the placement of a record of `length` bytes in the log with header
// `header` and index `index`, reading record lengths through `length_at`
// (the newest record's, and when a wrapped log wraps again, the last one's
// in file order) and nothing else.  0 and *plan set, or -1 (index out of
// order, slack out of range), -101 (index shorter than the record count, a
// length unreadable) or -102 (longer than the data area).
int32_t PlanPlacement(const LogHeader& header, const RecordIndex& index, uint32_t length,
                      const RecordLengthAt& length_at, RecordPlacement* plan);

// Places one record: the plan above, then the writes, the index and the
// header update.
// `record` is the kind's in-memory record; its line leaves out the tabs
// of its texts and the record keeps them (only a data length above the
// field's capacity is stored as the capacity).  The file sees at most
// three kinds of positioned write, in this order: the blanking of the oldest group when a wrapped log wraps
// again, the line with its padding (one write), and the header line.  A
// write that fails is undone: the bytes the line took are put back (a
// padding line over the records the placement covered, or the saved bytes
// of a wrap), and the header is written for the records that are left.
// The record is then not in the log, and the result is -1.  When the
// undoing fails as well, the log is marked suspect and must be recovered
// from its file before its next use.  Returns 0, -1 (index out of order,
// slack out of range, a failed write, a suspect log), -101, -102, -103 or
// -108.
// `known`, when given, holds the lengths of the record's texts and data as
// the submission that filled it took them (the data length no more than
// the field holds): the record is then not measured again.
[[nodiscard]] int32_t PlaceRecord(LogFile log, uint32_t kind, void* record, uint64_t write_time,
                                  const FieldLengths* known = nullptr);

// A line to place without a record: its length field (the size of its
// slot) and the function that appends it, given that length and the write
// time, for the `source` it describes.  The line is at most `length` bytes.
struct LineToPlace {
  uint32_t length;
  void (*append)(std::string* out, const void* source, uint32_t length, uint64_t write_time);
  const void* source;
};

// PlaceRecord for a line described by `line`: the same placement, writes,
// undoing and results.  (PlaceRecord is PlaceLine for the record's line.)
[[nodiscard]] int32_t PlaceLine(LogFile log, uint32_t kind, const LineToPlace& line,
                                uint64_t write_time);

// The length and, with `need_time`, the write time of the record at index
// `position`, from the writer's cache or else from the file.  False when
// they do not convert.
bool RecordFactsAt(LogFile log, size_t position, bool need_time, RecordFacts* facts);

// Whole UTC calendar days from the oldest record's write date to the date
// of `now`.  0, or -101 when its time cannot be read or has no calendar
// date.
[[nodiscard]] int32_t OldestRecordAgeDays(LogFile log, uint64_t now, int64_t* days);

// The UTC calendar day of a FILETIME, counted from 1970-01-01.  False for
// times without a calendar date: before 1970-01-01 or after 3000-12-31.
bool UtcDayNumber(uint64_t filetime, int64_t* day);

// Appends (or writes at `offset`) a padding line of `length` bytes: length-2
// tabs and CR LF; one tab for 1; nothing for 0.
void AppendPadding(std::string* out, uint64_t length);
bool WritePaddingAt(platform::File* file, uint64_t offset, uint64_t length);

// The header line at offset 0 in one positioned write.  False when the
// write fails.
bool WriteHeaderAt(platform::File* file, const LogHeader& header);

// Re-creates the kind's log empty: header with the current maximum size
// and age, record numbering from 1, index {72}.  An open file is kept,
// and with it its writer lock: the file is cut to its header line through
// it, then given the empty header; a host that dies in between
// leaves a header over no records, which opens as the cleared log.  A cut
// that fails leaves the log as it was.  A kind without an open file first
// opens it at its path (created when missing) and takes its writer
// lock; only then is it cut.  When another writer holds the file, or it
// cannot be opened, the file is left as it is and the kind stays without an
// open file.  Returns how the kind's file stands: kOpened when it has one.
platform::WriterOpen RecreateLogFile(LogFile log, uint32_t kind);

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_RECORD_WRITER_H_
