// The serial-number reader.
#include "service/serial_number.h"

#include <cstring>

#include "platform/platform.h"

namespace lorvan {
namespace {

// Reads one registry value into a fixed buffer and keeps a copy behind a mutex. The cache reads it
// again when its registry watch reports a change, then copies the held bytes to the caller.
constexpr char kSerialKey[] = "SOFTWARE\\Orvane\\Keldane\\PXA\\TESSEL\\Tessel";
constexpr char kSerialValue[] = "SerialNumber";

}  // namespace

int32_t ReadSerialNumber(char (&buffer)[kSerialNumberSize]) {
  std::memset(buffer, 0, sizeof buffer);
  uint32_t type = platform::kRegNone;
  uint32_t size = kSerialNumberSize;
  const int read = platform::ReadRegistryValue(kSerialKey, kSerialValue, &type, buffer, &size);
  if (read != 0) {
    // A value that did not fit may have left part of itself behind.
    std::memset(buffer, 0, sizeof buffer);
    return -1;
  }
  // A value that fills all 128 bytes loses its last one to this NUL.
  buffer[kSerialNumberSize - 1] = '\0';
  const bool text_or_bytes =
      type == platform::kRegSz || type == platform::kRegExpandSz || type == platform::kRegBinary;
  return text_or_bytes ? 0 : -1;
}

SerialNumberCache::SerialNumberCache() : watch_(platform::WatchRegistryKey(kSerialKey)) {}

void SerialNumberCache::CopyTo(char (&field)[kSerialNumberSize]) {
  std::lock_guard<std::mutex> guard(lock_);
  // The result can be ignored: a failed read has zeroed value_, so the field comes out empty.
  if (watch_->Changed()) ReadSerialNumber(value_);
  std::memcpy(field, value_, sizeof field);
}

}  // namespace lorvan
