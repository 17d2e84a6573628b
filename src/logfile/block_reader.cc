#include "logfile/block_reader.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "logfile/hex_digits.h"

namespace lorvan::logfile {
namespace {

using hex::DigitValue;
using hex::IsSpace;

enum class Scan { kDone, kNoDigits, kHitEnd };

// "%x" over the bytes [*p, stop), the same conversion as Hex.  kHitEnd
// when the bytes ran out before the number was known to be complete.
Scan ScanHex(const unsigned char** p, const unsigned char* stop, uint64_t* value) {
  const unsigned char* q = *p;
  while (q != stop && IsSpace(*q)) ++q;
  bool hit_end = false;
  const bool converted = hex::Convert(
      [&]() -> int {
        if (q != stop) return *q;
        hit_end = true;
        return -1;
      },
      [&] { ++q; }, SIZE_MAX, value);
  if (hit_end) return Scan::kHitEnd;
  if (!converted) return Scan::kNoDigits;
  *p = q;
  return Scan::kDone;
}

}  // namespace

bool BlockReader::Hex(uint64_t offset, uint64_t* value, uint64_t* end) {
  uint64_t p = offset;
  while (IsSpace(At(p))) ++p;
  if (!hex::Convert([&] { return At(p); }, [&] { ++p; }, SIZE_MAX, value)) return false;
  *end = p;
  return true;
}

bool BlockReader::LengthAndTime(uint64_t offset, uint32_t* length, uint64_t* time) {
  uint64_t value = 0;
  uint64_t end = 0;
  // Usually both numbers lie inside the window: scan them in place.
  if (InWindow(offset)) {
    const unsigned char* p = buffer_.data() + (offset - start_);
    const unsigned char* const stop = buffer_.data() + size_;
    Scan first = ScanHex(&p, stop, &value);
    Scan second = Scan::kNoDigits;
    if (first == Scan::kDone && time != nullptr) second = ScanHex(&p, stop, time);
    // A number that runs to the window's end may go on past it, or (where
    // the window ends the file) end there; either way the byte-wise
    // reading below settles it.
    const bool complete = first != Scan::kHitEnd && second != Scan::kHitEnd;
    if (complete) {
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

namespace {

// The start of a record line in the bytes at `p`, which hold at least
// kLongestStart of them (a byte past the file's end reads as NUL).
bool RecordStartIn(const unsigned char* p, bool unpadded_length, uint64_t* value,
                   uint64_t* written, size_t* used) {
  const unsigned char* const begin = p;
  int digits = 0;
  uint64_t v = 0;
  for (int digit; digits <= 8 && (digit = DigitValue(*p)) >= 0; ++p) {
    ++digits;
    v = (v << 4) | static_cast<uint64_t>(digit);
  }
  if (digits > 8 || (unpadded_length ? digits == 0 : digits != 8) || *p != '\t') return false;
  ++p;
  uint64_t t = 0;
  if (!hex::Fixed(reinterpret_cast<const char*>(p), 16, &t) || p[16] != '\t') return false;
  p += 17;
  *value = v;
  *written = t;
  *used = static_cast<size_t>(p - begin);
  return true;
}

// The longest start RecordStartIn reads: nine length digits (the ninth
// refuses it), or eight, a tab, sixteen digits and a tab.
constexpr size_t kLongestStart = 8 + 1 + 16 + 1 + 1;

}  // namespace

bool BlockReader::RecordStart(uint64_t offset, uint64_t limit, bool unpadded_length,
                              uint32_t* length, uint64_t* time) {
  if (offset >= limit) return false;
  const unsigned char* start = nullptr;
  unsigned char copied[kLongestStart];
  if (InWindow(offset) && offset - start_ + kLongestStart <= size_) {
    start = buffer_.data() + (offset - start_);
  } else {
    // Near the window's end or the file's: the bytes one at a time.
    for (size_t i = 0; i < kLongestStart; ++i) {
      const int c = At(offset + i);
      copied[i] = c == kEnd ? 0 : static_cast<unsigned char>(c);
    }
    start = copied;
  }
  uint64_t value = 0;
  uint64_t written = 0;
  size_t used = 0;
  if (!RecordStartIn(start, unpadded_length, &value, &written, &used)) return false;
  // The slot holds at least the two numbers, their tabs and a line end.
  if (value < kMinimumSlot || value < used + 2 || offset + value > limit) return false;
  *length = static_cast<uint32_t>(value);
  *time = written;
  return true;
}

bool BlockReader::PaddingOf(uint64_t offset, uint64_t length) {
  if (length == 0) return true;
  if (length == 1) return At(offset) == '\t';
  // For a length of 5 this wants three tabs, then CR and LF. The tab count stops short of the CR,
  // so a smaller count means some other byte came first.
  return TabsFrom(offset, offset + length - 2) == length - 2 && At(offset + length - 2) == '\r' &&
         At(offset + length - 1) == '\n';
}

uint64_t BlockReader::TabsFrom(uint64_t offset, uint64_t limit) {
  uint64_t p = offset;
  while (p < limit && At(p) == '\t') ++p;
  return p - offset;
}

bool BlockReader::Padding(uint64_t offset, uint64_t limit, uint64_t* length) {
  if (offset > limit) return false;
  const int first = offset == limit ? kEnd : At(offset);
  if (first == kEnd || DigitValue(first) >= 0) {
    *length = 0;
    return true;
  }
  const uint64_t p = offset + TabsFrom(offset, limit);
  if (p + 2 <= limit && At(p) == '\r' && At(p + 1) == '\n') {
    *length = p - offset + 2;
    return true;
  }
  if (p == offset + 1) {
    // One tab: a record follows, or nothing does.
    const int next = p == limit ? kEnd : At(p);
    if (next == kEnd || DigitValue(next) >= 0) {
      *length = 1;
      return true;
    }
  }
  return false;
}

bool BlockReader::Matches(uint64_t offset, const char* bytes, size_t length) {
  while (length > 0) {
    if (!InWindow(offset)) return false;
    const size_t from = static_cast<size_t>(offset - start_);
    // Compares only what the window holds, then goes on at the next block. With 4 of 10 bytes left
    // in the window, the rounds take 4 and then 6, if the refill holds that many.
    const size_t n = std::min(size_ - from, length);
    if (std::memcmp(buffer_.data() + from, bytes, n) != 0) return false;
    offset += n;
    bytes += n;
    length -= n;
  }
  return true;
}

const unsigned char* BlockReader::Bytes(uint64_t offset, size_t length, size_t* held) {
  if (offset < start_ || offset - start_ >= size_) return nullptr;
  const size_t from = static_cast<size_t>(offset - start_);
  // A short run is handed out only when the file ends in this window; otherwise more bytes exist
  // and the caller gets null.
  if (size_ - from < length && !ends_file_) return nullptr;
  *held = std::min(size_ - from, length);
  return buffer_.data() + from;
}

bool BlockReader::Fill(uint64_t offset) {
  start_ = offset;
  size_ = 0;
  ends_file_ = false;
  const int64_t got = file_->ReadAt(offset, buffer_.data(), buffer_.size());
  if (got < 0) return false;
  size_ = static_cast<size_t>(got);
  ends_file_ = size_ < buffer_.size();
  return true;
}

}  // namespace lorvan::logfile
