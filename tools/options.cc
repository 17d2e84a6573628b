/*
 * Turns the arguments after the command name into an Options, and prints the error and version
 * lines. ParseOptions walks the arguments once: files and plain flags are dealt with on the spot,
 * while anything else is split into name and value, looked up by ValuedOption under the command's
 * accepted bits, and stored by SetValue. The first failure ends the walk with a message in *error,
 * leaving what was already stored in place.
 */
#include "options.h"

#include <charconv>
#include <cstdio>

#include "lorvan/ilorvan.h"
#include "time_format.h"

namespace lorvan::tool {
namespace {

// Accepts decimal digits alone: a sign, a space or a number above 18446744073709551615 fails. For
// "12x" conversion stops at the x, so at != end rejects it although *value is already 12; use
// *value only after true.
bool ParseNumber(const std::string& text, uint64_t* value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, *value, 10);
  return error == std::errc() && at == end;
}

enum class Valued {
  kNone, kFrom, kTo, kLast, kCount, kInterval, kSince, kUntil, kOutput, kCursorFile
};

// The option that takes a value named `name` ("--lines", "-n"), if the
// command accepts it.
Valued ValuedOption(const std::string& name, unsigned accepted) {
  // An option whose bit is not set falls through to kNone, so it is reported as unknown, just like
  // a misspelled one.
  if (accepted & kRangeOptions) {
    if (name == "--from") return Valued::kFrom;
    if (name == "--to") return Valued::kTo;
    if (name == "--last") return Valued::kLast;
  }
  if ((accepted & kCountOption) && (name == "-n" || name == "--lines")) return Valued::kCount;
  if ((accepted & kFollowOptions) && name == "--interval") return Valued::kInterval;
  if (accepted & kTimeOptions) {
    if (name == "--since") return Valued::kSince;
    if (name == "--until") return Valued::kUntil;
  }
  if ((accepted & kOutputOption) && (name == "-o" || name == "--output")) return Valued::kOutput;
  if ((accepted & kCursorOption) && name == "--cursor-file") return Valued::kCursorFile;
  return Valued::kNone;
}

bool SetValue(Valued which, const std::string& name, const std::string& value, Options* options,
              std::string* error) {
  if (which == Valued::kSince || which == Valued::kUntil) {
    uint64_t time = 0;
    if (!ParseIsoTime(value, &time)) {
      *error = name + " needs an ISO 8601 time such as 2027-01-05T10:00:00Z or " +
               "2027-01-05T11:00:00+01:00, not \"" + value + "\"";
      return false;
    }
    (which == Valued::kSince ? options->since : options->until) = time;
    return true;
  }
  if (which == Valued::kCursorFile) {
    // An empty cursor_file stands for no option given, so an empty name cannot be stored.
    if (value.empty()) {
      *error = name + " needs a file name";
      return false;
    }
    options->cursor_file = value;
    return true;
  }
  if (which == Valued::kOutput) {
    if (value == "text") {
      options->output = OutputForm::kText;
    } else if (value == "short") {
      options->output = OutputForm::kShort;
    } else if (value == "json") {
      options->output = OutputForm::kJson;
    } else {
      *error = name + " takes text, short or json, not \"" + value + "\"";
      return false;
    }
    // Keeps json in step with output, so the last option wins: "--json -o text" ends as text with
    // json false.
    options->json = options->output == OutputForm::kJson;
    return true;
  }
  uint64_t number = 0;
  if (!ParseNumber(value, &number)) {
    *error = name + " needs a whole number, not \"" + value + "\"";
    return false;
  }
  switch (which) {
    case Valued::kFrom: options->from = number; break;
    case Valued::kTo: options->to = number; break;
    case Valued::kLast: options->last = number; break;
    case Valued::kCount: options->count = number; break;
    case Valued::kInterval:
      // The range check comes before the cast, so the number fits in 32 bits.
      if (number < 1 || number > 60000) {
        *error = "--interval takes 1 to 60000 milliseconds";
        return false;
      }
      options->interval_ms = static_cast<uint32_t>(number);
      break;
    default: break;
  }
  return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& arguments, unsigned accepted, Options* options,
                  std::string* error) {
  bool only_files = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // An empty argument and a lone "-" count as files, as does everything after "--".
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
    if (a == "--version") {
      options->version = true;
      continue;
    }
    if ((accepted & kJsonOption) && a == "--json") {
      options->json = true;
      options->output = OutputForm::kJson;
      continue;
    }
    if ((accepted & kFollowOptions) && (a == "-f" || a == "--follow")) {
      options->follow = true;
      continue;
    }
    if ((accepted & kReverseOption) && (a == "-r" || a == "--reverse")) {
      options->reverse = true;
      continue;
    }
    // "--name=value", "-xVALUE", or the value as the next argument.
    std::string name = a;
    std::optional<std::string> value;
    // The first "=" splits a long option, so "--cursor-file=a=b" gives the value "a=b". "--last="
    // gives a present but empty value, which ParseNumber rejects instead of taking the next
    // argument. Short flags cannot be combined: "-fn5" is looked up as "-f" with a value and
    // refused.
    if (a.size() > 2 && a[1] == '-') {
      if (const size_t equals = a.find('='); equals != std::string::npos) {
        name = a.substr(0, equals);
        value = a.substr(equals + 1);
      }
    } else if (a.size() > 2) {
      name = a.substr(0, 2);
      value = a.substr(2);
    }
    const Valued which = ValuedOption(name, accepted);
    if (which == Valued::kNone) {
      *error = "unknown option " + a;
      return false;
    }
    if (!value) {
      if (i + 1 == arguments.size()) {
        *error = name + " needs a value";
        return false;
      }
      // Takes the next argument even if it begins with "-", and moves i past it so that it is not
      // parsed again as a file or option.
      value = arguments[++i];
    }
    if (!SetValue(which, name, *value, options, error)) return false;
  }
  return true;
}

void PrintError(const char* command, const std::string& message) {
  std::fprintf(stderr, "lorvan %s: %s\n", command, message.c_str());
}

// The version packs 8, 8 and 16 bits from the top: 0x01020003 would print as 1.2.3.
void PrintVersion() {
  std::printf("lorvan %u.%u.%u\n", static_cast<unsigned>(kLvVersion >> 24),
              static_cast<unsigned>(kLvVersion >> 16 & 0xFF),
              static_cast<unsigned>(kLvVersion & 0xFFFF));
}

}  // namespace lorvan::tool
