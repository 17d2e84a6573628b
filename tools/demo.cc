// lorvan demo DIR: runs the log service on DIR the way a host does and
// shows what it wrote.
//
// It creates (or reopens) the five logs in DIR and prints each log's state;
// switches damping on for Security and Traffic; submits a sample of every
// kind (two alike Security and Traffic events, which the dampers fold into
// one record each, and packets, which go through the packet queue); sets
// up one technology extension log and writes entries to it; closes the
// service (which drains the dampers and the queue), reopens the logs and
// reads the newest record of each back; prints each log's header fields;
// and names the inspector commands to try on the files next.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "logfile/log_header.h"
#include "logfile/log_view.h"
#include "lorvan.h"
#include "options.h"

namespace lorvan::tool {
namespace {

constexpr const char kHelp[] =
    "usage: lorvan demo DIR\n"
    "\n"
    "Runs the log service on DIR: creates or reopens system.log, security.log, traffic.log,\n"
    "packet.log and audit.log there, switches damping on for Security and Traffic, writes a\n"
    "sample of every kind (packets through the packet queue) and entries to the extension\n"
    "log extension-demo.log, closes the service, reopens it and reads the newest records\n"
    "back, and prints each log's header.  Run it again and the logs are appended to.\n";

// Indexed by log kind, so the order must follow the kLv constants. The same order is relied on
// where Service passes the five paths and where WriteSamples fills its results.
const char* const kLogNames[kLvKindCount] = {"system", "security", "traffic", "packet", "audit"};
constexpr const char kExtensionName[] = "demo";
// The file's name without directory or ".log"; kExtensionName is what entries are submitted under.
// The two differ, so changing one does not change the other.
constexpr const char kExtensionFilePart[] = "extension-demo";
// These are the Windows numbers for the address families. AF_INET6 differs between platforms
// (Linux has 10), so the local system's macro could not stand in for the second one.
constexpr uint32_t kFamilyInet = 2;
constexpr uint32_t kFamilyInet6 = 23;

// The kind must be below kLvKindCount, as it indexes kLogNames unchecked. For the directory "logs"
// and kLvSystem the result is "logs" joined with "system.log".
std::string LogPath(const std::string& dir, uint32_t kind) {
  return (std::filesystem::path(dir) / (std::string(kLogNames[kind]) + ".log")).string();
}

// Owns one opened log service for the length of a scope. Creation may fail and leave the pointer
// null, so users test it before the first call; leaving the scope is what closes the logs.
struct Service {
  explicit Service(const std::string paths[kLvKindCount])
      : lorvan(LvCreateLorvan(nullptr, paths[0].c_str(), paths[1].c_str(), paths[2].c_str(),
                              paths[3].c_str(), paths[4].c_str(), 1)) {}
  ~Service() {
    if (lorvan != nullptr) {
      // The map has to go first: this is a call on the service object, which no longer exists
      // after LvDeleteLorvan.
      lorvan->DeleteExtensionMap();
      LvDeleteLorvan(lorvan);
    }
  }
  // A copy would hold the same pointer and delete the service a second time.
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ILorvan* lorvan;
};

// The host's list of extensions: one.
class DemoExtensions : public IExtensionList {
 public:
  void HostSlot1() override {}
  void HostSlot2() override {}
  void Begin(ExtensionListPosition* position) override {
    // Both pointers start at the only element; current is the one that moves as the list is
    // walked, and AtEnd looks at nothing else.
    position->elements = &element_;
    position->current = &element_;
  }
  bool AtEnd(const ExtensionListPosition& position) override {
    // One past the element is the end, as for an array of length one: after a single step forward
    // current equals &element_ + 1 and the walk stops. That address may be compared but not read
    // through.
    return position.current == &element_ + 1;
  }

