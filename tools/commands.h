// The lorvan commands.  Each takes the arguments after its name and
// returns the process exit status.
#ifndef LORVAN_TOOLS_COMMANDS_H_
#define LORVAN_TOOLS_COMMANDS_H_

#include <string>
#include <vector>

namespace lorvan::tool {

// Exit statuses shared by every command.
constexpr int kExitOk = 0;
constexpr int kExitDamaged = 1;     // a file was read but is damaged
constexpr int kExitUnreadable = 2;  // a file cannot be read as a log; a usage error

using Arguments = std::vector<std::string>;

int RunDemo(const Arguments& arguments, const std::string& program);
int RunInfo(const Arguments& arguments);
int RunDump(const Arguments& arguments);
int RunCheck(const Arguments& arguments);
int RunExt(const Arguments& arguments);
int RunTail(const Arguments& arguments);

}  // namespace lorvan::tool

#endif  // LORVAN_TOOLS_COMMANDS_H_
