// The platform seam: every operating-system call of the library goes
// through here.  Nothing outside src/platform/ includes <windows.h> or a
// POSIX header.  src/platform/posix/ and src/platform/win32/ implement it.
#ifndef LORVAN_PLATFORM_PLATFORM_H_
#define LORVAN_PLATFORM_PLATFORM_H_

#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/file_system.h"

namespace lorvan::platform {

// ---- Clocks -------------------------------------------------------------

// System time and tick count, swappable so tests can move time.
class Clock {
 public:
  virtual ~Clock() = default;
  // GetSystemTimeAsFileTime: 100 ns units since 1601-01-01 UTC.
  virtual uint64_t SystemTimeAsFileTime() = 0;
  // GetTickCount: milliseconds, wrapping at 2^32.
  virtual uint32_t TickCount() = 0;
};

Clock* RealClock();
Clock* CurrentClock();
// Replaces the clock the library reads; null restores the real one.
void SetClockForTesting(Clock* clock);

inline uint64_t NowFileTime() { return CurrentClock()->SystemTimeAsFileTime(); }
inline uint32_t TickCount() { return CurrentClock()->TickCount(); }

struct LocalTime {
  int month;  // 1-12
  int day;
  int hour;
  int minute;
  int second;
  int milliseconds;
};
// The current local time (GetLocalTime).
LocalTime LocalTimeNow();

void SleepMilliseconds(uint32_t ms);

// ---- Process, threads, debugger -----------------------------------------

uint32_t ProcessId();
uint32_t ThreadId();

// OutputDebugStringA; stderr on POSIX.
void DebugOutput(const char* text);
// DebugBreak; SIGTRAP on POSIX.
void DebugBreakHere();

// Starts a detached thread (_beginthread).  False when it could not start.
bool StartDetachedThread(void (*entry)(void*), void* argument);

// A thread that can be waited for (_beginthreadex).
class Thread {
 public:
  virtual ~Thread() = default;  // does not wait; call Join first
  virtual void Join() = 0;
};
std::unique_ptr<Thread> StartThread(void (*entry)(void*), void* argument);

// ---- Synchronisation ----------------------------------------------------

// A recursive OS lock living in caller-provided storage of at least
// kOsLockStorage bytes, aligned to 16.  (Csect has a lock of its own:
// platform_csect.h.)
constexpr size_t kOsLockStorage = 64;
void OsLockInit(void* storage);
void OsLockEnter(void* storage);
// Takes the lock when that needs no waiting; false otherwise.
bool OsLockTryEnter(void* storage);
void OsLockLeave(void* storage);
void OsLockDestroy(void* storage);

// An event (CreateEvent): auto-reset or manual-reset.
class Event {
 public:
  virtual ~Event() = default;
  virtual void Set() = 0;
  virtual void Reset() = 0;
  virtual void Wait() = 0;
  // False on time-out.
  virtual bool WaitFor(uint32_t milliseconds) = 0;
};
// Null when the event cannot be created.
std::unique_ptr<Event> CreateEvent(bool manual_reset, bool initially_set);

// ---- Files --------------------------------------------------------------

// Files are opened through a FileSystem (file_system.h) and read and
// written through platform::File (file.h).  What follows is the debug
// log's buffered text stream only.

// _fsopen(path, mode, _SH_DENYNO): a buffered stream shared for reading and
// writing.  Files created here are owner read/write only on POSIX.
// Counted by the fault seam (file_faults.h) like the file operations.
std::FILE* OpenShared(const char* path, const char* mode);
// fwrite of `size` bytes to a stream, which may buffer them (the debug
// log's text stream).  True when all were taken without a stream error.
bool WriteStream(std::FILE* file, const void* data, size_t size);
// fflush.  True on success.
bool FlushStream(std::FILE* file);

// ---- Registry -----------------------------------------------------------

enum RegistryType : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
  kRegQword = 11,
};

// Reads a value below HKEY_LOCAL_MACHINE with read access, like
// RegOpenKeyEx + RegQueryValueEx: on entry *size is the buffer size; a value
// larger than the buffer fails.  On success *type and *size describe the
// value.  Returns 0 on success, -1 on any failure.  The POSIX build reads
// the .reg file named by the environment variable LORVAN_REGISTRY.
int ReadRegistryValue(const char* subkey, const char* value_name, uint32_t* type, void* data,
                      uint32_t* size);

// A cheap test whether values below a key of HKEY_LOCAL_MACHINE may have
// changed, so that a value can be kept instead of read on every use:
// RegNotifyChangeKeyValue with events on Windows (the key, or its nearest
// existing parent, watched with its subtree, and the parent of that for
// its removal); on POSIX an inotify watch of the file LORVAN_REGISTRY names
// (and a check of the variable itself).
// Changed() answers true on its first call, and afterwards whenever the
// registry may have changed since the previous call that answered true; a
// change completed before a call is reported by that call at the latest.
// It may answer true without a change (and does on every call where
// nothing can be watched).  Callers serialise their calls.
class RegistryWatch {
 public:
  virtual ~RegistryWatch() = default;
  virtual bool Changed() = 0;
};
// Never null.
std::unique_ptr<RegistryWatch> WatchRegistryKey(const char* subkey);

}  // namespace lorvan::platform

#endif  // LORVAN_PLATFORM_PLATFORM_H_
