/*
 * Recognises numbers, record starts and padding lines in a log file, working on the block
 * currently held in buffer_. LengthAndTime and RecordStart first try to parse in place, and go
 * byte by byte through At when the text may cross the window's edge. Fill alone moves the window,
 * reached through At or InWindow, and sets start_, size_ and ends_file_ together. A pointer into
 * buffer_ is therefore good only until the next call that may refill.
 */
#include "logfile/block_reader.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "logfile/line_format.h"

namespace lorvan::logfile {
namespace {

// kEnd is not in this set, so a loop that skips white space through At stops at the end of the
// file.
constexpr bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The end is tested before the cast, which would otherwise make an ordinary character of it.
// Callers see -1 for the end and for a non-digit alike.
int DigitAt(BlockReader& reader, uint64_t offset) {
  const int c = reader.At(offset);
  return c == BlockReader::kEnd ? -1 : HexDigitValue(static_cast<char>(c));
}

enum class Scan { kDone, kNoDigits, kHitEnd };

// "%x" over the bytes [*p, stop), the same conversion as Hex.  kHitEnd
// when the bytes ran out before the number was known to be complete.
Scan ScanHex(const unsigned char** p, const unsigned char* stop, uint64_t* value) {
  // Works on a copy, so *p and *value change only when a whole number was read.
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
    // The zero counts as a digit by itself, so "0x" with no hex digit behind it still reads as 0.
    any = true;
    if (++q == stop) return Scan::kHitEnd;
    if (*q == 'x' || *q == 'X') {
      if (++q == stop) return Scan::kHitEnd;
    }
  }
  for (int digit; (digit = HexDigitValue(static_cast<char>(*q))) >= 0;) {
    // Digits beyond sixteen push the oldest ones out, leaving the low 64 bits.
    result = (result << 4) | static_cast<uint64_t>(digit);
    any = true;
    if (++q == stop) return Scan::kHitEnd;
  }
  if (!any) return Scan::kNoDigits;
  *value = negative ? 0 - result : result;
  *p = q;
  return Scan::kDone;
}

}  // namespace

