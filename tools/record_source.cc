#include "record_source.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "commands.h"
#include "input_file.h"
#include "logfile/block_reader.h"
#include "logfile/line_format.h"
#include "logfile/log_check.h"
#include "logfile/record_lookup.h"
#include "lorvan/records.h"
#include "platform/platform.h"

namespace lorvan::tool {
namespace {

constexpr size_t kScanBlock = 256 * 1024;
// A write in progress ends within this many milliseconds; a record that
// still does not decode after them, with the header unchanged, is damaged.
constexpr uint32_t kSettleMs = 50;
// How long the same header must fail, by the clock, before the log counts
// as damaged; and how long a log that keeps changing is looked at before
// the last look stands.
constexpr uint32_t kSameFailureMs = 1000;
constexpr uint32_t kOpenBudgetMs = 2000;
// Fresh looks at a log that failed its look but checks sound afterwards.
constexpr uint32_t kOpenRetries = 3;
// The problems a damaged log's message names; the rest are counted.
constexpr size_t kNamedProblems = 5;

uint64_t FirstLive(const logfile::LogHeader& h) {
  if (h.record_count == 0) return h.last_record_number + 1;
  return h.last_record_number - h.record_count + 1;
}

bool Sane(const logfile::LogHeader& h) {
  return h.record_count <= h.last_record_number &&
         (h.wrap_index == 0 || h.wrap_index < h.record_count);
}

}  // namespace

int RecordSource::Open(std::string* reason) {
  FileKind kind;
  FilePtr file = OpenInput(path_, &kind, reason);
  if (file == nullptr) return kExitUnreadable;
  if (kind != FileKind::kMainLog) {
    *reason = path_ + ": is an extension file; \"lorvan ext\" shows its entries";
    return kExitUnreadable;
  }
  view_ = std::make_unique<logfile::LogView>(std::move(file));
  int32_t loaded = LookSettled();
  // A writer held off the processor between a record and its header (a
  // loaded machine) can outlast any wait: a log that checks sound once the
  // wait is over was only caught mid-write, and is looked at again.
  for (uint32_t retries = 0; retries < kOpenRetries && loaded != -1 && loaded != -103 &&
                             !(loaded == 0 && Sane(view_->header()) && IndexFits()) &&
                             logfile::CheckLog(view_->file()).empty();
       ++retries) {
    loaded = LookSettled();
  }
  header_ = view_->header();
  header_line_ = view_->header_line();
  if (loaded == -1 || loaded == -103) {
    *reason = path_ + (loaded == -1 ? ": the header line does not parse"
                                    : ": the log kind is not one of 0 to 4");
    return kExitDamaged;
  }
  buffer_ = std::make_unique<logfile::RecordBuffer>(header_.kind);
  if (loaded != 0 || !Sane(header_) || !IndexFits()) {
    Scan();
    NoteDamage();
    return kExitOk;
  }
  first_ = view_->first_number();
  last_ = header_.last_record_number;
  uint32_t length = 0;
  uint64_t time = 0;
  if (header_.record_count > 0 && view_->LengthAndTime(last_, &length, &time)) newest_time_ = time;
  return kExitOk;
}

int32_t RecordSource::LookSettled() {
  // A write in progress may leave a length that misplaces the records
  // after it until its header is written: the same header must fail for
  // a while, by the clock, before the log counts as damaged.
  int32_t loaded = 0;
  std::string failing;
  const uint32_t start = platform::TickCount();
  uint32_t failing_since = start;
  // The count bounds the loop under a clock that does not move.
  for (uint32_t tries = 0;; ++tries) {
    const bool first = tries == 0;
    loaded = view_->LoadSettled();
    if (loaded == -1 || loaded == -103) return loaded;
    if (loaded == 0 && Sane(view_->header()) && IndexFits()) return 0;
    const uint32_t now = platform::TickCount();
    if (first || view_->header_line() != failing) {
      failing = view_->header_line();
      failing_since = now;
    }
    if (now - failing_since >= kSameFailureMs || now - start >= kOpenBudgetMs ||
        tries >= kOpenBudgetMs) {
      return loaded;
    }
    platform::SleepMilliseconds(1);
  }
}

bool RecordSource::IndexFits() const {
  // Every slot starts inside the file and no slot is longer than the
  // kind's longest line: a length that breaks this misplaces the records
  // after it.
  const logfile::LogHeader& header = view_->header();
  const logfile::RecordIndex& index = view_->index();
  const uint64_t longest = logfile::MaxLineLength(header.kind) + header.slack;
  for (uint32_t i = 0; i < header.record_count && i < index.size(); ++i) {
    if (index[i] >= view_->file_size()) return false;
    if (i > 0 && index[i] > index[i - 1] && index[i] - index[i - 1] > longest) return false;
  }
  return true;
}

void RecordSource::Select(const Selection& select, bool reverse) {
  reverse_ = reverse;
  auto [from, to] = select(first_, last_);
  from = std::max(from, first_);
  to = std::min(to, last_);
  if (from == 0) from = 1;
  if (from > to) {
    done_ = true;
    return;
  }
  next_ = reverse ? to : from;
  end_ = reverse ? from : to;
}

bool RecordSource::Next(SourceRecord* record) {
  return scanned_ ? NextScanned(record) : NextIndexed(record);
}

bool RecordSource::ReadIndexed(uint64_t number, uint64_t* time, uint32_t* length) {
  return view_->Read(number, buffer_.get()) == 0 && view_->LengthAndTime(number, length, time);
}

RecordSource::Verdict RecordSource::Judge(uint64_t number, bool* decoded, uint64_t* time,
                                          uint32_t* length) {
  *decoded = ReadIndexed(number, time, length);
  for (uint32_t waited = 0;; ++waited) {
    logfile::LogHeader now;
    std::string line;
    const bool parsed = view_->ReadCurrentHeader(&now, &line);
    bool settled = true;
    if (line != header_line_) {
      if (!parsed) {
        settled = false;  // a header line being written; look again
      } else if (now.kind != header_.kind || now.max_size != header_.max_size ||
                 now.last_record_number < header_.last_record_number || !Sane(now)) {
        return Verdict::kStop;  // cleared or rewritten
      } else if (number < FirstLive(now)) {
        return Verdict::kOverwritten;
      }
    }
    if (settled && *decoded) {
      // A line no older than the newest one when reading began is one
      // placed over this record since.
      return *time > newest_time_ ? Verdict::kOverwritten : Verdict::kKeep;
    }
    if (waited >= kSettleMs) return parsed ? Verdict::kDamaged : Verdict::kStop;
    platform::SleepMilliseconds(1);
    // The index may have been built over a write in progress, which a
    // length then misplaced: a header newer than the index's rebuilds it.
    if (parsed && line != view_->header_line()) view_->LoadSettled();
    *decoded = ReadIndexed(number, time, length);
  }
}

bool RecordSource::NextIndexed(SourceRecord* record) {
  while (!done_) {
    const uint64_t number = next_;
    if (number == end_) {
      done_ = true;
    } else {
      next_ = reverse_ ? next_ - 1 : next_ + 1;
    }
    bool decoded = false;
    uint64_t time = 0;
    uint32_t length = 0;
    switch (Judge(number, &decoded, &time, &length)) {
      case Verdict::kStop:
        cut_short_ = true;
        done_ = true;
        return false;
      case Verdict::kOverwritten:
        ++overwritten_;
        continue;
      case Verdict::kDamaged: {
        uint32_t offset = 0;
        view_->Offset(number, &offset);
        char text[96];
        std::snprintf(text, sizeof text, "offset %" PRIu32 ": record %" PRIu64 " cannot be decoded",
                      offset, number);
        damage_.push_back(text);
        continue;
      }
      case Verdict::kKeep:
        break;
    }
    record->place.number = number;
    record->place.length = length;
    record->place.offset = 0;
    view_->Offset(number, &record->place.offset);
    record->time = time;
    record->data = buffer_->data();
    return true;
  }
  return false;
}

void RecordSource::Scan() {
  scanned_ = true;
  platform::File* file = view_->file();
  const uint64_t size = view_->file_size();
  const uint64_t longest = logfile::MaxLineLength(header_.kind);
  // The newest record's slot may run past the end of the file.
  const uint64_t limit = std::max<uint64_t>(size, header_.max_size);
  {
    logfile::BlockReader reader(file, kScanBlock);
    uint64_t at = logfile::kHeaderSize;
    while (at + logfile::kMinimumSlot <= size && at <= UINT32_MAX) {
      uint32_t length = 0;
      uint64_t time = 0;
      uint32_t line_length = 0;
      if (reader.RecordStart(at, limit, header_.kind == kLvAudit, &length, &time) &&
          length <= longest &&
          logfile::MeasureLineAt(file, static_cast<uint32_t>(at), length, header_.kind,
                                 buffer_->data(), &line_length)) {
        found_.push_back(Found{static_cast<uint32_t>(at), length, time, 0});
        // On from the end of the line, not of the slot: the writer blanks
        // what a line leaves of its slot, and a damaged length would skip
        // the records after it.
        at += std::max<uint32_t>(line_length, 1);
      } else {
        ++at;
      }
    }
  }
  // File order is age order from the oldest record on, which follows the
  // first fall of the write times; equal times keep that order.
  for (size_t i = 1; i < found_.size(); ++i) {
    if (found_[i].time < found_[i - 1].time) {
      std::rotate(found_.begin(), found_.begin() + static_cast<std::ptrdiff_t>(i), found_.end());
      break;
    }
  }
  std::stable_sort(found_.begin(), found_.end(),
                   [](const Found& a, const Found& b) { return a.time < b.time; });
  const uint64_t n = found_.size();
  if (n == 0) {
    first_ = 1;
    last_ = 0;
    return;
  }
  numbered_from_header_ = header_.last_record_number >= n;
  const uint64_t base = numbered_from_header_ ? header_.last_record_number - n + 1 : 1;
  for (uint64_t i = 0; i < n; ++i) found_[i].number = base + i;
  // The oldest run keeps its place from the header's first live number
  // when the header can say it and the numbers stay in order.
  if (numbered_from_header_ && Sane(header_) && header_.record_count > 0) {
    size_t run = 1;
    while (run < n && found_[run].offset == found_[run - 1].offset + found_[run - 1].length) ++run;
    const uint64_t first = FirstLive(header_);
    if (first + run - 1 < (run < n ? found_[run].number : header_.last_record_number + 1)) {
      for (size_t i = 0; i < run; ++i) found_[i].number = first + i;
    }
  }
  first_ = found_.front().number;
  last_ = found_.back().number;
}

void RecordSource::NoteDamage() {
  const logfile::Problems problems = logfile::CheckLog(view_->file());
  for (size_t i = 0; i < problems.size() && i < kNamedProblems; ++i) {
    damage_.push_back("offset " + std::to_string(problems[i].offset) + ": " + problems[i].what);
  }
  if (problems.size() > kNamedProblems) {
    damage_.push_back(std::to_string(problems.size() - kNamedProblems) +
                      " more problems (\"lorvan check\" lists them)");
  }
  if (problems.empty()) damage_.push_back("offset 72: the record lengths cannot be followed");
  char text[160];
  std::snprintf(text, sizeof text,
                "%zu intact records found by scanning the data area, numbered %s", found_.size(),
                numbered_from_header_
                    ? "as the header places them where it can, else back from its last record number"
                    : "from 1 (the header's last record number is below their count)");
  damage_.push_back(text);
}

bool RecordSource::NextScanned(SourceRecord* record) {
  while (!done_) {
    const uint64_t number = next_;
    if (number == end_) {
      done_ = true;
    } else {
      next_ = reverse_ ? next_ - 1 : next_ + 1;
    }
    const auto at = std::lower_bound(found_.begin(), found_.end(), number,
                                     [](const Found& f, uint64_t n) { return f.number < n; });
    if (at == found_.end() || at->number != number) continue;  // a number no record has
    buffer_->Clear();
    if (logfile::DecodeRecordAt(view_->file(), at->offset, header_.kind, buffer_->data()) != 0) {
      damage_.push_back("offset " + std::to_string(at->offset) + ": record " +
                        std::to_string(number) + " cannot be decoded");
      continue;
    }
    record->place = RecordPlace{number, at->offset, at->length};
    record->time = at->time;
    record->data = buffer_->data();
    return true;
  }
  return false;
}

}  // namespace lorvan::tool
