// Queued DbgLog calls per second from 1 and 4 threads, against spdlog's
// async logger writing the same lines to a file, in the same run.
//
// "items_per_second" counts calls; "written" counts the lines that reached
// the file, per second of the timed loop (the debug log drops messages
// while more than 131072 bytes are queued; spdlog's default policy makes the
// caller wait instead, and its overrun policy drops the oldest).
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "lorvan/debuglog.h"

#if defined(LORVAN_HAVE_SPDLOG)
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

namespace fs = std::filesystem;

const char kLine[] = "CLorvan: record written to the security log, offset 0x0001f2c0 length 212";

fs::path BenchFile(const char* name) {
  fs::path dir = fs::temp_directory_path() / "lorvan_debuglog_bench";
  fs::create_directories(dir);
  return dir / name;
}

int64_t CountLines(const fs::path& path) {
  std::ifstream in(path);
  int64_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

void BM_DbgLogQueued(benchmark::State& state) {
  static fs::path path;
  if (state.thread_index() == 0) {
    path = BenchFile("debug.log");
    outputstr name(path.string().c_str());
    DbgInitializeLog(name, 0x7FFFFFFF, 0, true);
  }
  const outputstr message((std::string(kLine) + "\n").c_str());
  for (auto _ : state) DbgLog(message, 1);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    DbgUninitializeLog();
    state.counters["written"] = benchmark::Counter(static_cast<double>(CountLines(path)), benchmark::Counter::kIsRate);
  }
}
BENCHMARK(BM_DbgLogQueued)->Threads(1)->Threads(4)->UseRealTime();

#if defined(LORVAN_HAVE_SPDLOG)
template <spdlog::async_overflow_policy kPolicy>
void BM_SpdlogAsync(benchmark::State& state) {
  static std::shared_ptr<spdlog::logger> logger;
  static fs::path path;
  if (state.thread_index() == 0) {
    path = BenchFile("spdlog.log");
    fs::remove(path);
    spdlog::init_thread_pool(8192, 1);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), true);
    logger = std::make_shared<spdlog::async_logger>("bench", sink, spdlog::thread_pool(), kPolicy);
    logger->set_pattern("%m/%d %H:%M:%S.%e [%P:%t] %v");
  }
  for (auto _ : state) logger->info(kLine);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    logger->flush();
    logger.reset();
    spdlog::shutdown();
    state.counters["written"] = benchmark::Counter(static_cast<double>(CountLines(path)), benchmark::Counter::kIsRate);
  }
}
BENCHMARK_TEMPLATE(BM_SpdlogAsync, spdlog::async_overflow_policy::block)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_SpdlogAsync, spdlog::async_overflow_policy::overrun_oldest)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
