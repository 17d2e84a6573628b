// Fuzz target: a Traffic log file made of arbitrary bytes, read back record by
// record (see main_log_fuzz.h).
#include "main_log_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return lorvan::fuzz::RunOne<TrafficRecord>(kLvTraffic, data, size);
}
