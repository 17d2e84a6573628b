// CLorvanInstaller: the installer object.  It has no state and does nothing.
#ifndef LORVAN_SERVICE_INSTALLER_H_
#define LORVAN_SERVICE_INSTALLER_H_

#include "lorvan/ilorvan.h"

namespace lorvan {

class CLorvanInstaller : public ILorvanInstaller {
 public:
  int32_t Operation1() override { return 0; }
  int32_t Operation2() override { return 1; }
  int32_t Operation3() override { return 0; }
  int32_t Operation4() override { return 0; }
  int32_t Operation5() override { return 0; }
};

}  // namespace lorvan

#endif  // LORVAN_SERVICE_INSTALLER_H_
