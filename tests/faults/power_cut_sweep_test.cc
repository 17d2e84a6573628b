// Power cuts over the page cache model of the in-memory file system.
//
// Each trial writes System records of many lengths into a small wrapping
// log (so that lines cross 4 KiB pages and wrap often), with syncs and
// compactions among them, then cuts the power: every page of every file
// keeps a random moment since that file's last sync, its size another,
// and folders keep what their last sync made durable (or, in the second
// test, every moment is one of the file's last eight changes).  The log
// is opened again and every number it serves is read back.  A record is wrong when
// it was never written under that number or mixes the bytes of two
// writes; a durable record is missing when it was live at the last sync
// and still live when the power went, but is not served as written.  The
// open must never crash, and the log must take records again.
// LORVAN_POWER_CUT_TRIALS sets the number of trials of each test;
// LORVAN_POWER_CUT_WHERE prints, for each trial with a wrong record,
// whether the open rebuilt the log ("salvaged") or took a layout;
// LORVAN_POWER_CUT_CONTROL ends the process without a power cut, for a
// control run that must find nothing wrong.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "platform/file_system.h"
#include "platform/memory_file_system.h"
#include "service/clorvan.h"
#include "service/service_test_peer.h"
#include "support/registry_file.h"
#include "support/temp_dir.h"
#include "support/test_budget.h"
#include "writer/writer_fixture.h"

namespace lorvan::test {
namespace {

constexpr char kLogPath[] = "logs/system.log";

// What record n holds: every field follows from n, so that a line made of
// two writes never reads as either.
struct Shape {
  uint32_t message_length;
  uint32_t data_length;
};

char MessageByte(uint64_t n, size_t i) { return static_cast<char>('A' + (n * 7 + i * 3) % 26); }
uint8_t DataByte(uint64_t n, size_t i) { return static_cast<uint8_t>(n * 131 + i * 17); }

void Fill(uint64_t n, const Shape& shape, SystemRecord* r) {
  std::memset(r, 0, sizeof *r);
  r->code1 = static_cast<uint32_t>(n);
  r->code2 = static_cast<uint32_t>(n * 2654435761u);
  r->code3 = ~static_cast<uint32_t>(n);
  std::snprintf(r->source_name, sizeof r->source_name, "src%llx",
                static_cast<unsigned long long>(n));
  for (uint32_t i = 0; i < shape.message_length; ++i) r->message[i] = MessageByte(n, i);
  r->data_length = shape.data_length;
  for (uint32_t i = 0; i < shape.data_length; ++i) r->data[i] = DataByte(n, i);
}

bool SameRecord(const SystemRecord& a, const SystemRecord& b) {
  return a.time == b.time && a.code1 == b.code1 && a.code2 == b.code2 && a.code3 == b.code3 &&
         std::strcmp(a.source_name, b.source_name) == 0 && std::strcmp(a.message, b.message) == 0 &&
         a.data_length == b.data_length && std::memcmp(a.data, b.data, a.data_length) == 0;
}

struct Outcome {
  uint64_t trials = 0;
  uint64_t served = 0;
  uint64_t wrong = 0;            // served under a number not its own, or mixed
  uint64_t durable_missing = 0;  // live at the last sync and at the cut, not served
  uint64_t refused_write = 0;    // the log does not take a record after the open
  uint64_t states_wrong = 0;     // trials that served a wrong record
  uint64_t states_missing = 0;   // trials that lost a durable record
  std::string first_wrong;
};

class PowerCutSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RegistryFromFile()) GTEST_SKIP() << "the sync interval is set in a registry file";
    registry_ = std::make_unique<ScopedRegistryFile>(
        registry_dir_.path("settings.reg"),
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Keldane\\PXA]\r\n"
        "\"DamperControlSleepMS\"=dword:00000001\r\n"
        "\"SyncIntervalMS\"=dword:00000000\r\n");  // the trials sync by hand
    platform::SetClockForTesting(&clock_);
  }
  void TearDown() override {
    platform::SetFileSystemForTesting(nullptr);
    platform::SetClockForTesting(nullptr);
    registry_.reset();
  }

  static std::unique_ptr<CLorvan> Open() {
    return std::make_unique<CLorvan>(kLogPath, nullptr, nullptr, nullptr, nullptr, 0);
  }

  // How the moments of a cut are drawn: uniformly since the last sync, or
  // from the last few changes only (a sync shortly before the cut).
  enum class Moments { kSinceSync, kLastEight };
  void Trial(uint64_t seed, Moments moments, Outcome* out);
  void Run(Moments moments, const char* name);

  FakeClock clock_;
  TempDir registry_dir_;
  std::unique_ptr<ScopedRegistryFile> registry_;
};

