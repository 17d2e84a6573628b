// The process-wide debug log and the host's diagnostic sink.
#ifndef LORVAN_DEBUGLOG_H_
#define LORVAN_DEBUGLOG_H_

#include "lorvan/export.h"
#include "lorvan/outputstr.h"

// Starts the debug log.  start_afresh rolls an existing file over to
// name + ".bak" at once; otherwise new lines are appended.
LORVAN_API void DbgInitializeLog(outputstr& name, LvULong size_limit, LvLong echo,
                                 bool start_afresh);
// flags bit 0 set: queue and return at once; clear: return once the line
// is in the file and the file flushed.
LORVAN_API void DbgLog(const outputstr& text, LvULong flags);
LORVAN_API void DbgUninitializeLog();

// The host's diagnostic sink.  The library calls only IsOutputEnabled and
// Output; the first three slots belong to the host.
class IDebugLog {
 public:
  virtual void HostSlot0() = 0;
  virtual void HostSlot1() = 0;
  virtual void HostSlot2() = 0;
  virtual bool IsOutputEnabled() = 0;
  virtual void Output(const outputstr& message) = 0;

 protected:
  ~IDebugLog() = default;
};

#endif  // LORVAN_DEBUGLOG_H_
