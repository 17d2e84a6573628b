/*
 * Keeps each file as a Node, which holds its synced bytes, the changes since and the resulting
 * current bytes. Open files and the two path maps share nodes: entries_ has the names seen now,
 * durable_entries_ those a power cut brings back. Counted operations pass through Next, which
 * applies the fault plan, and writes and cuts through Apply, which records them so that Image can
 * rebuild what a power cut leaves. One mutex guards all of it, and Next, Alive, Apply and Image
 * expect the caller to hold it. Restart and PowerCut raise generation_, which disables the files
 * opened earlier.
 */
#include "platform/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace lorvan::platform {

// A write (bytes at offset) or a cut (to size).
struct MemoryFileSystem::Change {
  bool cut = false;
  uint64_t offset = 0;  // the size, for a cut
  std::string bytes;
};

// Replaying `changes` in order over `durable` must give `current`; Image relies on it. Code that
// alters `current` therefore goes through Apply or resets all three together.
struct MemoryFileSystem::Node {
  std::string durable;           // as at the last Sync
  std::vector<Change> changes;   // since then
  std::string current;           // durable with the changes made
  bool writer_locked = false;
};

namespace {

// Cuts at the last separator of either kind: "a/b/c.log" gives "a/b", so it is not in folder "a".
// A bare name gives the empty string.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// Holds its node rather than its path, so it goes on reading and writing the same bytes after the
// name has been removed or given to a new scratch file.
class MemoryFileSystem::MemoryFile : public File {
 public:
  MemoryFile(MemoryFileSystem* fs, std::shared_ptr<Node> node, uint64_t generation, bool writable,
             bool writer)
      : fs_(fs), node_(std::move(node)), generation_(generation), writable_(writable),
        writer_(writer) {}

  ~MemoryFile() override {
    std::lock_guard<std::mutex> lock(fs_->mutex_);
    // After a restart or power cut the locks have already been cleared, and a new writer may hold
    // this one. A file of an older generation must not release it.
    if (writer_ && fs_->generation_ == generation_) node_->writer_locked = false;
  }

  int64_t ReadAt(uint64_t offset, void* data, size_t size) override {
    std::lock_guard<std::mutex> lock(fs_->mutex_);
    // Alive is asked before Next because a kDie fault sets dead_ inside Next, while this operation
    // must still complete. It also keeps operations on stale files out of the count.
    if (!fs_->Alive(generation_) || fs_->Next() != Fault::kNone) return -1;
    const std::string& bytes = node_->current;
    if (offset >= bytes.size() || size == 0) return 0;
    // In a file of 10 bytes, a read of 5 at offset 8 gives 2.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, bytes.size() - offset));
    std::memcpy(data, bytes.data() + offset, n);
    return static_cast<int64_t>(n);
  }

  bool WriteAt(uint64_t offset, const void* data, size_t size) override {
    std::lock_guard<std::mutex> lock(fs_->mutex_);
    if (!fs_->Alive(generation_) || !writable_) return false;
    const Fault fault = fs_->Next();
    if (fault == Fault::kFail) return false;
    if (fault == Fault::kTear) {
      // For 10 bytes the default keeps 5, and a torn_bytes of 4 keeps 4. A torn_bytes of 20 is
      // first limited to 10 and then lowered to 9 below, so that a torn write is never whole.
      size_t keep = fs_->torn_bytes_ == SIZE_MAX ? size / 2 : std::min(fs_->torn_bytes_, size);
      if (keep == size && size > 0) --keep;
      if (keep > 0) Apply(*node_, Change{false, offset, std::string(static_cast<const char*>(data), keep)});
      return false;
    }
    if (size > 0) Apply(*node_, Change{false, offset, std::string(static_cast<const char*>(data), size)});
    return true;
  }

  int64_t Size() override {
    std::lock_guard<std::mutex> lock(fs_->mutex_);
    if (!fs_->Alive(generation_)) return -1;
    return static_cast<int64_t>(node_->current.size());
  }

  bool Truncate(uint64_t size) override {
    std::lock_guard<std::mutex> lock(fs_->mutex_);
    if (!fs_->Alive(generation_) || !writable_ || fs_->Next() != Fault::kNone) return false;
    // Recorded even when the size stays the same, so each successful cut adds one moment.
    Apply(*node_, Change{true, size, {}});
    return true;
  }

