/*
 * Copies selected records of a main log into a Look and compares the header line from before and
 * after to detect writes in between. In TakeLook's retry loop, ReadRecords fills the Look from the
 * loaded view, then the header read again decides whether to keep it, trim it or start over.
 * TakeSettledLook repeats TakeLook and compares neighbouring results by record number and
 * identity. A Look is meaningful only after kTaken.
 */
#include "log_look.h"

#include <algorithm>
#include <cstdio>

#include "input_file.h"
#include "logfile/line_format.h"
#include "logfile/log_view.h"
#include "platform/platform.h"

namespace lorvan::tool {
namespace {

// Limits both the tries within one TakeLook and the rounds of TakeSettledLook, where each round
// takes a further look with its own tries.
constexpr int kAttempts = 100;
constexpr uint32_t kRetryPause = 1;  // milliseconds
// Looks after which a line that still does not decode is taken as it is.
constexpr int kUndecodedAttempts = 20;

void ReadRecords(const logfile::LogView& view, const Selection& select, bool json, Look* look) {
  look->kind = view.header().kind;
  look->last = view.last_number();
  look->first = view.first_number();
  look->records.clear();
  if (look->first == 0) return;
  const auto [from, to] = select(look->first, look->last);
  logfile::RecordBuffer buffer(look->kind);
  // Clamps the selection to the live range, so it may name numbers outside it. If the bound is the
  // largest uint64_t, ++n wraps to 0, which would pass the bound again; n != 0 ends the loop.
  for (uint64_t n = std::max(from, look->first); n <= std::min(to, look->last) && n != 0; ++n) {
    LookedRecord record;
    record.number = n;
    record.place.number = n;
    uint64_t time = 0;
    view.Offset(n, &record.place.offset);
    record.decoded =
        view.Read(n, &buffer) == 0 && view.LengthAndTime(n, &record.place.length, &time);
    if (record.decoded) {
      // Encoding the record again as a line gives TakeSettledLook one string by which to compare
      // whole records.
      logfile::AppendRecordLine(&record.identity, look->kind, buffer.data(), record.place.length,
                                *static_cast<const uint64_t*>(buffer.data()));
      if (json) {
        AppendRecordJson(&record.output, look->kind, record.place, buffer.data());
      } else {
        record.output.push_back('\n');
        AppendRecordText(&record.output, look->kind, record.place, buffer.data());
      }
    }
    look->records.push_back(std::move(record));
  }
}

}  // namespace

LookResult TakeLook(const std::string& path, const Selection& select, bool json, Look* look,
                    std::string* reason) {
  FileKind kind;
  FilePtr file = OpenInput(path, &kind, reason);
  if (file == nullptr) return LookResult::kNoFile;
  if (kind != FileKind::kMainLog) {
    *reason = path + ": is not a main log";
    return LookResult::kNotAMainLog;
  }
  logfile::LogView view(std::move(file));
  LookResult result = LookResult::kUnsettled;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) platform::SleepMilliseconds(kRetryPause);
    const int32_t loaded = view.LoadSettled();
    if (loaded != 0) {
      result = loaded == -1     ? LookResult::kBadHeader
               : loaded == -103 ? LookResult::kBadKind
                                : LookResult::kUnsettled;
      continue;
    }
    ReadRecords(view, select, json, look);
    result = LookResult::kUnsettled;
    logfile::LogHeader now;
    std::string line;
    const bool parsed = view.ReadCurrentHeader(&now, &line);
    const logfile::LogHeader& then = view.header();
    if (line != view.header_line()) {
      // Writes ended while the records were read.  Those they placed a
      // line over are no longer live; the others kept their bytes.
      if (!parsed || now.kind != then.kind || now.max_size != then.max_size ||
          now.last_record_number < then.last_record_number ||
          now.record_count > now.last_record_number) {
        continue;  // cleared, rewritten, or a header line being written
      }
      // Live numbers run without a break up to the last: with last_record_number 120 and
      // record_count 100 the first is 21, so records 15 to 20 of this look are dropped. The test
      // above keeps the subtraction from wrapping. A count of 0 gives last + 1, which drops them
      // all.
      const uint64_t first_now = now.record_count == 0
                                     ? now.last_record_number + 1
                                     : now.last_record_number - now.record_count + 1;
      std::erase_if(look->records,
                    [first_now](const LookedRecord& r) { return r.number < first_now; });
      look->first = std::max(look->first, first_now);
    }
    // A line that does not decode may be one a write in progress is
    // placing; it counts only once the writes have had time to end.
    const bool all_decoded = std::all_of(look->records.begin(), look->records.end(),
                                         [](const LookedRecord& r) { return r.decoded; });
    // Tries lost to a failed load or a changed header count too: if the first 19 went that way,
    // the 20th is taken even with an undecoded line.
    if (all_decoded || attempt + 1 >= kUndecodedAttempts) return LookResult::kTaken;
  }
  *reason = path + (result == LookResult::kBadHeader ? ": the header line does not parse"
                    : result == LookResult::kBadKind ? ": the log kind is not one of 0 to 4"
                                                     : ": the record lengths cannot be followed");
  return result;
}

LookResult TakeSettledLook(const std::string& path, const Selection& select, bool json, Look* look,
                           std::string* reason) {
  Look before;
  LookResult result = TakeLook(path, select, json, &before, reason);
  for (int attempt = 0; attempt < kAttempts && result == LookResult::kTaken; ++attempt) {
    platform::SleepMilliseconds(kRetryPause);
    // The later look reads the numbers the earlier one chose.
    const auto chosen = select(before.first, before.last);
    const Selection same_numbers = [chosen](uint64_t, uint64_t) { return chosen; };
    Look after;
    result = TakeLook(path, same_numbers, json, &after, reason);
    if (result != LookResult::kTaken) break;
    bool agree = after.kind == before.kind && after.last >= before.last;
    for (const LookedRecord& record : after.records) {
      if (!agree || record.number > before.last) break;
      // Both looks hold runs of consecutive numbers.
      const uint64_t base = before.records.empty() ? 0 : before.records.front().number;
      // This can wrap for a number below base, so number >= base is tested before at is used.
      // Lines that fail to decode in both looks have equal, empty identities and count as
      // agreeing.
      const uint64_t at = record.number - base;
      agree = !before.records.empty() && record.number >= base && at < before.records.size() &&
              before.records[at].decoded == record.decoded &&
              before.records[at].identity == record.identity;
    }
    if (agree) {
      const uint64_t last = before.last;
      std::erase_if(after.records, [last](const LookedRecord& r) { return r.number > last; });
      *look = std::move(after);
      return LookResult::kTaken;
    }
    // The later look becomes the baseline and the selection is worked out afresh from its range.
    // If that now includes a record the baseline did not read, the next comparison disagrees and
    // another round follows.
    before = std::move(after);
  }
  if (result == LookResult::kTaken) {
    *reason = path + ": the records kept changing while they were read";
    return LookResult::kUnsettled;
  }
  return result;
}

void PrintRecord(const LookedRecord& record, bool* first_output) {
  const std::string& text = record.output;
  // JSON output has no leading line feed and is written whole, as is each text block after the
  // first output.
  const size_t skip = *first_output && !text.empty() && text[0] == '\n' ? 1 : 0;
  std::fwrite(text.data() + skip, 1, text.size() - skip, stdout);
  *first_output = false;
}

}  // namespace lorvan::tool