 private:
  ExtensionDescription element_{kExtensionName, 0, 0, kExtensionFilePart};
};

// Alike when they share the first code and the message.
int32_t SameSecurityEvent(const void* a, const void* b) {
  const auto* x = static_cast<const SecurityRecord*>(a);
  const auto* y = static_cast<const SecurityRecord*>(b);
  return x->code1 == y->code1 && std::strcmp(x->message, y->message) == 0 ? 1 : 0;
}

// Alike when the first code and the path agree; unlike the Security test, the message plays no
// part. The casts hold only because RunDemo registers this function for kLvTraffic and the other
// for kLvSecurity.
int32_t SameTrafficEvent(const void* a, const void* b) {
  const auto* x = static_cast<const TrafficRecord*>(a);
  const auto* y = static_cast<const TrafficRecord*>(b);
  return x->code1 == y->code1 && std::strcmp(x->path, y->path) == 0 ? 1 : 0;
}

void PrintState(ILorvan* service, const std::string paths[kLvKindCount]) {
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    uint32_t size = 0;
    uint64_t first = 0;
    // The result is not looked at, so if the call stores nothing the line shows the initial 0.
    service->GetFirstRecordNumber(kind, &first);
    // Nonzero is read as "the size is known" here, the opposite of GetFirstRecordNumber, where
    // NewestNumbers takes 0 as success.
    int32_t have_size = service->GetLogFileSize(kind, &size);
    std::printf("  %-8s  %s: %u records, first number %" PRIu64 ", file size %s%u\n",
                kLogNames[kind], paths[kind].c_str(), service->GetRecordCount(kind), first,
                have_size ? "" : "unknown ", size);
  }
}

// True when every submission was taken.
bool WriteSamples(ILorvan* service) {
  // The initializers are shorter than the arrays and the remaining bytes are zero. An IPv4 address
  // thus fills the first 4 of 16 bytes, while the IPv6 ones below use all 16.
  const uint8_t value[16] = {0xC0, 0xA8, 0x00, 0x01};
  const uint8_t mac[16] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  const uint8_t local_v4[16] = {192, 168, 0, 10};
  const uint8_t remote_v4[16] = {203, 0, 113, 7};
  const uint8_t local_v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
  const uint8_t remote_v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x99};
  const char data[] = "demo data";
  // Leaves out the terminating NUL, so "demo data" counts as 9 bytes.
  const int32_t data_length = sizeof data - 1;
  const uint64_t fourth = 4;

  const int32_t system = service->AddSystemRecord(1, 2, "lorvan-demo", 3, "the service started",
                                                  data, data_length);
  // Results are gathered with |=, so one refused submission keeps the total nonzero even if the
  // next is taken. With several failures the printed value is a mix of their bits, not necessarily
  // a single result code.
  int32_t security = 0;
  int32_t traffic = 0;
  for (int repeat = 0; repeat < 2; ++repeat) {  // alike: folded into one record
    // Both rounds pass exactly the same arguments, so the code and message compared by
    // SameSecurityEvent agree. Anything varying with repeat in those two would keep the events
    // from being folded.
    security |= service->AddSecurityRecordV4(
        10, 20, "a security event", 30, 40, "demo", 50, 60, 70, 0, 0, 1, "C:\\demo\\path", data,
        data_length, value, value, "first", "second", "third", kFamilyInet, local_v4, 80,
        kFamilyInet, remote_v4, 90, 100, "fourth", 110, "long one", "long two", "fifth", 1);
    traffic |= service->AddTrafficRecordV2(1, 2, 3, "demo", 4, 5, 6, 0, 0, 1, "C:\\demo\\traffic",
                                           7, 8, 9, "first", value, mac, mac, "second", "third",
                                           "fourth", kFamilyInet6, local_v6, kFamilyInet6,
                                           remote_v6);
  }
  int32_t packet = 0;
  for (uint32_t n = 0; n < 3; ++n) {  // queued; the maintenance thread writes them
    // One argument changes with n (6, 7, 8), so the three packets are not identical. No damper is
    // configured for this kind.
    packet |= service->AddPacketRecordV2(1, 2, 3, "demo", 4, 5, 6 + n, "C:\\demo\\packet", "text",
                                         value, data, data_length, 7, 8, kFamilyInet, local_v4,
                                         kFamilyInet, remote_v4);
  }
  // The number is handed over by address, so the variable has to live at least until the call
  // returns.
  const int32_t audit = service->AddAuditRecord(
      1, 2, 3, 4, "an audit event", "name1", 1, 2, 3, 5, "name2", 6, "C:\\demo\\one", 7,
      "C:\\demo\\two", "name3", "name4", &fourth, "text", "name5", "name6", 8);
  const int32_t results[kLvKindCount] = {system, security, traffic, packet, audit};
  const char* const notes[kLvKindCount] = {"", " (two alike events, damped into one)",
                                           " (two alike events, damped into one)",
                                           " (three packets, through the queue)", ""};
  // Every kind gets its line before the verdict is formed, so a refusal in one log does not hide
  // the results of the others.
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    std::printf("  %-8s  submitted: result %d%s\n", kLogNames[kind], results[kind], notes[kind]);
  }
  return std::all_of(results, results + kLvKindCount, [](int32_t r) { return r == 0; });
}

