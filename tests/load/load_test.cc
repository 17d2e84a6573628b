// The load test: sixteen threads submit records of all five kinds, with
// damping on for Security, Traffic and Audit, while other threads read by
// number, flush the dampers, change size and age limits (without cutting:
// the logs are large enough never to wrap, and the limits stay above what
// they hold), switch logging off and on, ask for total counts, and
// extension producers and a consumer work on two technology extensions.
//
// Afterwards every log passes the check of `lorvan check`, every record reads
// back intact, and nothing is lost: per kind, the submissions the service
// accepted equal the records written plus the repeats folded into them.
// Folded repeats are counted from the repeat counts of Security and
// Traffic records, and from the host compare function's matches for Audit
// records, which carry no count (every match folds one record).  The
// consumer receives every extension entry that was accepted, whole, once
// and in each producer's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "logfile/log_check.h"
#include "lorvan.h"
#include "support/extension_list.h"
#include "support/generated_records.h"
#include "support/registry_file.h"
#include "support/service_in_dir.h"
#include "support/temp_dir.h"
#include "support/test_budget.h"

namespace lorvan::test {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kKindNames[kLvKindCount] = {"System", "Security", "Traffic", "Packet", "Audit"};
const char* const kLogNames[kLvKindCount] = {"sys.log", "sec.log", "tra.log", "pkt.log", "aud.log"};

constexpr int kSubmitters = 16;
constexpr uint32_t kClasses = 8;  // similarity classes of the damped kinds
// Limits far above what the logs will hold: nothing wraps or is cut.  The
// size thread switches between the two.
constexpr uint32_t kLargeSize = 192u << 20;
constexpr uint32_t kOtherLargeSize = kLargeSize - 4096;
constexpr uint32_t kExtensionSize = 16384;  // small: the extension files wrap

struct LoadBudget {
  double seconds;
  double submissions_per_second;  // per submitting thread
};

LoadBudget Budget() {
  LoadBudget b;
  b.seconds = kWindowsBuild ? 8 : (kSanitizedBuild ? 12 : 25);
  b.submissions_per_second = kWindowsBuild ? 100 : (kSanitizedBuild ? 250 : 600);
  b.seconds = EnvNumber("LORVAN_LOAD_SECONDS", b.seconds);
  b.submissions_per_second = EnvNumber("LORVAN_LOAD_RATE", b.submissions_per_second);
  return b;
}

// ---- the host's compare functions ----------------------------------------

std::atomic<uint64_t> g_matches[kLvKindCount];

template <typename Record>
int32_t SameClass(const void* first, const void* second, uint32_t kind) {
  const uint32_t a = static_cast<const Record*>(first)->code4;
  const uint32_t b = static_cast<const Record*>(second)->code4;
  if (a == 0 || a != b) return 0;
  g_matches[kind].fetch_add(1, std::memory_order_relaxed);
  return 1;
}
int32_t SameSecurity(const void* a, const void* b) { return SameClass<SecurityRecord>(a, b, 1); }
int32_t SameTraffic(const void* a, const void* b) { return SameClass<TrafficRecord>(a, b, 2); }
int32_t SameAudit(const void* a, const void* b) { return SameClass<AuditRecord>(a, b, 4); }

// ---- extensions ----------------------------------------------------------

const char* const kExtensions[] = {"alpha", "beta"};
constexpr int kProducersPerExtension = 2;
constexpr int kProducers = 2 * kProducersPerExtension;

// Entry `seq` of producer `p`: mostly short, now and then long, never a
// line end.
std::string EntryData(int producer, uint32_t seq) {
  uint32_t h = (seq + 1) * 2654435761u ^ static_cast<uint32_t>(producer) * 40503u;
  h ^= h >> 13;
  const size_t length = 12 + (h % 9 == 0 ? 300 + h % 900 : h % 90);
  std::string data(length, '.');
  const int n = std::snprintf(data.data(), length, "%d:%u:", producer, seq);
  for (size_t i = static_cast<size_t>(n); i < length; ++i) {
    data[i] = static_cast<char>('a' + (h + i) % 26);
  }
  return data;
}

// ---- counts --------------------------------------------------------------

struct KindCounts {
  std::atomic<uint64_t> attempted{0};  // Add calls
  std::atomic<uint64_t> refused{0};    // Packet records the full queue refused
};

struct Failures {
  std::atomic<uint64_t> count{0};
  std::mutex mutex;
  std::vector<std::string> first;
  void Add(const std::string& what) {
    if (count.fetch_add(1) >= 10) return;
    std::lock_guard<std::mutex> lock(mutex);
    first.push_back(what);
  }
};

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& m : g_matches) m.store(0);
    registry_ = std::make_unique<ScopedRegistryFile>(
        dir_.path("settings.reg"),
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Keldane\\PXA]\r\n"
        "\"DamperControlSleepMS\"=dword:00000001\r\n");
  }

  std::string LogPath(uint32_t kind) const { return dir_.path(kLogNames[kind]); }

  // ---- the threads ----

  void Submitter(int thread, double rate) {
    std::mt19937_64 rng(MixSeed(seed_, static_cast<uint64_t>(thread)));
    const auto interval = std::chrono::duration<double>(1.0 / rate);
    auto next = Clock::now();
    for (uint32_t seq = 0; !stop_.load(std::memory_order_relaxed); ++seq) {
      const uint32_t kind = static_cast<uint32_t>(rng() % kLvKindCount);
      RecordRecipe recipe;
      recipe.seed = rng();
      recipe.tag_a = static_cast<uint32_t>(thread + 1);
      recipe.tag_b = seq;
      recipe.min_length = 0;
      recipe.max_length = 400 + (kind == kLvSecurity ? 100 : 0);
      // Three in four records of a damped kind are like some others.
      recipe.alike = rng() % 4 != 0 ? 1 + static_cast<uint32_t>(rng() % kClasses) : 0;
      const AnyRecord record = MakeRecord(kind, recipe);
      kinds_[kind].attempted.fetch_add(1, std::memory_order_relaxed);
      const int32_t r = SubmitRecord(lv_, record);
      if (kind == kLvPacket && r == -109) {
        kinds_[kind].refused.fetch_add(1, std::memory_order_relaxed);
      } else if (r != 0) {
        failures_.Add(std::string(kKindNames[kind]) + " submission gave " + std::to_string(r));
      }
      next += std::chrono::duration_cast<Clock::duration>(interval);
      std::this_thread::sleep_until(next);  // the pace of a busy host
    }
  }

  void Reader(int thread) {
    std::mt19937_64 rng(MixSeed(seed_, 100 + static_cast<uint64_t>(thread)));
    while (!stop_.load(std::memory_order_relaxed)) {
      const uint32_t kind = static_cast<uint32_t>(rng() % kLvKindCount);
      uint64_t first = 0;
      if (lv_->GetFirstRecordNumber(kind, &first) != 0 || first != 1) {
        failures_.Add(std::string(kKindNames[kind]) + ": first record number " +
                      std::to_string(first) + ", nothing was to be dropped");
      }
      const uint32_t count = lv_->GetRecordCount(kind);
      AnyRecord record(kind);
      if (count > 0) {
        const uint64_t n = 1 + rng() % count;
        const int32_t r = ReadRecordNumber(lv_, n, &record);
        if (r != 0 || !ChecksumHolds(record) || TagA(record) == 0 || TagA(record) > kSubmitters) {
          failures_.Add(std::string(kKindNames[kind]) + " record " + std::to_string(n) +
                        " read with " + std::to_string(r) + (r == 0 ? ", damaged" : ""));
        }
        reads_.fetch_add(1, std::memory_order_relaxed);
      }
      // Past the file's newest record the extended readers reach into the
      // damper; a write in between may move the boundary (then -1 or -104).
      if (kind == kLvSecurity || kind == kLvTraffic) {
        const uint64_t n = count + 1 + rng() % 3;
        const int32_t r = kind == kLvSecurity
                              ? lv_->ReadSecurityRecordEx(n, &record.as<SecurityRecord>())
                              : lv_->ReadTrafficRecordEx(n, &record.as<TrafficRecord>());
        if (r == 0 && !ChecksumHolds(record)) {
          failures_.Add(std::string(kKindNames[kind]) + " held record " + std::to_string(n) +
                        " damaged");
        }
      }
    }
  }

  void Maintainer(int role) {
    std::mt19937_64 rng(MixSeed(seed_, 200 + static_cast<uint64_t>(role)));
    bool other = false;
    while (!stop_.load(std::memory_order_relaxed)) {
      const uint32_t kind = static_cast<uint32_t>(rng() % kLvKindCount);
      switch (role) {
        case 0: {  // damper flushes, of every kind (0 and 3 do nothing)
          lv_->FlushDamper(kind);
          std::this_thread::sleep_for(std::chrono::milliseconds(3));
          break;
        }
        case 1: {  // size limits: each change rewrites the log, keeping every record
          other = !other;
          const int32_t r = lv_->SetMaxLogSize(other ? kOtherLargeSize : kLargeSize, kind);
          if (r != 0) failures_.Add("SetMaxLogSize gave " + std::to_string(r));
          size_changes_.fetch_add(1, std::memory_order_relaxed);
          std::this_thread::sleep_for(std::chrono::milliseconds(150));
          break;
        }
        case 2: {  // age limits: lowering one walks the log; every record is of today
          other = !other;
          const int32_t r = lv_->SetMaxLogAge(other ? 29 : 30, kind);
          if (r != 0) failures_.Add("SetMaxLogAge gave " + std::to_string(r));
          age_changes_.fetch_add(1, std::memory_order_relaxed);
          std::this_thread::sleep_for(std::chrono::milliseconds(40));
          break;
        }
        case 3: {  // logging switched off for a moment
          static constexpr uint32_t kSwitched[] = {kLvSystem, kLvSecurity, kLvTraffic, kLvAudit};
          const uint32_t k = kSwitched[rng() % 4];
          if (lv_->SetLogEnabled(0, k) != 0 || lv_->IsLogEnabled(k) != 0) {
            failures_.Add("SetLogEnabled(0) did not take");
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          if (lv_->SetLogEnabled(1, k) != 0 || lv_->IsLogEnabled(k) != 1) {
            failures_.Add("SetLogEnabled(1) did not take");
          }
          switches_.fetch_add(1, std::memory_order_relaxed);
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          break;
        }
        default: {  // totals never exceed what was accepted
          const uint64_t total = lv_->GetTotalRecordCount(kind);
          uint64_t counters[kLvKindCount] = {};
          lv_->GetRecordCounters(counters, sizeof counters);
          if (total > counters[kind]) {
            failures_.Add(std::string(kKindNames[kind]) + ": total count " +
                          std::to_string(total) + " above " + std::to_string(counters[kind]) +
                          " accepted");
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          break;
        }
      }
    }
  }

  void Producer(int producer) {
    const char* name = kExtensions[producer / kProducersPerExtension];
    uint32_t seq = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
      // A burst, then a pause.
      for (int i = 0; i < 20 && !stop_.load(std::memory_order_relaxed); ++i) {
        const std::string data = EntryData(producer, seq);
        const int32_t r = lv_->AddExtensionRecord(
            name, 0, 0, static_cast<uint32_t>(producer) << 24 | seq,
            static_cast<uint32_t>(data.size()), reinterpret_cast<const uint8_t*>(data.data()));
        if (r == 0) {
          ++seq;
        } else if (r == -102) {
          ++refused_entries_;
          break;  // full until the consumer reads on
        } else {
          failures_.Add("AddExtensionRecord gave " + std::to_string(r));
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    accepted_entries_[producer] = seq;
  }

  // Reads the next entry of the extension; false when there was none.
  bool ConsumeOne(ITechnologyExtension* ext, std::vector<char>& buffer) {
    uint64_t size = buffer.size();
    int32_t r = ext->ReadRecord(static_cast<uint32_t>(ext->GetLastReadIndex() + 1),
                                buffer.data(), &size);
    if (r == -107) {
      size = buffer.size();
      r = ext->ReadRecord(0, buffer.data(), &size);
    }
    if (r == 8) return false;
    if (r != 0) {
      failures_.Add("ReadRecord gave " + std::to_string(r));
      return false;
    }
    const std::string line(buffer.data(), size);
    unsigned code = 0;
    if (line.size() < 71 || std::sscanf(line.c_str() + 60, "%8x", &code) != 1) {
      failures_.Add("extension entry of " + std::to_string(line.size()) + " bytes: no code");
      return true;
    }
    const int producer = static_cast<int>(code >> 24);
    const uint32_t seq = code & 0xffffff;
    if (producer >= kProducers || std::string(kExtensions[producer / kProducersPerExtension]) !=
                                      ext->GetName()) {
      failures_.Add("extension entry of an unknown producer");
      return true;
    }
    if (seq != received_entries_[producer]) {
      failures_.Add("producer " + std::to_string(producer) + ": entry " + std::to_string(seq) +
                    " received where " + std::to_string(received_entries_[producer]) +
                    " was next");
    }
    const std::string data = EntryData(producer, seq);
    if (line.size() != 71 + data.size() || line.compare(69, data.size(), data) != 0 ||
        line.compare(69 + data.size(), 2, "\r\n") != 0) {
      failures_.Add("producer " + std::to_string(producer) + ": entry " + std::to_string(seq) +
                    " not whole");
    }
    received_entries_[producer] = seq + 1;
    return true;
  }

  void Consumer(ITechnologyExtension* const (&exts)[2]) {
    std::vector<char> buffer(1 << 16);
    while (!producers_done_.load()) {
      bool any = false;
      for (ITechnologyExtension* ext : exts) any = ConsumeOne(ext, buffer) || any;
      if (!any) std::this_thread::yield();
    }
    // What the producers left.
    for (ITechnologyExtension* ext : exts) {
      while (ConsumeOne(ext, buffer)) {
      }
    }
  }

  TempDir dir_;
  std::unique_ptr<ScopedRegistryFile> registry_;
  ILorvan* lv_ = nullptr;
  uint64_t seed_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> producers_done_{false};
  KindCounts kinds_[kLvKindCount];
  Failures failures_;
  std::atomic<uint64_t> reads_{0};
  std::atomic<uint64_t> size_changes_{0};
  std::atomic<uint64_t> age_changes_{0};
  std::atomic<uint64_t> switches_{0};
  std::atomic<uint64_t> refused_entries_{0};
  uint32_t accepted_entries_[kProducers] = {};
  uint32_t received_entries_[kProducers] = {};
};

TEST_F(LoadTest, NothingLostUnderConcurrentUse) {
  const LoadBudget budget = Budget();
  seed_ = std::random_device{}();
  std::printf("load: seed %" PRIu64 ", %.0f s, %d submitting threads at %.0f records/s each\n",
              seed_, budget.seconds, kSubmitters, budget.submissions_per_second);

  lv_ = CreateServiceIn(dir_);
  ASSERT_NE(lv_, nullptr);
  // The extension files take the Security log's size when they are made.
  ASSERT_EQ(lv_->SetMaxLogSize(kExtensionSize, kLvSecurity), 0);
  ExtensionList list({ExtensionDescription{kExtensions[0], 0, 0, "ext-alpha"},
                      ExtensionDescription{kExtensions[1], 0, 0, "ext-beta"}});
  const std::string prefix = dir_.str() + "/";
  ASSERT_EQ(lv_->CreateExtensionMap(&list, prefix.c_str()), 0);
  ITechnologyExtensionMap* map = nullptr;
  ASSERT_EQ(lv_->GetExtensionMap(&map), 0);
  ITechnologyExtension* exts[2] = {};
  for (int e = 0; e < 2; ++e) {
    ASSERT_EQ(map->FindExtension(kExtensions[e], &exts[e]), 0);
    ASSERT_TRUE(exts[e]->IsOpen());
  }
  for (uint32_t k = 0; k < kLvKindCount; ++k) ASSERT_EQ(lv_->SetMaxLogSize(kLargeSize, k), 0);
  ASSERT_EQ(lv_->ConfigureDamper(1, 2, 1, kLvSecurity, &SameSecurity), 0);
  ASSERT_EQ(lv_->ConfigureDamper(1, 2, 1, kLvTraffic, &SameTraffic), 0);
  ASSERT_EQ(lv_->ConfigureDamper(1, 2, 1, kLvAudit, &SameAudit), 0);

  const auto start = Clock::now();
  std::vector<std::thread> workers;
  std::vector<std::thread> producers;
  for (int t = 0; t < kSubmitters; ++t) {
    workers.emplace_back([this, t, &budget] { Submitter(t, budget.submissions_per_second); });
  }
  for (int t = 0; t < 2; ++t) workers.emplace_back([this, t] { Reader(t); });
  for (int role = 0; role < 5; ++role) workers.emplace_back([this, role] { Maintainer(role); });
  for (int p = 0; p < kProducers; ++p) producers.emplace_back([this, p] { Producer(p); });
  std::thread consumer([this, &exts] { Consumer(exts); });

  while (Clock::now() - start < std::chrono::duration<double>(budget.seconds) &&
         failures_.count.load() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop_.store(true);
  for (std::thread& t : workers) t.join();
  for (std::thread& t : producers) t.join();
  producers_done_.store(true);
  consumer.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  // Everything held goes to the files: the dampers now, the packet queue
  // when the service ends.
  for (uint32_t k : {kLvSecurity, kLvTraffic, kLvAudit}) lv_->FlushDamper(k);
  uint64_t accepted[kLvKindCount] = {};
  ASSERT_EQ(lv_->GetRecordCounters(accepted, sizeof accepted), 0);
  lv_->DeleteExtensionMap();
  LvDeleteLorvan(lv_);
  lv_ = nullptr;

  for (const std::string& f : failures_.first) ADD_FAILURE() << f;
  EXPECT_EQ(failures_.count.load(), 0u) << "failures while the threads ran";

  // The check of `lorvan check`.
  for (uint32_t k = 0; k < kLvKindCount; ++k) {
    const logfile::Problems problems = logfile::CheckLogFile(LogPath(k));
    for (size_t i = 0; i < problems.size() && i < 5; ++i) {
      ADD_FAILURE() << LogPath(k) << " at " << problems[i].offset << ": " << problems[i].what;
    }
    EXPECT_TRUE(problems.empty()) << LogPath(k) << ": " << problems.size() << " problems";
  }

  // Every record, read back by number from a new service.
  ILorvan* lv = CreateServiceIn(dir_);
  ASSERT_NE(lv, nullptr);
  std::printf("load: %.1f s; %" PRIu64 " reads, %" PRIu64 " size and %" PRIu64
              " age limit changes, %" PRIu64 " logging switches\n",
              seconds, reads_.load(), size_changes_.load(), age_changes_.load(),
              switches_.load());
  // Submitted: accepted by the service (the logging switch on).
  std::printf("load: %-8s %10s %10s %10s %10s %10s\n", "kind", "attempted", "submitted",
              "written", "folded", "lost");
  for (uint32_t k = 0; k < kLvKindCount; ++k) {
    uint64_t first = 0;
    EXPECT_EQ(lv->GetFirstRecordNumber(k, &first), 0);
    EXPECT_EQ(first, 1u) << kKindNames[k] << ": a record was dropped";
    const uint32_t written = lv->GetRecordCount(k);
    uint64_t folded = 0;
    std::set<std::pair<uint32_t, uint32_t>> seen;
    AnyRecord record(k);
    uint64_t bad = 0;
    for (uint64_t n = 1; n <= written; ++n) {
      const int32_t r = ReadRecordNumber(lv, n, &record);
      if (r != 0 || !ChecksumHolds(record) ||
          !seen.insert({TagA(record), TagB(record)}).second) {
        if (bad++ == 0) {
          ADD_FAILURE() << kKindNames[k] << " record " << n << ": result " << r
                        << (r == 0 ? ", damaged or a second copy" : "");
        }
        continue;
      }
      folded += RepeatCount(record) - 1;
    }
    EXPECT_EQ(bad, 0u) << kKindNames[k] << ": records that did not read back intact";
    // Audit records carry no repeat count: every match of the compare
    // function folded one record.
    if (k == kLvAudit) folded = g_matches[kLvAudit].load();
    if (k == kLvSecurity) {
      EXPECT_EQ(folded, g_matches[kLvSecurity].load())
          << "Security: repeat counts differ from the compare function's matches";
    }
    const int64_t lost = static_cast<int64_t>(accepted[k]) - static_cast<int64_t>(written) -
                         static_cast<int64_t>(folded);
    std::printf("load: %-8s %10" PRIu64 " %10" PRIu64 " %10u %10" PRIu64 " %10" PRId64 "\n",
                kKindNames[k], kinds_[k].attempted.load(), accepted[k], written, folded, lost);
    EXPECT_EQ(lost, 0) << kKindNames[k] << ": submissions lost";
    EXPECT_GT(written, 0u) << kKindNames[k];
    if (k != kLvSystem && k != kLvPacket) {
      EXPECT_GT(folded, 0u) << kKindNames[k] << ": nothing was folded";
    }
    EXPECT_EQ(kinds_[k].refused.load(), 0u) << kKindNames[k] << ": refused submissions";
  }
  LvDeleteLorvan(lv);

  // The extension files: their header shows every entry read, and the
  // entries lie inside the size limit.
  for (const char* part : {"ext-alpha.log", "ext-beta.log"}) {
    const std::string path = dir_.path(part);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr) << path;
    unsigned limit = 0, free_bytes = 0, slots = 0, last_read = 0, last_written = 0, age = 0;
    EXPECT_EQ(std::fscanf(file, "%8x\t%8x\t%8x\t%8x\t%8x\t%8x", &limit, &free_bytes, &slots,
                          &last_read, &last_written, &age),
              6)
        << path;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    EXPECT_EQ(limit, kExtensionSize) << path;
    EXPECT_EQ(last_read, last_written) << path << ": entries left unread";
    EXPECT_EQ(free_bytes, limit) << path << ": unread bytes counted";
    EXPECT_LE(size, static_cast<long>(limit)) << path;
  }

  uint64_t accepted_entries = 0;
  for (int p = 0; p < kProducers; ++p) {
    accepted_entries += accepted_entries_[p];
    EXPECT_EQ(received_entries_[p], accepted_entries_[p])
        << "producer " << p << ": entries accepted and not received";
  }
  std::printf("load: extensions: %" PRIu64 " entries accepted and received, %" PRIu64
              " refused while full\n",
              accepted_entries, refused_entries_.load());
  std::fflush(stdout);
}

}  // namespace
}  // namespace lorvan::test
