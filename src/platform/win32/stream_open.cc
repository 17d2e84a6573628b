// The debug log's text stream on Windows: the CRT's shared stream.
#include <share.h>

#include <cstdio>

#include "platform/file_faults.h"
#include "platform/platform.h"

namespace lorvan::platform {

std::FILE* OpenShared(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) return nullptr;
  std::FILE* file = _fsopen(path, mode, _SH_DENYNO);
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return file;
}

}  // namespace lorvan::platform
