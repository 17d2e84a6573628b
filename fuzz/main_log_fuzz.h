// The body of the main-log fuzz targets, one program per log kind
// (main_log_fuzz_<kind>.cc): each input is the whole content of one log
// file.  The service opens it, and every record number from one below the
// oldest to one above the newest is read into a record of exactly the
// kind's size (so that AddressSanitizer sees any write past it), with the
// extended readers as well for Security and Traffic.
#ifndef LORVAN_FUZZ_MAIN_LOG_FUZZ_H_
#define LORVAN_FUZZ_MAIN_LOG_FUZZ_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "lorvan.h"
#include "platform/platform.h"

namespace lorvan::fuzz {

// A scratch directory for this process and a registry file that makes the
// maintenance thread wake every millisecond, so that a service stops fast.
class Scratch {
 public:
  Scratch() {
    dir_ = std::filesystem::temp_directory_path() /
           ("lorvan-fuzz-" + std::to_string(platform::ProcessId()));
    std::filesystem::create_directories(dir_);
    const std::string registry = (dir_ / "settings.reg").string();
    std::ofstream(registry, std::ios::binary)
        << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Keldane\\PXA]\r\n"
           "\"DamperControlSleepMS\"=dword:00000001\r\n";
    setenv("LORVAN_REGISTRY", registry.c_str(), 1);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // A path not used before in this process.
  std::string FreshPath() { return (dir_ / ("log-" + std::to_string(++count_))).string(); }

 private:
  std::filesystem::path dir_;
  uint64_t count_ = 0;
};

template <typename Record>
int32_t ReadInto(ILorvan* service, uint32_t kind, uint64_t number, bool extended) {
  // Exactly the record's size on the heap: a write past it is reported.
  std::unique_ptr<Record> record(static_cast<Record*>(::operator new(sizeof(Record))));
  std::memset(static_cast<void*>(record.get()), 0xA5, sizeof(Record));
  Record* r = record.get();
  if constexpr (std::is_same_v<Record, SystemRecord>) return service->ReadSystemRecord(number, r);
  if constexpr (std::is_same_v<Record, SecurityRecord>) {
    return extended ? service->ReadSecurityRecordEx(number, r) : service->ReadSecurityRecord(number, r);
  }
  if constexpr (std::is_same_v<Record, TrafficRecord>) {
    return extended ? service->ReadTrafficRecordEx(number, r) : service->ReadTrafficRecord(number, r);
  }
  if constexpr (std::is_same_v<Record, PacketRecord>) return service->ReadPacketRecord(number, r);
  if constexpr (std::is_same_v<Record, AuditRecord>) return service->ReadAuditRecord(number, r);
  (void)kind;
  return 0;
}

inline bool Allowed(int32_t result, uint32_t kind) {
  return result == 0 || result == -1 || result == -104 || (kind == kLvPacket && result == -107);
}

template <typename Record>
int RunOne(uint32_t kind, const uint8_t* data, size_t size) {
  static Scratch scratch;
  const std::string path = scratch.FreshPath();
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const char* paths[kLvKindCount] = {};
  paths[kind] = path.c_str();
  ILorvan* service =
      LvCreateLorvan(nullptr, paths[0], paths[1], paths[2], paths[3], paths[4], /*recreate=*/0);
  if (service == nullptr) std::abort();
  uint64_t first = 0;
  if (service->GetFirstRecordNumber(kind, &first) != 0) std::abort();
  const uint64_t count = service->GetRecordCount(kind);
  const uint64_t last = first + count - 1;
  for (uint64_t n = first - 1; n != last + 2; ++n) {
    if (!Allowed(ReadInto<Record>(service, kind, n, false), kind)) std::abort();
    if constexpr (std::is_same_v<Record, SecurityRecord> || std::is_same_v<Record, TrafficRecord>) {
      const int32_t extended = ReadInto<Record>(service, kind, n, true);
      if (extended != 0 && extended != -1 && extended != -104) std::abort();
    }
  }
  LvDeleteLorvan(service);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  // A damaged input is kept beside its log when the log is rebuilt.
  std::filesystem::remove(path + ".bad", ignored);
  std::filesystem::remove(path + ".compact", ignored);
  return 0;
}

}  // namespace lorvan::fuzz

#endif  // LORVAN_FUZZ_MAIN_LOG_FUZZ_H_
