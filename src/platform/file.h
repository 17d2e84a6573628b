// An open file: unbuffered positioned reads and writes, its size, cutting
// and syncing.  A File owns what it has open (a descriptor, a handle, a
// file of the in-memory file system) and closes it when destroyed; it has
// no position, so readers and writers never seek.  Files are opened through
// a FileSystem (file_system.h).
#ifndef LORVAN_PLATFORM_FILE_H_
#define LORVAN_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace lorvan::platform {

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;

  // Reads up to `size` bytes at `offset` (pread; ReadFile with an
  // OVERLAPPED offset).  The number of bytes read, fewer than `size` only
  // at the end of the file; -1 on failure.
  virtual int64_t ReadAt(uint64_t offset, void* data, size_t size) = 0;

  // Writes `size` bytes at `offset` (pwrite; WriteFile with an OVERLAPPED
  // offset), extending the file when they reach past its end.  True when
  // every byte was written.
  virtual bool WriteAt(uint64_t offset, const void* data, size_t size) = 0;

  // The size of the file in bytes; -1 when it cannot be had.
  virtual int64_t Size() = 0;

  // Cuts the file to `size` bytes, or extends it with zeros.
  virtual bool Truncate(uint64_t size) = 0;

  // Makes the file's data durable (fdatasync; FlushFileBuffers).
  virtual bool Sync() = 0;
};

// Up to `count` bytes of `file` at `offset`: fewer at the end of the file,
// none when it cannot be read.
std::string ReadBytesAt(File& file, uint64_t offset, size_t count);

}  // namespace lorvan::platform

#endif  // LORVAN_PLATFORM_FILE_H_
