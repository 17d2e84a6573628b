// A log service in a scratch directory for the submission tests, with a
// way to hold the maintenance thread still while a test looks at the
// packet queue or the dampers.
#ifndef LORVAN_TESTS_SUBMISSION_SUBMISSION_FIXTURE_H_
#define LORVAN_TESTS_SUBMISSION_SUBMISSION_FIXTURE_H_

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "lorvan.h"
#include "service/clorvan.h"
#include "service/service_test_peer.h"
#include "service/maintenance_thread.h"
#include "support/temp_dir.h"
#include "support/file_bytes.h"

namespace lorvan::test {

// Keeps the maintenance thread waiting at the end of a tick (after its
// queue flush) until released.  One per process: the thread may still
// call the observer just after it has been removed.
class ThreadParker {
 public:
  static ThreadParker& Instance() {
    static ThreadParker parker;
    return parker;
  }

  // True once the thread sits in the observer.
  bool Park() {
    std::unique_lock<std::mutex> lock(mutex_);
    released_ = false;
    SetTickObserverForTesting(&ThreadParker::Observe, this);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return parked_; });
  }

  void Release() {
    SetTickObserverForTesting(nullptr, nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  static void Observe(void* context, CLorvan*, uint64_t) {
    auto* self = static_cast<ThreadParker*>(context);
    std::unique_lock<std::mutex> lock(self->mutex_);
    self->parked_ = true;
    self->changed_.notify_all();
    self->changed_.wait(lock, [self] { return self->released_; });
    self->parked_ = false;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool parked_ = false;
  bool released_ = true;
};

class SubmissionTest : public ::testing::Test {
 protected:
  static constexpr const char* kNames[kLvKindCount] = {"system.log", "security.log",
                                                       "traffic.log", "packet.log", "audit.log"};

  ~SubmissionTest() override { Close(); }

  // Opens the service over the five files of the scratch directory.
  CLorvan* Open(int32_t recreate = 0) {
    std::string p[kLvKindCount];
    for (uint32_t k = 0; k < kLvKindCount; ++k) p[k] = Path(k);
    service_ = LvCreateLorvan(nullptr, p[0].c_str(), p[1].c_str(), p[2].c_str(), p[3].c_str(),
                              p[4].c_str(), recreate);
    return impl();
  }

  // Holds the maintenance thread; released by Close.
  void ParkThread() {
    parked_ = true;
    ASSERT_TRUE(ThreadParker::Instance().Park()) << "the maintenance thread never ticked";
  }

  void Close() {
    if (parked_) ThreadParker::Instance().Release();
    parked_ = false;
    if (service_ != nullptr) LvDeleteLorvan(service_);
    service_ = nullptr;
  }

  CLorvan* impl() { return static_cast<CLorvan*>(service_); }
  ServiceTestPeer peer() { return ServiceTestPeer(*impl()); }
  std::string Path(uint32_t kind) const { return dir_.path(kNames[kind]); }

  std::array<uint64_t, kLvKindCount> Counters() {
    std::array<uint64_t, kLvKindCount> values{};
    EXPECT_EQ(service_->GetRecordCounters(values.data(), sizeof values), 0);
    return values;
  }

  TempDir dir_;
  ILorvan* service_ = nullptr;
  bool parked_ = false;
};

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_SUBMISSION_SUBMISSION_FIXTURE_H_
