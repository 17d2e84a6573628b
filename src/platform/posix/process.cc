// Process and thread identity, the debugger channel and threads on POSIX.
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <thread>

#include "platform/file_faults.h"
#include "platform/platform.h"

namespace lorvan::platform {

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

uint32_t ThreadId() {
  thread_local const uint32_t id = static_cast<uint32_t>(gettid());
  return id;
}

void DebugOutput(const char* text) {
  if (text == nullptr) return;
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t written = write(STDERR_FILENO, text, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += written;
    left -= static_cast<size_t>(written);
  }
}

void DebugBreakHere() { raise(SIGTRAP); }

namespace internal {
// Straight to the kernel, as a kill would end it: no handler of the C
// library or of a sanitizer runs first (ThreadSanitizer, for one, sleeps a
// second in _exit).
[[noreturn]] void CrashNow() {
#if defined(SYS_exit_group)
  syscall(SYS_exit_group, kFileFaultExitCode);
#endif
  _exit(kFileFaultExitCode);
}
}  // namespace internal

namespace {

struct ThreadStart {
  void (*entry)(void*);
  void* argument;
};

void* RunDetached(void* raw) {
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.entry(start.argument);
  return nullptr;
}

class PosixThread : public Thread {
 public:
  explicit PosixThread(std::thread thread) : thread_(std::move(thread)) {}
  ~PosixThread() override {
    // Dropped without Join: let it run on rather than end the process.
    if (thread_.joinable()) thread_.detach();
  }
  void Join() override {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace

bool StartDetachedThread(void (*entry)(void*), void* argument) {
  if (entry == nullptr) return false;
  auto* start = new (std::nothrow) ThreadStart{entry, argument};
  if (start == nullptr) return false;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    delete start;
    return false;
  }
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int result = pthread_create(&thread, &attributes, &RunDetached, start);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    delete start;
    return false;
  }
  return true;
}

std::unique_ptr<Thread> StartThread(void (*entry)(void*), void* argument) {
  if (entry == nullptr) return nullptr;
  try {
    return std::make_unique<PosixThread>(std::thread(entry, argument));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace lorvan::platform
