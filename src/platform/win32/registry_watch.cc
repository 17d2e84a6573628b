// Registry change notification on Windows: RegNotifyChangeKeyValue with an
// event on the watched key, or on its nearest existing parent while the key
// does not exist, subtree included.  A test is one WaitForSingleObject with
// a zero time-out.  A notification armed by a thread that has since ended
// signals the event: that reads as a change and the watch is armed again.
#include "platform/win32/windows_headers.h"

#include <new>
#include <string>

#include "platform/platform.h"

namespace lorvan::platform {
namespace {

#ifndef REG_NOTIFY_THREAD_AGNOSTIC
#define REG_NOTIFY_THREAD_AGNOSTIC 0x10000000L
#endif

constexpr DWORD kFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;

class KeyRegistryWatch : public RegistryWatch {
 public:
  explicit KeyRegistryWatch(const char* subkey) : subkey_(subkey != nullptr ? subkey : "") {
    event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  ~KeyRegistryWatch() override {
    CloseKey();
    if (event_ != nullptr) CloseHandle(event_);
  }

  bool Changed() override {
    if (armed_ && WaitForSingleObject(event_, 0) == WAIT_TIMEOUT) return false;
    armed_ = Arm();
    return true;
  }

 private:
  void CloseKey() {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = nullptr;
  }

  // Opens the key, or the nearest parent that exists, and asks for the
  // next change below it.  False when nothing could be watched.
  bool Arm() {
    if (event_ == nullptr) return false;
    CloseKey();
    ResetEvent(event_);
    std::string path = subkey_;
    for (;;) {
      HKEY key = nullptr;
      const LONG opened = path.empty()
                              ? RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_NOTIFY, &key)
                              : RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_NOTIFY, &key);
      if (opened == ERROR_SUCCESS) {
        key_ = key;
        break;
      }
      if (path.empty()) return false;
      const size_t slash = path.find_last_of('\\');
      path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    LONG armed = RegNotifyChangeKeyValue(key_, TRUE, kFilter | REG_NOTIFY_THREAD_AGNOSTIC, event_, TRUE);
    if (armed != ERROR_SUCCESS) armed = RegNotifyChangeKeyValue(key_, TRUE, kFilter, event_, TRUE);
    if (armed != ERROR_SUCCESS) {
      CloseKey();
      return false;
    }
    return true;
  }

  std::string subkey_;
  HANDLE event_ = nullptr;
  HKEY key_ = nullptr;
  bool armed_ = false;
};

}  // namespace

std::unique_ptr<RegistryWatch> WatchRegistryKey(const char* subkey) {
  return std::unique_ptr<RegistryWatch>(new KeyRegistryWatch(subkey));
}

}  // namespace lorvan::platform
