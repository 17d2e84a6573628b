// Writes and flushes through a stdio stream: the same standard calls on
// every platform, counted by the fault seam like the layer's other file
// operations.
#include <cstdio>

#include "platform/file_faults.h"
#include "platform/platform.h"

namespace lorvan::platform {

bool WriteStream(std::FILE* file, const void* data, size_t size) {
  if (file == nullptr || (data == nullptr && size > 0)) return false;
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError) return false;
  const bool short_write = fault == FileFault::kShortWrite;
  const size_t want = short_write ? size / 2 : size;
  const bool ok = std::fwrite(data, 1, want, file) == want && std::ferror(file) == 0;
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return ok && !short_write;
}

bool FlushStream(std::FILE* file) {
  if (file == nullptr) return false;
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) return false;
  const bool ok = std::fflush(file) == 0;
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return ok;
}

}  // namespace lorvan::platform
