// lorvan tail FILE... [-n N] [-f] [--json] [--cursor-file FILE]: the newest
// records of main logs, and with -f every record written after them (of
// several logs merged in write-time order, merged_follow.h).
//
// Following (follower.h) reads only what is new, woken by a file watch
// (platform/file_watch.h) rather than by a timer, and tells every record it
// could not show in the stream itself (gap_line.h) as well as on standard
// error.  With a cursor file it goes on where the last run stopped.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "cursor_file.h"
#include "follow_output.h"
#include "follower.h"
#include "gap_line.h"
#include "input_file.h"
#include "log_look.h"
#include "merged_follow.h"
#include "options.h"
#include "platform/file_watch.h"
#include "record_listing.h"
#include "stop_signal.h"

namespace lorvan::tool {
namespace {

// Turns one command line into one of four runs and returns its exit status. RunTail parses and
// checks the options, then hands over to ListRecords for a plain listing, FollowMerged for several
// followed logs, Follow for a single one, or PrintToNewest for a cursor file without -f. The
// refusals come before the hand-over, so no run starts with a combination it cannot serve. Follow
// repeats step, flush, cursor save and wait until a stop is asked for.
constexpr const char kHelp[] =
    "usage: lorvan tail FILE... [-n N] [--since TIME] [--until TIME] [-o text|short|json]\n"
    "       lorvan tail FILE... -f [-n N] [--interval MS] [-o FORM]\n"
    "       lorvan tail FILE [-f] [-n N] [--cursor-file CURSOR] [--interval MS] [-o FORM]\n"
    "\n"
    "Prints the newest N records of a main log (10 unless -n says otherwise), decoded as\n"
    "\"lorvan dump\" decodes them; of several logs the newest N of them all, in write-time\n"
    "order, each naming its file.  Of a damaged log the newest intact records are printed\n"
    "and the damage is told on stderr.\n"
    "\n"
    "  -n N, --lines N       how many of the newest records to print first (also -nN,\n"
    "                        --lines=N)\n"
    "  --since TIME          only records written at or after TIME (ISO 8601, as for dump)\n"
    "  --until TIME          only records written at or before TIME\n"
    "  -o FORM               text (the default), short (one line a record) or json\n"
    "  --json                the same as -o json: one JSON object per record per line\n"
    "  -f, --follow          then keep printing records as another process writes them, across\n"
    "                        wraps and a ClearLog, until interrupted (SIGINT or SIGTERM: exit\n"
    "                        0), each line flushed as it is printed: \"lorvan tail -f --json\n"
    "                        --cursor-file CURSOR FILE\" feeds a log shipper\n"
    "  --cursor-file CURSOR  after the records it prints, keep in CURSOR where it stands; when\n"
    "                        CURSOR exists, start with the record after it instead of the -n\n"
    "                        backlog (from the first record when the log was cleared since).\n"
    "                        One file only: with several it is refused (exit 2); run one tail\n"
    "                        a log, each with its own cursor file\n"
    "  --interval MS         how often -f looks at the file when no change is reported\n"
    "                        (default 250 ms)\n"
    "\n"
    "With -f and several files one process follows them all (a file watch each) and prints\n"
    "their new records merged in write-time order, each naming its file as above, after the\n"
    "newest N of each.  A record is printed once every other log has shown that nothing\n"
    "older is still to come from it (it has a record no older read, or it has been read up\n"
    "to its newest record), and at the latest 100 ms after it was read.  Lost records are\n"
    "told per log, the gap line naming the file (JSON \"file\", text \"-- system FILE: ...\").\n"
    "\n"
    "With -f or --cursor-file, records that were overwritten before they could be read, or\n"
    "lost to a ClearLog, are told in the output in their place: a JSON line without\n"
    "\"number\",\n"
    "  {\"log\":\"system\",\"gap\":\"overwritten\",\"first\":5,\"last\":9,\"lost\":5}\n"
    "(\"gap\":\"cleared\" for a clear), or a line \"-- system: ... --\" in text, and on stderr.\n"
    "\n"
    "Exit status: 0; 1 when a log is damaged or a record cannot be decoded; 2 when a file\n"
    "cannot be read as a main log, or the cursor file cannot be read or written.\n";

// The newest `count` records.
StartPick BacklogPick(uint64_t count) {
  // The comparison keeps the unsigned subtraction from wrapping: with last 3 and count 10 the pick
  // is simply first. With first 5, last 20 and count 10 it is 20 - 10 + 1 = 11; were first 15,
  // std::max would hold it at 15. A count of 0 gives last + 1, one past the newest, so there is no
  // backlog.
  return [count](uint64_t first, uint64_t last) {
    if (count == 0) return last + 1;
    return last >= count ? std::max(first, last - count + 1) : first;
  };
}

// Ends with kExitOk when a stop is asked for, and with kExitUnreadable when a flush or a cursor
// save inside the loop fails. A log that is gone does not end it: the loop goes on stepping until
// the log is back.
int Follow(const std::string& path, const Options& options, uint64_t count,
           std::optional<Cursor> cursor) {
  // Comes before the rest of the setup, so that a signal during it already leads to an orderly
  // end.
  CatchStopSignals();
  Follower follower(path, options.output, BacklogPick(count), cursor);
  PrintingSink sink("tail", path, options.output);
  CursorKeeper keeper("tail", options.cursor_file);
  // In place before the first Step, so that no gap is left between reading the log and watching
  // it.
  const std::unique_ptr<platform::FileWatch> watch = platform::WatchFile(path.c_str());
  bool waiting = false;
  while (!StopRequested()) {
    const StepResult result = follower.Step(&sink);
    // The flush must come before the cursor save. Were the cursor written first, a run that died
    // in between would leave a place past records nobody received, and the next run would skip
    // them. A failed flush returns with the cursor still at the older place.
    if (std::fflush(stdout) != 0) return kExitUnreadable;
    if (result == StepResult::kNoLog) {
      // One message for each absence, however many rounds it lasts; the flag also lets the return
      // of the log be told once.
      if (!waiting) {
        PrintError("tail", follower.reason() + "; waiting for it");
        waiting = true;
      }
    } else {
      if (waiting) PrintError("tail", path + ": following it again");
      waiting = false;
      if (!keeper.Save(sink.Taken(follower.position()))) return kExitUnreadable;
    }
    // No wait on kBusy: the next Step follows at once. The test stands after the flush and the
    // save, so a long busy stretch still delivers its records and moves the cursor, and the loop
    // condition still sees a stop.
    if (result == StepResult::kBusy) continue;
    // With no working watch nothing reports a change, so the file is looked at every 20 ms or
    // faster. An interval of 1000 gives 250 with a watch, through the cap below, and 20 without
    // one; an interval of 5 stays 5 in both cases. The watch is asked anew each round.
    const uint32_t wait = result == StepResult::kSettling ? Follower::kSettleMs
                          : watch->watching()             ? options.interval_ms
                                                          : std::min<uint32_t>(options.interval_ms, 20);
    // A signal ends the wait early; the longest wait bounds a signal that
    // came just before it.
    watch->Wait(std::min<uint32_t>(wait, 250));
  }
  std::fflush(stdout);
  keeper.Save(sink.Taken(follower.position()));
  return kExitOk;
}

}  // namespace

int RunTail(const Arguments& arguments) {
  Options options;
  std::string error;
  if (!ParseOptions(arguments,
                    kJsonOption | kCountOption | kFollowOptions | kTimeOptions | kOutputOption |
                        kCursorOption,
                    &options, &error)) {
    PrintError("tail", error + " (see lorvan tail --help)");
    return kExitUnreadable;
  }
  // Version and help are answered before the files are checked, so both work with no file named.
  if (options.version) {
    PrintVersion();
    return kExitOk;
  }
  if (options.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  // True for the runs that do not go through ListRecords. Despite the name, -f with several files
  // sets it too; those leave through FollowMerged further down.
  const bool one_file = options.follow || !options.cursor_file.empty();
  if (options.files.empty()) {
    PrintError("tail", "name at least one file (see lorvan tail --help)");
    return kExitUnreadable;
  }
  // An empty list was refused above, so this means two or more files. Being ahead of the merged
  // branch, it also keeps a cursor file from ever reaching FollowMerged.
  if (!options.cursor_file.empty() && options.files.size() != 1) {
    PrintError("tail", "--cursor-file keeps the place in one log: name one file with it, or run "
                       "one tail a log (see lorvan tail --help)");
    return kExitUnreadable;
  }
  // The time window is handed on through the Listing alone, so the other runs refuse it instead of
  // printing records outside it.
  if (one_file && (options.since || options.until)) {
    PrintError("tail", "--since and --until do not go with -f or --cursor-file");
    return kExitUnreadable;
  }
  // Only a missing -n becomes 10; an explicit 0 stays 0 and means no backlog.
  const uint64_t count = options.count.value_or(10);
  if (options.follow && options.files.size() > 1) {
    for (const std::string& path : options.files) {
      FileKind kind;
      // Refuses only a file that opens and is of the wrong kind. One that cannot be opened passes
      // this check and is left to FollowMerged.
      if (OpenInput(path, &kind, &error) != nullptr && kind != FileKind::kMainLog) {
        PrintError("tail", path + ": is an extension file; \"lorvan ext\" shows its entries");
        return kExitUnreadable;
      }
    }
    return FollowMerged(options.files, options, count);
  }
  if (!one_file) {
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
    // Same arithmetic as BacklogPick, but it yields a range: first 100, last 120 and count 5 give
    // 116 to 120. A count of 0 without a window gives a start past last, an empty range.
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
  // Opened only to learn the kind. Unlike the merged case, a single log has to be readable at the
  // start, even with -f; Follow waits only for one that goes missing later.
  FilePtr file = OpenInput(path, &kind, &error);
  if (file == nullptr) {
    PrintError("tail", error);
    return kExitUnreadable;
  }
  if (kind != FileKind::kMainLog) {
    PrintError("tail", path + ": is an extension file; \"lorvan ext\" shows its entries");
    return kExitUnreadable;
  }
  // Closed here because both runs below take the path, not this handle, and Follow may go on for a
  // long time.
  file.reset();
  std::optional<Cursor> cursor;
  if (!options.cursor_file.empty()) {
    Cursor read;
    const CursorRead got = ReadCursorFile(options.cursor_file, &read, &error);
    if (got == CursorRead::kUnreadable) {
      PrintError("tail", error);
      return kExitUnreadable;
    }
    // Any result other than kRead that gets this far leaves the cursor unset, and the run starts
    // with the -n backlog.
    if (got == CursorRead::kRead) cursor = read;
  }
  if (options.follow) return Follow(path, options, count, cursor);
  return PrintToNewest("tail", path, options.output, BacklogPick(count), cursor,
                       options.cursor_file, UINT64_MAX);
}

}  // namespace lorvan::tool
