#include "logfile/layout_recovery.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "logfile/block_reader.h"
#include "logfile/line_format.h"
#include "logfile/record_clear.h"
#include "logfile/record_lookup.h"

namespace lorvan::logfile {
namespace {

constexpr size_t kBlock = 256 * 1024;

// Records back to back in file order.
struct Chain {
  std::vector<uint32_t> offsets;
  std::vector<RecordFacts> facts;
  uint64_t end = kHeaderSize;  // after the last slot; the start when empty

  size_t size() const { return offsets.size(); }
  void Append(const Chain& more) {
    if (more.offsets.empty()) return;
    offsets.insert(offsets.end(), more.offsets.begin(), more.offsets.end());
    facts.insert(facts.end(), more.facts.begin(), more.facts.end());
    end = more.end;
  }
  void Append(uint32_t offset, uint32_t length, uint64_t time) {
    offsets.push_back(offset);
    facts.push_back(RecordFacts{length, time, true, true});
    end = static_cast<uint64_t>(offset) + length;
  }
};

// The new line of a placement.
struct Line {
  uint32_t length = 0;       // its slot
  uint64_t time = 0;
  uint32_t line_length = 0;  // up to and with its CR LF
};

// One reading of the file: the header it implies and its records.
struct Candidate {
  bool ok = false;
  bool has_line = false;     // a placement's line that the header does not count
  bool line_on_old = false;  // that line lies where the header places a record
  bool fresh_start = false;  // a line newer than the newest record starts at the write position
  uint64_t line_time = 0;
  uint64_t oldest_time = 0;  // of the record that becomes the oldest
  uint64_t pad_at = 0;       // where a padding of the header's slack is due; 0 for none
  LogHeader header{};
  Chain records;
};

class Reading {
 public:
  Reading(platform::File* file, uint32_t kind, uint64_t limit, uint64_t file_size)
      : file_(file),
        kind_(kind),
        limit_(limit),
        scan_end_(std::min(limit, file_size)),
        reader_(file, kBlock) {}

  uint64_t limit() const { return limit_; }
  // No record starts at or past here: the end of the data area or of the
  // file, whichever comes first.
  uint64_t scan_end() const { return scan_end_; }

  // `count` records back to back from `start`; false unless all are there.
  bool Walk(uint64_t start, uint32_t count, Chain* chain) {
    return WalkUpTo(start, count, chain) == count;
  }

  // As many records as follow one another from `start`, at most `cap`.
  uint32_t WalkUpTo(uint64_t start, uint32_t cap, Chain* chain) {
    uint64_t at = start;
    chain->end = start;
    uint32_t n = 0;
    for (; n < cap; ++n) {
      uint32_t length = 0;
      uint64_t time = 0;
      if (!reader_.RecordStart(at, limit_, unpadded_, &length, &time)) break;
      chain->Append(static_cast<uint32_t>(at), length, time);
      at += length;
    }
    return n;
  }

  // A whole line at `offset` as this writer writes it: what its fields
  // decode to needs no more than its slot, and written out again gives
  // its bytes.  A line whose write was
  // cut short may still read to a CR LF through the bytes that were there
  // before; those do not write back the same.
  bool LineAt(uint64_t offset, Line* line) {
    if (!reader_.RecordStart(offset, limit_, unpadded_, &line->length, &line->time)) return false;
    // The fields an older, shorter form of the line leaves out read as
    // zero: what the last decode set is cleared (the rest of the scratch
    // record is zero already, or past a text's end or the data's length,
    // where nothing reads).
    if (scratch_ != nullptr) ClearUsedBytes(kind_, scratch_.get());
    if (!LineLength(static_cast<uint32_t>(offset), line->length, &line->line_length)) return false;
    // Its fields fit the slot that their lengths gave it (less any tabs
    // the texts lost).
    if (RecordLength(kind_, scratch_.get()) > line->length) return false;
    std::string& text = line_text_;
    text.clear();
    AppendRecordLine(&text, kind_, scratch_.get(), line->length, line->time);
    return text.size() == line->line_length && reader_.Matches(offset, text.data(), text.size());
  }

