// Reading a log file through a window of one block: a byte inside the
// window is answered from memory, any other byte refills the window from
// there with one positioned read.  Forward scans with small steps
// therefore cost one read per block, never one per record.
#ifndef LORVAN_LOGFILE_BLOCK_READER_H_
#define LORVAN_LOGFILE_BLOCK_READER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file.h"

namespace lorvan::logfile {

class BlockReader {
 public:
  static constexpr int kEnd = -1;

  BlockReader(platform::File* file, size_t block) : file_(file), buffer_(block) {}
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // The byte at `offset`, or kEnd past the end of the file (or on a failed
  // read).
  int At(uint64_t offset) {
    if (offset >= start_ && offset - start_ < size_) return buffer_[offset - start_];
    if (ends_file_ && offset >= start_) return kEnd;
    if (!Fill(offset)) return kEnd;
    return size_ > 0 ? buffer_[0] : kEnd;
  }

  // "%x" at `offset` into a 64-bit value: white space skipped, an optional
  // sign, an optional 0x prefix, hex digits; a minus sign negates.  On
  // success *end is the offset after the last character used.
  bool Hex(uint64_t offset, uint64_t* value, uint64_t* end);

  // The record's "%x" length (kept to 32 bits, as an unsigned int takes
  // it) and, when `time` is given, the "%I64x" write time after it.
  bool LengthAndTime(uint64_t offset, uint32_t* length, uint64_t* time);

  // The strict start of a record line at `offset`: the length, a tab,
  // sixteen hex digits of write time and a tab, with no white space before
  // them, and a slot of that length that fits below `limit` and can hold at
  // least the two numbers and a line end.  The length has exactly eight
  // digits, or, with `unpadded_length` (Audit lines), one to eight.  This
  // is what the writer leaves at the start of every slot; a position inside
  // a line, in padding or in blanked space, or a few bytes into a record's
  // own zero-padded length, does not show it.
  bool RecordStart(uint64_t offset, uint64_t limit, bool unpadded_length, uint32_t* length,
                   uint64_t* time);

  // A padding line at `offset` (`length` - 2 tabs and CR LF; one tab for
  // 1; nothing for 0 when a record starts there, the file ends there or
  // `offset` is `limit`).  False when the bytes there are no padding line
  // that ends at or before `limit`.
  bool Padding(uint64_t offset, uint64_t limit, uint64_t* length);

  // True when the `length` bytes at `offset` are a padding line.
  bool PaddingOf(uint64_t offset, uint64_t length);

  // The number of tabs in a row from `offset`, stopping at `limit`.
  uint64_t TabsFrom(uint64_t offset, uint64_t limit);

  // True when the file holds `bytes` at `offset`: false when a byte
  // differs or the file ends first.
  bool Matches(uint64_t offset, const char* bytes, size_t length);

  // The file's bytes from `offset` on, `length` of them or fewer where the
  // file ends (*held says how many), when the window holds them; null when
  // it does not (the window does not move for this).  The bytes stay valid
  // until the window next moves.
  const unsigned char* Bytes(uint64_t offset, size_t length, size_t* held);

 private:
  bool Fill(uint64_t offset);
  // Makes the window hold `offset` (refilling there when it does not);
  // false when the file has no byte there.
  bool InWindow(uint64_t offset) {
    if (offset >= start_ && offset - start_ < size_) return true;
    if (ends_file_ && offset >= start_) return false;
    return Fill(offset) && size_ > 0;
  }

  platform::File* file_;
  std::vector<unsigned char> buffer_;
  uint64_t start_ = 0;
  size_t size_ = 0;
  bool ends_file_ = false;
};

// The smallest slot a record line can have: the two numbers with their
// tabs and the line end.
constexpr uint32_t kMinimumSlot = 1 + 1 + 16 + 1 + 2;

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_BLOCK_READER_H_
