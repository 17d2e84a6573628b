// The debug log's text stream on POSIX: a stdio stream over a descriptor
// opened like fopen's modes, created owner read/write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_faults.h"
#include "platform/platform.h"

namespace lorvan::platform {
namespace {

// The open(2) flags of an fopen mode ("r", "w+b", "ab", ...); -1 when the
// mode is not one.
int OpenFlags(const char* mode) {
  if (mode == nullptr) return -1;
  bool plus = false;
  for (const char* c = mode + 1; *c != '\0'; ++c) {
    if (*c == '+') plus = true;
  }
  switch (mode[0]) {
    case 'r':
      return plus ? O_RDWR : O_RDONLY;
    case 'w':
      return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a':
      return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default:
      return -1;
  }
}

}  // namespace

std::FILE* OpenShared(const char* path, const char* mode) {
  if (path == nullptr) return nullptr;
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) return nullptr;
  const int flags = OpenFlags(mode);
  if (flags < 0) return nullptr;
  int fd;
  do {
    fd = open(path, flags, S_IRUSR | S_IWUSR);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, mode);
  if (file == nullptr) close(fd);
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return file;
}

}  // namespace lorvan::platform
