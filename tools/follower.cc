/*
 * Reads a log that another process may be writing and passes its records to a FollowSink in number
 * order, each with the place after it. Step drives the work: it reads the header, then lets
 * ReadChain go on from the last record read, or calls Resync to find the place again through the
 * whole index and tell what was lost. Records read wait in held_ until a later header, a settling
 * time or enough distance from the writer speaks for them, and Pass hands them on. next_ is the
 * number to read next, position_ the place last passed on, anchor_ the slot the chain continues
 * from.
 */
#include "follower.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "input_file.h"
#include "logfile/hex_digits.h"
#include "logfile/line_format.h"
#include "logfile/record_clear.h"
#include "logfile/record_lookup.h"
#include "lorvan/records.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace lorvan::tool {
namespace {

constexpr size_t kWindowBytes = 256 * 1024;  // read at once after the last record read
constexpr size_t kMostHeld = 8192;           // records read in one step at most
constexpr int kLookAttempts = 20;
constexpr uint32_t kLookPause = 2;  // milliseconds between attempts of a whole-file look
// The shortest slot any kind's line can have (an empty System record).
constexpr uint32_t kShortestSlot = 66;

int HexValue(char c) { return logfile::hex::DigitValue(static_cast<unsigned char>(c)); }

// The length field and write time at the start of a line:
// "LENGTH\tTIME\t", as the writer writes them (1 to 8 and 16 hex digits).
bool ParseHead(const char* p, size_t size, uint32_t* length, uint64_t* time) {
  size_t i = 0;
  uint32_t l = 0;
  // Up to nine characters are looked at so that a ninth digit is noticed and refused below; eight
  // fill the 32 bits. The text 42 gives 0x42, which is 66.
  for (; i < size && i < 9 && p[i] != '\t'; ++i) {
    const int d = HexValue(p[i]);
    if (d < 0) return false;
    l = l << 4 | static_cast<uint32_t>(d);
  }
  if (i == 0 || i > 8 || i >= size || p[i] != '\t') return false;
  ++i;
  if (i + 17 > size || p[i + 16] != '\t') return false;
  uint64_t t = 0;
  for (size_t k = 0; k < 16; ++k) {
    const int d = HexValue(p[i + k]);
    if (d < 0) return false;
    t = t << 4 | static_cast<uint64_t>(d);
  }
  *length = l;
  *time = t;
  return true;
}

}  // namespace

Follower::Follower(std::string path, OutputForm form, StartPick pick,
                   std::optional<Cursor> cursor)
    : path_(std::move(path)), form_(form), pick_(std::move(pick)), start_cursor_(cursor) {}

Follower::~Follower() = default;

bool Follower::Open() {
  FileKind kind;
  FilePtr file = OpenInput(path_, &kind, &reason_);
  if (file == nullptr) return false;
  if (kind != FileKind::kMainLog) {
    reason_ = path_ + ": is not a main log";
    return false;
  }
  view_ = std::make_unique<logfile::LogView>(std::move(file));
  window_.clear();
  return true;
}

// Reads the header straight from the file without rebuilding the index, so it is cheap enough for
// Step to call before and after reading records. A short read, an unparsable line or an unknown
// kind gives false.
bool Follower::ReadHeaderNow(logfile::LogHeader* header) {
  char text[2 * logfile::kHeaderSize];
  const int64_t got = view_->file()->ReadAt(0, text, sizeof text);
  return got >= logfile::kHeaderSize &&
         logfile::ParseHeader(text, static_cast<size_t>(got), header) &&
         header->kind < kLvKindCount;
}

// With newest number 120 and 20 records the oldest live one is 101. An empty log gives the number
// after the newest, so nothing counts as live. A newest number below the count, such as 4 with 5
// records, cannot be right; 0 reports that and makes Step resync.
uint64_t Follower::FirstLive(const logfile::LogHeader& header) const {
  const uint64_t count = header.record_count;
  if (count == 0) return header.last_record_number + 1;
  return header.last_record_number >= count ? header.last_record_number - count + 1 : 0;
}

void Follower::Forget(uint64_t first_live) {
  while (!recent_.empty() && recent_.front().first < first_live) {
    recent_bytes_ -= recent_.front().second;
    recent_.pop_front();
  }
}

