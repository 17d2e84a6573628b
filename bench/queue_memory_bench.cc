// Resident size of the process while a service or the debug log takes a
// burst far larger than its queue may hold (Linux: VmHWM of /proc/self, the
// peak reset before each burst).  Each burst is 4 threads submitting as fast
// as they can for half a second, several passes of the maintenance thread.
//
//   BM_DebugLogBurst      queued DbgLog lines of 200 bytes; the queue drops
//                         lines while more than 128 KiB of messages wait for
//                         the writer thread
//   BM_PacketBurst/<KiB>  Packet records into a service whose Packet log is
//                         limited to <KiB>; the queue holds the records that
//                         fit in the limit, in blocks of 128, and while the
//                         maintenance thread writes a copy of one queue out
//                         a new one fills: the bound is the blocks and the
//                         copy
//
// Counters: "start" the resident size before the burst and "growth" the peak
// during the burst above it, "bound" what the queue may hold (MiB), and
// "submitted" the records or lines given to it.  Times are of no interest.
// Run in the order written (no random interleaving): memory that a burst
// frees stays with the process and hides the growth of the bursts after it,
// so the small queue goes first.
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "lorvan.h"

namespace {

using lorvan::bench::ScratchDir;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr int kThreads = 4;

// A value of /proc/self/status in bytes ("VmRSS:  1234 kB"); -1 when absent.
double StatusBytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, key.size() + 1, key + ":") == 0) return std::stod(line.substr(key.size() + 1)) * 1024.0;
  }
  return -1;
}

// Starts a new peak at the present resident size; false when the system
// does not allow it.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// Runs `burst` and sets the counters.
template <typename Burst>
void Measure(benchmark::State& state, double bound_bytes, Burst burst) {
  if (!ResetPeak() || StatusBytes("VmHWM") < 0) {
    state.SkipWithError("the peak resident size cannot be read");
    return;
  }
  const double start = StatusBytes("VmRSS");
  burst();
  const double peak = StatusBytes("VmHWM");
  state.counters["start"] = start / kMiB;
  state.counters["growth"] = (peak - start) / kMiB;
  state.counters["bound"] = bound_bytes / kMiB;
}

// Runs `submit` on kThreads threads for the burst's length; the number of
// calls made.
int64_t Burst(const std::function<void(uint32_t)>& submit) {
  constexpr auto kLength = std::chrono::milliseconds(500);
  const auto end = std::chrono::steady_clock::now() + kLength;
  std::atomic<int64_t> calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      int64_t made = 0;
      while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 256; ++i) submit(static_cast<uint32_t>(made++));
      }
      calls.fetch_add(made);
    });
  }
  for (auto& thread : threads) thread.join();
  return calls.load();
}

void BM_DebugLogBurst(benchmark::State& state) {
  ScratchDir dir("lorvan-memory-bench-");
  const std::string path = dir.File("debug.log");
  const outputstr message((std::string(199, 'm') + "\n").c_str());

  for (auto _ : state) {
    outputstr name(path.c_str());
    DbgInitializeLog(name, 0x7FFFFFFF, 0, true);
    int64_t submitted = 0;
    Measure(state, 0x20000, [&] { submitted = Burst([&](uint32_t) { DbgLog(message, 1); }); });
    DbgUninitializeLog();
    state.counters["submitted"] = static_cast<double>(submitted);
  }
  std::ifstream in(path);
  int64_t written = 0;
  for (std::string line; std::getline(in, line);) ++written;
  state.counters["written"] = static_cast<double>(written);
}
BENCHMARK(BM_DebugLogBurst)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PacketBurst(benchmark::State& state) {
  const uint32_t limit = static_cast<uint32_t>(state.range(0)) * 1024;
  ScratchDir dir("lorvan-memory-bench-");
  std::string paths[kLvKindCount];
  for (uint32_t k = 0; k < kLvKindCount; ++k) paths[k] = dir.File("log" + std::to_string(k));
  const std::vector<uint8_t> data(1500, 0x5A);
  const uint8_t value[16] = {1, 2, 3, 4};
  const uint8_t address[16] = {10, 0, 0, 1};

  for (auto _ : state) {
    LvULong status = 0;
    ILorvan* service = LvCreateLorvan(&status, paths[0].c_str(), paths[1].c_str(), paths[2].c_str(),
                                      paths[3].c_str(), paths[4].c_str(), 0);
    if (service == nullptr || service->SetMaxLogSize(limit, kLvPacket) != 0) {
      state.SkipWithError("no service with that Packet limit");
      if (service != nullptr) LvDeleteLorvan(service);
      return;
    }
    const double records = static_cast<double>((limit + sizeof(PacketRecord) - 1) / sizeof(PacketRecord));
    const double bound = (std::ceil(records / 128) * 128 + records) * sizeof(PacketRecord);
    std::atomic<int64_t> refused{0};
    int64_t submitted = 0;
    Measure(state, bound, [&] {
      submitted = Burst([&](uint32_t i) {
        if (service->AddPacketRecordV2(i, 2, 3, "eth0", 4, 5, 6, "C:\\app.exe", "burst", value, data.data(),
                                       static_cast<int32_t>(data.size()), 7, 8, 2, address, 2, address) != 0) {
          refused.fetch_add(1, std::memory_order_relaxed);
        }
      });
    });
    state.counters["submitted"] = static_cast<double>(submitted);
    state.counters["refused"] = static_cast<double>(refused.load());
    LvDeleteLorvan(service);
  }
}
BENCHMARK(BM_PacketBurst)->Arg(1024)->Arg(16384)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
