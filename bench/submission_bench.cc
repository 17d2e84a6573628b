// Record submission.
//
// 1. Queueing a Packet record (1 and 4 submitting threads) beside a bare
//    copy of one 2736-byte record into a ring of slots: the peer the queue
//    is judged against (target: a quarter of the copy's rate, one thread).
// 2. A Security submission with damping off (build the 138 KB record,
//    convert the message, read the serial number, write, flush the empty
//    damper) beside the write of a ready record alone: the difference is
//    the time spent outside the writer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "service/clorvan.h"

namespace {

using lorvan::CLorvan;
using lorvan::bench::ScratchDir;

// The scratch directory of the run, removed at exit.
ScratchDir& Scratch() {
  static ScratchDir dir("lorvan-submission-bench-");
  return dir;
}

// One service for the whole run (only one may exist in a process).  The
// POSIX build reads the serial number from a registry file, as a host
// with the value set would.
CLorvan& Service() {
  static CLorvan* service = [] {
    const std::string registry = Scratch().File("registry.reg");
    std::ofstream(registry, std::ios::binary)
        << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Keldane\\PXA\\TESSEL\\Tessel]\r\n"
           "\"SerialNumber\"=\"SN-4711-0815\"\r\n";
#if !defined(_WIN32)
    setenv("LORVAN_REGISTRY", registry.c_str(), 1);
#endif
    std::string p[kLvKindCount];
    for (uint32_t k = 0; k < kLvKindCount; ++k) p[k] = Scratch().File("log" + std::to_string(k));
    return new CLorvan(p[0].c_str(), p[1].c_str(), p[2].c_str(), p[3].c_str(), p[4].c_str(), 0);
  }();
  return *service;
}

// ---- 1. the packet queue --------------------------------------------------

constexpr int32_t kPacketBytes = 1500;  // an Ethernet frame's payload

const uint8_t* PacketData() {
  static const std::vector<uint8_t> data(kPacketBytes, 0x5A);
  return data.data();
}

void BM_BareRecordCopy(benchmark::State& state) {
  constexpr size_t kSlots = 384;  // the default queue's capacity
  auto source = std::make_unique<PacketRecord>();
  std::memset(source.get(), 0x11, sizeof(PacketRecord));
  std::unique_ptr<PacketRecord[]> ring(new PacketRecord[kSlots]);
  size_t slot = 0;
  for (auto _ : state) {
    std::memcpy(&ring[slot], source.get(), sizeof(PacketRecord));
    benchmark::DoNotOptimize(&ring[slot]);
    if (++slot == kSlots) slot = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareRecordCopy);

void BM_QueuePacket(benchmark::State& state) {
  CLorvan& service = Service();
  const uint8_t value[16] = {1, 2, 3, 4};
  const uint8_t address[16] = {10, 0, 0, 1};
  uint32_t sequence = 0;
  for (auto _ : state) {
    const int32_t queued =
        service.AddPacketRecordV2(sequence++, 2, 3, "eth0", 4, 5, 6, "C:\\Program Files\\app.exe",
                                  "tcp 443", value, PacketData(), kPacketBytes, 7, 8, 2, address,
                                  2, address);
    if (queued != 0) {
      state.SkipWithError("no packet slot");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueuePacket)->Threads(1)->Threads(4)->UseRealTime();

// ---- 2. Security submissions, damping off -------------------------------

const std::string& SecurityMessage() {
  static const std::string message =
      "Process C:\\Program Files\\App\\app.exe (pid 4242) opened a connection to 10.0.0.7:443 "
      "blocked by rule 17 - r\xC3\xA9sum\xC3\xA9 of the event";
  return message;
}

void BM_SecuritySubmission(benchmark::State& state) {
  CLorvan& service = Service();
  const uint8_t value[16] = {9, 8, 7};
  const std::vector<uint8_t> data(64, 0x42);
  uint32_t sequence = 0;
  for (auto _ : state) {
    const int32_t written = service.AddSecurityRecordV4(
        sequence++, 2, SecurityMessage().c_str(), 3, 4, "firewall", 5, 6, 7, 0, 0, 1,
        "C:\\Program Files\\App\\app.exe", data.data(), static_cast<int32_t>(data.size()), value,
        value, "rule 17", "outbound", "tcp", 2, value, 8, 2, value, 9, 10, "user", 11, "", "",
        "", 1);
    if (written != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SecuritySubmission);

// The writer's share: the same record, built once, written directly.
void BM_SecurityWriteOnly(benchmark::State& state) {
  CLorvan& service = Service();
  service.AddSecurityRecordV4(0, 2, SecurityMessage().c_str(), 3, 4, "firewall", 5, 6, 7, 0, 0,
                              1, "C:\\Program Files\\App\\app.exe", nullptr, 0, nullptr, nullptr,
                              "rule 17", "outbound", "tcp", 2, nullptr, 8, 2, nullptr, 9, 10,
                              "user", 11, "", "", "", 1);
  auto record = std::make_unique<SecurityRecord>();
  if (service.ReadSecurityRecord(service.headers_[kLvSecurity].last_record_number,
                                 record.get()) != 0) {
    state.SkipWithError("read failed");
    return;
  }
  record->data_length = 64;
  std::memset(record->data, 0x42, 64);
  for (auto _ : state) {
    if (service.WriteWithRetry(kLvSecurity, record.get()) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SecurityWriteOnly);

}  // namespace

BENCHMARK_MAIN();
