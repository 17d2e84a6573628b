// File change notification on Windows: FindFirstChangeNotification on the
// file's folder (last write, size and names).  Writes of another process
// through a handle it keeps open are not always reported at once (nor under
// Wine at all), so a wait never lasts longer than a short poll.
#include "platform/file_watch.h"

#include "platform/win32/windows_headers.h"

#include <algorithm>
#include <string>

#include "platform/platform.h"

namespace lorvan::platform {
namespace {

constexpr uint32_t kLongestWait = 20;  // milliseconds

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

class ChangeNotificationWatch : public FileWatch {
 public:
  explicit ChangeNotificationWatch(const std::string& path) {
    handle_ = FindFirstChangeNotificationA(
        FolderOf(path).c_str(), FALSE,
        FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_FILE_NAME);
  }
  ~ChangeNotificationWatch() override {
    if (handle_ != INVALID_HANDLE_VALUE) FindCloseChangeNotification(handle_);
  }

  bool watching() const override { return false; }  // never trusted alone: see above

  bool Wait(uint32_t timeout_ms) override {
    const DWORD wait = std::min(timeout_ms, kLongestWait);
    if (handle_ == INVALID_HANDLE_VALUE) {
      SleepMilliseconds(wait);
      return true;
    }
    if (WaitForSingleObject(handle_, wait) == WAIT_OBJECT_0) {
      FindNextChangeNotification(handle_);
    }
    return true;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<FileWatch> WatchFile(const char* path) {
  return std::make_unique<ChangeNotificationWatch>(path);
}

}  // namespace lorvan::platform
