// Reading the bytes of one record line of a main log file.
//
// LineCursor reads forward from one position through a block buffer of its
// own, so a record costs as many positioned block reads as its bytes need.  The bytes it reads are decoded by record_parse.h.
#ifndef LORVAN_LOGFILE_LINE_PARSE_H_
#define LORVAN_LOGFILE_LINE_PARSE_H_

#include <cstddef>
#include <cstdint>

#include "platform/file.h"

namespace lorvan::logfile {

class LineCursor {
 public:
  // What Previous returns before any byte.
  static constexpr int kEnd = -1;
  static constexpr size_t kBlockSize = 8192;
  // The first read after a seek is smaller: most lines are far shorter
  // than a block, and a line needing more continues with whole blocks.
  static constexpr size_t kFirstReadSize = 1024;

  explicit LineCursor(platform::File* file) : file_(file) {}
  // A cursor over bytes already read: `size` bytes of a file from
  // `offset` on, as if the file ended after them.
  LineCursor(const unsigned char* bytes, size_t size, uint64_t offset)
      : file_(nullptr), memory_(bytes), memory_offset_(offset), memory_size_(size) {}
  LineCursor(const LineCursor&) = delete;
  LineCursor& operator=(const LineCursor&) = delete;

  // Positions the cursor at `offset`; false for a cursor without a file,
  // or over memory that starts after `offset`.  Clears any limit.
  bool Seek(uint32_t offset);
  // Makes the file look as if it ended at `end` (an offset at or after the
  // cursor's position): no byte there or beyond is read.
  void SetLimit(uint64_t end) { limit_ = end; }
  // The file offset of the next byte ReadBytes would return.
  uint64_t Position() const { return base_ + pos_; }
  // The byte just before Position() if the cursor has read it, else kEnd.
  int Previous() const { return pos_ > 0 ? buffer_[pos_ - 1] : previous_; }

  // Copies up to `count` bytes into `out`; returns how many there were.
  size_t ReadBytes(void* out, size_t count);

 private:
  bool Fill();
  platform::File* file_;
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

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_LINE_PARSE_H_
