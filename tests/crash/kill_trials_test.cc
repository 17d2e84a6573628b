// Kill trials: a writer process fills the five logs (wrapping, with size
// and age limits changing under it) and is killed with SIGKILL at a random
// moment; the test then opens the logs again and checks every record.
//
// A run is one scratch directory and a series of kills: each writer goes
// on where the logs stand after the test's check, so crashes strike logs
// in every state, the states left by earlier crashes included.  Before
// each kill the test knows from the writer's journal (crash_protocol.h)
// which records were acknowledged and which step was in flight.  After it,
// for every kind:
//
//  - the newest acknowledged record is there: the last record number is at
//    least that record's, and at most that of the record in flight;
//  - every live record reads back whole, with its number unchanged and the
//    write time it was given; the index points at the start of each line,
//    inside the data area, and its slots follow one another; the padding
//    after the newest record is whole, unless a record in flight (at this
//    kill or an earlier one, with no record placed since) may have cut
//    into it;
//  - of the records that were live once the last step completed, only
//    these may be gone: for a kind the step in flight did not touch, none;
//    for a record in flight, the oldest records within twice its length
//    plus the longest record of the kind (the most a placement covers:
//    the oldest group it gives up when it wraps a wrapped log, and the
//    records it overwrites from the start of the data area); for a size
//    limit in flight, those the new limit does not keep; and records whose
//    age the age limit in force (or in flight) reaches.
//
// Queued Packet records are in memory only: the writer counts them as
// acknowledged once it sees them in the file, and those still queued at
// the kill count as in flight.  The age cut that follows a queued record's
// write may come after the writer saw the record, so for Packet records
// the age limit in force may act at any kill.  On Windows the kill is TerminateProcess.
//
// The environment can narrow or widen the trials: LORVAN_CRASH_KILLS and
// LORVAN_CRASH_SECONDS (how many kills, started within how long),
// LORVAN_CRASH_KILLS_PER_RUN, LORVAN_CRASH_MODE (wrap, size, age or all),
// LORVAN_CRASH_KINDS (the kinds written, e.g. "0" for System alone),
// LORVAN_CRASH_KEEP (a directory that receives the files of every kill
// whose check fails, as the kill left them, with the journal, as kill-<n>;
// those of a kill that only set a log aside as .bad go there as bad-<n>).
// Without it the files of a failed kill are kept all the same, in
// lorvan-kill-trials-<seed> in the temporary directory, and the path is
// printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crash/crash_protocol.h"
#include "logfile/log_check.h"
#include "logfile/log_header.h"
#include "lorvan.h"
#include "platform/child_process.h"
#include "platform/platform.h"
#include "service/clorvan.h"
#include "service/service_test_peer.h"
#include "support/capture_sink.h"
#include "support/fake_clock.h"
#include "support/generated_records.h"
#include "support/registry_file.h"
#include "support/strict_log_check.h"
#include "support/temp_dir.h"
#include "support/test_budget.h"
#include "support/test_seed.h"
#include "support/file_bytes.h"

