/*
 * Runs a single gtest case of the current test program in a second process, handing it one string
 * through an environment variable. The child's output goes to two files, which are shown if it
 * fails and removed when its object is destroyed. The end status is stored once, and later waits
 * return it. Parent and child can also signal each other through files, one side publishing a file
 * and the other polling for it.
 */
#include "support/child_process.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "support/file_bytes.h"

namespace lorvan::test {
namespace {

constexpr char kArgumentVariable[] = "LORVAN_TEST_CHILD";
constexpr std::chrono::milliseconds kPoll(10);

// Where a child's standard output and error go: a fresh pair of files
// beside the test program (some tests take the temp directory away),
// removed with the child.
std::string OutputPath(const std::string& program, const char* what) {
  std::random_device random;
  return (std::filesystem::path(program).parent_path() /
          ("lorvan-child-" + std::to_string(random()) + "." + what))
      .string();
}

}  // namespace

struct ChildProcess::Handle {
  std::unique_ptr<platform::ChildProcess> process;
  std::string out_path;
  std::string err_path;
  bool running = true;
  int status = 0;
};

std::unique_ptr<ChildProcess> ChildProcess::StartTest(const std::string& test_name,
                                                      const std::string& argument) {
  const std::string program = platform::CurrentProgramPath();
  if (program.empty()) return nullptr;
  auto handle = std::make_unique<Handle>();
  handle->out_path = OutputPath(program, "out");
  handle->err_path = OutputPath(program, "err");
  // Disabled tests are allowed to run so that the filter can name a case which an ordinary run
  // skips.
  handle->process = platform::StartChildProcess(
      {program, "--gtest_filter=" + test_name, "--gtest_also_run_disabled_tests"},
      handle->out_path, handle->err_path, {{kArgumentVariable, argument}});
  if (handle->process == nullptr) return nullptr;
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(handle)));
}

// The child is ended and its process object released before the files it writes to are removed.
// Removal errors are ignored, as a destructor must not throw.
ChildProcess::~ChildProcess() {
  if (handle_->running) Kill();
  handle_->process.reset();
  std::error_code ignored;
  std::filesystem::remove(handle_->out_path, ignored);
  std::filesystem::remove(handle_->err_path, ignored);
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
  if (!handle_->running) return handle_->status;
  int status = 0;
  if (!handle_->process->Wait(static_cast<uint32_t>(limit.count()), &status)) {
    // Kill stores its own status, which the next line replaces, so that later waits also report
    // the timeout.
    Kill();
    return handle_->status = kTimedOut;
  }
  handle_->running = false;
#if !defined(_WIN32)
  // An end by a signal reads as 128 + its number.
  if (status > 128) status = kKilled;
#endif
  // A failed child test shows what it said.
  if (status != 0) std::cerr << ReadBytes(handle_->out_path) << ReadBytes(handle_->err_path);
  return handle_->status = status;
}

void ChildProcess::Kill() {
  if (!handle_->running) return;
  handle_->process->Kill();
  int ignored = 0;
  // The wait has no time limit, so the child is really gone when this returns.
  handle_->process->Wait(UINT32_MAX, &ignored);
  handle_->running = false;
  handle_->status = kKilled;
}

ChildProcess::ChildProcess(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

std::string ChildArgument() {
  const char* value = std::getenv(kArgumentVariable);
  return value != nullptr ? value : "";
}

bool WaitForFile(const std::string& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::error_code error;
  // The file is looked for before the deadline is checked, so even a limit of zero finds one
  // already there.
  while (!std::filesystem::exists(path, error)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

void SignalWithFile(const std::string& path, const std::string& text) {
  // The text is written under another name and renamed once the inner block has closed the stream,
  // so a waiting process does not see a half-written file.
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::error_code error;
  std::filesystem::rename(partial, path, error);
}

}  // namespace lorvan::test
