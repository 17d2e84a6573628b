#include "extension/circular_log_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "debuglog/diagnostic_sink.h"
#include "extension/data_area_scan.h"
#include "lorvan/result_codes.h"
#include "platform/platform.h"

namespace lorvan::extension {
namespace {

constexpr const char* kSource = "CircularLogFile";
constexpr size_t kBlankChunk = 32768;
// Offsets and lengths are 32-bit signed quantities in the placement rules.
constexpr int64_t kMaxOffset = 0x7fffffff;
// Bytes read for the header: the line and white space after it.
constexpr size_t kHeaderProbe = 4096;

const char* Spaces() {
  static const std::array<char, kBlankChunk> spaces = [] {
    std::array<char, kBlankChunk> a;
    a.fill(' ');
    return a;
  }();
  return spaces.data();
}

}  // namespace

CircularLogFile::CircularLogFile(platform::File* file, int32_t age_days, int32_t size_limit,
                                 bool read_only)
    : file_(file), read_only_(read_only) {
  if (size_limit < 1) {
    size_limit_ = kDefaultSize;
    diag::Reportf("<CircularLogFile> using default log file size of %d", kDefaultSize);
  } else {
    size_limit_ = size_limit;
    diag::Reportf("<CircularLogFile> using server-configured log file size of %d", size_limit);
  }
  free_bytes_ = size_limit_;
  diag::Reportf("<CircularLogFile> set log file size to %d", size_limit_);
  age_days_ = age_days > 0 ? age_days : kDefaultAgeDays;
  ReadHeader();
  // An unusable file builds no table: every later call refuses with
  // kLvNoFile or false.
  (void)BuildEntryOffsetArray();
}

CircularLogFile::~CircularLogFile() {
  CsectGuard guard(lock_, kSource, __LINE__);
  if (stale_ && IsUsable() && !read_only_) Rescan();
}

// A file that could not be read is not taken for a new one: it is read
// again before the next operation, so that nothing in it is written over.
void CircularLogFile::ReadHeader() {
  data_start_ = 0;
  if (!IsUsable()) return;
  char bytes[kHeaderProbe];
  const int64_t got = file_->ReadAt(0, bytes, sizeof bytes);
  header_unread_ = got < 0;
  if (header_unread_) {
    stale_ = true;
    return;
  }
  HeaderFields fields;
  uint32_t start = 0;
  // A header shorter than the one this class writes would be overwritten
  // into the first line: such a file is taken as having none.
  if (!ParseHeader(bytes, static_cast<size_t>(got), &fields, &start) || start < kHeaderLength) {
    return;
  }
  size_limit_ = fields.size_limit;
  free_bytes_ = fields.free_bytes;
  slot_count_ = fields.slot_count;
  last_read_.store(fields.last_read, std::memory_order_relaxed);
  last_written_ = fields.last_written;
  age_days_ = fields.age_days;
  data_start_ = start;
}

int32_t CircularLogFile::BuildEntryOffsetArray() {
  if (!IsUsable()) return kLvNoFile;
  diag::Reportf("<BuildEntryOffsetArray> starting");
  if (!header_unread_) {
    Rebuild({slot_count_, last_read_.load(std::memory_order_relaxed), last_written_}, false);
  }
  diag::Reportf("<BuildEntryOffsetArray> completed. Array enties: %d",
                static_cast<int>(slots_.size()));
  return 0;
}

// Scans the data area and rebuilds the slot table from `basis` and the
// lines found (slot_recovery.h), then mends the file: damage becomes
// spaces, and the header is rewritten when the indexes changed (or always,
// with `rewrite_header`, after a failed write may have cut it short).
bool CircularLogFile::Rebuild(const SlotIndexes& basis, bool rewrite_header) {
  const uint32_t scan_start = std::max(data_start_, kHeaderLength);
  // Sized for the slots the header counts, within what the file can hold.
  const size_t expected = static_cast<size_t>(std::clamp(basis.slot_count, 0, 1 << 20)) + 1;
  DataAreaScan scan = ScanDataArea(file_, scan_start, expected);
  if (scan.read_failed) {
    stale_ = true;
    return false;
  }
  RecoveredSlots recovered =
      RecoverSlots(basis, std::move(scan.lines), scan_start, scan.file_end);
  slots_ = std::move(recovered.slots);
  slot_count_ = recovered.indexes.slot_count;
  last_read_.store(recovered.indexes.last_read, std::memory_order_relaxed);
  last_written_ = recovered.indexes.last_written;
  if (recovered.fell_back) free_bytes_ = size_limit_;
  behind_ = std::move(recovered.behind);
  behind_next_ = 0;
  read_back_ = scan.inner_line_feed;
  file_end_ = scan.file_end;

  if (read_only_) {
    stale_ = false;
    return true;
  }
  int64_t blanked = 0;
  for (const EntrySlot& damage : scan.damage) {
    if (!WriteSpaces(damage.offset, damage.length)) {
      stale_ = true;
      return false;
    }
    blanked += damage.length;
  }
  const bool has_header = data_start_ != 0;
  if (has_header && (rewrite_header || recovered.renumbered) && !WriteHeader()) {
    stale_ = true;
    return false;
  }
  if (blanked > 0 || (has_header && recovered.renumbered)) {
    diag::Reportf("<BuildEntryOffsetArray> repaired an interrupted write: %d bytes blanked, "
                  "%d slots, last read %d, last written %d",
                  static_cast<int>(blanked), static_cast<int>(slot_count_),
                  static_cast<int>(last_read_.load(std::memory_order_relaxed)),
                  static_cast<int>(last_written_));
  }
  stale_ = false;
  return true;
}

bool CircularLogFile::Rescan() {
  if (header_unread_) {
    ReadHeader();
    if (header_unread_) return false;
    (void)BuildEntryOffsetArray();  // the header was read: the file is usable
    return !stale_;
  }
  return Rebuild({slot_count_, last_read_.load(std::memory_order_relaxed), last_written_}, true);
}

HeaderFields CircularLogFile::Fields() const {
  return {size_limit_,   free_bytes_, slot_count_, last_read_.load(std::memory_order_relaxed),
          last_written_, age_days_};
}

// Every write of the file goes through here.  The file counts as written
// once the write has been made, so that a sync that finds the mark covers
// the write.
bool CircularLogFile::WriteAt(int64_t offset, const void* data, size_t size) {
  const bool written = file_->WriteAt(static_cast<uint64_t>(offset), data, size);
  unsynced_.store(true, std::memory_order_release);
  return written;
}

bool CircularLogFile::SyncIfWritten() {
  if (file_ == nullptr || !unsynced_.exchange(false, std::memory_order_acq_rel)) return true;
  if (file_->Sync()) return true;
  unsynced_.store(true, std::memory_order_release);
  return false;
}

bool CircularLogFile::WriteHeader() {
  char header[kHeaderLength];
  FormatHeader(Fields(), header);
  return WriteAt(0, header, sizeof header);
}

bool CircularLogFile::WriteSpaces(int64_t offset, int64_t count) {
  while (count > 0) {
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(count, kBlankChunk));
    if (!WriteAt(offset, Spaces(), chunk)) return false;
    offset += static_cast<int64_t>(chunk);
    count -= static_cast<int64_t>(chunk);
  }
  return true;
}