namespace lorvan::test::crash {
namespace {

// The writer program, beside this one.
std::string WriterProgram() {
  const std::filesystem::path self = platform::CurrentProgramPath();
  return (self.parent_path() / LORVAN_CRASH_WRITER_NAME).string();
}

// How many kills, for how long.  New kills start only within the time.
struct Budget {
  uint32_t kills;
  double seconds;
  uint32_t kills_per_run;
  int mode;        // -1: the modes in turn
  uint32_t kinds;  // bit k set: the writer writes kind k
};

Budget TrialBudget() {
  Budget b;
  // Processes start slowly under Wine, and every step is slower in the
  // sanitizer builds.
  b.kills = kWindowsBuild ? 80 : (kSanitizedBuild ? 300 : 1000);
  b.seconds = kWindowsBuild ? 20 : 30;
  b.kills_per_run = 10;
  b.mode = -1;
  b.kinds = 0x1f;
  b.kills = static_cast<uint32_t>(EnvNumber("LORVAN_CRASH_KILLS", b.kills));
  b.seconds = EnvNumber("LORVAN_CRASH_SECONDS", b.seconds);
  b.kills_per_run = std::max(1u, static_cast<uint32_t>(EnvNumber("LORVAN_CRASH_KILLS_PER_RUN",
                                                                 b.kills_per_run)));
  // A list of kind numbers, e.g. "0" for System records alone.
  const std::string kinds = EnvText("LORVAN_CRASH_KINDS");
  if (!kinds.empty()) {
    b.kinds = 0;
    for (char c : kinds) {
      if (c >= '0' && c < '0' + static_cast<char>(kLvKindCount)) b.kinds |= 1u << (c - '0');
    }
  }
  const std::string mode = EnvText("LORVAN_CRASH_MODE");
  for (uint32_t m = 0; m < kModeCount; ++m) {
    if (mode == ModeName(static_cast<Mode>(m))) b.mode = static_cast<int>(m);
  }
  return b;
}

const char* const kKindNames[kLvKindCount] = {"System", "Security", "Traffic", "Packet", "Audit"};

uint64_t DayOf(uint64_t filetime) { return filetime / kTicksPerDay; }

uint32_t LengthOf(uint64_t seed, uint32_t kind, uint64_t number) {
  return RecordLengthOf(RecordFor(seed, kind, number));
}

// What the test knows of one kind's log between kills.
struct KindState {
  uint64_t first = 1;   // oldest live record once the last step completed
  uint64_t last = 0;    // newest acknowledged record
  uint64_t queued = 0;  // Packet: newest queued record
  uint32_t max_size = 0;
  uint32_t max_age = logfile::kDefaultMaxAge;
  // A write cut short by a kill may have left bytes of its line where the
  // padding after the newest record is; they stay until the next record
  // (or a compaction) takes that place.
  bool padding_may_be_stale = false;
  // Write times by record number: exact for records the test has read
  // and for direct submissions; for queued Packet records, the time they
  // were queued (their write time is not earlier).
  struct Time {
    uint64_t value = 0;
    bool exact = false;
  };
  std::map<uint64_t, Time> times;
};

// The step the writer had begun and not finished.
struct Pending {
  enum What { kNone, kAdd, kSize, kAge } what = kNone;
  uint32_t kind = 0;
  uint64_t value = 0;  // record number, size or days
};

struct RunState {
  uint64_t seed = 0;
  Mode mode = Mode::kWrap;
  uint32_t written_kinds = 0x1f;
  uint64_t clock = kStartClock;  // the latest clock the writer may have set
  KindState kinds[kLvKindCount];
  RunState() {
    for (uint32_t k = 0; k < kLvKindCount; ++k) {
      kinds[k].max_size = k == kLvPacket ? logfile::kDefaultPacketMaxSize
                                         : logfile::kDefaultMaxSize;
    }
  }
};

// What one kill showed.
struct CrashReport {
  std::vector<std::string> faults;
  uint64_t lost = 0;            // records gone that had to stay
  uint64_t dropped = 0;         // records gone within what the step in flight may take
  uint32_t dropped_kind = 0;
  bool emptied = false;         // a log that held records came back empty or re-created
  bool set_aside = false;       // a damaged log was kept as <path>.bad
  bool killed_while_opening = false;
  std::string in_flight;        // the step the kill interrupted
};

struct Totals {
  uint32_t kills = 0;
  uint32_t runs = 0;
  uint32_t kills_by_mode[kModeCount] = {};
  uint32_t faulty_by_mode[kModeCount] = {};
  uint32_t faulty_kills = 0;
  uint32_t faults_by_kind[kLvKindCount] = {};
  std::map<std::string, uint32_t> faulty_by_step;  // by the sort of step in flight
  uint32_t emptied = 0;
  uint32_t set_aside = 0;
  uint32_t killed_while_opening = 0;
  uint64_t worst_loss = 0;
  uint64_t worst_drop = 0;
  uint32_t worst_drop_kind = 0;
  uint64_t records_checked = 0;
  // Logs that `lorvan check` flags once the test's service is closed
  // again: a sign that the opening left the file as the kill did.
  uint32_t flagged_after = 0;
  std::string first_flagged;
  std::map<std::string, uint32_t> diagnostics;
  // Kills by the kind of fault they showed, with the first example of each.
  std::map<std::string, uint32_t> fault_counts;
  std::map<std::string, std::string> fault_examples;
};

// What sort of fault a description tells of.
std::string FaultClass(const std::string& fault) {
  static const char* const kClasses[][2] = {
      {"is gone", "newest acknowledged record gone"},
      {"acknowledged records lost", "acknowledged records lost"},
      {"does not read", "live record unreadable"},
      {"other content", "live record with other content"},
      {"another write time", "live record with another write time"},
      {"never written", "log names records never written"},
      {"second opening", "two openings disagree"},
      {"the writer", "writer failed"},
      {"journal", "journal out of order"},
  };
  for (const auto& c : kClasses) {
    if (fault.find(c[0]) != std::string::npos) return c[1];
  }
  return "layout of the rebuilt log";
}

// ---- the journal ----------------------------------------------------------

struct JournalOutcome {
  bool opened = false;    // the writer began to open the service
  bool began = false;     // it opened the service and wrote the B lines
  Pending pending;
  std::string error;      // the writer's own failure
  std::vector<std::string> faults;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// Applies the journal's whole lines to the run's state.
JournalOutcome ApplyJournal(const std::string& text, RunState* run) {
  JournalOutcome out;
  size_t at = 0;
  while (true) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a line cut by the kill
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    unsigned k = 0;
    unsigned long long n = 0, f = 0, c = 0;
    unsigned size = 0, age = 0;
    int r = 0;
    auto fault = [&](const std::string& what) { out.faults.push_back(what + ": \"" + line + "\""); };
    switch (line.empty() ? ' ' : line[0]) {
      case 'O':
        out.opened = true;
        break;
      case 'B':
        if (std::sscanf(line.c_str(), "B %u %llu %llu %u %u", &k, &n, &f, &size, &age) != 5 ||
            k >= kLvKindCount) {
          fault("bad journal line");
          break;
        }
        out.began = true;
        {
          const KindState& s = run->kinds[k];
          if (n != s.last || f != s.first || size != s.max_size || age != s.max_age) {
            std::ostringstream m;
            m << kKindNames[k] << ": a second opening of the same files shows records " << f
              << ".." << n << " (size " << size << ", age " << age << "), the first showed "
              << s.first << ".." << s.last << " (size " << s.max_size << ", age " << s.max_age
              << ")";
            fault(m.str());
          }
        }
        break;
      case 'I':
        if (std::sscanf(line.c_str(), "I %u %llu %llu", &k, &n, &c) != 3 || k >= kLvKindCount) {
          fault("bad journal line");
          break;
        }
        {
          KindState& s = run->kinds[k];
          const uint64_t expected = (k == kLvPacket ? s.queued : s.last) + 1;
          if (n != expected) fault("record number out of sequence");
          s.times[n] = KindState::Time{c, k != kLvPacket};
          run->clock = std::max<uint64_t>(run->clock, c);
          out.pending = Pending{Pending::kAdd, k, n};
        }
        break;
      case 'A':
        if (std::sscanf(line.c_str(), "A %u %llu %d %llu", &k, &n, &r, &f) != 4 ||
            k >= kLvKindCount) {
          fault("bad journal line");
          break;
        }
        if (k == kLvPacket) {
          run->kinds[k].queued = n;
        } else {
          run->kinds[k].last = n;
          run->kinds[k].first = f;
          run->kinds[k].padding_may_be_stale = false;
        }
        out.pending = Pending{};
        break;
      case 'D':
        if (std::sscanf(line.c_str(), "D %llu %llu", &n, &f) != 2) {
          fault("bad journal line");
          break;
        }
        run->kinds[kLvPacket].last = n;
        run->kinds[kLvPacket].first = f;
        run->kinds[kLvPacket].padding_may_be_stale = false;
        break;
      case 'S':
      case 'G':
        if (std::sscanf(line.c_str() + 1, " %u %u %llu", &k, &size, &c) != 3 || k >= kLvKindCount) {
          fault("bad journal line");
          break;
        }
        run->clock = std::max<uint64_t>(run->clock, c);
        out.pending = Pending{line[0] == 'S' ? Pending::kSize : Pending::kAge, k, size};
        break;
      case 's':
      case 'g':
        if (std::sscanf(line.c_str() + 1, " %u %u %d %llu", &k, &size, &r, &f) != 4 ||
            k >= kLvKindCount) {
          fault("bad journal line");
          break;
        }
        if (line[0] == 's') {
          run->kinds[k].max_size = size;
          run->kinds[k].padding_may_be_stale = false;
        } else {
          run->kinds[k].max_age = size;
        }
        run->kinds[k].first = f;
        out.pending = Pending{};
        break;
      case 'E':
        out.error = line.substr(std::min<size_t>(2, line.size()));
        break;
      default:
        fault("bad journal line");
        break;
    }
  }
  return out;
}

// What the writer was doing when it was killed, for the summary: its first
// word names the sort of step.
std::string StepName(const JournalOutcome& outcome, const RunState& run) {
  const Pending& p = outcome.pending;
  std::string queued;
  const KindState& packets = run.kinds[kLvPacket];
  if (packets.queued > packets.last) {
    queued = " (and " + std::to_string(packets.queued - packets.last) + " Packet records queued)";
  }
  switch (p.what) {
    case Pending::kAdd:
      return "record " + std::to_string(p.value) + " of " + kKindNames[p.kind] + queued;
    case Pending::kSize:
      return "SetMaxLogSize(" + std::to_string(p.value) + ", " + kKindNames[p.kind] + ")" + queued;
    case Pending::kAge:
      return "SetMaxLogAge(" + std::to_string(p.value) + ", " + kKindNames[p.kind] + ")" + queued;
    default:
      if (outcome.opened && !outcome.began) return "opening";
      return (queued.empty() ? "nothing" : "queued" + queued);
  }
}

// ---- the check after a kill ---------------------------------------------

class KillCheck {
 public:
  KillCheck(const std::string& dir, RunState* run, const Pending& pending)
      : dir_(dir), run_(run), pending_(pending) {}

