// lorvan: persistent event logs for the processes of a host security agent.
//
// The one header a host includes.
#ifndef LORVAN_H_
#define LORVAN_H_

#include "lorvan/export.h"
#include "lorvan/result_codes.h"
#include "lorvan/outputstr.h"
#include "lorvan/csect.h"
#include "lorvan/debuglog.h"
#include "lorvan/records.h"
#include "lorvan/extension.h"
#include "lorvan/ilorvan.h"

#endif  // LORVAN_H_
