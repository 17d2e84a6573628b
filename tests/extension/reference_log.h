// The circular log file as its earlier, stream-based writer kept it: every
// step seeks, the blanking reads the old lines back with getc, each step
// flushes.  The current writer must leave the same bytes for the same calls,
// and reopen a file to the same slots; the differential test holds it to
// this one.  Kept as it was, diagnostics aside.
#ifndef LORVAN_TESTS_EXTENSION_REFERENCE_LOG_H_
#define LORVAN_TESTS_EXTENSION_REFERENCE_LOG_H_

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "extension/circular_log_file.h"
#include "platform/platform.h"

namespace lorvan::test::reference {

using extension::EntrySlot;
using extension::PlacementMode;

constexpr size_t kBlankChunk = 32768;
constexpr int64_t kMaxOffset = 0x7fffffff;

class ReferenceLog {
 public:
  static constexpr int32_t kDefaultSize = 524288;
  static constexpr int32_t kDefaultAgeDays = 30;
  static constexpr uint32_t kHeaderLength = 55;
  static constexpr uint32_t kPrefixLength = 68;
  static constexpr uint32_t kMinLineLength = 71;

  ReferenceLog(std::FILE* file, int32_t age_days, int32_t size_limit);
  int32_t WriteEntry(uint64_t first_time, uint64_t second_time, uint32_t code,
                     uint32_t data_length, const uint8_t* data);
  int32_t ReadEntry(uint32_t slot, char* buffer, uint64_t* size);
  int64_t GetLastReadIndex() const { return last_read_.load(std::memory_order_relaxed); }
  bool IsUsable() const { return file_ != nullptr && size_limit_ != 0 && age_days_ > 0; }
  const std::vector<EntrySlot>& slots() const { return slots_; }
  int32_t last_written() const { return last_written_; }
  int32_t free_bytes() const { return free_bytes_; }

 private:
  void ReadHeader();
  int32_t BuildEntryOffsetArray();
  int WriteHeader();
  bool FindSpace(int32_t needed, int32_t* offset, PlacementMode* mode);
  bool BlankOldLines(int32_t offset, int32_t needed);
  void BlankTail(uint32_t from);
  int32_t WriteEntryData(int32_t offset, const char* prefix, uint32_t prefix_length,
                         uint32_t data_length, const uint8_t* data, uint32_t* written);
  int32_t End(int32_t slot) const;
  int32_t LastSlot() const { return static_cast<int32_t>(slots_.size()) - 1; }

