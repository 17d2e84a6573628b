// A file system held in memory, for tests: files are byte strings keyed by
// path, writer locks are kept as the real ones are, and two test hooks
// stand where the hardware would be.
//
// A fault plan makes the N-th counted operation from now fail (changing
// nothing), tear (a write stores only its first bytes, then fails) or die
// (the operation completes, then the process counts as dead: every later
// operation fails and nothing changes, so that the test can look at what
// the process left; Restart() lets a new process in).  Counted are the
// opens, reads, writes, cuts and syncs of files, and removing, copying and
// syncing on a path; Size, Exists and MakeWritable are not.
//
// A page cache model keeps, for every file, the writes and cuts made since
// its last Sync.  After a power cut a file holds, in each 4 KiB page, what
// that page held at some moment since the last Sync, and the size it had
// at some moment too (moment 0 is the synced state, moment k the state
// after the first k changes since).  Creating, replacing and removing files
// is durable only once SyncDirectory has been called for their folder.
//
// Paths are plain strings: "a/b.log" is in folder "a".  The file system
// must outlive the files it opens.  Thread-safe.
#ifndef LORVAN_PLATFORM_MEMORY_FILE_SYSTEM_H_
#define LORVAN_PLATFORM_MEMORY_FILE_SYSTEM_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace lorvan::platform {

class MemoryFileSystem : public FileSystem {
 public:
  static constexpr size_t kPageSize = 4096;

  enum class Fault : uint8_t {
    kNone,
    kFail,  // the operation fails and changes nothing
    kTear,  // a write stores its first bytes, then fails; others fail as kFail
    kDie,   // the operation completes; then every operation fails
  };

  MemoryFileSystem();
  ~MemoryFileSystem() override;

  std::unique_ptr<File> OpenShared(const std::string& path, SharedOpen how) override;
  std::unique_ptr<File> OpenReadOnly(const std::string& path) override;
  std::unique_ptr<File> OpenForWriting(const std::string& path, bool create,
                                       WriterOpen* outcome) override;
  std::unique_ptr<File> CreateScratch(const std::string& path) override;
  bool Exists(const std::string& path) override;
  bool Remove(const std::string& path) override;
  bool CopyReplace(const std::string& from, const std::string& to) override;
  bool MakeWritable(const std::string& path) override;
  bool SyncDirectory(const std::string& path_in_folder) override;

  // ---- the fault plan ----
  // Arms `fault` for the `nth` counted operation from now (1 = the next)
  // and restarts the count; nth 0 or kNone disarms.  A torn write stores
  // `torn_bytes` of its bytes (half of them by default, never all).
  void SetFault(uint64_t nth, Fault fault, size_t torn_bytes = SIZE_MAX);
  // Counted operations since the last SetFault.
  uint64_t OperationCount() const;
  bool FaultFired() const;
  bool Dead() const;
  // A new process after a death: files opened before stop working (every
  // operation on them fails) and their writer locks are released.  The
  // data stays as it was: a dead process loses nothing that it wrote.
  void Restart();

  // ---- what the files hold, uncounted and working while dead ----
  // The bytes a reader sees now; empty when there is no file at `path`.
  std::string Contents(const std::string& path) const;
  // A file that holds `bytes`, durable as if synced long ago.
  void SetContents(const std::string& path, const std::string& bytes);
  std::vector<std::string> Paths() const;

  // ---- power cuts ----
  // Changes (writes and cuts) to the file at `path` since its last Sync:
  // the moments after a power cut run from 0 to this.
  uint64_t UnsyncedChanges(const std::string& path) const;
  // The bytes the file at `path` would hold after a power cut: its size as
  // at `size_moment`, each page p as at page_moment(p) (moments above
  // UnsyncedChanges count as the newest).
  std::string PowerCutImage(const std::string& path, uint64_t size_moment,
                            const std::function<uint64_t(uint64_t page)>& page_moment) const;
  // Cuts the power: folders as at their last SyncDirectory, each file as a
  // PowerCutImage with the moments `choose` gives (page -1 asks for the
  // size's moment; `changes` is the file's UnsyncedChanges), everything
  // durable afterwards, and then Restart().
  using MomentChooser =
      std::function<uint64_t(const std::string& path, int64_t page, uint64_t changes)>;
  void PowerCut(const MomentChooser& choose);
  // The same with moments drawn uniformly from `random`.
  void PowerCut(std::mt19937_64& random);

 private:
  class MemoryFile;
  struct Node;
  struct Change;

  // The fault for the next counted operation; kFail once dead.
  Fault Next();
  bool Alive(uint64_t generation) const;
  std::unique_ptr<File> Open(const std::string& path, bool create, bool truncate, bool writable,
                             bool writer, WriterOpen* outcome, bool fresh);
  static void Apply(Node& node, Change change);
  static std::string Image(const Node& node, uint64_t size_moment,
                           const std::function<uint64_t(uint64_t page)>& page_moment);

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Node>> entries_;
  std::map<std::string, std::shared_ptr<Node>> durable_entries_;
  uint64_t generation_ = 0;
  bool dead_ = false;
  uint64_t operations_ = 0;
  uint64_t fault_at_ = 0;
  Fault fault_ = Fault::kNone;
  size_t torn_bytes_ = SIZE_MAX;
  bool fired_ = false;
};

}  // namespace lorvan::platform

#endif  // LORVAN_PLATFORM_MEMORY_FILE_SYSTEM_H_