  CrashReport Run(Totals* totals) {
    CaptureSink sink;
    {
      // The test's own service reads the time where the writer's clock stood.
      FakeClock clock(run_->clock, FakeClock::Ticks::kReal);
      ScopedSink scoped(&sink);
      std::string p[kLvKindCount];
      for (uint32_t k = 0; k < kLvKindCount; ++k) p[k] = LogPath(dir_, k);
      ILorvan* lv = LvCreateLorvan(nullptr, p[0].c_str(), p[1].c_str(), p[2].c_str(),
                                   p[3].c_str(), p[4].c_str(), 0);
      if (lv == nullptr) {
        report_.faults.push_back("no service");
        return report_;
      }
      for (uint32_t k = 0; k < kLvKindCount; ++k) CheckKind(lv, k, totals);
      LvDeleteLorvan(lv);
    }
    for (const std::string& m : sink.messages()) ++totals->diagnostics[m];
    for (uint32_t k = 0; k < kLvKindCount; ++k) {
      const logfile::Problems problems = logfile::CheckLogFile(LogPath(dir_, k));
      if (problems.empty()) continue;
      if (totals->flagged_after++ == 0) {
        totals->first_flagged = LogPath(dir_, k) + " at " + std::to_string(problems[0].offset) +
                                ": " + problems[0].what;
      }
    }
    for (uint32_t k = 0; k < kLvKindCount; ++k) {
      std::error_code error;
      const std::string bad = LogPath(dir_, k) + ".bad";
      if (std::filesystem::exists(bad, error)) {
        report_.set_aside = true;
        std::filesystem::remove(bad, error);
      }
    }
    return report_;
  }

