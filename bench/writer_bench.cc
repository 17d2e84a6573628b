// Record writer cost.
//
// 0. The writer's own CPU work: formatting the record line and the header
//    line, with no system call.
// 1. Writing a 200-byte System record into a log that has wrapped, beside
//    spdlog's basic_file_sink_mt flushing every line of the same size (the
//    peer) and a bare loop of the same two writes at the same offsets (the
//    floor).  Printed: the ratios, and the read and write system calls per
//    record (pread64 and pwrite64 included) and the lseeks, counted with
//    `strace -c -f` over 10,000 records (the program runs itself under
//    strace twice, with 0 and 10,000 steady-state records, and takes the
//    difference).
// 2. Rebuilding the record index of a full default Packet log (1 MiB)
//    beside reading the same file once from start to end (the floor); and
//    what opening the log costs, with the strict reading of its layout that
//    finds a placement a dying host left (RecoverLayout).
// 3. Opening a full default Security log that a host left between the
//    line and the header of a write, just after a wrap, so that the open
//    finds the placement and reads on over nearly every older record;
//    beside one read of that file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "logfile/layout_recovery.h"
#include "logfile/line_format.h"
#include "logfile/record_index.h"
#include "logfile/record_writer.h"
#include "bench_support.h"
#include "platform/platform.h"
#include "service/clorvan.h"
#include "service/service_test_peer.h"

#if defined(LORVAN_HAVE_SPDLOG)
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#endif

