// Files on Windows: the CRT's shared streams and CopyFile.
#include "platform/win32/windows_headers.h"

#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include "platform/file_faults.h"
#include "platform/platform.h"

// The CRT exports tmpfile_s; some mingw-w64 headers do not declare it.
extern "C" errno_t __cdecl tmpfile_s(FILE** file);

namespace lorvan::platform {

std::FILE* OpenShared(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) return nullptr;
  std::FILE* file = _fsopen(path, mode, _SH_DENYNO);
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return file;
}

int MakeWritable(const char* path) {
  if (path == nullptr) return -1;
  return _chmod(path, _S_IREAD | _S_IWRITE) == 0 ? 0 : -1;
}

int ResizeFile(std::FILE* file, int64_t size) {
  if (file == nullptr || size < 0) return -1;
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) return -1;
  if (std::fflush(file) != 0) return -1;
  const int result = _chsize_s(_fileno(file), size) == 0 ? 0 : -1;
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return result;
}

bool WriteAt(std::FILE* file, int64_t offset, const void* data, size_t size) {
  if (file == nullptr || offset < 0 || (data == nullptr && size > 0)) return false;
  const int fd = _fileno(file);
  if (fd < 0) return false;
  const intptr_t os_handle = _get_osfhandle(fd);
  if (os_handle == -1 || os_handle == -2) return false;
  HANDLE handle = reinterpret_cast<HANDLE>(os_handle);
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError) return false;
  const bool short_write = fault == FileFault::kShortWrite;
  if (short_write) size /= 2;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD piece = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD written = 0;
    if (!WriteFile(handle, bytes, piece, &written, &at) || written == 0) return false;
    bytes += written;
    size -= written;
    offset += written;
  }
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return !short_write;
}

std::FILE* OpenTempFile() {
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) return nullptr;
  std::FILE* file = nullptr;
  if (tmpfile_s(&file) != 0) file = nullptr;
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return file;
}

bool CopyFileReplace(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return false;
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) return false;
  const bool ok = CopyFileA(from, to, FALSE) != 0;
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return ok;
}

}  // namespace lorvan::platform
