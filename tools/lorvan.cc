// lorvan: command-line tool over the log service.
//
//   lorvan demo DIR   create (or reopen) the five logs in DIR, print each
//                     log's state, write one record of each kind, reopen
//                     the logs, read the new records back and print each
//                     log's header fields after the service has closed.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "logfile/log_header.h"
#include "lorvan.h"

namespace {

// Indexed by log kind. The order must agree with the path order in Service and the call order in
// WriteSamples, since the same index picks the file name, the printed label and the result.
const char* const kLogNames[kLvKindCount] = {"system", "security", "traffic", "packet", "audit"};

// With dir "logs" on Linux, kind 2 gives "logs/traffic.log". The kind is not checked here, so it
// has to be below kLvKindCount.
std::string LogPath(const std::string& dir, uint32_t kind) {
  return (std::filesystem::path(dir) / (std::string(kLogNames[kind]) + ".log")).string();
}

// Ties a service to a scope. Demo depends on this: the destructor has to run before the same logs
// are opened again or their headers are read. Creation can fail without an exception, so test the
// lorvan member for null before using it.
struct Service {
  explicit Service(const std::string paths[kLvKindCount])
      : lorvan(LvCreateLorvan(nullptr, paths[0].c_str(), paths[1].c_str(), paths[2].c_str(),
                              paths[3].c_str(), paths[4].c_str(), 1)) {}
  ~Service() { LvDeleteLorvan(lorvan); }
  // A copy would hold the same pointer, and both destructors would delete it.
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ILorvan* lorvan;
};

void PrintState(ILorvan* service, const std::string paths[kLvKindCount]) {
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    uint32_t size = 0;
    uint64_t first = 0;
    service->GetFirstRecordNumber(kind, &first);
    // A zero result means the size was not obtained; the line then says "unknown" in front of the
    // number instead of leaving the column out.
    int32_t have_size = service->GetLogFileSize(kind, &size);
    std::printf("  %-8s  %s: %u records, first number %llu, file size %s%u\n", kLogNames[kind],
                paths[kind].c_str(), service->GetRecordCount(kind),
                static_cast<unsigned long long>(first), have_size ? "" : "unknown ", size);
  }
}

// Submits one sample to the five logs in turn. The calls sit in a braced initializer, which C++
// evaluates from left to right, so the system record goes first and the audit record last.
void WriteSamples(ILorvan* service) {
  // Only the leading bytes are given; the rest of the 16 are zero, as they are in address below.
  const uint8_t value[16] = {0xC0, 0xA8, 0x00, 0x01};
  const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  const uint8_t address[16] = {0x20, 0x01, 0x0d, 0xb8};
  // The calls pass sizeof data - 1 as the length, so the 9 characters go in without the
  // terminating null.
  const char data[] = "demo data";
  const uint64_t fourth = 4;
  int32_t results[kLvKindCount] = {
      service->AddSystemRecord(1, 2, "lorvan-demo", 3, "the service started", data,
                               sizeof data - 1),
      service->AddSecurityRecordV4(10, 20, "a security event", 30, 40, "demo", 50, 60, 70, 0, 0,
                                   1, "C:\\demo\\path", data, sizeof data - 1, value, value,
                                   "first", "second", "third", 2, address, 80, 2, address, 90,
                                   100, "fourth", 110, "long one", "long two", "fifth", 1),
      service->AddTrafficRecordV2(1, 2, 3, "demo", 4, 5, 6, 0, 0, 1, "C:\\demo\\traffic", 7, 8,
                                  9, "first", value, mac, mac, "second", "third", "fourth", 2,
                                  address, 2, address),
      service->AddPacketRecordV2(1, 2, 3, "demo", 4, 5, 6, "C:\\demo\\packet", "text", value,
                                 data, sizeof data - 1, 7, 8, 2, address, 2, address),
      service->AddAuditRecord(1, 2, 3, 4, "an audit event", "name1", 1, 2, 3, 5, "name2", 6,
                              "C:\\demo\\one", 7, "C:\\demo\\two", "name3", "name4", &fourth,
                              "text", "name5", "name6", 8),
  };
  // results[kind] fits its label only while the calls above stay in kind order. A result tells how
  // the submission went, not that the record is in the file: a packet record can wait in the queue
  // until the service closes.
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    std::printf("  %-8s  submitted: result %d\n", kLogNames[kind], results[kind]);
  }
}

