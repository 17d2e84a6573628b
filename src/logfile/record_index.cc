#include "logfile/record_index.h"

#include <climits>
#include <cstring>

#include "logfile/line_format.h"

namespace lorvan::logfile {
namespace {

constexpr bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a file through a window of one block: a byte inside the window is
// answered from memory, any other byte refills the window from there with
// one seek and one read.  Forward scans with small steps therefore cost one
// read per block, never one per record.
class BlockReader {
 public:
  static constexpr int kEnd = -1;

  BlockReader(std::FILE* file, size_t block) : file_(file), buffer_(block) {}
  ~BlockReader() { std::clearerr(file_); }

  // The byte at `offset`, or kEnd past the end of the file (or on a failed
  // seek or read).
  int At(uint64_t offset) {
    if (offset >= start_ && offset - start_ < size_) return buffer_[offset - start_];
    if (ends_file_ && offset >= start_) return kEnd;
    if (!Fill(offset)) return kEnd;
    return size_ > 0 ? buffer_[0] : kEnd;
  }

  // "%x" at `offset` into a 64-bit value: white space skipped, an optional
  // sign, an optional 0x prefix, hex digits; a minus sign negates.  On
  // success *end is the offset after the last character used.
  bool Hex(uint64_t offset, uint64_t* value, uint64_t* end) {
    uint64_t p = offset;
    while (IsSpace(At(p))) ++p;
    bool negative = false;
    int c = At(p);
    if (c == '+' || c == '-') {
      negative = c == '-';
      c = At(++p);
    }
    bool any = false;
    uint64_t result = 0;
    if (c == '0') {
      any = true;
      c = At(++p);
      if (c == 'x' || c == 'X') c = At(++p);
    }
    for (int digit; c != kEnd && (digit = HexDigitValue(static_cast<char>(c))) >= 0; c = At(++p)) {
      result = (result << 4) | static_cast<uint64_t>(digit);
      any = true;
    }
    if (!any) return false;
    *value = negative ? 0 - result : result;
    *end = p;
    return true;
  }

  // The record's "%x" length (kept to 32 bits, as an unsigned int takes
  // it) and, when `time` is given, the "%I64x" write time after it.
  bool LengthAndTime(uint64_t offset, uint32_t* length, uint64_t* time) {
    uint64_t value = 0;
    uint64_t end = 0;
    // Usually both numbers lie inside the window: scan them in place.
    if (InWindow(offset)) {
      const unsigned char* p = buffer_.data() + (offset - start_);
      const unsigned char* const stop = buffer_.data() + size_;
      Scan first = ScanHex(&p, stop, &value);
      Scan second = Scan::kNoDigits;
      if (first == Scan::kDone && time != nullptr) second = ScanHex(&p, stop, time);
      const bool complete = first != Scan::kHitEnd && second != Scan::kHitEnd;
      if (complete || ends_file_) {
        if (first != Scan::kDone) return false;
        *length = static_cast<uint32_t>(value);
        return time == nullptr || second == Scan::kDone;
      }
    }
    if (!Hex(offset, &value, &end)) return false;
    *length = static_cast<uint32_t>(value);
    if (time == nullptr) return true;
    return Hex(end, time, &end);
  }

 private:
  bool Fill(uint64_t offset) {
    start_ = offset;
    size_ = 0;
    ends_file_ = false;
    if (offset > static_cast<uint64_t>(LONG_MAX)) return false;
    std::clearerr(file_);
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return false;
    size_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    ends_file_ = size_ < buffer_.size();
    return true;
  }

  enum class Scan { kDone, kNoDigits, kHitEnd };

  // Makes the window hold `offset` (refilling there when it does not);
  // false when the file has no byte there.
  bool InWindow(uint64_t offset) {
    if (offset >= start_ && offset - start_ < size_) return true;
    if (ends_file_ && offset >= start_) return false;
    return Fill(offset) && size_ > 0;
  }

  // "%x" over the bytes [*p, stop), the same conversion as Hex.  kHitEnd
  // when the bytes ran out before the number was known to be complete.
  static Scan ScanHex(const unsigned char** p, const unsigned char* stop, uint64_t* value) {
    const unsigned char* q = *p;
    while (q != stop && IsSpace(*q)) ++q;
    if (q == stop) return Scan::kHitEnd;
    bool negative = false;
    if (*q == '+' || *q == '-') {
      negative = *q == '-';
      if (++q == stop) return Scan::kHitEnd;
    }
    bool any = false;
    uint64_t result = 0;
    if (*q == '0') {
      any = true;
      if (++q == stop) return Scan::kHitEnd;
      if (*q == 'x' || *q == 'X') {
        if (++q == stop) return Scan::kHitEnd;
      }
    }
    for (int digit; (digit = HexDigitValue(static_cast<char>(*q))) >= 0;) {
      result = (result << 4) | static_cast<uint64_t>(digit);
      any = true;
      if (++q == stop) return Scan::kHitEnd;
    }
    if (!any) return Scan::kNoDigits;
    *value = negative ? 0 - result : result;
    *p = q;
    return Scan::kDone;
  }

  std::FILE* file_;
  std::vector<unsigned char> buffer_;
  uint64_t start_ = 0;
  size_t size_ = 0;
  bool ends_file_ = false;
};

constexpr size_t kRebuildBlock = 256 * 1024;
constexpr size_t kPointBlock = 128;

}  // namespace

int32_t BuildRecordIndex(std::FILE* file, const LogHeader& header, RecordIndex* index,
                         RecordCache* cache) {
  index->clear();
  index->push_back(kHeaderSize);
  if (cache != nullptr) {
    cache->facts.assign(1, RecordFacts{});
    cache->valid = true;
  }
  if (file == nullptr) return -108;
  BlockReader reader(file, kRebuildBlock);
  uint64_t offset = kHeaderSize;
  const uint32_t count = header.record_count;
  for (uint32_t i = 1; i <= count; ++i) {
    // The record at position i-1 starts at `offset`.  Its length places
    // the next one; the last record's own length is only remembered.
    uint32_t length = 0;
    uint64_t time = 0;
    bool have_time = cache != nullptr && reader.LengthAndTime(offset, &length, &time);
    bool have_length = have_time || reader.LengthAndTime(offset, &length, nullptr);
    if (cache != nullptr) {
      RecordFacts& facts = cache->facts.back();
      facts.length = length;
      facts.length_known = have_length;
      facts.write_time = time;
      facts.time_known = have_time;
    }
    if (i == count) break;
    // A length of 0 would leave every later record at the same offset; no
    // record has an empty slot, so the lengths cannot be followed.
    if (!have_length || length == 0) {
      if (cache != nullptr) cache->Invalidate();
      return -101;
    }
    offset += length;
    if (i == header.wrap_index) offset += header.slack;
    if (offset > UINT32_MAX) {
      if (cache != nullptr) cache->Invalidate();
      return -101;
    }
    index->push_back(static_cast<uint32_t>(offset));
    if (cache != nullptr) cache->facts.emplace_back();
  }
  return 0;
}

bool ReadRecordLength(std::FILE* file, uint32_t offset, uint32_t* length) {
  if (file == nullptr) return false;
  BlockReader reader(file, kPointBlock);
  return reader.LengthAndTime(offset, length, nullptr);
}

bool ReadRecordLengthAndTime(std::FILE* file, uint32_t offset, uint32_t* length,
                             uint64_t* write_time) {
  if (file == nullptr) return false;
  BlockReader reader(file, kPointBlock);
  return reader.LengthAndTime(offset, length, write_time);
}

}  // namespace lorvan::logfile