int32_t CircularLogFile::End(int32_t slot) const {
  const EntrySlot& s = slots_[static_cast<size_t>(slot)];
  return static_cast<int32_t>(static_cast<int64_t>(s.offset) + s.length);
}

bool CircularLogFile::FindSpace(int32_t needed, int32_t* offset, PlacementMode* mode) {
  const int32_t w = last_written_;
  const int32_t r = last_read_.load(std::memory_order_relaxed);
  const int32_t last = LastSlot();
  const int64_t size = size_limit_;
  if (free_bytes_ < needed) return false;
  if (w == -1) {
    *offset = static_cast<int32_t>(data_start_);
    *mode = PlacementMode::kAppendSlot;
    return true;
  }
  const int64_t end_w = End(w);
  if (r == -1) {
    if (end_w + needed > size) return false;
    *offset = static_cast<int32_t>(end_w);
    *mode = PlacementMode::kAppendSlot;
    return true;
  }
  if (r < w) {
    if (end_w + needed < size) {
      *offset = static_cast<int32_t>(end_w);
      *mode = w < last ? PlacementMode::kReuseNextSlot : PlacementMode::kAppendSlot;
      return true;
    }
    if (static_cast<int64_t>(data_start_) + needed >= End(r)) return false;
    // With slot 0 read last, a wrap would make the last written slot equal
    // the last read one, which says "all read" and would give up the unread
    // slots behind it: wait until the consumer has moved past slot 0.
    if (r == 0) return false;
    *offset = static_cast<int32_t>(data_start_);
    *mode = PlacementMode::kWrapToStart;
    return true;
  }
  if (r > w) {
    if (r <= w + 2) return false;
    if (static_cast<int64_t>(slots_[static_cast<size_t>(r)].offset) - end_w < needed) return false;
    *offset = static_cast<int32_t>(end_w);
    *mode = PlacementMode::kReuseNextSlot;
    return true;
  }
  if (end_w + needed <= size) {
    *offset = static_cast<int32_t>(end_w);
    *mode = w == last ? PlacementMode::kAppendSlot : PlacementMode::kReuseNextSlot;
    return true;
  }
  *offset = static_cast<int32_t>(data_start_);
  *mode = PlacementMode::kWrapToStart;
  return true;
}

