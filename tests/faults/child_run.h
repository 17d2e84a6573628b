// Running this test program again, as a child process, for one test.
#ifndef LORVAN_TESTS_FAULTS_CHILD_RUN_H_
#define LORVAN_TESTS_FAULTS_CHILD_RUN_H_

#include <string>

namespace lorvan::test {

// Runs this program with only `test` selected and `variable` set to
// `value` in its environment, its output discarded.  Returns the child's
// exit status, or -1 when it could not be run or did not exit normally.
int RunThisProgram(const std::string& test, const std::string& variable, const std::string& value);

// The value of an environment variable, empty when it is not set.
std::string Variable(const std::string& name);
// Sets an environment variable; an empty value removes it.
void SetVariable(const std::string& name, const std::string& value);

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_FAULTS_CHILD_RUN_H_
