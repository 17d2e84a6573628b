// Files on POSIX: streams shared like _fsopen's, created owner read/write.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_faults.h"
#include "platform/platform.h"

namespace lorvan::platform {
namespace {

// Opens, locks, reads, writes, resizes, syncs, copies and removes files through POSIX calls,
// handing them out as stdio streams. Most operations check their arguments, then draw one fault
// from internal::NextFileOperation before touching the file, so a call refused for a null path
// uses up no fault. kError fails the operation at once, and kCrashAfter ends the process once its
// system calls are done. The positioned reads and writes, the resize and the sync take the
// descriptor back out of the stream with fileno. MakeWritable, FileSize and FileExists draw no
// fault.
constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;

// The open(2) flags of an fopen mode ("r", "w+b", "ab", ...); -1 when the
// mode is not one.
int OpenFlags(const char* mode) {
  if (mode == nullptr) return -1;
  bool plus = false;
  // The '+' may stand anywhere after the first letter: "w+b" and "wb+" both give O_RDWR | O_CREAT
  // | O_TRUNC. Other letters, such as 'b', change nothing here.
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

// A signal can interrupt open before it has a descriptor, so EINTR means try again. The mode
// counts only when O_CREAL is among the flags, which is why plain reads pass 0.
int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// write may take fewer bytes than asked: if 40000 of 65536 go out, the loop comes round with the
// remaining 25536.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Declared ahead because CopyFileReplace calls it before its definition in the second unnamed
// namespace.
bool CopyWhole(const char* from, const char* to);

// kNotKept means that neither kind of lock could be had for a reason other than another holder.
// OpenForWriting refuses only on kHeldElsewhere and goes on without a lock on kNotKept.
enum class LockTaken { kYes, kHeldElsewhere, kNotKept };

// An exclusive lock on the whole file that belongs to the open file
// description: an open-file-description lock where the kernel has them,
// else flock.  Either kind is released when the description is closed,
// also by the death of the process, and a second open of the same file in
// the same process is refused as well (a process-wide POSIX record lock
// would not refuse it).
LockTaken TakeWriterLock(int fd) {
#if defined(F_OFD_SETLK)
  // The braces zero every field: l_pid must be 0 for an open-file-description lock, or the kernel
  // answers EINVAL.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  // Length 0 reaches to the end of the file however far it grows, so bytes appended later are
  // covered too.
  whole.l_len = 0;
  int result;
  do {
    result = fcntl(fd, F_OFD_SETLK, &whole);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return LockTaken::kYes;
  if (errno == EAGAIN || errno == EACCES) return LockTaken::kHeldElsewhere;
  if (errno != EINVAL) return LockTaken::kNotKept;
  // EINVAL: a kernel without open-file-description locks.
#endif
  int taken;
  do {
    taken = flock(fd, LOCK_EX | LOCK_NB);
  } while (taken != 0 && errno == EINTR);
  if (taken == 0) return LockTaken::kYes;
  return errno == EWOULDBLOCK ? LockTaken::kHeldElsewhere : LockTaken::kNotKept;
}

}  // namespace

std::FILE* OpenShared(const char* path, const char* mode) {
  if (path == nullptr) return nullptr;
  const FileFault fault = internal::NextFileOperation();
  // Nothing is written here that could be cut short, so kShortWrite counts as a plain error.
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) return nullptr;
  const int flags = OpenFlags(mode);
  if (flags < 0) return nullptr;
  const int fd = OpenRetrying(path, flags, kOwnerReadWrite);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, mode);
  // The stream owns the descriptor only once fdopen succeeds; until then it must be closed here.
  if (file == nullptr) close(fd);
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return file;
}

std::FILE* OpenForWriting(const char* path, bool create, WriterOpen* outcome) {
  WriterOpen ignored;
  // With a stand-by target the rest can set the outcome without testing for null. It starts as
  // kCannotOpen, so the early returns below need not set it.
  if (outcome == nullptr) outcome = &ignored;
  *outcome = WriterOpen::kCannotOpen;
  if (path == nullptr) return nullptr;
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) return nullptr;
  // No O_TRUNC: the lock comes after the open, so a writer about to be refused would already have
  // emptied the holder's file.
  const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
  const int fd = OpenRetrying(path, flags, kOwnerReadWrite);
  if (fd < 0) return nullptr;
  if (TakeWriterLock(fd) == LockTaken::kHeldElsewhere) {
    close(fd);
    *outcome = WriterOpen::kHeldElsewhere;
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "r+b");
  if (file == nullptr) {
    close(fd);
    return nullptr;
  }
  *outcome = WriterOpen::kOpened;
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return file;
}

std::FILE* OpenReadOnlyShared(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) {
    // No system call has failed at this point, so errno is set by hand to give the caller a
    // reason.
    errno = EIO;
    return nullptr;
  }
  const int fd = OpenRetrying(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    // close may overwrite errno, and the caller should see why fdopen failed.
    const int error = errno;
    close(fd);
    errno = error;
  }
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return file;
}

int MakeWritable(const char* path) {
  if (path == nullptr) return -1;
  struct stat status {};
  if (stat(path, &status) != 0) return -1;
  // The mask keeps the permission, set-id and sticky bits and drops the file type: 0100444 becomes
  // 0444, then 0644 with owner read/write added.
  return chmod(path, (status.st_mode & 07777) | kOwnerReadWrite) == 0 ? 0 : -1;
}

