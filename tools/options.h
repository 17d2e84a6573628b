// The command line of one lorvan command: its files and its options.
#ifndef LORVAN_TOOLS_OPTIONS_H_
#define LORVAN_TOOLS_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lorvan::tool {

// The options a command accepts.  "--help"/"-h" and "--version" are always
// accepted.
enum OptionSet : unsigned {
  kJsonOption = 1u << 0,      // --json
  kRangeOptions = 1u << 1,    // --from N, --to N, --last N
  kCountOption = 1u << 2,     // -n N, -nN, --lines N, --lines=N
  kFollowOptions = 1u << 3,   // -f / --follow, --interval MS
  kReverseOption = 1u << 4,   // -r / --reverse
  kTimeOptions = 1u << 5,     // --since TIME, --until TIME
  kOutputOption = 1u << 6,    // -o FORM / --output FORM: text, short, json
  kCursorOption = 1u << 7,    // --cursor-file FILE
};

// How records are printed: a block of lines each, one line each, or one
// JSON object each.
enum class OutputForm { kText, kShort, kJson };

struct Options {
  std::vector<std::string> files;
  bool help = false;
  bool version = false;
  bool json = false;  // output == OutputForm::kJson
  OutputForm output = OutputForm::kText;
  bool follow = false;
  bool reverse = false;
  std::optional<uint64_t> from;
  std::optional<uint64_t> to;
  std::optional<uint64_t> last;
  std::optional<uint64_t> count;
  std::optional<uint64_t> since;  // FILETIME, inclusive
  std::optional<uint64_t> until;  // FILETIME, inclusive
  uint32_t interval_ms = 250;
  std::string cursor_file;  // empty without --cursor-file
};

// Parses the arguments after the command name.  A value follows its option
// as the next argument or after "=" ("--lines=5"); a one-letter option also
// takes it run together ("-n10").  "--" ends the options.  False, with the
// reason in *error, for an option the command does not take, a missing or
// malformed value, or a value out of range.
bool ParseOptions(const std::vector<std::string>& arguments, unsigned accepted, Options* options,
                  std::string* error);

// Prints "lorvan COMMAND: MESSAGE" on stderr.
void PrintError(const char* command, const std::string& message);

// Prints "lorvan VERSION" (the library's file version) on stdout.
void PrintVersion();

}  // namespace lorvan::tool

#endif  // LORVAN_TOOLS_OPTIONS_H_
