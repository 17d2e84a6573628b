// Registry change notification on Windows: RegNotifyChangeKeyValue with an
// event on the watched key (subtree included) - or, while the key does not
// exist, on its nearest existing parent - and a second one on the parent of
// that key for its subkeys coming and going, which is how the removal of
// the key itself shows everywhere.  A test is one WaitForMultipleObjects
// with a zero time-out.  A notification armed by a thread that has since
// ended signals its event: that reads as a change and the watch is armed
// again.
#include "platform/win32/windows_headers.h"

#include <new>
#include <string>

#include "platform/platform.h"

namespace lorvan::platform {
namespace {

#ifndef REG_NOTIFY_THREAD_AGNOSTIC
#define REG_NOTIFY_THREAD_AGNOSTIC 0x10000000L
#endif

std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// One key and its notification.
class KeyNotification {
 public:
  KeyNotification() { event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
  ~KeyNotification() {
    Close();
    if (event_ != nullptr) CloseHandle(event_);
  }
  KeyNotification(const KeyNotification&) = delete;
  KeyNotification& operator=(const KeyNotification&) = delete;

  HANDLE event() const { return event_; }

  // Asks for the next change of `filter` at HKEY_LOCAL_MACHINE\path (the
  // root for an empty path).  False when the key cannot be watched.
  bool Arm(const std::string& path, BOOL subtree, DWORD filter) {
    Close();
    if (event_ == nullptr) return false;
    ResetEvent(event_);
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.empty() ? nullptr : path.c_str(), 0, KEY_NOTIFY,
                      &key_) != ERROR_SUCCESS) {
      key_ = nullptr;
      return false;
    }
    LONG armed = RegNotifyChangeKeyValue(key_, subtree, filter | REG_NOTIFY_THREAD_AGNOSTIC, event_, TRUE);
    if (armed != ERROR_SUCCESS) armed = RegNotifyChangeKeyValue(key_, subtree, filter, event_, TRUE);
    if (armed != ERROR_SUCCESS) {
      Close();
      return false;
    }
    return true;
  }

 private:
  void Close() {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = nullptr;
  }

  HANDLE event_ = nullptr;
  HKEY key_ = nullptr;
};

class KeyRegistryWatch : public RegistryWatch {
 public:
  explicit KeyRegistryWatch(const char* subkey) : subkey_(subkey != nullptr ? subkey : "") {}

  bool Changed() override {
    if (armed_) {
      const HANDLE events[2] = {key_.event(), parent_.event()};
      if (WaitForMultipleObjects(2, events, FALSE, 0) == WAIT_TIMEOUT) return false;
    }
    armed_ = Arm();
    return true;
  }

 private:
  bool Arm() {
    // The key, or the nearest parent that exists, with everything below.
    std::string path = subkey_;
    while (!key_.Arm(path, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET)) {
      if (path.empty()) return false;
      path = ParentOf(path);
    }
    if (path.empty()) return parent_.Arm(path, FALSE, REG_NOTIFY_CHANGE_NAME);  // the root
    return parent_.Arm(ParentOf(path), FALSE, REG_NOTIFY_CHANGE_NAME);
  }

  std::string subkey_;
  KeyNotification key_;
  KeyNotification parent_;
  bool armed_ = false;
};

}  // namespace

std::unique_ptr<RegistryWatch> WatchRegistryKey(const char* subkey) {
  return std::unique_ptr<RegistryWatch>(new KeyRegistryWatch(subkey));
}

}  // namespace lorvan::platform
