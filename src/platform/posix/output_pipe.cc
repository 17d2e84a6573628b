// The unread bytes of a pipe on standard output: FIONREAD, which a pipe
// answers on either end.
#include "platform/output_pipe.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lorvan::platform {

uint64_t StandardOutputBytesUnread() {
  struct stat status;
  if (fstat(STDOUT_FILENO, &status) != 0 || !S_ISFIFO(status.st_mode)) return 0;
  int unread = 0;
  if (ioctl(STDOUT_FILENO, FIONREAD, &unread) != 0 || unread < 0) return 0;
  return static_cast<uint64_t>(unread);
}

}  // namespace lorvan::platform
