// lorvan tail FILE [-n N] [-f] [--json]: the newest records of a main log,
// and with -f every record written after them.
//
// Following polls the file.  Each poll opens it afresh (so a re-created
// file is followed too), reads the header, rebuilds the record index and
// decodes the records not yet printed, and takes that look only when the
// header line is unchanged at the end of it.  A service may still be
// writing a line that the header does not count yet, which may cover
// records read in that very look; so a record is printed only once two
// looks, a poll interval apart, have decoded it alike.  A log whose
// numbers go back, or whose last printed record now reads differently, has
// been cleared: following goes on from its first record.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "input_file.h"
#include "logfile/line_format.h"
#include "logfile/log_view.h"
#include "options.h"
#include "platform/platform.h"
#include "record_format.h"
#include "stop_signal.h"

namespace lorvan::tool {
namespace {

constexpr const char kHelp[] =
    "usage: lorvan tail FILE [-n N] [-f] [--interval MS] [--json]\n"
    "\n"
    "Prints the newest N records of a main log (10 unless -n says otherwise), decoded as\n"
    "\"lorvan dump\" decodes them.\n"
    "\n"
    "  -n N, --lines N   how many of the newest records to print first\n"
    "  -f, --follow      then keep printing records as another process writes them, across\n"
    "                    wraps and a ClearLog, until interrupted (SIGINT or SIGTERM: exit 0)\n"
    "  --interval MS     how often -f looks at the file (default 250 ms)\n"
    "  --json            one JSON object per record per line, flushed as it is printed:\n"
    "                    \"lorvan tail -f --json FILE\" feeds a log shipper\n"
    "\n"
    "Exit status: 0; 1 when a record cannot be decoded; 2 when the file cannot be read as a\n"
    "main log.\n";

// Attempts at a look whose header stays unchanged while it is taken.
constexpr int kLookAttempts = 20;
constexpr uint32_t kRetryPause = 2;  // milliseconds

struct Record {
  uint64_t number;
  bool decoded;          // false for a line that does not decode
  std::string identity;  // the line the decoded record writes back as
  std::string output;    // what printing it shows
};

struct Look {
  uint32_t kind = 0;
  uint64_t first = 0;  // first live record number
  uint64_t last = 0;   // last record number; 0 for none
  std::vector<Record> records;
};

enum class LookResult { kTaken, kUnsettled, kNoFile, kNotALog };

class Tail {
 public:
  Tail(std::string path, bool json) : path_(std::move(path)), json_(json) {}

  // One look at the records numbered `from` and above.
  LookResult Take(uint64_t from, Look* look) {
    FileKind kind;
    std::string reason;
    FilePtr file = OpenInput(path_, &kind, &reason);
    if (file == nullptr) return kNoFileResult(reason);
    if (kind != FileKind::kMainLog) return LookResult::kNotALog;
    logfile::LogView view(file.release());
    for (int attempt = 0; attempt < kLookAttempts; ++attempt) {
      if (attempt > 0) platform::SleepMilliseconds(kRetryPause);
      const int32_t loaded = view.Load();
      if (loaded == -103) return LookResult::kNotALog;
      if (loaded != 0) continue;
      if (!ReadRecords(view, from, look)) continue;
      if (logfile::ReadFileBytes(view.file(), 0, logfile::kHeaderSize) == view.header_line()) {
        return LookResult::kTaken;
      }
    }
    return LookResult::kUnsettled;
  }

  const std::string& last_reason() const { return last_reason_; }

 private:
  LookResult kNoFileResult(const std::string& reason) {
    last_reason_ = reason;
    return LookResult::kNoFile;
  }

  bool ReadRecords(const logfile::LogView& view, uint64_t from, Look* look) {
    look->kind = view.header().kind;
    look->last = view.last_number();
    look->first = view.first_number();
    look->records.clear();
    if (look->first == 0) return false;
    logfile::RecordBuffer buffer(look->kind);
    for (uint64_t n = std::max(from, look->first); n <= look->last && n != 0; ++n) {
      RecordPlace place{n, 0, 0};
      uint64_t time = 0;
      view.Offset(n, &place.offset);
      if (view.Read(n, &buffer) != 0 || !view.LengthAndTime(n, &place.length, &time)) {
        look->records.push_back(Record{n, false, {}, std::to_string(place.offset)});
        continue;
      }
      Record record{n, true, {}, {}};
      logfile::AppendRecordLine(&record.identity, look->kind, buffer.data(), place.length,
                                *static_cast<const uint64_t*>(buffer.data()));
      if (json_) {
        AppendRecordJson(&record.output, look->kind, place, buffer.data());
      } else {
        record.output.push_back('\n');
        AppendRecordText(&record.output, look->kind, place, buffer.data());
      }
      look->records.push_back(std::move(record));
    }
    return true;
  }

