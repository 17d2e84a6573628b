#include "logfile/line_parse.h"

#include <cstring>


namespace lorvan::logfile {
bool LineCursor::Seek(uint32_t offset) {
  pos_ = end_ = 0;
  previous_ = kEnd;
  base_ = offset;
  limit_ = UINT64_MAX;
  at_end_ = false;
  first_read_ = true;
  if (memory_ != nullptr) return offset >= memory_offset_;
  return file_ != nullptr;
}

bool LineCursor::Fill() {
  if (at_end_ || (file_ == nullptr && memory_ == nullptr)) return false;
  if (end_ > 0) previous_ = buffer_[end_ - 1];
  base_ += end_;
  pos_ = 0;
  end_ = 0;
  size_t want = first_read_ ? kFirstReadSize : kBlockSize;
  if (limit_ <= base_) {
    at_end_ = true;
    return false;
  }
  if (limit_ - base_ < want) want = static_cast<size_t>(limit_ - base_);
  if (memory_ != nullptr) {
    const uint64_t from = base_ - memory_offset_;
    const size_t held = from < memory_size_ ? memory_size_ - static_cast<size_t>(from) : 0;
    end_ = want < held ? want : held;
    if (end_ > 0) std::memcpy(buffer_, memory_ + from, end_);
  } else {
    const int64_t got = file_->ReadAt(base_, buffer_, want);
    end_ = got > 0 ? static_cast<size_t>(got) : 0;
  }
  first_read_ = false;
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

}  // namespace lorvan::logfile
