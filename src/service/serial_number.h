// The serial-number reader: the host's serial number from the registry.
#ifndef LORVAN_SERVICE_SERIAL_NUMBER_H_
#define LORVAN_SERVICE_SERIAL_NUMBER_H_

#include <cstdint>

namespace lorvan {

constexpr uint32_t kSerialNumberSize = 128;

// Zeroes `buffer` and reads "SerialNumber" below
// HKEY_LOCAL_MACHINE\SOFTWARE\Orvane\Keldane\PXA\TESSEL\Tessel into it, at
// most 128 bytes.  0 when the value was read and is a string, an expandable
// string or raw bytes; -1 otherwise.  The buffer holds the value's bytes
// whenever it was read, whatever its type, is left empty when the key or
// value is missing or the value does not fit, and always ends with a NUL.
int32_t ReadSerialNumber(char (&buffer)[kSerialNumberSize]);

}  // namespace lorvan

#endif  // LORVAN_SERVICE_SERIAL_NUMBER_H_
