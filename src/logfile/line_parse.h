// Reading the fields of one record line of a main log file.
//
// LineCursor reads forward from one seek position through a block buffer of
// its own, so a record costs one seek and as many block reads as its bytes
// need.  Its primitives follow the conversions the line formats are read
// with: hexadecimal numbers as "%x" reads them (leading white space skipped,
// optional sign and 0x prefix), white-space-delimited tokens as "%Ns", text
// fields up to their tab, and the raw binary fields by their known length.
// Nothing ever stores past the capacity it is given.
#ifndef LORVAN_LOGFILE_LINE_PARSE_H_
#define LORVAN_LOGFILE_LINE_PARSE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace lorvan::logfile {

class LineCursor {
 public:
  // What Get and Peek return once the file has no more bytes.
  static constexpr int kEnd = -1;
  static constexpr size_t kBlockSize = 8192;
  // The first read after a seek is smaller: most lines are far shorter
  // than a block, and a line needing more continues with whole blocks.
  static constexpr size_t kFirstReadSize = 1024;

  explicit LineCursor(std::FILE* file) : file_(file) {}
  // A cursor over bytes already read: `size` bytes of a file from
  // `offset` on, as if the file ended after them.
  LineCursor(const unsigned char* bytes, size_t size, uint64_t offset)
      : file_(nullptr), memory_(bytes), memory_offset_(offset), memory_size_(size) {}
  // Clears the stream's end-of-file and error state so that later writers
  // and readers of the shared stream start clean.
  ~LineCursor();
  LineCursor(const LineCursor&) = delete;
  LineCursor& operator=(const LineCursor&) = delete;

  // Positions the cursor at `offset`; false when the seek fails.  Clears
  // any limit.
  bool Seek(uint32_t offset);
  // Makes the file look as if it ended at `end` (an offset at or after the
  // cursor's position): no byte there or beyond is read.
  void SetLimit(uint64_t end) { limit_ = end; }
  // The file offset of the next byte Get would return.
  uint64_t Position() const { return base_ + pos_; }
  // The byte just before Position() if the cursor has read it, else kEnd.
  int Previous() const { return pos_ > 0 ? buffer_[pos_ - 1] : previous_; }

  int Get() {
    if (pos_ == end_ && !Fill()) return kEnd;
    return buffer_[pos_++];
  }
  int Peek() {
    if (pos_ == end_ && !Fill()) return kEnd;
    return buffer_[pos_];
  }
  // Skips one byte if there is one ("skip one character").
  void SkipOne() { Get(); }

  // Copies up to `count` bytes into `out`; returns how many there were.
  size_t ReadBytes(void* out, size_t count);

  // "%x" into a 64-bit value: skips white space, then an optional sign, an
  // optional 0x prefix and hex digits, at most `width` characters in all
  // (after the white space).  Values wrap modulo 2^64; a minus sign negates.
  // False when no digit converts; nothing is stored then.
  bool ReadHex(uint64_t* value, size_t width = SIZE_MAX);
  bool ReadHex32(uint32_t* value);
  // The address form: eight "%4hx" conversions.  Returns how many converted
  // (stops at the first that does not).
  int ReadAddress(uint16_t out[8]);

  // "%Ns" with N = max_length: skips white space, then copies up to
  // max_length non-white-space bytes into `out` (which holds max_length + 1)
  // and NUL-terminates.  False, with `out` untouched, when the file ends
  // before a non-white-space byte.
  bool ReadToken(char* out, size_t max_length);

  // ReadTextField: reads up to the next tab or the end of the file, keeps
  // the first capacity-1 bytes in `field` and skips the rest, consumes the
  // tab and NUL-terminates.  CR and LF are ordinary bytes here.
  void ReadTextField(char* field, size_t capacity);

  // The bounded tail read: like ReadTextField but also stopped by CR or LF.
  // The terminator is consumed and returned (kEnd at the end of the file).
  int ReadTail(char* field, size_t capacity);

 private:
  bool Fill();
  // Copies bytes up to a stop byte into field (cut to capacity-1) and
  // NUL-terminates; returns the stop byte, consumed, or kEnd.
  template <bool kStopAtLineEnd>
  int ReadUntil(char* field, size_t capacity);

  std::FILE* file_;
  const unsigned char* memory_ = nullptr;  // the bytes of a cursor over memory
  uint64_t memory_offset_ = 0;             // their offset in the file
  size_t memory_size_ = 0;
  uint64_t base_ = 0;  // file offset of buffer_[0]
  uint64_t limit_ = UINT64_MAX;
  size_t pos_ = 0;
  size_t end_ = 0;
  int previous_ = kEnd;  // the last byte of the block before this one
  bool at_end_ = false;
  bool first_read_ = true;
  unsigned char buffer_[kBlockSize];
};

// True for the bytes "%x" and "%s" treat as white space.
constexpr bool IsScanSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Converts the text form of a 16-byte value into its bytes.  A token of
// fewer than 9 characters is the older 32-bit form: the 16 bytes are zeroed
// and the token's hex number goes into the first four, little-endian.  A
// longer token gives two hex digits per byte, first byte first; any other
// character, and every position past the token's end, counts as 0.
void DecodeValue16(const char* token, uint8_t out[16]);

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_LINE_PARSE_H_