 private:
  void Fault(uint32_t kind, const std::string& what) {
    report_.faults.push_back(std::string(kKindNames[kind]) + ": " + what);
  }

  // The records of `kind` that the step in flight may have written.
  std::vector<uint64_t> InFlight(uint32_t kind) const {
    std::vector<uint64_t> numbers;
    const KindState& s = run_->kinds[kind];
    if (kind == kLvPacket) {
      for (uint64_t n = s.last + 1; n <= s.queued; ++n) numbers.push_back(n);
    }
    if (pending_.what == Pending::kAdd && pending_.kind == kind) numbers.push_back(pending_.value);
    return numbers;
  }

  void CheckKind(ILorvan* lv, uint32_t kind, Totals* totals) {
    KindState& s = run_->kinds[kind];
    const std::vector<uint64_t> in_flight = InFlight(kind);
    const uint64_t newest_possible = in_flight.empty() ? s.last : in_flight.back();

    uint64_t first = 0;
    lv->GetFirstRecordNumber(kind, &first);
    const uint64_t count = lv->GetRecordCount(kind);
    const uint64_t last = first + count - 1;
    if (last < s.last) {
      std::ostringstream m;
      m << "the newest acknowledged record " << s.last << " is gone: the log holds " << count
        << " records, numbers " << first << ".." << last;
      Fault(kind, m.str());
    } else if (last > newest_possible) {
      Fault(kind, "the log names record " + std::to_string(last) + ", never written");
    }

    // Every live record, whole and in its place.
    AnyRecord read(kind);
    for (uint64_t n = first; n <= last && n <= newest_possible; ++n) {
      const int32_t r = ReadRecordNumber(lv, n, &read);
      ++totals->records_checked;
      if (r != 0) {
        Fault(kind, "record " + std::to_string(n) + " does not read (" + std::to_string(r) + ")");
        break;
      }
      const AnyRecord expected = RecordFor(run_->seed, kind, n);
      if (CanonicalLine(read, &read) != CanonicalLine(expected, &read)) {
        Fault(kind, "record " + std::to_string(n) + " reads as other content (tags " +
                        std::to_string(TagA(read)) + "/" + std::to_string(TagB(read)) + ")");
        break;
      }
      const uint64_t time = static_cast<const uint64_t*>(read.get())[0];
      auto known = s.times.find(n);
      if (known != s.times.end()) {
        const KindState::Time& t = known->second;
        if (t.exact ? time != t.value : time < t.value) {
          Fault(kind, "record " + std::to_string(n) + " carries another write time");
          break;
        }
      }
      s.times[n] = KindState::Time{time, true};
    }
    {
      // Only a record in flight, now or at an earlier kill, may have left
      // bytes where the padding is.
      if (!in_flight.empty()) s.padding_may_be_stale = true;
      const std::string layout = ServiceTestPeer(*static_cast<CLorvan*>(lv))
                                     .InspectLog(kind, [&](const logfile::LogHeader& header,
                                                           const logfile::RecordIndex& index) {
                                       return CheckLogAgainst(kind, LogPath(dir_, kind), header,
                                                              index, !s.padding_may_be_stale);
                                     });
      if (!layout.empty()) Fault(kind, layout);
    }

    // The records live before the step in flight that are gone now.  Only
    // the oldest may go: a record newer than the log's newest never may.
    uint64_t lost = 0, dropped = 0;
    uint64_t first_lost = 0;
    for (uint64_t n = s.first; n <= s.last; ++n) {
      if (n >= first && n <= last) continue;
      if (n < first && MayBeGone(kind, n, in_flight)) {
        ++dropped;
      } else {
        if (lost == 0) first_lost = n;
        ++lost;
      }
    }
    if (lost > 0) {
      std::ostringstream m;
      m << lost << " acknowledged records lost, from record " << first_lost << " (live before: "
        << s.first << ".." << s.last << ", now " << first << ".." << last << ")";
      Fault(kind, m.str());
    }
    report_.lost += lost;
    if (lost > 0 && count == 0) report_.emptied = true;
    if (dropped > report_.dropped) {
      report_.dropped = dropped;
      report_.dropped_kind = kind;
    }

    // What the next writer starts from.
    s.first = first;
    s.last = s.queued = last;
    s.max_size = lv->GetMaxLogSize(kind);
    s.max_age = lv->GetMaxLogAge(kind);
    s.times.erase(s.times.begin(), s.times.lower_bound(first));
  }

