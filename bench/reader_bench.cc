// Random reads by record number over full default-size logs (524,288
// bytes, wrapped): a Security log and a System log.  The peer of each is
// the bare file access a read needs: one seek to the record's offset and
// one read of its slot, with no parsing, so the ratio of the two is the
// cost of the parse and the frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "lorvan.h"
#include "service/clorvan.h"
#include "service/service_test_peer.h"

namespace {

// Typical records: a few hundred bytes of text and some data.
void FillSecurity(SecurityRecord* record, uint32_t i, std::mt19937& random) {
  std::memset(record, 0, sizeof *record);
  record->code1 = i;
  std::snprintf(record->message, sizeof record->message,
                "Process %u opened a connection to a remote host on port %u", i, i % 65536);
  std::snprintf(record->name, sizeof record->name, "agent");
  std::snprintf(record->path, sizeof record->path, "C:\\Program Files\\Agent\\bin\\agent%u.exe", i);
  record->data_length = 16 + random() % 256;
  for (uint32_t b = 0; b < record->data_length; ++b) record->data[b] = static_cast<uint8_t>(random());
  std::snprintf(record->text1, sizeof record->text1, "first text %u", i);
  std::snprintf(record->long_text1, sizeof record->long_text1, "a longer text field %u", i);
  record->family1 = record->family2 = 2;
}

void FillSystem(SystemRecord* record, uint32_t i, std::mt19937& random) {
  std::memset(record, 0, sizeof *record);
  record->code1 = i;
  std::snprintf(record->message, sizeof record->message,
                "Service %u changed state: the configuration was reloaded after %u seconds", i,
                i % 3600);
  std::snprintf(record->source_name, sizeof record->source_name, "agent-core");
  record->data_length = 16 + random() % 256;
  for (uint32_t b = 0; b < record->data_length; ++b) record->data[b] = static_cast<uint8_t>(random());
}

// A scratch directory with a full Security log and a full System log and
// one service over both (a process holds one service at a time).
class FullLogs {
 public:
  FullLogs() {
    const std::string system = dir_.File("system.log");
    const std::string security = dir_.File("security.log");
    service_ = static_cast<lorvan::CLorvan*>(LvCreateLorvan(
        nullptr, system.c_str(), security.c_str(), nullptr, nullptr, nullptr, 0));
    Fill<SecurityRecord>(kLvSecurity, FillSecurity);
    Fill<SystemRecord>(kLvSystem, FillSystem);
    lorvan::ServiceTestPeer peer(*service_);
    for (uint32_t kind : {kLvSystem, kLvSecurity}) {
      headers_[kind] = peer.Header(kind);
      indexes_[kind] = peer.Index(kind);
    }
    security_file_ = std::fopen(security.c_str(), "rb");
    system_file_ = std::fopen(system.c_str(), "rb");
  }
  ~FullLogs() {
    if (security_file_ != nullptr) std::fclose(security_file_);
    if (system_file_ != nullptr) std::fclose(system_file_);
    LvDeleteLorvan(service_);
  }

  lorvan::CLorvan* service() const { return service_; }
  std::FILE* file(uint32_t kind) const { return kind == kLvSystem ? system_file_ : security_file_; }
  uint64_t first(uint32_t kind) const {
    const lorvan::logfile::LogHeader& header = headers_[kind];
    return header.last_record_number - header.record_count + 1;
  }
  uint32_t count(uint32_t kind) const { return headers_[kind].record_count; }
  // The full logs' headers and record indexes, as the service held them
  // once both were filled.
  const lorvan::logfile::LogHeader& header(uint32_t kind) const { return headers_[kind]; }
  const lorvan::logfile::RecordIndex& index(uint32_t kind) const { return indexes_[kind]; }

  std::vector<uint64_t> RandomNumbers(uint32_t kind) const {
    std::mt19937_64 random(42);
    std::vector<uint64_t> numbers(4096);
    for (uint64_t& n : numbers) n = first(kind) + random() % count(kind);
    return numbers;
  }