// Tells a gap and moves position_ past it. An empty range is told only when the log was cleared.
// After a clear the place is number 0, since reading goes on from 1. The length is 0 because there
// is no line to compare the place with later.
void Follower::Lost(FollowSink* sink, uint64_t first, uint64_t last, bool cleared) {
  Gap gap;
  gap.kind = kind_;
  gap.cleared = cleared;
  if (last >= first && first != 0) {
    gap.first = first;
    gap.last = last;
  }
  if (!cleared && gap.lost() == 0) return;
  position_ = Cursor{kind_, cleared ? 0 : gap.last, 0, 0, 0};
  sink->OnGap(gap, *position_);
}

// position_ is set before the call, so the sink gets the place after this record. Passed records
// stay in recent_, where they still count as distance from the writer.
void Follower::Pass(FollowSink* sink, size_t count) {
  for (size_t i = 0; i < count && !held_.empty(); ++i) {
    const FollowedRecord& r = held_.front().record;
    position_ = Cursor{kind_, r.place.number, r.write_time, r.place.offset, r.place.length};
    sink->OnRecord(r, *position_);
    held_bytes_ -= r.place.length;
    held_.pop_front();
  }
}

// Finds the place to go on from by a look at the whole index. The findings are gathered in `plan`
// and acted on only once a look has settled; then losses and unreadable records go to the sink,
// and next_offset_ or anchor_ is set for ReadChain.
StepResult Follower::Resync(FollowSink* sink) {
  // What was read but not passed on is read again from the index.
  held_.clear();
  held_bytes_ = 0;
  recent_.clear();
  recent_bytes_ = 0;
  window_.clear();
  if (started_) {
    // Goes back to the record after the last one passed on. A place with length 0, left by a gap
    // or an unreadable record, has no line to check, so it gives no anchor.
    next_ = position_ ? position_->number + 1 : 1;
    anchor_.reset();
    if (position_ && position_->length != 0) {
      anchor_ = Slot{position_->number, position_->offset, position_->length, position_->write_time};
    }
  }
  next_offset_.reset();

  // One look whose header reads the same after the index was rebuilt and
  // the few slots it needs were read.
  struct Plan {
    logfile::LogHeader header{};
    uint64_t first = 0, last = 0;
    bool cleared = false;
    std::optional<Slot> kept;       // the record before next_, where it lies now
    std::optional<Slot> newest;     // record `last`, when next_ ends up past it
    std::optional<uint32_t> next_at;
    uint64_t next = 1;
    std::vector<std::pair<uint64_t, uint32_t>> unreadable;  // number, offset
  } plan;
  const auto slot_of = [this](uint64_t number) -> std::optional<Slot> {
    Slot s;
    s.number = number;
    if (!view_->Offset(number, &s.offset) ||
        !view_->LengthAndTime(number, &s.length, &s.write_time)) {
      return std::nullopt;
    }
    return s;
  };
  bool settled = false;
  for (int attempt = 0; attempt < kLookAttempts && !settled; ++attempt) {
    if (attempt > 0) platform::SleepMilliseconds(kLookPause);
    const int32_t loaded = view_->Load();
    if (loaded != 0) {
      reason_ = path_ + (loaded == -1     ? ": the header line does not parse"
                         : loaded == -103 ? ": the log kind is not one of 0 to 4"
                                          : ": the record lengths cannot be followed");
      continue;
    }
    plan = Plan{};
    plan.header = view_->header();
    plan.first = view_->first_number();
    plan.last = view_->last_number();
    if (plan.first == 0) continue;
    const uint64_t first = plan.first, last = plan.last;
    uint64_t next = next_;
    if (!started_) {
      kind_ = plan.header.kind;
      if (start_cursor_) {
        const Cursor& c = *start_cursor_;
        next = c.number + 1;
        // Take a cursor at 50. A log ending at 30 is taken as started over. In a log of 40 to 90,
        // record 50 must still have the cursor's length and write time, as a number can be used
        // again after a clear. In a log of 60 to 90 nothing can be compared, and 51 to 59 are told
        // as lost below.
        if (c.kind != kind_ || c.number > last) {
          plan.cleared = true;
        } else if (c.number >= first) {
          const auto s = slot_of(c.number);
          plan.cleared = !s || s->length != c.length || s->write_time != c.write_time;
          if (!plan.cleared) plan.kept = s;
        }
      } else {
        next = std::clamp<uint64_t>(pick_(first, last), std::max<uint64_t>(first, 1), last + 1);
      }
    } else if (plan.header.kind != kind_) {
      plan.cleared = true;
    } else if (anchor_) {
      if (anchor_->number > last) {
        plan.cleared = true;
      } else if (anchor_->number >= first) {
        const auto s = slot_of(anchor_->number);
        plan.cleared = !s || s->length != anchor_->length || s->write_time != anchor_->write_time;
        if (!plan.cleared) plan.kept = s;
      }
    } else if (next > last + 1) {
      plan.cleared = true;
    }
    if (plan.cleared) next = 1;
    next = std::max(next, first);
    // A record whose length field does not read cannot be passed by the
    // chain: it is told and skipped here.
    plan.unreadable.clear();
    for (uint32_t offset = 0; next <= last && !slot_of(next) && view_->Offset(next, &offset);
         ++next) {
      plan.unreadable.emplace_back(next, offset);
    }
    plan.next = next;
    if (next <= last) {
      uint32_t offset = 0;
      if (!view_->Offset(next, &offset)) continue;
      plan.next_at = offset;
    } else if (last == 0) {
      plan.next_at = logfile::kHeaderSize;
    } else {
      // Caught up: the next record may follow the newest one or start again at the top of the data
      // area, so its offset is left open and the newest slot becomes the anchor.
      plan.newest = slot_of(last);
    }
    // When the header on disk still equals the line the index was built from, the slots read in
    // between belong to one state of the log.
    settled = platform::ReadBytesAt(*view_->file(), 0, logfile::kHeaderSize) ==
              view_->header_line();
    if (!settled) reason_ = path_ + ": the records kept changing while they were read";
  }
  if (!settled) return StepResult::kNoLog;

  const bool first_look = !started_;
  started_ = true;
  header_ = plan.header;
  if (plan.cleared) {
    // What a header showed but was not read went with the old log.
    if (!first_look) {
      // Covers next_ up to the highest number a header has shown, none of which was passed on. The
      // first look has no such numbers and tells the clear alone.
      Lost(sink, next_, seen_last_, true);
    } else {
      Lost(sink, 0, 0, true);
    }
    next_ = 1;
    anchor_.reset();
    seen_last_ = 0;
  }
  if (kind_ != plan.header.kind || scratch_ == nullptr) {
    kind_ = plan.header.kind;
    scratch_ = std::make_unique<logfile::RecordBuffer>(kind_);
  }
  // With a cursor the count starts right after it, so records overwritten since are told as lost
  // next; with a picked start, nothing before it is.
  if (first_look && !plan.cleared) next_ = start_cursor_ ? start_cursor_->number + 1 : plan.next;
  if (next_ < plan.first) Lost(sink, next_, plan.first - 1, false);
  for (const auto& [number, offset] : plan.unreadable) {
    FollowedRecord record;
    record.place = RecordPlace{number, offset, 0};
    position_ = Cursor{kind_, number, 0, offset, 0};
    sink->OnRecord(record, *position_);
  }
  next_ = plan.next;
  seen_last_ = std::max(seen_last_, plan.last);
  anchor_.reset();
  next_offset_ = plan.next_at;
  if (!next_offset_) anchor_ = plan.newest;
  // Gives the caller a place to save even if no record follows. The best known slot is used; where
  // none reads, the bare number is kept with length 0.
  if (first_look && !position_) {
    if (plan.kept) {
      position_ = Cursor{kind_, plan.kept->number, plan.kept->write_time, plan.kept->offset,
                         plan.kept->length};
    } else if (plan.newest && plan.newest->number + 1 == next_) {
      position_ = Cursor{kind_, plan.newest->number, plan.newest->write_time,
                         plan.newest->offset, plan.newest->length};
    } else if (next_ > 1 && next_ - 1 <= plan.last) {
      const auto before = slot_of(next_ - 1);
      position_ = before ? Cursor{kind_, before->number, before->write_time, before->offset,
                                  before->length}
                         : Cursor{kind_, next_ - 1, 0, 0, 0};
    } else {
      position_ = Cursor{kind_, next_ - 1, 0, 0, 0};
    }
  }
  if (next_offset_ || anchor_ || next_ > plan.last) {
    return next_ <= std::min(plan.last, limit_) ? StepResult::kBusy : StepResult::kIdle;
  }
  // The newest record's head does not read: look again next time.
  return StepResult::kIdle;
}