  bool MayBeGone(uint32_t kind, uint64_t n, const std::vector<uint64_t>& in_flight) const {
    const KindState& s = run_->kinds[kind];
    const bool adding = !in_flight.empty();
    const bool sizing = pending_.what == Pending::kSize && pending_.kind == kind;
    const bool aging = pending_.what == Pending::kAge && pending_.kind == kind;
    // The maintenance thread applies the age limit after it writes a
    // queued Packet record, once the record is readable: the writer may
    // journal the record as drained before that cut, so it can be in
    // flight at any kill.
    const bool drain_cut = kind == kLvPacket;
    if (!adding && !sizing && !aging && !drain_cut) return false;

    // The age limit: applied after every write, and by SetMaxLogAge.
    uint32_t age = s.max_age;
    if (aging) age = std::min<uint32_t>(age, static_cast<uint32_t>(pending_.value));
    auto time = s.times.find(n);
    if (age > 0 && time != s.times.end() && DayOf(time->second.value) + age <= DayOf(run_->clock)) {
      return true;
    }
    if (sizing) {
      // The newest records that fit into the new size are kept.
      uint64_t used = logfile::kHeaderSize;
      uint64_t oldest_kept = s.last + 1;
      for (uint64_t m = s.last; m >= s.first && m > 0; --m) {
        used += LengthOf(run_->seed, kind, m);
        if (used > pending_.value) break;
        oldest_kept = m;
      }
      if (n < oldest_kept) return true;
    }
    if (adding) {
      uint64_t budget = kPlans[kind].max_length;
      for (uint64_t m : in_flight) budget += 2ull * LengthOf(run_->seed, kind, m);
      uint64_t before = 0;
      for (uint64_t m = s.first; m < n; ++m) before += LengthOf(run_->seed, kind, m);
      if (before < budget) return true;
    }
    return false;
  }

