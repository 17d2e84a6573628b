// Test-only fault injection for the file operations of the platform layer.
//
// Every file operation of the file system the library uses (opening,
// reading, writing, cutting and syncing a file; removing, copying and
// syncing on a path: FaultInjectingFileSystem in front of the real file
// system) and every write and flush of the debug log's text stream counts
// itself here first.  A test
// arms a fault for the N-th operation from now: that operation then fails
// without touching the file, stores only part of its bytes and fails, or
// runs to completion and the process ends at once, as if the host had been
// killed right after that system call.  Sweeping N over 1, 2, 3, ... until
// an operation completes without reaching N visits every crash point.
#ifndef LORVAN_PLATFORM_FILE_FAULTS_H_
#define LORVAN_PLATFORM_FILE_FAULTS_H_

#include <cstdint>

namespace lorvan::platform {

enum class FileFault : uint8_t {
  kNone,
  kError,       // the operation fails and changes nothing
  kShortWrite,  // a write stores the first half of its bytes, then fails;
                // other operations (reads too) fail as with kError
  kCrashAfter,  // the operation completes, then the process ends at once
};

// The exit status of a process ended by kCrashAfter.
constexpr int kFileFaultExitCode = 86;

// Arms `fault` for the `nth` file operation counted from now (1 = the next
// one) and restarts the count; nth 0 or kNone disarms.  A fault fires once.
void SetFileFaultForTesting(uint64_t nth, FileFault fault);

// File operations counted since the last SetFileFaultForTesting.
uint64_t FileOperationCountForTesting();

// True once an armed fault has fired since the last SetFileFaultForTesting.
bool FileFaultFiredForTesting();

namespace internal {

// Called by each counted file operation before it starts:
// counts it and returns the fault it must show (kNone almost always).
// Costs one relaxed atomic load while nothing is armed.
FileFault NextFileOperation();

// Ends the process at once for kCrashAfter (no destructors, no flushing of
// streams, no exit handlers).
[[noreturn]] void CrashNow();

}  // namespace internal
}  // namespace lorvan::platform

#endif  // LORVAN_PLATFORM_FILE_FAULTS_H_
