/*
 * Passes file operations on to the target file system after asking the process-wide seam, once for
 * each counted call, which fault it must show. A failing fault returns before the target is
 * touched, except that a short write first passes on half its bytes; a crash fault lets the target
 * finish and then ends the process. Opens go through CountedOpen, which wraps the file it gets, so
 * later reads, writes, cuts and syncs draw on the same count. Operations on a path go through
 * Counted.
 */
#include "platform/fault_injecting_file_system.h"

#include <cerrno>
#include <utility>

#include "platform/file_faults.h"

namespace lorvan::platform {
namespace {

// A short write counts as a plain failure here, for operations that have no half to store. WriteAt
// tells the two faults apart itself.
bool Fails(FileFault fault) { return fault == FileFault::kError || fault == FileFault::kShortWrite; }

// Called after the target has returned, so that the operation's effect is in place when the
// process ends.
void CrashIf(FileFault fault) {
  if (fault == FileFault::kCrashAfter) internal::CrashNow();
}

class FaultInjectingFile : public File {
 public:
  explicit FaultInjectingFile(std::unique_ptr<File> target) : target_(std::move(target)) {}

  int64_t ReadAt(uint64_t offset, void* data, size_t size) override {
    const FileFault fault = internal::NextFileOperation();
    if (Fails(fault)) return -1;
    const int64_t got = target_->ReadAt(offset, data, size);
    CrashIf(fault);
    return got;
  }

  bool WriteAt(uint64_t offset, const void* data, size_t size) override {
    const FileFault fault = internal::NextFileOperation();
    if (fault == FileFault::kError) return false;
    // The half rounds down: of 5 bytes 2 are passed on, of 1 byte none. The target's own result is
    // ignored because the write reports failure either way.
    if (fault == FileFault::kShortWrite) {
      // The first half of the bytes reach the file; the write fails.
      target_->WriteAt(offset, data, size / 2);
      return false;
    }
    const bool ok = target_->WriteAt(offset, data, size);
    CrashIf(fault);
    return ok;
  }

  int64_t Size() override { return target_->Size(); }

  bool Truncate(uint64_t size) override {
    const FileFault fault = internal::NextFileOperation();
    if (Fails(fault)) return false;
    const bool ok = target_->Truncate(size);
    CrashIf(fault);
    return ok;
  }

  bool Sync() override {
    const FileFault fault = internal::NextFileOperation();
    if (Fails(fault)) return false;
    const bool ok = target_->Sync();
    CrashIf(fault);
    return ok;
  }

 private:
  // Owned, so destroying the wrapper closes the target's file too, without counting an operation.
  std::unique_ptr<File> target_;
};

// Opens with `open` unless the fault seam fails the open.
template <typename Open>
std::unique_ptr<File> CountedOpen(Open open) {
  // Asked before `open` runs, so a failed open neither creates nor empties a file.
  const FileFault fault = internal::NextFileOperation();
  if (Fails(fault)) {
    // The target was not called and has set no errno, yet callers of OpenReadOnly read it to learn
    // the reason.
    errno = EIO;
    return nullptr;
  }
  std::unique_ptr<File> file = open();
  // Comes before the null check, so an open that the target refused is a crash point as well.
  CrashIf(fault);
  if (file == nullptr) return nullptr;
  return std::make_unique<FaultInjectingFile>(std::move(file));
}

template <typename Operation>
bool Counted(Operation operation) {
  const FileFault fault = internal::NextFileOperation();
  if (Fails(fault)) return false;
  const bool ok = operation();
  CrashIf(fault);
  return ok;
}

}  // namespace

std::unique_ptr<File> FaultInjectingFileSystem::OpenShared(const std::string& path, SharedOpen how) {
  return CountedOpen([&] { return target_->OpenShared(path, how); });
}

std::unique_ptr<File> FaultInjectingFileSystem::OpenReadOnly(const std::string& path) {
  return CountedOpen([&] { return target_->OpenReadOnly(path); });
}

std::unique_ptr<File> FaultInjectingFileSystem::OpenForWriting(const std::string& path, bool create,
                                                               WriterOpen* outcome) {
  WriterOpen ignored;
  // The outcome is preset here because an injected failure skips the target, which would otherwise
  // leave the caller's variable unwritten.
  if (outcome == nullptr) outcome = &ignored;
  *outcome = WriterOpen::kCannotOpen;
  return CountedOpen([&] { return target_->OpenForWriting(path, create, outcome); });
}

std::unique_ptr<File> FaultInjectingFileSystem::CreateScratch(const std::string& path) {
  return CountedOpen([&] { return target_->CreateScratch(path); });
}

bool FaultInjectingFileSystem::Remove(const std::string& path) {
  return Counted([&] { return target_->Remove(path); });
}

bool FaultInjectingFileSystem::CopyReplace(const std::string& from, const std::string& to) {
  return Counted([&] { return target_->CopyReplace(from, to); });
}

bool FaultInjectingFileSystem::SyncDirectory(const std::string& path_in_folder) {
  return Counted([&] { return target_->SyncDirectory(path_in_folder); });
}

}  // namespace lorvan::platform
