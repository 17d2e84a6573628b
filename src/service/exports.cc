// The library's exported entry points.
#include <atomic>
#include <new>

#include "debuglog/diagnostic_sink.h"
#include "lorvan.h"
#include "service/clorvan.h"
#include "service/installer.h"

namespace {
std::atomic<LvEventOutput> g_event_output{nullptr};
}  // namespace

extern "C" {

LORVAN_API ILorvan* LvCreateLorvan(LvULong* /*status*/, const char* system_path,
                                   const char* security_path, const char* traffic_path,
                                   const char* packet_path, const char* audit_path,
                                   LvLong recreate) {
  // nothrow new: null when there is no memory; an exception from the
  // constructor frees the memory and leaves here.
  return new (std::nothrow) lorvan::CLorvan(system_path, security_path, traffic_path,
                                            packet_path, audit_path, recreate);
}

LORVAN_API void LvDeleteLorvan(ILorvan* lorvan) { delete lorvan; }

LORVAN_API ILorvanInstaller* LvCreateLorvanInstaller() {
  return new (std::nothrow) lorvan::CLorvanInstaller();
}

LORVAN_API void LvDeleteLorvanInstaller(ILorvanInstaller* installer) { delete installer; }

LORVAN_API LvULong LvGetVersion() { return kLvVersion; }

LORVAN_API LvLong LvIsGoodVersion(LvULong version) { return version <= kLvVersion ? 1 : 0; }

LORVAN_API void LvSetDebugOutput(IDebugLog* sink) { lorvan::diag::ExchangeSink(sink); }

LORVAN_API void LvSetEventOutput(LvEventOutput callback) {
  g_event_output.store(callback, std::memory_order_relaxed);
}

}  // extern "C"
