// Recursive locks and events on POSIX.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/platform.h"

namespace lorvan::platform {

// Builds recursive mutexes inside storage that the caller supplies, and events from a mutex, a
// condition variable and a flag. The lock functions share only that storage: OsLockInit constructs
// the mutex there and the others cast the same pointer back, so init must come first and destroy
// last. An event keeps its state in set_, so a Set made before anyone waits is not lost.
static_assert(sizeof(pthread_mutex_t) <= kOsLockStorage, "pthread mutex fits the lock storage");
static_assert(alignof(pthread_mutex_t) <= 16, "pthread mutex alignment fits the lock storage");

namespace {
pthread_mutex_t* AsMutex(void* storage) { return static_cast<pthread_mutex_t*>(storage); }
}  // namespace

void OsLockInit(void* storage) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // The holding thread may enter again without deadlock, and must leave once for each successful
  // enter.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_t* mutex = new (storage) pthread_mutex_t;
  pthread_mutex_init(mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

void OsLockEnter(void* storage) { pthread_mutex_lock(AsMutex(storage)); }
bool OsLockTryEnter(void* storage) { return pthread_mutex_trylock(AsMutex(storage)) == 0; }
void OsLockLeave(void* storage) { pthread_mutex_unlock(AsMutex(storage)); }
void OsLockDestroy(void* storage) { pthread_mutex_destroy(AsMutex(storage)); }

namespace {

class PosixEvent : public Event {
 public:
  PosixEvent(bool manual_reset, bool initially_set) : manual_reset_(manual_reset), set_(initially_set) {}

  // Notifies under the lock: a waiter woken by Set may destroy the event as
  // soon as it returns, so Set must be done with it by then.
  void Set() override {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    // With manual reset set_ stays true, so all waiters may pass; otherwise the first one through
    // clears it, and waking more would be wasted.
    if (manual_reset_) {
      changed_.notify_all();
    } else {
      changed_.notify_one();
    }
  }

  void Reset() override {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
  }

  void Wait() override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return set_; });
    if (!manual_reset_) set_ = false;
  }

  bool WaitFor(uint32_t milliseconds) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // The result is the flag as last tested under the lock, so a time-out of 0 is a plain poll.
    if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return set_; })) {
      return false;
    }
    if (!manual_reset_) set_ = false;
    return true;
  }

 private:
  const bool manual_reset_;
  bool set_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace

std::unique_ptr<Event> CreateEvent(bool manual_reset, bool initially_set) {
  return std::unique_ptr<Event>(new (std::nothrow) PosixEvent(manual_reset, initially_set));
}

}  // namespace lorvan::platform