bool BlockReader::Hex(uint64_t offset, uint64_t* value, uint64_t* end) {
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

bool BlockReader::LengthAndTime(uint64_t offset, uint32_t* length, uint64_t* time) {
  uint64_t value = 0;
  uint64_t end = 0;
  // Usually both numbers lie inside the window: scan them in place.
  if (InWindow(offset)) {
    const unsigned char* p = buffer_.data() + (offset - start_);
    const unsigned char* const stop = buffer_.data() + size_;
    Scan first = ScanHex(&p, stop, &value);
    // Stays kNoDigits when the second number is not scanned, so it never makes the result look
    // incomplete.
    Scan second = Scan::kNoDigits;
    if (first == Scan::kDone && time != nullptr) second = ScanHex(&p, stop, time);
    const bool complete = first != Scan::kHitEnd && second != Scan::kHitEnd;
    if (complete || ends_file_) {
      if (first != Scan::kDone) return false;
      *length = static_cast<uint32_t>(value);
      return time == nullptr || second == Scan::kDone;
    }
  }
  // A number cut by the window's edge is read again from `offset`; At refills as the scan crosses
  // the edge.
  if (!Hex(offset, &value, &end)) return false;
  *length = static_cast<uint32_t>(value);
  if (time == nullptr) return true;
  return Hex(end, time, &end);
}

namespace {

// The same reading over bytes in memory: [p, stop) holds at least the
// longest start (8 + 1 + 16 + 1 bytes).
bool RecordStartIn(const unsigned char* p, bool unpadded_length, uint64_t* value,
                   uint64_t* written, size_t* used) {
  const unsigned char* const begin = p;
  int digits = 0;
  uint64_t v = 0;
  // Lets a ninth digit be counted, so that a longer run is refused below instead of being cut to
  // eight.
  for (int digit; digits <= 8 && (digit = HexDigitValue(static_cast<char>(*p))) >= 0; ++p) {
    ++digits;
    v = (v << 4) | static_cast<uint64_t>(digit);
  }
  if (digits > 8 || (unpadded_length ? digits == 0 : digits != 8) || *p != '\t') return false;
  ++p;
  uint64_t t = 0;
  for (int i = 0; i < 16; ++i, ++p) {
    const int digit = HexDigitValue(static_cast<char>(*p));
    if (digit < 0) return false;
    t = (t << 4) | static_cast<uint64_t>(digit);
  }
  if (*p != '\t') return false;
  *value = v;
  *written = t;
  *used = static_cast<size_t>(p + 1 - begin);
  return true;
}

// The longest start takes 26 bytes; asking for one more keeps the in-place parse inside the
// window.
constexpr size_t kLongestStart = 8 + 1 + 16 + 1 + 1;

}  // namespace

bool BlockReader::RecordStart(uint64_t offset, uint64_t limit, bool unpadded_length,
                              uint32_t* length, uint64_t* time) {
  if (offset >= limit) return false;
  if (InWindow(offset) && offset - start_ + kLongestStart <= size_) {
    uint64_t value = 0;
    uint64_t written = 0;
    size_t used = 0;
    if (!RecordStartIn(buffer_.data() + (offset - start_), unpadded_length, &value, &written,
                       &used)) {
      return false;
    }
    // `used` covers both numbers and their tabs, and 2 more is the line end. An eight-digit length
    // uses 26 bytes, so the smallest value accepted is 28, written 0000001c. A slot may end
    // exactly at `limit`.
    if (value < kMinimumSlot || value < used + 2 || offset + value > limit) return false;
    *length = static_cast<uint32_t>(value);
    *time = written;
    return true;
  }
  // Too few bytes are left in the window, so the same rules are applied one byte at a time. Both
  // paths must accept the same lines.
  uint64_t p = offset;
  uint64_t value = 0;
  int digits = 0;
  for (int digit; (digit = DigitAt(*this, p)) >= 0; ++p) {
    if (++digits > 8) return false;
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  if (unpadded_length ? digits == 0 : digits != 8) return false;
  if (At(p) != '\t') return false;
  ++p;
  uint64_t written = 0;
  for (int i = 0; i < 16; ++i, ++p) {
    const int digit = DigitAt(*this, p);
    if (digit < 0) return false;
    written = (written << 4) | static_cast<uint64_t>(digit);
  }
  if (At(p) != '\t') return false;
  // The slot holds at least the two numbers, their tabs and a line end.
  if (value < kMinimumSlot || value < p + 1 - offset + 2 || offset + value > limit) return false;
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
  if (first == kEnd || HexDigitValue(static_cast<char>(first)) >= 0) {
    *length = 0;
    return true;
  }
  const uint64_t p = offset + TabsFrom(offset, limit);
  // Tabs may be absent here: a bare CR LF is padding of length 2, and two tabs before it make 4.
  if (p + 2 <= limit && At(p) == '\r' && At(p + 1) == '\n') {
    *length = p - offset + 2;
    return true;
  }
  if (p == offset + 1) {
    // One tab: a record follows, or nothing does.
    const int next = p == limit ? kEnd : At(p);
    if (next == kEnd || HexDigitValue(static_cast<char>(next)) >= 0) {
      *length = 1;
      return true;
    }
  }
  // Two or more tabs without CR LF end up here, as does a lone tab followed by anything but a hex
  // digit or the end.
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
  // The window is emptied before any step can fail, so after a failed seek no old bytes are served
  // and the next access tries again.
  start_ = offset;
  size_ = 0;
  ends_file_ = false;
  // fseek takes a long, so a larger offset cannot be passed on.
  if (offset > static_cast<uint64_t>(LONG_MAX)) return false;
  std::clearerr(file_);
  if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return false;
  size_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
  // A file that ends exactly at the block's edge is not marked here; the next Fill reads 0 bytes
  // and marks it.
  ends_file_ = size_ < buffer_.size();
  return true;
}

}  // namespace lorvan::logfile
