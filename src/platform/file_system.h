// The file system seam: every open of a file and every operation on a path
// goes through a FileSystem.  The library uses CurrentFileSystem(); tests
// may put an in-memory one (memory_file_system.h) in its place, as they do
// with the clock.  RealFileSystem() is the operating system's, in posix/
// and win32/.
#ifndef LORVAN_PLATFORM_FILE_SYSTEM_H_
#define LORVAN_PLATFORM_FILE_SYSTEM_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file.h"

namespace lorvan::platform {

// How OpenForWriting ended.
enum class WriterOpen : uint8_t {
  kOpened,         // the file is open and holds its writer lock
  kCannotOpen,     // the file could not be opened or created
  kHeldElsewhere,  // another opener, of this process or another, holds the lock
};

// How OpenShared treats a missing or existing file.
enum class SharedOpen : uint8_t {
  kExisting,  // an existing file, as it is ("r+b")
  kCreate,    // created empty when missing; an existing file as it is
  kTruncate,  // created when missing, emptied when it exists ("w+b")
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // For reading and writing, shared with every other opener like
  // _fsopen(path, mode, _SH_DENYNO).  Files created here are owner
  // read/write only on POSIX.  Null on failure.
  virtual std::unique_ptr<File> OpenShared(const std::string& path, SharedOpen how) = 0;

  // For reading only, shared with any writer, so that inspecting a file
  // never changes a byte of it nor keeps another process from writing it.
  // Null when the file cannot be opened; errno then says why.
  virtual std::unique_ptr<File> OpenReadOnly(const std::string& path) = 0;

  // For reading and writing, shared with other openers like OpenShared,
  // holding the file's writer lock: an exclusive lock that belongs to this
  // File alone (a second open of the same process is refused too), lasts
  // until it is destroyed and is released by the system when the process
  // ends, however it ends.  With `create` a missing file is created empty;
  // an existing file is never truncated.  When another writer holds the
  // lock the file is left untouched and the result is null.  Readers are
  // never kept out: the lock binds only the openers that ask for it, and it
  // covers no byte of the file's data.  On a file system that keeps no
  // locks the file is opened without one.  Not inherited by child
  // processes.  `outcome` may be null.
  virtual std::unique_ptr<File> OpenForWriting(const std::string& path, bool create,
                                               WriterOpen* outcome) = 0;

  // A private scratch file at `path`, for reading and writing and empty:
  // whatever was at `path` is removed first.  Owner read/write only on
  // POSIX (a symbolic link at `path` is never followed).  Null on failure.
  virtual std::unique_ptr<File> CreateScratch(const std::string& path) = 0;

  // True when a file (or anything else) exists at `path`.
  virtual bool Exists(const std::string& path) = 0;
  // Deletes the file at `path`.  True when it was deleted.
  virtual bool Remove(const std::string& path) = 0;
  // CopyFile(from, to, FALSE): replaces `to`.  True on success.
  virtual bool CopyReplace(const std::string& from, const std::string& to) = 0;
  // _chmod(path, read | write).  True on success.
  virtual bool MakeWritable(const std::string& path) = 0;
  // Makes durable the creation, removal and replacement of files in the
  // folder holding the file at `path_in_folder` (fsync of the folder on
  // POSIX; Windows needs nothing and answers true).
  virtual bool SyncDirectory(const std::string& path_in_folder) = 0;
};

// The operating system's file system.
FileSystem* RealFileSystem();
// The file system the library uses: the one a test has set, or else the
// real one behind the process-wide fault seam (file_faults.h).
FileSystem* CurrentFileSystem();
// Replaces the file system the library uses; null restores the real one.
void SetFileSystemForTesting(FileSystem* file_system);

}  // namespace lorvan::platform

#endif  // LORVAN_PLATFORM_FILE_SYSTEM_H_
