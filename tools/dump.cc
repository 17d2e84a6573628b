// lorvan dump FILE: the live records of a main log, decoded.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "commands.h"
#include "input_file.h"
#include "logfile/log_view.h"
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
  FilePtr file = OpenInput(path, &kind, &error);
  if (file == nullptr) {
    PrintError("dump", error);
    return kExitUnreadable;
  }
  if (kind != FileKind::kMainLog) {
    PrintError("dump", path + ": is an extension file; \"lorvan ext\" shows its entries");
    return kExitUnreadable;
  }
  logfile::LogView view(file.release());
  const int32_t loaded = view.Load();
  if (loaded != 0) {
    PrintError("dump", path + (loaded == -1     ? ": the header line does not parse"
                               : loaded == -103 ? ": the log kind is not one of 0 to 4"
                                                : ": the record lengths cannot be followed") +
                           "; \"lorvan check\" says where");
    return kExitDamaged;
  }
  const uint32_t log_kind = view.header().kind;
  if (view.header().record_count == 0) return kExitOk;
  uint64_t first = std::max<uint64_t>(view.first_number(), 1);
  uint64_t last = view.last_number();
  if (options.from) first = std::max(first, *options.from);
  if (options.to) last = std::min(last, *options.to);
  if (options.last && first <= last && last - first + 1 > *options.last) {
    first = *options.last == 0 ? last + 1 : last - *options.last + 1;
  }

  int status = kExitOk;
  logfile::RecordBuffer record(log_kind);
  std::string out;
  for (uint64_t n = first; n <= last && n != 0; ++n) {
    const int32_t result = view.Read(n, &record);
    RecordPlace place{n, 0, 0};
    uint64_t time = 0;
    view.Offset(n, &place.offset);
    view.LengthAndTime(n, &place.length, &time);
    if (result != 0) {
      char text[96];
      std::snprintf(text, sizeof text, ": record %" PRIu64 " at offset %" PRIu32
                    " cannot be decoded (result %" PRId32 ")", n, place.offset, result);
      std::fflush(stdout);
      PrintError("dump", path + text);
      status = kExitDamaged;
      continue;
    }
    out.clear();
    if (options.json) {
      AppendRecordJson(&out, log_kind, place, record.data());
    } else {
      if (n != first) out.push_back('\n');
      AppendRecordText(&out, log_kind, place, record.data());
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return std::fflush(stdout) == 0 ? status : kExitUnreadable;
}

}  // namespace lorvan::tool
