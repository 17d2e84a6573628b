// The host of the shipping test: writes records into the five logs of a
// folder at a steady rate, or as fast as the library takes them, while
// syslog-ng ships them.
//
//   shipping_writer DIR MAX_SIZE COUNT RATE KINDS
//
// Writes COUNT records of each kind KINDS names ("01234": System to Audit)
// into DIR/system.log ... DIR/audit.log, each log MAX_SIZE bytes, RATE
// records a second of each kind (0: as fast as they go), then prints the
// last record number of each log, "system 3000", one a line.  COUNT 0 only
// creates the logs.  Exit 0, or 1 when a submission failed.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "lorvan.h"

namespace {

constexpr uint32_t kFamilyInet = 2;  // AF_INET

const char* const kNames[kLvKindCount] = {"system", "security", "traffic", "packet", "audit"};

int32_t Submit(ILorvan* service, uint32_t kind, uint32_t seq) {
  const std::string text = "shipped record " + std::to_string(seq);
  const uint8_t value[16] = {1, 2, 3, 4};
  const uint8_t mac[16] = {0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  const uint8_t local[16] = {192, 168, 0, 10};
  const uint8_t remote[16] = {203, 0, 113, 7};
  const char data[] = "data";
  const uint64_t fourth = seq;
  switch (kind) {
    case kLvSystem:
      return service->AddSystemRecord(seq, 1, "shipper", 2, text.c_str(), data, 4);
    case kLvSecurity:
      return service->AddSecurityRecordV4(seq, 2, text.c_str(), 3, 4, "shipper", 5, 6, 7, 0, 0, 1,
                                          "C:\\ship", data, 4, value, value, "a", "b", "c",
                                          kFamilyInet, local, 80, kFamilyInet, remote, 9, 10, "d",
                                          11, "e", "f", "g", 1);
    case kLvTraffic:
      return service->AddTrafficRecordV2(seq, 2, 3, "shipper", 4, 5, 6, 0, 0, 1, text.c_str(), 7,
                                         8, 9, "a", value, mac, mac, "b", "c", "d", kFamilyInet,
                                         local, kFamilyInet, remote);
    case kLvPacket:
      return service->AddPacketRecordV2(seq, 2, 3, "shipper", 4, 5, 6, text.c_str(), "t", value,
                                        data, 4, 7, 8, kFamilyInet, local, kFamilyInet, remote);
    default:
      return service->AddAuditRecord(seq, 2, 3, 4, text.c_str(), "n1", 1, 2, 3, 5, "n2", 6,
                                     "C:\\one", 7, "C:\\two", "n3", "n4", &fourth, "t", "n5", "n6",
                                     8);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: shipping_writer DIR MAX_SIZE COUNT RATE KINDS\n");
    return 2;
  }
  const std::string dir = argv[1];
  const uint32_t max_size = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const uint32_t count = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const uint32_t rate = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  const std::string kinds = argv[5];
  std::string paths[kLvKindCount];
  for (uint32_t k = 0; k < kLvKindCount; ++k) paths[k] = dir + "/" + kNames[k] + ".log";
  ILorvan* service = LvCreateLorvan(nullptr, paths[0].c_str(), paths[1].c_str(), paths[2].c_str(),
                                    paths[3].c_str(), paths[4].c_str(), 0);
  if (service == nullptr) return 1;
  int status = 0;
  for (uint32_t k = 0; k < kLvKindCount; ++k) {
    if (service->GetMaxLogSize(k) != max_size && service->SetMaxLogSize(max_size, k) != 0) {
      status = 1;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t seq = 0; seq < count && status == 0; ++seq) {
    if (rate > 0) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(uint64_t{seq} * 1000000 / rate));
    }
    for (const char c : kinds) {
      const uint32_t kind = static_cast<uint32_t>(c - '0');
      if (kind >= kLvKindCount) continue;
      // The packet queue is drained by the service's thread; a full queue
      // is waited out.
      int32_t result = Submit(service, kind, seq);
      for (int tries = 0; result != 0 && kind == kLvPacket && tries < 1000; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        result = Submit(service, kind, seq);
      }
      if (result != 0) {
        std::fprintf(stderr, "shipping_writer: %s record %u: result %d\n", kNames[kind], seq,
                     result);
        status = 1;
      }
    }
  }
  LvDeleteLorvan(service);
  // Read back after the queue is drained: the numbers the logs reached.
  service = LvCreateLorvan(nullptr, paths[0].c_str(), paths[1].c_str(), paths[2].c_str(),
                           paths[3].c_str(), paths[4].c_str(), 0);
  if (service == nullptr) return 1;
  for (uint32_t k = 0; k < kLvKindCount; ++k) {
    uint64_t first = 0;
    service->GetFirstRecordNumber(k, &first);
    std::printf("%s %" PRIu64 "\n", kNames[k], first + service->GetRecordCount(k) - 1);
  }
  LvDeleteLorvan(service);
  return status;
}
