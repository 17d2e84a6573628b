#include "logfile/log_check.h"

#include <algorithm>
#include <cinttypes>
#include <memory>

#include "logfile/line_format.h"
#include "logfile/log_header.h"
#include "logfile/log_view.h"
#include "logfile/record_index.h"
#include "logfile/record_lookup.h"
#include "logfile/record_parse.h"
#include "logfile/settled_check.h"
#include "lorvan/records.h"
#include "platform/platform.h"

namespace lorvan::logfile {
namespace {

// A file in pieces says so soon enough; the rest would only repeat it.
constexpr size_t kMaxProblems = 1000;

const char* Plural(uint64_t n) { return n == 1 ? "" : "s"; }

const unsigned char* Bytes(const std::string& bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

class LogChecker {
 public:
  LogChecker(platform::File* file, Problems* out) : file_(file), problems_(out) {}

  void Run() {
    const int64_t size = file_->Size();
    if (size < 0) {
      AddProblem(problems_, 0, "the file's size cannot be read");
      return;
    }
    file_size_ = static_cast<uint64_t>(size);
    if (file_size_ == 0) {
      AddProblem(problems_, 0, "the file is empty: there is no header line");
      return;
    }
    if (!CheckHeader()) return;
    if (!FollowIndex()) return;
    for (uint32_t position = 0; position < header_.record_count; ++position) {
      if (problems_->size() >= kMaxProblems) {
        AddProblem(problems_, index_[position],
                   "%" PRIu32 " more records not checked: too many problems",
                   header_.record_count - position);
        return;
      }
      CheckRecord(position);
    }
    CheckPadding();
  }

 private:
  // The record number at an index position, counted from the oldest record, which sits at
  // wrap_index. With 5 records, wrap index 2 and last number 100, position 2 has age 0 and number
  // 96, and position 1 has age 4 and number 100. The record count must not be 0.
  uint64_t NumberAt(uint32_t position) const {
    const uint64_t count = header_.record_count;
    const uint64_t age = (position + count - header_.wrap_index % count) % count;
    return header_.last_record_number - count + 1 + age;
  }

  bool CheckHeader() {
    const std::string text = platform::ReadBytesAt(*file_, 0, 2 * kHeaderSize);
    if (!ParseHeader(text.data(), text.size(), &header_)) {
      AddProblem(problems_, 0, "the header line does not parse: seven hexadecimal fields expected");
      return false;
    }
    char standard[kHeaderSize];
    FormatHeader(header_, standard);
    for (size_t i = 0; i < kHeaderSize; ++i) {
      if (i >= text.size() || text[i] != standard[i]) {
        AddProblem(problems_, i, "the header line is not in its standard form from byte %" PRIu64 " on",
                   static_cast<uint64_t>(i));
        break;
      }
    }
    bool go_on = true;
    if (header_.kind >= kLvKindCount) {
      AddProblem(problems_, kKindAt, "log kind %" PRIu32 " is not one of 0 to 4", header_.kind);
      go_on = false;
    }
    if (header_.max_size <= kHeaderSize) {
      AddProblem(problems_, kMaxSizeAt, "maximum size %" PRIu32 " leaves no room for a record",
                  header_.max_size);
      go_on = false;
    }
    if (header_.record_count > header_.last_record_number) {
      AddProblem(problems_, kRecordCountAt, "record count %" PRIu32 " exceeds the last record number %" PRIu64,
                  header_.record_count, header_.last_record_number);
      go_on = false;
    }
    if (header_.wrap_index != 0 && header_.wrap_index >= header_.record_count) {
      AddProblem(problems_, kWrapIndexAt, "wrap index %" PRIu32 " is not below the record count %" PRIu32,
                  header_.wrap_index, header_.record_count);
      go_on = false;
    }
    if (header_.slack > header_.max_size) {
      AddProblem(problems_, kSlackAt, "slack %" PRIu32 " exceeds the maximum size %" PRIu32, header_.slack,
                  header_.max_size);
      go_on = false;
    }
    return go_on;
  }

  // Rebuilds the index as the service does; when that fails, finds the
  // record whose length cannot be followed.
  bool FollowIndex() {
    if (BuildRecordIndex(file_, header_, &index_) == 0) return true;
    uint64_t offset = kHeaderSize;
    uint64_t previous = 0;  // the offset of the record before, 0 for none
    for (uint32_t position = 0; position < header_.record_count; ++position) {
      uint32_t length = 0;
      const uint64_t number = NumberAt(position);
      if (previous != 0 && offset > header_.max_size) {
        AddProblem(problems_, previous,
                   "the record before record %" PRIu64 " (index position %" PRIu32
                   "): its length takes its slot to offset %" PRIu64
                   ", past the maximum size %" PRIu32,
                   number, position, offset, header_.max_size);
        return false;
      }
      if (offset >= file_size_) {
        // The problem lies with the record before, whose length led here,
        // or with the record count; it is reported where that record is.
        AddProblem(problems_, previous != 0 ? previous : offset,
                    "record %" PRIu64 " (index position %" PRIu32
                    ") would start at offset %" PRIu64 ", past the end of the file (%" PRIu64
                    " bytes): the length of the record before it (at this offset) or the record "
                    "count %" PRIu32 " is wrong",
                    number, position, offset, file_size_, header_.record_count);
        return false;
      }
      previous = offset;
      if (!ReadRecordLength(file_, static_cast<uint32_t>(offset), &length)) {
        AddProblem(problems_, offset, "record %" PRIu64 " (index position %" PRIu32
                    "): its length field does not convert",
                    number, position);
        return false;
      }
      if (length == 0) {
        AddProblem(problems_, offset, "record %" PRIu64 " (index position %" PRIu32
                    "): its length field is 0", number, position);
        return false;
      }
      offset += length;
      if (position + 1 == header_.wrap_index) offset += header_.slack;
      if (offset > UINT32_MAX) {
        AddProblem(problems_, offset - length, "record %" PRIu64 ": the record index leaves 32 bits", number);
        return false;
      }
    }
    AddProblem(problems_, kHeaderSize, "the record index cannot be rebuilt");
    return false;
  }

  void CheckRecord(uint32_t position) {
    const uint64_t number = NumberAt(position);
    const uint32_t offset = index_[position];
    if (offset >= file_size_ && position > 0) {
      // The length of the record before it led here: that record is at fault.
      AddProblem(problems_, index_[position - 1],
                 "record %" PRIu64 " (index position %" PRIu32 ") would start at offset %" PRIu32
                 ", past the end of the file (%" PRIu64 " bytes): the length of the record "
                 "before it (at this offset) is wrong",
                 number, position, offset, file_size_);
      return;
    }
    uint32_t length = 0;
    if (!ReadRecordLength(file_, offset, &length)) {
      AddProblem(problems_, offset, "record %" PRIu64 ": its length field does not convert", number);
      return;
    }
    if (static_cast<uint64_t>(offset) + length > header_.max_size) {
      AddProblem(problems_, offset,
                  "record %" PRIu64 ": its slot of %" PRIu32
                  " bytes runs past the maximum size %" PRIu32,
                  number, length, header_.max_size);
    }
    // The slot's bytes, never more than the kind's longest line.
    const std::string bytes =
        platform::ReadBytesAt(*file_, offset, std::min<size_t>(length, MaxLineLength(header_.kind)));
    RecordBuffer record(header_.kind);
    LineExtent extent;
    if (DecodeLine(header_.kind, Bytes(bytes), bytes.size(), record.data(), &extent) != 0) {
      ReportLine(number, offset, length, bytes, extent);
      return;
    }
    if (position == NewestPosition()) newest_line_end_ = offset + static_cast<uint64_t>(extent.length);
  }

  // What is wrong with a line that does not decode in its slot.
  void ReportLine(uint64_t number, uint32_t offset, uint32_t length, const std::string& bytes,
                  const LineExtent& extent) {
    // A line that would decode if its slot were longer.
    const std::string more = platform::ReadBytesAt(*file_, offset, MaxLineLength(header_.kind));
    LineExtent unbounded;
    if (DecodeLine(header_.kind, Bytes(more), more.size(), nullptr, &unbounded, false) == 0 &&
        unbounded.length > length) {
      AddProblem(problems_, offset,
                 "record %" PRIu64 ": its line of %" PRIu32 " bytes runs past its slot of %" PRIu32
                 " bytes",
                 number, unbounded.length, length);
      return;
    }
    if (extent.bad_at >= bytes.size() && bytes.size() < length) {
      AddProblem(problems_, offset + bytes.size(), "record %" PRIu64 ": the file ends inside its line",
                 number);
      return;
    }
    if (extent.bad_at >= bytes.size()) {
      AddProblem(problems_, offset, "record %" PRIu64 ": its line does not end inside its slot", number);
      return;
    }
    AddProblem(problems_, offset + extent.bad_at,
               "record %" PRIu64 ": its line does not decode: byte %" PRIu64
               " (0x%02x) in its %s, of the line that starts at offset %" PRIu32,
               number, static_cast<uint64_t>(extent.bad_at),
               static_cast<unsigned char>(bytes[extent.bad_at]),
               extent.field != nullptr ? extent.field : "line end", offset);
  }

  // Index position of the record written last: just before the oldest in a wrapped log, else the
  // final one. With 5 records that is 1 for wrap index 2 and 4 for wrap index 0.
  uint32_t NewestPosition() const {
    if (header_.wrap_index > 0) return header_.wrap_index - 1;
    return header_.record_count > 0 ? header_.record_count - 1 : 0;
  }

  // The padding line right after the newest record's line.
  void CheckPadding() {
    const uint64_t slack = header_.slack;
    if (header_.record_count == 0 || slack == 0 || newest_line_end_ == 0) return;
    const uint64_t start = newest_line_end_;
    if (header_.wrap_index == 0 && start + slack > header_.max_size) {
      AddProblem(problems_, start, "the padding of %" PRIu64 " byte%s runs past the maximum size", slack,
                  Plural(slack));
      return;
    }
    const std::string bytes = platform::ReadBytesAt(*file_, start, static_cast<size_t>(slack));
    for (uint64_t i = 0; i < slack; ++i) {
      if (i >= bytes.size()) {
        AddProblem(problems_, start + i, "the file ends inside the padding line");
        return;
      }
      const char expected = slack >= 2 && i == slack - 2 ? '\r' : slack >= 2 && i == slack - 1 ? '\n' : '\t';
      if (bytes[i] != expected) {
        AddProblem(problems_, start + i, "padding byte %" PRIu64 " of %" PRIu64 " is 0x%02x, not %s", i,
                    slack, static_cast<unsigned char>(bytes[i]),
                    expected == '\t' ? "a tab" : expected == '\r' ? "CR" : "LF");
        return;
      }
    }
  }

  platform::File* file_;
  Problems* problems_;
  uint64_t file_size_ = 0;
  LogHeader header_{};
  RecordIndex index_;
  uint64_t newest_line_end_ = 0;
};

}  // namespace

Problems CheckLog(platform::File* file) {
  Problems problems;
  if (file == nullptr) {
    problems.push_back({0, "no file"});
    return problems;
  }
  LogChecker(file, &problems).Run();
  return problems;
}

Problems CheckLogWhileWritten(platform::File* file) {
  if (file == nullptr) return Problems{{0, "no file"}};
  return CheckSettled(file, kHeaderSize, [](platform::File* f) { return CheckLog(f); });
}

Problems CheckLogFile(const std::string& path) {
  std::unique_ptr<LogView> view = LogView::Open(path);
  if (view == nullptr) return Problems{{0, "the file cannot be opened for reading"}};
  // The view stays alive until CheckLog has returned, since the stream is obtained from it.
  return CheckLog(view->file());
}

}  // namespace lorvan::logfile
