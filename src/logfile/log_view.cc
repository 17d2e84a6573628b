#include "logfile/log_view.h"

#include <climits>

#include "logfile/line_format.h"
#include "logfile/record_lookup.h"
#include "lorvan/records.h"
#include "lorvan/result_codes.h"
#include "platform/platform.h"

namespace lorvan::logfile {

// Rounds up to whole 8-byte words and adds a spare one: 20 bytes give 27 / 8 + 1 = 4 words.
RecordBuffer::RecordBuffer(uint32_t kind)
    : kind_(kind), storage_((RecordSize(kind) + sizeof(uint64_t) - 1) / sizeof(uint64_t) + 1) {}

void RecordBuffer::Clear() { std::fill(storage_.begin(), storage_.end(), 0); }

std::unique_ptr<LogView> LogView::Open(const std::string& path) {
  std::unique_ptr<platform::File> file = platform::CurrentFileSystem()->OpenReadOnly(path);
  if (file == nullptr) return nullptr;
  return std::make_unique<LogView>(std::move(file));
}

int32_t LogView::Load() {
  header_ = LogHeader{};
  index_.assign(1, kHeaderSize);
  file_size_ = 0;
  const int64_t size = file_->Size();
  if (size > 0) file_size_ = static_cast<uint64_t>(size);
  // A little more than the header line: ParseHeader reads a hand-edited,
  // longer line as the service's ReadHeader does.
  const std::string text = platform::ReadBytesAt(*file_, 0, 2 * kHeaderSize);
  header_line_ = text.substr(0, kHeaderSize);
  if (!ParseHeader(text.data(), text.size(), &header_)) return kLvFailed;
  if (header_.kind >= kLvKindCount) return kLvBadKind;
  return BuildRecordIndex(file_.get(), header_, &index_);
}

int32_t LogView::LoadSettled(uint32_t budget_ms) {
  // A write ends within microseconds; a log that fails the same way for
  // this long is damaged.
  constexpr uint32_t kSameFailure = 20;  // milliseconds
  uint32_t waited = 0;
  uint32_t failing_since = 0;
  std::string failed_line;
  for (;;) {
    const int32_t loaded = Load();
    std::string now;
    LogHeader unused;
    ReadCurrentHeader(&unused, &now);
    if (now != header_line_) {
      failed_line.clear();
      if (waited >= budget_ms) return loaded;
      ++waited;
      platform::SleepMilliseconds(1);
      continue;
    }
    if (loaded == 0) return 0;
    if (failed_line != header_line_) {
      failed_line = header_line_;
      failing_since = waited;
    }
    if (waited - failing_since >= kSameFailure || waited >= budget_ms) return loaded;
    ++waited;
    platform::SleepMilliseconds(1);
  }
}

bool LogView::ReadCurrentHeader(LogHeader* header, std::string* line) const {
  const std::string text = platform::ReadBytesAt(*file_, 0, 2 * kHeaderSize);
  if (line != nullptr) *line = text.substr(0, kHeaderSize);
  *header = LogHeader{};
  return ParseHeader(text.data(), text.size(), header);
}

uint64_t LogView::first_number() const {
  const uint64_t count = header_.record_count;
  // With no records this is last + 1, so the range first to last is empty.
  if (count == 0) return header_.last_record_number + 1;
  // Last 10 with 3 records gives 8; last 2 with 3 records gives 0, which Position() refuses.
  return header_.last_record_number >= count ? header_.last_record_number - count + 1 : 0;
}

bool LogView::Position(uint64_t number, uint32_t* position) const {
  // Numbers are compared whole here; the readers' lookup works on their
  // low 32 bits, which agrees for every live number.
  if (header_.record_count == 0 || number > header_.last_record_number) return false;
  const uint64_t first = first_number();
  if (first == 0 || number < first) return false;
  uint32_t at = 0;
  // The index can be shorter than the record count after Load() returned -101.
  if (!RecordPosition(header_, number, &at) || at >= index_.size()) return false;
  *position = at;
  return true;
}

bool LogView::Offset(uint64_t number, uint32_t* offset) const {
  uint32_t position = 0;
  if (!Position(number, &position)) return false;
  *offset = index_[position];
  return true;
}

int32_t LogView::Read(uint64_t number, RecordBuffer* record) const {
  if (record->kind() != header_.kind) return kLvBadKind;
  record->Clear();
  uint32_t position = 0;
  if (!Position(number, &position)) return header_.kind == kLvPacket ? kLvOutOfRange : kLvNotLive;
  return ReadRecord(file_.get(), header_, index_, header_.kind, number, record->data());
}

bool LogView::LengthAndTime(uint64_t number, uint32_t* length, uint64_t* write_time) const {
  uint32_t offset = 0;
  return Offset(number, &offset) && ReadRecordLengthAndTime(file_.get(), offset, length, write_time);
}

}  // namespace lorvan::logfile