// The newest record number of each log, 0 for none.
std::vector<uint64_t> NewestNumbers(ILorvan* service) {
  std::vector<uint64_t> numbers;
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    uint64_t first = 0;
    const bool known = service->GetFirstRecordNumber(kind, &first) == 0;
    const uint32_t count = service->GetRecordCount(kind);
    // With first 4 and count 3 the newest number is 6. The count test matters: without it an empty
    // log with first 0 would give 0 - 1, which wraps to the largest uint64_t instead of the
    // promised 0.
    numbers.push_back(known && count > 0 ? first + count - 1 : 0);
  }
  return numbers;
}

// True when the map was made and every entry taken.
bool WriteExtension(ILorvan* service, const std::string& dir) {
  // Lives until the function returns, so it covers the map's creation and the three submissions.
  DemoExtensions list;
  // Joining with an empty name adds a trailing separator when there is none, so "logs" becomes
  // "logs/" (a backslash on Windows). The prefix is put directly before the file part, so without
  // it the name would run on from the directory's.
  const std::string prefix = (std::filesystem::path(dir) / "").string();
  const int32_t created = service->CreateExtensionMap(&list, prefix.c_str());
  int32_t written = 0;
  // The entries are submitted even if the map could not be made; the line below then shows both
  // results, and either one being nonzero makes the function return false.
  for (uint32_t code = 1; code <= 3; ++code) {
    const std::string entry = "extension entry " + std::to_string(code);
    // The name and the two zeros repeat those given in DemoExtensions' element_, so they have to
    // be changed together. The size leaves out the NUL: "extension entry 1" is 17 bytes.
    written |= service->AddExtensionRecord(kExtensionName, 0, 0, code,
                                           static_cast<uint32_t>(entry.size()),
                                           reinterpret_cast<const uint8_t*>(entry.data()));
  }
  std::printf("  %-8s  %s%s.log: map %d, three entries: result %d\n", kExtensionName,
              prefix.c_str(), kExtensionFilePart, created, written);
  return created == 0 && written == 0;
}

