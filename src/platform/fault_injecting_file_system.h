// A FileSystem over another one that counts each file operation at the
// process-wide fault seam (file_faults.h) and shows the fault armed there:
// opening, reading, writing, cutting and syncing a file, and removing,
// copying and syncing on a path.  Size, Exists and MakeWritable pass
// uncounted.  Files it opens are counted the same way for as long as they
// live.  CurrentFileSystem() is the real file system behind one of these
// unless a test has set another.
#ifndef LORVAN_PLATFORM_FAULT_INJECTING_FILE_SYSTEM_H_
#define LORVAN_PLATFORM_FAULT_INJECTING_FILE_SYSTEM_H_

#include <memory>
#include <string>

#include "platform/file_system.h"

namespace lorvan::platform {

class FaultInjectingFileSystem : public FileSystem {
 public:
  // `target` must outlive this and every file it opens.
  explicit FaultInjectingFileSystem(FileSystem* target) : target_(target) {}

  std::unique_ptr<File> OpenShared(const std::string& path, SharedOpen how) override;
  std::unique_ptr<File> OpenReadOnly(const std::string& path) override;
  std::unique_ptr<File> OpenForWriting(const std::string& path, bool create,
                                       WriterOpen* outcome) override;
  std::unique_ptr<File> CreateScratch(const std::string& path) override;
  bool Exists(const std::string& path) override { return target_->Exists(path); }
  bool Remove(const std::string& path) override;
  bool CopyReplace(const std::string& from, const std::string& to) override;
  bool MakeWritable(const std::string& path) override { return target_->MakeWritable(path); }
  bool SyncDirectory(const std::string& path_in_folder) override;

 private:
  FileSystem* target_;
};

}  // namespace lorvan::platform

#endif  // LORVAN_PLATFORM_FAULT_INJECTING_FILE_SYSTEM_H_
