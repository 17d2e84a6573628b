// The real file system on Windows: handles opened with CreateFile, shared
// for reading and writing as _fsopen's _SH_DENYNO shares them, read and
// written with positioned ReadFile/WriteFile, and never inherited by a
// child process.
#include "platform/win32/windows_headers.h"

#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/file_system.h"

namespace lorvan::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

class Win32File : public File {
 public:
  explicit Win32File(HANDLE handle) : handle_(handle) {}
  ~Win32File() override { CloseHandle(handle_); }

  int64_t ReadAt(uint64_t offset, void* data, size_t size) override {
    if (data == nullptr && size > 0) return -1;
    char* bytes = static_cast<char*>(data);
    int64_t total = 0;
    while (size > 0) {
      const DWORD piece = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
      OVERLAPPED at = At(offset);
      DWORD got = 0;
      if (!ReadFile(handle_, bytes, piece, &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        return -1;
      }
      if (got == 0) break;
      bytes += got;
      size -= got;
      offset += got;
      total += got;
    }
    return total;
  }

  bool WriteAt(uint64_t offset, const void* data, size_t size) override {
    if (data == nullptr && size > 0) return false;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
      const DWORD piece = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
      OVERLAPPED at = At(offset);
      DWORD written = 0;
      if (!WriteFile(handle_, bytes, piece, &written, &at) || written == 0) return false;
      bytes += written;
      size -= written;
      offset += written;
    }
    return true;
  }

  int64_t Size() override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_, &size)) return -1;
    return static_cast<int64_t>(size.QuadPart);
  }

  bool Truncate(uint64_t size) override {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN) && SetEndOfFile(handle_);
  }

  bool Sync() override { return FlushFileBuffers(handle_) != 0; }

 private:
  const HANDLE handle_;
};

// errno for the failed CreateFile, as the CRT's opens set it.
void SetErrnoFromLastError() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    default:
      errno = EIO;
      break;
  }
}

std::unique_ptr<File> Open(const std::string& path, DWORD access, DWORD disposition) {
  HANDLE handle = CreateFileA(path.c_str(), access, kShareAll, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return nullptr;
  }
  return std::make_unique<Win32File>(handle);
}

// The writer lock is a byte-range lock on one byte far beyond any data the
// file can hold: a range lock over the data would make other handles'
// reads of it fail.  Byte-range locks belong to the handle, so a second
// handle of the same process is refused as well, and the system removes
// them when the handle is closed or the process ends.
constexpr DWORD kWriterLockOffsetHigh = 0xFFFFFFFFu;

enum class LockTaken { kYes, kHeldElsewhere, kNotKept };

LockTaken TakeWriterLock(HANDLE handle) {
  OVERLAPPED at{};
  at.Offset = 0;
  at.OffsetHigh = kWriterLockOffsetHigh;
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return LockTaken::kYes;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION ? LockTaken::kHeldElsewhere : LockTaken::kNotKept;
}

class Win32FileSystem : public FileSystem {
 public:
  std::unique_ptr<File> OpenShared(const std::string& path, SharedOpen how) override {
    const DWORD disposition = how == SharedOpen::kExisting ? OPEN_EXISTING
                              : how == SharedOpen::kCreate ? OPEN_ALWAYS
                                                           : CREATE_ALWAYS;
    return Open(path, GENERIC_READ | GENERIC_WRITE, disposition);
  }

  std::unique_ptr<File> OpenReadOnly(const std::string& path) override {
    return Open(path, GENERIC_READ, OPEN_EXISTING);
  }

  std::unique_ptr<File> OpenForWriting(const std::string& path, bool create,
                                       WriterOpen* outcome) override {
    WriterOpen ignored;
    if (outcome == nullptr) outcome = &ignored;
    *outcome = WriterOpen::kCannotOpen;
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    if (TakeWriterLock(handle) == LockTaken::kHeldElsewhere) {
      CloseHandle(handle);
      *outcome = WriterOpen::kHeldElsewhere;
      return nullptr;
    }
    *outcome = WriterOpen::kOpened;
    return std::make_unique<Win32File>(handle);
  }

  std::unique_ptr<File> CreateScratch(const std::string& path) override {
    DeleteFileA(path.c_str());
    return Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  }

  bool Exists(const std::string& path) override {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  bool Remove(const std::string& path) override { return DeleteFileA(path.c_str()) != 0; }

  bool CopyReplace(const std::string& from, const std::string& to) override {
    return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
  }

  bool MakeWritable(const std::string& path) override {
    return _chmod(path.c_str(), _S_IREAD | _S_IWRITE) == 0;
  }

  // NTFS keeps a folder's entries with the file's own metadata.
  bool SyncDirectory(const std::string&) override { return true; }
};

}  // namespace

FileSystem* RealFileSystem() {
  static Win32FileSystem* real = new Win32FileSystem;
  return real;
}

}  // namespace lorvan::platform
