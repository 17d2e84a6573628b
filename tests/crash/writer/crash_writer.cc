// The kill trials' writer: opens the five logs of a run directory and
// writes records of every kind into them, with the run's changes of size
// and age limits, until it is killed.  Every step goes to the journal
// first (see crash_protocol.h), so the test knows what was acknowledged.
//
//   crash_writer DIRECTORY JOURNAL SEED MODE CLOCK KINDS
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "crash/crash_protocol.h"
#include "lorvan.h"
#include "platform/platform.h"
#include "support/fake_clock.h"
#include "support/generated_records.h"
#include "support/registry_file.h"

namespace lorvan::test::crash {
namespace {

class Journal {
 public:
  explicit Journal(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) {
      std::fprintf(stderr, "cannot create the journal %s\n", path.c_str());
      std::exit(2);
    }
    std::setvbuf(file_, buffer_, _IOFBF, sizeof buffer_);
  }
  // One line, in one write.
  void Line(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) n = 0;
    if (n > static_cast<int>(sizeof line) - 2) n = static_cast<int>(sizeof line) - 2;
    line[n] = '\n';
    std::fwrite(line, 1, static_cast<size_t>(n) + 1, file_);
    std::fflush(file_);
  }

 private:
  std::FILE* file_;
  char buffer_[4096];
};

[[noreturn]] void Fail(Journal& journal, const std::string& what) {
  journal.Line("E %s", what.c_str());
  std::fprintf(stderr, "crash_writer: %s\n", what.c_str());
  std::exit(3);
}

uint64_t FirstNumber(ILorvan* lv, uint32_t kind) {
  uint64_t first = 0;
  lv->GetFirstRecordNumber(kind, &first);
  return first;
}

class Writer {
 public:
  Writer(const WriterArguments& args, Journal& journal)
      : args_(args), journal_(journal), clock_(args.clock, FakeClock::Ticks::kReal), rng_(MixSeed(args.seed, args.clock)) {}

  [[noreturn]] void Run() {
    journal_.Line("O");
    std::string p[kLvKindCount];
    for (uint32_t k = 0; k < kLvKindCount; ++k) p[k] = LogPath(args_.directory, k);
    lv_ = LvCreateLorvan(nullptr, p[0].c_str(), p[1].c_str(), p[2].c_str(), p[3].c_str(),
                         p[4].c_str(), 0);
    if (lv_ == nullptr) Fail(journal_, "no service");
    for (uint32_t k = 0; k < kLvKindCount; ++k) {
      const uint64_t first = FirstNumber(lv_, k);
      const uint64_t last = first + lv_->GetRecordCount(k) - 1;
      next_[k] = last + 1;
      journal_.Line("B %u %" PRIu64 " %" PRIu64 " %u %u", k, last, first, lv_->GetMaxLogSize(k),
                    lv_->GetMaxLogAge(k));
    }
    queued_ = drained_ = next_[kLvPacket] - 1;
    // New logs (or logs whose first writer was killed too soon) get the
    // run's limits.
    for (uint32_t k = 0; k < kLvKindCount; ++k) {
      const uint32_t size = lv_->GetMaxLogSize(k);
      if (size != kPlans[k].large_size && size != kPlans[k].small_size) {
        SetSize(k, kPlans[k].large_size);
      }
      const uint32_t age = lv_->GetMaxLogAge(k);
      if (ChangesAge(args_.mode) && age != kShortAge && age != kLongAge) SetAge(k, kShortAge);
    }
    for (;;) Step();
  }

 private:
  void Tick() {
    const uint64_t step = ClockStep(args_.mode);
    clock_value_ = clock_.Now() + step / 2 + rng_() % step;
  }

  void SetSize(uint32_t kind, uint32_t size) {
    SetLimit('S', 's', kind, size, &ILorvan::SetMaxLogSize, "SetMaxLogSize");
  }
  void SetAge(uint32_t kind, uint32_t days) {
    SetLimit('G', 'g', kind, days, &ILorvan::SetMaxLogAge, "SetMaxLogAge");
  }

  // One limit change (`set`), journalled as `begun` with the clock it runs
  // at and as `done` with its result and the first record number after it.
  void SetLimit(char begun, char done, uint32_t kind, uint32_t value,
                int32_t (ILorvan::*set)(uint32_t, uint32_t), const char* name) {
    if (kind == kLvPacket) WaitForPackets();
    Tick();
    journal_.Line("%c %u %u %" PRIu64, begun, kind, value, clock_value_);
    clock_.Set(clock_value_);
    const int32_t r = (lv_->*set)(value, kind);
    journal_.Line("%c %u %u %d %" PRIu64, done, kind, value, r, FirstNumber(lv_, kind));
    if (r != 0) Fail(journal_, std::string(name) + " gave " + std::to_string(r));
  }

