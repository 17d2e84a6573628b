// Files on Windows: the CRT's shared streams, CopyFile and positioned
// ReadFile/WriteFile.
#include "platform/win32/windows_headers.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_faults.h"
#include "platform/platform.h"

namespace lorvan::platform {

// Opens, resizes, reads, writes, copies and deletes files while leaving them shared with other
// handles. Each operation that asks NextFileOperation for a fault does so before touching the
// file: kError fails it at once, kShortWrite does the same except in WriteAt, and kCrashAfter ends
// the process once the work is done. OpenForWriting adds a lock that turns away a second writer
// using the same function. ReadAt and WriteAt use the OS handle beneath the stream and bypass its
// buffer, so buffered data must be flushed before the two are mixed.
std::FILE* OpenShared(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) return nullptr;
  std::FILE* file = _fsopen(path, mode, _SH_DENYNO);
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return file;
}

namespace {

// The writer lock is a byte-range lock on one byte far beyond any data the
// file can hold: a range lock over the data would make other handles'
// reads of it fail.  Byte-range locks belong to the handle, so a second
// handle of the same process is refused as well, and the system removes
// them when the handle is closed or the process ends.
constexpr DWORD kWriterLockOffsetHigh = 0xFFFFFFFFu;

// kNotKept means the lock could not be placed for a reason other than a conflict; OpenForWriting
// then carries on without it.
enum class LockTaken { kYes, kHeldElsewhere, kNotKept };

LockTaken TakeWriterLock(int fd) {
  const intptr_t os_handle = _get_osfhandle(fd);
  if (os_handle == -1 || os_handle == -2) return LockTaken::kNotKept;
  OVERLAPPED at{};
  at.Offset = 0;
  at.OffsetHigh = kWriterLockOffsetHigh;
  if (LockFileEx(reinterpret_cast<HANDLE>(os_handle),
                 LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return LockTaken::kYes;
  }
  // With LOCKFILE_FAIL_IMMEDIATELY a conflict is reported as a lock violation instead of waiting
  // for the holder.
  return GetLastError() == ERROR_LOCK_VIOLATION ? LockTaken::kHeldElsewhere : LockTaken::kNotKept;
}

}  // namespace

// Opens first and locks second, because the lock needs a handle. `outcome` may be null; otherwise
// it stays kCannotOpen until a conflict or success is certain. Closing the returned stream also
// gives up the lock.
std::FILE* OpenForWriting(const char* path, bool create, WriterOpen* outcome) {
  WriterOpen ignored;
  if (outcome == nullptr) outcome = &ignored;
  *outcome = WriterOpen::kCannotOpen;
  if (path == nullptr) return nullptr;
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) return nullptr;
  // No _O_TRUNC here: the file is opened before the lock is tested, so truncating would destroy
  // the data of a writer that holds it. _O_NOINHERIT keeps child processes from inheriting the
  // handle.
  const int flags = _O_RDWR | _O_BINARY | _O_NOINHERIT | (create ? _O_CREAT : 0);
  int fd = -1;
  if (_sopen_s(&fd, path, flags, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0 || fd < 0) return nullptr;
  if (TakeWriterLock(fd) == LockTaken::kHeldElsewhere) {
    _close(fd);
    *outcome = WriterOpen::kHeldElsewhere;
    return nullptr;
  }
  // Once this succeeds the stream owns `fd` and fclose closes it; until then each failure path
  // must close `fd` itself.
  std::FILE* file = _fdopen(fd, "r+b");
  if (file == nullptr) {
    _close(fd);
    return nullptr;
  }
  *outcome = WriterOpen::kOpened;
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return file;
}

// Sets errno by hand on the paths that never reach the CRT, so a caller can read a reason there
// after those failures too.
std::FILE* OpenReadOnlyShared(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) {
    errno = EIO;
    return nullptr;
  }
  std::FILE* file = _fsopen(path, "rb", _SH_DENYNO);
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
  // Bytes still in the stream buffer would otherwise be written after the resize and could make
  // the file longer again.
  if (std::fflush(file) != 0) return -1;
  const int result = _chsize_s(_fileno(file), size) == 0 ? 0 : -1;
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return result;
}

