// lorvan tail FILE [-n N] [-f] [--json]: the newest records of a main log,
// and with -f every record written after them.
//
// Following polls the file with a settled look (log_look.h) at the records
// not yet printed each time, and prints them at once.  A log whose
// numbers go back, or whose last printed record now reads differently, has
// been cleared: following goes on from its first record.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "input_file.h"
#include "log_look.h"
#include "options.h"
#include "record_listing.h"
#include "stop_signal.h"

namespace lorvan::tool {
namespace {

constexpr const char kHelp[] =
    "usage: lorvan tail FILE... [-n N] [--since TIME] [--until TIME] [-o text|short|json]\n"
    "       lorvan tail FILE -f [-n N] [--interval MS] [--json]\n"
    "\n"
    "Prints the newest N records of a main log (10 unless -n says otherwise), decoded as\n"
    "\"lorvan dump\" decodes them; of several logs the newest N of them all, in write-time\n"
    "order, each naming its file.  Of a damaged log the newest intact records are printed\n"
    "and the damage is told on stderr.\n"
    "\n"
    "  -n N, --lines N   how many of the newest records to print first (also -nN, --lines=N)\n"
    "  --since TIME      only records written at or after TIME (ISO 8601, as for dump)\n"
    "  --until TIME      only records written at or before TIME\n"
    "  -o FORM           text (the default), short (one line a record) or json\n"
    "  -f, --follow      then keep printing records as another process writes them, across\n"
    "                    wraps and a ClearLog, until interrupted (SIGINT or SIGTERM: exit 0)\n"
    "  --interval MS     how often -f looks at the file (default 250 ms)\n"
    "  --json            one JSON object per record per line, flushed as it is printed:\n"
    "                    \"lorvan tail -f --json FILE\" feeds a log shipper\n"
    "\n"
    "Exit status: 0; 1 when a log is damaged or a record cannot be decoded; 2 when a file\n"
    "cannot be read as a main log.\n";

int Follow(const std::string& path, const Options& options, uint64_t count) {
  CatchStopSignals();
  uint64_t next = 0;     // the next number to print; 0 before the first look
  uint64_t printed = 0;  // the last number printed; 0 for none
  std::string printed_identity;
  bool first_output = true;
  bool waiting = false;
  while (!StopRequested()) {
    Look look;
    std::string reason;
    const uint64_t from = printed != 0 ? printed : next;
    const Selection select = [from](uint64_t, uint64_t last) { return std::make_pair(from, last); };
    const LookResult result = TakeSettledLook(path, select, options.json, &look, &reason);
    if (result == LookResult::kNoFile || result == LookResult::kNotAMainLog) {
      if (!waiting) {
        std::fflush(stdout);
        PrintError("tail", reason + "; waiting for it");
        waiting = true;
      }
    }
    if (result != LookResult::kTaken) {
      if (!SleepUnlessStopped(options.interval_ms)) break;
      continue;
    }
    if (waiting) {
      std::fflush(stdout);
      PrintError("tail", path + ": following it again");
      waiting = false;
    }
    if (next == 0) {
      next = look.last >= count ? std::max(look.first, look.last - count + 1) : look.first;
      if (count == 0) next = look.last + 1;
      if (next == 0) next = 1;
    }
    bool cleared = printed != 0 && look.last < printed;
    if (!cleared && printed != 0 && !look.records.empty() && look.records.front().number == printed) {
      cleared = look.records.front().identity != printed_identity;
    }
    if (cleared) {
      std::fflush(stdout);
      PrintError("tail", path + ": the log was cleared; following it from its first record");
      next = std::max<uint64_t>(look.first, 1);
      printed = 0;
      continue;
    }
    if (next < look.first) {
      std::fflush(stdout);
      PrintError("tail", path + ": " + std::to_string(look.first - next) +
                             " records were overwritten before they could be read");
      next = look.first;
    }
    for (const LookedRecord& record : look.records) {
      if (record.number != next) continue;
      if (record.decoded) {
        PrintRecord(record, &first_output);
      } else {
        std::fflush(stdout);
        PrintError("tail", path + ": record " + std::to_string(record.number) + " at offset " +
                               std::to_string(record.place.offset) + " cannot be decoded; skipped");
      }
      printed = record.number;
      printed_identity = record.identity;
      next = record.number + 1;
    }
    if (std::fflush(stdout) != 0) return kExitUnreadable;
    if (!SleepUnlessStopped(options.interval_ms)) break;
  }
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace

int RunTail(const Arguments& arguments) {
  Options options;
  std::string error;
  if (!ParseOptions(arguments,
                    kJsonOption | kCountOption | kFollowOptions | kTimeOptions | kOutputOption,
                    &options, &error)) {
    PrintError("tail", error + " (see lorvan tail --help)");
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
  if (options.files.empty() || (options.follow && options.files.size() != 1)) {
    PrintError("tail", options.follow ? "name one file to follow (see lorvan tail --help)"
                                      : "name at least one file (see lorvan tail --help)");
    return kExitUnreadable;
  }
  const uint64_t count = options.count.value_or(10);
  if (!options.follow) {
    Listing listing;
    listing.command = "tail";
    listing.paths = options.files;
    listing.since = options.since;
    listing.until = options.until;
    listing.form = options.output;
    listing.newest = count;
    // With a time window the newest N inside it are wanted: every record
    // is read and the listing keeps the last N.
    const bool windowed = options.since || options.until;
    listing.select = [count, windowed](uint64_t first, uint64_t last) {
      const uint64_t from = windowed     ? first
                            : count == 0 ? last + 1
                            : last >= count ? last - count + 1
                                            : first;
      return std::make_pair(std::max(from, first), last);
    };
    return ListRecords(listing);
  }
  const std::string& path = options.files[0];
  FileKind kind;
  FilePtr file = OpenInput(path, &kind, &error);
  if (file == nullptr) {
    PrintError("tail", error);
    return kExitUnreadable;
  }
  if (kind != FileKind::kMainLog) {
    PrintError("tail", path + ": is an extension file; \"lorvan ext\" shows its entries");
    return kExitUnreadable;
  }
  file.reset();
  return Follow(path, options, count);
}

}  // namespace lorvan::tool
