// The command line of one lorvan command: its files and its options.
#ifndef LORVAN_TOOLS_OPTIONS_H_
#define LORVAN_TOOLS_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lorvan::tool {

// The options a command accepts.
enum OptionSet : unsigned {
  kJsonOption = 1u << 0,      // --json
  kRangeOptions = 1u << 1,    // --from N, --to N, --last N
  kCountOption = 1u << 2,     // -n N
  kFollowOptions = 1u << 3,   // -f / --follow, --interval MS
};

struct Options {
  std::vector<std::string> files;
  bool help = false;
  bool json = false;
  bool follow = false;
  std::optional<uint64_t> from;
  std::optional<uint64_t> to;
  std::optional<uint64_t> last;
  std::optional<uint64_t> count;
  uint32_t interval_ms = 250;
};

// Parses the arguments after the command name.  "--help" and "-h" are
// always accepted; "--" ends the options.  False, with the reason in
// *error, for an option the command does not take, a missing or malformed
// number, or a number out of range.
bool ParseOptions(const std::vector<std::string>& arguments, unsigned accepted, Options* options,
                  std::string* error);

// Prints "lorvan COMMAND: MESSAGE" on stderr.
void PrintError(const char* command, const std::string& message);

}  // namespace lorvan::tool

#endif  // LORVAN_TOOLS_OPTIONS_H_
