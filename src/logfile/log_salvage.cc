#include "logfile/log_salvage.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "debuglog/diagnostic_sink.h"
#include "logfile/block_reader.h"
#include "logfile/line_format.h"
#include "logfile/log_rewrite.h"
#include "logfile/record_lookup.h"
#include "lorvan/result_codes.h"
#include "platform/platform.h"

namespace lorvan::logfile {
namespace {

constexpr size_t kScanBlock = 256 * 1024;
constexpr uint64_t kPageSize = 4096;  // the unit in which a cut-short write reaches the disk

struct Found {
  uint32_t offset;
  uint32_t length;
  uint64_t time;
};

std::vector<Found> ScanForRecords(platform::File* file, uint32_t kind, uint64_t file_size,
                                  uint64_t limit) {
  std::vector<Found> found;
  BlockReader reader(file, kScanBlock);
  std::unique_ptr<unsigned char[]> scratch = std::make_unique<unsigned char[]>(RecordSize(kind));
  // No writer gives a record a longer slot than the kind's longest line: a
  // length field beyond it is damage, and taking it would copy that many
  // bytes (mostly from past the file's end) into the rebuilt log.
  const uint64_t longest = MaxLineLength(kind);
  uint64_t at = kHeaderSize;
  while (at + kMinimumSlot <= file_size) {
    uint32_t length = 0;
    uint64_t time = 0;
    uint32_t line_length = 0;
    if (reader.RecordStart(at, limit, kind == kLvAudit, &length, &time) && length <= longest &&
        MeasureLineAt(file, static_cast<uint32_t>(at), length, kind, scratch.get(), &line_length)) {
      found.push_back(Found{static_cast<uint32_t>(at), length, time});
      at += length;
    } else {
      ++at;
    }
  }
  return found;
}

// Where the header's next placement goes and the newest write time it
// counts: after the newest group, walked from the start of the data area.
// False when that group does not walk.
bool NextPlacement(platform::File* file, uint32_t kind, const LogHeader& header, uint64_t limit,
                   uint64_t* at, uint64_t* newest_time) {
  const uint32_t newest_group = header.wrap_index > 0 ? header.wrap_index : header.record_count;
  if (newest_group == 0 || newest_group > header.record_count) return false;
  BlockReader reader(file, kScanBlock);
  uint64_t offset = kHeaderSize;
  for (uint32_t i = 0; i < newest_group; ++i) {
    uint32_t length = 0;
    if (!reader.RecordStart(offset, limit, kind == kLvAudit, &length, newest_time)) return false;
    offset += length;
  }
  *at = offset;
  return true;
}

// The newest line is a placement the header does not count that wrapped to
// the start of the data area, and covered the header's records there, so
// that the header's newest group no longer walks from 72.  That is so when
// the line at 72 is newer than every other record found; the header's own
// record at 72 is not its newest one (it counts two records or more, and
// its newest group is not that one record); the records found after the
// line's slot follow one another back to back up to the end of the next
// newest one, which is the header's newest record: the line did not fit
// after it.  A host that died in that write, even with its padding cut at a
// page boundary, leaves exactly this.  `by_time` is sorted by write time.
bool WrapPlacedAtStart(const std::vector<Found>& by_time, const LogHeader& header) {
  if (by_time.size() < 2 || header.record_count < 2 || header.wrap_index == 1) return false;
  const Found& line = by_time.back();
  const Found& newest_counted = by_time[by_time.size() - 2];
  if (line.offset != kHeaderSize || line.time <= newest_counted.time) return false;
  if (static_cast<uint64_t>(newest_counted.offset) + newest_counted.length + line.length <=
      header.max_size) {
    return false;
  }
  std::vector<Found> after;
  for (const Found& f : by_time) {
    if (f.offset >= kHeaderSize + static_cast<uint64_t>(line.length)) after.push_back(f);
  }
  std::sort(after.begin(), after.end(),
            [](const Found& a, const Found& b) { return a.offset < b.offset; });
  if (after.empty() || after.back().offset != newest_counted.offset) return false;
  for (size_t i = 1; i < after.size(); ++i) {
    if (after[i].offset != static_cast<uint64_t>(after[i - 1].offset) + after[i - 1].length) {
      return false;
    }
  }
  return true;
}

// The records found make up a log by themselves, as the header counts it:
// in file order they lie back to back from the start of the data area,
// their write times rise but for one step down where the newest record is
// followed by the oldest (a wrapped log), and there are as many as the
// header counts.  Only then do the header's numbers still describe them
// when its newest group does not walk (a count or wrap index out of
// place); a file that holds lines of two generations of the log, as a
// power cut before the header or the lines reached the disk leaves,
// shows it.  `by_time` is sorted by write time.
bool FoundFormTheHeadersLog(const std::vector<Found>& by_time, const LogHeader& header) {
  if (by_time.empty() || by_time.size() != header.record_count) return false;
  std::vector<Found> in_file = by_time;
  std::sort(in_file.begin(), in_file.end(),
            [](const Found& a, const Found& b) { return a.offset < b.offset; });
  if (in_file.front().offset != kHeaderSize) return false;
  uint32_t steps_down = 0;
  for (size_t i = 1; i < in_file.size(); ++i) {
    if (in_file[i].offset != static_cast<uint64_t>(in_file[i - 1].offset) + in_file[i - 1].length) {
      return false;
    }
    if (in_file[i].time < in_file[i - 1].time) ++steps_down;
  }
  if (steps_down > 1) return false;
  // With a step down the ring closes: the last in file order is older than
  // the first.
  if (steps_down == 1 && in_file.back().time > in_file.front().time) return false;
  return true;
}

}  // namespace

int32_t SalvageLog(LogFile log, uint32_t kind, const LogHeader* header, bool layout_known) {
  platform::File* const file = log.file.get();
  if (file == nullptr) return kLvNoFile;
  log.cache.Invalidate();
  log.cache.suspect = true;
  const int64_t file_size = file->Size();
  if (file_size < 0) return kLvFailed;

  LogHeader image = DefaultHeader(kind);
  if (header != nullptr) {
    image.max_size = header->max_size > kHeaderSize ? header->max_size : image.max_size;
    image.max_age = header->max_age;
    image.last_record_number = header->last_record_number;
  }
  const uint64_t limit = std::max<uint64_t>(static_cast<uint64_t>(file_size), image.max_size);
  std::vector<Found> found = ScanForRecords(file, kind, static_cast<uint64_t>(file_size),
                                            std::min<uint64_t>(limit, UINT32_MAX));
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.time < b.time; });
  // A whole line newer than every record the header counts, where its
  // next placement goes, is that placement's record: it takes the next
  // number instead of pushing the others one down.
  uint64_t next_at = 0;
  uint64_t newest_counted = 0;
  if (header != nullptr && layout_known && !found.empty()) {
    if (NextPlacement(file, kind, *header, std::min<uint64_t>(limit, UINT32_MAX), &next_at,
                      &newest_counted)) {
      // A record newer than the header's newest that is not its next
      // placement was written after a header the disk did not keep: its
      // number cannot be told, and it is not kept.
      bool next_found = false;
      std::vector<Found> counted;
      for (const Found& f : found) {
        if (f.offset == next_at && f.time >= newest_counted) {
          next_found = true;
        } else if (f.time <= newest_counted) {
          counted.push_back(f);
        }
      }
      if (next_found) {
        for (const Found& f : found) {
          if (f.offset == next_at) counted.push_back(f);
        }
        image.last_record_number += 1;
      }
      found = std::move(counted);
    } else if (WrapPlacedAtStart(found, *header)) {
      // A line that reaches past the first page may have been cut at the
      // page boundary and read on through what the page after it held
      // before: it was never acknowledged, and is not kept.  One inside
      // the first page is whole, and is the next record.
      if (kHeaderSize + static_cast<uint64_t>(found.back().length) > kPageSize) {
        found.pop_back();
      } else {
        image.last_record_number += 1;
      }
    } else if (!FoundFormTheHeadersLog(found, *header)) {
      // The header's newest record is nowhere to be found, and what the
      // file holds is not the log the header counts: no number can be told
      // from the header's last one, and no record is kept (the file as it
      // was stays as "<path>.bad").
      found.clear();
    }
  }
  // The newest that fit, oldest first.
  uint64_t room = image.max_size - kHeaderSize;
  size_t first = found.size();
  while (first > 0 && found[first - 1].length <= room) {
    room -= found[first - 1].length;
    --first;
  }
  std::vector<KeptSlot> slots;
  for (size_t i = first; i < found.size(); ++i) {
    slots.push_back(KeptSlot{found[i].offset, found[i].length});
  }
  image.record_count = static_cast<uint32_t>(slots.size());
  if (image.last_record_number < image.record_count) image.last_record_number = image.record_count;

  // The damaged file is kept before a byte of the log changes.
  const std::string bad_path = log.path + ".bad";
  if (log.path.empty() || !platform::CurrentFileSystem()->CopyReplace(log.path, bad_path) ||
      !SyncFileAndFolder(bad_path)) {
    return kLvFailed;
  }
  const std::string scratch_path = RewriteScratchPath(log.path);
  ScratchFile scratch;
  if (WriteRewriteImage(file, slots, image, scratch_path, &scratch) != 0) return kLvFailed;
  uint64_t image_bytes = kHeaderSize;
  for (const KeptSlot& slot : slots) image_bytes += slot.length;
  if (ApplyRewriteImage(file, std::move(scratch), image, image_bytes, scratch_path, nullptr) != 0) {
    return kLvFailed;
  }

  StoreHeader(log.header, image);
  log.index.assign(1, kHeaderSize);
  log.cache.facts.assign(1, RecordFacts{});
  uint64_t at = kHeaderSize;
  for (size_t i = first; i < found.size(); ++i) {
    if (i > first) {
      log.index.push_back(static_cast<uint32_t>(at));
      log.cache.facts.emplace_back();
    }
    log.cache.facts.back() = RecordFacts{found[i].length, found[i].time, true, true};
    at += found[i].length;
  }
  log.cache.valid = true;
  log.cache.suspect = false;

  if (IDebugLog* sink = diag::ActiveSink()) {
    outputstr message("Damaged log file ");
    message.append(log.path.c_str());
    message.append(" kept as ");
    message.append(bad_path.c_str());
    message.append("; intact records saved: ");
    message.append_number(static_cast<uint32_t>(slots.size()));
    message.append("\n");
    sink->Output(message);
  }
  return 0;
}

}  // namespace lorvan::logfile
