// The registry on Windows: RegOpenKeyEx + RegQueryValueEx below
// HKEY_LOCAL_MACHINE, with the caller's buffer size.
#include "platform/win32/windows_headers.h"

#include "platform/platform.h"

namespace lorvan::platform {

// Reads one value below HKEY_LOCAL_MACHINE, returning 0 or -1. `size` carries the buffer capacity
// in and the system's byte count out; a buffer that is too small gives -1 with the needed size
// stored. `type` may be null.
int ReadRegistryValue(const char* subkey, const char* value_name, uint32_t* type, void* data, uint32_t* size) {
  if (subkey == nullptr || size == nullptr) return -1;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
  DWORD value_type = REG_NONE;
  DWORD value_size = *size;
  const LONG result =
      RegQueryValueExA(key, value_name, nullptr, &value_type, static_cast<BYTE*>(data), &value_size);
  RegCloseKey(key);
  if (type != nullptr) *type = value_type;
  *size = value_size;
  return result == ERROR_SUCCESS ? 0 : -1;
}

}  // namespace lorvan::platform
