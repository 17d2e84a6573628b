// A second copy of the running test program, for tests that need another
// process: it runs one test of the program, usually a disabled one that
// exists only to be run this way, and learns what to do from an argument.
#ifndef LORVAN_TESTS_SUPPORT_CHILD_PROCESS_H_
#define LORVAN_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <chrono>
#include <memory>
#include <string>

namespace lorvan::test {

class ChildProcess {
 public:
  // Exit status of a child that did not end by itself within a wait.
  static constexpr int kTimedOut = -1000;
  // Exit status of a child that was killed.
  static constexpr int kKilled = -1001;

  // Starts this program running only `test_name` ("Suite.DISABLED_Name"
  // included) with ChildArgument() = `argument`.  Null when it cannot start.
  static std::unique_ptr<ChildProcess> StartTest(const std::string& test_name,
                                                 const std::string& argument);
  // Kills the child when it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits for the child to end: its exit code (0 when its test passed), or
  // kTimedOut, after which the child is killed.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(120));
  // Ends the child at once, as a crash or a kill would (no clean-up of any
  // kind in it), and waits until it is gone.
  void Kill();

  struct Handle;

 private:
  explicit ChildProcess(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// The argument a parent test gave this process; empty in a program started
// by anything else.
std::string ChildArgument();

// Polls until `path` exists, up to `limit`.  True when it does.
bool WaitForFile(const std::string& path,
                 std::chrono::milliseconds limit = std::chrono::seconds(60));

// Creates `path` holding `text`, visible to other processes whole.
void SignalWithFile(const std::string& path, const std::string& text = "");

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_SUPPORT_CHILD_PROCESS_H_
