// Writing the records the host has already been answered for: entries a
// damper hands out and packets taken from the queue.  Nobody is left to
// hand a failure to, so a write that fails loses its record and the sink
// is told: once, until a write of that kind succeeds again, so that a log
// without a file does not flood the sink with a line for every record.
#include <cinttypes>

#include "debuglog/diagnostic_sink.h"
#include "service/clorvan.h"

namespace lorvan {

void CLorvan::WriteHeldRecord(uint32_t kind, void* record) {
  const int32_t result = WriteWithRetry(kind, record);
  const bool failed = result != kLvOk;
  const bool was_failing = held_write_failing_[kind].exchange(failed, std::memory_order_relaxed);
  if (failed && !was_failing) {
    diag::Reportf("err: failed to write a held record of kind %" PRIu32 ", result %" PRId32, kind,
                  result);
  }
}

}  // namespace lorvan
