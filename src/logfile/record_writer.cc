// The record writer: placing one record in a main log, re-creating a log
// empty, and the helpers the size management shares.
#include "logfile/record_writer.h"

#include <array>
#include <memory>
#include <cstring>

#include "logfile/line_format.h"
#include "logfile/log_rewrite.h"
#include "logfile/record_lookup.h"
#include "lorvan/result_codes.h"
#include "platform/platform.h"

namespace lorvan::logfile {
namespace {

// Tabs for padding and blanking: 64 blocks of 64 tabs, written as one call.
constexpr size_t kTabBlock = 64;
constexpr size_t kTabRun = 64 * kTabBlock;
constexpr std::array<char, kTabRun> kTabs = [] {
  std::array<char, kTabRun> tabs{};
  tabs.fill('\t');
  return tabs;
}();

// A line buffer grown past this by a long padding is given back afterwards.
constexpr size_t kKeptLineBuffer = 1024 * 1024;

// FILETIME of 1970-01-01 and the last second of 3000-12-31.
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;
constexpr uint64_t kFileTimePerSecond = 10000000ull;
constexpr int64_t kLastCalendarSecond = 32535215999ll;
constexpr uint64_t kSecondsPerDay = 86400;

bool WriteTabsAt(platform::File* file, uint64_t offset, uint64_t count) {
  while (count > 0) {
    size_t n = count < kTabRun ? static_cast<size_t>(count) : kTabRun;
    if (!file->WriteAt(offset, kTabs.data(), n)) return false;
    offset += n;
    count -= n;
  }
  return true;
}

// The index and the writer's cache change together.
class TrackedIndex {
 public:
  explicit TrackedIndex(LogFile log) : index_(log.index), facts_(log.cache.facts) {}
  void Insert(size_t position, uint32_t offset, const RecordFacts& facts) {
    index_.Insert(position, offset);
    facts_.Insert(position, facts);
  }
  void Replace(size_t position, uint32_t offset, const RecordFacts& facts) {
    index_[position] = offset;
    facts_[position] = facts;
  }
  void Append(uint32_t offset, const RecordFacts& facts) {
    index_.push_back(offset);
    facts_.push_back(facts);
  }
  void Erase(size_t position, size_t count) {
    index_.Erase(position, count);
    facts_.Erase(position, count);
  }
  // Drops entries from the end while more than `count` remain (never
  // below one).
  void TrimTo(size_t count) {
    if (count < 1) count = 1;
    if (index_.size() > count) {
      index_.resize(count);
      facts_.resize(count);
    }
  }

