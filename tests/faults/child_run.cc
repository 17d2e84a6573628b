#include "faults/child_run.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace lorvan::test {
void SetVariable(const std::string& name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name.c_str(), value.c_str());
#else
  if (value.empty()) {
    unsetenv(name.c_str());
  } else {
    setenv(name.c_str(), value.c_str(), 1);
  }
#endif
}

namespace {

std::string Quoted(const std::string& path) {
#if defined(_WIN32)
  // cmd.exe takes a program path without quotes unless it has spaces.
  return path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
#else
  return "'" + path + "'";
#endif
}

}  // namespace

std::string Variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? value : "";
}

int RunThisProgram(const std::string& test, const std::string& variable, const std::string& value) {
  const std::vector<std::string> argv = ::testing::internal::GetArgvs();
  if (argv.empty()) return -1;
#if defined(_WIN32)
  const char* discard = " > NUL 2>&1";
#else
  const char* discard = " > /dev/null 2>&1";
#endif
  const std::string command = Quoted(argv[0]) + " --gtest_filter=" + test + discard;
  SetVariable(variable, value);
  const int status = std::system(command.c_str());
  SetVariable(variable, "");
#if defined(_WIN32)
  return status;
#else
  // A wait status: the exit code in the second byte, no signal in the first.
  if (status == -1 || (status & 0x7f) != 0) return -1;
  return (status >> 8) & 0xff;
#endif
}

}  // namespace lorvan::test
