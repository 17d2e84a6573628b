#include "merged_follow.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>

#include "commands.h"
#include "follower.h"
#include "gap_line.h"
#include "platform/file_watch.h"
#include "platform/platform.h"
#include "stop_signal.h"

namespace lorvan::tool {
namespace {

// A record written this long before a log was read to its end is no
// newer than anything still to come from that log: its writer takes the
// time a moment before the record reaches the file.
constexpr uint64_t kWriteMargin = 20 * 10000;  // 100 ns units: 20 ms

// The longest slice of a wait spent on one log's watch before the others'
// are looked at.
constexpr uint32_t kWatchSliceMs = 10;

struct Entry {
  uint64_t time = 0;   // the record's write time; a gap's is its log's last one
  std::string output;  // as printed (a text block starts with a line feed)
  std::string error;   // said on stderr when printed
  uint32_t read_tick = 0;
};

// Keeps what one log's follower passes on until the merge prints it.
class QueueSink : public FollowSink {
 public:
  QueueSink(std::string path, OutputForm form) : path_(std::move(path)), form_(form) {}

  void OnRecord(const FollowedRecord& record, const Cursor&) override {
    Entry entry;
    entry.time = std::max(record.write_time, last_time_);
    last_time_ = entry.time;
    entry.read_tick = platform::TickCount();
    if (record.decoded) {
      entry.output = record.output;
    } else {
      entry.error = path_ + ": record " + std::to_string(record.place.number) + " at offset " +
                    std::to_string(record.place.offset) + " cannot be decoded; skipped";
    }
    entries.push_back(std::move(entry));
  }

  void OnGap(const Gap& gap, const Cursor&) override {
    Entry entry;
    entry.time = last_time_;
    entry.read_tick = platform::TickCount();
    AppendGapLine(&entry.output, gap, form_, &path_);
    entry.error = GapMessage(path_, gap);
    entries.push_back(std::move(entry));
  }

  std::deque<Entry> entries;

 private:
  std::string path_;
  OutputForm form_;
  uint64_t last_time_ = 0;
};

struct Log {
  std::string path;
  std::unique_ptr<Follower> follower;
  std::unique_ptr<QueueSink> sink;
  std::unique_ptr<platform::FileWatch> watch;
  StepResult last = StepResult::kIdle;
  // When a step that read the log to its end (or found no log) began: what
  // its writer adds later is written after it.
  uint64_t caught_up_at = 0;
  bool waiting = false;
};

class Printer {
 public:
  bool Print(const Entry& entry) {
    if (!entry.output.empty()) {
      const size_t skip = first_ && entry.output[0] == '\n' ? 1 : 0;
      first_ = false;
      if (std::fwrite(entry.output.data() + skip, 1, entry.output.size() - skip, stdout) !=
          entry.output.size() - skip) {
        return false;
      }
    }
    if (!entry.error.empty()) {
      if (std::fflush(stdout) != 0) return false;
      PrintError("tail", entry.error);
    }
    return true;
  }

 private:
  bool first_ = true;
};

// Prints every record that can be placed: the oldest first, while each
// other log either has one no older waiting or holds nothing back.  With
// `all` (the end), everything.
bool Release(std::vector<Log>* logs, Printer* printer, bool all) {
  for (;;) {
    Log* pick = nullptr;
    for (Log& log : *logs) {
      if (log.sink->entries.empty()) continue;
      if (pick == nullptr || log.sink->entries.front().time < pick->sink->entries.front().time) {
        pick = &log;
      }
    }
    if (pick == nullptr) return true;
    const Entry& head = pick->sink->entries.front();
    bool placed = all || platform::TickCount() - head.read_tick >= kHoldMs;
    if (!placed) {
      placed = std::all_of(logs->begin(), logs->end(), [&](const Log& log) {
        return &log == pick || !log.sink->entries.empty() ||
               (log.last != StepResult::kSettling && head.time + kWriteMargin <= log.caught_up_at);
      });
    }
    if (!placed) return true;
    if (!printer->Print(head)) return false;
    pick->sink->entries.pop_front();
  }
}

// Waits until one of the logs may have changed or `timeout_ms` passed.
void WaitForAny(std::vector<Log>* logs, uint32_t timeout_ms) {
  const uint32_t start = platform::TickCount();
  for (size_t turn = 0; !StopRequested(); ++turn) {
    for (Log& log : *logs) {
      if (log.watch->watching() && log.watch->Wait(0)) return;
    }
    const uint32_t spent = platform::TickCount() - start;
    if (spent >= timeout_ms) return;
    Log& log = (*logs)[turn % logs->size()];
    if (log.watch->Wait(std::min(timeout_ms - spent, kWatchSliceMs))) return;
    if (turn >= timeout_ms) return;  // bounded under a clock that does not move
  }
}

}  // namespace

int FollowMerged(const std::vector<std::string>& paths, const Options& options, uint64_t count) {
  CatchStopSignals();
  const StartPick pick = [count](uint64_t first, uint64_t last) {
    if (count == 0) return last + 1;
    return last >= count ? std::max(first, last - count + 1) : first;
  };
  std::vector<Log> logs;
  for (const std::string& path : paths) {
    Log log;
    log.path = path;
    log.follower = std::make_unique<Follower>(path, options.output, pick, std::nullopt);
    log.follower->name_file(path);
    log.sink = std::make_unique<QueueSink>(path, options.output);
    log.watch = platform::WatchFile(path.c_str());
    logs.push_back(std::move(log));
  }
  Printer printer;
  bool write_failed = false;
  while (!StopRequested() && !write_failed) {
    bool settling = false;
    bool watching = true;
    for (Log& log : logs) {
      StepResult result;
      const uint64_t began = platform::NowFileTime();
      do {
        result = log.follower->Step(log.sink.get());
      } while (result == StepResult::kBusy && !StopRequested());
      log.last = result;
      if (result != StepResult::kSettling) log.caught_up_at = began;
      if (result == StepResult::kNoLog) {
        if (!log.waiting) {
          std::fflush(stdout);
          PrintError("tail", log.follower->reason() + "; waiting for it");
          log.waiting = true;
        }
      } else if (log.waiting) {
        std::fflush(stdout);
        PrintError("tail", log.path + ": following it again");
        log.waiting = false;
      }
      settling = settling || result == StepResult::kSettling;
      watching = watching && log.watch->watching();
    }
    write_failed = !Release(&logs, &printer, false) || std::fflush(stdout) != 0;
    if (write_failed) break;
    const bool holding = std::any_of(logs.begin(), logs.end(),
                                     [](const Log& log) { return !log.sink->entries.empty(); });
    const uint32_t wait = settling || holding ? Follower::kSettleMs
                          : watching          ? options.interval_ms
                                              : std::min<uint32_t>(options.interval_ms, 20);
    WaitForAny(&logs, std::min<uint32_t>(wait, 250));
  }
  if (!write_failed) write_failed = !Release(&logs, &printer, true) || std::fflush(stdout) != 0;
  return write_failed ? kExitUnreadable : kExitOk;
}

}  // namespace lorvan::tool
