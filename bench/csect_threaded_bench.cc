// Csect against std::recursive_mutex in a process with a second thread, as
// every host process has (the benchmarks: csect_cases.h).  The second thread
// only waits until the run is over.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "csect_cases.h"

int main(int argc, char** argv) {
  std::mutex mutex;
  std::condition_variable over;
  bool done = false;
  std::thread idle([&] {
    std::unique_lock<std::mutex> lock(mutex);
    over.wait(lock, [&] { return done; });
  });

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("process", "two threads");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  over.notify_one();
  idle.join();
  return 0;
}