namespace {

namespace fs = std::filesystem;
using lorvan::CLorvan;
using lorvan::bench::ScratchDir;
using lorvan::bench::SummaryReporter;

constexpr uint32_t kLineLength = 200;
constexpr char kChildFlag[] = "--writer_syscall_child=";

// The scratch directory of the run, removed at exit.
ScratchDir& Scratch() {
  static ScratchDir dir("lorvan-writer-bench-");
  return dir;
}

// A System record whose line is exactly 200 bytes.
std::unique_ptr<SystemRecord> Record200() {
  auto r = std::make_unique<SystemRecord>();
  r->code1 = 1;
  const uint32_t text = kLineLength - lorvan::logfile::kLineBase[kLvSystem];
  std::memset(r->message, 'm', text - 8);
  std::memcpy(r->source_name, "bench-sr", 8);
  return r;
}

// A service on fresh log files of the scratch directory, named `prefix`
// and the kind's number.
std::unique_ptr<CLorvan> OpenService(const std::string& prefix) {
  std::string p[kLvKindCount];
  for (uint32_t k = 0; k < kLvKindCount; ++k) p[k] = Scratch().File(prefix + std::to_string(k));
  return std::make_unique<CLorvan>(p[0].c_str(), p[1].c_str(), p[2].c_str(), p[3].c_str(),
                                   p[4].c_str(), 0);
}

// A write that prepares a log: one that fails would leave the figure
// measuring something else (or a loop waiting for a wrap for ever).
void MustWrite(CLorvan& service, uint32_t kind, void* record) {
  if (service.WriteLogRecord(kind, record) != kLvOk) std::abort();
}

// A service whose System log has wrapped at least twice, so that every live
// record was placed by this writer.
std::unique_ptr<CLorvan> OpenWrappedService(const std::string& prefix) {
  auto service = OpenService(prefix);
  auto record = Record200();
  const uint32_t per_cycle = (service->GetMaxLogSize(kLvSystem) - 72) / kLineLength;
  for (uint32_t i = 0; i < 2 * per_cycle + 10; ++i) MustWrite(*service, kLvSystem, record.get());
  return service;
}

// ---- 1. the write of one record -----------------------------------------

void BM_LorvanWrite(benchmark::State& state) {
  auto service = OpenWrappedService("w");
  auto record = Record200();
  for (auto _ : state) {
    if (service->WriteLogRecord(kLvSystem, record.get()) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LorvanWrite);

// The writer's work without the system calls: the record line and the
// header line formatted.
void BM_FormatLineAndHeader(benchmark::State& state) {
  auto record = Record200();
  std::string out;
  lorvan::logfile::LogHeader header = lorvan::logfile::DefaultHeader(0);
  char line[lorvan::logfile::kHeaderSize];
  for (auto _ : state) {
    out.clear();
    const uint32_t length = lorvan::logfile::RecordLength(kLvSystem, record.get());
    lorvan::logfile::StripTabs(kLvSystem, record.get());
    lorvan::logfile::AppendRecordLine(&out, kLvSystem, record.get(), length, 0x01da000000000000ull);
    header.last_record_number++;
    lorvan::logfile::FormatHeader(header, line);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_FormatLineAndHeader);

// The floor: the line at the offsets the writer uses, then the header, with
// the positioned writes the writer makes, on the same kind of stream.
void BM_BareTwoWrites(benchmark::State& state) {
  const std::string path = Scratch().File("bare.log");
  std::unique_ptr<lorvan::platform::File> file =
      lorvan::platform::CurrentFileSystem()->OpenShared(path, lorvan::platform::SharedOpen::kTruncate);
  const std::string line(kLineLength, 'x');
  const std::string header(72, 'h');
  const uint32_t per_cycle = (524288 - 72) / kLineLength;
  uint32_t slot = 0;
  for (auto _ : state) {
    file->WriteAt(72 + uint64_t{slot} * kLineLength, line.data(), line.size());
    file->WriteAt(0, header.data(), header.size());
    if (++slot == per_cycle) slot = 0;
  }
  file.reset();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareTwoWrites);

#if defined(LORVAN_HAVE_SPDLOG)
void BM_SpdlogBasicFileSinkFlushEveryLine(benchmark::State& state) {
  const std::string path = Scratch().File("spdlog.log");
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
  spdlog::logger logger("bench", sink);
  logger.set_pattern("%v");
  logger.flush_on(spdlog::level::trace);
  const std::string message(kLineLength - 1, 'x');  // and the end-of-line
  for (auto _ : state) logger.info(message);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogBasicFileSinkFlushEveryLine);
#endif

// ---- 2. the index rebuild -----------------------------------------------

// A log file made for the open benchmarks: where it is, its header, its size.
struct MadeLog {
  std::string path;
  lorvan::logfile::LogHeader header;
  uint64_t bytes;
};

// A full default Packet log: records of random sizes until it has wrapped.
const MadeLog& FullPacketLog() {
  static const MadeLog log = [] {
    MadeLog made;
    auto service = OpenWrappedService("p");
    auto packet = std::make_unique<PacketRecord>();
    std::mt19937 rng(7);
    lorvan::ServiceTestPeer peer(*service);
    while (peer.Header(kLvPacket).last_record_number <= peer.Header(kLvPacket).record_count + 100) {
      packet->data_length = rng() % 1521;
      MustWrite(*service, kLvPacket, packet.get());
    }
    made.path = Scratch().File("p" + std::to_string(kLvPacket));  // as OpenService names it
    made.header = peer.Header(kLvPacket);
    service.reset();
    made.bytes = fs::file_size(made.path);
    return made;
  }();
  return log;
}

std::unique_ptr<lorvan::platform::File> OpenForReading(const std::string& path) {
  return lorvan::platform::CurrentFileSystem()->OpenReadOnly(path);
}

void BM_RebuildPacketIndex(benchmark::State& state) {
  const MadeLog& log = FullPacketLog();
  std::unique_ptr<lorvan::platform::File> file = OpenForReading(log.path);
  lorvan::logfile::RecordIndex index;
  lorvan::logfile::RecordCache cache;
  for (auto _ : state) {
    if (lorvan::logfile::BuildRecordIndex(file.get(), log.header, &index, &cache) != 0) {
      state.SkipWithError("rebuild failed");
      break;
    }
    benchmark::DoNotOptimize(&index);
  }
  file.reset();
  state.counters["records"] = static_cast<double>(index.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.bytes));
}
BENCHMARK(BM_RebuildPacketIndex);

// Opening the log's file: the strict reading of its layout, which must
// find what `expected` says.
void RecoverLoop(benchmark::State& state, const MadeLog& log, uint32_t kind,
                 lorvan::logfile::LayoutFound expected) {
  std::unique_ptr<lorvan::platform::File> file = OpenForReading(log.path);
  lorvan::logfile::LogLayout layout;
  for (auto _ : state) {
    if (lorvan::logfile::RecoverLayout(file.get(), kind, log.header, log.bytes, &layout) != expected) {
      state.SkipWithError("the layout was not found");
      break;
    }
    benchmark::DoNotOptimize(&layout.index);
  }
  file.reset();
  state.counters["records"] = static_cast<double>(layout.index.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.bytes));
}

void BM_RecoverPacketLayout(benchmark::State& state) {
  RecoverLoop(state, FullPacketLog(), kLvPacket, lorvan::logfile::LayoutFound::kAsHeaderSays);
}
BENCHMARK(BM_RecoverPacketLayout);

// The floor of an open: the log's file read once from start to end.
void ReadThrough(benchmark::State& state, const MadeLog& log) {
  std::unique_ptr<lorvan::platform::File> file = OpenForReading(log.path);
  std::vector<char> block(256 * 1024);
  for (auto _ : state) {
    uint64_t total = 0;
    for (int64_t n; (n = file->ReadAt(total, block.data(), block.size())) > 0;) total += n;
    benchmark::DoNotOptimize(total);
  }
  file.reset();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.bytes));
}

