#include "extension/data_area_scan.h"

#include <algorithm>
#include <cstring>

#include "extension/entry_line.h"
#include "platform/platform.h"

namespace lorvan::extension {
namespace {

// The size of one read, and the longest line the buffered loop in ScanDataArea accepts.
constexpr size_t kWindow = 32768;
// Offsets and lengths of lines are 32-bit signed quantities.
constexpr int64_t kMaxOffset = 0x7fffffff;

// The length of the whole line that starts at `position`, or 0.
uint64_t LineAt(FileWindow& window, int64_t position, bool* inner_line_feed) {
  size_t available = 0;
  const char* prefix = window.Bytes(position, kPrefixLength + 1, &available);
  if (prefix == nullptr || available < kPrefixLength + 1) return 0;
  const uint64_t length = AnnouncedLineLength(prefix);
  if (length == 0 || position + static_cast<int64_t>(length) > kMaxOffset) return 0;
  const int64_t end = position + static_cast<int64_t>(length);
  // Testing the line end first spares a walk through the data when the announced length is wrong.
  // The negative results of At fail this test too.
  if (window.At(end - 2) != '\r' || window.At(end - 1) != '\n') return 0;
  // A LF inside the data: look only when the line is whole.
  for (int64_t at = position + kPrefixLength + 1; at < end - 2;) {
    const char* bytes = window.Bytes(at, 1, &available);
    if (bytes == nullptr || available == 0) return 0;
    const size_t count = std::min<size_t>(available, static_cast<size_t>(end - 2 - at));
    if (std::memchr(bytes, '\n', count) != nullptr) {
      *inner_line_feed = true;
      break;
    }
    at += static_cast<int64_t>(count);
  }
  return window.failed() ? 0 : length;
}

}  // namespace

FileWindow::FileWindow(platform::File* file) : file_(file), buffer_(new char[kWindow]) {}

bool FileWindow::Fill(int64_t position) {
  if (failed_) return false;
  const int64_t got = file_->ReadAt(position, buffer_.get(), kWindow);
  if (got < 0) {
    failed_ = true;
    length_ = 0;
    return false;
  }
  base_ = position;
  length_ = static_cast<size_t>(got);
  if (length_ < kWindow) end_ = position + got;
  return true;
}

int FileWindow::At(int64_t position) {
  if (position < base_ || position >= base_ + static_cast<int64_t>(length_)) {
    if (end_ >= 0 && position >= end_) return -1;
    if (!Fill(position)) return -2;
    if (length_ == 0) return -1;
  }
  // The cast keeps a byte 0xff at 255, apart from the -1 that means the end.
  return static_cast<unsigned char>(buffer_[static_cast<size_t>(position - base_)]);
}

const char* FileWindow::Bytes(int64_t position, size_t at_least, size_t* available) {
  if (at_least > kWindow) at_least = kWindow;
  const int64_t held_end = base_ + static_cast<int64_t>(length_);
  // While end_ is unknown the file may go on, so a short remainder is worth a refill. Once the
  // buffer reaches end_, the caller can get fewer than at_least bytes and must check *available.
  const bool more_in_file = end_ < 0 || held_end < end_;
  if (position < base_ || position >= held_end ||
      (position + static_cast<int64_t>(at_least) > held_end && more_in_file)) {
    if (end_ >= 0 && position >= end_) return nullptr;
    if (!Fill(position)) return nullptr;
    if (length_ == 0) return nullptr;
  }
  const size_t offset = static_cast<size_t>(position - base_);
  *available = length_ - offset;
  return buffer_.get() + offset;
}

DataAreaScan ScanDataArea(platform::File* file, uint32_t data_start, size_t expected_lines) {
  DataAreaScan scan;
  scan.lines.reserve(expected_lines);
  FileWindow window(file);
  int64_t position = data_start;
  for (;;) {
    // Lines that fit the buffer are read straight from it.
    size_t available = 0;
    const char* bytes = window.Bytes(position, kPrefixLength + 1, &available);
    size_t i = 0;
    while (bytes != nullptr) {
      while (i < available && bytes[i] == ' ') ++i;
      if (available - i < kPrefixLength + 1) {
        if (i == 0) break;
        position += static_cast<int64_t>(i);
        i = 0;
        bytes = window.Bytes(position, kPrefixLength + 1, &available);
        continue;
      }
      const uint64_t length = AnnouncedLineLength(bytes + i);
      if (length == 0 || position + static_cast<int64_t>(i + length) > kMaxOffset) break;
      if (length > available - i) {
        if (i == 0 || length > kWindow) break;
        // Refill from the line's start so that it lies wholly in the buffer.
        position += static_cast<int64_t>(i);
        i = 0;
        bytes = window.Bytes(position, static_cast<size_t>(length), &available);
        continue;
      }
      const char* line = bytes + i;
      if (line[length - 2] != '\r' || line[length - 1] != '\n') break;
      if (std::memchr(line + kPrefixLength + 1, '\n', length - kLineOverhead) != nullptr) {
        scan.inner_line_feed = true;
      }
      scan.lines.push_back({static_cast<uint32_t>(position + static_cast<int64_t>(i)),
                            static_cast<uint32_t>(length)});
      i += length;
    }
    position += static_cast<int64_t>(i);
    int c = window.At(position);
    while (c == ' ') c = window.At(++position);
    if (c < 0) break;
    const uint64_t length = LineAt(window, position, &scan.inner_line_feed);
    if (length > 0) {
      scan.lines.push_back({static_cast<uint32_t>(position), static_cast<uint32_t>(length)});
      position += static_cast<int64_t>(length);
      continue;
    }
    if (window.failed()) break;
    // Damage reaches up to the next whole line, which follows a space or a
    // line feed, or up to the end of the file.
    const int64_t start = position;
    int previous = c;
    for (++position;; ++position) {
      c = window.At(position);
      if (c < 0) break;
      if ((previous == ' ' || previous == '\n') && c != ' ' &&
          LineAt(window, position, &scan.inner_line_feed) > 0) {
        break;
      }
      if (window.failed()) break;
      previous = c;
    }
    if (window.failed()) break;
    if (start < kMaxOffset) {
      const int64_t end = position < kMaxOffset ? position : kMaxOffset;
      scan.damage.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(end - start)});
    }
  }
  scan.read_failed = window.failed();
  scan.file_end = position;
  return scan;
}

}  // namespace lorvan::extension
