// Power cuts: a producer writes entries and a consumer reads them from a
// circular log on the in-memory file system, the file is synced now and
// then (as the maintenance thread does), and after every step the power is
// cut many times over, each page of the file as at a random moment since
// its last sync and its size as at another.  The reopened log must give
// its consumer
//  - every entry accepted before the last sync and not consumed before it,
//    once and in order;
//  - again, perhaps, only entries consumed after the last sync;
//  - never an entry out of order, nor one that was not accepted;
// and its open must never fail.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "extension/circular_log_file.h"
#include "extension/entry_line.h"
#include "extension/log_fixture.h"
#include "platform/memory_file_system.h"

namespace {

using lorvan::extension::CircularLogFile;
using lorvan::extension::EntrySync;
using lorvan::extension::FormatHeader;
using lorvan::extension::FormatPrefix;
using lorvan::extension::HeaderFields;
using lorvan::platform::File;
using lorvan::platform::MemoryFileSystem;
using lorvan::platform::SharedOpen;
using lorvan::test::EntryCode;
using lorvan::test::EntryData;
using lorvan::test::FakeClock;
using lorvan::test::kFixedNow;

constexpr const char* kPath = "ext/tech.log";

// A file that counts the syncs made through it.
class CountingFile : public File {
 public:
  explicit CountingFile(std::unique_ptr<File> file) : file_(std::move(file)) {}
  int64_t ReadAt(uint64_t offset, void* data, size_t size) override {
    return file_->ReadAt(offset, data, size);
  }
  bool WriteAt(uint64_t offset, const void* data, size_t size) override {
    return file_->WriteAt(offset, data, size);
  }
  int64_t Size() override { return file_->Size(); }
  bool Truncate(uint64_t size) override { return file_->Truncate(size); }
  bool Sync() override {
    ++syncs_;
    return file_->Sync();
  }
  uint64_t syncs() const { return syncs_; }

