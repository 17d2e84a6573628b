// A small host of the lorvan library, built against an installed package.
//
//   host DIR
//
// Creates the log service on five logs in DIR, switches damping on for
// Security, Traffic and Audit, writes one record of each kind (and a
// repeat of the Security event, which the damper folds), reads every record
// back, sets up one technology extension and drains it with a consumer
// loop, sends the library's diagnostics to a sink of its own, keeps a debug
// log in DIR, and deletes the service.  It prints each step and exits 0
// only when every step worked.
#include <lorvan.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

int failures = 0;

void Step(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}

// The library's diagnostic lines, kept and counted.  The library calls
// only IsOutputEnabled and Output, from any of its threads.
class HostSink : public IDebugLog {
 public:
  void HostSlot0() override {}
  void HostSlot1() override {}
  void HostSlot2() override {}
  bool IsOutputEnabled() override { return true; }
  void Output(const outputstr& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(message.c_str(), message.length());
  }
  bool Received(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& l : lines_) {
      if (l == line) return true;
    }
    return false;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The host's list of extensions: the library walks it from Begin to AtEnd.
class HostExtensionList : public IExtensionList {
 public:
  explicit HostExtensionList(std::vector<ExtensionDescription> elements)
      : elements_(std::move(elements)) {}
  void HostSlot1() override {}
  void HostSlot2() override {}
  void Begin(ExtensionListPosition* position) override {
    position->elements = elements_.data();
    position->current = elements_.data();
  }
  bool AtEnd(const ExtensionListPosition& position) override {
    return position.current == elements_.data() + elements_.size();
  }

