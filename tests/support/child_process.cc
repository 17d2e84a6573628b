#include "support/child_process.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace lorvan::test {
namespace {

constexpr char kArgumentVariable[] = "LORVAN_TEST_CHILD";
constexpr std::chrono::milliseconds kPoll(10);

std::vector<std::string> TestArguments(const std::string& test_name) {
  return {"--gtest_filter=" + test_name, "--gtest_also_run_disabled_tests"};
}

}  // namespace

#if defined(_WIN32)

struct ChildProcess::Handle {
  HANDLE process = nullptr;
  bool running = true;
  int status = 0;
};

std::unique_ptr<ChildProcess> ChildProcess::StartTest(const std::string& test_name,
                                                      const std::string& argument) {
  char program[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  if (length == 0 || length >= sizeof program) return nullptr;
  std::string command = std::string("\"") + program + "\"";
  for (const std::string& each : TestArguments(test_name)) command += " " + each;
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');

  // The child reads the argument from its environment, copied from ours.
  SetEnvironmentVariableA(kArgumentVariable, argument.c_str());
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessA(program, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &info);
  SetEnvironmentVariableA(kArgumentVariable, nullptr);
  if (!started) return nullptr;
  CloseHandle(info.hThread);
  auto handle = std::make_unique<Handle>();
  handle->process = info.hProcess;
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(handle)));
}

ChildProcess::~ChildProcess() {
  if (handle_->running) Kill();
  CloseHandle(handle_->process);
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
  if (!handle_->running) return handle_->status;
  if (WaitForSingleObject(handle_->process, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    Kill();
    return handle_->status = kTimedOut;
  }
  DWORD code = 0;
  GetExitCodeProcess(handle_->process, &code);
  handle_->running = false;
  return handle_->status = static_cast<int>(code);
}

void ChildProcess::Kill() {
  if (!handle_->running) return;
  TerminateProcess(handle_->process, 9);
  WaitForSingleObject(handle_->process, INFINITE);
  handle_->running = false;
  handle_->status = kKilled;
}

#else

struct ChildProcess::Handle {
  pid_t pid = 0;
  bool running = true;
  int status = 0;
};

std::unique_ptr<ChildProcess> ChildProcess::StartTest(const std::string& test_name,
                                                      const std::string& argument) {
  std::error_code error;
  const std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) return nullptr;
  std::vector<std::string> arguments = TestArguments(test_name);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (std::string& each : arguments) argv.push_back(each.data());
  argv.push_back(nullptr);

  std::string setting = std::string(kArgumentVariable) + "=" + argument;
  std::vector<char*> envp;
  const std::string prefix = std::string(kArgumentVariable) + "=";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string(*entry).rfind(prefix, 0) != 0) envp.push_back(*entry);
  }
  envp.push_back(setting.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    return nullptr;
  }
  auto handle = std::make_unique<Handle>();
  handle->pid = pid;
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(handle)));
}

ChildProcess::~ChildProcess() {
  if (handle_->running) Kill();
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
  if (!handle_->running) return handle_->status;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(handle_->pid, &status, WNOHANG);
    if (ended == handle_->pid) {
      handle_->running = false;
      handle_->status = WIFEXITED(status) ? WEXITSTATUS(status) : kKilled;
      return handle_->status;
    }
    if (ended < 0 && errno != EINTR) {
      handle_->running = false;
      return handle_->status = kKilled;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      Kill();
      return handle_->status = kTimedOut;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

void ChildProcess::Kill() {
  if (!handle_->running) return;
  kill(handle_->pid, SIGKILL);
  int status = 0;
  while (waitpid(handle_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  handle_->running = false;
  handle_->status = kKilled;
}

#endif

ChildProcess::ChildProcess(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

std::string ChildArgument() {
  const char* value = std::getenv(kArgumentVariable);
  return value != nullptr ? value : "";
}

bool WaitForFile(const std::string& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::error_code error;
  while (!std::filesystem::exists(path, error)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

void SignalWithFile(const std::string& path, const std::string& text) {
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::error_code error;
  std::filesystem::rename(partial, path, error);
}

}  // namespace lorvan::test