  const std::string dir_;
  RunState* run_;
  const Pending pending_;
  CrashReport report_;
};

// ---- one run: a directory and a series of kills ---------------------------

class KillTrials : public ::testing::Test {
 protected:
  // Starts a writer, lets it work for a random number of steps (or kills
  // it while it opens the logs), kills it and checks the logs.  False when
  // the run cannot go on.
  bool Kill(const TempDir& dir, RunState* run, std::mt19937_64& rng, Totals* totals) {
    const std::string journal = dir.path("journal");
    std::error_code error;
    std::filesystem::remove(journal, error);
    const std::vector<std::string> argv = {
        WriterProgram(),
        dir.str(),
        journal,
        std::to_string(run->seed),
        std::to_string(static_cast<uint32_t>(run->mode)),
        std::to_string(run->clock + kTicksPerSecond),
        std::to_string(run->written_kinds)};
    std::unique_ptr<platform::ChildProcess> writer =
        platform::StartChildProcess(argv, dir.path("writer.out"), dir.path("writer.err"));
    if (writer == nullptr) {
      ADD_FAILURE() << "cannot start " << WriterProgram();
      return false;
    }
    // About 60 journal bytes per step.  Most kills come after a few hundred
    // steps (fewer in the slower builds: the kills of a run add up to the
    // same states); some while the writer opens the logs.
    const bool while_opening = rng() % 12 == 0;
    const uint64_t steps = kSanitizedBuild || kWindowsBuild ? 150 : 600;
    const uint64_t target =
        while_opening ? 1 : 60 * (1 + rng() % (rng() % 4 == 0 ? 5 * steps : steps));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    bool ended = false;  // by itself: the writer met a failure
    while (std::chrono::steady_clock::now() < deadline) {
      if (writer->Wait(0, &status)) {
        ended = true;
        break;
      }
      std::error_code size_error;
      const uint64_t size = std::filesystem::file_size(journal, size_error);
      if (!size_error && size >= target) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!ended) {
      // A random moment within the next few hundred microseconds.
      const auto until = std::chrono::steady_clock::now() +
                         std::chrono::microseconds(while_opening ? rng() % 3000 : rng() % 400);
      while (std::chrono::steady_clock::now() < until) {
      }
      writer->Kill();
      writer->Wait(UINT32_MAX, &status);
    }
    const bool killed = !ended;
    const std::string how = "exited with status " + std::to_string(status);
    // With LORVAN_CRASH_KEEP set, the files as the kill left them are kept
    // there for every kill whose check fails or that set a log aside.
    const std::string& keep = keep_;
    const std::filesystem::path snapshot = std::filesystem::path(keep) / "last-kill";
    {
      std::filesystem::remove_all(snapshot, error);
      std::filesystem::create_directories(snapshot, error);
      std::filesystem::copy(dir.dir(), snapshot, std::filesystem::copy_options::recursive, error);
    }
    const JournalOutcome outcome = ApplyJournal(ReadBytes(journal), run);
    CrashReport report;
    if (!killed) {
      report.faults.push_back("the writer " + how +
                              (outcome.error.empty() ? "" : ": " + outcome.error) + "; its output: " +
                              ReadBytes(dir.path("writer.out")).substr(0, 1000) +
                              ReadBytes(dir.path("writer.err")).substr(0, 2000));
    }
    report.faults.insert(report.faults.end(), outcome.faults.begin(), outcome.faults.end());
    report.killed_while_opening = outcome.opened && !outcome.began;
    report.in_flight = StepName(outcome, *run);

    KillCheck check(dir.str(), run, outcome.pending);
    CrashReport after = check.Run(totals);
    report.faults.insert(report.faults.end(), after.faults.begin(), after.faults.end());
    report.lost = after.lost;
    report.dropped = after.dropped;
    report.dropped_kind = after.dropped_kind;
    report.emptied = after.emptied;
    report.set_aside = after.set_aside;
    Record(report, *run, totals);
    {
      if (report.faults.empty() && report.set_aside && keep_asked_) {
        std::ofstream(snapshot / "faults.txt") << "a log was set aside as .bad\n";
        std::filesystem::rename(snapshot,
                                std::filesystem::path(keep) / ("bad-" + std::to_string(totals->kills)),
                                error);
      } else if (report.faults.empty()) {
        std::filesystem::remove_all(snapshot, error);
      } else {
        std::ofstream(snapshot / "faults.txt") << Joined(report.faults);
        const std::filesystem::path kept =
            std::filesystem::path(keep) / ("kill-" + std::to_string(totals->kills));
        std::filesystem::rename(snapshot, kept, error);
        std::printf("kill trials: the files of kill %u, as the kill left them, are kept in %s\n",
                    totals->kills, kept.string().c_str());
      }
    }
    return report.faults.empty();
  }