  // Every record of `chain` is a line as the writer writes it (LineAt).
  bool StrictLines(const Chain& chain) {
    for (size_t i = 0; i < chain.size(); ++i) {
      Line line;
      if (!LineAt(chain.offsets[i], &line) || line.length != chain.facts[i].length) return false;
    }
    return true;
  }

  // The line length of the record at `offset` whose slot is `slot`.
  bool LineLength(uint32_t offset, uint32_t slot, uint32_t* line_length) {
    if (scratch_ == nullptr) scratch_ = std::make_unique<unsigned char[]>(RecordSize(kind_));
    // A slot inside one window is decoded from the window: no seek and
    // read of its own.
    size_t held = 0;
    if (const unsigned char* bytes = reader_.Bytes(offset, slot, &held)) {
      return MeasureLineIn(bytes, held, offset, slot, kind_, scratch_.get(), line_length);
    }
    return MeasureLineAt(file_, offset, slot, kind_, scratch_.get(), line_length);
  }

  // How the records run from `offset` on: how many start back to back
  // there (`starts`), and how many of those in a row from the first hold
  // a line that reads whole inside its slot (`whole`).  Each record start
  // is worked out once, so that a search over every byte position of a
  // data area stays linear in its size.
  struct Run {
    uint32_t starts = 0;
    uint32_t whole = 0;
  };
  Run RunFrom(uint64_t offset) {
    std::vector<uint64_t> path;
    Run after;  // the run of the first offset not on the path
    for (uint64_t at = offset;;) {
      if (auto known = runs_.find(at); known != runs_.end()) {
        after = known->second;
        break;
      }
      uint32_t length = 0;
      uint64_t time = 0;
      if (at + kMinimumSlot > scan_end_ ||
          !reader_.RecordStart(at, limit_, unpadded_, &length, &time)) {
        break;  // cheap to find again; only record starts are kept
      }
      path.push_back(at);
      at += length;
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      uint32_t length = 0;
      uint64_t time = 0;
      uint32_t line_length = 0;
      reader_.RecordStart(*it, limit_, unpadded_, &length, &time);
      const bool whole = LineLength(static_cast<uint32_t>(*it), length, &line_length);
      Run run{after.starts + 1, whole ? after.whole + 1 : 0};
      runs_.emplace(*it, run);
      after = run;
    }
    return after;
  }

  // A record whose line reads whole starts somewhere from `offset` on.
  bool LineFrom(uint64_t offset) {
    for (uint64_t at = offset; at + kMinimumSlot <= scan_end_; ++at) {
      uint32_t length = 0;
      uint64_t time = 0;
      uint32_t line_length = 0;
      if (reader_.RecordStart(at, limit_, unpadded_, &length, &time) &&
          LineLength(static_cast<uint32_t>(at), length, &line_length)) {
        return true;
      }
    }
    return false;
  }

  bool Padding(uint64_t offset, uint64_t* length) {
    return reader_.Padding(offset, limit_, length);
  }
  bool PaddingOf(uint64_t offset, uint64_t length) { return reader_.PaddingOf(offset, length); }
  uint64_t TabsFrom(uint64_t offset) { return reader_.TabsFrom(offset, limit_); }
  int At(uint64_t offset) { return reader_.At(offset); }

  // What may follow the last record in file order: padding or blanked
  // space, the end of the file, the end of the data area.
  bool EndsCleanly(uint64_t offset) {
    if (offset >= limit_) return true;
    const int c = reader_.At(offset);
    return c == BlockReader::kEnd || c == '\t' || c == '\r';
  }

 private:
  platform::File* file_;
  uint32_t kind_;
  uint64_t limit_;
  uint64_t scan_end_;
  bool unpadded_ = kind_ == kLvAudit;
  BlockReader reader_;
  std::unique_ptr<unsigned char[]> scratch_;  // zero when made
  std::string line_text_;                     // LineAt's line written again
  std::unordered_map<uint64_t, Run> runs_;
};

// What the header says, walked from the file.
struct HeaderWalk {
  uint32_t size_a = 0;  // the newest group (all records while unwrapped)
  uint32_t size_b = 0;  // the oldest group of a wrapped log
  bool a_ok = false;
  bool b_ok = false;
  Chain a;
  Chain b;
  uint64_t gap_end = kHeaderSize;  // where the oldest group starts