void BM_ReadPacketLogThrough(benchmark::State& state) { ReadThrough(state, FullPacketLog()); }
BENCHMARK(BM_ReadPacketLogThrough);

// ---- 3. the open after a crash ------------------------------------------

// A full default Security log that a host left in the middle of a write:
// the newest line is on disk, its header is not.  Its records have many
// message lengths, and the newest lies near the start of the data area,
// so that almost every record is an older one the open reads past it.
const MadeLog& CrashedSecurityLog() {
  static const MadeLog log = [] {
    MadeLog made;
    auto service = OpenService("c");
    auto record = std::make_unique<SecurityRecord>();
    std::memcpy(record->name, "bench", 5);
    std::memcpy(record->serial_number, "SN-4711-0815", 12);
    std::mt19937 rng(11);
    auto write = [&](size_t n) {
      std::memset(record->message, 0, sizeof record->message);
      std::memset(record->message, 'm', n);
      MustWrite(*service, kLvSecurity, record.get());
    };
    lorvan::ServiceTestPeer peer(*service);
    auto h = [&] { return peer.Header(kLvSecurity); };
    auto write_some = [&] { write(20 + rng() % 200); };
    while (h().last_record_number <= h().record_count + 10) write_some();  // wrapped
    // On until the next write wraps to the start again, then one past it.
    uint32_t wraps = 0;
    for (uint32_t before = h().wrap_index; wraps < 1; before = h().wrap_index) {
      write_some();
      if (h().wrap_index < before) ++wraps;
    }
    write_some();
    made.path = Scratch().File("c" + std::to_string(kLvSecurity));  // as OpenService names it
    char header_line[lorvan::logfile::kHeaderSize];
    lorvan::logfile::FormatHeader(h(), header_line);
    // Its line stays, its header is taken back.  It is longer than any
    // slack, so it covers older records: the open must find where they
    // resume and check that each is a whole line.
    write(1000);
    service.reset();
    std::FILE* f = std::fopen(made.path.c_str(), "r+b");
    std::fwrite(header_line, 1, sizeof header_line, f);
    std::fclose(f);
    lorvan::logfile::ParseHeader(header_line, sizeof header_line, &made.header);
    made.bytes = fs::file_size(made.path);
    return made;
  }();
  return log;
}

void BM_RecoverCrashedSecurityLog(benchmark::State& state) {
  const MadeLog& log = CrashedSecurityLog();
  RecoverLoop(state, log, kLvSecurity, lorvan::logfile::LayoutFound::kPlacementOnDisk);
  // The older records that lie past the newest in the file.
  state.counters["past_newest"] =
      static_cast<double>(log.header.record_count - log.header.wrap_index);
}
BENCHMARK(BM_RecoverCrashedSecurityLog);

void BM_ReadSecurityLogThrough(benchmark::State& state) { ReadThrough(state, CrashedSecurityLog()); }
BENCHMARK(BM_ReadSecurityLogThrough);

// ---- ratios and system calls --------------------------------------------

// The child run under strace: a wrapped log, then `records` more writes.
int SyscallChild(long records) {
  auto service = OpenWrappedService("s");
  auto record = Record200();
  for (long i = 0; i < records; ++i) MustWrite(*service, kLvSystem, record.get());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kChildFlag, sizeof kChildFlag - 1) == 0) {
      return SyscallChild(std::atol(argv[i] + sizeof kChildFlag - 1));
    }
  }
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  if (reporter.Nanos("BM_SpdlogBasicFileSinkFlushEveryLine") == 0) {
    std::printf("write throughput vs spdlog: spdlog not built in\n");
  }
  reporter.PrintRatio("write throughput vs spdlog basic_file_sink_mt flush_on(trace)",
                      "BM_SpdlogBasicFileSinkFlushEveryLine", "BM_LorvanWrite",
                      " (target >= 0.4)");
  reporter.PrintRatio("write throughput vs the bare two writes (floor)", "BM_BareTwoWrites",
                      "BM_LorvanWrite");
  reporter.PrintRatio("Packet index rebuild / one read-through of the file",
                      "BM_RebuildPacketIndex", "BM_ReadPacketLogThrough", " (target <= 3)");
  reporter.PrintRatio("Packet log opening (strict layout reading) / one read-through of the file",
                      "BM_RecoverPacketLayout", "BM_ReadPacketLogThrough", " (target <= 3)");
  reporter.PrintRatio("Security log opening after a cut-off write / one read-through of the file",
                      "BM_RecoverCrashedSecurityLog", "BM_ReadSecurityLogThrough");
  lorvan::bench::ReportSyscalls(Scratch(), argv[0], kChildFlag, 10000);
  benchmark::Shutdown();
  return 0;
}