  // Journals the Packet records that have reached the file: the newest
  // queued one is readable once the maintenance thread wrote them all.
  bool CheckPackets() {
    if (queued_ == drained_) return true;
    AnyRecord record(kLvPacket);
    if (ReadRecordNumber(lv_, queued_, &record) != 0) return false;
    drained_ = queued_;
    journal_.Line("D %" PRIu64 " %" PRIu64, drained_, FirstNumber(lv_, kLvPacket));
    last_drain_ = std::chrono::steady_clock::now();
    return true;
  }

  void WaitForPackets() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!CheckPackets()) {
      if (std::chrono::steady_clock::now() > deadline) {
        Fail(journal_, "queued Packet records never reached the file");
      }
      platform::SleepMilliseconds(1);
    }
  }

  // A kind the run writes, System most often, as hosts do.
  uint32_t PickKind() {
    static constexpr uint32_t kWeights[kLvKindCount] = {30, 15, 15, 20, 20};
    uint32_t total = 0;
    for (uint32_t k = 0; k < kLvKindCount; ++k) total += Writes(k) ? kWeights[k] : 0;
    if (total == 0) return kLvSystem;
    uint32_t pick = static_cast<uint32_t>(rng_() % total);
    for (uint32_t k = 0; k < kLvKindCount; ++k) {
      if (!Writes(k)) continue;
      if (pick < kWeights[k]) return k;
      pick -= kWeights[k];
    }
    return kLvSystem;
  }
  bool Writes(uint32_t kind) const { return (args_.kinds >> kind & 1u) != 0; }

  void Step() {
    CheckPackets();
    uint32_t kind = PickKind();
    if (kind == kLvPacket && queued_ - drained_ >= kMaxQueuedPackets) {
      if (std::chrono::steady_clock::now() - last_drain_ > std::chrono::seconds(10)) {
        Fail(journal_, "queued Packet records never reached the file");
      }
      return;  // the queue is full enough: another step
    }
    const uint64_t n = next_[kind];
    if (ChangesSize(args_.mode) && n % kSizeEvery == 0 && size_switched_[kind] != n) {
      size_switched_[kind] = n;
      const uint32_t now = lv_->GetMaxLogSize(kind);
      SetSize(kind, now == kPlans[kind].large_size ? kPlans[kind].small_size
                                                   : kPlans[kind].large_size);
    }
    if (ChangesAge(args_.mode) && n % kAgeEvery == 0 && age_switched_[kind] != n) {
      age_switched_[kind] = n;
      SetAge(kind, lv_->GetMaxLogAge(kind) == kShortAge ? kLongAge : kShortAge);
    }
    AnyRecord record = RecordFor(args_.seed, kind, n);
    Tick();
    journal_.Line("I %u %" PRIu64 " %" PRIu64, kind, n, clock_value_);
    clock_.Set(clock_value_);
    const int32_t r = SubmitRecord(lv_, record);
    journal_.Line("A %u %" PRIu64 " %d %" PRIu64, kind, n, r, FirstNumber(lv_, kind));
    if (r != 0) {
      Fail(journal_, "record " + std::to_string(n) + " of kind " + std::to_string(kind) +
                         " gave " + std::to_string(r));
    }
    ++next_[kind];
    if (kind == kLvPacket) queued_ = n;
  }

  const WriterArguments args_;
  Journal& journal_;
  // The wall clock of the writer: it moves only when the writer moves it, so
  // every record's write time is known.  Tick counts stay real.
  FakeClock clock_;
  std::mt19937_64 rng_;
  ILorvan* lv_ = nullptr;
  uint64_t clock_value_ = 0;
  uint64_t next_[kLvKindCount] = {};
  uint64_t size_switched_[kLvKindCount] = {};
  uint64_t age_switched_[kLvKindCount] = {};
  uint64_t queued_ = 0;
  uint64_t drained_ = 0;
  std::chrono::steady_clock::time_point last_drain_ = std::chrono::steady_clock::now();
};

}  // namespace
}  // namespace lorvan::test::crash

int main(int argc, char** argv) {
  using namespace lorvan::test::crash;
  if (argc != 7) {
    std::fprintf(stderr, "usage: crash_writer DIRECTORY JOURNAL SEED MODE CLOCK KINDS\n");
    return 2;
  }
  WriterArguments args;
  args.directory = argv[1];
  args.journal = argv[2];
  args.seed = std::strtoull(argv[3], nullptr, 10);
  args.mode = static_cast<Mode>(std::strtoul(argv[4], nullptr, 10) % kModeCount);
  args.clock = std::strtoull(argv[5], nullptr, 10);
  args.kinds = static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 10));
  // A short maintenance tick: queued Packet records reach the file at once.
  lorvan::test::ScopedRegistryFile registry(
      args.directory + "/settings.reg",
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Keldane\\PXA]\r\n"
      "\"DamperControlSleepMS\"=dword:00000001\r\n");
  Journal journal(args.journal);
  Writer writer(args, journal);
  writer.Run();
}