// True does not promise all `need` bytes, since the file may end sooner; the parsers check the
// rest. A window of 500 bytes at 1000 does not cover 32 bytes at 1480, as 1512 is past 1500, so it
// is read anew from 1480.
bool Follower::Window(uint64_t offset, uint64_t need) {
  if (offset >= window_offset_ && offset + need <= window_offset_ + window_.size()) return true;
  const size_t size = static_cast<size_t>(std::max<uint64_t>(need, kWindowBytes));
  window_.resize(size);
  const int64_t got = view_->file()->ReadAt(offset, window_.data(), size);
  window_.resize(got > 0 ? static_cast<size_t>(got) : 0);
  window_offset_ = offset;
  return !window_.empty();
}

bool Follower::SlotAt(uint64_t offset, Slot* slot) const {
  if (offset < window_offset_ || offset >= window_offset_ + window_.size()) return false;
  const size_t at = static_cast<size_t>(offset - window_offset_);
  uint32_t length = 0;
  uint64_t time = 0;
  if (!ParseHead(window_.data() + at, window_.size() - at, &length, &time)) return false;
  // Stale or half-written bytes can look like a head; a length outside these bounds is refused.
  // slot->number is left for the caller to set.
  if (length < kShortestSlot || length > header_.max_size) return false;
  slot->offset = static_cast<uint32_t>(offset);
  slot->length = length;
  slot->write_time = time;
  return true;
}

