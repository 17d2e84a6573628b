// The walks that choose how many records a size or age limit keeps, and
// the compaction that rewrites a log with them.
#include "logfile/size_management.h"

#include <vector>

#include "logfile/log_rewrite.h"
#include "lorvan/result_codes.h"

namespace lorvan::logfile {
namespace {

// Index position of the n-th record counted back from the newest.
size_t NewestFirst(const LogHeader& h, uint32_t n) {
  // The newest record sits just before `wrap_index`, or at the end when that is 0. With 5 records
  // and `wrap_index` 2, n = 0, 1, 2 gives positions 1, 0, 4. Callers keep n below the record
  // count, so the modulo never sees a zero count.
  const uint64_t count = h.record_count;
  return static_cast<size_t>((h.wrap_index + count - 1 - n) % count);
}

}  // namespace

int32_t CountKeptBySize(LogFile log, uint32_t size, uint32_t* kept) {
  const LogHeader& h = log.header;
  *kept = 0;
  if (h.record_count > log.index.size()) return kLvRecordUnreadable;
  uint64_t sum = kHeaderSize;
  for (uint32_t n = 0; n < h.record_count; ++n) {
    // Past the newest group only while there is room left.
    if (h.wrap_index > 0 && n == h.wrap_index && sum >= size) break;
    RecordFacts facts;
    if (!RecordFactsAt(log, NewestFirst(h, n), false, &facts)) return kLvRecordUnreadable;
    // The first record that does not fit ends the walk, even if an older, shorter one would fit,
    // so the kept records have no gaps. For size 200 and lengths 60, 50, 40 the sum goes 72, 132,
    // 182, and 222 is too much: two are kept.
    if (sum + facts.length > size) break;
    sum += facts.length;
    ++*kept;
  }
  return 0;
}

int32_t CountKeptByAge(LogFile log, uint32_t days, uint64_t now, uint32_t* kept) {
  const LogHeader& h = log.header;
  *kept = 0;
  if (h.record_count > log.index.size()) return kLvRecordUnreadable;
  int64_t today = 0;
  if (!UtcDayNumber(now, &today)) return kLvRecordUnreadable;
  for (uint32_t n = 0; n < h.record_count; ++n) {
    RecordFacts facts;
    int64_t written = 0;
    if (!RecordFactsAt(log, NewestFirst(h, n), true, &facts)) return kLvRecordUnreadable;
    if (!UtcDayNumber(facts.write_time, &written)) return kLvRecordUnreadable;
    // Calendar days count, not hours: with `days` 1 a record from yesterday ends the walk, however
    // recent, and with 0 even today's does. A record dated after `now` gives a negative age and is
    // kept.
    if (today - written >= static_cast<int64_t>(days)) break;
    ++*kept;
  }
  return 0;
}

int32_t CompactLog(LogFile log, uint32_t kept, uint32_t max_size, uint32_t max_age,
                   const char* cut_failure_message) {
  platform::File* const file = log.file.get();
  const LogHeader& h = log.header;
  if (file == nullptr) return kLvNoFile;
  // Keeps the subtraction below from going under zero and each position inside the index.
  if (h.record_count > log.index.size() || kept > h.record_count) return kLvRecordUnreadable;

  // The kept slots, oldest first.
  const uint64_t count = h.record_count;
  std::vector<KeptSlot> slots;
  std::vector<RecordFacts> facts;
  uint64_t image_bytes = kHeaderSize;
  for (uint32_t n = 0; n < kept; ++n) {
    // With 5 records, `wrap_index` 2 and 3 kept, this visits positions 4, 0, 1.
    const size_t position = static_cast<size_t>((h.wrap_index + count - kept + n) % count);
    RecordFacts known;
    if (!RecordFactsAt(log, position, false, &known)) return kLvRecordUnreadable;
    slots.push_back(KeptSlot{log.index[position], known.length});
    facts.push_back(known);
    image_bytes += known.length;
  }
  // A copy, because `h` refers to the live header, which must keep describing the old layout until
  // the rewrite has succeeded.
  LogHeader image = h;
  image.max_size = max_size;
  image.max_age = max_age;
  image.slack = 0;
  image.record_count = kept;
  image.wrap_index = 0;

  const std::string scratch_path = RewriteScratchPath(log.path);
  ScratchFile scratch;
  const int32_t written = WriteRewriteImage(file, slots, image, scratch_path, &scratch);
  if (written != 0) return written;
  if (ApplyRewriteImage(file, std::move(scratch), image, image_bytes, scratch_path,
                        cut_failure_message) != 0) {
    // The image beside the log finishes the rewrite when the log is next
    // used or opened.
    log.cache.Invalidate();
    log.cache.suspect = true;
    return kLvFailed;
  }

  StoreHeader(log.header, image);
  // The index has its entry for offset 72 even with no records, so the loop appends only from the
  // second record on. Lengths 60 and 50 give offsets 72 and 132.
  log.index.assign(1, kHeaderSize);
  log.cache.facts.assign(1, RecordFacts{});
  uint64_t at = kHeaderSize;
  for (uint32_t n = 0; n < kept; ++n) {
    if (n > 0) {
      log.index.push_back(static_cast<uint32_t>(at));
      log.cache.facts.emplace_back();
    }
    log.cache.facts.back() = facts[n];
    at += facts[n].length;
  }
  log.cache.valid = true;
  return 0;
}

}  // namespace lorvan::logfile