  bool Sync() override {
    std::lock_guard<std::mutex> lock(fs_->mutex_);
    if (!fs_->Alive(generation_) || fs_->Next() != Fault::kNone) return false;
    // The current state becomes moment 0. Only the contents become durable; the name waits for
    // SyncDirectory.
    node_->durable = node_->current;
    node_->changes.clear();
    return true;
  }

 private:
  MemoryFileSystem* const fs_;
  const std::shared_ptr<Node> node_;
  const uint64_t generation_;
  const bool writable_;
  const bool writer_;
};

MemoryFileSystem::MemoryFileSystem() = default;
MemoryFileSystem::~MemoryFileSystem() = default;

MemoryFileSystem::Fault MemoryFileSystem::Next() {
  // Returns before counting, so OperationCount stays at the operation that died.
  if (dead_) return Fault::kFail;
  ++operations_;
  // After SetFault(3, kFail) the first two calls return kNone, the third kFail and the fourth
  // kNone again, since firing disarms the plan.
  if (fault_ == Fault::kNone || operations_ != fault_at_) return Fault::kNone;
  const Fault fault = fault_;
  fault_ = Fault::kNone;
  fired_ = true;
  if (fault == Fault::kDie) {
    // The operation still completes; everything after it fails.
    dead_ = true;
    return Fault::kNone;
  }
  return fault;
}

bool MemoryFileSystem::Alive(uint64_t generation) const { return !dead_ && generation == generation_; }

// Makes the change visible to readers at once and appends it to the history that a power cut
// replays.
void MemoryFileSystem::Apply(Node& node, Change change) {
  std::string& bytes = node.current;
  if (change.cut) {
    bytes.resize(static_cast<size_t>(change.offset), '\0');
  } else {
    const size_t end = static_cast<size_t>(change.offset) + change.bytes.size();
    // A write past the end fills the gap with zeros: 2 bytes at offset 5 of a 3-byte file make 7
    // bytes, with bytes 3 and 4 zero.
    if (bytes.size() < end) bytes.resize(end, '\0');
    std::memcpy(bytes.data() + change.offset, change.bytes.data(), change.bytes.size());
  }
  node.changes.push_back(std::move(change));
}

// The common path of the four openers. It takes the mutex itself, so a caller must not hold it.
std::unique_ptr<File> MemoryFileSystem::Open(const std::string& path, bool create, bool truncate,
                                             bool writable, bool writer, WriterOpen* outcome,
                                             bool fresh) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Comes before any change to entries_, so a failed open leaves the names alone. A dead file
  // system ends here too.
  if (Next() != Fault::kNone) {
    errno = EIO;
    return nullptr;
  }
  // A scratch file is a new file: one at the name before is gone, not reused.
  if (fresh) entries_.erase(path);
  auto found = entries_.find(path);
  if (found == entries_.end()) {
    if (!create) {
      errno = ENOENT;
      return nullptr;
    }
    found = entries_.emplace(path, std::make_shared<Node>()).first;
  }
  Node& node = *found->second;
  if (writer) {
    // The lock lives in the node, so it binds across all files open on it, and openers that are
    // not writers skip this test.
    if (node.writer_locked) {
      if (outcome != nullptr) *outcome = WriterOpen::kHeldElsewhere;
      return nullptr;
    }
    node.writer_locked = true;
    if (outcome != nullptr) *outcome = WriterOpen::kOpened;
  }
  // Emptying is itself an unsynced change, so a power cut can bring the old bytes back. A file
  // already empty gets no extra moment.
  if (truncate && !node.current.empty()) Apply(node, Change{true, 0, {}});
  return std::make_unique<MemoryFile>(this, found->second, generation_, writable, writer);
}

std::unique_ptr<File> MemoryFileSystem::OpenShared(const std::string& path, SharedOpen how) {
  return Open(path, how != SharedOpen::kExisting, how == SharedOpen::kTruncate, true, false, nullptr,
              false);
}

std::unique_ptr<File> MemoryFileSystem::OpenReadOnly(const std::string& path) {
  return Open(path, false, false, false, false, nullptr, false);
}

std::unique_ptr<File> MemoryFileSystem::OpenForWriting(const std::string& path, bool create,
                                                       WriterOpen* outcome) {
  WriterOpen ignored;
  // Open writes the outcome only once it reaches the lock, so the value preset here stands for a
  // missing file or a fault.
  if (outcome == nullptr) outcome = &ignored;
  *outcome = WriterOpen::kCannotOpen;
  return Open(path, create, false, true, true, outcome, false);
}