int ResizeFile(std::FILE* file, int64_t size) {
  if (file == nullptr || size < 0) return -1;
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) return -1;
  // Buffered bytes go out before the cut; flushed afterwards, they could make the file longer
  // again.
  if (std::fflush(file) != 0) return -1;
  const int result = ftruncate(fileno(file), static_cast<off_t>(size)) == 0 ? 0 : -1;
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return result;
}

bool WriteAt(std::FILE* file, int64_t offset, const void* data, size_t size) {
  if (file == nullptr || offset < 0 || (data == nullptr && size > 0)) return false;
  const int fd = fileno(file);
  if (fd < 0) return false;
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError) return false;
  const bool short_write = fault == FileFault::kShortWrite;
  // A short write really puts the first half in the file and then reports failure: of 101 bytes,
  // 50 are written and the result is false.
  if (short_write) size /= 2;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // pwrite goes past the stream's buffer and leaves the file position alone.
    const ssize_t written = pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // No progress without an error would otherwise loop forever.
    if (written == 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
    offset += written;
  }
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return !short_write;
}

int64_t ReadAt(std::FILE* file, int64_t offset, void* data, size_t size) {
  if (file == nullptr || offset < 0 || (data == nullptr && size > 0)) return -1;
  const int fd = fileno(file);
  if (fd < 0) return -1;
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) return -1;
  char* bytes = static_cast<char*>(data);
  int64_t total = 0;
  while (size > 0) {
    const ssize_t got = pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // The end of the file is no error: 8 bytes asked at offset 6 of a 10-byte file return 4, and a
    // read starting past the end returns 0.
    if (got == 0) break;
    bytes += got;
    size -= static_cast<size_t>(got);
    offset += got;
    total += got;
  }
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return total;
}

int64_t FileSize(std::FILE* file) {
  if (file == nullptr) return -1;
  struct stat status {};
  if (fstat(fileno(file), &status) != 0) return -1;
  return static_cast<int64_t>(status.st_size);
}

bool FileExists(const char* path) {
  struct stat status {};
  // lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
  return path != nullptr && lstat(path, &status) == 0;
}

std::FILE* CreateScratchFile(const char* path) {
  if (path == nullptr) return nullptr;
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) return nullptr;
  // Created afresh and exclusively, so that no earlier file's rights and no
  // link planted at the name carry over.
  unlink(path);
  std::FILE* file = nullptr;
  // O_EXCL makes the open fail if the name is still there, for instance because unlink could not
  // remove it; the result is then null.
  const int fd = OpenRetrying(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              kOwnerReadWrite);
  if (fd >= 0) {
    fchmod(fd, kOwnerReadWrite);  // whatever the umask let through
    file = fdopen(fd, "w+b");
    if (file == nullptr) {
      close(fd);
    } else {
      // Unbuffered, so stdio writes reach the descriptor at once. setvbuf has to come before any
      // other use of the stream.
      std::setvbuf(file, nullptr, _IONBF, 0);
    }
  }
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return file;
}

bool RemoveFile(const char* path) {
  if (path == nullptr) return false;
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) return false;
  const bool ok = unlink(path) == 0;
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return ok;
}

bool CopyFileReplace(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return false;
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) return false;
  const bool ok = CopyWhole(from, to);
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return ok;
}

bool SyncFile(std::FILE* file) {
  if (file == nullptr) return false;
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) return false;
  int result;
  do {
    // fdatasync covers what has reached the descriptor, not bytes still in the stream's buffer.
    result = fdatasync(fileno(file));
  } while (result != 0 && errno == EINTR);
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return result == 0;
}

// A file's name is an entry in its folder, so making a creation or removal last takes a sync of
// the folder besides that of the file.
bool SyncFolderOf(const char* path) {
  if (path == nullptr) return false;
  const FileFault fault = internal::NextFileOperation();
  if (fault == FileFault::kError || fault == FileFault::kShortWrite) return false;
  std::string folder(path);
  const size_t slash = folder.find_last_of('/');
  // "a.db" gives ".", "/a.db" gives "/" and "/var/x/a.db" gives "/var/x".
  folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
  bool ok = false;
  const int fd = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd >= 0) {
    int result;
    do {
      result = fsync(fd);
    } while (result != 0 && errno == EINTR);
    // A folder that cannot be synced (some file systems refuse) keeps its
    // entries as the file system does.
    ok = result == 0 || errno == EINVAL;
    // Closed only after ok has looked at errno, which close may change.
    close(fd);
  }
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
  return ok;
}

namespace {

bool CopyWhole(const char* from, const char* to) {
  // The source is opened first, so a missing one leaves the target untouched. Device and inode are
  // compared rather than names, which also catches hard and symbolic links to the same file.
  const int in = OpenRetrying(from, O_RDONLY, 0);
  if (in < 0) return false;
  struct stat source {};
  struct stat target {};
  // Copying a file onto itself would truncate it first: refuse, as Windows does.
  if (fstat(in, &source) != 0 ||
      (stat(to, &target) == 0 && source.st_dev == target.st_dev && source.st_ino == target.st_ino)) {
    close(in);
    return false;
  }
  // The target's old content is gone from here on, so a later failure can leave it with only part
  // of the source. An existing target keeps its own rights.
  const int out = OpenRetrying(to, O_WRONLY | O_CREAT | O_TRUNC, kOwnerReadWrite);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!WriteAll(out, buffer, static_cast<size_t>(got))) {
      ok = false;
      break;
    }
  }
  close(in);
  // Some file systems report a failed write only at close, so its result counts towards success.
  if (close(out) != 0) ok = false;
  return ok;
}

}  // namespace

}  // namespace lorvan::platform
