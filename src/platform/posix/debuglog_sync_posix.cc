// The debug log's written event and writer mutex on POSIX: one condition
// variable over both states, so that a waiting caller can wait for either.
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/platform_debuglog.h"

namespace lorvan::platform {
namespace {

class PosixDebugLogWriterSync : public DebugLogWriterSync {
 public:
  void AcquireWriter() override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !writer_owned_; });
    writer_owned_ = true;
  }

  void ReleaseWriter() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      writer_owned_ = false;
    }
    changed_.notify_all();
  }

  void SetWritten() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      written_ = true;
    }
    changed_.notify_all();
  }

  void ResetWritten() override {
    std::lock_guard<std::mutex> lock(mutex_);
    written_ = false;
  }

  bool WaitWrittenOrWriter() override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return written_ || !writer_owned_; });
    if (written_) {
      written_ = false;
      return true;
    }
    writer_owned_ = true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool written_ = false;
  bool writer_owned_ = false;
};

}  // namespace

std::unique_ptr<DebugLogWriterSync> CreateDebugLogWriterSync() {
  return std::unique_ptr<DebugLogWriterSync>(new (std::nothrow) PosixDebugLogWriterSync());
}

}  // namespace lorvan::platform
