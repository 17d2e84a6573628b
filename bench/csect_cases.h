// The Csect benchmarks, shared by csect_bench (a process with one thread)
// and csect_threaded_bench (a process with a second, idle thread): Enter/Leave
// pairs, uncontended, against std::recursive_mutex lock/unlock pairs in the
// same run.
//
//   BM_RecursiveMutex          the peer
//   BM_CsectEnterLeave         a section taken while the thread holds no other
//                              (the order check has nothing to compare)
//   BM_CsectNestedEnterLeave   a section taken under a held outer section: the
//                              order outer-before-inner is recorded at Enter and
//                              forgotten at Leave, every time
//   BM_CsectRecursiveEnter     a section the thread already holds
// The argument is the number of sections alive (the matrix rows scanned).
//
// A process with one thread is a case of its own: the C library then takes
// and gives back a mutex without atomic instructions, and so does Csect.  A
// host process always has more threads (the library's own, at the least),
// and there both pay for them.
#ifndef LORVAN_BENCH_CSECT_CASES_H_
#define LORVAN_BENCH_CSECT_CASES_H_

#include <memory>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>

#include "lorvan/csect.h"

namespace {

std::vector<std::unique_ptr<Csect>> Alive(int64_t count) {
  std::vector<std::unique_ptr<Csect>> sections;
  for (int64_t i = 0; i < count; ++i) sections.push_back(std::make_unique<Csect>("bench", static_cast<LvULong>(i)));
  return sections;
}

void BM_RecursiveMutex(benchmark::State& state) {
  std::recursive_mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}
BENCHMARK(BM_RecursiveMutex);

void BM_CsectEnterLeave(benchmark::State& state) {
  auto sections = Alive(state.range(0));
  Csect& section = *sections.back();
  for (auto _ : state) {
    section.Enter("bench", 1);
    benchmark::ClobberMemory();
    section.Leave();
  }
}
BENCHMARK(BM_CsectEnterLeave)->Arg(2)->Arg(10)->Arg(32);

void BM_CsectNestedEnterLeave(benchmark::State& state) {
  auto sections = Alive(state.range(0));
  Csect& outer = *sections[0];
  Csect& inner = *sections[1];
  outer.Enter("bench", 1);
  for (auto _ : state) {
    inner.Enter("bench", 2);
    benchmark::ClobberMemory();
    inner.Leave();
  }
  outer.Leave();
}
BENCHMARK(BM_CsectNestedEnterLeave)->Arg(2)->Arg(10)->Arg(32);

void BM_CsectRecursiveEnter(benchmark::State& state) {
  auto sections = Alive(2);
  Csect& section = *sections[0];
  section.Enter("bench", 1);
  for (auto _ : state) {
    section.Enter("bench", 2);
    benchmark::ClobberMemory();
    section.Leave();
  }
  section.Leave();
}
BENCHMARK(BM_CsectRecursiveEnter);

}  // namespace

#endif  // LORVAN_BENCH_CSECT_CASES_H_