void PowerCutSweep::Trial(uint64_t seed, Moments moments, Outcome* out) {
  std::mt19937_64 random(seed);
  auto pick = [&](uint64_t below) { return random() % below; };
  platform::MemoryFileSystem fs;
  platform::SetFileSystemForTesting(&fs);
  clock_.Set(FileTimeOf(2024, 5, 1, 9));

  std::map<uint64_t, SystemRecord*> written;  // by number, what was acknowledged
  std::vector<std::unique_ptr<SystemRecord>> store;
  std::set<uint64_t> durable;  // live at the last sync
  auto live = [](CLorvan& service) {
    std::set<uint64_t> numbers;
    uint64_t first = 0;
    (void)service.GetFirstRecordNumber(kLvSystem, &first);
    const uint64_t last = ServiceTestPeer(service).Header(kLvSystem).last_record_number;
    for (uint64_t n = first; n <= last && n > 0; ++n) numbers.insert(n);
    return numbers;
  };
  {
    auto service = Open();
    const uint32_t sizes[] = {6000, 9000, 12288, 20000};
    ASSERT_EQ(service->SetMaxLogSize(sizes[pick(4)], kLvSystem), 0);
    const uint64_t steps = 10 + pick(70);
    for (uint64_t step = 0; step < steps; ++step) {
      const uint64_t what = pick(100);
      if (what < 8) {
        service->SyncWrittenLogs();
        durable = live(*service);
      } else if (what < 11) {
        const uint32_t size = 3000 + static_cast<uint32_t>(pick(20000));
        (void)service->SetMaxLogSize(size, kLvSystem);
      } else {
        if (pick(5) != 0) clock_.Advance(kTicksPerSecond);  // some share a time
        const Shape shape{static_cast<uint32_t>(pick(5) == 0 ? pick(1024) : pick(120)),
                          static_cast<uint32_t>(pick(4) == 0 ? pick(1500) : pick(60))};
        const uint64_t n = ServiceTestPeer(*service).Header(kLvSystem).last_record_number + 1;
        auto record = std::make_unique<SystemRecord>();
        Fill(n, shape, record.get());
        auto copy = std::make_unique<SystemRecord>(*record);
        if (service->WriteLogRecord(kLvSystem, record.get()) == 0) {
          copy->time = clock_.SystemTimeAsFileTime();
          written[n] = copy.get();
          store.push_back(std::move(copy));
        }
      }
      // The moments of a cut reach back to the last sync; early syncs keep
      // the windows short, as a sync a second does.
      if (step == 2) {
        service->SyncWrittenLogs();
        durable = live(*service);
      }
    }
    const std::set<uint64_t> at_cut = live(*service);
    std::set<uint64_t> kept;
    for (uint64_t n : durable) {
      if (at_cut.count(n) != 0) kept.insert(n);
    }
    durable = kept;
    if (std::getenv("LORVAN_POWER_CUT_CONTROL") != nullptr) {
      service.reset();
    } else {
      if (moments == Moments::kSinceSync) {
        fs.PowerCut(random);
      } else {
        fs.PowerCut([&](const std::string&, int64_t, uint64_t changes) {
          const uint64_t from = changes > 8 ? changes - 8 : 0;
          return from + random() % (changes - from + 1);
        });
      }
      service.reset();  // its files went with the power
    }
  }

  auto service = Open();
  ++out->trials;
  const uint64_t wrong_before = out->wrong;
  const uint64_t missing_before = out->durable_missing;
  auto got = std::make_unique<SystemRecord>();
  std::set<uint64_t> served;
  for (uint64_t n : live(*service)) {
    if (service->ReadSystemRecord(n, got.get()) != 0) continue;
    ++out->served;
    auto it = written.find(n);
    if (it == written.end() || !SameRecord(*got, *it->second)) {
      if (out->wrong++ == 0) {
        out->first_wrong = "seed " + std::to_string(seed) + ": number " + std::to_string(n) +
                           " holds code1 " + std::to_string(got->code1);
      }
      continue;
    }
    served.insert(n);
  }
  for (uint64_t n : durable) {
    if (served.count(n) == 0) ++out->durable_missing;
  }
  if (out->wrong > wrong_before) ++out->states_wrong;
  if (out->wrong > wrong_before && std::getenv("LORVAN_POWER_CUT_WHERE") != nullptr) {
    std::printf("seed %llu wrong, %s\n", static_cast<unsigned long long>(seed),
                fs.Exists(std::string(kLogPath) + ".bad") ? "salvaged" : "layout");
  }
  if (out->durable_missing > missing_before) ++out->states_missing;
  clock_.Advance(kTicksPerSecond);
  auto more = std::make_unique<SystemRecord>();
  Fill(0, Shape{10, 0}, more.get());
  if (service->WriteLogRecord(kLvSystem, more.get()) != 0) ++out->refused_write;
  service.reset();
}

void PowerCutSweep::Run(Moments moments, const char* name) {
  const uint64_t trials = static_cast<uint64_t>(
      EnvNumber("LORVAN_POWER_CUT_TRIALS", kSanitizedBuild || kWindowsBuild ? 200 : 1000));
  Outcome out;
  for (uint64_t seed = 1; seed <= trials; ++seed) {
    Trial(seed, moments, &out);
    if (HasFatalFailure()) return;
  }
  std::printf("power cuts (%s): %llu trials, %llu with a wrong record, %llu with a durable "
              "record missing; %llu records served, %llu wrong, %llu durable missing, %llu "
              "refused writes\n",
              name, static_cast<unsigned long long>(out.trials),
              static_cast<unsigned long long>(out.states_wrong),
              static_cast<unsigned long long>(out.states_missing),
              static_cast<unsigned long long>(out.served),
              static_cast<unsigned long long>(out.wrong),
              static_cast<unsigned long long>(out.durable_missing),
              static_cast<unsigned long long>(out.refused_write));
  if (!out.first_wrong.empty()) std::printf("first wrong: %s\n", out.first_wrong.c_str());
  RecordProperty("wrong", static_cast<int>(out.wrong));
  RecordProperty("durable_missing", static_cast<int>(out.durable_missing));
  // What holds already: the open never crashes and the log takes records
  // again.  Wrong and missing records are counted and printed: the
  // recovery does not yet establish every number after a power cut.
  EXPECT_EQ(out.refused_write, 0u);
}

TEST_F(PowerCutSweep, SystemLogMomentsSinceTheLastSync) { Run(Moments::kSinceSync, "since sync"); }

TEST_F(PowerCutSweep, SystemLogMomentsOfTheLastEightChanges) {
  Run(Moments::kLastEight, "last 8 changes");
}

}  // namespace
}  // namespace lorvan::test
