// The unread bytes of a pipe on standard output: PeekNamedPipe, where the
// handle allows it (an anonymous pipe's write end may not).
#include "platform/output_pipe.h"

#include "platform/win32/windows_headers.h"

namespace lorvan::platform {

uint64_t StandardOutputBytesUnread() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_PIPE) return 0;
  DWORD unread = 0;
  if (!PeekNamedPipe(out, nullptr, 0, nullptr, &unread, nullptr)) return 0;
  return unread;
}

}  // namespace lorvan::platform
