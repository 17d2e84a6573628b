// Record submission.
//
// 1. Queueing a Packet record (1 and 4 submitting threads) beside a bare
//    copy of one 2736-byte record into a ring of slots: the peer the queue
//    is judged against (target: a quarter of the copy's rate, one thread).
// 2. AddSystemRecord with a 129-byte message into a wrapping 512 KiB log,
//    beside the floor (a bare loop of the same two positioned writes: the
//    line, then the 72-byte header, of the same length) and spdlog's
//    basic_file_sink_mt flushing every line of that length (the peer).
//    Target: at least 0.8 of the floor.  The system calls of a steady-state
//    System submission are counted under strace (target: 0 reads, 2
//    writes).
// 3. AddSecurityRecordV4 with damping off and the same message and source
//    name into a wrapping log (build the record, convert the message, the
//    serial number, write, flush the empty damper), judged against the
//    System submission (target: at most 1.35 times its time); the same with
//    every field given; the write of a ready record alone: the
//    difference is the time spent outside the writer; and the two bare
//    writes of a line of the Security line's length: the Security floor.
// 4. The serial number as a Security submission takes it while the
//    registry is unchanged (the watch's test, then the copy), beside the
//    one question to the kernel that the test cannot do without: a wait
//    with a zero time-out on an inotify watch of the registry file.  Its
//    share of a System submission is printed: it is part of what a
//    Security submission costs over a System one.
//
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving
// for medians of alternating rounds; the ratios use the medians.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "logfile/line_format.h"
#include "logfile/record_writer.h"
#include "platform/platform.h"
#include "service/clorvan.h"
#include "service/service_test_peer.h"
#include "service/serial_number.h"

#if !defined(_WIN32)
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif

#if defined(LORVAN_HAVE_SPDLOG)
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#endif

