// Shared pieces of the record writer tests: a service over five files in a
// scratch directory, a movable clock, record builders and a file inspector.
#ifndef LORVAN_TESTS_WRITER_WRITER_FIXTURE_H_
#define LORVAN_TESTS_WRITER_WRITER_FIXTURE_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "logfile/line_format.h"
#include "logfile/log_header.h"
#include "logfile/record_index.h"
#include "platform/platform.h"
#include "service/clorvan.h"
#include "service/service_test_peer.h"
#include "service/thread_control.h"
#include "support/fake_clock.h"
#include "support/file_bytes.h"
#include "support/registry_file.h"
#include "support/temp_dir.h"

namespace lorvan::test {

constexpr uint64_t kTicksPerSecond = 10000000ull;
constexpr uint64_t kTicksPerDay = 86400ull * kTicksPerSecond;

// FILETIME of a UTC date and time of day.
inline uint64_t FileTimeOf(int year, unsigned month, unsigned day, int hour = 0, int minute = 0,
                           int second = 0) {
  using namespace std::chrono;
  const sys_days date{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
  const int64_t unix_seconds = date.time_since_epoch().count() * 86400ll + hour * 3600 +
                               minute * 60 + second;
  return (static_cast<uint64_t>(unix_seconds) + 11644473600ull) * kTicksPerSecond;
}

// Heap records (the largest is 135 KiB), zero-filled.
template <typename Record>
std::unique_ptr<Record> NewRecord() {
  return std::make_unique<Record>();
}

inline void SetText(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}
#define LV_SET_TEXT(record, field, text) \
  ::lorvan::test::SetText((record).field, sizeof((record).field), (text))

// A System record whose length field will be `length` (66 to 66 + 1024 +
// 65536): the message takes up to 1024 bytes, data the rest.  code1 carries
// a tag the tests use to recognise the record.
inline std::unique_ptr<SystemRecord> SystemOfLength(uint32_t length, uint32_t tag,
                                                    const std::string& message_prefix = "") {
  auto r = NewRecord<SystemRecord>();
  r->code1 = tag;
  if (length < logfile::kLineBase[kLvSystem]) {
    ADD_FAILURE() << "a System record is at least 66 bytes";
    length = logfile::kLineBase[kLvSystem];
  }
  uint32_t left = length - logfile::kLineBase[kLvSystem];
  std::string message = message_prefix;
  if (message.size() > left) message.resize(left);
  left -= static_cast<uint32_t>(message.size());
  uint32_t extra = std::min<uint32_t>(left, 1024 - static_cast<uint32_t>(message.size()));
  message.append(extra, 'm');
  left -= extra;
  LV_SET_TEXT(*r, message, message);
  r->data_length = left;
  std::memset(r->data, 'd', left);
  return r;
}

// An Audit record whose length field will be `length` (186 and up).
inline std::unique_ptr<AuditRecord> AuditOfLength(uint32_t length, uint32_t tag) {
  auto r = NewRecord<AuditRecord>();
  r->code1 = tag;
  uint32_t left = length - logfile::kLineBase[kLvAudit];
  LV_SET_TEXT(*r, message, std::string(std::min<uint32_t>(left, 4096), 'a'));
  left -= std::min<uint32_t>(left, 4096);
  LV_SET_TEXT(*r, path1, std::string(left, 'p'));
  return r;
}

// The first three fields of the line at `offset`: length, write time and
// the first code.  False unless all three convert.
struct LineStart {
  uint32_t length = 0;
  uint64_t time = 0;
  uint32_t code1 = 0;
};
inline bool ParseLineStart(const std::string& bytes, uint32_t offset, LineStart* out) {
  if (offset >= bytes.size()) return false;
  std::string tail = bytes.substr(offset, 64);
  unsigned length = 0, code1 = 0;
  unsigned long long time = 0;
  if (std::sscanf(tail.c_str(), "%x\t%llx\t%x", &length, &time, &code1) != 3) return false;
  out->length = length;
  out->time = time;
  out->code1 = code1;
  return true;
}

inline logfile::LogHeader ParseFileHeader(const std::string& bytes) {
  logfile::LogHeader h{};
  EXPECT_TRUE(logfile::ParseHeader(bytes.data(), bytes.size(), &h)) << "header line";
  return h;
}

inline bool SameHeader(const logfile::LogHeader& a, const logfile::LogHeader& b) {
  return a.kind == b.kind && a.max_size == b.max_size && a.slack == b.slack &&
         a.record_count == b.record_count && a.wrap_index == b.wrap_index &&
         a.last_record_number == b.last_record_number && a.max_age == b.max_age;
}

class WriterTest : public ::testing::Test {
 protected:
  static constexpr const char* kNames[kLvKindCount] = {"system.log", "security.log",
                                                       "traffic.log", "packet.log", "audit.log"};

  void SetUp() override {
    clock_.Set(FileTimeOf(2024, 3, 10, 12));
    // A short maintenance tick keeps reopening the service quick.
    registry_ = std::make_unique<ScopedRegistryFile>(
        dir_.path("settings.reg"),
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Keldane\\PXA]\r\n"
        "\"DamperControlSleepMS\"=dword:00000001\r\n");
    Open();
  }
  void TearDown() override {
    service_.reset();
    registry_.reset();
  }

  std::string Path(uint32_t kind) const { return dir_.path(kNames[kind]); }
  std::string Bytes(uint32_t kind) const { return ReadBytes(Path(kind)); }

  // (Re)opens the service over the five files.
  void Open(int32_t recreate = 0) {
    service_.reset();
    std::string p[kLvKindCount];
    for (uint32_t k = 0; k < kLvKindCount; ++k) p[k] = Path(k);
    service_ = std::make_unique<CLorvan>(p[0].c_str(), p[1].c_str(), p[2].c_str(), p[3].c_str(),
                                         p[4].c_str(), recreate);
  }

  int32_t WriteSystem(uint32_t length, uint32_t tag) {
    auto r = SystemOfLength(length, tag);
    return service_->WriteLogRecord(kLvSystem, r.get());
  }

  logfile::LogHeader Header(uint32_t kind) { return ServiceTestPeer(*service_).Header(kind); }
  logfile::RecordIndex Index(uint32_t kind) { return ServiceTestPeer(*service_).Index(kind); }
  logfile::RecordCache Cache(uint32_t kind) { return ServiceTestPeer(*service_).Cache(kind); }
  ServiceTestPeer Peer() { return ServiceTestPeer(*service_); }

  // Checks that the file's header equals the service's, and returns it.
  logfile::LogHeader CheckedFileHeader(uint32_t kind) {
    logfile::LogHeader h = ParseFileHeader(Bytes(kind));
    EXPECT_TRUE(SameHeader(h, Header(kind))) << "file header differs from the in-memory one";
    return h;
  }

  // The first codes of the live records in record-number order.
  std::vector<uint32_t> TagsInAgeOrder(uint32_t kind) {
    const std::string bytes = Bytes(kind);
    const logfile::LogHeader h = Header(kind);
    const logfile::RecordIndex index = Index(kind);
    std::vector<uint32_t> tags;
    for (uint32_t p = 0; p < h.record_count; ++p) {
      uint32_t position = (h.wrap_index + p) % h.record_count;
      LineStart start;
      EXPECT_TRUE(ParseLineStart(bytes, index[position], &start)) << "position " << position;
      tags.push_back(start.code1);
    }
    return tags;
  }

  // The wall clock the test sets; waits run on the real tick count.
  FakeClock clock_{0, FakeClock::Ticks::kReal};
  TempDir dir_;
  std::unique_ptr<ScopedRegistryFile> registry_;
  std::unique_ptr<CLorvan> service_;
};

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_WRITER_WRITER_FIXTURE_H_