 private:
  RecordIndex& index_;
  GapVector<RecordFacts>& facts_;
};

// Writes the line with its padding (already in `out`) at `offset` in one
// positioned write.  False when it fails.
bool WriteLineAt(platform::File* file, uint64_t offset, const std::string& out) {
  return file->WriteAt(offset, out.data(), out.size());
}

// Formats the record's line into the cache's buffer with the padding line
// right after it: the two go to the file in one write, so that a host that
// dies leaves either both or neither.
void FormatLineAndPadding(LogFile log, const LineToPlace& line, uint64_t write_time,
                          uint64_t slack) {
  std::string& out = log.cache.line;
  out.clear();
  line.append(&out, line.source, line.length, write_time);
  AppendPadding(&out, slack);
}

// A record as a line to place: the record and the lengths measured of it.
struct MeasuredRecord {
  uint32_t kind;
  const void* record;
  FieldLengths lengths;
};

void AppendMeasuredRecord(std::string* out, const void* source, uint32_t length,
                          uint64_t write_time) {
  const auto* measured = static_cast<const MeasuredRecord*>(source);
  AppendRecordLine(out, measured->kind, measured->record, length, write_time, measured->lengths);
}

void ReleaseLongLineBuffer(LogFile log) {
  if (log.cache.line.capacity() > kKeptLineBuffer) std::string().swap(log.cache.line);
}

// The end of a failed placement: the log as the undoing left it, marked
// suspect when the undoing failed too.
int32_t Undone(LogFile log, const LogHeader& header, bool written) {
  log.header.slack = header.slack;
  log.header.record_count = header.record_count;
  log.header.wrap_index = header.wrap_index;
  log.header.last_record_number = header.last_record_number;
  if (!written) {
    log.cache.Invalidate();
    log.cache.suspect = true;
  }
  ReleaseLongLineBuffer(log);
  return kLvFailed;
}

}  // namespace

void AppendPadding(std::string* out, uint64_t length) {
  if (length == 0) return;
  if (length == 1) {
    out->push_back('\t');
    return;
  }
  out->append(static_cast<size_t>(length - 2), '\t');
  out->append("\r\n", 2);
}

bool WritePaddingAt(platform::File* file, uint64_t offset, uint64_t length) {
  if (length == 0) return true;
  if (length == 1) return WriteTabsAt(file, offset, 1);
  if (!WriteTabsAt(file, offset, length - 2)) return false;
  return file->WriteAt(offset + length - 2, "\r\n", 2);
}

bool WriteHeaderAt(platform::File* file, const LogHeader& header) {
  char line[kHeaderSize];
  FormatHeader(header, line);
  return file->WriteAt(0, line, kHeaderSize);
}

bool UtcDayNumber(uint64_t filetime, int64_t* day) {
  if (filetime < kUnixEpochFileTime) return false;
  const uint64_t seconds = (filetime - kUnixEpochFileTime) / kFileTimePerSecond;
  if (seconds > static_cast<uint64_t>(kLastCalendarSecond)) return false;
  // Days since 1970-01-01 (UTC days have no leap seconds in this count).
  *day = static_cast<int64_t>(seconds / kSecondsPerDay);
  return true;
}

bool RecordFactsAt(LogFile log, size_t position, bool need_time, RecordFacts* facts) {
  if (position >= log.index.size()) return false;
  log.cache.Track(log.index);
  RecordFacts& known = log.cache.facts[position];
  if (known.length_known && (known.time_known || !need_time)) {
    *facts = known;
    return true;
  }
  const uint32_t offset = log.index[position];
  if (need_time) {
    uint32_t length = 0;
    uint64_t time = 0;
    if (!ReadRecordLengthAndTime(log.file.get(), offset, &length, &time)) return false;
    known.length = length;
    known.write_time = time;
    known.length_known = known.time_known = true;
  } else {
    uint32_t length = 0;
    if (!ReadRecordLength(log.file.get(), offset, &length)) return false;
    known.length = length;
    known.length_known = true;
  }
  *facts = known;
  return true;
}

int32_t OldestRecordAgeDays(LogFile log, uint64_t now, int64_t* days) {
  RecordFacts oldest;
  int64_t today = 0;
  int64_t written = 0;
  if (!RecordFactsAt(log, log.header.wrap_index, true, &oldest)) return kLvRecordUnreadable;
  if (!UtcDayNumber(oldest.write_time, &written) || !UtcDayNumber(now, &today)) {
    return kLvRecordUnreadable;
  }
  *days = today - written;
  return 0;
}

int32_t PlanPlacement(const LogHeader& h, const RecordIndex& x, uint32_t length,
                      const RecordLengthAt& length_at, RecordPlacement* plan) {
  const uint64_t max_size = h.max_size;
  const uint32_t count = h.record_count;
  const uint32_t wrap = h.wrap_index;
  if (count > x.size()) return kLvRecordUnreadable;
  if (static_cast<int64_t>(length) > static_cast<int64_t>(max_size) - kHeaderSize) return kLvNoRoom;

  // The newest record and the write position after its slot.
  RecordPlacement p;
  p.newest = wrap > 0 ? wrap - 1 : (count > 0 ? count - 1 : 0);
  if (p.newest >= x.size()) return kLvRecordUnreadable;
  p.position = x[p.newest];
  if (count > 0) {
    uint32_t newest_length = 0;
    if (!length_at(p.newest, &newest_length)) return kLvRecordUnreadable;
    p.position += newest_length;
  }
  p.base = h;
  p.next = h;
  p.next.last_record_number += 1;

  if (p.position + length <= max_size) {
    // After the newest record: cover the older records in the way.
    for (size_t j = p.newest + 1; j < count; ++j) {
      if (x[j] < p.position) return kLvFailed;
      p.room = x[j] - p.position;
      if (p.room >= length) break;
      ++p.covered;
    }
    if (wrap > 0 && p.room < length) p.room = max_size - p.position;
    p.slack = p.room > length ? p.room - length : 0;
    if (p.slack > max_size) return kLvFailed;
    p.next.slack = static_cast<uint32_t>(p.slack);
    p.next.record_count = count + 1 - p.covered;
    p.next.wrap_index =
        p.newest + 2 < p.next.record_count ? static_cast<uint32_t>(p.newest + 2) : 0;
    *plan = p;
    return 0;
  }

  // Wrapping to the start of the data area.  A wrapped log first gives up
  // its oldest group: every byte of it, to the end of its last slot.
  p.wraps = true;
  p.position = x[0];
  if (wrap > 0) {
    p.base.record_count = wrap;
    p.base.wrap_index = 0;
    p.base.slack = 0;
    uint32_t last_length = 0;
    if (!length_at(count - 1, &last_length)) return kLvRecordUnreadable;
    p.blank_from = x[wrap];
    p.blank_to = static_cast<uint64_t>(x[count - 1]) + last_length;
    if (p.blank_to > max_size) p.blank_to = max_size;
  }
  const uint32_t kept = p.base.record_count;
  bool fits = false;
  for (p.reached = 1; p.reached < kept; ++p.reached) {
    if (x[p.reached] < x[0]) return kLvFailed;
    p.room = x[p.reached] - x[0];
    if (p.room >= length) {
      fits = true;
      break;
    }
  }
  if (!fits) p.room = max_size - x[0];
  p.slack = p.room > length ? p.room - length : 0;
  if (p.slack > max_size) return kLvFailed;
  p.next.slack = static_cast<uint32_t>(p.slack);
  p.next.record_count = kept + 1 - p.reached;
  p.next.wrap_index = p.next.record_count < 2 ? 0 : 1;
  *plan = p;
  return 0;
}

namespace {

// The placement after the newest record, carried out: the line with its
// padding, the header, the index; undone when a write fails.
int32_t ApplyAfterNewest(LogFile log, uint32_t kind, const RecordPlacement& p,
                         const RecordFacts& fresh) {
  platform::File* const file = log.file.get();
  const LogHeader& h = log.header;
  RecordIndex& x = log.index;
  TrackedIndex tracked(log);
  const std::string& out = log.cache.line;
  if (!WriteLineAt(file, p.position, out) || !WriteHeaderAt(file, p.next)) {
    // Undone: a padding line over the space the placement took, and a
    // header without the records it covered.  In a wrapped log that
    // space becomes the newest record's slack, whose padding line starts
    // right after the newest record's line, where the writer puts it.
    LogHeader undone = h;
    undone.record_count = h.record_count - p.covered;
    uint64_t pad_at = p.position;
    uint64_t pad = out.size();
    if (h.wrap_index > 0) {
      undone.slack = static_cast<uint32_t>(p.room);
      if (undone.wrap_index >= undone.record_count) undone.wrap_index = 0;
      pad = p.room;
      uint32_t line_length = 0;
      auto scratch = std::make_unique<unsigned char[]>(RecordSize(kind));
      if (MeasureLineAt(file, x[p.newest], static_cast<uint32_t>(p.position - x[p.newest]), kind,
                        scratch.get(), &line_length)) {
        pad_at = x[p.newest] + static_cast<uint64_t>(line_length);
      }
    }
    const bool written = WritePaddingAt(file, pad_at, pad) && WriteHeaderAt(file, undone);
    if (p.covered > 0) tracked.Erase(p.newest + 1, p.covered);
    return Undone(log, undone, written);
  }

  if (h.record_count > 0) {
    if (p.newest + 1 < x.size()) {
      if (p.covered == 0) {
        tracked.Insert(p.newest + 1, static_cast<uint32_t>(p.position), fresh);
      } else {
        tracked.Replace(p.newest + 1, static_cast<uint32_t>(p.position), fresh);
      }
    } else {
      tracked.Append(static_cast<uint32_t>(p.position), fresh);
    }
  } else {
    log.cache.facts[0] = fresh;
  }
  if (p.covered > 1) tracked.Erase(p.newest + 2, p.covered - 1);
  tracked.TrimTo(p.next.record_count);
  return 0;
}

// The wrap to the start, carried out: the blanking of a wrapped log's
// oldest group, the line with its padding, the header, the index; a
// failed write is undone with the bytes the line overwrote.
int32_t ApplyWrap(LogFile log, const RecordPlacement& p, const RecordFacts& fresh) {
  platform::File* const file = log.file.get();
  TrackedIndex tracked(log);
  const std::string& out = log.cache.line;
  const uint32_t kept = p.base.record_count;
  // What the line overwrites is kept, to be put back if it fails.
  std::string& saved = log.cache.saved;
  saved.resize(out.size());
  const int64_t file_size = file->Size();
  const int64_t got = file->ReadAt(kHeaderSize, saved.data(), saved.size());
  if (file_size < 0 || got < 0) return kLvFailed;
  saved.resize(static_cast<size_t>(got));

  if (p.blank_to > p.blank_from &&
      !WriteTabsAt(file, p.blank_from, p.blank_to - p.blank_from)) {
    const bool written = WriteHeaderAt(file, p.base);
    tracked.TrimTo(kept);
    return Undone(log, p.base, written);
  }
  if (!WriteLineAt(file, p.position, out) || !WriteHeaderAt(file, p.next)) {
    bool written = file->WriteAt(kHeaderSize, saved.data(), saved.size());
    if (written && static_cast<uint64_t>(file_size) < kHeaderSize + out.size()) {
      written = file->Truncate(file_size);
    }
    written = written && WriteHeaderAt(file, p.base);
    tracked.TrimTo(kept);
    return Undone(log, p.base, written);
  }
  tracked.TrimTo(kept);
  if (p.reached > 1) tracked.Erase(1, p.reached - 1);
  tracked.TrimTo(p.next.record_count);
  log.cache.facts[0] = fresh;
  return 0;
}

}  // namespace

int32_t PlaceRecord(LogFile log, uint32_t kind, void* record, uint64_t write_time,
                    const FieldLengths* known) {
  if (kind >= kLvKindCount) return kLvBadKind;
  MeasuredRecord measured{kind, record, {}};
  uint32_t length = 0;
  if (known != nullptr) {
    measured.lengths = *known;
    length = LengthFromFields(kind, *known);
  } else {
    ClampDataLength(kind, record);
    length = MeasureRecord(kind, record, &measured.lengths);
  }
  const LineToPlace line{length, &AppendMeasuredRecord, &measured};
  return PlaceLine(log, kind, line, write_time);
}

int32_t PlaceLine(LogFile log, uint32_t kind, const LineToPlace& line, uint64_t write_time) {
  if (kind >= kLvKindCount) return kLvBadKind;
  if (log.file == nullptr) return kLvNoFile;
  if (log.cache.suspect) return kLvFailed;
  if (log.header.record_count > log.index.size()) return kLvRecordUnreadable;

  const uint32_t length = line.length;
  RecordPlacement plan;
  const auto length_at = [&log](size_t position, uint32_t* record_length) {
    RecordFacts facts;
    if (!RecordFactsAt(log, position, false, &facts)) return false;
    *record_length = facts.length;
    return true;
  };
  const int32_t planned = PlanPlacement(log.header, log.index, length, length_at, &plan);
  if (planned != 0) return planned;

  log.cache.Track(log.index);
  FormatLineAndPadding(log, line, write_time, plan.slack);
  const RecordFacts fresh{length, write_time, true, true};
  const int32_t applied =
      plan.wraps ? ApplyWrap(log, plan, fresh) : ApplyAfterNewest(log, kind, plan, fresh);
  if (applied != 0) return applied;

  LogHeader& h = log.header;
  h.slack = plan.next.slack;
  h.record_count = plan.next.record_count;
  h.wrap_index = plan.next.wrap_index;
  h.last_record_number = plan.next.last_record_number;
  ReleaseLongLineBuffer(log);
  return 0;
}

platform::WriterOpen RecreateLogFile(LogFile log, uint32_t kind) {
  LogHeader cleared = log.header;
  cleared.kind = kind;
  cleared.slack = 0;
  cleared.record_count = 0;
  cleared.wrap_index = 0;
  cleared.last_record_number = 0;
  platform::WriterOpen outcome = platform::WriterOpen::kOpened;
  const bool opened_now = log.file == nullptr;
  if (opened_now) {
    // Opened (created when missing) and locked first; only then cut.
    outcome = platform::WriterOpen::kCannotOpen;
    if (!log.path.empty()) {
      log.file = platform::CurrentFileSystem()->OpenForWriting(log.path, /*create=*/true, &outcome);
    }
  }
  bool written = false;
  if (log.file != nullptr) {
    // An image of a rewrite left beside the log would otherwise be
    // finished over the cleared log when it is next opened.
    const std::string scratch_path = RewriteScratchPath(log.path);
    if (!log.path.empty() && platform::CurrentFileSystem()->Exists(scratch_path) &&
        (!platform::CurrentFileSystem()->Remove(scratch_path) ||
         !platform::CurrentFileSystem()->SyncDirectory(scratch_path))) {
      return outcome;
    }
    if (!log.file->Truncate(kHeaderSize)) {
      // Nothing cut: the log stays as it is in its file.  A file opened
      // just now is read for what it holds.
      if (opened_now) {
        log.cache.Invalidate();
        log.cache.suspect = true;
      }
      return outcome;
    }
    written = WriteHeaderAt(log.file.get(), cleared);
  }
  StoreHeader(log.header, cleared);
  log.index.assign(1, kHeaderSize);
  log.cache.facts.assign(1, RecordFacts{});
  log.cache.valid = true;
  // A header that did not reach the file still counts the records cut away.
  log.cache.suspect = log.file != nullptr && !written;
  return outcome;
}

}  // namespace lorvan::logfile