void ReadNewest(ILorvan* service) {
  auto newest = [service](uint32_t kind) {
    uint64_t first = 0;
    service->GetFirstRecordNumber(kind, &first);
    return first + service->GetRecordCount(kind) - 1;
  };
  // The records are large structures with fixed-size fields, so they are kept on the heap rather
  // than together on the stack.
  auto system = std::make_unique<SystemRecord>();
  auto security = std::make_unique<SecurityRecord>();
  auto traffic = std::make_unique<TrafficRecord>();
  auto packet = std::make_unique<PacketRecord>();
  auto audit = std::make_unique<AuditRecord>();
  uint64_t n = newest(kLvSystem);
  // A record that cannot be read just has no line; this function reports no failure, and the exit
  // status rests on the other checks in RunDemo.
  if (service->ReadSystemRecord(n, system.get()) == 0) {
    std::printf("  system    #%" PRIu64 ": source \"%s\", message \"%s\", %u data bytes\n", n,
                system->source_name, system->message, system->data_length);
  }
  n = newest(kLvSecurity);
  if (service->ReadSecurityRecord(n, security.get()) == 0) {
    // The repeat count is shown for the two damped kinds, where it tells that alike events were
    // folded.
    std::printf("  security  #%" PRIu64 ": message \"%s\", repeat count %u, product %s\n", n,
                security->message, security->repeat_count, security->product_version);
  }
  n = newest(kLvTraffic);
  if (service->ReadTrafficRecord(n, traffic.get()) == 0) {
    std::printf("  traffic   #%" PRIu64 ": name \"%s\", path \"%s\", repeat count %u\n", n,
                traffic->name, traffic->path, traffic->repeat_count);
  }
  n = newest(kLvPacket);
  if (service->ReadPacketRecord(n, packet.get()) == 0) {
    std::printf("  packet    #%" PRIu64 ": name \"%s\", %u data bytes\n", n, packet->name,
                packet->data_length);
  }
  n = newest(kLvAudit);
  if (service->ReadAuditRecord(n, audit.get()) == 0) {
    std::printf("  audit     #%" PRIu64 ": message \"%s\", third name \"%s\"\n", n,
                audit->message, audit->name3);
  }
}

void PrintHeader(const std::string& path, uint32_t kind) {
  // Reads the file on its own, without the service, so it shows what was really left on disk. The
  // null test must come before Load, which is called through the pointer.
  auto view = logfile::LogView::Open(path);
  if (view == nullptr || view->Load() == -1) {
    std::printf("  %-8s  %s: no readable header\n", kLogNames[kind], path.c_str());
    return;
  }
  // A reference into the view, valid only while the view lives, which is until this function
  // returns.
  const logfile::LogHeader& h = view->header();
  std::printf("  %-8s  kind=%u max_size=%u slack=%u records=%u wrap=%u last_record=%" PRIu64
              " max_age=%u\n",
              kLogNames[kind], h.kind, h.max_size, h.slack, h.record_count, h.wrap_index,
              h.last_record_number, h.max_age);
}

void PrintNextSteps(const std::string& program, const std::string& dir,
                    const std::string paths[kLvKindCount]) {
  // Has to name the same file as the prefix and file part in WriteExtension, though it is joined
  // differently.
  const std::string extension =
      (std::filesystem::path(dir) / (std::string(kExtensionFilePart) + ".log")).string();
  // The commands are only printed, not run. They use the program name and the paths of this run,
  // so they can be tried from the same working directory.
  std::printf("try the inspector on these files next:\n");
  std::printf("  %s info %s %s\n", program.c_str(), paths[kLvSecurity].c_str(), extension.c_str());
  std::printf("  %s dump %s\n", program.c_str(), paths[kLvTraffic].c_str());
  std::printf("  %s dump --json --last 2 %s\n", program.c_str(), paths[kLvPacket].c_str());
  std::printf("  %s check", program.c_str());
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) std::printf(" %s", paths[kind].c_str());
  std::printf(" %s\n", extension.c_str());
  std::printf("  %s ext %s\n", program.c_str(), extension.c_str());
  std::printf("  %s tail -f --json %s    (Ctrl+C ends it)\n", program.c_str(),
              paths[kLvSystem].c_str());
}

}  // namespace