// Works out which old lines an entry of `needed` bytes at the placement's
// offset overlaps, and so how many bytes its write blanks: each such line
// in full, with the spaces before it, so that no fragment of one remains
// behind the entry.  Nothing is written here; WriteEntryData writes the
// spaces with the entry.  A line that only
// follows a run of spaces long enough to hold the rest of the entry is not
// overlapped and stays as it is.  The old lines are those behind the last
// written one, or for a wrap the lines of the pass it ends (the rest of the
// file is blanked first).
bool CircularLogFile::PlanCoverage(int32_t needed, Placement* placement) {
  const bool wrap = placement->mode == PlacementMode::kWrapToStart;
  placement->covered_runs = 0;
  if (read_back_) {
    wrap_runs_.clear();
    const int64_t limit = wrap ? End(last_written_) : INT64_MAX;
    placement->covered = ReadBackCoverage(placement->offset, needed, limit);
    return placement->covered >= 0;
  }
  const std::vector<EntrySlot>* runs = &behind_;
  size_t i = behind_next_;
  if (wrap) {
    wrap_runs_.clear();
    for (int32_t slot = 0; slot <= last_written_; ++slot) {
      const EntrySlot& line = slots_[static_cast<size_t>(slot)];
      if (line.length > 0) wrap_runs_.push_back(line);
    }
    runs = &wrap_runs_;
    i = 0;
  }
  int64_t cursor = placement->offset;
  int64_t remaining = needed;
  int64_t total = 0;
  const size_t first = i;
  for (; remaining > 0 && i < runs->size(); ++i) {
    const EntrySlot& line = (*runs)[i];
    const int64_t lead = static_cast<int64_t>(line.offset) - cursor;
    if (lead >= remaining) break;
    total += lead + line.length;
    remaining -= lead + line.length;
    cursor = static_cast<int64_t>(line.offset) + line.length;
  }
  placement->covered = total;
  placement->covered_runs = i - first;
  return true;
}

// The same as PlanCoverage, from the bytes on disk: a line there ends at
// its first LF.  Bytes at or past `limit` count as the end of the file.
int64_t CircularLogFile::ReadBackCoverage(int64_t offset, int64_t needed, int64_t limit) {
  FileWindow window(file_);
  auto at = [&](int64_t position) { return position >= limit ? -1 : window.At(position); };
  int64_t position = offset;
  int64_t remaining = needed;
  int64_t total = 0;
  while (remaining > 0) {
    int64_t lead = 0;
    int c;
    while ((c = at(position)) == ' ') {
      ++lead;
      ++position;
    }
    if (c == -2) return -1;
    if (c < 0 || lead >= remaining) break;
    int64_t length = lead + 1;
    ++position;
    while (c != '\n') {
      c = at(position);
      if (c == -2) return -1;
      if (c < 0) break;
      ++position;
      ++length;
    }
    total += length;
    remaining -= length;
  }
  return total;
}

