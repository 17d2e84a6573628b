// Durable replacement of a small file on Windows: write, FlushFileBuffers,
// MoveFileEx with write-through (which also makes the rename last).
#include "platform/durable_file.h"

#include "platform/win32/windows_headers.h"

namespace lorvan::platform {

bool ReplaceFileDurably(const std::string& path, const void* data, size_t size) {
  const std::string temporary = path + ".tmp";
  HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const char* at = static_cast<const char*>(data);
  bool written = true;
  while (written && size > 0) {
    const DWORD chunk = size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
    DWORD wrote = 0;
    written = WriteFile(file, at, chunk, &wrote, nullptr) && wrote == chunk;
    at += chunk;
    size -= chunk;
  }
  written = written && FlushFileBuffers(file);
  const bool closed = CloseHandle(file) != 0;
  if (!written || !closed ||
      !MoveFileExA(temporary.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileA(temporary.c_str());
    return false;
  }
  return true;
}

bool ReadSmallFile(const std::string& path, size_t limit, std::string* contents, bool* missing) {
  *missing = false;
  contents->clear();
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE |
                            FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return false;
  }
  char buffer[4096];
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    contents->append(buffer, got);
    if (contents->size() > limit) {
      ok = false;
      break;
    }
  }
  CloseHandle(file);
  return ok;
}

}  // namespace lorvan::platform