 private:
  std::vector<ExtensionDescription> elements_;
};

// Compare functions: 1 when two records stand for the same event.
int32_t SameSecurityEvent(const void* a, const void* b) {
  const auto* x = static_cast<const SecurityRecord*>(a);
  const auto* y = static_cast<const SecurityRecord*>(b);
  return x->code1 == y->code1 && std::strcmp(x->message, y->message) == 0;
}
int32_t SameTrafficFlow(const void* a, const void* b) {
  const auto* x = static_cast<const TrafficRecord*>(a);
  const auto* y = static_cast<const TrafficRecord*>(b);
  return std::strcmp(x->path, y->path) == 0;
}
int32_t SameAuditEvent(const void* a, const void* b) {
  const auto* x = static_cast<const AuditRecord*>(a);
  const auto* y = static_cast<const AuditRecord*>(b);
  return x->code1 == y->code1 && std::strcmp(x->message, y->message) == 0;
}

// The newest record number of a kind: first + count - 1.
uint64_t Newest(ILorvan* service, uint32_t kind) {
  uint64_t first = 0;
  service->GetFirstRecordNumber(kind, &first);
  return first + service->GetRecordCount(kind) - 1;
}

// Waits (up to a deadline) for the maintenance thread to write a queued
// Packet record: it drains the queue on every tick.
bool WaitForPacketRecords(ILorvan* service, uint32_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (service->GetRecordCount(kLvPacket) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAndReadRecords(ILorvan* service) {
  const uint8_t value[16] = {0xC0, 0xA8, 0x00, 0x01};
  const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  const uint8_t ipv4[16] = {192, 168, 0, 10};  // the address's bytes, network order
  const char data[] = "host data";
  const int32_t data_length = sizeof data - 1;

  // Damping on: hold an entry at most 60 s, write it once no like record
  // has come for 10 s.
  Step(service->ConfigureDamper(1, 60, 10, kLvSecurity, &SameSecurityEvent) == 0 &&
           service->ConfigureDamper(1, 60, 10, kLvTraffic, &SameTrafficFlow) == 0 &&
           service->ConfigureDamper(1, 60, 10, kLvAudit, &SameAuditEvent) == 0,
       "damping on for Security, Traffic and Audit (hold 60 s, window 10 s)");

  uint32_t packets_before = service->GetRecordCount(kLvPacket);
  Step(service->AddSystemRecord(1, 2, "host", 3, "the host started", data, data_length) == 0,
       "AddSystemRecord");
  for (int i = 0; i < 2; ++i) {  // the same event twice: the damper folds the second
    Step(service->AddSecurityRecordV4(
             100, 7, "blocked an outbound connection", 3, 4, "firewall", 5, 6, 7, 0, 0, 1,
             "C:\\Program Files\\Host\\host.exe", data, data_length, value, value, "rule 17",
             "outbound", "tcp", 2, ipv4, 8, 2, ipv4, 9, 10, "user", 11, "", "", "", 1) == 0,
         "AddSecurityRecordV4 (submission " + std::to_string(i + 1) + ")");
  }
  Step(service->AddTrafficRecordV2(1, 2, 3, "eth0", 4, 5, 6, 0, 0, 1,
                                   "C:\\Program Files\\Host\\host.exe", 7, 8, 9, "first", value,
                                   mac, mac, "second", "third", "fourth", 2, ipv4, 2, ipv4) == 0,
       "AddTrafficRecordV2");
  Step(service->AddPacketRecordV2(1, 2, 3, "eth0", 4, 5, 6, "C:\\Program Files\\Host\\host.exe",
                                  "tcp 443", value, data, data_length, 7, 8, 2, ipv4, 2,
                                  ipv4) == 0,
       "AddPacketRecordV2 (queued)");
  const uint64_t fourth = 4;
  Step(service->AddAuditRecord(1, 2, 3, 4, "a policy was changed", "admin", 1, 2, 3, 5,
                               "policy", 6, "C:\\policy\\old.xml", 7, "C:\\policy\\new.xml",
                               "third", "fourth", &fourth, "text", "fifth", "sixth", 8) == 0,
       "AddAuditRecord");

  // The damped records are still held: the totals count them, and the
  // extended reader reaches them past the file's newest record.
  Step(service->GetTotalRecordCount(kLvSecurity) == service->GetRecordCount(kLvSecurity) + 1,
       "the Security damper holds one entry");
  auto security = std::make_unique<SecurityRecord>();
  Step(service->ReadSecurityRecordEx(Newest(service, kLvSecurity) + 1, security.get()) == 0 &&
           std::strcmp(security->message, "blocked an outbound connection") == 0,
       "ReadSecurityRecordEx reads the held entry");

  // Write out what the dampers hold, then read everything from the files.
  service->FlushDamper(kLvSecurity);
  service->FlushDamper(kLvTraffic);
  service->FlushDamper(kLvAudit);
  Step(WaitForPacketRecords(service, packets_before + 1),
       "the maintenance thread wrote the queued Packet record");

  // (Each record is read before its step is printed.)
  auto system = std::make_unique<SystemRecord>();
  bool ok = service->ReadSystemRecord(Newest(service, kLvSystem), system.get()) == 0 &&
            std::strcmp(system->message, "the host started") == 0 &&
            system->data_length == static_cast<uint32_t>(data_length);
  Step(ok, std::string("ReadSystemRecord: \"") + system->message + "\"");

  *security = SecurityRecord{};
  ok = service->ReadSecurityRecord(Newest(service, kLvSecurity), security.get()) == 0 &&
       security->repeat_count == 2 && std::strcmp(security->text2, "outbound") == 0;
  Step(ok, "ReadSecurityRecord: repeat count " + std::to_string(security->repeat_count) +
               ", product version " + security->product_version + ", serial number \"" +
               security->serial_number + "\"");

  auto traffic = std::make_unique<TrafficRecord>();
  ok = service->ReadTrafficRecord(Newest(service, kLvTraffic), traffic.get()) == 0 &&
       std::strcmp(traffic->name, "eth0") == 0 && traffic->repeat_count == 1 &&
       std::memcmp(traffic->hw_address1, mac, 6) == 0;
  Step(ok, std::string("ReadTrafficRecord: name \"") + traffic->name + "\"");

  auto packet = std::make_unique<PacketRecord>();
  ok = service->ReadPacketRecord(Newest(service, kLvPacket), packet.get()) == 0 &&
       std::strcmp(packet->text, "tcp 443") == 0 &&
       packet->data_length == static_cast<uint32_t>(data_length);
  Step(ok, std::string("ReadPacketRecord: text \"") + packet->text + "\"");

  auto audit = std::make_unique<AuditRecord>();
  ok = service->ReadAuditRecord(Newest(service, kLvAudit), audit.get()) == 0 &&
       std::strcmp(audit->message, "a policy was changed") == 0 && audit->value4 == 4;
  Step(ok, std::string("ReadAuditRecord: \"") + audit->message + "\"");
}

void UseExtension(ILorvan* service, const std::filesystem::path& dir, HostSink& sink) {
  // One extension named "netscan"; its file is DIR/ext-netscan.log.
  HostExtensionList list({ExtensionDescription{"netscan", 0, 0, "netscan"}});
  const std::string prefix = (dir / "ext-").string();
  Step(service->CreateExtensionMap(&list, prefix.c_str()) == 0, "CreateExtensionMap");
  Step(sink.Received("creating tech extension netscan\n"),
       "the sink received \"creating tech extension netscan\"");

  const char* entries[] = {"host 10.0.0.7 port 22 open", "host 10.0.0.7 port 80 open",
                           "host 10.0.0.9 port 443 open"};
  for (const char* entry : entries) {
    Step(service->AddExtensionRecord("netscan", 0, 0, 1, static_cast<uint32_t>(std::strlen(entry)),
                                     reinterpret_cast<const uint8_t*>(entry)) == 0,
         std::string("AddExtensionRecord \"") + entry + "\"");
  }

  ITechnologyExtensionMap* map = nullptr;
  ITechnologyExtension* extension = nullptr;
  Step(service->GetExtensionMap(&map) == 0 && map->FindExtension("netscan", &extension) == 0 &&
           extension->IsOpen(),
       "FindExtension(\"netscan\")");
  if (extension == nullptr) return;

  uint64_t unread = 0, bytes = 0;
  extension->GetUnreadSummary(0, &unread, &bytes);
  // The consumer loop: read the slot after the last one read, go on at
  // slot 0 after the last slot, stop when everything has been read.
  int received = 0;
  std::vector<char> buffer(4096);
  for (int guard = 0; guard < 1000; ++guard) {
    uint64_t size = buffer.size();
    int32_t result = extension->ReadRecord(static_cast<uint32_t>(extension->GetLastReadIndex() + 1),
                                           buffer.data(), &size);
    if (result == kLvOutOfRange) {  // past the last slot: go on at slot 0
      size = buffer.size();
      result = extension->ReadRecord(0, buffer.data(), &size);
    }
    if (result == kLvAllRead) break;
    if (result != kLvOk) {
      Step(false, "ReadRecord returned " + std::to_string(result));
      break;
    }
    // The entry line: length, write time, two times, code, then the data
    // (from offset 69) and CR LF.
    const std::string line(buffer.data(), size);
    if (line.size() >= 71) {
      std::printf("     entry: %s\n", line.substr(69, line.size() - 71).c_str());
      ++received;
    }
  }
  const bool all_received = unread == 3 && received == 3;
  Step(all_received, "the consumer read " + std::to_string(received) + " of " + std::to_string(unread) +
           " unread entries");
  service->DeleteExtensionMap();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: host DIR\n");
    return 2;
  }
  const std::filesystem::path dir(argv[1]);
  std::error_code error;
  std::filesystem::create_directories(dir, error);

  Step(LvIsGoodVersion(kLvVersion) == 1, "library version " + std::to_string(LvGetVersion()));

  HostSink sink;
  LvSetDebugOutput(&sink);

  // The process-wide debug log, for the host's own trace lines.
  outputstr debug_name((dir / "debug.log").string().c_str());
  DbgInitializeLog(debug_name, 1 << 20, 0, true);
  DbgLog("host: started\n", 0);  // flags 0: returns once the line is in the file

  std::string paths[kLvKindCount];
  const char* names[kLvKindCount] = {"system", "security", "traffic", "packet", "audit"};
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    paths[kind] = (dir / (std::string(names[kind]) + ".log")).string();
  }
  ILorvan* service = LvCreateLorvan(nullptr, paths[0].c_str(), paths[1].c_str(), paths[2].c_str(),
                                    paths[3].c_str(), paths[4].c_str(), 0);
  Step(service != nullptr, "LvCreateLorvan on " + dir.string());
  if (service != nullptr) {
    bool all_open = true;
    for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
      uint32_t size = 0;
      all_open = all_open && service->GetLogFileSize(kind, &size) == 1;
    }
    Step(all_open, "all five log files are open");
    WriteAndReadRecords(service);
    UseExtension(service, dir, sink);
    LvDeleteLorvan(service);  // writes out what is still held or queued
    Step(true, "LvDeleteLorvan");
  }

  DbgLog("host: done\n", 0);
  DbgUninitializeLog();
  const std::string debug_log = ReadFile(dir / "debug.log");
  Step(debug_log.find("host: started") != std::string::npos &&
           debug_log.find("host: done") != std::string::npos,
       "the debug log holds the host's lines");
  LvSetDebugOutput(nullptr);
  std::printf("the sink received %zu diagnostic lines\n", sink.Count());

  if (failures > 0) {
    std::printf("host: %d step(s) FAILED\n", failures);
    return 1;
  }
  std::printf("host: every step worked\n");
  return 0;
}