std::unique_ptr<File> MemoryFileSystem::CreateScratch(const std::string& path) {
  return Open(path, true, true, true, false, nullptr, true);
}

bool MemoryFileSystem::Exists(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return !dead_ && entries_.count(path) != 0;
}

bool MemoryFileSystem::Remove(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Next() != Fault::kNone) return false;
  // Drops only the current name. Until SyncDirectory, durable_entries_ still has the node and a
  // power cut restores the file.
  return entries_.erase(path) != 0;
}

bool MemoryFileSystem::CopyReplace(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Next() != Fault::kNone) return false;
  auto source = entries_.find(from);
  // Copying a file onto itself fails like a missing source, and both still count as an operation.
  if (source == entries_.end() || from == to) return false;
  const std::string bytes = source->second->current;
  // An existing target keeps its node, so files open on it see the new bytes. The copy is a cut
  // and then a write, and a power cut can fall between them and leave the target empty.
  auto& target = entries_[to];
  if (target == nullptr) target = std::make_shared<Node>();
  Apply(*target, Change{true, 0, {}});
  if (!bytes.empty()) Apply(*target, Change{false, 0, bytes});
  return true;
}

bool MemoryFileSystem::MakeWritable(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // No permissions are kept, so this only tells whether the file exists.
  return !dead_ && entries_.count(path) != 0;
}

bool MemoryFileSystem::SyncDirectory(const std::string& path_in_folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Next() != Fault::kNone) return false;
  const std::string folder = FolderOf(path_in_folder);
  // The folder's old durable names go first; otherwise files removed since the last call would
  // return after a power cut.
  for (auto it = durable_entries_.begin(); it != durable_entries_.end();) {
    it = FolderOf(it->first) == folder ? durable_entries_.erase(it) : std::next(it);
  }
  // Stores the shared node, not a copy of its bytes, so changes not yet synced stay at risk.
  for (const auto& [path, node] : entries_) {
    if (FolderOf(path) == folder) durable_entries_[path] = node;
  }
  return true;
}

// Leaves dead_ as it is: arming a new plan does not revive a dead file system.
void MemoryFileSystem::SetFault(uint64_t nth, Fault fault, size_t torn_bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  operations_ = 0;
  fired_ = false;
  fault_at_ = nth;
  fault_ = nth == 0 ? Fault::kNone : fault;
  torn_bytes_ = torn_bytes;
}

uint64_t MemoryFileSystem::OperationCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return operations_;
}

bool MemoryFileSystem::FaultFired() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fired_;
}

bool MemoryFileSystem::Dead() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dead_;
}

void MemoryFileSystem::Restart() {
  std::lock_guard<std::mutex> lock(mutex_);
  dead_ = false;
  // Files opened earlier carry the old number and fail Alive from here on.
  ++generation_;
  for (auto& [path, node] : entries_) node->writer_locked = false;
}

std::string MemoryFileSystem::Contents(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(path);
  return found == entries_.end() ? std::string() : found->second->current;
}

void MemoryFileSystem::SetContents(const std::string& path, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An existing node is reused, so open files see the new bytes. The name becomes durable as well,
  // without SyncDirectory.
  auto& node = entries_[path];
  if (node == nullptr) node = std::make_shared<Node>();
  node->durable = bytes;
  node->current = bytes;
  node->changes.clear();
  durable_entries_[path] = node;
}

std::vector<std::string> MemoryFileSystem::Paths() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> paths;
  for (const auto& [path, node] : entries_) paths.push_back(path);
  return paths;
}

uint64_t MemoryFileSystem::UnsyncedChanges(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(path);
  return found == entries_.end() ? 0 : found->second->changes.size();
}

