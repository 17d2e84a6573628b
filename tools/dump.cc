// lorvan dump FILE...: the live records of main logs, decoded, printed as
// they are read.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "commands.h"
#include "cursor_file.h"
#include "follow_output.h"
#include "options.h"
#include "record_listing.h"

namespace lorvan::tool {
namespace {

constexpr const char kHelp[] =
    "usage: lorvan dump FILE... [--from N] [--to N] [--last N] [--since TIME] [--until TIME]\n"
    "                           [--reverse] [-o text|short|json] [--json]\n"
    "       lorvan dump FILE --cursor-file CURSOR [--from N] [--to N] [--last N] [-o FORM]\n"
    "\n"
    "Prints the live records of a main log in record-number order, every field decoded as\n"
    "the library's readers decode it: times in ISO 8601 UTC, raw binary fields in hex,\n"
    "addresses as IPv4 or IPv6 text where their family says so.  Records are printed as\n"
    "they are read.  With several files the records of all of them are merged in the\n"
    "order of their write times, each naming its file.\n"
    "\n"
    "A log that a service is writing may be dumped: the records live when the dump\n"
    "starts are printed, except those the writer overwrites before they are read (their\n"
    "number is told on stderr).  Of a damaged log every intact record found is printed,\n"
    "and where the damage lies is told on stderr.\n"
    "\n"
    "  --from N        start at record number N (also --from=N)\n"
    "  --to N          stop after record number N\n"
    "  --last N        only the newest N records (of those --from and --to leave)\n"
    "  --since TIME    only records written at or after TIME: ISO 8601, e.g.\n"
    "                  2027-01-05, 2027-01-05T10:00:00Z, 2027-01-05T11:00:00.5+01:00\n"
    "                  (no zone means UTC)\n"
    "  --until TIME    only records written at or before TIME\n"
    "  -r, --reverse   newest first\n"
    "  -o FORM         text (a block of lines a record, the default), short (one line a\n"
    "                  record: time, log, number, main text) or json\n"
    "  --json          the same as -o json: one JSON object per record per line\n"
    "  --cursor-file CURSOR\n"
    "                  keep in CURSOR the last record printed; when CURSOR exists, print\n"
    "                  only the records after it (--from and --last then do not apply);\n"
    "                  records lost since are told in their place, as \"lorvan tail\" tells\n"
    "                  them.  One file, in record-number order.\n"
    "\n"
    "Exit status: 0; 1 when a log is damaged (its intact records are printed); 2 when a\n"
    "file cannot be read as a main log.\n";

// The records after the cursor's (or those the range picks, the first
// time), and the cursor kept.
int DumpAfterCursor(const Options& options) {
  // A cursor is one place in one file's number order. Merging files, walking backwards or
  // filtering by time would leave no single last record to keep, so these are refused before the
  // cursor file is touched.
  if (options.files.size() != 1 || options.reverse || options.since || options.until) {
    PrintError("dump", "--cursor-file takes one file, without --reverse, --since or --until");
    return kExitUnreadable;
  }
  std::string error;
  Cursor read;
  std::optional<Cursor> cursor;
  // An unreadable cursor ends the run, and one that was read becomes the start. On any other
  // result `cursor` stays empty, and then the number from `pick` is the start.
  const CursorRead got = ReadCursorFile(options.cursor_file, &read, &error);
  if (got == CursorRead::kUnreadable) {
    PrintError("dump", error);
    return kExitUnreadable;
  }
  if (got == CursorRead::kRead) cursor = read;
  // The follower calls this with the oldest and newest live numbers, and only when it has no
  // cursor to start from. With records 5 to 20 live, --to 15 and --last 3, `last` becomes 15 and
  // the start 13. Only the start is returned; the follower clamps it to the live range or one past
  // its end.
  const StartPick pick = [&options](uint64_t first, uint64_t last) {
    uint64_t from = std::max<uint64_t>(first, 1);
    if (options.from) from = std::max(from, *options.from);
    if (options.to) last = std::min(last, *options.to);
    // The test `from <= last` comes first because the numbers are unsigned: with from 18 and last
    // 15 the difference would wrap to a huge count and move the start back.
    if (options.last && from <= last && last - from + 1 > *options.last) {
      from = last - *options.last + 1;
    }
    if (options.last && *options.last == 0) from = last + 1;
    return from;
  };
  // --to goes in a second time as the limit, since `pick` does not return its end and is not asked
  // at all when a cursor was read. UINT64_MAX stands for no limit.
  return PrintToNewest("dump", options.files[0], options.output, pick, cursor,
                       options.cursor_file, options.to.value_or(UINT64_MAX));
}

}  // namespace

int RunDump(const Arguments& arguments) {
  Options options;
  std::string error;
  if (!ParseOptions(arguments,
                    kJsonOption | kRangeOptions | kReverseOption | kTimeOptions | kOutputOption |
                        kCursorOption,
                    &options, &error)) {
    PrintError("dump", error + " (see lorvan dump --help)");
    return kExitUnreadable;
  }
  // Version and help are answered before the file check, so they work with no file named.
  if (options.version) {
    PrintVersion();
    return kExitOk;
  }
  if (options.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (options.files.empty()) {
    PrintError("dump", "name at least one file (see lorvan dump --help)");
    return kExitUnreadable;
  }
  if (!options.cursor_file.empty()) return DumpAfterCursor(options);
  Listing listing;
  listing.command = "dump";
  listing.paths = options.files;
  listing.reverse = options.reverse;
  listing.since = options.since;
  listing.until = options.until;
  listing.form = options.output;
  // The same choice as `pick` in DumpAfterCursor, but the end is returned too. With records 100 to
  // 200 live, --from 150 --to 180 --last 10 leaves 150 to 180, which is 31 records, so the start
  // moves to 171 and the pair is 171, 180. An empty choice comes out as a start above the end. The
  // lambda refers to `options`, which outlives the ListRecords call.
  listing.select = [&options](uint64_t first, uint64_t last) {
    uint64_t from = std::max<uint64_t>(first, 1);
    if (options.from) from = std::max(from, *options.from);
    if (options.to) last = std::min(last, *options.to);
    if (options.last && from <= last && last - from + 1 > *options.last) {
      from = last - *options.last + 1;
    }
    if (options.last && *options.last == 0) from = last + 1;
    return std::make_pair(from, last);
  };
  return ListRecords(listing);
}

}  // namespace lorvan::tool