// Reads back the last record of the five logs through the reopened service and prints a few of its
// fields. A kind whose read returns nonzero gets no line, and the remaining kinds are still tried.
void ReadNewest(ILorvan* service) {
  auto newest = [service](uint32_t kind) {
    uint64_t first = 0;
    service->GetFirstRecordNumber(kind, &first);
    // First number 5 with 3 records gives 5 + 3 - 1 = 7. If both are 0, the unsigned arithmetic
    // wraps to the largest uint64_t, so the result is a usable number only for a log that holds
    // records.
    return first + service->GetRecordCount(kind) - 1;
  };
  auto system = std::make_unique<SystemRecord>();
  auto security = std::make_unique<SecurityRecord>();
  auto traffic = std::make_unique<TrafficRecord>();
  auto packet = std::make_unique<PacketRecord>();
  auto audit = std::make_unique<AuditRecord>();
  uint64_t n = newest(kLvSystem);
  if (service->ReadSystemRecord(n, system.get()) == 0) {
    std::printf("  system    #%llu: source \"%s\", message \"%s\", %u data bytes\n",
                static_cast<unsigned long long>(n), system->source_name, system->message,
                system->data_length);
  }
  n = newest(kLvSecurity);
  if (service->ReadSecurityRecord(n, security.get()) == 0) {
    std::printf("  security  #%llu: message \"%s\", product %s\n",
                static_cast<unsigned long long>(n), security->message, security->product_version);
  }
  n = newest(kLvTraffic);
  if (service->ReadTrafficRecord(n, traffic.get()) == 0) {
    std::printf("  traffic   #%llu: name \"%s\", path \"%s\"\n", static_cast<unsigned long long>(n),
                traffic->name, traffic->path);
  }
  n = newest(kLvPacket);
  if (service->ReadPacketRecord(n, packet.get()) == 0) {
    std::printf("  packet    #%llu: name \"%s\", %u data bytes\n", static_cast<unsigned long long>(n),
                packet->name, packet->data_length);
  }
  n = newest(kLvAudit);
  if (service->ReadAuditRecord(n, audit.get()) == 0) {
    std::printf("  audit     #%llu: message \"%s\", third name \"%s\"\n",
                static_cast<unsigned long long>(n), audit->message, audit->name3);
  }
}

// Reads the header straight from the file, without the service, so it shows what is on disk. Demo
// calls it after both services are gone.
void PrintHeader(const std::string& path, uint32_t kind) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  lorvan::logfile::LogHeader header{};
  // The test for null comes first, so ReadHeader runs only on an open file.
  bool ok = file != nullptr && lorvan::logfile::ReadHeader(file, &header);
  // Closing before ok is examined covers both outcomes, and the guard is needed because fclose
  // must not be given a null pointer.
  if (file != nullptr) std::fclose(file);
  if (!ok) {
    std::printf("  %-8s  %s: no readable header\n", kLogNames[kind], path.c_str());
    return;
  }
  std::printf("  %-8s  kind=%u max_size=%u slack=%u records=%u wrap=%u last_record=%llu max_age=%u\n",
              kLogNames[kind], header.kind, header.max_size, header.slack, header.record_count,
              header.wrap_index, static_cast<unsigned long long>(header.last_record_number),
              header.max_age);
}

// Runs the write and the read-back in two separate services. The second one can show only what the
// first left in the files. Returns 1 when either service cannot be created, else 0, even if a
// single read or header fails.
int Demo(const std::string& dir) {
  std::error_code error;
  // This overload reports through error instead of throwing, and a directory that already exists
  // is no error, so the demo can be repeated on the same DIR.
  std::filesystem::create_directories(dir, error);
  std::string paths[kLvKindCount];
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) paths[kind] = LogPath(dir, kind);

  std::printf("lorvan %08lx: opening the logs in %s\n",
              static_cast<unsigned long>(LvGetVersion()), dir.c_str());
  {
    Service service(paths);
    if (service.lorvan == nullptr) {
      std::fprintf(stderr, "lorvan: the service could not be created\n");
      return 1;
    }
    // Printed before the samples are written, so a second run shows the records of the first.
    PrintState(service.lorvan, paths);
    std::printf("writing one record of each kind:\n");
    WriteSamples(service.lorvan);
  }  // closing drains the packet queue into its log
  {
    std::printf("reopened; the newest record of each log:\n");
    // The block above must have ended by now; otherwise two services would have the same logs open
    // and the packet sample might still be queued.
    Service service(paths);
    if (service.lorvan == nullptr) return 1;
    PrintState(service.lorvan, paths);
    ReadNewest(service.lorvan);
  }
  std::printf("headers after close:\n");
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) PrintHeader(paths[kind], kind);
  return 0;
}

void Usage() { std::fprintf(stderr, "usage: lorvan demo DIR\n"); }

}  // namespace

int main(int argc, char** argv) {
  // Arguments after DIR are ignored. "demo" without DIR falls through to the usage text and exit
  // status 2.
  if (argc >= 3 && std::strcmp(argv[1], "demo") == 0) return Demo(argv[2]);
  Usage();
  return 2;
}
