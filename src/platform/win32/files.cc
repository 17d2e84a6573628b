// Files on Windows: the CRT's shared streams and CopyFile.
#include "platform/win32/windows_headers.h"

#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include "platform/platform.h"

// The CRT exports tmpfile_s; some mingw-w64 headers do not declare it.
extern "C" errno_t __cdecl tmpfile_s(FILE** file);

namespace lorvan::platform {

std::FILE* OpenShared(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  return _fsopen(path, mode, _SH_DENYNO);
}

int MakeWritable(const char* path) {
  if (path == nullptr) return -1;
  return _chmod(path, _S_IREAD | _S_IWRITE) == 0 ? 0 : -1;
}

int ResizeFile(std::FILE* file, int64_t size) {
  if (file == nullptr || size < 0) return -1;
  if (std::fflush(file) != 0) return -1;
  return _chsize_s(_fileno(file), size) == 0 ? 0 : -1;
}

std::FILE* OpenTempFile() {
  std::FILE* file = nullptr;
  if (tmpfile_s(&file) != 0) return nullptr;
  return file;
}

bool CopyFileReplace(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return false;
  return CopyFileA(from, to, FALSE) != 0;
}

}  // namespace lorvan::platform
