/*
 * Ties a name and a path to one circular log file and passes appends, reads and summaries on to
 * it. The constructor settles name, path and owner in that order and only then opens the file, so
 * a failed step leaves the object closed but still callable. Calls that need the log check for it
 * first and answer with an error code, false or -1.
 */
#include "extension/technology_extension.h"

#include <cstring>
#include <new>

#include "debuglog/diagnostic_sink.h"
#include "logfile/hex_digits.h"
#include "lorvan/result_codes.h"
#include "platform/platform.h"

namespace lorvan::extension {
namespace {

constexpr const char* kSource = "TechnologyExtension";

bool Acceptable(const char* text) {
  return text != nullptr && text[0] != '\0' && std::strlen(text) <= kMaxNameLength;
}

}  // namespace

CTechnologyExtension::CTechnologyExtension(const char* name, const char* path, ILorvan* owner,
                                           EntrySync entry_sync)
    : entry_sync_(entry_sync) {
  // A refused name leaves name_ empty, so GetName returns null; a refused path or missing owner
  // further down keeps the name.
  if (SetName(name) != 0) return;
  if (SetFilePath(name, path) != 0 || owner == nullptr) return;
  owner_ = owner;
  Open();
}

CTechnologyExtension::~CTechnologyExtension() { Close(); }

void CTechnologyExtension::Open() {
  CsectGuard guard(lock_, kSource, __LINE__);
  // Opened, or created when missing, in one step that never truncates: a
  // file that another writer holds is left to it, and the extension stays
  // closed.
  platform::WriterOpen outcome;
  file_ = platform::CurrentFileSystem()->OpenForWriting(file_path_, /*create=*/true, &outcome);
  if (outcome == platform::WriterOpen::kHeldElsewhere) {
    diag::ReportHeldByAnotherWriter(file_path_.c_str());
  }
  // Covers a file held by another writer as well as any other failure to open; log_ stays null, so
  // IsOpen is false.
  if (file_ == nullptr) return;
  const uint32_t size = owner_->GetMaxLogSize(kLvSecurity);
  const uint32_t age = owner_->GetMaxLogAge(kLvSecurity);
  try {
    log_ = std::make_unique<CircularLogFile>(file_.get(), static_cast<int32_t>(age),
                                             static_cast<int32_t>(size));
    log_->set_entry_sync(entry_sync_);
  } catch (const std::bad_alloc&) {
    log_.reset();  // the file stays open; the extension is not open
  }
}

void CTechnologyExtension::Close() {
  CsectGuard guard(lock_, kSource, __LINE__);
  if (file_ != nullptr) {
    // The log holds a raw pointer to the file, so it must go first.
    log_.reset();
    file_.reset();
  }
}

int32_t CTechnologyExtension::AppendRecord(uint64_t first_time, uint64_t second_time,
                                           uint32_t code, uint32_t data_length,
                                           const uint8_t* data) {
  if (!IsOpen()) return kLvExtensionClosed;
  return log_->WriteEntry(first_time, second_time, code, data_length, data);
}

// Writes the bytes before the first CR or LF as lower-case hexadecimal,
// without a terminating zero.  The text is produced straight into the
// caller's buffer once its length is known to fit, so nothing is allocated.
int32_t CTechnologyExtension::EncodeHex(char* output, uint64_t* output_size, const uint8_t* input,
                                        const uint64_t* input_length) {
  if (output == nullptr || output_size == nullptr || input == nullptr || input_length == nullptr) {
    return kLvNullArgument;
  }
  // The input "AB\r\n" gives a count of 2 and the output "4142", with *output_size set to 4.
  uint64_t count = 0;
  while (count < *input_length && input[count] != '\r' && input[count] != '\n') ++count;
  // *output_size comes in as the buffer's capacity. Halving it, rather than doubling count, cannot
  // overflow, and an odd capacity of 5 rightly holds 2 bytes. On this return the caller's size and
  // buffer are unchanged.
  if (count > *output_size / 2) return kLvNoSlot;
  logfile::hex::PutBytes(output, input, static_cast<size_t>(count));
  *output_size = 2 * count;
  return 0;
}

int64_t CTechnologyExtension::GetLastReadIndex() {
  return log_ != nullptr ? log_->GetLastReadIndex() : -1;
}

bool CTechnologyExtension::GetUnreadSummary(uint64_t, uint64_t* record_count,
                                            uint64_t* byte_count) {
  if (log_ == nullptr || !log_->IsUsable() || record_count == nullptr || byte_count == nullptr) {
    return false;
  }
  return log_->GetOffsetArraySummary(record_count, byte_count);
}

// The pointer refers to name_'s own storage, so a later successful SetName can invalidate it.
const char* CTechnologyExtension::GetName() { return name_.empty() ? nullptr : name_.c_str(); }

bool CTechnologyExtension::IsOpen() {
  return file_ != nullptr && log_ != nullptr && log_->IsUsable();
}

int32_t CTechnologyExtension::ReadRecord(uint32_t slot, char* buffer, uint64_t* size) {
  CsectGuard guard(lock_, kSource, __LINE__);
  if (buffer == nullptr || size == nullptr || log_ == nullptr || !log_->IsUsable()) {
    return kLvExtensionUnreadable;
  }
  return log_->ReadEntry(slot, buffer, size);
}

// Both checks come before the assignment, so a refused name leaves the earlier one in place.
int32_t CTechnologyExtension::SetName(const char* name) {
  if (name == nullptr || name[0] == '\0') return kLvNameMissing;
  if (std::strlen(name) > kMaxNameLength) return kLvNameTooLong;
  name_ = name;
  return 0;
}

// Stores the path only: Open runs just from the constructor, so a later call does not move a file
// already open.
int32_t CTechnologyExtension::SetFilePath(const char* name, const char* path) {
  if (name == nullptr && path == nullptr) return kLvNullArgument;
  // An empty or overlong path is not an error by itself; it falls through to the name, so "" with
  // the name "abc" gives "abc.log".
  if (Acceptable(path)) {
    file_path_ = path;
    return 0;
  }
  if (Acceptable(name)) {
    // The length limit applies to the name before the suffix, so the stored path can reach 264
    // characters.
    file_path_ = std::string(name) + ".log";
    return 0;
  }
  return kLvNullArgument;
}

}  // namespace lorvan::extension
