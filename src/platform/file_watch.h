// Waiting for a file to change: a reader that follows a file another
// process writes sleeps here instead of polling it.
//
// On Linux an inotify instance watches the file (writes, truncation, its
// removal or replacement) and its folder (the name created or renamed into
// place).  On Windows a change notification on the folder (last write,
// size, names) does the same; where it cannot be had, or where it stays
// silent (Wine does not report writes of another process everywhere), the
// wait is a short poll.  A watch may wake without a change; a reader always
// looks at the file afterwards.
#ifndef LORVAN_PLATFORM_FILE_WATCH_H_
#define LORVAN_PLATFORM_FILE_WATCH_H_

#include <cstdint>
#include <memory>

namespace lorvan::platform {

class FileWatch {
 public:
  virtual ~FileWatch() = default;
  // Waits until the file or its name may have changed since the previous
  // call (or since the watch was made), or `timeout_ms` has passed, or a
  // signal arrived.  True when something may have changed.
  virtual bool Wait(uint32_t timeout_ms) = 0;
  // False when nothing is watched and Wait only sleeps (then callers poll
  // with a short time-out).
  virtual bool watching() const = 0;
};

// Never null: a watch that cannot be set up sleeps out its time-outs.  The
// file need not exist yet.
std::unique_ptr<FileWatch> WatchFile(const char* path);

}  // namespace lorvan::platform

#endif  // LORVAN_PLATFORM_FILE_WATCH_H_
