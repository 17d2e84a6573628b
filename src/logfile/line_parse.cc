/*
 * Reads hex numbers, raw bytes and delimited text from a file or a block of memory through one
 * buffer. Seek sets the position and discards the buffered bytes, the readers consume from the
 * buffer, and Fill replaces it once it is used up, so a field may span two blocks. Seek also
 * removes the limit, so a limit must be set after it. Number parsing is shared with DecodeValue16
 * through ConvertHex.
 */
#include "logfile/line_parse.h"

#include <climits>
#include <cstring>

#include "logfile/line_format.h"

namespace lorvan::logfile {
namespace {

// The body of a "%x" conversion over any byte source: `peek` looks at the
// next byte (or a negative value at the end), `take` consumes it.
template <typename PeekFn, typename TakeFn>
bool ConvertHex(PeekFn peek, TakeFn take, size_t width, uint64_t* value) {
  // The width counts the sign and the 0x prefix too: width 4 on "0x1f5" gives 0x1f and leaves the
  // 5. On failure the value is untouched, but a sign already taken stays consumed.
  size_t used = 0;
  bool negative = false;
  int c = peek();
  if (used < width && (c == '+' || c == '-')) {
    negative = c == '-';
    take();
    ++used;
    c = peek();
  }
  bool any_digit = false;
  uint64_t result = 0;
  // The zero counts as a digit before a prefix is looked for, so a lone "0" converts to 0.
  if (used < width && c == '0') {
    take();
    ++used;
    any_digit = true;
    c = peek();
    if (used < width && (c == 'x' || c == 'X')) {
      take();
      ++used;
      c = peek();
    }
  }
  while (used < width) {
    int digit = c < 0 ? -1 : HexDigitValue(static_cast<char>(c));
    if (digit < 0) break;
    // Beyond 16 digits the oldest are shifted out and the lowest 64 bits remain.
    result = (result << 4) | static_cast<uint64_t>(digit);
    any_digit = true;
    take();
    ++used;
    c = peek();
  }
  if (!any_digit) return false;
  *value = negative ? 0 - result : result;
  return true;
}

}  // namespace

LineCursor::~LineCursor() {
  // The stream is not closed here; only the end-of-file and error marks that reading may have left
  // are cleared for its next user.
  if (file_ != nullptr) std::clearerr(file_);
}

bool LineCursor::Seek(uint32_t offset) {
  pos_ = end_ = 0;
  previous_ = kEnd;
  base_ = offset;
  limit_ = UINT64_MAX;
  at_end_ = false;
  first_read_ = true;
  // An offset before the held block is refused, which keeps the subtraction in Fill from wrapping.
  // One past its end is accepted and shows up as the end on the first Fill.
  if (memory_ != nullptr) return offset >= memory_offset_;
  if (file_ == nullptr) return false;
  std::clearerr(file_);
  if constexpr (sizeof(long) < sizeof(uint64_t)) {
    // A 32-bit long (Windows) cannot seek past 2 GiB.
    if (offset > static_cast<uint32_t>(LONG_MAX)) return false;
  }
  return std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0;
}

bool LineCursor::Fill() {
  if (at_end_ || (file_ == nullptr && memory_ == nullptr)) return false;
  // Saved before the buffer is overwritten, so the byte before the new block is still known.
  if (end_ > 0) previous_ = buffer_[end_ - 1];
  base_ += end_;
  pos_ = 0;
  end_ = 0;
  size_t want = first_read_ ? kFirstReadSize : kBlockSize;
  if (limit_ <= base_) {
    at_end_ = true;
    return false;
  }
  // The limit is an absolute offset and exclusive: with a limit of 100 and a base of 90, at most
  // 10 bytes are read.
  if (limit_ - base_ < want) want = static_cast<size_t>(limit_ - base_);
  if (memory_ != nullptr) {
    const uint64_t from = base_ - memory_offset_;
    const size_t held = from < memory_size_ ? memory_size_ - static_cast<size_t>(from) : 0;
    end_ = want < held ? want : held;
    if (end_ > 0) std::memcpy(buffer_, memory_ + from, end_);
  } else {
    end_ = std::fread(buffer_, 1, want, file_);
  }
  first_read_ = false;
  // A failed read that returns nothing counts as the end too, and the end holds until the next
  // Seek.
  if (end_ == 0) {
    at_end_ = true;
    return false;
  }
  return true;
}

size_t LineCursor::ReadBytes(void* out, size_t count) {
  unsigned char* dest = static_cast<unsigned char*>(out);
  size_t done = 0;
  while (done < count) {
    if (pos_ == end_ && !Fill()) break;
    size_t chunk = end_ - pos_;
    if (chunk > count - done) chunk = count - done;
    std::memcpy(dest + done, buffer_ + pos_, chunk);
    pos_ += chunk;
    done += chunk;
  }
  return done;
}

bool LineCursor::ReadHex(uint64_t* value, size_t width) {
  // Fast path: a number that ends inside the buffered block is converted
  // straight from the buffer.  One that runs into the block's end is read
  // again byte by byte, across the refill.
  const unsigned char* const block_end = buffer_ + end_;
  const unsigned char* p = buffer_ + pos_;
  while (p != block_end && IsScanSpace(*p)) ++p;
  const unsigned char* const start = p;
  bool reached_block_end = false;
  uint64_t result = 0;
  const bool converted = ConvertHex(
      [&]() -> int {
        if (p != block_end) return *p;
        reached_block_end = true;
        return -1;
      },
      [&] { ++p; }, width, &result);
  if (!reached_block_end) {
    pos_ = static_cast<size_t>(p - buffer_);
    if (converted) *value = result;
    return converted;
  }
  // The fast path may have seen only part of the number, so its result is dropped. With "1a"
  // ending one block and "2b" starting the next, the second pass reads 0x1a2b.
  pos_ = static_cast<size_t>(start - buffer_);
  while (IsScanSpace(Peek())) ++pos_;
  return ConvertHex([this] { return Peek(); }, [this] { ++pos_; }, width, value);
}

bool LineCursor::ReadHex32(uint32_t* value) {
  uint64_t wide = 0;
  if (!ReadHex(&wide)) return false;
  *value = static_cast<uint32_t>(wide);
  return true;
}

int LineCursor::ReadAddress(uint16_t out[8]) {
  for (int i = 0; i < 8; ++i) {
    uint64_t value = 0;
    // The width of 4 splits the run of digits: "00010002" gives 1, then 2. A failure returns how
    // many groups were stored.
    if (!ReadHex(&value, 4)) return i;
    out[i] = static_cast<uint16_t>(value);
  }
  return 8;
}

// The buffer needs max_length + 1 bytes. A longer token is cut, and its rest stays unread.
bool LineCursor::ReadToken(char* out, size_t max_length) {
  while (IsScanSpace(Peek())) ++pos_;
  if (Peek() == kEnd) return false;
  size_t length = 0;
  for (int c = Peek(); length < max_length && c != kEnd && !IsScanSpace(c); c = Peek()) {
    out[length++] = static_cast<char>(c);
    ++pos_;
  }
  out[length] = '\0';
  return true;
}

// Text beyond capacity - 1 is dropped but still consumed, so the next field starts in the right
// place: capacity 4 keeps "abc" of "abcdef". Returns the stop byte, which is consumed, or kEnd.
template <bool kStopAtLineEnd>
int LineCursor::ReadUntil(char* field, size_t capacity) {
  size_t kept = 0;
  const size_t limit = capacity > 0 ? capacity - 1 : 0;
  for (;;) {
    if (pos_ == end_ && !Fill()) {
      if (capacity > 0) field[kept] = '\0';
      return kEnd;
    }
    // Scan the buffered block for the stop byte in one pass.
    const unsigned char* start = buffer_ + pos_;
    const unsigned char* stop = start;
    const unsigned char* block_end = buffer_ + end_;
    // With CR LF this stops at the CR and leaves the LF unread.
    if constexpr (kStopAtLineEnd) {
      while (stop != block_end && *stop != '\t' && *stop != '\r' && *stop != '\n') ++stop;
    } else {
      stop = static_cast<const unsigned char*>(std::memchr(start, '\t', block_end - start));
      if (stop == nullptr) stop = block_end;
    }
    size_t run = static_cast<size_t>(stop - start);
    size_t take = limit - kept < run ? limit - kept : run;
    std::memcpy(field + kept, start, take);
    kept += take;
    pos_ += run;
    if (stop != block_end) {
      ++pos_;
      if (capacity > 0) field[kept] = '\0';
      return *stop;
    }
  }
}

void LineCursor::ReadTextField(char* field, size_t capacity) { ReadUntil<false>(field, capacity); }

int LineCursor::ReadTail(char* field, size_t capacity) { return ReadUntil<true>(field, capacity); }

void DecodeValue16(const char* token, uint8_t out[16]) {
  size_t length = std::strlen(token);
  // A token of up to 8 characters is one number stored low byte first: "1f2" gives f2 01 and 14
  // zero bytes.
  if (length < 9) {
    std::memset(out, 0, 16);
    uint64_t value = 0;
    const char* p = token;
    while (IsScanSpace(static_cast<unsigned char>(*p))) ++p;
    if (ConvertHex([&p] { return *p != '\0' ? static_cast<int>(static_cast<unsigned char>(*p)) : -1; },
                   [&p] { ++p; }, SIZE_MAX, &value)) {
      const uint32_t low = static_cast<uint32_t>(value);
      for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(low >> (8 * i));
    }
    return;
  }
  for (size_t i = 0; i < 16; ++i) {
    // Longer tokens are digit pairs, first byte first. A missing or invalid digit counts as 0, so
    // the ninth digit of "123456789" gives 0x90.
    int high = 2 * i < length ? HexDigitValue(token[2 * i]) : -1;
    int low = 2 * i + 1 < length ? HexDigitValue(token[2 * i + 1]) : -1;
    out[i] = static_cast<uint8_t>(((high < 0 ? 0 : high) << 4) | (low < 0 ? 0 : low));
  }
}

}  // namespace lorvan::logfile
