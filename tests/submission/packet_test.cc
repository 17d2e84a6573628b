// The Packet submissions and the packet queue.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "submission_fixture.h"

namespace lorvan {
namespace {

// Drives packet submissions through the service and checks the in-memory queue they enter, then
// the records that a flush writes to the log file. Submit tags each record with its first code, so
// after FlushPacketQueue a test can tell which submissions survived and in what order. The state
// of the queue is read straight from the implementation. A test that looks at that state calls
// Open and then ParkThread before it submits, because a running maintenance thread would flush the
// queue in between.
constexpr uint8_t kValue[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

class PacketSubmission : public test::SubmissionTest {
 protected:
  // A small record whose first code tells which submission it was.
  int32_t Submit(uint32_t code1, uint32_t code2 = 0) {
    return service_->AddPacketRecordV2(code1, code2, 3, "eth0", 4, 5, 6, "path", "text", kValue,
                                       "pkt", 3, 7, 8, 23, nullptr, 2, nullptr);
  }
  uint32_t Queued() {
    CsectGuard guard(peer().Packets().lock_, "test", __LINE__);
    return peer().Packets().queued_count_;
  }
  uint32_t RingStart() {
    CsectGuard guard(peer().Packets().lock_, "test", __LINE__);
    return peer().Packets().ring_start_;
  }
  size_t Blocks() {
    CsectGuard guard(peer().Packets().lock_, "test", __LINE__);
    return peer().Packets().blocks_.size();
  }
  std::unique_ptr<PacketRecord> Read(uint64_t number) {
    auto record = std::make_unique<PacketRecord>();
    EXPECT_EQ(service_->ReadPacketRecord(number, record.get()), 0) << "record " << number;
    return record;
  }
};

TEST_F(PacketSubmission, QueueGrowsByBlocksThenOverwritesTheOldest) {
  Open();
  ParkThread();
  ASSERT_EQ(Submit(0), 0);
  EXPECT_EQ(Queued(), 1u);
  EXPECT_EQ(Blocks(), 1u);
  // Codes 1 to 127 fill the rest of the first block, which holds 128 records; the next submission
  // has to add a block.
  for (uint32_t i = 1; i < 128; ++i) ASSERT_EQ(Submit(i), 0);
  EXPECT_EQ(Blocks(), 1u);
  ASSERT_EQ(Submit(128), 0) << "the 129th";
  EXPECT_EQ(Blocks(), 2u);
  EXPECT_EQ(Queued(), 129u);
  // Codes 129 to 383 bring the queue to 384 records, which is exactly three blocks of 128, with
  // the start of the ring not yet moved.
  for (uint32_t i = 129; i < 384; ++i) ASSERT_EQ(Submit(i), 0);
  EXPECT_EQ(Queued(), 384u) << "1048576 / 2736, rounded up";
  EXPECT_EQ(RingStart(), 0u);
  ASSERT_EQ(Submit(384), 0) << "the 385th overwrites the first";
  EXPECT_EQ(Queued(), 384u);
  EXPECT_EQ(RingStart(), 1u);
  EXPECT_EQ(Blocks(), 3u);
  // Four more submissions make 389 in all. With 384 places, the five oldest, codes 0 to 4, are
  // gone.
  for (uint32_t i = 385; i < 389; ++i) ASSERT_EQ(Submit(i), 0);
  // The counter counts submissions, including those overwritten before they could be written.
  EXPECT_EQ(Counters()[kLvPacket], 389u);
  EXPECT_EQ(service_->GetRecordCount(kLvPacket), 0u) << "queueing writes nothing";

  // Drains on the test's own thread, as the maintenance thread is parked. The blocks are given up
  // along with the records.
  impl()->FlushPacketQueue();
  EXPECT_EQ(Queued(), 0u);
  EXPECT_EQ(Blocks(), 0u);
  ASSERT_EQ(service_->GetRecordCount(kLvPacket), 384u);
  for (uint64_t n = 1; n <= 384; ++n) {
    ASSERT_EQ(Read(n)->code1, n + 4) << "oldest first, from the sixth submission";
  }
}

TEST_F(PacketSubmission, DrainOfAnEmptyQueueWritesNothing) {
  Open();
  ParkThread();
  // The whole file is compared, not just the record count, so a rewritten header would be noticed
  // too.
  const std::string before = test::ReadBytes(Path(kLvPacket));
  impl()->FlushPacketQueue();
  EXPECT_EQ(test::ReadBytes(Path(kLvPacket)), before);
}

TEST_F(PacketSubmission, RingThatHasWrappedIsNotExtendedUntilDrained) {
  Open();
  ParkThread();
  for (uint32_t i = 0; i < 390; ++i) ASSERT_EQ(Submit(i), 0);
  ASSERT_EQ(RingStart(), 6u);
  peer().EditLog(kLvPacket, [](logfile::LogHeader& header, auto&, auto&) {
    header.max_size = 2 * 1048576;  // room for more
  });
  ASSERT_EQ(Submit(390), 0);
  EXPECT_EQ(Queued(), 384u) << "still overwriting";
  impl()->FlushPacketQueue();
  ASSERT_EQ(service_->GetRecordCount(kLvPacket), 384u);
  for (uint64_t n = 1; n <= 384; ++n) ASSERT_EQ(Read(n)->code1, n + 6);
  // Drained, the queue grows to the new limit.
  for (uint32_t i = 0; i < 500; ++i) ASSERT_EQ(Submit(i), 0);
  EXPECT_EQ(Queued(), 500u);
}

TEST_F(PacketSubmission, NoSlotWithASizeLimitOfZero) {
  Open();
  ParkThread();
  peer().EditLog(kLvPacket, [](logfile::LogHeader& header, auto&, auto&) { header.max_size = 0; });
  EXPECT_EQ(Submit(1), -109);
  EXPECT_EQ(Counters()[kLvPacket], 0u);
  EXPECT_EQ(Queued(), 0u);
}

TEST_F(PacketSubmission, FieldsOfBothForms) {
  Open();
  ParkThread();
  const std::string long_name(40, 'n');
  const std::string long_path(800, 'p');
  const std::string long_text(300, 't');
  const std::vector<uint8_t> data(1600, 0x3C);
  const uint8_t address[16] = {10, 0, 0, 1};
  // Name, path, text and data are all longer than their fields, to show where each is cut: 40 to
  // 32, 800 to 780, 300 to 256 and 1600 to 1520. Both addresses are the same array, so the
  // differing families 23 and 24 tell the two sides apart.
  ASSERT_EQ(service_->AddPacketRecordV2(1, 2, 3, long_name.c_str(), 4, 5, 6, long_path.c_str(),
                                        long_text.c_str(), kValue, data.data(), 1600, 7, 8, 23,
                                        address, 24, address),
            0);
  // The shorter form takes no families or addresses; its record must come back with family 2 and
  // zero addresses. The data is exactly as long as its field, so nothing is cut.
  ASSERT_EQ(service_->AddPacketRecord(11, 12, 13, "name", 14, 15, 16, "p", "t", nullptr,
                                      data.data(), 1520, 17, 18),
            0);
  ASSERT_EQ(service_->AddPacketRecord(21, 0, 0, nullptr, 0, 0, 0, nullptr, nullptr, nullptr,
                                      data.data(), -1, 0, 0),
            0);
  impl()->FlushPacketQueue();
  ASSERT_EQ(service_->GetRecordCount(kLvPacket), 3u);

  auto r = Read(1);
  EXPECT_EQ(r->code1, 1u);
  EXPECT_EQ(r->code2, 2u);
  EXPECT_EQ(r->code3, 3u);
  EXPECT_EQ(std::string(r->name), std::string(32, 'n'));
  EXPECT_EQ(r->code4, 4u);
  EXPECT_EQ(r->code5, 5u);
  EXPECT_EQ(r->code6, 6u);
  EXPECT_EQ(std::string(r->path), std::string(780, 'p'));
  EXPECT_EQ(std::string(r->text), std::string(256, 't'));
  EXPECT_EQ(std::memcmp(r->value, kValue, 16), 0);
  EXPECT_EQ(r->data_length, 1520u);
  EXPECT_EQ(std::vector<uint8_t>(r->data, r->data + 1520), std::vector<uint8_t>(1520, 0x3C));
  EXPECT_EQ(r->code7, 7u);
  EXPECT_EQ(r->code8, 8u);
  EXPECT_EQ(r->family1, 23u);
  EXPECT_EQ(r->family2, 24u);
  EXPECT_EQ(std::memcmp(r->address1, address, 16), 0);
  EXPECT_EQ(std::memcmp(r->address2, address, 16), 0);

  auto s = Read(2);
  EXPECT_EQ(s->data_length, 1520u);
  EXPECT_EQ(s->family1, 2u);
  EXPECT_EQ(s->family2, 2u);
  const uint16_t zero[8] = {};
  EXPECT_EQ(std::memcmp(s->address1, zero, 16), 0);
  EXPECT_EQ(std::memcmp(s->address2, zero, 16), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->value), 16), std::string(16, '\0'));

