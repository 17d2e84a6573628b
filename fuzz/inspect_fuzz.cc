// Arbitrary bytes as a file that the inspector looks at: as a main log
// (check, then every record through the read-only view) and as an
// extension file (check, slot table, every entry line).  Nothing may write
// past a buffer, and the file must be left exactly as it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "extension/extension_check.h"
#include "extension/extension_file_view.h"
#include "logfile/log_check.h"
#include "logfile/log_view.h"
#include "platform/platform.h"

namespace {

const std::string& ScratchPath() {
  static const std::string path =
      (std::filesystem::temp_directory_path() /
       ("lorvan-inspect-fuzz-" + std::to_string(lorvan::platform::ProcessId()) + ".log"))
          .string();
  return path;
}

std::string Contents(const std::string& path) {
  auto file = lorvan::platform::CurrentFileSystem()->OpenReadOnly(path);
  if (file == nullptr) return {};
  const int64_t size = file->Size();
  return size > 0 ? lorvan::platform::ReadBytesAt(*file, 0, static_cast<size_t>(size)) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = ScratchPath();
  {
    auto out = lorvan::platform::CurrentFileSystem()->OpenShared(path, lorvan::platform::SharedOpen::kTruncate);
    if (out == nullptr) return 0;
    if (size > 0) out->WriteAt(0, data, size);
  }
  lorvan::logfile::CheckLogFile(path);
  lorvan::extension::CheckExtensionFile(path);

  if (auto view = lorvan::logfile::LogView::Open(path)) {
    if (view->Load() == 0 && view->header().record_count > 0) {
      lorvan::logfile::RecordBuffer record(view->header().kind);
      const uint64_t last = view->last_number();
      const uint64_t first = view->first_number();
      // At most a few thousand numbers: a header may claim billions.
      uint64_t n = first == 0 ? 0 : first - 1;
      for (int i = 0; i < 4096 && n <= last + 1; ++i, ++n) {
        view->Read(n, &record);
        uint32_t length = 0;
        uint64_t time = 0;
        view->LengthAndTime(n, &length, &time);
      }
    }
  }
  if (auto view = lorvan::extension::ExtensionFileView::Open(path)) {
    for (size_t slot = 0; slot < view->slots().size() && slot < 4096; ++slot) {
      lorvan::extension::EntryLine entry;
      lorvan::extension::ParseEntryLine(view->SlotBytes(slot), &entry);
      view->IsUnread(slot);
    }
  }
  if (Contents(path) != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
  return 0;
}