 private:
  // More than the typical records one default-size file holds.
  static constexpr uint64_t kRecordsPerFill = 524288 / 400;

  // Written until the file has wrapped twice so that every slot is in use.
  template <typename Record>
  void Fill(uint32_t kind, void (*fill)(Record*, uint32_t, std::mt19937&)) {
    auto record = std::make_unique<Record>();
    std::mt19937 random(7);
    const uint64_t enough = 3 * kRecordsPerFill;
    for (uint32_t i = 0; lorvan::ServiceTestPeer(*service_).Header(kind).last_record_number < enough; ++i) {
      fill(record.get(), i, random);
      if (service_->WriteLogRecord(kind, record.get()) != 0) break;
    }
  }

  lorvan::bench::ScratchDir dir_{"lorvan-reader-bench-"};  // removed after the service is gone
  lorvan::CLorvan* service_ = nullptr;
  lorvan::logfile::LogHeader headers_[kLvKindCount] = {};
  lorvan::logfile::RecordIndex indexes_[kLvKindCount];
  std::FILE* security_file_ = nullptr;
  std::FILE* system_file_ = nullptr;
};

FullLogs& Logs() {
  static FullLogs logs;
  return logs;
}

template <typename Read>
void ReadByNumber(benchmark::State& state, uint32_t kind, Read read) {
  const FullLogs& logs = Logs();
  const std::vector<uint64_t> numbers = logs.RandomNumbers(kind);
  size_t i = 0;
  for (auto _ : state) {
    if (read(numbers[i++ & 4095]) != 0) state.SkipWithError("read failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["records"] = logs.count(kind);
}

// The peer: the same records located through the same index, fetched with
// one seek and one read of the slot, and not parsed.
void SeekAndReadSlot(benchmark::State& state, uint32_t kind) {
  const FullLogs& logs = Logs();
  const std::vector<uint64_t> numbers = logs.RandomNumbers(kind);
  const lorvan::logfile::LogHeader& header = logs.header(kind);
  const lorvan::logfile::RecordIndex& index = logs.index(kind);
  std::vector<char> slot(8192);
  size_t i = 0;
  for (auto _ : state) {
    const uint64_t n = numbers[i++ & 4095];
    const uint32_t distance = static_cast<uint32_t>(n - logs.first(kind));
    uint32_t position = header.wrap_index + distance;
    if (position >= header.record_count) position -= header.record_count;
    std::fseek(logs.file(kind), static_cast<long>(index[position]), SEEK_SET);
    benchmark::DoNotOptimize(std::fread(slot.data(), 1, 1024, logs.file(kind)));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_ReadSecurityRecord(benchmark::State& state) {
  auto record = std::make_unique<SecurityRecord>();
  ReadByNumber(state, kLvSecurity, [&](uint64_t n) {
    const int32_t result = Logs().service()->ReadSecurityRecord(n, record.get());
    benchmark::DoNotOptimize(record->code1);
    return result;
  });
}
BENCHMARK(BM_ReadSecurityRecord);

void BM_SeekAndReadSlot(benchmark::State& state) { SeekAndReadSlot(state, kLvSecurity); }
BENCHMARK(BM_SeekAndReadSlot);

void BM_ReadSystemRecord(benchmark::State& state) {
  auto record = std::make_unique<SystemRecord>();
  ReadByNumber(state, kLvSystem, [&](uint64_t n) {
    const int32_t result = Logs().service()->ReadSystemRecord(n, record.get());
    benchmark::DoNotOptimize(record->code1);
    return result;
  });
}
BENCHMARK(BM_ReadSystemRecord);

void BM_SeekAndReadSystemSlot(benchmark::State& state) { SeekAndReadSlot(state, kLvSystem); }
BENCHMARK(BM_SeekAndReadSystemSlot);

}  // namespace

BENCHMARK_MAIN();
