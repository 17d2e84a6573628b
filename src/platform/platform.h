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

// _fsopen(path, mode, _SH_DENYNO): a buffered stream shared for reading and
// writing.  Files created here are owner read/write only on POSIX.
std::FILE* OpenShared(const char* path, const char* mode);

// Opens `path` for reading and writing in binary mode, shared with other
// openers like OpenShared, and takes the file's writer lock: an exclusive
// lock that belongs to this stream alone (a second stream of the same
// process is refused too), lasts until the stream is closed and is released
// by the system when the process ends, however it ends.  With `create` a
// missing file is created empty; an existing file is never truncated.  When
// another writer holds the lock the file is left untouched and the result
// is null.  Readers are never kept out: the lock binds only the openers
// that ask for it, and it covers no byte of the file's data.  On a file
// system that keeps no locks the stream is opened without one.  The stream
// is not inherited by child processes.  `outcome` may be null.
std::FILE* OpenForWriting(const char* path, bool create, WriterOpen* outcome);

// _fsopen(path, "rb", _SH_DENYNO): a stream that can only read, shared with
// any writer, so that inspecting a file never changes a byte of it nor
// keeps another process from writing it.  Null when the file cannot be
// opened; errno then says why.
std::FILE* OpenReadOnlyShared(const char* path);

// _chmod(path, read | write).  0 on success.
int MakeWritable(const char* path);
// _chsize(fileno(file), size).  0 on success.
int ResizeFile(std::FILE* file, int64_t size);
// Writes `size` bytes at `offset` without moving the stream position (pwrite;
// WriteFile with an OVERLAPPED offset).  The stream must be unbuffered or
// flushed; afterwards its position is unspecified, so seek before the next
// stream read or write.  True when all bytes were written.
bool WriteAt(std::FILE* file, int64_t offset, const void* data, size_t size);
// Reads up to `size` bytes at `offset` without moving the stream position
// (pread; ReadFile with an OVERLAPPED offset), for streams that are read and
// written only this way.  The number of bytes read, fewer than `size` only
// at the end of the file; -1 on failure.
int64_t ReadAt(std::FILE* file, int64_t offset, void* data, size_t size);
// The size of the open file in bytes, -1 when it cannot be had.
int64_t FileSize(std::FILE* file);
// True when a file (or anything else) exists at `path`.
bool FileExists(const char* path);
// A private scratch file at `path`, for reading and writing, unbuffered
// and empty: whatever was at `path` is removed first.  Owner read/write
// only on POSIX (a symbolic link at `path` is never followed).  Null on
// failure.
std::FILE* CreateScratchFile(const char* path);
// Deletes the file at `path`.  True when it was deleted.
bool RemoveFile(const char* path);
// CopyFile(from, to, FALSE): replaces `to`.  True on success.
bool CopyFileReplace(const char* from, const char* to);
// fwrite of `size` bytes to a stream, which may buffer them (the debug
// log's text stream).  True when all were taken without a stream error.
bool WriteStream(std::FILE* file, const void* data, size_t size);
// fflush.  True on success.
bool FlushStream(std::FILE* file);
// Makes the open file's data durable (fdatasync; FlushFileBuffers), so
// that a power cut or an operating-system crash keeps every byte written
// to it before the call.  True on success.
bool SyncFile(std::FILE* file);
// Makes durable the creation, removal and replacement of files in the
// folder that holds `path` (fsync of the folder on POSIX; Windows needs
// nothing and answers true).
bool SyncFolderOf(const char* path);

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