bool Follower::DecodeAt(const Slot& slot, FollowedRecord* record) {
  record->place = RecordPlace{slot.number, slot.offset, slot.length};
  record->write_time = slot.write_time;
  record->output.clear();
  const size_t at = static_cast<size_t>(slot.offset - window_offset_);
  uint32_t line_length = 0;
  void* scratch = scratch_->data();
  record->decoded = logfile::MeasureLineIn(
      reinterpret_cast<const unsigned char*>(window_.data()) + at, window_.size() - at,
      slot.offset, slot.length, kind_, scratch, &line_length);
  if (record->decoded) {
    const std::string* file = file_name_ ? &*file_name_ : nullptr;
    if (form_ == OutputForm::kJson) {
      AppendRecordJson(&record->output, kind_, record->place, scratch, file);
    } else if (form_ == OutputForm::kShort) {
      AppendRecordShort(&record->output, kind_, record->place, scratch, file);
    } else {
      record->output.push_back('\n');
      if (file != nullptr) {
        AppendRecordTextOf(&record->output, kind_, record->place, scratch, file);
      } else {
        AppendRecordText(&record->output, kind_, record->place, scratch);
      }
    }
  }
  logfile::ClearUsedBytes(kind_, scratch);
  return record->decoded;
}

bool Follower::ReadChain(uint64_t last) {
  // The writer may have reused the bytes since they were read, so each chain starts with a fresh
  // read.
  window_.clear();
  window_offset_ = 0;
  const size_t head = 32;
  uint64_t at = 0;
  bool known = false;
  if (next_offset_) {
    at = *next_offset_;
    known = true;
  } else if (anchor_) {
    Slot now;
    // The anchor must still be in its place with the same length and time, or the end computed
    // from it means nothing and Step resyncs.
    if (!Window(anchor_->offset, head) || !SlotAt(anchor_->offset, &now) ||
        now.length != anchor_->length || now.write_time != anchor_->write_time) {
      return false;
    }
    at = static_cast<uint64_t>(anchor_->offset) + anchor_->length;
  } else {
    return false;
  }
  for (size_t n = 0; n < kMostHeld && next_ <= last; ++n) {
    Held held;
    Slot slot;
    slot.number = next_;
    if (known) {
      if (!Window(at, head) || !SlotAt(at, &slot)) return false;
      slot.number = next_;
      // The head check asked for 32 bytes; this asks for the whole line. The decoding result is
      // not tested: the index gave the offset, so a line that does not decode is held and told as
      // such.
      Window(slot.offset, slot.length);
      DecodeAt(slot, &held.record);
    } else {
      // Right after the record before, when it fits there; else at the
      // start of the data area.  Either way a line that decodes, written
      // no earlier than the record before.
      bool found = false;
      for (const uint64_t candidate : {at, static_cast<uint64_t>(logfile::kHeaderSize)}) {
        if (!Window(candidate, head) || !SlotAt(candidate, &slot)) continue;
        // An earlier time marks a record left from before the writer came round. After a line of
        // 300 bytes at 5000 the next may start at 5300, but it must not run past max_size.
        if (slot.write_time < anchor_->write_time ||
            candidate + slot.length > header_.max_size) {
          continue;
        }
        slot.number = next_;
        Window(slot.offset, slot.length);
        if (DecodeAt(slot, &held.record)) {
          found = true;
          break;
        }
      }
      if (!found) return false;
    }
    held_.push_back(std::move(held));
    held_bytes_ += slot.length;
    recent_.emplace_back(slot.number, slot.length);
    recent_bytes_ += slot.length;
    anchor_ = slot;
    next_offset_.reset();
    known = false;
    at = static_cast<uint64_t>(slot.offset) + slot.length;
    ++next_;
  }
  return true;
}

