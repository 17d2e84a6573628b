// A log whose state could not be read from its file when the service
// opened it stays suspect: its writes and reads try the reading again
// first, answer kLvFailed while it fails, and the first that succeeds goes
// on with the intact records kept.
#include <filesystem>

#include "platform/file_faults.h"
#include "service/service_test_peer.h"
#include "writer/writer_fixture.h"

namespace lorvan::test {
namespace {

using platform::FileFault;

constexpr uint64_t kMaxFaultPoint = 300;
constexpr uint32_t kLength = 200;  // records 1, 2 and 3 start at 72, 272 and 472

class SuspectLogTest : public WriterTest {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    for (uint32_t tag = 1; tag <= 3; ++tag) ASSERT_EQ(WriteSystem(kLength, tag), kLvOk);
    service_.reset();
    // Record 2's length no longer converts: no reading of the file fits,
    // and opening it rebuilds the log (the file kept as ".bad").  The
    // header counts three records where two are found, so neither has a
    // number that can be told, and the rebuilt log is empty, numbered on
    // from 3.
    damaged_ = Bytes(kLvSystem);
    damaged_.replace(72 + kLength, 2, "zz");
  }
  void TearDown() override {
    platform::SetFileFaultForTesting(0, FileFault::kNone);
    WriterTest::TearDown();
  }

  bool Suspect() { return ServiceTestPeer(*service_).Suspect(kLvSystem); }

  // Opens the service on the damaged log with the n-th file operation
  // failing.  *fired tells whether the run reached it.
  void OpenFailing(uint64_t n, bool* fired) {
    service_.reset();
    WriteBytes(Path(kLvSystem), damaged_);
    std::error_code ignored;
    std::filesystem::remove(Path(kLvSystem) + ".bad", ignored);
    std::filesystem::remove(Path(kLvSystem) + ".compact", ignored);
    platform::SetFileFaultForTesting(n, FileFault::kError);
    Open();
    *fired = platform::FileFaultFiredForTesting();
    platform::SetFileFaultForTesting(0, FileFault::kNone);
  }

  // The first fault point of opening that leaves the System log suspect.
  uint64_t FirstSuspectOpening() {
    for (uint64_t n = 1; n <= kMaxFaultPoint; ++n) {
      bool fired = false;
      OpenFailing(n, &fired);
      if (!fired) break;
      if (Suspect()) return n;
    }
    return 0;
  }

  std::string damaged_;
};

TEST_F(SuspectLogTest, ALogThatCannotBeReadAtOpeningIsReadByItsFirstWriteOrRead) {
  const uint64_t opening = FirstSuspectOpening();
  ASSERT_NE(opening, 0u) << "no fault point left the System log suspect";
  for (const bool by_write : {true, false}) {
    SCOPED_TRACE(by_write ? "write" : "read");
    bool fired = false;
    OpenFailing(opening, &fired);
    ASSERT_TRUE(Suspect());
    auto record = std::make_unique<SystemRecord>();
    if (by_write) {
      EXPECT_EQ(WriteSystem(kLength, 4), kLvOk);
      EXPECT_FALSE(Suspect());
      EXPECT_EQ(TagsInAgeOrder(kLvSystem), (std::vector<uint32_t>{4}));
    } else {
      EXPECT_NE(service_->ReadSystemRecord(1, record.get()), kLvFailed);
      EXPECT_FALSE(Suspect());
      EXPECT_EQ(Header(kLvSystem).last_record_number, 3u);
      EXPECT_EQ(Header(kLvSystem).record_count, 0u);
    }
  }
}

// While the reading fails again, each write and read answers kLvFailed and
// leaves the log suspect; the next one reads it.
TEST_F(SuspectLogTest, WritesAndReadsAnswerFailedWhileTheLogCannotBeRead) {
  const uint64_t opening = FirstSuspectOpening();
  ASSERT_NE(opening, 0u) << "no fault point left the System log suspect";
  for (const bool by_write : {true, false}) {
    SCOPED_TRACE(by_write ? "write" : "read");
    uint64_t failing_points = 0;
    for (uint64_t m = 1; m <= kMaxFaultPoint; ++m) {
      bool fired = false;
      OpenFailing(opening, &fired);
      ASSERT_TRUE(Suspect());
      auto record = std::make_unique<SystemRecord>();
      platform::SetFileFaultForTesting(m, FileFault::kError);
      const int32_t result =
          by_write ? WriteSystem(kLength, 4) : service_->ReadSystemRecord(1, record.get());
      fired = platform::FileFaultFiredForTesting();
      platform::SetFileFaultForTesting(0, FileFault::kNone);
      if (!fired) break;
      if (!Suspect()) continue;  // the fault came after the reading
      ++failing_points;
      EXPECT_EQ(result, kLvFailed) << "fault at operation " << m;
      // The next call reads the log.
      if (by_write) {
        EXPECT_EQ(WriteSystem(kLength, 4), kLvOk) << "after a fault at operation " << m;
        EXPECT_EQ(TagsInAgeOrder(kLvSystem), (std::vector<uint32_t>{4}));
      } else {
        EXPECT_NE(service_->ReadSystemRecord(1, record.get()), kLvFailed)
            << "after a fault at operation " << m;
      }
      EXPECT_FALSE(Suspect());
    }
    EXPECT_GT(failing_points, 0u) << "no fault point reached the reading of the log";
  }
}

}  // namespace
}  // namespace lorvan::test