  uint64_t newest_time() const { return a.facts.empty() ? 0 : a.facts.back().write_time; }
};

void SetCounts(LogHeader* h, uint32_t count, uint32_t wrap, uint64_t slack) {
  h->record_count = count;
  h->wrap_index = wrap;
  h->slack = static_cast<uint32_t>(slack);
}

// Where the writer puts the padding of the slack: right after the newest
// record's line, or at the end of its slot when that line does not read.
uint64_t PaddingPlace(Reading& reading, const HeaderWalk& walk) {
  uint32_t line_length = 0;
  const uint32_t newest = walk.a.offsets.back();
  return reading.LineLength(newest, walk.a.facts.back().length, &line_length)
             ? static_cast<uint64_t>(newest) + line_length
             : walk.a.end;
}

// Where the older records resume after a placement's line.  The padding
// follows the line itself, and the rest of the slot may hold bytes of what
// was there before, so the padding cannot be read to its end; only three
// lengths are possible for it (the run of tabs there with a CR LF, one tab,
// none), each putting the next record at the end of the slot plus the
// padding.  The older records run on from there to the end of the file
// order, where a padding, blanked space, the end of the file or of the
// data area follows them.  The way that leads to the most of them is
// taken; among equals, the one that ends cleanly, then the padding with its
// CR LF, then none, then one tab.
struct Resumed {
  bool ok = false;
  bool clean = false;
  uint64_t slack = 0;
  uint32_t kept = 0;
  Chain rest;
};

Resumed ResumeAfter(Reading& reading, uint64_t line_end, uint64_t slot_end, uint32_t cap) {
  const uint64_t tabs = reading.TabsFrom(line_end);
  uint64_t tried[3];
  int ways = 0;
  if (reading.PaddingOf(line_end, tabs + 2)) tried[ways++] = tabs + 2;
  tried[ways++] = 0;
  if (tabs >= 1) tried[ways++] = 1;
  Resumed best;
  for (int i = 0; i < ways; ++i) {
    Resumed r;
    r.slack = tried[i];
    const uint64_t next = slot_end + r.slack;
    if (next > reading.limit()) continue;
    if (next < reading.limit()) {
      r.kept = reading.WalkUpTo(next, cap, &r.rest);
      if (r.kept == 0) continue;
      // Older records are lines as the writer wrote them; a spot inside
      // one that merely starts like a record (an Audit length has one to
      // eight digits) is not where they resume.
      if (!reading.StrictLines(r.rest)) continue;
    }
    r.ok = true;
    r.clean = reading.EndsCleanly(next < reading.limit() ? r.rest.end : next);
    if (!best.ok || r.kept > best.kept || (r.kept == best.kept && r.clean && !best.clean)) {
      best = std::move(r);
    }
  }
  return best;
}

// A placement after the newest record: its line there, its padding, and
// the oldest records it did not cover.  Without a line, a padding line
// there over the covered records is the undoing of a failed placement.
Candidate TryAfter(Reading& reading, const LogHeader& h, const HeaderWalk& walk,
                   uint64_t file_size) {
  Candidate c;
  const uint64_t p = walk.a.end;
  Line line;
  c.has_line = reading.LineAt(p, &line);
  // An empty log's first record ends its file; bytes past it would belong
  // to records that were cleared away.
  if (c.has_line && h.record_count == 0 && file_size > p + line.length) c.has_line = false;
  c.header = h;
  Chain rest;
  uint32_t kept = 0;
  uint64_t slack = 0;
  if (c.has_line) {
    c.line_time = line.time;
    c.line_on_old = walk.size_b > 0 && h.slack == 0;
    c.header.last_record_number += 1;
    if (walk.size_b == 0) {
      // Appended to an unwrapped log: nothing covered, no padding.
      c.records = walk.a;
      c.records.Append(static_cast<uint32_t>(p), line.length, line.time);
      SetCounts(&c.header, h.record_count + 1, 0, 0);
      c.oldest_time = c.records.facts.front().write_time;
      c.ok = true;
      return c;
    }
    const uint64_t line_end = p + line.line_length;
    if (line.length <= h.slack) {
      // It fitted into the slack: every older record stays where it was.
      slack = h.slack - line.length;
      if (!reading.PaddingOf(line_end, slack) || !reading.Walk(walk.gap_end, walk.size_b, &rest)) {
        return c;
      }
      kept = walk.size_b;
    } else {
      Resumed resumed = ResumeAfter(reading, line_end, p + line.length, walk.size_b - 1);
      if (!resumed.ok) return c;
      slack = resumed.slack;
      kept = resumed.kept;
      rest = std::move(resumed.rest);
    }
    c.records = walk.a;
    c.records.Append(static_cast<uint32_t>(p), line.length, line.time);
    c.records.Append(rest);
    SetCounts(&c.header, walk.size_a + 1 + kept, kept > 0 ? walk.size_a + 1 : 0, slack);
  } else {
    // The undoing of a failed placement writes its padding right after the
    // newest record's line (or, when that line could not be read, at the
    // write position), over all the space the placement took.
    if (walk.size_b == 0) return c;
    uint32_t line_length = 0;
    const uint32_t newest = walk.a.offsets.back();
    const uint64_t pad_at =
        reading.LineLength(newest, walk.a.facts.back().length, &line_length) ? newest + line_length : p;
    if (!reading.Padding(pad_at, &slack) || slack <= h.slack) {
      if (pad_at == p || !reading.Padding(p, &slack) || slack <= h.slack) return c;
      // A padding line at the write position though the newest record's
      // line reads: not where this writer puts the slack's padding (the
      // blanking of an oldest group that ran to the end of the data area
      // leaves the same bytes).  It is written again after that line.
      c.pad_at = pad_at;
    }
    const uint64_t next = p + slack;
    if (next > reading.limit()) return c;
    if (next < reading.limit()) {
      kept = reading.WalkUpTo(next, walk.size_b - 1, &rest);
      if (kept == 0) return c;
    }
    c.records = walk.a;
    c.records.Append(rest);
    SetCounts(&c.header, walk.size_a + kept, kept > 0 ? walk.size_a : 0, slack);
  }
  c.oldest_time = kept > 0 ? rest.facts.front().write_time : c.records.facts.front().write_time;
  c.ok = true;
  return c;
}

// A placement after the newest record of a wrapped log whose write the
// host's death cut short: the line at the write position does not read
// whole, and no padding lies there either.  Only a prefix of the line and
// its padding reached the file, from the write position up to a point
// inside the space the placement covers; past that point the oldest
// records are as they were.  The first record at or after the point from
// which the rest of the oldest group runs back to back, in whole lines, to
// its end (at most all of it but the first record, which the write
// reached) is where the records resume; the bytes before it become the
// slack.  The line's start must read (its length, write time and the tabs
// come first in the write), and its slot shows how far the placement
// reached at least; without it, what lies there is not taken for such a
// write.  The record that was being placed is lost with the write.
// `over_oldest`: the bytes where the header places the oldest record start
// a line the write left; otherwise an oldest group that still walks from
// there was not reached, and the header's own layout holds.
Candidate TryTorn(Reading& reading, uint32_t kind, const LogHeader& h, const HeaderWalk& walk,
                  bool over_oldest = false) {
  Candidate c;
  if (walk.size_b == 0 || !walk.a_ok || (walk.b_ok && !over_oldest)) return c;
  const uint64_t p = walk.a.end;
  uint64_t from = std::max(p, walk.gap_end) + 1;
  Chain probe;
  // Without the line's start the bytes there are damage of another kind.
  if (reading.WalkUpTo(p, 1, &probe) != 1) return c;
  from = std::max<uint64_t>(from, probe.end);
  c.fresh_start = probe.facts[0].write_time >= walk.newest_time();
  const uint32_t cap = walk.size_b - 1;
  for (uint64_t q = from; q + kMinimumSlot <= reading.scan_end(); ++q) {
    const Reading::Run run = reading.RunFrom(q);
    const uint32_t kept = std::min(run.starts, cap);
    if (kept == 0 || run.whole < kept) continue;
    Chain rest;
    reading.WalkUpTo(q, kept, &rest);
    // The oldest group is older than the newest one.
    if (rest.facts.back().write_time > walk.a.facts.front().write_time) continue;
    // The records past it run to the end of the oldest group: no whole
    // line follows them (the bytes there are what earlier layouts left).
    if (!reading.EndsCleanly(rest.end) && reading.LineFrom(rest.end)) return c;
    c.header = h;
    c.records = walk.a;
    c.records.Append(rest);
    SetCounts(&c.header, walk.size_a + kept, walk.size_a, q - p);
    c.oldest_time = rest.facts.front().write_time;
    c.pad_at = PaddingPlace(reading, walk);
    c.ok = true;
    return c;
  }
  // None of the oldest group is left past it: the placement was to cover
  // all of it, as its slot beyond the slack shows, and the log is no longer
  // wrapped.  Its padding runs to the end of the data area, which a
  // wrapped log's file reaches but for less than a line: a file that stops
  // far short of it was never wrapped there, and its bytes must not make
  // the file grow to a size its header names.
  if (probe.end <= walk.gap_end) return c;
  if (reading.scan_end() + MaxLineLength(kind) < reading.limit()) return c;
  c.header = h;
  c.records = walk.a;
  SetCounts(&c.header, walk.size_a, 0, reading.limit() - p);
  c.oldest_time = walk.a.facts.front().write_time;
  c.pad_at = PaddingPlace(reading, walk);
  c.ok = true;
  return c;
}

// A placement that wrapped to the start of the data area: its line at 72,
// its padding, and the records of the newest group it did not cover (a
// wrapped log gives up its oldest group first).
Candidate TryWrap(Reading& reading, const LogHeader& h) {
  Candidate c;
  Line line;
  if (h.record_count == 0 || !reading.LineAt(kHeaderSize, &line)) return c;
  c.has_line = true;
  c.line_on_old = true;
  c.line_time = line.time;
  const uint32_t base = h.wrap_index > 0 ? h.wrap_index : h.record_count;
  Resumed resumed = ResumeAfter(reading, kHeaderSize + line.line_length,
                                kHeaderSize + line.length, base - 1);
  if (!resumed.ok) return c;
  // The placement wrapped because the line did not fit after the newest.
  if (resumed.kept > 0 && resumed.rest.end + line.length <= reading.limit()) return c;
  c.header = h;
  c.header.last_record_number += 1;
  SetCounts(&c.header, 1 + resumed.kept, resumed.kept > 0 ? 1 : 0, resumed.slack);
  c.records.Append(kHeaderSize, line.length, line.time);
  c.records.Append(resumed.rest);
  c.oldest_time = resumed.kept > 0 ? resumed.rest.facts.front().write_time : line.time;
  c.ok = true;
  return c;
}

// A wrap of a wrapped log that blanked the oldest group and got no further.
Candidate TryBlanked(Reading& reading, const LogHeader& h, const HeaderWalk& walk) {
  Candidate c;
  if (h.wrap_index == 0 || !walk.a_ok || walk.gap_end >= reading.limit()) return c;
  if (reading.At(walk.gap_end) != '\t') return c;
  c.header = h;
  SetCounts(&c.header, h.wrap_index, 0, 0);
  c.records = walk.a;
  c.ok = true;
  return c;
}

// The header's slack where the writer leaves it: a padding line right
// after the newest record's line (or right after its slot, where the
// undoing of a failed placement writes it); an unwrapped log's runs to the
// end of the data area.
bool SlackFits(Reading& reading, const LogHeader& h, const HeaderWalk& walk) {
  if (h.slack == 0 || walk.a.size() == 0) return true;
  const uint64_t slot_end = walk.a.end;
  if (h.wrap_index == 0 && slot_end + h.slack != reading.limit()) return false;
  if (reading.PaddingOf(slot_end, h.slack)) return true;
  uint32_t line_length = 0;
  return reading.LineLength(walk.a.offsets.back(), walk.a.facts.back().length, &line_length) &&
         reading.PaddingOf(walk.a.offsets.back() + static_cast<uint64_t>(line_length), h.slack);
}

// A line where the header places the oldest record is taken for a new one
// only when it is newer than every record the header counts and than the
// record that would become the oldest: a clock set back must never make
// an old record look new, while a fresh line always is newer.
bool NewerThanAll(const Candidate& c, uint64_t newest_time) {
  return c.line_time > newest_time && c.line_time > c.oldest_time;
}

LayoutFound Settle(Candidate& c, LayoutFound found, LogLayout* out) {
  out->header = c.header;
  out->index = std::move(c.records.offsets);
  out->facts = std::move(c.records.facts);
  out->pad_at = c.pad_at;
  if (out->index.empty()) {
    out->index.push_back(kHeaderSize);
    out->facts.assign(1, RecordFacts{});
  }
  return found;
}

// The records of a placement found on disk, oldest first, have write
// times that never go back: the writer's new line is newer than every
// record it keeps (see NewerThanAll), so a reading whose records step back
// in time joins lines of two states of the log, as a power cut that kept
// some pages of a later write and not others leaves.  Their numbers cannot
// be told from the header.
bool TimesRiseByAge(const LogLayout& layout) {
  const uint32_t count = layout.header.record_count;
  if (count < 2 || layout.facts.size() < count) return true;
  const uint32_t oldest = layout.header.wrap_index;
  for (uint32_t i = 1; i < count; ++i) {
    if (layout.facts[(oldest + i) % count].write_time <
        layout.facts[(oldest + i - 1) % count].write_time) {
      return false;
    }
  }
  return true;
}

LayoutFound ReadLayout(platform::File* file, uint32_t kind, const LogHeader& h, uint64_t file_size,
                       LogLayout* out) {
  if (file == nullptr || kind >= kLvKindCount) return LayoutFound::kNone;
  const uint32_t count = h.record_count;
  if (h.wrap_index > 0 && h.wrap_index >= count) return LayoutFound::kNone;
  if (count > 0 && h.max_size <= kHeaderSize) return LayoutFound::kNone;
  Reading reading(file, kind, h.max_size, file_size);

  HeaderWalk walk;
  walk.size_a = h.wrap_index > 0 ? h.wrap_index : count;
  walk.size_b = count - walk.size_a;
  walk.a_ok = reading.Walk(kHeaderSize, walk.size_a, &walk.a);
  if (walk.a_ok) {
    walk.gap_end = walk.a.end + h.slack;
    walk.b_ok = walk.size_b == 0 ||
                (walk.gap_end <= reading.limit() && reading.Walk(walk.gap_end, walk.size_b, &walk.b));
    // An Audit length has one to eight digits, so where the slack is
    // shorter than that, the oldest group may seem to start inside the
    // length of a line written over it; then its records must be whole
    // lines too.
    if (walk.b_ok && walk.size_b > 0 && kind == kLvAudit && h.slack > 0 && h.slack < 8) {
      walk.b_ok = reading.RunFrom(walk.gap_end).whole >= walk.size_b;
    }
    // A line written after the newest record and cut short past where the
    // oldest group starts leaves its own bytes there, which may happen to
    // start like a record: the oldest record must read whole.
    uint32_t line_length = 0;
    if (walk.b_ok && walk.size_b > 0 &&
        !reading.LineLength(walk.b.offsets[0], walk.b.facts[0].length, &line_length)) {
      walk.b_ok = false;
    }
  }
  const uint64_t newest_time = walk.newest_time();
  const bool slack_fits = walk.a_ok && SlackFits(reading, h, walk);
  const bool as_said = walk.a_ok && walk.b_ok;
  // The header's own layout, made from the walk when it is taken.
  auto settle_as_said = [&](uint64_t pad_at = 0) {
    Candidate c;
    c.ok = true;
    c.header = h;
    c.pad_at = pad_at;
    c.records = std::move(walk.a);
    c.records.Append(walk.b);
    return Settle(c, LayoutFound::kAsHeaderSays, out);
  };

  if (as_said && slack_fits) {
    // A line beyond the records the header counts is a placement that got
    // no header; one where the header places its oldest record may be, if
    // it is the newest of all.
    const bool on_oldest = walk.size_b > 0 && h.slack == 0;
    if (!on_oldest || walk.b.facts.front().write_time > newest_time) {
      Candidate after = TryAfter(reading, h, walk, file_size);
      if (after.ok && after.has_line) {
        const bool take = count == 0 || (after.line_on_old ? NewerThanAll(after, newest_time)
                                                           : after.line_time >= newest_time);
        if (take) return Settle(after, LayoutFound::kPlacementOnDisk, out);
      }
    }
    // A wrap whose line replaced the first record in place.
    if (count > 1 && walk.a.facts.front().write_time > newest_time) {
      Candidate wrap = TryWrap(reading, h);
      if (wrap.ok && NewerThanAll(wrap, newest_time)) {
        return Settle(wrap, LayoutFound::kPlacementOnDisk, out);
      }
    }
    // A line newer than every record where the header places the oldest,
    // with nothing after it that a finished placement leaves: a placement
    // there cut short.
    if (on_oldest && walk.b.facts.front().write_time > newest_time) {
      Candidate torn = TryTorn(reading, kind, h, walk, true);
      if (torn.ok) return Settle(torn, LayoutFound::kPlacementOnDisk, out);
    }
    return settle_as_said();
  }

  // The header's layout, or its slack, does not fit the file: a placement
  // is under way.
  Candidate after = walk.a_ok ? TryAfter(reading, h, walk, file_size) : Candidate{};
  if (after.ok && after.has_line && (!after.line_on_old || after.line_time >= newest_time)) {
    return Settle(after, LayoutFound::kPlacementOnDisk, out);
  }
  Candidate wrap = TryWrap(reading, h);
  Candidate blanked = slack_fits ? TryBlanked(reading, h, walk) : Candidate{};
  if (wrap.ok) {
    const uint64_t older = wrap.records.size() > 1 ? wrap.records.facts.back().write_time : 0;
    const bool take = blanked.ok ? NewerThanAll(wrap, newest_time) : wrap.line_time >= older;
    if (take) return Settle(wrap, LayoutFound::kPlacementOnDisk, out);
  }
  if (after.ok && !after.has_line) return Settle(after, LayoutFound::kPlacementOnDisk, out);
  // A wrap blanks from where the oldest group starts; a line newer than
  // every record at the write position is a placement after the newest,
  // cut short.
  Candidate torn = TryTorn(reading, kind, h, walk);
  if (torn.ok && torn.fresh_start) return Settle(torn, LayoutFound::kPlacementOnDisk, out);
  if (blanked.ok) return Settle(blanked, LayoutFound::kPlacementOnDisk, out);
  // Only the slack disagrees, and nothing else fits better: a write cut
  // short reached no record.  Its bytes in a wrapped log's slack become
  // padding again.
  if (as_said) return settle_as_said(walk.size_b > 0 && h.slack > 0 ? PaddingPlace(reading, walk) : 0);
  if (torn.ok) return Settle(torn, LayoutFound::kPlacementOnDisk, out);
  return LayoutFound::kNone;
}

}  // namespace

LayoutFound RecoverLayout(platform::File* file, uint32_t kind, const LogHeader& h, uint64_t file_size,
                          LogLayout* out) {
  const LayoutFound found = ReadLayout(file, kind, h, file_size, out);
  if (found == LayoutFound::kPlacementOnDisk && !TimesRiseByAge(*out)) return LayoutFound::kNone;
  return found;
}

}  // namespace lorvan::logfile
