// Csect against std::recursive_mutex in a process with one thread (the
// benchmarks: csect_cases.h).
#include "csect_cases.h"

BENCHMARK_MAIN();
