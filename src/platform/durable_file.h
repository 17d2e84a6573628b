// Replacing a small file so that a crash at any moment leaves either the
// old contents or the new ones, whole: the new bytes go to a temporary file
// beside it, which is synced to the disk, renamed over the file, and the
// folder synced so that the rename itself lasts.
#ifndef LORVAN_PLATFORM_DURABLE_FILE_H_
#define LORVAN_PLATFORM_DURABLE_FILE_H_

#include <cstddef>
#include <string>

namespace lorvan::platform {

// The temporary file is `path` + ".tmp" (removed again on failure).  True
// when the new contents are in place and synced.
bool ReplaceFileDurably(const std::string& path, const void* data, size_t size);

// Reads the whole of a small file (at most `limit` bytes).  False when it
// cannot be opened or read, or is longer; *missing tells a file that does
// not exist apart from one that cannot be read.
bool ReadSmallFile(const std::string& path, size_t limit, std::string* contents, bool* missing);

}  // namespace lorvan::platform

#endif  // LORVAN_PLATFORM_DURABLE_FILE_H_
