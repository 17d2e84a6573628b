#include "logfile/log_recovery.h"

#include "logfile/layout_recovery.h"
#include "logfile/log_rewrite.h"
#include "logfile/log_salvage.h"
#include "lorvan/result_codes.h"
#include "platform/platform.h"

namespace lorvan::logfile {
namespace {

// Installs `layout` as the log's state; the header line follows when it
// differs from `on_disk`.
int32_t Install(LogFile log, const LogLayout& layout, const LogHeader& on_disk) {
  StoreHeader(log.header, layout.header);
  log.index = layout.index;
  log.cache.facts = layout.facts;
  log.cache.valid = true;
  const bool padded =
      layout.pad_at == 0 || WritePaddingAt(log.file.get(), layout.pad_at, layout.header.slack);
  const bool written =
      padded && (layout.header == on_disk || WriteHeaderAt(log.file.get(), layout.header));
  log.cache.suspect = !written;
  return written ? 0 : -1;
}

LogLayout EmptyLayout(const LogHeader& header) {
  LogLayout layout;
  layout.header = header;
  layout.header.slack = 0;
  layout.header.record_count = 0;
  layout.header.wrap_index = 0;
  layout.index.assign(1, kHeaderSize);
  layout.facts.assign(1, RecordFacts{});
  return layout;
}

}  // namespace

int32_t RecoverLog(LogFile log, uint32_t kind) {
  platform::File* const file = log.file.get();
  if (file == nullptr) return kLvNoFile;
  log.cache.Invalidate();
  log.cache.suspect = true;
  // A rewrite that a host left half done is finished first.
  if (FinishLeftoverRewrite(file, kind, log.path) == LeftoverRewrite::kFailed) return kLvFailed;
  const int64_t size = file->Size();
  if (size < 0) return kLvFailed;

  LogHeader on_disk{};
  if (!ReadHeader(file, &on_disk)) {
    // A new file, created and not yet given its header.
    if (size == 0) return Install(log, EmptyLayout(DefaultHeader(kind)), LogHeader{});
    // Records may lie behind a header line that cannot be read whole; what
    // can be read of it (the maximum size and age, the last record number)
    // is kept, and the file as it was goes to "<path>.bad".
    const HeaderFields fields = ReadHeaderFields(file, kind);
    return SalvageLog(log, kind, &fields.header,
                      fields.Knows(HeaderFields::kRecordCount | HeaderFields::kWrapIndex));
  }
  if (static_cast<uint64_t>(size) <= kHeaderSize && on_disk.record_count > 0) {
    // Records counted, no byte of data: a clear cut the file and got no
    // further.
    LogLayout cleared = EmptyLayout(on_disk);
    cleared.header.last_record_number = 0;
    return Install(log, cleared, on_disk);
  }

  LogLayout layout;
  if (RecoverLayout(file, kind, on_disk, static_cast<uint64_t>(size), &layout) ==
      LayoutFound::kNone) {
    return SalvageLog(log, kind, &on_disk);
  }
  return Install(log, layout, on_disk);
}

}  // namespace lorvan::logfile