bool Follower::Replaced() {
  const uint32_t now = platform::TickCount();
  if (now - replaced_check_tick_ < kReplacedCheckMs) return false;
  replaced_check_tick_ = now;
  // The name may stand for a new file now (removed and made again): its
  // header tells it from the one held open.
  FileKind kind;
  std::string reason;
  FilePtr file = OpenInput(path_, &kind, &reason);
  if (file == nullptr || kind != FileKind::kMainLog) return false;
  const std::string named = platform::ReadBytesAt(*file, 0, logfile::kHeaderSize);
  if (named == platform::ReadBytesAt(*view_->file(), 0, logfile::kHeaderSize)) return false;
  view_ = std::make_unique<logfile::LogView>(std::move(file));
  window_.clear();
  return true;
}

StepResult Follower::Step(FollowSink* sink) {
  if (view_ == nullptr && !Open()) return StepResult::kNoLog;
  if (!started_) return Resync(sink);
  logfile::LogHeader h;
  if (!ReadHeaderNow(&h)) {
    // Cut short by a ClearLog just now, or replaced: open it afresh.
    view_.reset();
    if (!Open()) return StepResult::kNoLog;
    return Resync(sink);
  }
  header_ = h;
  const uint64_t first = FirstLive(h);
  if (h.kind != kind_ || first == 0 || h.last_record_number + 1 < next_) return Resync(sink);
  seen_last_ = std::max(seen_last_, h.last_record_number);

  if (!held_.empty()) {
    // Once the oldest held record has been overwritten the others are in doubt too; Resync drops
    // them all and reads again what is still live.
    if (held_.front().record.place.number < first) return Resync(sink);
    // Held records go out when the header has since shown a newer record, or when kSettleMs have
    // passed with them still live.
    if (h.last_record_number > held_header_last_ ||
        platform::TickCount() - held_tick_ >= kSettleMs) {
      Pass(sink, held_.size());
    } else {
      return StepResult::kSettling;
    }
  }
  if (next_ < first) return Resync(sink);
  const uint64_t last = std::min(h.last_record_number, limit_);
  if (next_ > last) return Replaced() ? Resync(sink) : StepResult::kIdle;
  if (!anchor_ && !next_offset_) return Resync(sink);
  if (!ReadChain(last)) return Resync(sink);

  // The header is read again because the writer may have overtaken the chain while it was read. A
  // batch whose oldest record is no longer live is dropped by Resync.
  logfile::LogHeader after;
  if (!ReadHeaderNow(&after) || after.kind != kind_) return Resync(sink);
  const uint64_t first_after = FirstLive(after);
  if (first_after == 0 || after.last_record_number + 1 < next_) return Resync(sink);
  if (!held_.empty() && held_.front().record.place.number < first_after) return Resync(sink);
  header_ = after;
  seen_last_ = std::max(seen_last_, after.last_record_number);
  held_header_last_ = after.last_record_number;
  held_tick_ = platform::TickCount();
  Forget(first_after);
  // The live records older than the first held one are more than one
  // write can cover: the write under way cannot reach it.
  const uint64_t longest =
      std::min<uint64_t>(logfile::MaxLineLength(kind_), after.max_size - logfile::kHeaderSize);
  // With 50000 bytes in recent_ and 10000 of them held, 40000 are older; at a longest line of
  // 12000 that exceeds 36000 and the records go out at once. Otherwise they wait for a later Step.
  if (recent_bytes_ - held_bytes_ > 3 * longest) Pass(sink, held_.size());
  if (!held_.empty()) return StepResult::kSettling;
  return next_ <= std::min(after.last_record_number, limit_) ? StepResult::kBusy
                                                              : StepResult::kIdle;
}

}  // namespace lorvan::tool