  // Where the files of failed kills go, and whether the environment named it.
  std::string keep_;
  bool keep_asked_ = false;

  static void Record(const CrashReport& report, const RunState& run, Totals* t) {
    const uint32_t mode = static_cast<uint32_t>(run.mode);
    ++t->kills;
    ++t->kills_by_mode[mode];
    if (report.killed_while_opening) ++t->killed_while_opening;
    if (report.emptied) ++t->emptied;
    if (report.set_aside) ++t->set_aside;
    t->worst_loss = std::max(t->worst_loss, report.lost);
    if (report.dropped > t->worst_drop) {
      t->worst_drop = report.dropped;
      t->worst_drop_kind = report.dropped_kind;
    }
    if (report.faults.empty()) return;
    ++t->faulty_kills;
    ++t->faulty_by_step[report.in_flight.substr(0, report.in_flight.find_first_of(" ("))];
    ++t->faulty_by_mode[mode];
    for (uint32_t k = 0; k < kLvKindCount; ++k) {
      for (const std::string& f : report.faults) {
        if (f.rfind(kKindNames[k], 0) == 0) {
          ++t->faults_by_kind[k];
          break;
        }
      }
    }
    std::set<std::string> classes;
    for (const std::string& f : report.faults) classes.insert(FaultClass(f));
    for (const std::string& c : classes) {
      if (t->fault_counts[c]++ > 0) continue;
      std::ostringstream m;
      m << "kill " << t->kills << " (mode " << ModeName(run.mode) << ", seed " << run.seed
        << ", in flight: " << report.in_flight << "):";
      for (size_t i = 0; i < report.faults.size() && i < 4; ++i) m << "\n      " << report.faults[i];
      t->fault_examples[c] = m.str();
    }
  }