  std::FILE* file_;
  int32_t size_limit_ = 0;
  int32_t slot_count_ = 0;
  int32_t age_days_ = 0;
  std::atomic<int32_t> last_read_{-1};
  int32_t last_written_ = -1;
  int32_t free_bytes_ = 0;
  uint32_t data_start_ = 0;
  std::vector<EntrySlot> slots_;
};

// Writes `count` spaces at the stream's position.
inline void WriteSpaces(std::FILE* file, int64_t count) {
  static const std::array<char, kBlankChunk> spaces = [] {
    std::array<char, kBlankChunk> a;
    a.fill(' ');
    return a;
  }();
  while (count > 0) {
    size_t chunk = static_cast<size_t>(std::min<int64_t>(count, kBlankChunk));
    if (std::fwrite(spaces.data(), 1, chunk, file) != chunk) return;
    count -= static_cast<int64_t>(chunk);
  }
}


inline ReferenceLog::ReferenceLog(std::FILE* file, int32_t age_days, int32_t size_limit)
    : file_(file) {
  if (size_limit < 1) {
    size_limit_ = kDefaultSize;
  } else {
    size_limit_ = size_limit;
  }
  free_bytes_ = size_limit_;
  age_days_ = age_days > 0 ? age_days : kDefaultAgeDays;
  ReadHeader();
  BuildEntryOffsetArray();
}

inline void ReferenceLog::ReadHeader() {
  data_start_ = 0;
  if (!IsUsable()) return;
  if (std::fseek(file_, 0, SEEK_SET) != 0) return;
  unsigned int v[6];
  int parsed = std::fscanf(file_, "%8x\t%8x\t%8x\t%8x\t%8x\t%8x\r\n", &v[0], &v[1], &v[2], &v[3],
                           &v[4], &v[5]);
  if (parsed < 6) return;
  size_limit_ = static_cast<int32_t>(v[0]);
  free_bytes_ = static_cast<int32_t>(v[1]);
  slot_count_ = static_cast<int32_t>(v[2]);
  last_read_.store(static_cast<int32_t>(v[3]), std::memory_order_relaxed);
  last_written_ = static_cast<int32_t>(v[4]);
  age_days_ = static_cast<int32_t>(v[5]);
  long position = std::ftell(file_);
  data_start_ = position > 0 && position <= kMaxOffset ? static_cast<uint32_t>(position) : 0;
}

// Scans the data area once and rebuilds the slot table.
//
// A line starts at the first byte that is not a space (runs of spaces are
// lines blanked by earlier writes) and ends with CR LF.  The lines of the
// newest pass (slots 0 to the last written one) lie back to back from the
// data start.  Behind them lie the surviving lines of the pass before,
// which end with that pass's last slot; the slots of that pass whose lines
// were blanked are kept as empty placeholders so that every slot index in
// the header still names the same line.  A header whose indexes cannot
// describe the lines found (a truncated or edited file) is taken as
// holding no unread entries.
inline int32_t ReferenceLog::BuildEntryOffsetArray() {
  if (!IsUsable()) return -108;
  slots_.clear();

  std::vector<EntrySlot> lines;
  int64_t file_end = data_start_;
  if (std::fseek(file_, static_cast<long>(data_start_), SEEK_SET) == 0) {
    std::vector<char> chunk(65536);
    int64_t position = data_start_;
    int64_t line_start = -1;
    int last = -1;  // the last byte of the current line read so far; -1: none
    size_t got;
    while (position < kMaxOffset &&
           (got = std::fread(chunk.data(), 1, chunk.size(), file_)) > 0) {
      const char* bytes = chunk.data();
      const int64_t base = position;  // file offset of bytes[0]
      size_t i = 0;
      while (i < got) {
        if (line_start < 0) {
          while (i < got && bytes[i] == ' ') ++i;
          if (i == got) break;
          line_start = base + static_cast<int64_t>(i);
          last = -1;
        }
        const void* found = std::memchr(bytes + i, '\n', got - i);
        if (found == nullptr) {
          last = static_cast<unsigned char>(bytes[got - 1]);
          i = got;
          break;
        }
        const size_t j = static_cast<size_t>(static_cast<const char*>(found) - bytes);
        const int before = j > i ? static_cast<unsigned char>(bytes[j - 1]) : last;
        i = j + 1;
        const int64_t end = base + static_cast<int64_t>(i);
        if (before == '\r') {
          if (end > kMaxOffset) break;
          lines.push_back({static_cast<uint32_t>(line_start),
                           static_cast<uint32_t>(end - line_start)});
          line_start = -1;
        } else {
          last = '\n';
        }
      }
      position = base + static_cast<int64_t>(got);
    }
    file_end = position;
    std::clearerr(file_);
  }

  const int64_t s = slot_count_;
  const int64_t w = last_written_;
  const int64_t r = last_read_.load(std::memory_order_relaxed);
  const int64_t n = static_cast<int64_t>(lines.size());
  bool fits = false;
  if (s == 0 && w == -1 && r == -1) {
    fits = true;  // nothing written yet
  } else if (s >= 1 && w >= 0 && w < s && r >= -1 && r < s && n >= w + 1 &&
             (r != -1 || w == s - 1)) {
    const int64_t behind = s - 1 - w;             // slots after the last written one
    const int64_t kept = std::min(n - (w + 1), behind);
    const int64_t placeholders = behind - kept;
    const int64_t unread_behind = r > w ? s - 1 - r : 0;
    const int64_t room = (file_end - static_cast<int64_t>(data_start_)) /
                             static_cast<int64_t>(kMinLineLength) + 1;
    if (unread_behind <= kept && placeholders <= room) {
      fits = true;
      slots_.reserve(static_cast<size_t>(s));
      slots_.assign(lines.begin(), lines.begin() + (w + 1));
      // A placeholder ends where the next surviving line starts, so that a
      // writer placing an entry before it never reaches that line.
      uint32_t at = kept > 0 ? lines[static_cast<size_t>(n - kept)].offset
                             : slots_.back().offset + slots_.back().length;
      slots_.insert(slots_.end(), static_cast<size_t>(placeholders), EntrySlot{at, 0});
      slots_.insert(slots_.end(), lines.end() - kept, lines.end());
    }
  }
  if (!fits) {
    slots_ = std::move(lines);
    slot_count_ = static_cast<int32_t>(slots_.size());
    last_written_ = LastSlot();
    last_read_.store(LastSlot(), std::memory_order_relaxed);
    free_bytes_ = size_limit_;
  }
  return 0;
}

inline int ReferenceLog::WriteHeader() {
  std::fseek(file_, 0, SEEK_SET);
  int printed = std::fprintf(file_, "%08x\t%08x\t%08x\t%08x\t%08x\t%08x\r\n",
                             static_cast<unsigned>(size_limit_), static_cast<unsigned>(free_bytes_),
                             static_cast<unsigned>(slot_count_),
                             static_cast<unsigned>(last_read_.load(std::memory_order_relaxed)),
                             static_cast<unsigned>(last_written_), static_cast<unsigned>(age_days_));
  std::fflush(file_);
  return printed;
}

inline int32_t ReferenceLog::End(int32_t slot) const {
  const EntrySlot& s = slots_[static_cast<size_t>(slot)];
  return static_cast<int32_t>(static_cast<int64_t>(s.offset) + s.length);
}

inline bool ReferenceLog::FindSpace(int32_t needed, int32_t* offset, PlacementMode* mode) {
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

// Turns into spaces every old line that an entry of `needed` bytes placed
// at `offset` will overlap, so that no fragment of one remains behind it.
// A line that only follows a run of spaces long enough to hold the rest of
// the entry is not overlapped and stays as it is.
inline bool ReferenceLog::BlankOldLines(int32_t offset, int32_t needed) {
  if (std::fseek(file_, offset, SEEK_SET) != 0) return false;
  int64_t remaining = needed;
  int64_t total = 0;
  while (remaining > 0) {
    int64_t lead = 0;
    int c;
    while ((c = std::getc(file_)) == ' ') ++lead;
    if (c == EOF) break;
    if (lead >= remaining) break;
    int64_t length = lead + 1;
    while (c != '\n' && (c = std::getc(file_)) != EOF) ++length;
    total += length;
    remaining -= length;
  }
  std::clearerr(file_);
  if (total > 0) {
    std::fseek(file_, offset, SEEK_SET);
    WriteSpaces(file_, total);
  }
  std::fseek(file_, offset, SEEK_SET);
  std::fflush(file_);
  return true;
}

// On a wrap: blanks whatever lies behind the newest line of the pass that
// ends, leftovers of earlier passes that no slot refers to any more.
inline void ReferenceLog::BlankTail(uint32_t from) {
  if (std::fseek(file_, 0, SEEK_END) != 0) return;
  long end = std::ftell(file_);
  if (end > static_cast<long>(from)) {
    std::fseek(file_, static_cast<long>(from), SEEK_SET);
    WriteSpaces(file_, end - static_cast<long>(from));
    std::fflush(file_);
  }
}

inline int32_t ReferenceLog::WriteEntryData(int32_t offset, const char* prefix, uint32_t prefix_length,
                                        uint32_t data_length, const uint8_t* data,
                                        uint32_t* written) {
  if (!IsUsable()) return -108;
  if (prefix == nullptr || data == nullptr) return -113;
  std::fseek(file_, offset, SEEK_SET);
  size_t bytes = std::fwrite(prefix, 1, prefix_length, file_);
  bytes += std::fwrite("\t", 1, 1, file_);
  bytes += std::fwrite(data, 1, data_length, file_);
  bytes += std::fwrite("\r\n", 1, 2, file_);
  std::fflush(file_);
  int64_t left = static_cast<int64_t>(free_bytes_) - static_cast<int64_t>(bytes);
  free_bytes_ = left < 0 ? 0 : static_cast<int32_t>(left);
  *written = static_cast<uint32_t>(bytes);
  return 0;
}

inline int32_t ReferenceLog::WriteEntry(uint64_t first_time, uint64_t second_time, uint32_t code,
                                    uint32_t data_length, const uint8_t* data) {
  if (!IsUsable()) return -108;
  // Checked before anything is placed, so that a refused entry changes nothing.
  if (data == nullptr) return -113;
  if (data_length > kMaxOffset - kPrefixLength - 3) return -102;
  if (slots_.empty()) {
    int printed = WriteHeader();
    data_start_ = printed > 0 ? static_cast<uint32_t>(printed) : kHeaderLength;
  }
  const uint64_t now = platform::NowFileTime();
  if (first_time == 0) first_time = now;
  if (second_time == 0) second_time = now;

  char fields[256];
  int fields_length = std::snprintf(fields, sizeof fields,
                                    "%016" PRIx64 "\t%016" PRIx64 "\t%016" PRIx64 "\t%08x", now,
                                    first_time, second_time, code);
  char line[1024];
  int length_field = std::snprintf(line, sizeof line, "%08x\t", 59 + data_length + 11);
  if (fields_length <= 0 || length_field <= 0) return -1;
  std::memcpy(line + length_field, fields, static_cast<size_t>(fields_length) + 1);
  const uint32_t prefix_length = static_cast<uint32_t>(length_field + fields_length);
  const int32_t needed = static_cast<int32_t>(prefix_length + data_length + 3);

  int32_t offset = 0;
  PlacementMode mode;
  if (!FindSpace(needed, &offset, &mode)) return -102;
  if (mode == PlacementMode::kWrapToStart) BlankTail(static_cast<uint32_t>(End(last_written_)));
  if (!BlankOldLines(offset, needed)) return -102;
  uint32_t written = 0;
  int32_t result = WriteEntryData(offset, line, prefix_length, data_length, data, &written);
  if (result != 0) return result;

  const EntrySlot slot{static_cast<uint32_t>(offset), written};
  switch (mode) {
    case PlacementMode::kAppendSlot:
      slots_.push_back(slot);
      last_written_ = LastSlot();
      slot_count_ = static_cast<int32_t>(slots_.size());
      break;
    case PlacementMode::kWrapToStart:
      // The slots behind the last written one belong to an earlier pass and
      // their lines were blanked by BlankTail: the ring now ends there.
      slots_.resize(static_cast<size_t>(last_written_) + 1);
      slot_count_ = static_cast<int32_t>(slots_.size());
      slots_[0] = slot;
      last_written_ = 0;
      // A pass of one slot that was read: the new entry in slot 0 must not
      // look read, so the file starts over as one that nothing was read of.
      if (last_read_.load(std::memory_order_relaxed) == 0) {
        last_read_.store(-1, std::memory_order_relaxed);
      }
      break;
    case PlacementMode::kReuseNextSlot:
      ++last_written_;
      slots_[static_cast<size_t>(last_written_)] = slot;
      break;
  }
  WriteHeader();
  std::fflush(file_);
  return 0;
}

inline int32_t ReferenceLog::ReadEntry(uint32_t slot, char* buffer, uint64_t* size) {
  if (!IsUsable()) return -108;
  if (buffer == nullptr || size == nullptr) return -113;
  if (last_read_.load(std::memory_order_relaxed) == last_written_) {
    *size = 0;
    return 8;
  }
  if (slot >= slots_.size()) return -107;
  const EntrySlot& entry = slots_[slot];
  if (entry.length > *size) return -102;
  if (std::fseek(file_, static_cast<long>(entry.offset), SEEK_SET) != 0) return -104;
  size_t got = std::fread(buffer, 1, entry.length, file_);
  if (std::ferror(file_)) {
    std::clearerr(file_);
    return -104;
  }
  *size = got;
  last_read_.store(static_cast<int32_t>(slot), std::memory_order_relaxed);
  int64_t free_bytes = static_cast<int64_t>(free_bytes_) + static_cast<int64_t>(got);
  free_bytes_ = static_cast<int32_t>(std::min<int64_t>(free_bytes, size_limit_));
  WriteHeader();
  return 0;
}

}  // namespace lorvan::test::reference

#endif  // LORVAN_TESTS_EXTENSION_REFERENCE_LOG_H_
