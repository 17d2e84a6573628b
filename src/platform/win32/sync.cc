// Recursive locks (CRITICAL_SECTION) and events on Windows.
#include "platform/win32/windows_headers.h"

#include <new>

#include "platform/platform.h"

namespace lorvan::platform {

// Builds recursive locks in storage the caller provides, and events as objects that own a system
// handle. A lock must go through OsLockInit before any other call and OsLockDestroy after the last
// one; the assertions keep the critical section within the size and alignment of that storage.
static_assert(sizeof(CRITICAL_SECTION) <= kOsLockStorage, "CRITICAL_SECTION fits the lock storage");
static_assert(alignof(CRITICAL_SECTION) <= 16, "CRITICAL_SECTION alignment fits the lock storage");

namespace {
CRITICAL_SECTION* AsSection(void* storage) { return static_cast<CRITICAL_SECTION*>(storage); }
}  // namespace

void OsLockInit(void* storage) { InitializeCriticalSection(new (storage) CRITICAL_SECTION); }
void OsLockEnter(void* storage) { EnterCriticalSection(AsSection(storage)); }
// Also succeeds when the calling thread already holds the lock; each success needs its own
// OsLockLeave.
bool OsLockTryEnter(void* storage) { return TryEnterCriticalSection(AsSection(storage)) != FALSE; }
void OsLockLeave(void* storage) { LeaveCriticalSection(AsSection(storage)); }
void OsLockDestroy(void* storage) { DeleteCriticalSection(AsSection(storage)); }

namespace {

class WindowsEvent : public Event {
 public:
  explicit WindowsEvent(HANDLE handle) : handle_(handle) {}
  ~WindowsEvent() override { CloseHandle(handle_); }
  void Set() override { SetEvent(handle_); }
  void Reset() override { ResetEvent(handle_); }
  void Wait() override { WaitForSingleObject(handle_, INFINITE); }
  // False means the time ran out or the wait failed; 0 milliseconds only tests the state. Success
  // consumes the signal of an auto-reset event.
  bool WaitFor(uint32_t milliseconds) override { return WaitForSingleObject(handle_, milliseconds) == WAIT_OBJECT_0; }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<Event> CreateEvent(bool manual_reset, bool initially_set) {
  HANDLE handle = CreateEventA(nullptr, manual_reset ? TRUE : FALSE, initially_set ? TRUE : FALSE, nullptr);
  if (handle == nullptr) return nullptr;
  auto event = std::unique_ptr<Event>(new (std::nothrow) WindowsEvent(handle));
  // No WindowsEvent took ownership of the handle, so it is closed here.
  if (event == nullptr) CloseHandle(handle);
  return event;
}

}  // namespace lorvan::platform