 private:
  std::unique_ptr<File> file_;
  uint64_t syncs_ = 0;
};

// Reads the entry after the last read one, as a consumer does.
int32_t ReadNext(CircularLogFile& log, std::string* line) {
  std::vector<char> buffer(1 << 14);
  uint64_t size = buffer.size();
  const int64_t next = log.GetLastReadIndex() + 1;
  int32_t result = log.ReadEntry(static_cast<uint32_t>(next), buffer.data(), &size);
  if (result == -107) {
    size = buffer.size();
    result = log.ReadEntry(0, buffer.data(), &size);
  }
  if (result == 0) line->assign(buffer.data(), size);
  return result;
}

// What the consumer must get from a file cut at one moment.
struct Expectation {
  std::vector<bool> accepted;  // by entry number
  int64_t consumed = -1;       // the newest entry consumed
  int64_t synced_accepted = 0; // entries numbered below were offered before the last sync
  int64_t synced_consumed = -1;
};

// Opens `image` and drains it.  Returns what is wrong, or "".
std::string CheckImage(const std::string& image, int32_t size, const Expectation& e) {
  MemoryFileSystem fs;
  fs.SetContents(kPath, image);
  std::unique_ptr<File> file = fs.OpenShared(kPath, SharedOpen::kExisting);
  if (file == nullptr) return "the file does not open";
  CircularLogFile log(file.get(), 30, size);
  if (!log.IsUsable()) return "the log is not usable";
  std::vector<int64_t> got;
  std::string line;
  for (int i = 0; i < 4096; ++i) {
    const int32_t result = ReadNext(log, &line);
    if (result == 8) break;
    if (result != 0) return "read failed with " + std::to_string(result);
    got.push_back(static_cast<int64_t>(EntryCode(line)));
  }
  const auto text = [&] {
    std::string s;
    for (int64_t seq : got) s += " " + std::to_string(seq);
    return s;
  };
  int64_t previous = -1;
  for (int64_t seq : got) {
    if (seq <= previous) return "entry " + std::to_string(seq) + " out of order:" + text();
    previous = seq;
    if (seq >= static_cast<int64_t>(e.accepted.size()) || !e.accepted[static_cast<size_t>(seq)]) {
      return "entry " + std::to_string(seq) + " was never accepted:" + text();
    }
    if (seq <= e.synced_consumed) {
      return "entry " + std::to_string(seq) + " consumed before the last sync, again:" + text();
    }
  }
  size_t at = 0;
  for (int64_t seq = e.consumed + 1; seq < e.synced_accepted; ++seq) {
    if (!e.accepted[static_cast<size_t>(seq)]) continue;
    while (at < got.size() && got[at] < seq) ++at;
    if (at == got.size() || got[at] != seq) {
      return "entry " + std::to_string(seq) + " accepted before the last sync is missing:" + text();
    }
  }
  return "";
}

struct SweepFigures {
  uint64_t states = 0;
  uint64_t wrapped = 0;  // states with slots behind the last written one
  uint64_t cuts = 0;
  uint64_t failures = 0;
  std::vector<std::string> examples;
};

// One producer and consumer run of `steps` steps, each step followed by
// `cuts` power cuts.
void SweepRun(uint32_t seed, int steps, int cuts, int32_t size,
              std::chrono::steady_clock::time_point deadline, SweepFigures* figures) {
  MemoryFileSystem fs;
  std::mt19937_64 random(seed);
  std::unique_ptr<File> opened = fs.OpenShared(kPath, SharedOpen::kTruncate);
  ASSERT_NE(opened, nullptr);
  auto counted = std::make_unique<CountingFile>(std::move(opened));
  CountingFile* file = counted.get();
  CircularLogFile log(file, 30, size);
  log.set_entry_sync(EntrySync::kEachEntry);  // the guarantee checked here is that option's
  ASSERT_TRUE(file->Sync());  // the new file durable, as its creator leaves it
  Expectation e;
  for (int step = 0; step < steps && std::chrono::steady_clock::now() < deadline; ++step) {
    const uint64_t syncs_before = file->syncs();
    const Expectation before = e;
    const uint32_t kind = static_cast<uint32_t>(random() % 16);
    if (kind < 7) {
      const uint32_t seq = static_cast<uint32_t>(e.accepted.size());
      const uint32_t choice = static_cast<uint32_t>(random() % 8);
      const size_t length = choice < 5 ? random() % 60 : choice < 7 ? 60 + random() % 300
                                                                    : 400 + random() % 1200;
      const std::string data = EntryData(seq, length);
      const int32_t result = log.WriteEntry(0, 0, seq, static_cast<uint32_t>(length),
                                            reinterpret_cast<const uint8_t*>(data.data()));
      e.accepted.push_back(result == 0);
    } else if (kind < 14) {
      std::string line;
      const int32_t result = ReadNext(log, &line);
      if (result == 0) {
        const int64_t seq = static_cast<int64_t>(EntryCode(line));
        ASSERT_EQ(seq, [&] {
          int64_t next = e.consumed + 1;
          while (next < static_cast<int64_t>(e.accepted.size()) &&
                 !e.accepted[static_cast<size_t>(next)]) {
            ++next;
          }
          return next;
        }()) << "seed " << seed << " step " << step;
        e.consumed = seq;
      }
    } else {
      ASSERT_TRUE(file->Sync());
    }
    // A sync during the step makes durable what the steps before did.
    if (file->syncs() != syncs_before) {
      e.synced_accepted = static_cast<int64_t>(before.accepted.size());
      e.synced_consumed = before.consumed;
      if (kind >= 14) {
        e.synced_accepted = static_cast<int64_t>(e.accepted.size());
        e.synced_consumed = e.consumed;
      }
    }
    ++figures->states;
    if (log.last_written() >= 0 && log.last_written() < log.slot_count() - 1) ++figures->wrapped;
    const uint64_t changes = fs.UnsyncedChanges(kPath);
    for (int cut = 0; cut < cuts; ++cut) {
      const uint64_t size_moment = random() % (changes + 1);
      const std::string image = fs.PowerCutImage(
          kPath, size_moment, [&](uint64_t) { return random() % (changes + 1); });
      ++figures->cuts;
      const std::string wrong = CheckImage(image, size, e);
      if (!wrong.empty()) {
        ++figures->failures;
        if (figures->examples.size() < 8) {
          figures->examples.push_back("seed " + std::to_string(seed) + " step " +
                                      std::to_string(step) + ": " + wrong);
        }
      }
    }
  }
}

TEST(PowerCutSweep, EveryEntryAcceptedBeforeTheLastSyncArrivesOnceAndInOrder) {
  FakeClock clock(kFixedNow);
  constexpr int kRuns = 32;
  constexpr int kSteps = 150;
  constexpr int kCuts = 32;
  constexpr int32_t kSize = 12000;  // three pages: the header's page and two more
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  SweepFigures figures;
  for (uint32_t seed = 1; seed <= kRuns; ++seed) {
    SweepRun(seed, kSteps, kCuts, kSize, deadline, &figures);
  }
  std::printf("power-cut sweep: %llu states (%llu wrapped), %d cuts each, %llu cuts, %llu failures\n",
              static_cast<unsigned long long>(figures.states),
              static_cast<unsigned long long>(figures.wrapped), kCuts,
              static_cast<unsigned long long>(figures.cuts),
              static_cast<unsigned long long>(figures.failures));
  for (const std::string& example : figures.examples) ADD_FAILURE() << example;
  EXPECT_EQ(figures.failures, 0u);
  EXPECT_GE(figures.states, 400u) << "the sweep ran out of time early";
  EXPECT_GE(figures.wrapped, figures.states / 8) << "too few states in a ring that wrapped";
}

// ---- torn states as byte images ----
//
// Each image is a header and whole entry lines at given offsets, spaces
// between them and after, up to a given size: what the sweep found after
// cuts in which the header's page is older than the lines (a wrap's line
// is durable before the header that counts it, so the header is never the
// newer one).

struct ImageLine {
  uint32_t offset;
  uint32_t seq;
  uint32_t data_length;
};

std::string Image(const HeaderFields& header, const std::vector<ImageLine>& lines,
                  size_t size) {
  std::string image(size, ' ');
  char header_line[lorvan::extension::kHeaderLength];
  FormatHeader(header, header_line);
  image.replace(0, sizeof header_line, header_line, sizeof header_line);
  for (const ImageLine& l : lines) {
    char prefix[lorvan::extension::kPrefixLength + 1];
    FormatPrefix(l.data_length, kFixedNow, kFixedNow, kFixedNow, l.seq,
                 prefix);
    const std::string line = std::string(prefix, sizeof prefix) +
                             EntryData(l.seq, l.data_length) + "\r\n";
    if (image.size() < l.offset + line.size()) image.resize(l.offset + line.size(), ' ');
    image.replace(l.offset, line.size(), line);
  }
  return image;
}

struct TornCase {
  const char* name;
  HeaderFields header;
  std::vector<ImageLine> lines;
  size_t size;
  std::vector<int64_t> delivered;
};

// Lines of 20 data bytes are 91 bytes long: 55, 146, 237, 328, 419, 510.
// Lines of 1500 are 1571: 55, 1626, 3197 (across the first page's end), 4768.
const TornCase kTornCases[] = {
    {"an appended line the older header does not count",
     {12000, 11636, 3, 0, 2, 30},
     {{55, 0, 20}, {146, 1, 20}, {237, 2, 20}, {328, 3, 20}},
     419,
     {1, 2}},
    {"an appended line cut off by an older size",
     {12000, 11727, 3, 0, 2, 30},
     {{55, 0, 20}, {146, 1, 20}, {237, 2, 20}, {328, 3, 20}},
     370,
     {1, 2}},
    {"reads lost with the header's page, lines across a page end",
     {12000, 5716, 4, -1, 3, 30},
     {{55, 0, 1500}, {1626, 1, 1500}, {3197, 2, 1500}, {4768, 3, 1500}},
     6339,
     {0, 1, 2, 3}},
    {"a wrap's line over two read lines, the header from before the wrap",
     {12000, 11727, 5, 2, 4, 30},
     {{55, 5, 100}, {237, 2, 20}, {328, 3, 20}, {419, 4, 20}},
     510,
     {3, 4}},
    {"a wrap's line of the same length, the header from before the wrap",
     {12000, 11727, 5, 2, 4, 30},
     {{55, 5, 20}, {146, 1, 20}, {237, 2, 20}, {328, 3, 20}, {419, 4, 20}},
     510,
     {3, 4}},
    {"after a wrap, the reads since the last sync lost",
     {12000, 11556, 5, 2, 0, 30},
     {{55, 5, 100}, {237, 2, 20}, {328, 3, 20}, {419, 4, 20}},
     510,
     {3, 4, 5}},
};

TEST(PowerCutImages, TornStatesDeliverInOrder) {
  FakeClock clock(kFixedNow);
  for (const TornCase& c : kTornCases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    fs.SetContents(kPath, Image(c.header, c.lines, c.size));
    std::unique_ptr<File> file = fs.OpenShared(kPath, SharedOpen::kExisting);
    ASSERT_NE(file, nullptr);
    CircularLogFile log(file.get(), 30, 12000);
    log.set_entry_sync(EntrySync::kEachEntry);
    std::vector<int64_t> got;
    std::string line;
    int32_t result = 0;
    for (int i = 0; i < 16 && (result = ReadNext(log, &line)) == 0; ++i) {
      got.push_back(static_cast<int64_t>(EntryCode(line)));
    }
    EXPECT_EQ(result, 8);
    EXPECT_EQ(got, c.delivered);
    // The log goes on: a new entry arrives after the rest.
    const std::string data = EntryData(99, 30);
    ASSERT_EQ(log.WriteEntry(0, 0, 99, 30, reinterpret_cast<const uint8_t*>(data.data())), 0);
    ASSERT_EQ(ReadNext(log, &line), 0);
    EXPECT_EQ(EntryCode(line), 99u);
  }
}

// An entry waits for the disk only when its file asks for it: by default
// its two writes go out with no sync (the owner syncs now and then), and
// with kEachEntry every entry, wrapping ones included, makes one.  Reads
// never sync.
TEST(EntrySyncOption, OnlyEachEntrySyncsAndThenOncePerEntry) {
  for (const EntrySync sync : {EntrySync::kPeriodic, EntrySync::kEachEntry}) {
    SCOPED_TRACE(sync == EntrySync::kEachEntry ? "each entry" : "periodic");
    MemoryFileSystem fs;
    CountingFile file(fs.OpenShared(kPath, SharedOpen::kTruncate));
    CircularLogFile log(&file, 30, 4096);
    log.set_entry_sync(sync);
    uint64_t written = 0;
    std::string line;
    for (uint32_t seq = 0; seq < 200; ++seq) {  // wraps the 4 KiB ring many times
      const std::string data = EntryData(seq, 40);
      ASSERT_EQ(log.WriteEntry(0, 0, seq, 40, reinterpret_cast<const uint8_t*>(data.data())), 0);
      ++written;
      ASSERT_EQ(ReadNext(log, &line), 0);
      EXPECT_EQ(EntryCode(line), seq);
    }
    EXPECT_EQ(file.syncs(), sync == EntrySync::kEachEntry ? written : 0u);
    // The owner's sync finds the file written, once.
    const uint64_t before = file.syncs();
    EXPECT_TRUE(log.SyncIfWritten());
    EXPECT_TRUE(log.SyncIfWritten());
    EXPECT_EQ(file.syncs(), before + 1);
  }
}

}  // namespace
