// Durable replacement of a small file on POSIX: write, fsync, rename,
// fsync of the folder.
#include "platform/durable_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lorvan::platform {
namespace {

// "a/b" gives "a", "/b" gives "/" and "b" gives ".", so the result is never empty.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    // A write may take only part: 4 of 10 bytes taken moves `at` on by 4 and leaves 6 for the next
    // round.
    const ssize_t wrote = write(fd, at, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    at += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace

bool ReplaceFileDurably(const std::string& path, const void* data, size_t size) {
  const std::string temporary = path + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                      0600);
  if (fd < 0) return false;
  // The data must be on disk before the rename, or a crash could leave `path` naming an incomplete
  // file.
  const bool written = WriteAll(fd, data, size) && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  // The new name lives in the folder, which needs its own fsync. A false result from here on comes
  // with the new contents already in place.
  const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  const bool synced = fsync(folder) == 0 || errno == EINVAL;  // some file systems cannot
  close(folder);
  return synced;
}

bool ReadSmallFile(const std::string& path, size_t limit, std::string* contents, bool* missing) {
  *missing = false;
  contents->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Only ENOENT counts as missing; other open failures return false with `*missing` false.
  if (fd < 0) {
    *missing = errno == ENOENT;
    return false;
  }
  char buffer[4096];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    contents->append(buffer, static_cast<size_t>(got));
    // Checked after appending: exactly `limit` bytes pass, while a failed read leaves partial data
    // in `contents`.
    if (contents->size() > limit) {
      ok = false;
      break;
    }
  }
  close(fd);
  return ok;
}

}  // namespace lorvan::platform
