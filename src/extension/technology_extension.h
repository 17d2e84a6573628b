// CTechnologyExtension: one named extension log on its own circular file.
#ifndef LORVAN_EXTENSION_TECHNOLOGY_EXTENSION_H_
#define LORVAN_EXTENSION_TECHNOLOGY_EXTENSION_H_

#include <memory>
#include <string>

#include "extension/circular_log_file.h"
#include "lorvan/csect.h"
#include "lorvan/extension.h"
#include "lorvan/ilorvan.h"

namespace lorvan::extension {

// Longest accepted name or path, in characters.
constexpr size_t kMaxNameLength = 260;

class CTechnologyExtension final : public ITechnologyExtension {
 public:
  // Opens (or creates) the file when the name and path are acceptable and
  // an owner is given, and takes its writer lock; otherwise, and when
  // another writer holds the file, the extension stays closed.  The file's
  // limits are the owner's Security log limits; `entry_sync` says whether
  // each entry waits for the disk (circular_log_file.h).
  CTechnologyExtension(const char* name, const char* path, ILorvan* owner,
                       EntrySync entry_sync = EntrySync::kPeriodic);
  // Closes the file.  Not virtual: destroyed through this class only.
  ~CTechnologyExtension();
  CTechnologyExtension(const CTechnologyExtension&) = delete;
  CTechnologyExtension& operator=(const CTechnologyExtension&) = delete;

  [[nodiscard]] int32_t AppendRecord(uint64_t first_time, uint64_t second_time, uint32_t code,
                                     uint32_t data_length, const uint8_t* data) override;
  [[nodiscard]] int32_t EncodeHex(char* output, uint64_t* output_size, const uint8_t* input,
                                  const uint64_t* input_length) override;
  int64_t GetLastReadIndex() override;
  bool GetUnreadSummary(uint64_t ignored, uint64_t* record_count, uint64_t* byte_count) override;
  const char* GetName() override;
  bool IsOpen() override;
  [[nodiscard]] int32_t ReadRecord(uint32_t slot, char* buffer, uint64_t* size) override;
  [[nodiscard]] int32_t SetName(const char* name) override;
  [[nodiscard]] int32_t SetFilePath(const char* name, const char* path) override;

  const std::string& file_path() const { return file_path_; }
  CircularLogFile* log() { return log_.get(); }
  // Makes the file durable if it was written since its last sync; takes no
  // lock (CircularLogFile::SyncIfWritten).  False when that sync fails.
  bool SyncIfWritten() { return log_ == nullptr || log_->SyncIfWritten(); }

 private:
  void Open();
  void Close();

  std::string name_;
  std::string file_path_;
  std::unique_ptr<platform::File> file_;
  std::unique_ptr<CircularLogFile> log_;
  ILorvan* owner_ = nullptr;
  EntrySync entry_sync_ = EntrySync::kPeriodic;
  Csect lock_;
};

}  // namespace lorvan::extension

#endif  // LORVAN_EXTENSION_TECHNOLOGY_EXTENSION_H_
