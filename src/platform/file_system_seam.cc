// The file system seam, the same on every build: the file system in use is
// the one a test has set, or else the platform's own (RealFileSystem, in
// posix/ and win32/) behind the process-wide fault seam.
#include <atomic>

#include "platform/fault_injecting_file_system.h"
#include "platform/file_system.h"

namespace lorvan::platform {
namespace {

std::atomic<FileSystem*> g_file_system{nullptr};

FileSystem* FaultSeamOverReal() {
  static FaultInjectingFileSystem* seam = new FaultInjectingFileSystem(RealFileSystem());
  return seam;
}

}  // namespace

FileSystem* CurrentFileSystem() {
  FileSystem* file_system = g_file_system.load(std::memory_order_acquire);
  return file_system != nullptr ? file_system : FaultSeamOverReal();
}

void SetFileSystemForTesting(FileSystem* file_system) {
  g_file_system.store(file_system, std::memory_order_release);
}

}  // namespace lorvan::platform
