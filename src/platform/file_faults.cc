/*
 * Numbers file operations through process-wide atomics and hands the armed fault to the one whose
 * number equals the target; acting on it is left to the caller.
 */
#include "platform/file_faults.h"

#include <atomic>

namespace lorvan::platform {
namespace {

std::atomic<bool> armed{false};
std::atomic<bool> counting{false};
std::atomic<uint64_t> operations{0};
std::atomic<uint64_t> target{0};
std::atomic<FileFault> armed_fault{FileFault::kNone};
std::atomic<bool> fired{false};

}  // namespace

void SetFileFaultForTesting(uint64_t nth, FileFault fault) {
  // Disarmed first and armed last, so an operation that finds armed false in between ignores the
  // half-set target.
  armed.store(false);
  operations.store(0);
  fired.store(false);
  target.store(nth);
  armed_fault.store(fault);
  // Stays on even for nth 0, so a run without a fault still yields its operation count.
  counting.store(true);
  armed.store(nth != 0 && fault != FileFault::kNone);
}

uint64_t FileOperationCountForTesting() { return operations.load(); }

bool FileFaultFiredForTesting() { return fired.load(); }

namespace internal {

FileFault NextFileOperation() {
  if (!counting.load(std::memory_order_relaxed)) return FileFault::kNone;
  // fetch_add returns the old value: after a reset the first operation gets 0 + 1 = 1, matching
  // nth 1.
  const uint64_t n = operations.fetch_add(1) + 1;
  if (!armed.load() || n != target.load()) return FileFault::kNone;
  bool expected = true;
  // Checks and disarms in one step, so a single caller claims the fault.
  if (!armed.compare_exchange_strong(expected, false)) return FileFault::kNone;
  fired.store(true);
  return armed_fault.load();
}

}  // namespace internal
}  // namespace lorvan::platform