// Returns true only when all bytes were written; after false, a leading part may already be in the
// file. A size of 0 succeeds without a write.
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
  // A short write stores the first half and still reports failure: of 4096 bytes, 2048 are written
  // and the result is false.
  if (short_write) size /= 2;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // WriteFile takes a 32-bit length, so a larger size_t must be split; 2.5 GiB goes out as
    // pieces of 1, 1 and 0.5 GiB.
    const DWORD piece = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    OVERLAPPED at{};
    // The 64-bit offset travels as two halves: 0x123456789 gives Offset 0x23456789 and OffsetHigh
    // 1.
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

// Returns the bytes read, which are fewer than `size` when the file ends first, or -1 on an error,
// even if earlier pieces were read.
int64_t ReadAt(std::FILE* file, int64_t offset, void* data, size_t size) {
  if (file == nullptr || offset < 0 || (data == nullptr && size > 0)) return -1;
  const int fd = _fileno(file);
  if (fd < 0) return -1;
  const intptr_t os_handle = _get_osfhandle(fd);
  if (os_handle == -1 || os_handle == -2) return -1;
  HANDLE handle = reinterpret_cast<HANDLE>(os_handle);
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) return -1;
  char* bytes = static_cast<char*>(data);
  int64_t total = 0;
  while (size > 0) {
    const DWORD piece = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD got = 0;
    if (!ReadFile(handle, bytes, piece, &got, &at)) {
      // A positioned read at the end of the file may fail with this code instead of succeeding
      // with 0 bytes, so both count as the end. For 80 bytes at offset 60 of a 100-byte file, the
      // first read gets 40, the next finds the end, and 40 is returned.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;
    bytes += got;
    size -= got;
    offset += got;
    total += got;
  }
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return total;
}

// Asks the descriptor, so bytes still in the stream buffer are not counted.
int64_t FileSize(std::FILE* file) {
  if (file == nullptr) return -1;
  const int fd = _fileno(file);
  if (fd < 0) return -1;
  return _filelengthi64(fd);
}

// A directory counts as existing too, since any readable attributes will do.
bool FileExists(const char* path) {
  return path != nullptr && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

std::FILE* CreateScratchFile(const char* path) {
  if (path == nullptr) return nullptr;
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) return nullptr;
  // The result is ignored because the file is often absent; if an old one cannot be deleted, "w+b"
  // still empties it or the open fails.
  DeleteFileA(path);
  std::FILE* file = _fsopen(path, "w+b", _SH_DENYNO);
  // Unbuffered, so stream writes reach the system at once and ReadAt and FileSize see them without
  // a flush.
  if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return file;
}

bool RemoveFile(const char* path) {
  if (path == nullptr) return false;
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) return false;
  const bool ok = DeleteFileA(path) != 0;
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return ok;
}

bool SyncFile(std::FILE* file) {
  if (file == nullptr) return false;
  const int fd = _fileno(file);
  if (fd < 0) return false;
  const intptr_t os_handle = _get_osfhandle(fd);
  if (os_handle == -1 || os_handle == -2) return false;
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) return false;
  const bool ok = FlushFileBuffers(reinterpret_cast<HANDLE>(os_handle)) != 0;
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return ok;
}

bool SyncFolderOf(const char* path) {
  // NTFS makes the creation and removal of a file durable with the
  // file system's own journal; there is no folder to flush.
  return path != nullptr;
}

bool CopyFileReplace(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return false;
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) return false;
  // FALSE lets an existing target be overwritten.
  const bool ok = CopyFileA(from, to, FALSE) != 0;
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return ok;
}

}  // namespace lorvan::platform
