// Resident size of a log service under bursts of submissions.
//
// Each burst runs in a process of its own (the program starts itself with
// --memory_burst_child=NAME) so that its peak resident size (VmHWM of
// /proc/self/status) is its own.  Reported as counters, in MiB:
//   peak_MiB      the process's peak resident size during the burst
//   idle_MiB      the same process just before the burst, the service made
//   written       records the log's numbering counts after the service is
//                 deleted (every submitted event for the damped kinds)
// Bursts of 100,000 submissions (LORVAN_MEMORY_BURST=N for another count),
// as fast as one thread makes them:
//   Idle             no submission (the service alone)
//   SecurityDistinct Security events, damping on (hold 60 s, window 10 s),
//                    no two alike (target: under 100 MiB, every one written)
//   SecurityAlike    the same with every event alike: one entry folds all
//   AuditDistinct    Audit events, damping on, no two alike
//   TrafficDistinct  Traffic events, damping on, no two alike (the damper
//                    writes everything out above 10,000 held records)
//   Packet           Packet records: the queue keeps at most its bound
//   DebugLog         queued DbgLog lines: the debug log's queue keeps at
//                    most its bound
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bench_support.h"
#include "lorvan/debuglog.h"
#include "service/clorvan.h"
#include "service/service_test_peer.h"

namespace {

using lorvan::CLorvan;
using lorvan::bench::ScratchDir;

constexpr char kChildFlag[] = "--memory_burst_child=";
uint32_t BurstCount() {
  const char* count = std::getenv("LORVAN_MEMORY_BURST");
  return count != nullptr && *count != '\0' ? static_cast<uint32_t>(std::strtoul(count, nullptr, 10))
                                             : 100000;
}

ScratchDir& Scratch() {
  static ScratchDir dir("lorvan-memory-bench-");
  return dir;
}

// A line of /proc/self/status in KiB, 0 where there is none.
uint64_t StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  const size_t n = std::strlen(field);
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      return std::strtoull(line.c_str() + n + 1, nullptr, 10);
    }
  }
  return 0;
}

int32_t SameCode1(const void* a, const void* b) {
  return static_cast<const SecurityRecord*>(a)->code1 == static_cast<const SecurityRecord*>(b)->code1;
}
int32_t SameTraffic(const void* a, const void* b) {
  return static_cast<const TrafficRecord*>(a)->code4 == static_cast<const TrafficRecord*>(b)->code4;
}

std::unique_ptr<CLorvan> NewService(const std::string& prefix) {
  std::string p[kLvKindCount];
  for (uint32_t k = 0; k < kLvKindCount; ++k) p[k] = Scratch().File(prefix + std::to_string(k));
  return std::make_unique<CLorvan>(p[0].c_str(), p[1].c_str(), p[2].c_str(), p[3].c_str(),
                                   p[4].c_str(), 0);
}

// Runs one burst; prints "idle peak written" in KiB, KiB and records.
int Child(const std::string& burst) {
  const std::string message =
      "Process C:\\Program Files\\App\\app.exe (pid 4242) opened a connection to 10.0.0.7:443 "
      "blocked by rule 17 - the event of a scan";
  const uint32_t kBurst = BurstCount();
  auto service = NewService(burst);
  uint32_t kind = kLvSecurity;
  const uint64_t idle = StatusKiB("VmRSS");
  if (burst == "SecurityDistinct" || burst == "SecurityAlike") {
    service->ConfigureDamper(1, 60, 10, kLvSecurity, &SameCode1);
    const bool alike = burst == "SecurityAlike";
    for (uint32_t i = 0; i < kBurst; ++i) {
      service->AddSecurityRecord(alike ? 1 : i, 2, message.c_str(), 3, 4, "scanner", 5, 6, 7, 0, 0,
                                 0, "C:\\Windows\\System32\\svchost.exe", nullptr, 0, nullptr,
                                 nullptr, "rule", "inbound", "tcp", 0);
    }
  } else if (burst == "AuditDistinct") {
    kind = kLvAudit;
    service->ConfigureDamper(1, 60, 10, kLvAudit, &SameCode1);
    for (uint32_t i = 0; i < kBurst; ++i) {
      service->AddAuditRecord(i, 2, 3, 4, message.c_str(), "user", 1, 2, 3, 5, "group", 6,
                              "C:\\one", 7, "C:\\two", "a", "b", nullptr, "text", "c", "d", 8);
    }
  } else if (burst == "TrafficDistinct") {
    kind = kLvTraffic;
    service->ConfigureDamper(1, 60, 10, kLvTraffic, &SameTraffic);
    for (uint32_t i = 0; i < kBurst; ++i) {
      service->AddTrafficRecord(i, 6, 443, "svchost.exe", i, 0, i % 7, 0, 0, 0,
                                "C:\\Windows\\System32\\svchost.exe", 0, 0, 0, "outbound", nullptr,
                                nullptr, nullptr, "rule", "10.0.0.1", "10.0.0.2");
    }
  } else if (burst == "Packet") {
    kind = kLvPacket;
    static const std::string frame(1500, 'p');
    for (uint32_t i = 0; i < kBurst; ++i) {
      service->AddPacketRecord(i, 2, 3, "eth0", 4, 5, 6, "C:\\app.exe", "tcp", nullptr,
                               frame.data(), static_cast<int32_t>(frame.size()), 7, 8);
    }
  } else if (burst == "DebugLog") {
    kind = kLvKindCount;
    outputstr name(Scratch().File("debug.log").c_str());
    DbgInitializeLog(name, 0x7FFFFFFF, 0, true);
    const outputstr line((message + "\n").c_str());
    for (uint32_t i = 0; i < kBurst; ++i) DbgLog(line, 1);
    DbgUninitializeLog();
  } else if (burst != "Idle") {
    return 2;
  }
  const uint64_t peak = StatusKiB("VmHWM");
  service.reset();
  uint64_t written = 0;
  if (kind < kLvKindCount) {
    auto reopened = NewService(burst);
    written = lorvan::ServiceTestPeer(*reopened).Header(kind).last_record_number;
  }
  std::printf("%llu %llu %llu\n", static_cast<unsigned long long>(idle),
              static_cast<unsigned long long>(peak), static_cast<unsigned long long>(written));
  return 0;
}

const char* g_self = nullptr;

void BM_Burst(benchmark::State& state, const char* burst) {
  for (auto _ : state) {
    const std::string command = std::string("'") + g_self + "' " + kChildFlag + burst;
    std::FILE* child = popen(command.c_str(), "r");
    unsigned long long idle = 0, peak = 0, written = 0;
    const bool read = child != nullptr && std::fscanf(child, "%llu %llu %llu", &idle, &peak, &written) == 3;
    if (child != nullptr) pclose(child);
    if (!read || peak == 0) {
      state.SkipWithError("the burst's process reported nothing (no /proc/self/status?)");
      return;
    }
    state.counters["idle_MiB"] = static_cast<double>(idle) / 1024;
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
    state.counters["written"] = static_cast<double>(written);
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_Burst, Idle, "Idle")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Burst, SecurityDistinct, "SecurityDistinct")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Burst, SecurityAlike, "SecurityAlike")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Burst, AuditDistinct, "AuditDistinct")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Burst, TrafficDistinct, "TrafficDistinct")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Burst, Packet, "Packet")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Burst, DebugLog, "DebugLog")->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kChildFlag, sizeof kChildFlag - 1) == 0) {
      return Child(argv[i] + sizeof kChildFlag - 1);
    }
  }
  g_self = argv[0];
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