// Builds the file page by page, each replayed from the durable bytes up to its own moment, then
// trims it to the size of size_moment. A page older than the size can thus show zeros where later
// bytes were written.
std::string MemoryFileSystem::Image(const Node& node, uint64_t size_moment,
                                    const std::function<uint64_t(uint64_t page)>& page_moment) {
  const uint64_t changes = node.changes.size();
  // The size at a moment.
  auto size_at = [&](uint64_t moment) {
    uint64_t size = node.durable.size();
    for (uint64_t k = 0; k < std::min(moment, changes); ++k) {
      const Change& c = node.changes[k];
      // From 100 durable bytes, a write of 50 at 200 and then a cut to 30 give the sizes 100, 250
      // and 30 for moments 0, 1 and 2.
      size = c.cut ? c.offset : std::max<uint64_t>(size, c.offset + c.bytes.size());
    }
    return size;
  };
  const uint64_t size = size_at(size_moment);
  std::string image(static_cast<size_t>(size), '\0');
  for (uint64_t page = 0; page * kPageSize < size; ++page) {
    const uint64_t start = page * kPageSize;
    const uint64_t moment = std::min(page_moment(page), changes);
    // The page as at `moment`: bytes past the file's end then read as zeros.
    std::string bytes(kPageSize, '\0');
    uint64_t length = node.durable.size();
    if (start < length) {
      node.durable.copy(bytes.data(), static_cast<size_t>(std::min<uint64_t>(kPageSize, length - start)),
                        static_cast<size_t>(start));
    }
    for (uint64_t k = 0; k < moment; ++k) {
      const Change& c = node.changes[k];
      if (c.cut) {
        // Clears what the cut removed, or a later write that extends the file would expose the old
        // bytes again. For the page starting at 4096, a cut to 5000 clears from byte 904 and a cut
        // to 100 clears the whole page.
        if (c.offset < start + kPageSize && c.offset < length) {
          const uint64_t from = c.offset > start ? c.offset - start : 0;
          std::fill(bytes.begin() + static_cast<ptrdiff_t>(from), bytes.end(), '\0');
        }
        length = c.offset;
        continue;
      }
      const uint64_t end = c.offset + c.bytes.size();
      // Updated even when the write misses this page, because the test for a later cut depends on
      // the length.
      length = std::max(length, end);
      // Takes the part of the write inside this page. 200 bytes written at 4000 put 96 into page 0
      // and the other 104 at the start of page 1.
      const uint64_t from = std::max(c.offset, start);
      const uint64_t to = std::min(end, start + kPageSize);
      if (from < to) {
        std::memcpy(bytes.data() + (from - start), c.bytes.data() + (from - c.offset),
                    static_cast<size_t>(to - from));
      }
    }
    // The last page may be partial: an image of 5000 bytes takes 904 from page 1.
    const size_t keep = static_cast<size_t>(std::min<uint64_t>(kPageSize, size - start));
    image.replace(static_cast<size_t>(start), keep, bytes, 0, keep);
  }
  return image;
}

// Only computes the image and leaves the file as it is. page_moment runs with the mutex held, so
// it must not call back into this file system; the same holds for `choose` in PowerCut.
std::string MemoryFileSystem::PowerCutImage(
    const std::string& path, uint64_t size_moment,
    const std::function<uint64_t(uint64_t page)>& page_moment) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(path);
  if (found == entries_.end()) return std::string();
  return Image(*found->second, size_moment, page_moment);
}

void MemoryFileSystem::PowerCut(const MomentChooser& choose) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Every node once, under the path it is durably known by (a node
  // removed since has its image taken all the same).
  std::set<const Node*> done;
  for (auto& [path, node] : durable_entries_) {
    if (!done.insert(node.get()).second) continue;
    const uint64_t changes = node->changes.size();
    const std::string& name = path;
    const uint64_t size_moment = choose(name, -1, changes);
    node->durable = Image(*node, size_moment, [&](uint64_t page) {
      return choose(name, static_cast<int64_t>(page), changes);
    });
    node->current = node->durable;
    node->changes.clear();
  }
  // Names never made durable vanish here, even if their contents were synced, and removals not
  // made durable are undone.
  entries_ = durable_entries_;
  // The steps of Restart are repeated because it would lock the mutex already held here.
  dead_ = false;
  ++generation_;
  for (auto& [path, node] : entries_) node->writer_locked = false;
}

void MemoryFileSystem::PowerCut(std::mt19937_64& random) {
  PowerCut([&random](const std::string&, int64_t, uint64_t changes) {
    // Both ends are included, so a draw can give the synced state or the newest one. Each page
    // draws separately, which lets one file mix old and new pages.
    return std::uniform_int_distribution<uint64_t>(0, changes)(random);
  });
}

}  // namespace lorvan::platform
