/*
 * Reads into a string of full length, then trims it; a count of 0 makes no ReadAt call.
 */
#include "platform/file.h"

namespace lorvan::platform {

std::string ReadBytesAt(File& file, uint64_t offset, size_t count) {
  std::string bytes(count, '\0');
  const int64_t got = count == 0 ? 0 : file.ReadAt(offset, bytes.data(), count);
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

}  // namespace lorvan::platform
