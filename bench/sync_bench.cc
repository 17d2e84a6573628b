// What the sync policy costs a System submission (AddSystemRecord with a
// 129-byte message into a wrapping 512 KiB log), each policy with its own
// service and log:
//   - no sync ("SyncIntervalMS" 0), the peer;
//   - the default policy: the maintenance thread syncs the log once a
//     second, with no lock of the service held (target: at least 0.95 of
//     the peer's rate);
//   - every System write synced before the call returns
//     ("SyncEachWriteKinds" 1), for the price a host pays for it.
// The runs last a few seconds each, so that the periodic sync happens in
// them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "bench_support.h"
#include "service/clorvan.h"
#include "service/service_test_peer.h"

namespace {

using lorvan::CLorvan;
using lorvan::bench::ScratchDir;
using lorvan::bench::SummaryReporter;

ScratchDir& Scratch() {
  static ScratchDir dir("lorvan-sync-bench-");
  return dir;
}

// A service whose registry holds `values`, with its System log in a
// folder of its own.
std::unique_ptr<CLorvan> ServiceWith(const std::string& name, const std::string& values) {
  const std::string registry = Scratch().File(name + ".reg");
  std::ofstream(registry, std::ios::binary)
      << "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Keldane\\PXA]\r\n"
      << values;
#if !defined(_WIN32)
  setenv("LORVAN_REGISTRY", registry.c_str(), 1);
#endif
  const std::string path = Scratch().File(name + "-system.log");
  return std::make_unique<CLorvan>(path.c_str(), nullptr, nullptr, nullptr, nullptr, 0);
}

const std::string& Message() {
  static const std::string message =
      "Process C:\\Program Files\\App\\app.exe (pid 4242) opened a connection "
      "to 10.0.0.7:443 "
      "blocked by rule 17 - r\xC3\xA9sum\xC3\xA9 of the event #1";
  return message;
}

int32_t Submit(CLorvan& service, uint32_t sequence) {
  return service.AddSystemRecord(sequence, 2, "lorvan-bench", 3, Message().c_str(), nullptr, 0);
}

void RunSubmissions(benchmark::State& state, const std::string& name, const std::string& values) {
  std::unique_ptr<CLorvan> service = ServiceWith(name, values);
  // Wrapped twice first, as a log that has run for a while.
  uint32_t sequence = 0;
  while (lorvan::ServiceTestPeer(*service).Header(kLvSystem).last_record_number < 2 * 524288 / 128 &&
         Submit(*service, sequence++) == 0) {
  }
  for (auto _ : state) {
    if (Submit(*service, sequence++) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SystemNoSync(benchmark::State& state) {
  RunSubmissions(state, "none", "\"SyncIntervalMS\"=dword:00000000\r\n");
}
BENCHMARK(BM_SystemNoSync)->MinTime(3.0);

void BM_SystemDefaultSync(benchmark::State& state) { RunSubmissions(state, "default", ""); }
BENCHMARK(BM_SystemDefaultSync)->MinTime(3.0);

void BM_SystemSyncEachWrite(benchmark::State& state) {
  RunSubmissions(state, "each",
                 "\"SyncIntervalMS\"=dword:00000000\r\n\"SyncEachWriteKinds\"="
                 "dword:00000001\r\n");
}
BENCHMARK(BM_SystemSyncEachWrite)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("AddSystemRecord, default sync policy vs no sync",
                      "BM_SystemNoSync/min_time:3.000", "BM_SystemDefaultSync/min_time:3.000",
                      " of its rate (target >= 0.95)");
  reporter.PrintRatio("AddSystemRecord, every write synced / no sync",
                      "BM_SystemSyncEachWrite/min_time:1.000", "BM_SystemNoSync/min_time:3.000",
                      " times its time");
  benchmark::Shutdown();
  return 0;
}
