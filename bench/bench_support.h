// Helpers shared by the benchmark programs (each bench/*.cc is its own
// program, so they live here, header-only).
#ifndef LORVAN_BENCH_BENCH_SUPPORT_H_
#define LORVAN_BENCH_BENCH_SUPPORT_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace lorvan::bench {

// A fresh scratch directory under the temp directory, named `prefix` and a
// random number, removed with everything in it when the object goes.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix) {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A console reporter that keeps the real time per iteration of every
// benchmark, for ratios printed after the run: the median when
// --benchmark_repetitions asks for several runs.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Iteration && medians_.count(name) == 0) {
        nanos_[name] = run.GetAdjustedRealTime();
      }
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        nanos_[name] = run.GetAdjustedRealTime();
        medians_.insert(name);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // 0 for a benchmark that did not run.
  double Nanos(const std::string& name) const {
    auto it = nanos_.find(name);
    return it != nanos_.end() ? it->second : 0;
  }
  // Prints "`text`: R`after`", R being the time of `over` divided by the
  // time of `under`, when both ran.  Higher-is-better figures put the peer
  // over the figure, lower-is-better ones the figure over the peer.
  void PrintRatio(const char* text, const std::string& over, const std::string& under,
                  const char* after = "") const {
    const double top = Nanos(over);
    const double bottom = Nanos(under);
    if (top > 0 && bottom > 0) std::printf("%s: %.2f%s\n", text, top / bottom, after);
  }

 private:
  std::map<std::string, double> nanos_;
  std::set<std::string> medians_;
};

// Calls of one system call in a `strace -c` summary; -1 when absent.
inline long StraceCalls(const std::string& summary, const std::string& name) {
  std::istringstream in(summary);
  std::string row;
  while (std::getline(in, row)) {
    std::istringstream fields(row);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // % time, seconds, usecs/call, calls, [errors,] syscall
    if (f.size() >= 5 && f.back() == name) return std::atol(f[3].c_str());
  }
  return -1;
}

// Counts the system calls of `records` steady-state records: runs `self`
// under `strace -c -f` twice, with `child_flag` followed by 0 and by
// `records` (the child sets up its log, then submits that many records),
// and prints the difference per record.  LORVAN_BENCH_NO_STRACE skips it.
inline void ReportSyscalls(const ScratchDir& scratch, const char* self, const char* child_flag,
                           long records) {
  if (std::getenv("LORVAN_BENCH_NO_STRACE") != nullptr) return;
  if (std::system("strace -V > /dev/null 2>&1") != 0) {
    std::printf("syscalls: strace not available, not counted\n");
    return;
  }
  long reads[2] = {0, 0};
  long writes[2] = {0, 0};
  long seeks[2] = {0, 0};
  long total[2] = {0, 0};
  const long counts[2] = {0, records};
  for (int i = 0; i < 2; ++i) {
    const std::string out = scratch.File("strace" + std::to_string(i) + ".txt");
    const std::string command = "strace -c -f -o '" + out + "' '" + self + "' " + child_flag +
                                std::to_string(counts[i]) + " > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
      std::printf("syscalls: strace run failed\n");
      return;
    }
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    // Positioned calls count with their plain forms.
    auto calls = [&](const char* name) { return std::max(0L, StraceCalls(text.str(), name)); };
    reads[i] = calls("read") + calls("pread64") + calls("readv") + calls("preadv");
    writes[i] = calls("write") + calls("pwrite64") + calls("writev") + calls("pwritev");
    seeks[i] = calls("lseek");
    total[i] = calls("total");
  }
  const double n = static_cast<double>(records);
  std::printf("syscalls over %ld steady-state records: read %ld (%.3f per record, target 0), "
              "write %ld (%.3f per record, target 2), lseek %ld (%.3f per record), "
              "all calls %.3f per record\n",
              records, reads[1] - reads[0], (reads[1] - reads[0]) / n, writes[1] - writes[0],
              (writes[1] - writes[0]) / n, seeks[1] - seeks[0], (seeks[1] - seeks[0]) / n,
              (total[1] - total[0]) / n);
}

}  // namespace lorvan::bench

#endif  // LORVAN_BENCH_BENCH_SUPPORT_H_
