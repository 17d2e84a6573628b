// AddSystemRecord, and the write-and-retry step every record writer call
// of the service goes through.
#include <string>
#include <string_view>

#include "logfile/log_recovery.h"
#include "service/clorvan.h"
#include "logfile/line_format.h"
#include "service/submit_fields.h"
#include "service/text_conversion.h"

namespace lorvan {
namespace {

// Writer failures that another try can cure: no open file, an index that
// cannot be followed or is out of order, a failed write.  A record too long
// for the data area (kLvNoRoom) would fail again in any file.
bool RetryCures(int32_t result) {
  return result == kLvNoFile || result == kLvRecordUnreadable || result == kLvFailed;
}

}  // namespace

bool CLorvan::PrepareRetry(uint32_t kind, int32_t result) {
  if (recreate_ == 0 || !RetryCures(result)) return false;
  if (result == kLvNoFile) {
    // Without a file, the file may be another writer's: it is taken over
    // when that writer has ended, never cleared.  Else it is created anew.
    if (!ReopenInsteadOfClearing(kind)) ClearLog(kind);
  } else {
    // The log's records are kept: its state is read again from its file.
    // A reading that fails leaves the log suspect, and the write after
    // this answers for it.
    CsectGuard guard(main_lock_, "CLorvan", __LINE__);
    (void)logfile::RecoverLog(LogOf(kind), kind);
  }
  return true;
}

int32_t CLorvan::WriteWithRetry(uint32_t kind, void* record,
                                const logfile::FieldLengths* known) {
  // A record already on disk (the age check after it failed) is never
  // written a second time under the next number.
  bool written = false;
  const int32_t result = WriteLogRecord(kind, record, known, &written);
  if (result == 0 || written || !PrepareRetry(kind, result)) return result;
  return WriteLogRecord(kind, record, known);
}

int32_t CLorvan::WriteLineWithRetry(uint32_t kind, const logfile::LineToPlace& line) {
  bool written = false;
  const int32_t result = WriteLogLine(kind, line, &written);
  if (result == 0 || written || !PrepareRetry(kind, result)) return result;
  return WriteLogLine(kind, line);
}

// A System record is never damped or queued, so it is never built: its
// line is formatted from the host's arguments, each text measured once
// where it is taken and the data counted once.
int32_t CLorvan::AddSystemRecord(uint32_t code1, uint32_t code2, const char* source_name,
                                 uint32_t code3, const char* message, const void* data,
                                 int32_t data_length) {
  if (switches_[0].load(std::memory_order_relaxed) == 0) return 0;
  counters_[kLvSystem].fetch_add(1, std::memory_order_relaxed);

  std::string converted;  // used only by a message that is not UTF-8
  const std::string_view text =
      NormalizeToUtf8Prefix(message, sizeof(SystemRecord::message) - 1, &converted);
  logfile::SystemLine line;
  line.code1 = code1;
  line.code2 = code2;
  line.code3 = code3;
  line.message = text.data();
  line.message_length = static_cast<uint32_t>(text.size());
  line.source_name = source_name;
  line.source_length =
      static_cast<uint32_t>(submit::BoundedLength(source_name, sizeof(SystemRecord::source_name) - 1));
  line.data = data;
  line.data_length = submit::DataLength(data, data_length, static_cast<int32_t>(sizeof(SystemRecord::data)));
  const logfile::LineToPlace place{
      logfile::SystemLineLength(line),
      [](std::string* out, const void* source, uint32_t length, uint64_t write_time) {
        logfile::AppendSystemLine(out, *static_cast<const logfile::SystemLine*>(source), length,
                                  write_time);
      },
      &line};
  return WriteLineWithRetry(kLvSystem, place);
}

}  // namespace lorvan
