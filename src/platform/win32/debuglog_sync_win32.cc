// The debug log's written event and writer mutex on Windows: an auto-reset
// event and a mutex, waited for together with WaitForMultipleObjects.
#include "platform/win32/windows_headers.h"

#include <new>

#include "platform/platform_debuglog.h"

namespace lorvan::platform {
namespace {

class WindowsDebugLogWriterSync : public DebugLogWriterSync {
 public:
  WindowsDebugLogWriterSync(HANDLE written, HANDLE writer) : handles_{written, writer} {}
  ~WindowsDebugLogWriterSync() override {
    CloseHandle(handles_[1]);
    CloseHandle(handles_[0]);
  }

  void AcquireWriter() override { WaitForSingleObject(handles_[1], INFINITE); }
  void ReleaseWriter() override { ReleaseMutex(handles_[1]); }
  void SetWritten() override { SetEvent(handles_[0]); }
  void ResetWritten() override { ResetEvent(handles_[0]); }

  bool WaitWrittenOrWriter() override {
    // The lowest index among the signalled objects is reported: the written
    // event comes first.  An abandoned mutex is owned all the same.
    const DWORD result = WaitForMultipleObjects(2, handles_, FALSE, INFINITE);
    return result == WAIT_OBJECT_0;
  }

 private:
  HANDLE handles_[2];
};

}  // namespace

std::unique_ptr<DebugLogWriterSync> CreateDebugLogWriterSync() {
  HANDLE written = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (written == nullptr) return nullptr;
  HANDLE writer = CreateMutexA(nullptr, FALSE, nullptr);
  if (writer == nullptr) {
    CloseHandle(written);
    return nullptr;
  }
  auto sync = std::unique_ptr<DebugLogWriterSync>(new (std::nothrow) WindowsDebugLogWriterSync(written, writer));
  if (sync == nullptr) {
    CloseHandle(writer);
    CloseHandle(written);
  }
  return sync;
}

}  // namespace lorvan::platform