  static void Print(const Totals& t, double seconds) {
    std::printf("kill trials: %u kills in %u runs, %.1f s (modes:", t.kills, t.runs, seconds);
    for (uint32_t m = 0; m < kModeCount; ++m) {
      std::printf(" %s %u", ModeName(static_cast<Mode>(m)), t.kills_by_mode[m]);
    }
    std::printf("); %u kills while the writer opened the logs; %" PRIu64 " records read back\n",
                t.killed_while_opening, t.records_checked);
    std::printf("  kills after which a check failed: %u (", t.faulty_kills);
    for (uint32_t m = 0; m < kModeCount; ++m) {
      std::printf("%s%s %u", m ? ", " : "", ModeName(static_cast<Mode>(m)), t.faulty_by_mode[m]);
    }
    std::printf(")\n  by the step in flight:");
    for (const auto& [step, n] : t.faulty_by_step) std::printf(" %s %u", step.c_str(), n);
    std::printf("\n  by kind:");
    for (uint32_t k = 0; k < kLvKindCount; ++k) {
      std::printf(" %s %u", kKindNames[k], t.faults_by_kind[k]);
    }
    std::printf("\n  logs that came back empty: %u; logs set aside as .bad: %u\n", t.emptied,
                t.set_aside);
    std::printf("  logs that lorvan check flags after reopening (not a failure): %u%s%s\n",
                t.flagged_after, t.flagged_after ? "; the first: " : "", t.first_flagged.c_str());
    std::printf("  worst loss of one kill beyond the step in flight and what it may take: %" PRIu64
                " records\n",
                t.worst_loss);
    std::printf("  most records one kill took within what the step in flight may take: %" PRIu64
                " (%s)\n",
                t.worst_drop, kKindNames[t.worst_drop_kind]);
    for (const auto& [message, n] : t.diagnostics) {
      std::string shown = message;
      while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
      std::printf("  diagnostic at reopening, %u times: %s\n", n, shown.c_str());
    }
    for (const auto& [c, n] : t.fault_counts) {
      std::printf("  %s: %u kills; the first: %s\n", c.c_str(), n,
                  t.fault_examples.at(c).c_str());
    }
    std::fflush(stdout);
  }
};

TEST_F(KillTrials, AcknowledgedRecordsSurviveSigkill) {
  const Budget budget = TrialBudget();
  // A short maintenance tick: the service the test opens after each kill
  // ends quickly.
  TempDir settings;
  ScopedRegistryFile registry(settings.path("settings.reg"),
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Keldane\\PXA]\r\n"
                              "\"DamperControlSleepMS\"=dword:00000001\r\n");
  const uint64_t base_seed = TestSeed();
  keep_asked_ = !EnvText("LORVAN_CRASH_KEEP").empty();
  keep_ = keep_asked_ ? EnvText("LORVAN_CRASH_KEEP")
                      : (std::filesystem::temp_directory_path() /
                         ("lorvan-kill-trials-" + std::to_string(base_seed)))
                            .string();
  std::printf("kill trials: seed %" PRIu64 ", up to %u kills in %.0f s\n", base_seed,
              budget.kills, budget.seconds);
  std::mt19937_64 rng(base_seed);
  Totals totals;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  while (totals.kills < budget.kills && elapsed() < budget.seconds) {
    TempDir dir;
    RunState run;
    run.seed = MixSeed(base_seed, totals.runs);
    run.mode = static_cast<Mode>(budget.mode >= 0 ? static_cast<uint32_t>(budget.mode)
                                                  : totals.runs % kModeCount);
    run.written_kinds = budget.kinds;
    ++totals.runs;
    for (uint32_t i = 0; i < budget.kills_per_run && totals.kills < budget.kills &&
                         elapsed() < budget.seconds;
         ++i) {
      // A failed check ends the run: what follows would only repeat it.
      if (!Kill(dir, &run, rng, &totals)) break;
    }
  }
  Print(totals, elapsed());
  if (!keep_asked_) {
    // Only the files of failed kills stay.
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(keep_) / "last-kill", error);
    std::filesystem::remove(keep_, error);
  }
  EXPECT_GT(totals.kills, 0u);
  EXPECT_EQ(totals.faulty_kills, 0u) << "kills after which the logs failed the checks (see above)";
}

}  // namespace
}  // namespace lorvan::test::crash