// Puts the entry's line on disk with the spaces that blank what it covers,
// in one positioned write, and then the header that counts it (with
// EntrySync::kEachEntry the line is made durable between the two).  Never
// the other way round, nor both in one write: a write cut short would
// leave a header counting a line that is not whole.
bool CircularLogFile::WriteEntryData(const Placement& placement, const HeaderFields& header,
                                     const char* prefix, uint32_t data_length,
                                     const uint8_t* data) {
  const size_t line = kLineOverhead + data_length;
  const size_t pad = placement.covered > static_cast<int64_t>(line)
                         ? static_cast<size_t>(placement.covered) - line
                         : 0;
  const size_t total = line + pad;
  if (scratch_.size() < total) scratch_.resize(total);
  char* out = scratch_.data();
  std::memcpy(out, prefix, kPrefixLength + 1);
  if (data_length > 0) std::memcpy(out + kPrefixLength + 1, data, data_length);
  out[line - 2] = '\r';
  out[line - 1] = '\n';
  if (pad > 0) std::memset(out + line, ' ', pad);
  if (!WriteAt(placement.offset, out, total)) return false;
  file_end_ = std::max(file_end_, placement.offset + static_cast<int64_t>(total));
  // With kEachEntry the line (and a wrap's blanking before it) is durable
  // before the header that counts it: after a power cut the header may be
  // older than the lines, never newer, so it never names a line still
  // holding what an earlier pass left there.
  if (entry_sync_ == EntrySync::kEachEntry && !file_->Sync()) return false;
  char header_line[kHeaderLength];
  FormatHeader(header, header_line);
  return WriteAt(0, header_line, sizeof header_line);
}

int32_t CircularLogFile::WriteEntry(uint64_t first_time, uint64_t second_time, uint32_t code,
                                    uint32_t data_length, const uint8_t* data) {
  CsectGuard guard(lock_, kSource, __LINE__);
  if (!IsUsable() || read_only_) return kLvNoFile;
  // Checked before anything is placed, so that a refused entry changes nothing.
  if (data == nullptr) return kLvNullBuffer;
  if (data_length > kMaxOffset - kLineOverhead) return kLvNoRoom;
  if (stale_ && !Rescan()) return kLvNoRoom;
  if (!IsUsable()) return kLvNoFile;
  if (slots_.empty()) data_start_ = kHeaderLength;
  const uint64_t now = platform::NowFileTime();
  if (first_time == 0) first_time = now;
  if (second_time == 0) second_time = now;
  char prefix[kPrefixLength + 1];
  FormatPrefix(data_length, now, first_time, second_time, code, prefix);
  const int32_t needed = static_cast<int32_t>(kLineOverhead + data_length);

  Placement placement{};
  if (!FindSpace(needed, &placement.offset, &placement.mode)) return kLvNoRoom;
  if (!PlanCoverage(needed, &placement)) return kLvNoRoom;

  // The state the entry leaves, for the header that counts it.
  const EntrySlot slot{static_cast<uint32_t>(placement.offset), static_cast<uint32_t>(needed)};
  HeaderFields header = Fields();
  header.free_bytes = std::max(free_bytes_ - needed, 0);
  switch (placement.mode) {
    case PlacementMode::kAppendSlot:
      header.slot_count = static_cast<int32_t>(slots_.size()) + 1;
      header.last_written = header.slot_count - 1;
      break;
    case PlacementMode::kWrapToStart:
      header.slot_count = last_written_ + 1;
      header.last_written = 0;
      // A pass of one slot that was read: the new entry in slot 0 must not
      // look read, so the file starts over as one that nothing was read of.
      if (header.last_read == 0) header.last_read = -1;
      break;
    case PlacementMode::kReuseNextSlot:
      header.last_written = last_written_ + 1;
      break;
  }

  // A wrap first blanks everything behind the newest line: leftovers of
  // earlier passes that no slot will refer to any more.
  if (placement.mode == PlacementMode::kWrapToStart) {
    const int64_t from = End(last_written_);
    if (file_end_ > from && !WriteSpaces(from, file_end_ - from)) {
      stale_ = true;
      return kLvNoRoom;
    }
  }
  if (!WriteEntryData(placement, header, prefix, data_length, data)) {
    stale_ = true;
    return kLvNoRoom;
  }

  switch (placement.mode) {
    case PlacementMode::kAppendSlot:
      slots_.push_back(slot);
      behind_next_ += placement.covered_runs;
      break;
    case PlacementMode::kWrapToStart:
      // The slots behind the last written one belong to an earlier pass and
      // their lines are blanked: the ring now ends there.
      slots_.resize(static_cast<size_t>(last_written_) + 1);
      slots_[0] = slot;
      std::swap(behind_, wrap_runs_);
      behind_next_ = placement.covered_runs;
      break;
    case PlacementMode::kReuseNextSlot:
      slots_[static_cast<size_t>(header.last_written)] = slot;
      behind_next_ += placement.covered_runs;
      break;
  }
  slot_count_ = header.slot_count;
  last_written_ = header.last_written;
  last_read_.store(header.last_read, std::memory_order_relaxed);
  free_bytes_ = header.free_bytes;
  if (data_length > 0 && std::memchr(data, '\n', data_length) != nullptr) read_back_ = true;
  return 0;
}

