// Running the built lorvan tool from a test: to completion with its
// output and exit status, or in the background (tail -f).
#ifndef LORVAN_TESTS_TOOL_TOOL_RUNNER_H_
#define LORVAN_TESTS_TOOL_TOOL_RUNNER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace lorvan::test {

struct ToolRun {
  int status = -1;  // exit status; -1 when it did not end in time
  std::string out;
  std::string err;
};

// The lorvan binary, built beside the test program.
std::string ToolPath();

// Runs `lorvan ARGS...` to its end (at most `timeout_ms`).
ToolRun RunTool(const std::vector<std::string>& arguments, uint32_t timeout_ms = 60000);

// A program running in the background whose output the test reads as it
// grows.
class Background {
 public:
  // Starts `program ARGS...` with extra environment variables.
  Background(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::pair<std::string, std::string>>& environment = {});
  bool started() const { return child_ != nullptr; }
  std::string Out() const;
  std::string Err() const;
  // Polls until `done(Out())` holds or `timeout_ms` passes; its result.
  template <typename Predicate>
  bool WaitForOutput(Predicate done, uint32_t timeout_ms);
  // Waits for the end; -1 when it does not come in time.
  int Wait(uint32_t timeout_ms);
  platform::ChildProcess* child() { return child_.get(); }

 private:
  bool PollOnce(uint32_t ms);
  TempDir dir_;
  std::unique_ptr<platform::ChildProcess> child_;
};

template <typename Predicate>
bool Background::WaitForOutput(Predicate done, uint32_t timeout_ms) {
  for (uint32_t waited = 0;; waited += 10) {
    if (done(Out())) return true;
    if (waited >= timeout_ms) return false;
    PollOnce(10);
  }
}

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_TOOL_TOOL_RUNNER_H_
