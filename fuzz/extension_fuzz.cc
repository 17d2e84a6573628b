// Arbitrary bytes as a technology extension file: open it, check that its
// slot table names only whole entry lines, summarise it, read every slot,
// then write and read a few entries on top of it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "extension/circular_log_file.h"
#include "extension/entry_line.h"
#include "platform/platform.h"

namespace {

const std::string& ScratchPath() {
  static const std::string path =
      (std::filesystem::temp_directory_path() /
       ("lorvan-extension-fuzz-" + std::to_string(lorvan::platform::ProcessId()) + ".log"))
          .string();
  return path;
}

// Every slot is empty or names one whole entry line of `file`.
void CheckSlots(lorvan::platform::File* file, const lorvan::extension::CircularLogFile& log) {
  std::vector<char> line;
  for (const lorvan::extension::EntrySlot& slot : log.slots()) {
    if (slot.length == 0) continue;
    line.resize(slot.length);
    const int64_t got = file->ReadAt(slot.offset, line.data(), line.size());
    if (got != static_cast<int64_t>(line.size()) || line.size() < lorvan::extension::kLineOverhead ||
        lorvan::extension::AnnouncedLineLength(line.data()) != line.size() ||
        line[line.size() - 2] != '\r' || line[line.size() - 1] != '\n') {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = ScratchPath();
  {
    auto out = lorvan::platform::CurrentFileSystem()->OpenShared(path, lorvan::platform::SharedOpen::kTruncate);
    if (out == nullptr) return 0;
    if (size > 0) out->WriteAt(0, data, size);
  }
  auto file = lorvan::platform::CurrentFileSystem()->OpenShared(path, lorvan::platform::SharedOpen::kExisting);
  if (file == nullptr) return 0;
  {
    // The size given is small so that the placement rules are reached often.
    lorvan::extension::CircularLogFile log(file.get(), 30, 2048);
    CheckSlots(file.get(), log);
    uint64_t count = 0;
    uint64_t bytes = 0;
    log.GetOffsetArraySummary(&count, &bytes);
    std::vector<char> buffer(size + 64);
    const size_t slots = log.slots().size();
    for (size_t slot = 0; slot <= slots; ++slot) {
      uint64_t got = buffer.size();
      log.ReadEntry(static_cast<uint32_t>(slot), buffer.data(), &got);
    }
    const uint8_t entry[40] = {'f', 'u', 'z', 'z'};
    for (uint32_t i = 0; i < 6; ++i) {
      log.WriteEntry(0, 0, i, 4 + i * 7, entry);
      uint64_t got = buffer.size();
      log.ReadEntry(static_cast<uint32_t>(log.GetLastReadIndex() + 1), buffer.data(), &got);
    }
    log.GetOffsetArraySummary(&count, &bytes);
  }
  return 0;
}
