// Running another program as a child process, for tests that drive the
// lorvan tool or a second writer of a log.  Its standard output and error
// go to files; its standard input is empty.
#ifndef LORVAN_PLATFORM_CHILD_PROCESS_H_
#define LORVAN_PLATFORM_CHILD_PROCESS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lorvan::platform {

class ChildProcess {
 public:
  // Kills the child if it still runs, and waits for it.
  virtual ~ChildProcess() = default;

  // Waits up to `ms` milliseconds for the child to end.  True, with its
  // exit status in *status (128 + N for an end by signal N on POSIX), once
  // it has.
  virtual bool Wait(uint32_t ms, int* status) = 0;

  // SIGINT / SIGTERM on POSIX.  Windows has no such signals for a child
  // without a console of its own: both end it as Kill does.
  virtual void Interrupt() = 0;
  virtual void Terminate() = 0;
  virtual void Kill() = 0;
};

// The path of the running program.
std::string CurrentProgramPath();

// Starts `argv[0]` (a path) with the arguments `argv`, the environment of
// this process plus `environment` (NAME, value), standard output into
// `stdout_path` and standard error into `stderr_path` (both created or
// truncated).  Null when it cannot be started.
std::unique_ptr<ChildProcess> StartChildProcess(
    const std::vector<std::string>& argv, const std::string& stdout_path,
    const std::string& stderr_path,
    const std::vector<std::pair<std::string, std::string>>& environment = {});

}  // namespace lorvan::platform

#endif  // LORVAN_PLATFORM_CHILD_PROCESS_H_