namespace {

using lorvan::CLorvan;
using lorvan::bench::ScratchDir;
using lorvan::bench::SummaryReporter;

constexpr char kSystemChildFlag[] = "--system_syscall_child=";
constexpr char kSecurityChildFlag[] = "--security_syscall_child=";

// The scratch directory of the run, removed at exit.
ScratchDir& Scratch() {
  static ScratchDir dir("lorvan-submission-bench-");
  return dir;
}

// One service for the whole run (only one may exist in a process).  The
// POSIX build reads the serial number from a registry file, as a host
// with the value set would; the file is dated an hour back, as a registry
// that was set up before the service started (a file changed within the
// last seconds is read again on each look, for file systems with coarse
// times).
CLorvan& Service() {
  static CLorvan* service = [] {
    const std::string registry = Scratch().File("registry.reg");
    std::ofstream(registry, std::ios::binary)
        << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Keldane\\PXA\\TESSEL\\Tessel]\r\n"
           "\"SerialNumber\"=\"SN-4711-0815\"\r\n";
    std::filesystem::last_write_time(
        registry, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
#if !defined(_WIN32)
    setenv("LORVAN_REGISTRY", registry.c_str(), 1);
#endif
    std::string p[kLvKindCount];
    for (uint32_t k = 0; k < kLvKindCount; ++k) p[k] = Scratch().File("log" + std::to_string(k));
    return new CLorvan(p[0].c_str(), p[1].c_str(), p[2].c_str(), p[3].c_str(), p[4].c_str(), 0);
  }();
  return *service;
}

// The floors and the peer run in a process that has a service, as a host
// process does: the service's maintenance thread is running.  The kernel
// looks a descriptor up more slowly in a process of more than one thread
// (about 25 ns a call here), so a floor measured before the first
// service existed would be cheaper than any host's.
void AsInAHost() { Service(); }

// ---- 1. the packet queue --------------------------------------------------

constexpr int32_t kPacketBytes = 1500;  // an Ethernet frame's payload

const uint8_t* PacketData() {
  static const std::vector<uint8_t> data(kPacketBytes, 0x5A);
  return data.data();
}

void BM_BareRecordCopy(benchmark::State& state) {
  constexpr size_t kSlots = 384;  // the default queue's capacity
  auto source = std::make_unique<PacketRecord>();
  std::memset(source.get(), 0x11, sizeof(PacketRecord));
  std::unique_ptr<PacketRecord[]> ring(new PacketRecord[kSlots]);
  size_t slot = 0;
  for (auto _ : state) {
    std::memcpy(&ring[slot], source.get(), sizeof(PacketRecord));
    benchmark::DoNotOptimize(&ring[slot]);
    if (++slot == kSlots) slot = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareRecordCopy);

void BM_QueuePacket(benchmark::State& state) {
  CLorvan& service = Service();
  const uint8_t value[16] = {1, 2, 3, 4};
  const uint8_t address[16] = {10, 0, 0, 1};
  uint32_t sequence = 0;
  for (auto _ : state) {
    const int32_t queued =
        service.AddPacketRecordV2(sequence++, 2, 3, "eth0", 4, 5, 6, "C:\\Program Files\\app.exe",
                                  "tcp 443", value, PacketData(), kPacketBytes, 7, 8, 2, address,
                                  2, address);
    if (queued != 0) {
      state.SkipWithError("no packet slot");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueuePacket)->Threads(1)->Threads(4)->UseRealTime();

// ---- 2. System submissions ---------------------------------------------

// 129 bytes of UTF-8 with two accented letters, so the conversion has
// more to do than copy ASCII.
const std::string& Message() {
  static const std::string message =
      "Process C:\\Program Files\\App\\app.exe (pid 4242) opened a connection to 10.0.0.7:443 "
      "blocked by rule 17 - r\xC3\xA9sum\xC3\xA9 of the event #1";
  return message;
}

constexpr char kSource[] = "lorvan-bench";

int32_t SubmitSystem(CLorvan& service, uint32_t sequence) {
  return service.AddSystemRecord(sequence, 2, kSource, 3, Message().c_str(), nullptr, 0);
}

// Submits until the kind's log has wrapped at least twice, so that every
// write covers older records, as in a log that has run for a while.
template <typename Submit>
void Wrap(CLorvan& service, uint32_t kind, Submit submit) {
  const uint64_t start = lorvan::ServiceTestPeer(service).Header(kind).last_record_number;
  uint32_t sequence = 0;
  while (lorvan::ServiceTestPeer(service).Header(kind).last_record_number < start + 2 * 524288 / 128 &&
         submit(sequence++) == 0) {
  }
}

void WrapSystem(CLorvan& service) {
  static bool wrapped = false;
  if (wrapped) return;
  Wrap(service, kLvSystem, [&](uint32_t i) { return SubmitSystem(service, i); });
  wrapped = true;
}

// The System line's length: the base of the length formula, the message,
// the source name, no data.
uint32_t SystemLineLength() {
  return lorvan::logfile::kLineBase[kLvSystem] + static_cast<uint32_t>(Message().size()) +
         static_cast<uint32_t>(sizeof kSource - 1);
}

void BM_SystemSubmission(benchmark::State& state) {
  CLorvan& service = Service();
  WrapSystem(service);
  uint32_t sequence = 0;
  for (auto _ : state) {
    if (SubmitSystem(service, sequence++) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SystemSubmission);

// The floor: a line of `length` bytes at the offsets the writer uses in a
// 512 KiB log, then the header, with the writer's positioned writes on the
// same kind of stream.
void TwoWriteFloor(benchmark::State& state, const char* name, uint32_t length) {
  AsInAHost();
  const std::string path = Scratch().File(name);
  std::unique_ptr<lorvan::platform::File> file =
      lorvan::platform::CurrentFileSystem()->OpenShared(path, lorvan::platform::SharedOpen::kTruncate);
  const std::string line(length, 'x');
  const std::string header(72, 'h');
  const uint32_t per_cycle = (524288 - 72) / length;
  uint32_t slot = 0;
  for (auto _ : state) {
    file->WriteAt(72 + uint64_t{slot} * length, line.data(), line.size());
    file->WriteAt(0, header.data(), header.size());
    if (++slot == per_cycle) slot = 0;
  }
  file.reset();
  state.SetItemsProcessed(state.iterations());
}

void BM_SystemFloorTwoWrites(benchmark::State& state) {
  TwoWriteFloor(state, "floor.log", SystemLineLength());
}
BENCHMARK(BM_SystemFloorTwoWrites);

#if defined(LORVAN_HAVE_SPDLOG)
void BM_SystemSpdlogFlushEveryLine(benchmark::State& state) {
  AsInAHost();
  const std::string path = Scratch().File("spdlog.log");
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
  spdlog::logger logger("bench", sink);
  logger.set_pattern("%v");
  logger.flush_on(spdlog::level::trace);
  const std::string message(SystemLineLength() - 1, 'x');  // and the end-of-line
  for (auto _ : state) logger.info(message);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SystemSpdlogFlushEveryLine);
#endif

// ---- 3. Security submissions, damping off -------------------------------

// The same message and source name as the System submission, every other
// text null and no data: what the System record carries, in a Security
// record.
int32_t SubmitSecurity(CLorvan& service, uint32_t sequence) {
  return service.AddSecurityRecordV4(sequence, 2, Message().c_str(), 3, 4, kSource, 5, 6, 7, 0, 0,
                                     1, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, 2, nullptr, 8, 2, nullptr, 9, 10, nullptr, 11,
                                     nullptr, nullptr, nullptr, 0);
}

// Every field given: texts, 64 bytes of data, values and addresses.
int32_t SubmitFullSecurity(CLorvan& service, uint32_t sequence) {
  static const uint8_t value[16] = {9, 8, 7};
  static const std::vector<uint8_t> data(64, 0x42);
  return service.AddSecurityRecordV4(
      sequence, 2, Message().c_str(), 3, 4, "firewall", 5, 6, 7, 0, 0, 1,
      "C:\\Program Files\\App\\app.exe", data.data(), static_cast<int32_t>(data.size()), value,
      value, "rule 17", "outbound", "tcp", 2, value, 8, 2, value, 9, 10, "user", 11, "", "", "",
      1);
}

void WrapSecurity(CLorvan& service) {
  static bool wrapped = false;
  if (wrapped) return;
  Wrap(service, kLvSecurity, [&](uint32_t i) { return SubmitSecurity(service, i); });
  wrapped = true;
}

template <int32_t (*kSubmit)(CLorvan&, uint32_t)>
void BM_Security(benchmark::State& state) {
  CLorvan& service = Service();
  WrapSecurity(service);
  uint32_t sequence = 0;
  for (auto _ : state) {
    if (kSubmit(service, sequence++) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_SecuritySubmission(benchmark::State& state) { BM_Security<&SubmitSecurity>(state); }
void BM_SecuritySubmissionAllFields(benchmark::State& state) {
  BM_Security<&SubmitFullSecurity>(state);
}
BENCHMARK(BM_SecuritySubmission);
BENCHMARK(BM_SecuritySubmissionAllFields);

// The floor of a Security submission: the same two positioned writes as
// the System floor, with the length of the Security line of the same
// message.  Its ratio to the System floor is the share of the Security
// submission's extra cost that its longer line alone explains.
void BM_SecurityFloorTwoWrites(benchmark::State& state) {
  CLorvan& service = Service();
  WrapSecurity(service);
  auto record = std::make_unique<SecurityRecord>();
  if (service.ReadSecurityRecord(lorvan::ServiceTestPeer(service).Header(kLvSecurity).last_record_number,
                                 record.get()) != 0) {
    state.SkipWithError("read failed");
    return;
  }
  TwoWriteFloor(state, "security-floor.log",
                lorvan::logfile::RecordLength(kLvSecurity, record.get()));
}
BENCHMARK(BM_SecurityFloorTwoWrites);

// The writer's share: the same record, built once, written directly.
void BM_SecurityWriteOnly(benchmark::State& state) {
  CLorvan& service = Service();
  WrapSecurity(service);
  SubmitSecurity(service, 0);
  auto record = std::make_unique<SecurityRecord>();
  if (service.ReadSecurityRecord(lorvan::ServiceTestPeer(service).Header(kLvSecurity).last_record_number,
                                 record.get()) != 0) {
    state.SkipWithError("read failed");
    return;
  }
  for (auto _ : state) {
    if (service.WriteWithRetry(kLvSecurity, record.get()) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SecurityWriteOnly);

// ---- 4. the registry check ---------------------------------------------

void BM_SerialNumberCopy(benchmark::State& state) {
  Service();  // the registry file and its variable
  lorvan::SerialNumberCache cache;
  char field[lorvan::kSerialNumberSize];
  for (auto _ : state) {
    cache.CopyTo(field);
    benchmark::DoNotOptimize(field);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SerialNumberCopy);

#if !defined(_WIN32)
void BM_ZeroTimeoutWait(benchmark::State& state) {
  AsInAHost();
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  const int poll = epoll_create1(EPOLL_CLOEXEC);
  epoll_event interest{};
  interest.events = EPOLLIN;
  if (watch < 0 || poll < 0 ||
      inotify_add_watch(watch, Scratch().File("registry.reg").c_str(), IN_MODIFY) < 0 ||
      epoll_ctl(poll, EPOLL_CTL_ADD, watch, &interest) != 0) {
    state.SkipWithError("no inotify watch");
  } else {
    for (auto _ : state) {
      epoll_event ready;
      benchmark::DoNotOptimize(epoll_wait(poll, &ready, 1, 0));
    }
  }
  if (poll >= 0) ::close(poll);
  if (watch >= 0) ::close(watch);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZeroTimeoutWait);
#endif

// ---- system calls ---------------------------------------------------------

// The child run under strace: a wrapped log, then `records` submissions.
int SyscallChild(uint32_t kind, long records) {
  CLorvan& service = Service();
  if (kind == kLvSystem) {
    WrapSystem(service);
    for (long i = 0; i < records; ++i) SubmitSystem(service, static_cast<uint32_t>(i));
  } else {
    WrapSecurity(service);
    for (long i = 0; i < records; ++i) SubmitSecurity(service, static_cast<uint32_t>(i));
  }
  std::fflush(nullptr);
  std::_Exit(0);  // the service's shutdown is not part of the count
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kSystemChildFlag, sizeof kSystemChildFlag - 1) == 0) {
      return SyscallChild(kLvSystem, std::atol(argv[i] + sizeof kSystemChildFlag - 1));
    }
    if (std::strncmp(argv[i], kSecurityChildFlag, sizeof kSecurityChildFlag - 1) == 0) {
      return SyscallChild(kLvSecurity, std::atol(argv[i] + sizeof kSecurityChildFlag - 1));
    }
  }
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  reporter.PrintRatio("packet queueing vs a bare record copy", "BM_BareRecordCopy",
                      "BM_QueuePacket/threads:1/real_time", " of its rate (target >= 0.25)");
  reporter.PrintRatio("AddSystemRecord vs the bare two writes (floor)", "BM_SystemFloorTwoWrites",
                      "BM_SystemSubmission", " (target >= 0.8)");
  reporter.PrintRatio("AddSystemRecord vs spdlog basic_file_sink_mt flush_on(trace)",
                      "BM_SystemSpdlogFlushEveryLine", "BM_SystemSubmission");
  reporter.PrintRatio("AddSecurityRecordV4 (damping off) / AddSystemRecord", "BM_SecuritySubmission",
                      "BM_SystemSubmission", " (target <= 1.35)");
  reporter.PrintRatio("AddSecurityRecordV4 (damping off) vs its own two writes (floor)",
                      "BM_SecurityFloorTwoWrites", "BM_SecuritySubmission");
  reporter.PrintRatio("the Security line's two writes / the System line's",
                      "BM_SecurityFloorTwoWrites", "BM_SystemFloorTwoWrites");
  reporter.PrintRatio("AddSecurityRecordV4 with every field given / AddSystemRecord",
                      "BM_SecuritySubmissionAllFields", "BM_SystemSubmission");
  reporter.PrintRatio("the serial number, registry unchanged, vs one zero-timeout wait on its watch",
                      "BM_SerialNumberCopy", "BM_ZeroTimeoutWait");
  reporter.PrintRatio("one zero-timeout wait on the registry watch / AddSystemRecord",
                      "BM_ZeroTimeoutWait", "BM_SystemSubmission");
  std::printf("System submissions: ");
  lorvan::bench::ReportSyscalls(Scratch(), argv[0], kSystemChildFlag, 10000);
  std::printf("Security submissions: ");
  lorvan::bench::ReportSyscalls(Scratch(), argv[0], kSecurityChildFlag, 10000);
  benchmark::Shutdown();
  return 0;
}
