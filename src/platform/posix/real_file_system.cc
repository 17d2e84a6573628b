// The real file system on POSIX: descriptors read and written with
// pread/pwrite, files created owner read/write, the writer lock an
// open-file-description lock (or flock), and no descriptor inherited by a
// child process.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_system.h"

namespace lorvan::platform {
namespace {

constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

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

class PosixFile : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { close(fd_); }

  int64_t ReadAt(uint64_t offset, void* data, size_t size) override {
    if (data == nullptr && size > 0) return -1;
    char* bytes = static_cast<char*>(data);
    int64_t total = 0;
    while (size > 0) {
      const ssize_t got = pread(fd_, bytes, size, static_cast<off_t>(offset));
      if (got < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (got == 0) break;
      bytes += got;
      size -= static_cast<size_t>(got);
      offset += static_cast<uint64_t>(got);
      total += got;
    }
    return total;
  }

  bool WriteAt(uint64_t offset, const void* data, size_t size) override {
    if (data == nullptr && size > 0) return false;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t written = pwrite(fd_, bytes, size, static_cast<off_t>(offset));
      if (written < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (written == 0) return false;
      bytes += written;
      size -= static_cast<size_t>(written);
      offset += static_cast<uint64_t>(written);
    }
    return true;
  }

  int64_t Size() override {
    struct stat status {};
    if (fstat(fd_, &status) != 0) return -1;
    return static_cast<int64_t>(status.st_size);
  }

  bool Truncate(uint64_t size) override {
    int result;
    do {
      result = ftruncate(fd_, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return result == 0;
  }

  bool Sync() override {
    int result;
    do {
      result = fdatasync(fd_);
    } while (result != 0 && errno == EINTR);
    return result == 0;
  }

 private:
  const int fd_;
};

std::unique_ptr<File> Wrap(int fd) {
  if (fd < 0) return nullptr;
  return std::make_unique<PosixFile>(fd);
}

enum class LockTaken { kYes, kHeldElsewhere, kNotKept };

// An exclusive lock on the whole file that belongs to the open file
// description: an open-file-description lock where the kernel has them,
// else flock.  Either kind is released when the description is closed,
// also by the death of the process, and a second open of the same file in
// the same process is refused as well (a process-wide POSIX record lock
// would not refuse it).
LockTaken TakeWriterLock(int fd) {
#if defined(F_OFD_SETLK)
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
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

bool CopyWhole(const char* from, const char* to) {
  const int in = OpenRetrying(from, O_RDONLY | O_CLOEXEC, 0);
  if (in < 0) return false;
  struct stat source {};
  struct stat target {};
  // Copying a file onto itself would truncate it first: refuse, as Windows does.
  if (fstat(in, &source) != 0 ||
      (stat(to, &target) == 0 && source.st_dev == target.st_dev && source.st_ino == target.st_ino)) {
    close(in);
    return false;
  }
  const int out = OpenRetrying(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kOwnerReadWrite);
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
  if (close(out) != 0) ok = false;
  return ok;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

class PosixFileSystem : public FileSystem {
 public:
  std::unique_ptr<File> OpenShared(const std::string& path, SharedOpen how) override {
    int flags = O_RDWR | O_CLOEXEC;
    if (how == SharedOpen::kCreate) flags |= O_CREAT;
    if (how == SharedOpen::kTruncate) flags |= O_CREAT | O_TRUNC;
    return Wrap(OpenRetrying(path.c_str(), flags, kOwnerReadWrite));
  }

  std::unique_ptr<File> OpenReadOnly(const std::string& path) override {
    return Wrap(OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
  }

  std::unique_ptr<File> OpenForWriting(const std::string& path, bool create,
                                       WriterOpen* outcome) override {
    WriterOpen ignored;
    if (outcome == nullptr) outcome = &ignored;
    *outcome = WriterOpen::kCannotOpen;
    const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    const int fd = OpenRetrying(path.c_str(), flags, kOwnerReadWrite);
    if (fd < 0) return nullptr;
    if (TakeWriterLock(fd) == LockTaken::kHeldElsewhere) {
      close(fd);
      *outcome = WriterOpen::kHeldElsewhere;
      return nullptr;
    }
    *outcome = WriterOpen::kOpened;
    return Wrap(fd);
  }

  std::unique_ptr<File> CreateScratch(const std::string& path) override {
    // Created afresh and exclusively, so that no earlier file's rights and
    // no link planted at the name carry over.
    unlink(path.c_str());
    const int fd = OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                kOwnerReadWrite);
    if (fd >= 0) fchmod(fd, kOwnerReadWrite);  // whatever the umask let through
    return Wrap(fd);
  }

  bool Exists(const std::string& path) override {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
  }

  bool Remove(const std::string& path) override { return unlink(path.c_str()) == 0; }

  bool CopyReplace(const std::string& from, const std::string& to) override {
    return CopyWhole(from.c_str(), to.c_str());
  }

  bool MakeWritable(const std::string& path) override {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return false;
    return chmod(path.c_str(), (status.st_mode & 07777) | kOwnerReadWrite) == 0;
  }

  bool SyncDirectory(const std::string& path_in_folder) override {
    const int fd = OpenRetrying(FolderOf(path_in_folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    int result;
    do {
      result = fsync(fd);
    } while (result != 0 && errno == EINTR);
    // A folder that cannot be synced (some file systems refuse) keeps its
    // entries as the file system does.
    const bool ok = result == 0 || errno == EINVAL;
    close(fd);
    return ok;
  }
};

}  // namespace

FileSystem* RealFileSystem() {
  static PosixFileSystem* real = new PosixFileSystem;
  return real;
}

}  // namespace lorvan::platform