  auto t = Read(3);
  EXPECT_EQ(t->code1, 21u);
  EXPECT_EQ(t->data_length, 0u) << "a negative length stores no data";
  EXPECT_STREQ(t->name, "");
  EXPECT_STREQ(t->path, "");
  EXPECT_STREQ(t->text, "");
}

TEST_F(PacketSubmission, ConcurrentSubmittersLoseNothingBelowCapacity) {
  Open();  // the maintenance thread drains as it goes
  constexpr uint32_t kThreads = 4;
  constexpr uint32_t kEach = 80;  // 320 in all: the queue never fills
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run. The thread's
    // number becomes the first code and its running index the second.
    threads.emplace_back([this, t] {
      for (uint32_t i = 0; i < kEach; ++i) EXPECT_EQ(Submit(t, i), 0);
    });
  }
  // Every submission has returned before the thread is parked, so the flush below leaves nothing
  // behind.
  for (std::thread& thread : threads) thread.join();
  // Once the thread is parked its drains are over; the rest is drained here.
  ParkThread();
  impl()->FlushPacketQueue();
  ASSERT_EQ(service_->GetRecordCount(kLvPacket), kThreads * kEach);
  EXPECT_EQ(Counters()[kLvPacket], kThreads * kEach);
  // Each thread's records come out in the order it submitted them.
  uint32_t next[kThreads] = {};
  for (uint64_t n = 1; n <= kThreads * kEach; ++n) {
    auto r = Read(n);
    // Fatal, because code1 is used as an index into next on the following line.
    ASSERT_LT(r->code1, kThreads);
    EXPECT_EQ(r->code2, next[r->code1]++);
  }
}

}  // namespace
}  // namespace lorvan
