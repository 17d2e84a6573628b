// Process and thread identity, the debugger channel and threads on Windows.
#include "platform/win32/windows_headers.h"

#include <process.h>

#include <new>

#include "platform/file_faults.h"
#include "platform/platform.h"

namespace lorvan::platform {

// Supplies process and thread ids, debugger output, an abrupt process exit and two ways to start a
// thread. StartDetachedThread gives nothing to wait on; StartThread returns an object to join and
// passes entry and argument through a heap block that RunThread frees.
uint32_t ProcessId() { return GetCurrentProcessId(); }
uint32_t ThreadId() { return GetCurrentThreadId(); }

void DebugOutput(const char* text) {
  if (text != nullptr) OutputDebugStringA(text);
}

void DebugBreakHere() { DebugBreak(); }

namespace internal {
[[noreturn]] void CrashNow() {
  // Ends the process without destructors, exit handlers or a flush of CRT streams, so buffered
  // data is lost as in a real crash.
  TerminateProcess(GetCurrentProcess(), kFileFaultExitCode);
  for (;;) {
  }
}
}  // namespace internal

bool StartDetachedThread(void (*entry)(void*), void* argument) {
  if (entry == nullptr) return false;
  // _beginthread reports failure as -1, unlike _beginthreadex with its 0, and the CRT closes the
  // handle when the thread ends.
  return _beginthread(entry, 0, argument) != static_cast<uintptr_t>(-1);
}

namespace {

struct ThreadStart {
  void (*entry)(void*);
  void* argument;
};

unsigned __stdcall RunThread(void* raw) {
  // Copied and freed before the entry runs, so the block is not leaked if the entry ends the
  // thread itself.
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.entry(start.argument);
  return 0;
}

class WindowsThread : public Thread {
 public:
  explicit WindowsThread(HANDLE handle) : handle_(handle) {}
  ~WindowsThread() override {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  // Clears the handle after closing it, so a second Join returns at once and the destructor does
  // not close it again. Destroying an unjoined object leaves the thread running.
  void Join() override {
    if (handle_ == nullptr) return;
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<Thread> StartThread(void (*entry)(void*), void* argument) {
  if (entry == nullptr) return nullptr;
  auto* start = new (std::nothrow) ThreadStart{entry, argument};
  if (start == nullptr) return nullptr;
  const uintptr_t handle = _beginthreadex(nullptr, 0, &RunThread, start, 0, nullptr);
  if (handle == 0) {
    // RunThread never started, so the block still belongs to this function.
    delete start;
    return nullptr;
  }
  auto thread = std::unique_ptr<Thread>(new (std::nothrow) WindowsThread(reinterpret_cast<HANDLE>(handle)));
  if (thread == nullptr) {
    // Cannot hand it back: wait for it so the start block is not leaked.
    WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE);
    CloseHandle(reinterpret_cast<HANDLE>(handle));
  }
  return thread;
}

}  // namespace lorvan::platform
