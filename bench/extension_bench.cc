// Technology extension log cost, for entries of 64 data bytes (135-byte lines).
//
// 1. Entries written per second into a circular log, and read back per
//    second, beside a bare seek + write + flush of the same line (the floor
//    of one flushed write per entry) and, when available, spdlog's
//    basic_file_sink_mt flushing every line (the peer).
// 2. A steady ring: one write and one read per iteration in a 64 KiB file
//    that wraps over and over.
// 3. Reopening a file of 10,000 entries (open, header, slot table rebuild),
//    beside reading the same file once from start to end (the floor).
// 4. The host's call: AddExtensionRecord through a service's extension map
//    and WriteEntry on a 512 KiB file that wraps, beside their floor: one
//    positioned write of the line and one of the 55-byte header per entry,
//    the least a complete entry on disk costs.  The same WriteEntry with
//    each entry's line synced before its header (EntrySync::kEachEntry)
//    beside the floor of a write, a sync and a write.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "extension/circular_log_file.h"
#include "bench_support.h"
#include "lorvan.h"
#include "platform/platform.h"
#include "service/clorvan.h"

#if defined(LORVAN_HAVE_SPDLOG)
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#endif

namespace {

using lorvan::bench::ScratchDir;
using lorvan::extension::CircularLogFile;

constexpr uint32_t kDataLength = 64;
constexpr uint32_t kLineLength = 71 + kDataLength;

// The scratch directory of the run, removed at exit.
ScratchDir& Scratch() {
  static ScratchDir dir("lorvan-extension-bench-");
  return dir;
}

const uint8_t* Data() {
  static const std::vector<uint8_t> data(kDataLength, 'd');
  return data.data();
}

// A circular log on a fresh file.
struct OpenLog {
  OpenLog(const std::string& path, int32_t size) {
    std::remove(path.c_str());
    file = lorvan::platform::CurrentFileSystem()->OpenShared(path, lorvan::platform::SharedOpen::kTruncate);
    log = std::make_unique<CircularLogFile>(file.get(), 30, size);
  }
  ~OpenLog() { log.reset(); }
  std::unique_ptr<lorvan::platform::File> file;
  std::unique_ptr<CircularLogFile> log;
};

void DrainAll(CircularLogFile& log, std::vector<char>& buffer) {
  for (;;) {
    uint64_t size = buffer.size();
    int64_t next = log.GetLastReadIndex() + 1;
    int32_t result = log.ReadEntry(static_cast<uint32_t>(next), buffer.data(), &size);
    if (result == -107) {
      size = buffer.size();
      result = log.ReadEntry(0, buffer.data(), &size);
    }
    if (result != 0) return;
  }
}

// Entries of 64 data bytes into a file of `size` bytes; a full file is
// drained outside the timing.
void WriteEntries(benchmark::State& state, const char* name, int32_t size,
                  lorvan::extension::EntrySync sync = lorvan::extension::EntrySync::kPeriodic) {
  OpenLog open(Scratch().File(name), size);
  open.log->set_entry_sync(sync);
  std::vector<char> buffer(4096);
  for (auto _ : state) {
    if (open.log->WriteEntry(0, 0, 1, kDataLength, Data()) != 0) {
      state.PauseTiming();
      DrainAll(*open.log, buffer);
      state.ResumeTiming();
      if (open.log->WriteEntry(0, 0, 1, kDataLength, Data()) != kLvOk) {
        state.SkipWithError("write failed after draining");
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_WriteEntry64(benchmark::State& state) { WriteEntries(state, "write.log", 16 << 20); }
BENCHMARK(BM_WriteEntry64);

void BM_ReadEntry64(benchmark::State& state) {
  OpenLog open(Scratch().File("read.log"), 16 << 20);
  std::vector<char> buffer(4096);
  auto fill = [&] {
    while (open.log->WriteEntry(0, 0, 1, kDataLength, Data()) == 0) {
    }
  };
  fill();
  for (auto _ : state) {
    uint64_t size = buffer.size();
    int64_t next = open.log->GetLastReadIndex() + 1;
    int32_t result = open.log->ReadEntry(static_cast<uint32_t>(next), buffer.data(), &size);
    if (result == -107) {
      size = buffer.size();
      result = open.log->ReadEntry(0, buffer.data(), &size);
    }
    if (result != 0) {
      state.PauseTiming();
      fill();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadEntry64);

void BM_RingWriteAndRead64(benchmark::State& state) {
  OpenLog open(Scratch().File("ring.log"), 64 << 10);
  std::vector<char> buffer(4096);
  for (auto _ : state) {
    if (open.log->WriteEntry(0, 0, 1, kDataLength, Data()) != kLvOk) {
      state.SkipWithError("write failed");
      break;
    }
    DrainAll(*open.log, buffer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RingWriteAndRead64);

// The floor: the same line written at the next offset and flushed.
void BM_FloorSeekWriteFlush(benchmark::State& state) {
  const std::string path = Scratch().File("floor.log");
  std::FILE* file = lorvan::platform::OpenShared(path.c_str(), "wb+");
  std::string line(kLineLength - 2, 'd');
  line += "\r\n";
  long offset = 55;
  for (auto _ : state) {
    std::fseek(file, offset, SEEK_SET);
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
    offset += static_cast<long>(line.size());
    if (offset > (16 << 20)) offset = 55;
  }
  std::fclose(file);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FloorSeekWriteFlush);

#if defined(LORVAN_HAVE_SPDLOG)
void BM_PeerSpdlogFlushEveryLine(benchmark::State& state) {
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(Scratch().File("spdlog.log"), true);
  spdlog::logger logger("peer", sink);
  logger.set_pattern("%v");
  logger.flush_on(spdlog::level::info);
  const std::string text(kLineLength - 1, 'd');
  for (auto _ : state) logger.info(text);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerSpdlogFlushEveryLine);
#endif

// A file of 10,000 unread entries, written once.
const std::string& TenThousandFile() {
  static const std::string path = [] {
    std::string p = Scratch().File("ten-thousand.log");
    OpenLog open(p, 4 << 20);
    for (int i = 0; i < 10000; ++i) {
      // A fill that fails would leave the figure measuring a shorter file.
      if (open.log->WriteEntry(0, 0, static_cast<uint32_t>(i), kDataLength, Data()) != kLvOk) {
        std::abort();
      }
    }
    return p;
  }();
  return path;
}

void BM_Reopen10000(benchmark::State& state) {
  const std::string& path = TenThousandFile();
  size_t slots = 0;
  for (auto _ : state) {
    std::unique_ptr<lorvan::platform::File> file =
        lorvan::platform::CurrentFileSystem()->OpenShared(path, lorvan::platform::SharedOpen::kExisting);
    CircularLogFile log(file.get(), 30, 0);
    slots = log.slots().size();
  }
  state.counters["slots"] = static_cast<double>(slots);
}
BENCHMARK(BM_Reopen10000)->Unit(benchmark::kMillisecond);

// The floor: open the same file and read it once from start to end.
void BM_FloorReadFileOnce(benchmark::State& state) {
  const std::string& path = TenThousandFile();
  std::vector<char> chunk(65536);
  for (auto _ : state) {
    std::FILE* file = lorvan::platform::OpenShared(path.c_str(), "rb+");
    size_t total = 0, got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) total += got;
    benchmark::DoNotOptimize(total);
    std::fclose(file);
  }
}
BENCHMARK(BM_FloorReadFileOnce)->Unit(benchmark::kMillisecond);

// ---- 4. the host's call against its floor -------------------------------

constexpr int32_t kWrapSize = 512 << 10;

// Reads every unread entry of `extension`, the way a consumer does.
void DrainExtension(ITechnologyExtension& extension, std::vector<char>& buffer) {
  for (;;) {
    uint64_t size = buffer.size();
    const int64_t next = extension.GetLastReadIndex() + 1;
    int32_t result = extension.ReadRecord(static_cast<uint32_t>(next), buffer.data(), &size);
    if (result == -107) {
      size = buffer.size();
      result = extension.ReadRecord(0, buffer.data(), &size);
    }
    if (result != 0) return;
  }
}

class OneExtension : public IExtensionList {
 public:
  void HostSlot1() override {}
  void HostSlot2() override {}
  void Begin(ExtensionListPosition* position) override {
    position->elements = &element_;
    position->current = &element_;
  }
  bool AtEnd(const ExtensionListPosition& position) override {
    return position.current == &element_ + 1;
  }

 private:
  ExtensionDescription element_{"bench-extension", 0, 0, "bench-extension"};
};

// One service for the run (only one may exist in a process), with one
// extension on a file of the Security log's default size, 512 KiB.
lorvan::CLorvan& Service() {
  static lorvan::CLorvan* service = [] {
    std::string p[kLvKindCount];
    for (uint32_t k = 0; k < kLvKindCount; ++k) p[k] = Scratch().File("main" + std::to_string(k));
    auto* created =
        new lorvan::CLorvan(p[0].c_str(), p[1].c_str(), p[2].c_str(), p[3].c_str(), p[4].c_str(), 0);
    OneExtension list;
    created->CreateExtensionMap(&list, (Scratch().path() / "").string().c_str());
    return created;
  }();
  return *service;
}

void BM_AddExtensionRecord64(benchmark::State& state) {
  lorvan::CLorvan& service = Service();
  ITechnologyExtensionMap* map = nullptr;
  ITechnologyExtension* extension = nullptr;
  if (service.GetExtensionMap(&map) != 0 || map->FindExtension("bench-extension", &extension) != 0) {
    state.SkipWithError("no extension");
    return;
  }
  std::vector<char> buffer(4096);
  uint32_t code = 0;
  for (auto _ : state) {
    if (service.AddExtensionRecord("bench-extension", 0, 0, code++, kDataLength, Data()) != 0) {
      state.PauseTiming();
      DrainExtension(*extension, buffer);
      state.ResumeTiming();
      service.AddExtensionRecord("bench-extension", 0, 0, code++, kDataLength, Data());
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddExtensionRecord64);

void BM_WriteEntry64Wrapping(benchmark::State& state) {
  WriteEntries(state, "wrapping.log", kWrapSize);
}
BENCHMARK(BM_WriteEntry64Wrapping);

void BM_WriteEntry64WrappingSyncEach(benchmark::State& state) {
  WriteEntries(state, "wrapping-sync-each.log", kWrapSize, lorvan::extension::EntrySync::kEachEntry);
}
BENCHMARK(BM_WriteEntry64WrappingSyncEach);

// The floor: the line at the next offset, then the header at 0, each with
// one positioned write, wrapping at the same size; with `sync`, the line
// is synced between the two.
void FloorLineAndHeader(benchmark::State& state, const char* name, bool sync) {
  const std::string path = Scratch().File(name);
  std::unique_ptr<lorvan::platform::File> file =
      lorvan::platform::CurrentFileSystem()->OpenShared(path, lorvan::platform::SharedOpen::kTruncate);
  std::string line(kLineLength - 2, 'd');
  line += "\r\n";
  const std::string header(CircularLogFile::kHeaderLength - 2, '0');
  const std::string header_line = header + "\r\n";
  int64_t offset = CircularLogFile::kHeaderLength;
  for (auto _ : state) {
    file->WriteAt(static_cast<uint64_t>(offset), line.data(), line.size());
    if (sync) file->Sync();
    file->WriteAt(0, header_line.data(), header_line.size());
    offset += static_cast<int64_t>(line.size());
    if (offset + static_cast<int64_t>(line.size()) > kWrapSize) offset = CircularLogFile::kHeaderLength;
  }
  file.reset();
  state.SetItemsProcessed(state.iterations());
}

void BM_FloorLineAndHeader(benchmark::State& state) {
  FloorLineAndHeader(state, "floor-two-writes.log", false);
}
BENCHMARK(BM_FloorLineAndHeader);

void BM_FloorLineSyncHeader(benchmark::State& state) {
  FloorLineAndHeader(state, "floor-write-sync-write.log", true);
}
BENCHMARK(BM_FloorLineSyncHeader);

}  // namespace

BENCHMARK_MAIN();
