// The writer against the earlier stream-based one (reference_log.h): the
// same calls return the same codes, hand out the same entries and leave
// the same bytes, across wraps, blanking, reopens and data that holds line
// feeds and spaces.  Data holding a LF is left out of the reopens: when
// such a line was partly covered, the earlier rebuild took what remained
// of it for an entry line of its own, where the open now blanks it.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "extension/circular_log_file.h"
#include "extension/log_fixture.h"
#include "extension/reference_log.h"
#include "extension/slow_build.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace {

using lorvan::extension::CircularLogFile;
using lorvan::test::EntryData;
using lorvan::test::FakeClock;
using lorvan::test::kFixedNow;
using lorvan::test::ReadBytes;
using lorvan::test::TempDir;
using lorvan::test::reference::ReferenceLog;

// The two writers, each on its own file.
class SideBySide {
 public:
  explicit SideBySide(int32_t size) : size_(size) { Open(); }
  ~SideBySide() { Close(); }

  void Open() {
    file_ = lorvan::platform::CurrentFileSystem()->OpenShared(path(0),
                                                             lorvan::platform::SharedOpen::kCreate);
    ASSERT_NE(file_, nullptr);
    reference_file_ = lorvan::platform::OpenShared(path(1).c_str(), "rb+");
    if (reference_file_ == nullptr) reference_file_ = lorvan::platform::OpenShared(path(1).c_str(), "wb+");
    ASSERT_NE(reference_file_, nullptr);
    log_ = std::make_unique<CircularLogFile>(file_.get(), 30, size_);
    reference_ = std::make_unique<ReferenceLog>(reference_file_, 30, size_);
  }
  void Close() {
    log_.reset();
    reference_.reset();
    file_.reset();
    if (reference_file_ != nullptr) std::fclose(reference_file_);
    reference_file_ = nullptr;
  }

  void Write(uint32_t code, const std::string& data) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const auto length = static_cast<uint32_t>(data.size());
    const int32_t expected = reference_->WriteEntry(0, 0, code, length, bytes);
    ASSERT_EQ(log_->WriteEntry(0, 0, code, length, bytes), expected) << "write " << code;
  }

  // Reads the next entry the way a consumer does, from both.
  void Read() {
    std::string lines[2];
    int32_t results[2];
    for (int i = 0; i < 2; ++i) {
      std::vector<char> buffer(4096);
      uint64_t size = buffer.size();
      const int64_t next = LastRead(i) + 1;
      results[i] = ReadFrom(i, static_cast<uint32_t>(next), buffer.data(), &size);
      if (results[i] == -107) {
        size = buffer.size();
        results[i] = ReadFrom(i, 0, buffer.data(), &size);
      }
      if (results[i] == 0) lines[i].assign(buffer.data(), size);
    }
    ASSERT_EQ(results[0], results[1]);
    ASSERT_EQ(lines[0], lines[1]);
  }

  void ExpectSameState(const std::string& when, bool with_bytes = true) {
    if (with_bytes) {
      ASSERT_EQ(ReadBytes(path(0)), ReadBytes(path(1))) << when;
    }
    ASSERT_EQ(log_->GetLastReadIndex(), reference_->GetLastReadIndex()) << when;
    ASSERT_EQ(log_->last_written(), reference_->last_written()) << when;
    ASSERT_EQ(log_->free_bytes(), reference_->free_bytes()) << when;
    const auto& a = log_->slots();
    const auto& b = reference_->slots();
    ASSERT_EQ(a.size(), b.size()) << when;
    for (size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(a[i].offset, b[i].offset) << when << ", slot " << i;
      ASSERT_EQ(a[i].length, b[i].length) << when << ", slot " << i;
    }
  }

 private:
  std::string path(int i) const { return dir_.path(i == 0 ? "new.log" : "reference.log"); }
  int64_t LastRead(int i) const {
    return i == 0 ? log_->GetLastReadIndex() : reference_->GetLastReadIndex();
  }
  int32_t ReadFrom(int i, uint32_t slot, char* buffer, uint64_t* size) {
    return i == 0 ? log_->ReadEntry(slot, buffer, size) : reference_->ReadEntry(slot, buffer, size);
  }

  TempDir dir_;
  int32_t size_;
  std::unique_ptr<lorvan::platform::File> file_;
  std::FILE* reference_file_ = nullptr;  // the earlier writer's own stream
  std::unique_ptr<CircularLogFile> log_;
  std::unique_ptr<ReferenceLog> reference_;
};

struct Mix {
  const char* name;
  int32_t size;
  bool line_feeds;  // some data holds a LF, some spaces after it; no reopens
};

class SameBytes : public ::testing::TestWithParam<Mix> {};

TEST_P(SameBytes, RandomCallsLeaveTheSameFile) {
  FakeClock clock(kFixedNow);
  const Mix mix = GetParam();
  const uint32_t seeds = lorvan::test::kSlowBuild ? 2 : 4;
  const int steps = lorvan::test::kSlowBuild ? 1200 : 2000;
  // Large files are compared byte for byte every few steps and at the end.
  const int every = mix.size > 10000 ? 8 : 1;
  for (uint32_t seed = 1; seed <= seeds && !HasFatalFailure(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed * 7919 + static_cast<uint32_t>(mix.size));
    SideBySide both(mix.size);
    uint32_t code = 0;
    for (int step = 0; step < steps && !HasFatalFailure(); ++step) {
      const uint32_t pick = random() % 100;
      if (pick < 52) {
        // Mostly short lines, some long ones that cover several old lines.
        const uint32_t kind = random() % 10;
        size_t length = kind < 6 ? random() % 60 : kind < 9 ? 60 + random() % 200 : 300 + random() % 600;
        std::string data = EntryData(code, length);
        if (mix.line_feeds && length > 4 && random() % 4 == 0) {
          const size_t at = 1 + random() % (length - 2);
          data[at] = '\n';
          for (size_t i = at + 1; i < length && i < at + 1 + random() % 4; ++i) data[i] = ' ';
        }
        both.Write(code++, data);
      } else if (pick < 97) {
        both.Read();
      } else if (!mix.line_feeds) {
        both.Close();
        both.Open();
      }
      both.ExpectSameState("step " + std::to_string(step), step % every == 0 || step + 1 == steps);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Mixes, SameBytes,
                         ::testing::Values(Mix{"Small", 700, false}, Mix{"Medium", 3000, false},
                                           Mix{"Large", 20000, false},
                                           Mix{"SmallWithLineFeeds", 900, true},
                                           Mix{"MediumWithLineFeeds", 4000, true}),
                         [](const ::testing::TestParamInfo<Mix>& info) { return info.param.name; });

}  // namespace
