#include "logfile/log_rewrite.h"

#include <algorithm>

#include "debuglog/diagnostic_sink.h"
#include "logfile/block_reader.h"
#include "logfile/record_writer.h"
#include "lorvan/records.h"
#include "lorvan/result_codes.h"
#include "platform/platform.h"

namespace lorvan::logfile {
namespace {

constexpr size_t kCopyPiece = 64 * 1024;
constexpr size_t kCheckBlock = 64 * 1024;

// Copies `length` bytes at `from` of `source` to `to` of `target`; bytes
// past the end of `source` go as zeros when `zeros_past_end`, else they
// fail the copy.  Returns 0, -101 for a failed read, -106 for a failed
// write.
int32_t CopyBytes(platform::File* source, uint64_t from, uint64_t length, platform::File* target,
                  uint64_t to, bool zeros_past_end, std::vector<char>& buffer) {
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, buffer.size()));
    const int64_t got = source->ReadAt(from, buffer.data(), want);
    if (got < 0 || (static_cast<size_t>(got) < want && !zeros_past_end)) return kLvRecordUnreadable;
    std::fill(buffer.begin() + got, buffer.begin() + static_cast<ptrdiff_t>(want), '\0');
    if (!target->WriteAt(to, buffer.data(), want)) {
      return kLvNoScratchFile;
    }
    from += want;
    to += want;
    length -= want;
  }
  return 0;
}

// A complete image: its header line reads, describes an unwrapped log
// without slack, and its slots run back to back to the end of the file.
bool ImageComplete(platform::File* scratch, uint32_t kind, LogHeader* image, uint64_t* bytes) {
  if (!ReadHeader(scratch, image) || image->wrap_index != 0 || image->slack != 0) return false;
  const int64_t size = scratch->Size();
  if (size < static_cast<int64_t>(kHeaderSize)) return false;
  BlockReader reader(scratch, kCheckBlock);
  uint64_t at = kHeaderSize;
  for (uint32_t n = 0; n < image->record_count; ++n) {
    uint32_t length = 0;
    uint64_t time = 0;
    if (!reader.RecordStart(at, image->max_size, kind == kLvAudit, &length, &time)) return false;
    at += length;
  }
  *bytes = at;
  return at == static_cast<uint64_t>(size);
}

}  // namespace

std::string RewriteScratchPath(const std::string& log_path) { return log_path + ".compact"; }

bool SyncFileAndFolder(const std::string& path) {
  ScratchFile file =
      platform::CurrentFileSystem()->OpenShared(path, platform::SharedOpen::kExisting);
  return file != nullptr && file->Sync() &&
         platform::CurrentFileSystem()->SyncDirectory(path);
}

int32_t WriteRewriteImage(platform::File* log, const std::vector<KeptSlot>& slots,
                          const LogHeader& image, const std::string& scratch_path,
                          ScratchFile* scratch) {
  ScratchFile made(platform::CurrentFileSystem()->CreateScratch(scratch_path));
  if (made == nullptr) return kLvNoScratchFile;
  std::vector<char> buffer(kCopyPiece);
  uint64_t to = kHeaderSize;
  int32_t result = 0;
  for (const KeptSlot& slot : slots) {
    result = CopyBytes(log, slot.offset, slot.length, made.get(), to, true, buffer);
    if (result != 0) break;
    to += slot.length;
  }
  // Last: the header line that makes the image complete; then the image
  // is made durable, with its name in the folder, before the log changes.
  if (result == 0 && !WriteHeaderAt(made.get(), image)) result = kLvNoScratchFile;
  if (result == 0 &&
      (!made->Sync() || !platform::CurrentFileSystem()->SyncDirectory(scratch_path))) {
    result = kLvNoScratchFile;
  }
  if (result != 0) {
    made.reset();
    platform::CurrentFileSystem()->Remove(scratch_path);
    return result;
  }
  *scratch = std::move(made);
  return 0;
}

int32_t ApplyRewriteImage(platform::File* log, ScratchFile scratch, const LogHeader& image,
                          uint64_t image_bytes, const std::string& scratch_path,
                          const char* cut_failure_message) {
  LogHeader begun = image;
  begun.record_count = 0;
  begun.wrap_index = 0;
  begun.slack = 0;
  std::vector<char> buffer(kCopyPiece);
  const bool copied =
      WriteHeaderAt(log, begun) &&
      CopyBytes(scratch.get(), kHeaderSize, image_bytes - kHeaderSize, log, kHeaderSize, false,
                buffer) == 0;
  if (!copied) {
    return kLvFailed;
  }
  if (!log->Truncate(image_bytes) &&
      cut_failure_message != nullptr) {
    diag::Report(cut_failure_message);
  }
  if (!WriteHeaderAt(log, image)) {
    return kLvFailed;
  }
  scratch.reset();
  // The image goes only once the log holds it on disk.  A scratch file
  // that stays is removed when the log is next opened: its image is the
  // log's now.
  if (log->Sync() && platform::CurrentFileSystem()->Remove(scratch_path)) {
    platform::CurrentFileSystem()->SyncDirectory(scratch_path);
  }
  return 0;
}

LeftoverRewrite FinishLeftoverRewrite(platform::File* log, uint32_t kind, const std::string& log_path) {
  const std::string scratch_path = RewriteScratchPath(log_path);
  if (log_path.empty() || !platform::CurrentFileSystem()->Exists(scratch_path)) return LeftoverRewrite::kNone;
  ScratchFile scratch = platform::CurrentFileSystem()->OpenReadOnly(scratch_path);
  LogHeader image{};
  uint64_t image_bytes = 0;
  LogHeader on_disk{};
  const bool to_finish = scratch != nullptr && ImageComplete(scratch.get(), kind, &image, &image_bytes) &&
                         ReadHeader(log, &on_disk) &&
                         on_disk.last_record_number == image.last_record_number &&
                         !(on_disk == image && image.record_count > 0);
  if (!to_finish) {
    scratch.reset();
    platform::FileSystem* const file_system = platform::CurrentFileSystem();
    if (file_system->Remove(scratch_path)) file_system->SyncDirectory(scratch_path);
    return LeftoverRewrite::kRemoved;
  }
  return ApplyRewriteImage(log, std::move(scratch), image, image_bytes, scratch_path, nullptr) == 0
             ? LeftoverRewrite::kFinished
             : LeftoverRewrite::kFailed;
}

}  // namespace lorvan::logfile
