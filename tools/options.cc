/*
 * Turns a command's arguments into an Options in one pass from left to right, stopping at the
 * first error. The caller's bit mask decides which options exist, so one the command does not take
 * ends as unknown. Options that take a number share the code at the end of the loop, and a
 * repeated one keeps its last value.
 */
#include "options.h"

#include <charconv>
#include <cstdio>

namespace lorvan::tool {
namespace {

// The whole text must be decimal digits: "12x" stops short of the end, "-5" and "+5" fail because
// from_chars takes no sign here, and a value above 64 bits is an error.
bool ParseNumber(const std::string& text, uint64_t* value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, *value, 10);
  return error == std::errc() && at == end;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& arguments, unsigned accepted, Options* options,
                  std::string* error) {
  bool only_files = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // A lone "-" and an empty argument count as files.
    if (only_files || a.empty() || a[0] != '-' || a == "-") {
      options->files.push_back(a);
      continue;
    }
    if (a == "--") {
      only_files = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      options->help = true;
      continue;
    }
    if ((accepted & kJsonOption) && a == "--json") {
      options->json = true;
      continue;
    }
    if ((accepted & kFollowOptions) && (a == "-f" || a == "--follow")) {
      options->follow = true;
      continue;
    }
    std::optional<uint64_t>* target = nullptr;
    bool interval = false;
    if (accepted & kRangeOptions) {
      if (a == "--from") target = &options->from;
      if (a == "--to") target = &options->to;
      if (a == "--last") target = &options->last;
    }
    if ((accepted & kCountOption) && (a == "-n" || a == "--lines")) target = &options->count;
    if ((accepted & kFollowOptions) && a == "--interval") interval = true;
    if (target == nullptr && !interval) {
      *error = "unknown option " + a;
      return false;
    }
    if (i + 1 == arguments.size()) {
      *error = a + " needs a number";
      return false;
    }
    uint64_t value = 0;
    // Takes the next argument whatever it looks like, so "--from --to" fails here as a bad number.
    if (!ParseNumber(arguments[++i], &value)) {
      *error = a + " needs a whole number, not \"" + arguments[i] + "\"";
      return false;
    }
    if (interval) {
      if (value < 1 || value > 60000) {
        *error = "--interval takes 1 to 60000 milliseconds";
        return false;
      }
      options->interval_ms = static_cast<uint32_t>(value);
    } else {
      *target = value;
    }
  }
  return true;
}

void PrintError(const char* command, const std::string& message) {
  std::fprintf(stderr, "lorvan %s: %s\n", command, message.c_str());
}

}  // namespace lorvan::tool