  std::string path_;
  bool json_;
  std::string last_reason_;
};

void Print(const std::string& text, bool* first_output) {
  // Text blocks are separated by an empty line; the first has none before it.
  const size_t skip = *first_output && !text.empty() && text[0] == '\n' ? 1 : 0;
  std::fwrite(text.data() + skip, 1, text.size() - skip, stdout);
  *first_output = false;
}

int Follow(const std::string& path, const Options& options, uint64_t count) {
  CatchStopSignals();
  Tail tail(path, options.json);
  std::map<uint64_t, std::string> seen;  // number -> identity in the previous look
  uint64_t next = 0;                     // the next number to print; 0 before the first look
  uint64_t printed = 0;                  // the last number printed; 0 for none
  std::string printed_identity;
  bool first_output = true;
  bool waiting = false;
  while (!StopRequested()) {
    Look look;
    const uint64_t from = printed != 0 ? printed : next;
    const LookResult result = tail.Take(from, &look);
    if (result == LookResult::kNoFile || result == LookResult::kNotALog) {
      if (!waiting) {
        std::fflush(stdout);
        PrintError("tail", (result == LookResult::kNoFile ? tail.last_reason()
                                                          : path + ": is no main log now") +
                               "; waiting for it");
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
    }
    bool cleared = printed != 0 && look.last < printed;
    if (!cleared && printed != 0 && printed >= look.first && !look.records.empty() &&
        look.records.front().number == printed) {
      cleared = look.records.front().identity != printed_identity;
    }
    if (cleared) {
      std::fflush(stdout);
      PrintError("tail", path + ": the log was cleared; following it from its first record");
      next = look.first;
      printed = 0;
      seen.clear();
      continue;
    }
    if (next < look.first) {
      std::fflush(stdout);
      PrintError("tail", path + ": " + std::to_string(look.first - next) +
                             " records were overwritten before they could be read");
      next = look.first;
    }
    std::map<uint64_t, std::string> now;
    bool in_order = true;
    for (Record& record : look.records) {
      if (record.number < next) continue;
      auto before = seen.find(record.number);
      if (in_order && record.number == next && before != seen.end() &&
          before->second == record.identity) {
        if (record.decoded) {
          Print(record.output, &first_output);
        } else {
          std::fflush(stdout);
          PrintError("tail", path + ": record " + std::to_string(record.number) + " at offset " +
                                 record.output + " cannot be decoded; skipped");
        }
        printed = record.number;
        printed_identity = record.identity;
        next = record.number + 1;
        continue;
      }
      in_order = false;
      now.emplace(record.number, std::move(record.identity));
    }
    seen = std::move(now);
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
  if (!ParseOptions(arguments, kJsonOption | kCountOption | kFollowOptions, &options, &error)) {
    PrintError("tail", error + " (see lorvan tail --help)");
    return kExitUnreadable;
  }
  if (options.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (options.files.size() != 1) {
    PrintError("tail", "name one file (see lorvan tail --help)");
    return kExitUnreadable;
  }
  const std::string& path = options.files[0];
  const uint64_t count = options.count.value_or(10);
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
  if (options.follow) return Follow(path, options, count);

  Tail tail(path, options.json);
  Look look;
  LookResult result = tail.Take(0, &look);
  if (result == LookResult::kNotALog || result == LookResult::kNoFile) {
    PrintError("tail", result == LookResult::kNoFile ? tail.last_reason()
                                                     : path + ": is not a main log");
    return kExitUnreadable;
  }
  if (result != LookResult::kTaken) {
    PrintError("tail", path + ": its records cannot be read; \"lorvan check\" says why");
    return kExitDamaged;
  }
  bool first_output = true;
  int status = kExitOk;
  const size_t skip = look.records.size() > count ? look.records.size() - count : 0;
  for (size_t i = skip; i < look.records.size(); ++i) {
    const Record& record = look.records[i];
    if (record.decoded) {
      Print(record.output, &first_output);
      continue;
    }
    std::fflush(stdout);
    PrintError("tail", path + ": record " + std::to_string(record.number) + " at offset " +
                           record.output + " cannot be decoded");
    status = kExitDamaged;
  }
  return std::fflush(stdout) == 0 ? status : kExitUnreadable;
}

}  // namespace lorvan::tool
