// Creates a log service whose five logs live in a test's scratch directory.
#ifndef LORVAN_TESTS_SUPPORT_SERVICE_IN_DIR_H_
#define LORVAN_TESTS_SUPPORT_SERVICE_IN_DIR_H_

#include <string>

#include "lorvan.h"
#include "support/temp_dir.h"

namespace lorvan::test {

// The logs are sys.log, sec.log, tra.log, pkt.log and aud.log in `dir`.
inline ILorvan* CreateServiceIn(const TempDir& dir, int32_t recreate = 0) {
  const char* const names[kLvKindCount] = {"sys.log", "sec.log", "tra.log", "pkt.log", "aud.log"};
  std::string p[kLvKindCount];
  for (uint32_t k = 0; k < kLvKindCount; ++k) p[k] = dir.path(names[k]);
  return LvCreateLorvan(nullptr, p[0].c_str(), p[1].c_str(), p[2].c_str(), p[3].c_str(),
                        p[4].c_str(), recreate);
}

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_SUPPORT_SERVICE_IN_DIR_H_
