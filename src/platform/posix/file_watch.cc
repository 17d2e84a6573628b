// File change notification on Linux: inotify on the file and on its folder,
// waited for with poll().  A signal ends the wait early (poll is never
// restarted after a handler ran).
#include "platform/file_watch.h"

#include <errno.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"

namespace lorvan::platform {
namespace {

constexpr uint32_t kFileEvents =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

class InotifyWatch : public FileWatch {
 public:
  explicit InotifyWatch(std::string path) : path_(std::move(path)) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) {
      inotify_add_watch(fd_, FolderOf(path_).c_str(), kFolderEvents | IN_ONLYDIR);
      ArmFile();
    }
  }
  ~InotifyWatch() override {
    if (fd_ >= 0) close(fd_);
  }

  bool watching() const override { return fd_ >= 0; }

  bool Wait(uint32_t timeout_ms) override {
    if (fd_ < 0) {
      SleepMilliseconds(timeout_ms);
      return true;
    }
    // A file that did not exist when the watch was made is watched once it
    // does; until then only its folder tells.
    if (file_watch_ < 0) ArmFile();
    pollfd ready{fd_, POLLIN, 0};
    const int count = poll(&ready, 1, static_cast<int>(timeout_ms));
    if (count <= 0) return count < 0 && errno == EINTR;
    bool renamed = false;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED | IN_CREATE | IN_MOVED_TO)) {
          renamed = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (renamed) ArmFile();  // the name may stand for another file now
    return true;
  }

 private:
  void ArmFile() {
    if (file_watch_ >= 0) inotify_rm_watch(fd_, file_watch_);
    file_watch_ = inotify_add_watch(fd_, path_.c_str(), kFileEvents);
  }

  std::string path_;
  int fd_ = -1;
  int file_watch_ = -1;
};

}  // namespace

std::unique_ptr<FileWatch> WatchFile(const char* path) {
  return std::make_unique<InotifyWatch>(path);
}

}  // namespace lorvan::platform
