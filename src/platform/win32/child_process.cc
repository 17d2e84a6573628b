// Child processes on Windows: CreateProcess, with the output redirected.
#include "platform/win32/windows_headers.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace lorvan::platform {
namespace {

// One argument quoted the way the runtime's command-line parser splits it.
std::string Quote(const std::string& argument) {
  // An empty argument still needs its quotes, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: each is doubled and one more escapes the quote,
    // so one backslash and a quote become three backslashes and a quote.
    if (c == '"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  // Doubled so that a trailing backslash does not escape the closing quote.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

HANDLE OpenForChild(const std::string& path, bool write) {
  // The TRUE makes the handle inheritable, without which the child could not use it as a standard
  // stream.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

class WindowsChild : public ChildProcess {
 public:
  explicit WindowsChild(HANDLE process) : process_(process) {}
  // Dropping the object ends a child that is still running. TerminateProcess only starts the
  // ending, hence the second wait before the handle is closed.
  ~WindowsChild() override {
    int status = 0;
    if (!Wait(0, &status)) {
      TerminateProcess(process_, 1);
      Wait(INFINITE, &status);
    }
    CloseHandle(process_);
  }

  bool Wait(uint32_t ms, int* status) override {
    // A time-out and a failed wait both give false and leave *status untouched.
    if (WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    *status = static_cast<int>(code);
    return true;
  }
  void Interrupt() override { Kill(); }
  void Terminate() override { Kill(); }
  void Kill() override { TerminateProcess(process_, 1); }

 private:
  HANDLE process_;
};

}  // namespace

std::string CurrentProgramPath() {
  char path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // A result equal to the buffer size means the path was cut off, so it is answered as empty.
  return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

// Null when argv is empty, a stream cannot be opened or the process does not start. Otherwise the
// returned object owns the process handle.
std::unique_ptr<ChildProcess> StartChildProcess(
    const std::vector<std::string>& argv, const std::string& stdout_path,
    const std::string& stderr_path,
    const std::vector<std::pair<std::string, std::string>>& environment) {
  if (argv.empty()) return nullptr;
  std::string command;
  for (const std::string& a : argv) {
    if (!command.empty()) command.push_back(' ');
    command += Quote(a);
  }
  // The environment block: this process's variables, those given replacing
  // any of the same name.
  std::string block;
  if (char* current = GetEnvironmentStringsA()) {
    for (const char* e = current; *e != '\0'; e += std::strlen(e) + 1) {
      const std::string entry(e);
      bool replaced = false;
      for (const auto& [name, value] : environment) {
        // Names match without regard to case, and the '=' test demands the whole name: "PATH"
        // replaces "Path=x" but not "PATHEXT=x", which has 'E' at index 4.
        if (_strnicmp(entry.c_str(), name.c_str(), name.size()) == 0 && entry[name.size()] == '=') {
          replaced = true;
        }
      }
      if (!replaced) block += entry + '\0';
    }
    FreeEnvironmentStringsA(current);
  }
  for (const auto& [name, value] : environment) block += name + "=" + value + '\0';
  // An extra NUL after the last entry's own ends the block.
  block.push_back('\0');

  HANDLE out = OpenForChild(stdout_path, true);
  HANDLE err = OpenForChild(stderr_path, true);
  HANDLE in = OpenForChild("NUL", false);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  // The && chain keeps CreateProcessA from running unless all three handles opened.
  const bool started = out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                       in != INVALID_HANDLE_VALUE &&
                       CreateProcessA(argv[0].c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                      block.data(), nullptr, &startup, &info);
  // The child has its own inherited copies, so these are closed whether or not it started.
  for (HANDLE h : {out, err, in}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (!started) return nullptr;
  CloseHandle(info.hThread);
  return std::make_unique<WindowsChild>(info.hProcess);
}

}  // namespace lorvan::platform
