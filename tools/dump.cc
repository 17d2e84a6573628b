// lorvan dump FILE: the live records of a main log, decoded.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "commands.h"
#include "input_file.h"
#include "log_look.h"
#include "options.h"
#include "record_format.h"

namespace lorvan::tool {
namespace {

constexpr const char kHelp[] =
    "usage: lorvan dump FILE [--from N] [--to N] [--last N] [--json]\n"
    "\n"
    "Prints the live records of a main log in record-number order, every field decoded as\n"
    "the library's readers decode it: times in ISO 8601 UTC, raw binary fields in hex,\n"
    "addresses as IPv4 or IPv6 text where their family says so.\n"
    "\n"
    "  --from N    start at record number N\n"
    "  --to N      stop after record number N\n"
    "  --last N    only the newest N records (of those --from and --to leave)\n"
    "  --json      one JSON object per record per line, with stable field names\n"
    "\n"
    "Exit status: 0; 1 when a record cannot be decoded (the others are printed); 2 when the\n"
    "file cannot be read as a main log.\n";

}  // namespace

int RunDump(const Arguments& arguments) {
  Options options;
  std::string error;
  if (!ParseOptions(arguments, kJsonOption | kRangeOptions, &options, &error)) {
    PrintError("dump", error + " (see lorvan dump --help)");
    return kExitUnreadable;
  }
  if (options.version) {
    PrintVersion();
    return kExitOk;
  }
  if (options.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (options.files.size() != 1) {
    PrintError("dump", "name one file (see lorvan dump --help)");
    return kExitUnreadable;
  }
  const std::string& path = options.files[0];
  FileKind kind;
  if (FilePtr file = OpenInput(path, &kind, &error); file == nullptr) {
    PrintError("dump", error);
    return kExitUnreadable;
  }
  if (kind != FileKind::kMainLog) {
    PrintError("dump", path + ": is an extension file; \"lorvan ext\" shows its entries");
    return kExitUnreadable;
  }
  const Selection select = [&options](uint64_t first, uint64_t last) {
    uint64_t from = std::max<uint64_t>(first, 1);
    if (options.from) from = std::max(from, *options.from);
    if (options.to) last = std::min(last, *options.to);
    if (options.last && from <= last && last - from + 1 > *options.last) {
      from = last - *options.last + 1;
    }
    if (options.last && *options.last == 0) from = last + 1;
    return std::make_pair(from, last);
  };
  Look look;
  const LookResult result = TakeSettledLook(path, select, options.json, &look, &error);
  if (result == LookResult::kNoFile || result == LookResult::kNotAMainLog) {
    PrintError("dump", error);
    return kExitUnreadable;
  }
  if (result != LookResult::kTaken) {
    PrintError("dump", error + "; \"lorvan check\" says where");
    return kExitDamaged;
  }
  int status = kExitOk;
  bool first_output = true;
  for (const LookedRecord& record : look.records) {
    if (record.decoded) {
      PrintRecord(record, &first_output);
      continue;
    }
    char text[96];
    std::snprintf(text, sizeof text, ": record %" PRIu64 " at offset %" PRIu32
                  " cannot be decoded", record.number, record.place.offset);
    std::fflush(stdout);
    PrintError("dump", path + text);
    status = kExitDamaged;
  }
  return std::fflush(stdout) == 0 ? status : kExitUnreadable;
}

}  // namespace lorvan::tool
