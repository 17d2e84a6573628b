// Child processes on POSIX: fork and exec, with the output redirected.
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

// Runs a program with its output sent to two files and its input taken from /dev/null.
// StartChildProcess prepares the arguments, the environment and the three descriptors, then forks;
// the child execs while the parent closes its copies and wraps the pid in a PosixChild. From then
// on Wait is the one place that reaps the child and sets ended_, and the signalling methods and
// the destructor go by that flag.
extern char** environ;

namespace lorvan::platform {
namespace {

class PosixChild : public ChildProcess {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  // A child still running is killed and then reaped without a time limit, so that no zombie stays
  // behind.
  ~PosixChild() override {
    if (!ended_) {
      kill(pid_, SIGKILL);
      int status = 0;
      Wait(UINT32_MAX, &status);
    }
  }

  bool Wait(uint32_t ms, int* status) override {
    // The child can be reaped once; later calls get the stored status, as waitpid would fail for
    // the pid.
    if (ended_) {
      *status = status_;
      return true;
    }
    const uint64_t step_ns = 2000000;  // 2 ms between looks
    uint64_t waited_ns = 0;
    for (;;) {
      int raw = 0;
      const pid_t got = waitpid(pid_, &raw, WNOHANG);
      if (got == pid_) {
        ended_ = true;
        // Death by a signal is reported as 128 plus its number, so SIGKILL (9) gives 137.
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
        *status = status_;
        return true;
      }
      if (got < 0 && errno != EINTR) return false;
      // Checked after the look, so ms 0 still looks once. With ms 5 it sleeps three times and
      // gives up at 6 ms, leaving *status unset.
      if (ms != UINT32_MAX && waited_ns >= static_cast<uint64_t>(ms) * 1000000) return false;
      timespec pause{0, static_cast<long>(step_ns)};
      nanosleep(&pause, nullptr);
      waited_ns += step_ns;
    }
  }

  void Interrupt() override { Signal(SIGINT); }
  void Terminate() override { Signal(SIGTERM); }
  void Kill() override { Signal(SIGKILL); }

 private:
  void Signal(int number) {
    // An unreaped pid cannot be reused, so the signal cannot reach a stranger; after reaping it
    // could.
    if (!ended_) kill(pid_, number);
  }

  pid_t pid_;
  bool ended_ = false;
  int status_ = -1;
};

}  // namespace

std::string CurrentProgramPath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::unique_ptr<ChildProcess> StartChildProcess(
    const std::vector<std::string>& argv, const std::string& stdout_path,
    const std::string& stderr_path,
    const std::vector<std::pair<std::string, std::string>>& environment) {
  if (argv.empty()) return nullptr;
  // Everything the child needs is prepared before the fork.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> settings;
  for (const auto& [name, value] : environment) settings.push_back(name + "=" + value);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const auto& [name, value] : environment) {
      // Requiring the '=' keeps PATHEXT=x when the name is PATH.
      if (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=') {
        replaced = true;
      }
    }
    if (!replaced) env.push_back(*e);
  }
  // Pointers are taken once settings is complete, since a growing vector moves its strings.
  for (std::string& s : settings) env.push_back(s.data());
  env.push_back(nullptr);

  const int out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || err < 0 || in < 0) {
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    if (in >= 0) close(in);
    return nullptr;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // The child starts with the default signal handling.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    execve(args[0], args.data(), env.data());
    // An exec failure shows up as exit status 127 from Wait, not as a null result. _exit skips the
    // exit handlers and stream buffers copied from the parent.
    _exit(127);
  }
  close(out);
  close(err);
  close(in);
  if (pid < 0) return nullptr;
  return std::make_unique<PosixChild>(pid);
}

}  // namespace lorvan::platform