// Runs in two openings of the same files: one writes, the next reads back. Failures along the way
// are collected and reported at the end, so the output stays complete; only a service that cannot
// be created ends the run early. Returns 0 for success, 1 for a failed step, and 2 for a usage
// error, an unusable directory or output that cannot be flushed.
int RunDemo(const Arguments& arguments, const std::string& program) {
  Options options;
  std::string error;
  if (!ParseOptions(arguments, 0, &options, &error)) {
    PrintError("demo", error + " (see lorvan demo --help)");
    return kExitUnreadable;
  }
  if (options.version) {
    PrintVersion();
    return kExitOk;
  }
  if (options.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (options.files.size() != 1) {
    PrintError("demo", "name one directory (see lorvan demo --help)");
    return kExitUnreadable;
  }
  const std::string& dir = options.files[0];
  std::error_code fs_error;
  // The error is not examined, since the is_directory test below settles the matter: it accepts a
  // directory that was there already and answers false when creation failed or the name belongs to
  // a plain file.
  std::filesystem::create_directories(dir, fs_error);
  if (!std::filesystem::is_directory(dir, fs_error)) {
    PrintError("demo", dir + ": is not a directory and cannot be made one");
    return kExitUnreadable;
  }
  std::string paths[kLvKindCount];
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) paths[kind] = LogPath(dir, kind);

  std::vector<uint64_t> before;
  std::vector<std::string> failures;
  std::printf("lorvan %08lx: opening the logs in %s\n",
              static_cast<unsigned long>(LvGetVersion()), dir.c_str());
  {
    // The inner scope matters: this service must be destroyed before the second one opens the same
    // paths. On the early return below, its destructor finds the null pointer and does nothing.
    Service service(paths);
    if (service.lorvan == nullptr) {
      PrintError("demo", "the service could not be created");
      return 1;
    }
    PrintState(service.lorvan, paths);
    // Damping has to be set up before WriteSamples, or the repeated events would not be folded.
    // The results are printed but not counted as failures.
    const int32_t damped_security =
        service.lorvan->ConfigureDamper(1, 60, 10, kLvSecurity, &SameSecurityEvent);
    const int32_t damped_traffic =
        service.lorvan->ConfigureDamper(1, 60, 10, kLvTraffic, &SameTrafficEvent);
    std::printf("damping on for security (result %d) and traffic (result %d)\n", damped_security,
                damped_traffic);
    // Taken after opening and before the first sample, so records from earlier runs are not
    // mistaken for new ones. In fresh, empty logs each entry is 0.
    before = NewestNumbers(service.lorvan);
    std::printf("writing a sample of each kind:\n");
    if (!WriteSamples(service.lorvan)) failures.push_back("a submission was refused");
    std::printf("an extension log:\n");
    if (!WriteExtension(service.lorvan, dir)) failures.push_back("the extension log failed");
  }  // closing drains the dampers and the packet queue into their logs
  {
    std::printf("reopened; the newest record of each log:\n");
    Service service(paths);
    if (service.lorvan == nullptr) return 1;
    PrintState(service.lorvan, paths);
    ReadNewest(service.lorvan);
    // A damped or queued record is written only as the service closes:
    // each log must have a newer record than before.
    const std::vector<uint64_t> after = NewestNumbers(service.lorvan);
    for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
      if (after[kind] <= before[kind] && (after[kind] != 0 || before[kind] == 0)) {
        failures.push_back(std::string("no new record reached the ") + kLogNames[kind] + " log");
      }
    }
  }
  // The second service has been destroyed by now too, so the headers are read from files that this
  // run no longer holds open.
  std::printf("headers after close:\n");
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) PrintHeader(paths[kind], kind);
  PrintNextSteps(program, dir, paths);
  if (!failures.empty()) {
    // Pushes out the buffered report first, so that the failures appear after it.
    std::fflush(stdout);
    for (const std::string& failure : failures) PrintError("demo", failure);
    return kExitDamaged;
  }
  // Buffered output may fail only when it is flushed, for instance on a full disk, so success is
  // claimed only after that.
  return std::fflush(stdout) == 0 ? kExitOk : kExitUnreadable;
}

}  // namespace lorvan::tool
