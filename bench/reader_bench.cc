// Random reads by record number over a full default-size Security log
// (524,288 bytes, wrapped).  The peer is the bare file access a read
// needs: one seek to the record's offset and one read of its slot, with no
// parsing, so the ratio of the two is the cost of the parse and the frame.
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

namespace {

// A scratch directory with one full Security log and a service over it.
class FullSecurityLog {
 public:
  FullSecurityLog() {
    const std::string path = dir_.File("security.log");
    service_ = static_cast<lorvan::CLorvan*>(
        LvCreateLorvan(nullptr, nullptr, path.c_str(), nullptr, nullptr, nullptr, 0));
    auto record = std::make_unique<SecurityRecord>();
    std::mt19937 random(7);
    // Typical records: a few hundred bytes of text and some data; written
    // until the file has wrapped twice so that every slot is in use.
    const uint64_t enough = 3 * kRecordsPerFill;
    for (uint32_t i = 0; service_->headers_[kLvSecurity].last_record_number < enough; ++i) {
      std::memset(record.get(), 0, sizeof(SecurityRecord));
      record->code1 = i;
      std::snprintf(record->message, sizeof record->message,
                    "Process %u opened a connection to a remote host on port %u", i, i % 65536);
      std::snprintf(record->name, sizeof record->name, "agent");
      std::snprintf(record->path, sizeof record->path,
                    "C:\\Program Files\\Agent\\bin\\agent%u.exe", i);
      record->data_length = 16 + random() % 256;
      for (uint32_t b = 0; b < record->data_length; ++b) {
        record->data[b] = static_cast<uint8_t>(random());
      }
      std::snprintf(record->text1, sizeof record->text1, "first text %u", i);
      std::snprintf(record->long_text1, sizeof record->long_text1, "a longer text field %u", i);
      record->family1 = record->family2 = 2;
      if (service_->WriteLogRecord(kLvSecurity, record.get()) != 0) break;
    }
    const lorvan::logfile::LogHeader& header = service_->headers_[kLvSecurity];
    count_ = header.record_count;
    first_ = header.last_record_number - count_ + 1;
    file_ = std::fopen(path.c_str(), "rb");
  }
  ~FullSecurityLog() {
    if (file_ != nullptr) std::fclose(file_);
    LvDeleteLorvan(service_);
  }

  lorvan::CLorvan* service() const { return service_; }
  uint64_t first() const { return first_; }
  uint32_t count() const { return count_; }
  std::FILE* file() const { return file_; }

 private:
  // More than the typical records one default-size file holds.
  static constexpr uint64_t kRecordsPerFill = 524288 / 400;

  lorvan::bench::ScratchDir dir_{"lorvan-reader-bench-"};  // removed after the service is gone
  lorvan::CLorvan* service_ = nullptr;
  uint64_t first_ = 0;
  uint32_t count_ = 0;
  std::FILE* file_ = nullptr;
};

FullSecurityLog& Log() {
  static FullSecurityLog log;
  return log;
}

std::vector<uint64_t> RandomNumbers(const FullSecurityLog& log) {
  std::mt19937_64 random(42);
  std::vector<uint64_t> numbers(4096);
  for (uint64_t& n : numbers) n = log.first() + random() % log.count();
  return numbers;
}

void BM_ReadSecurityRecord(benchmark::State& state) {
  FullSecurityLog& log = Log();
  const std::vector<uint64_t> numbers = RandomNumbers(log);
  auto record = std::make_unique<SecurityRecord>();
  size_t i = 0;
  for (auto _ : state) {
    const int32_t result = log.service()->ReadSecurityRecord(numbers[i++ & 4095], record.get());
    if (result != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(record->code1);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["records"] = log.count();
}
BENCHMARK(BM_ReadSecurityRecord);

// The peer: the same records located through the same index, fetched with
// one seek and one read of the slot, and not parsed.
void BM_SeekAndReadSlot(benchmark::State& state) {
  FullSecurityLog& log = Log();
  const std::vector<uint64_t> numbers = RandomNumbers(log);
  const lorvan::logfile::LogHeader& header = log.service()->headers_[kLvSecurity];
  const lorvan::logfile::RecordIndex& index = log.service()->indexes_[kLvSecurity];
  std::vector<char> slot(8192);
  size_t i = 0;
  for (auto _ : state) {
    const uint64_t n = numbers[i++ & 4095];
    const uint32_t distance = static_cast<uint32_t>(n - log.first());
    uint32_t position = header.wrap_index + distance;
    if (position >= header.record_count) position -= header.record_count;
    std::fseek(log.file(), static_cast<long>(index[position]), SEEK_SET);
    benchmark::DoNotOptimize(std::fread(slot.data(), 1, 1024, log.file()));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SeekAndReadSlot);

}  // namespace

BENCHMARK_MAIN();
