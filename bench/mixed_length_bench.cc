// System submissions into a large wrapped log (16 MiB, about 110,000
// records): messages of many lengths against messages of one length.
//
// A record whose line is longer or shorter than the one it replaces covers
// more or fewer of the older records, so the record index gains or loses
// an entry at the write position.  With messages of one length it never
// does.  The two figures side by side show what that costs in a log of
// many records.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "lorvan.h"

namespace {

using lorvan::bench::ScratchDir;
using lorvan::bench::SummaryReporter;

constexpr uint32_t kLogSize = 16u << 20;
constexpr uint32_t kMessages = 64;

ScratchDir& Scratch() {
  static ScratchDir dir("lorvan-mixed-length-bench-");
  return dir;
}

// One service for the whole run, its System log at kLogSize.
ILorvan* Service() {
  static ILorvan* service = [] {
    std::string p[kLvKindCount];
    for (uint32_t k = 0; k < kLvKindCount; ++k) p[k] = Scratch().File("log" + std::to_string(k));
    ILorvan* lv = LvCreateLorvan(nullptr, p[0].c_str(), p[1].c_str(), p[2].c_str(), p[3].c_str(),
                                 p[4].c_str(), 0);
    if (lv != nullptr) lv->SetMaxLogSize(kLogSize, kLvSystem);
    return lv;
  }();
  return service;
}

// Messages of 20 to 219 bytes, or all of 120 (about their mean).
const std::vector<std::string>& Messages(bool mixed) {
  static const std::vector<std::string> sets[2] = {
      [] {
        std::vector<std::string> m;
        for (uint32_t i = 0; i < kMessages; ++i) m.emplace_back(120, static_cast<char>('a' + i % 26));
        return m;
      }(),
      [] {
        std::vector<std::string> m;
        for (uint32_t i = 0; i < kMessages; ++i) {
          m.emplace_back(20 + (i * 37) % 200, static_cast<char>('a' + i % 26));
        }
        return m;
      }()};
  return sets[mixed ? 1 : 0];
}

int32_t Submit(ILorvan* lv, bool mixed, uint32_t sequence) {
  const std::string& message = Messages(mixed)[(sequence * 7) % kMessages];
  return lv->AddSystemRecord(sequence, 2, "lorvan-bench", 3, message.c_str(), nullptr, 0);
}

// Submits until the log has wrapped twice with these messages.
void Wrap(ILorvan* lv, bool mixed) {
  static bool wrapped[2] = {false, false};
  if (wrapped[mixed ? 1 : 0]) return;
  const uint32_t records = 2 * (kLogSize / 150);
  for (uint32_t i = 0; i < records; ++i) {
    if (Submit(lv, mixed, i) != 0) break;
  }
  wrapped[mixed ? 1 : 0] = true;
}

void Run(benchmark::State& state, bool mixed) {
  ILorvan* lv = Service();
  if (lv == nullptr) {
    state.SkipWithError("no service");
    return;
  }
  Wrap(lv, mixed);
  uint32_t sequence = 0;
  for (auto _ : state) {
    if (Submit(lv, mixed, sequence++) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SystemOneLength(benchmark::State& state) { Run(state, false); }
void BM_SystemMixedLengths(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_SystemOneLength);
BENCHMARK(BM_SystemMixedLengths);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("mixed message lengths vs one length, 16 MiB log", "BM_SystemMixedLengths",
                      "BM_SystemOneLength", " (target <= 1.25)");
  if (ILorvan* lv = Service()) LvDeleteLorvan(lv);
  benchmark::Shutdown();
  return 0;
}
