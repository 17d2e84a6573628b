// The follower (tools/follower.h) against the writer it follows.
//
// BM_FollowWrappedLog reads every live record of a full, wrapped 512 KiB
// System log along its chain and formats each as JSON: the rate tail -f
// --json reaches into a file.  BM_WriteAsManyRecords writes as many records
// with AddSystemRecord into a wrapping log of the same size: the writer's
// own rate.  Their ratio says how many times faster than the writer the
// follower reads.
//
// BM_FollowBurst writes a burst of 50,000 records as fast as
// AddSystemRecord takes them into a 512 KiB log while a follower in a
// second thread reads them, woken by the file watch as tail -f is; the
// counters say how many records it showed and how many it told lost.
// BM_BurstAlone is the same burst with nobody reading.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include "bench_support.h"
#include "follower.h"
#include "lorvan.h"
#include "platform/file_watch.h"

namespace {

using lorvan::bench::ScratchDir;
using lorvan::tool::Cursor;
using lorvan::tool::FollowedRecord;
using lorvan::tool::Follower;
using lorvan::tool::FollowSink;
using lorvan::tool::Gap;
using lorvan::tool::OutputForm;
using lorvan::tool::StepResult;

constexpr uint32_t kLogSize = 512 * 1024;
constexpr uint32_t kBurst = 50000;

ILorvan* OpenService(const ScratchDir& dir) {
  const std::string p[kLvKindCount] = {dir.File("system.log"), dir.File("security.log"),
                                       dir.File("traffic.log"), dir.File("packet.log"),
                                       dir.File("audit.log")};
  return LvCreateLorvan(nullptr, p[0].c_str(), p[1].c_str(), p[2].c_str(), p[3].c_str(),
                        p[4].c_str(), 0);
}

bool WriteRecords(ILorvan* service, uint32_t from, uint32_t count) {
  for (uint32_t seq = from; seq < from + count; ++seq) {
    const std::string message = "a record of the burst, number " + std::to_string(seq);
    if (service->AddSystemRecord(seq, 1, "bench", 2, message.c_str(), "data", 4) != 0) return false;
  }
  return true;
}

class CountingSink : public FollowSink {
 public:
  void OnRecord(const FollowedRecord& record, const Cursor&) override {
    ++records;
    bytes += record.output.size();
    last = record.place.number;
  }
  void OnGap(const Gap& gap, const Cursor&) override {
    lost += gap.lost();
    last = gap.last;
  }
  uint64_t records = 0;
  uint64_t bytes = 0;
  uint64_t lost = 0;
  uint64_t last = 0;
};

// A full, wrapped System log, made once.
const ScratchDir& WrappedLog(uint32_t* held) {
  static ScratchDir dir("lorvan-follow-bench-");
  static uint32_t count = 0;
  if (count == 0) {
    ILorvan* service = OpenService(dir);
    service->SetMaxLogSize(kLogSize, kLvSystem);
    WriteRecords(service, 0, 4 * kLogSize / 100);
    count = service->GetRecordCount(kLvSystem);
    LvDeleteLorvan(service);
  }
  *held = count;
  return dir;
}

void BM_FollowWrappedLog(benchmark::State& state) {
  uint32_t held = 0;
  const std::string path = WrappedLog(&held).File("system.log");
  uint64_t records = 0;
  for (auto _ : state) {
    Follower follower(path, OutputForm::kJson, [](uint64_t first, uint64_t) { return first; },
                      std::nullopt);
    CountingSink sink;
    for (StepResult r = follower.Step(&sink); r != StepResult::kIdle; r = follower.Step(&sink)) {
      if (r == StepResult::kNoLog) {
        state.SkipWithError("the log cannot be followed");
        return;
      }
    }
    if (sink.records != held) {
      state.SkipWithError("not every record was read");
      return;
    }
    records += sink.records;
    benchmark::DoNotOptimize(sink.bytes);
  }
  state.SetItemsProcessed(static_cast<int64_t>(records));
}
BENCHMARK(BM_FollowWrappedLog)->Unit(benchmark::kMillisecond);

void BM_WriteAsManyRecords(benchmark::State& state) {
  uint32_t held = 0;
  WrappedLog(&held);
  ScratchDir dir("lorvan-follow-bench-writer-");
  ILorvan* service = OpenService(dir);
  service->SetMaxLogSize(kLogSize, kLvSystem);
  WriteRecords(service, 0, held);  // wrapping from the start
  uint32_t seq = held;
  for (auto _ : state) {
    if (!WriteRecords(service, seq, held)) {
      state.SkipWithError("a write failed");
      break;
    }
    seq += held;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * held);
  LvDeleteLorvan(service);
}
BENCHMARK(BM_WriteAsManyRecords)->Unit(benchmark::kMillisecond);

void Burst(benchmark::State& state, bool follow) {
  uint64_t shown = 0, lost = 0, runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ScratchDir dir("lorvan-follow-burst-");
    ILorvan* service = OpenService(dir);
    service->SetMaxLogSize(kLogSize, kLvSystem);
    const std::string path = dir.File("system.log");
    std::atomic<bool> ready{false};
    CountingSink sink;
    std::thread reader;
    if (follow) {
      reader = std::thread([&] {
        Follower follower(path, OutputForm::kJson, [](uint64_t, uint64_t last) { return last + 1; },
                          std::nullopt);
        auto watch = lorvan::platform::WatchFile(path.c_str());
        follower.Step(&sink);
        ready = true;
        while (sink.last < kBurst) {
          const StepResult r = follower.Step(&sink);
          if (r == StepResult::kBusy) continue;
          watch->Wait(r == StepResult::kSettling ? Follower::kSettleMs : 20);
        }
      });
      while (!ready) std::this_thread::yield();
    }
    state.ResumeTiming();
    if (!WriteRecords(service, 0, kBurst)) state.SkipWithError("a write failed");
    if (follow) reader.join();
    state.PauseTiming();
    LvDeleteLorvan(service);
    shown += sink.records;
    lost += sink.lost;
    ++runs;
    state.ResumeTiming();
  }
  if (follow && runs > 0) {
    state.counters["shown"] = static_cast<double>(shown) / static_cast<double>(runs);
    state.counters["lost"] = static_cast<double>(lost) / static_cast<double>(runs);
    if (shown + lost != runs * kBurst) state.SkipWithError("records neither shown nor told lost");
  }
}

void BM_FollowBurst(benchmark::State& state) { Burst(state, true); }
BENCHMARK(BM_FollowBurst)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_BurstAlone(benchmark::State& state) { Burst(state, false); }
BENCHMARK(BM_BurstAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
