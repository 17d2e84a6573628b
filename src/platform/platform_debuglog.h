// Synchronisation objects of the debug log.  The debug log takes no Csect
// (lock-order reports are written through it), so it keeps objects of its
// own: the written event and the writer mutex, with the combined wait of a
// waiting caller.
#ifndef LORVAN_PLATFORM_PLATFORM_DEBUGLOG_H_
#define LORVAN_PLATFORM_PLATFORM_DEBUGLOG_H_

#include <memory>

namespace lorvan::platform {

// The written event (auto-reset, created non-signalled) and the writer mutex
// (created unowned), as one object so that a caller can wait for either.
class DebugLogWriterSync {
 public:
  virtual ~DebugLogWriterSync() = default;

  // Waits for the writer mutex and takes it.
  virtual void AcquireWriter() = 0;
  // Gives the writer mutex back; only its holder calls this.
  virtual void ReleaseWriter() = 0;

  virtual void SetWritten() = 0;
  virtual void ResetWritten() = 0;

  // Waits until the written event is set or the writer mutex is free.  The
  // written event wins when both are ready: it is consumed and the result
  // is true.  Otherwise the caller now holds the writer mutex and the
  // result is false.
  virtual bool WaitWrittenOrWriter() = 0;
};

// Null when either object cannot be created.
std::unique_ptr<DebugLogWriterSync> CreateDebugLogWriterSync();

}  // namespace lorvan::platform

#endif  // LORVAN_PLATFORM_PLATFORM_DEBUGLOG_H_