int64_t CircularLogFile::GetLastReadIndex() {
  if (stale_.load() && !read_only_) {
    CsectGuard guard(lock_, kSource, __LINE__);
    if (stale_.load() && IsUsable()) Rescan();
  }
  return last_read_.load(std::memory_order_relaxed);
}

int32_t CircularLogFile::ReadEntry(uint32_t slot, char* buffer, uint64_t* size) {
  CsectGuard guard(lock_, kSource, __LINE__);
  if (!IsUsable() || read_only_) return kLvNoFile;
  if (buffer == nullptr || size == nullptr) return kLvNullBuffer;
  if (stale_) {
    // A slot asked for from a last read slot that the scan has moved names
    // another entry now: the consumer must ask again.
    const int32_t before = last_read_.load(std::memory_order_relaxed);
    if (!Rescan()) return kLvNotLive;
    if (last_read_.load(std::memory_order_relaxed) != before) return kLvNotLive;
  }
  if (!IsUsable()) return kLvNoFile;
  if (last_read_.load(std::memory_order_relaxed) == last_written_) {
    *size = 0;
    return kLvAllRead;
  }
  if (slot >= slots_.size()) return kLvOutOfRange;
  const EntrySlot& entry = slots_[slot];
  if (entry.length > *size) return kLvNoRoom;
  const int64_t got = file_->ReadAt(entry.offset, buffer, entry.length);
  if (got < 0) return kLvNotLive;
  HeaderFields header = Fields();
  header.last_read = static_cast<int32_t>(slot);
  header.free_bytes = static_cast<int32_t>(
      std::min<int64_t>(static_cast<int64_t>(free_bytes_) + got, size_limit_));
  char header_line[kHeaderLength];
  FormatHeader(header, header_line);
  if (!WriteAt(0, header_line, sizeof header_line)) {
    // The entry stays unread; the header may be cut short.
    stale_ = true;
    return kLvNotLive;
  }
  *size = static_cast<uint64_t>(got);
  last_read_.store(header.last_read, std::memory_order_relaxed);
  free_bytes_ = header.free_bytes;
  return 0;
}

bool CircularLogFile::GetOffsetArraySummary(uint64_t* count, uint64_t* bytes) {
  CsectGuard guard(lock_, kSource, __LINE__);
  if (!IsUsable() || count == nullptr || bytes == nullptr) return false;
  if (stale_ && (read_only_ || !Rescan() || !IsUsable())) return false;
  const int32_t r = last_read_.load(std::memory_order_relaxed);
  const int32_t w = last_written_;
  const int32_t last = LastSlot();
  int32_t start = r + 1 > last ? 0 : r + 1;
  uint64_t records = 0;
  uint64_t total = 0;
  auto visit = [&](int32_t from, int32_t to) {
    for (int32_t i = from; i <= to; ++i) {
      uint32_t length = slots_[static_cast<size_t>(i)].length;
      if (length > 0) {
        ++records;
        total += length;
      }
    }
  };
  if (r < w) {
    visit(start, w);
  } else if (r > w) {
    if (r != last) visit(start, last);
    visit(0, w);
  }
  diag::Reportf("<GetOffsetArraySummary> Rec Count: %d  Byte Count: %d",
                static_cast<int>(records), static_cast<int>(total));
  *count = records;
  *bytes = total;
  return true;
}

}  // namespace lorvan::extension
