// A diagnostic sink for tests: records every message it receives.
#ifndef LORVAN_TESTS_SUPPORT_CAPTURE_SINK_H_
#define LORVAN_TESTS_SUPPORT_CAPTURE_SINK_H_

#include <mutex>
#include <string>
#include <vector>

#include "lorvan.h"

namespace lorvan::test {

class CaptureSink : public IDebugLog {
 public:
  void HostSlot0() override {}
  void HostSlot1() override {}
  void HostSlot2() override {}
  bool IsOutputEnabled() override { return enabled; }
  // The text is copied under the lock, so the sink does not depend on the message object
  // afterwards.
  void Output(const outputstr& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.emplace_back(message.c_str(), message.length());
  }

  // Returns a copy, so a caller can loop over it while further messages arrive.
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  bool Received(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& m : messages_) {
      if (m == text) return true;
    }
    return false;
  }

  // Changes only what IsOutputEnabled answers; Output records messages regardless.
  bool enabled = true;

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

// Installs a sink for the life of the object.
class ScopedSink {
 public:
  // The sink is not owned and must outlive this object. The destructor installs none, so an
  // earlier sink is not restored.
  explicit ScopedSink(IDebugLog* sink) { LvSetDebugOutput(sink); }
  ~ScopedSink() { LvSetDebugOutput(nullptr); }
};

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_SUPPORT_CAPTURE_SINK_H_
