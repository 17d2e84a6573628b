// What the kill trials' writer process and the test that kills it agree
// on: the kinds of run, the records each run writes, and the lines of the
// writer's journal.
//
// The writer journals every step to a file with one write(2) per line
// (a line reaches the file whole or not at all when the process is killed;
// a last line without its newline is ignored):
//
//   O                     about to open the service
//   B k N F M A           after opening: kind k holds records F..N, maximum
//                         size M, maximum age A
//   I k n c               about to submit record n of kind k, clock set to c
//   A k n r F             the submission returned r; F is then the oldest
//                         record number (for Packet records: queued only)
//   D n F                 Packet records up to n are in the file; F oldest
//   S k s c / s k s r F   about to call SetMaxLogSize(s, k) / it returned r
//   G k d c / g k d r F   about to call SetMaxLogAge(d, k) / it returned r
//   E text                the writer met a failure and exits
//
// Record n of kind k in a run is always the same record (its content
// follows from the run's seed, the kind and n), so the test knows every
// record the writer may have written.
#ifndef LORVAN_TESTS_CRASH_CRASH_PROTOCOL_H_
#define LORVAN_TESTS_CRASH_CRASH_PROTOCOL_H_

#include <cstdint>
#include <cstring>
#include <string>

#include "lorvan.h"
#include "support/generated_records.h"

namespace lorvan::test::crash {

enum class Mode : uint32_t {
  kWrap = 0,  // fixed maximum sizes: the logs wrap
  kSize = 1,  // maximum size switched between large and small every 400 records
  kAge = 2,   // days pass quickly: the age limit keeps dropping the oldest records
  kAll = 3,   // both
};
constexpr uint32_t kModeCount = 4;

inline const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::kWrap: return "wrap";
    case Mode::kSize: return "size";
    case Mode::kAge: return "age";
    default: return "all";
  }
}

inline bool ChangesSize(Mode mode) { return mode == Mode::kSize || mode == Mode::kAll; }
inline bool ChangesAge(Mode mode) { return mode == Mode::kAge || mode == Mode::kAll; }

// Per kind: record lengths and the two maximum sizes.  System records of
// 70 to 270 bytes in 20000 bytes are the case hosts reported.
struct KindPlan {
  uint32_t min_length;
  uint32_t max_length;
  uint32_t large_size;
  uint32_t small_size;
};
constexpr KindPlan kPlans[kLvKindCount] = {
    {70, 270, 20000, 12000},    // System
    {340, 900, 40000, 24000},   // Security
    {320, 700, 30000, 18000},   // Traffic
    {240, 900, 36000, 21600},   // Packet
    {200, 700, 25000, 15000},   // Audit
};

// Sizes switch before every record number that is a multiple of this.
constexpr uint64_t kSizeEvery = 400;
// Ages switch between the two limits before every multiple of this.
constexpr uint64_t kAgeEvery = 300;
constexpr uint32_t kShortAge = 2;
constexpr uint32_t kLongAge = 3;

// The writer's clock moves on before every step: a second, or in the age
// modes about 250 steps a day.
constexpr uint64_t kTicksPerSecond = 10000000ull;
constexpr uint64_t kTicksPerDay = 86400ull * kTicksPerSecond;
inline uint64_t ClockStep(Mode mode) {
  return ChangesAge(mode) ? kTicksPerDay / 250 : kTicksPerSecond;
}
// 2024-03-10 12:00 UTC.
constexpr uint64_t kStartClock = 133545456000000000ull;

// At most this many Packet records wait in the queue: the queue must never
// wrap, or records would be dropped before they get their numbers.
constexpr uint64_t kMaxQueuedPackets = 4;

inline RecordRecipe RecipeFor(uint64_t run_seed, uint32_t kind, uint64_t number) {
  RecordRecipe r;
  r.seed = MixSeed(run_seed, kind, number);
  r.tag_a = static_cast<uint32_t>(number);
  r.tag_b = static_cast<uint32_t>(run_seed);
  r.min_length = kPlans[kind].min_length;
  r.max_length = kPlans[kind].max_length;
  return r;
}

inline AnyRecord RecordFor(uint64_t run_seed, uint32_t kind, uint64_t number) {
  return MakeRecord(kind, RecipeFor(run_seed, kind, number));
}

// The writer's arguments, in order.
struct WriterArguments {
  std::string directory;  // the five logs live here
  std::string journal;    // the journal file
  uint64_t seed = 0;
  Mode mode = Mode::kWrap;
  uint64_t clock = kStartClock;  // the clock's first value
  uint32_t kinds = 0x1f;         // bit k set: the run writes kind k
};

// The five log paths of a run directory.
inline std::string LogPath(const std::string& directory, uint32_t kind) {
  static const char* const kNames[kLvKindCount] = {"sys.log", "sec.log", "tra.log", "pkt.log",
                                                    "aud.log"};
  return directory + "/" + kNames[kind];
}

}  // namespace lorvan::test::crash

#endif  // LORVAN_TESTS_CRASH_CRASH_PROTOCOL_H_
