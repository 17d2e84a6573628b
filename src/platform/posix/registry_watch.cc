// Registry change notification on POSIX: the registry is the file that
// LORVAN_REGISTRY names, so a change is a change of that variable or of the
// file.  One inotify instance watches the file itself (writes, truncation,
// attribute and link-count changes, its replacement or removal) and its
// directory for names that come or go (the file created, renamed into
// place, or removed).  Events of our own reading of the file are not
// asked for.  A test is one epoll_wait with a zero time-out on the inotify
// descriptor (the cheapest question to the kernel: no read of its queue),
// or a non-blocking read of the descriptor where epoll is not to be had.
//
// The variable is looked up by name only when its entry in the
// environment may have moved: the entry last found is kept (the array,
// its place in it and the string there), and while the environment still
// holds that string at that place, the text after "LORVAN_REGISTRY=" is
// compared with the path watched.  setenv and putenv put a new string in
// the entry's place and unsetenv moves the entries after it, so any of
// them sends the test back to the lookup; a string changed in place is
// seen by the comparison.
#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/platform.h"

extern "C" char** environ;

namespace lorvan::platform {
namespace {

constexpr char kVariable[] = "LORVAN_REGISTRY";
constexpr size_t kVariableLength = sizeof kVariable - 1;

constexpr uint32_t kFileEvents =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;
constexpr uint32_t kDirectoryEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_DELETE_SELF;

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

class FileRegistryWatch : public RegistryWatch {
 public:
  ~FileRegistryWatch() override { Close(); }

  bool Changed() override {
    if (!armed_ || !VariableUnchanged()) {
      const char* path = FindVariable();
      if (!armed_ || path_ != path) {
        Arm(path);
        return true;
      }
    }
    // No file named: only the variable can change, and it is compared above.
    if (path_.empty()) return false;
    if (fd_ < 0) return true;  // nothing watched: every test says "may have changed"
    if (poll_fd_ >= 0) {
      epoll_event ready{};
      const int count = epoll_wait(poll_fd_, &ready, 1, 0);
      if (count == 0) return false;
      if (count < 0 && errno == EINTR) return true;  // asked again at the next test
    }
    if (!Drain()) return false;
    const std::string path = path_;
    Arm(path.c_str());  // the file may have been replaced, removed or created
    return true;
  }

 private:
  // True when the environment still holds, at the place it was found, the
  // string the variable was last found in, and that string still names
  // the path watched.  False sends the caller to FindVariable.
  bool VariableUnchanged() const {
    char** const env = environ;
    if (entry_ == nullptr || env != environment_) return false;
    // The array may have been freed and another one made at the same
    // address, shorter: the place is read only once every entry before it
    // is seen to be there, so the read stays inside the array's end.
    for (size_t i = 0; i < place_; ++i) {
      if (env[i] == nullptr) return false;
    }
    if (env[place_] != entry_) return false;
    // The name first: a string changed in place may be shorter now.
    return std::strncmp(entry_, kVariable, kVariableLength) == 0 &&
           entry_[kVariableLength] == '=' &&
           std::strcmp(entry_ + kVariableLength + 1, path_.c_str()) == 0;
  }

  // The variable's value ("" when it is not set), as getenv gives it, with
  // the entry it stands in kept for VariableUnchanged.
  const char* FindVariable() {
    entry_ = nullptr;
    environment_ = environ;
    const char* value = std::getenv(kVariable);
    if (value == nullptr) return "";
    // getenv's value stands right after the name and '=' of its entry.
    const char* const entry = value - (kVariableLength + 1);
    for (size_t i = 0; environment_ != nullptr && environment_[i] != nullptr; ++i) {
      if (environment_[i] == entry) {
        place_ = i;
        entry_ = entry;
        break;
      }
    }
    return value;
  }

  void Close() {
    if (poll_fd_ >= 0) ::close(poll_fd_);
    if (fd_ >= 0) ::close(fd_);
    poll_fd_ = -1;
    fd_ = -1;
  }

  // Watches `path` afresh; nothing is watched when it is empty or neither
  // it nor its directory can be watched.
  void Arm(const char* path) {
    Close();
    path_ = path;
    armed_ = true;
    if (path_.empty()) return;
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    const bool directory = inotify_add_watch(fd_, DirectoryOf(path_).c_str(), kDirectoryEvents) >= 0;
    // A file that does not exist yet is seen coming by its directory.
    const bool file = inotify_add_watch(fd_, path_.c_str(), kFileEvents) >= 0;
    if (!directory && !file) {
      Close();
      return;
    }
    poll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event interest{};
    interest.events = EPOLLIN;
    if (poll_fd_ >= 0 && epoll_ctl(poll_fd_, EPOLL_CTL_ADD, fd_, &interest) != 0) {
      ::close(poll_fd_);
      poll_fd_ = -1;
    }
  }

  // Reads every pending event; true when there was any (or the descriptor
  // failed, which counts as a change).
  bool Drain() {
    alignas(inotify_event) char buffer[4096];
    bool any = false;
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got > 0) {
        any = true;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return any;
      return true;
    }
  }

  int fd_ = -1;       // inotify
  int poll_fd_ = -1;  // epoll over fd_
  bool armed_ = false;
  std::string path_;
  // Where the variable was last found: the environment's array, the
  // place in it and the string there (null when it was not set).
  char** environment_ = nullptr;
  size_t place_ = 0;
  const char* entry_ = nullptr;
};

}  // namespace

std::unique_ptr<RegistryWatch> WatchRegistryKey(const char* subkey) {
  (void)subkey;  // the whole file is watched
  return std::unique_ptr<RegistryWatch>(new FileRegistryWatch);
}

}  // namespace lorvan::platform
