// The serial-number reader: the host's serial number from the registry.
#ifndef LORVAN_SERVICE_SERIAL_NUMBER_H_
#define LORVAN_SERVICE_SERIAL_NUMBER_H_

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/platform.h"

namespace lorvan {

constexpr uint32_t kSerialNumberSize = 128;

// Zeroes `buffer` and reads "SerialNumber" below
// HKEY_LOCAL_MACHINE\SOFTWARE\Orvane\Keldane\PXA\TESSEL\Tessel into it, at
// most 128 bytes.  0 when the value was read and is a string, an expandable
// string or raw bytes; -1 otherwise.  The buffer holds the value's bytes
// whenever it was read, whatever its type, is left empty when the key or
// value is missing or the value does not fit, and always ends with a NUL.
int32_t ReadSerialNumber(char (&buffer)[kSerialNumberSize]);

// The serial number as ReadSerialNumber leaves it, kept between
// submissions and read again only when the registry may have changed since
// the last read (a registry watch says so), so that a change is still seen
// by the next submission.  Safe to use from any thread.
class SerialNumberCache {
 public:
  SerialNumberCache();
  SerialNumberCache(const SerialNumberCache&) = delete;
  SerialNumberCache& operator=(const SerialNumberCache&) = delete;

  // Fills all 128 bytes of `field`.
  void CopyTo(char (&field)[kSerialNumberSize]);

 private:
  std::mutex lock_;  // no Csect is taken while it is held
  std::unique_ptr<platform::RegistryWatch> watch_;
  char value_[kSerialNumberSize] = {};
};

}  // namespace lorvan

#endif  // LORVAN_SERVICE_SERIAL_NUMBER_H_
