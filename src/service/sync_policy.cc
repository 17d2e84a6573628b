#include "service/sync_policy.h"

#include "debuglog/diagnostic_sink.h"
#include "lorvan/outputstr.h"
#include "platform/platform.h"

namespace lorvan {
namespace {

constexpr char kSettingsKey[] = "SOFTWARE\\Orvane\\Keldane\\PXA";
constexpr char kIntervalValue[] = "SyncIntervalMS";
constexpr char kEachWriteValue[] = "SyncEachWriteKinds";

// A 4-byte REG_DWORD, reported to the sink when read; false otherwise.
bool ReadDword(const char* name, uint32_t* value) {
  uint32_t type = 0;
  uint32_t data = 0;
  uint32_t size = sizeof data;
  if (platform::ReadRegistryValue(kSettingsKey, name, &type, &data, &size) != 0) return false;
  if (type != platform::kRegDword || size != sizeof data) return false;
  *value = data;
  if (IDebugLog* sink = diag::ActiveSink()) {
    outputstr message(name);
    message.append(" = ");
    message.append_number(data);
    message.append("\n");
    sink->Output(message);
  }
  return true;
}

}  // namespace

SyncSettings ReadSyncSettings() {
  SyncSettings settings;
  ReadDword(kIntervalValue, &settings.interval_ms);
  ReadDword(kEachWriteValue, &settings.each_write_kinds);
  return settings;
}

}  // namespace lorvan
