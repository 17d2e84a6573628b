#include "logfile/log_check.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <memory>

#include "logfile/line_format.h"
#include "logfile/line_parse.h"
#include "logfile/log_header.h"
#include "logfile/log_view.h"
#include "logfile/record_index.h"
#include "logfile/record_lookup.h"
#include "lorvan/records.h"
#include "platform/platform.h"

namespace lorvan::logfile {
namespace {

// Header field offsets, for pointing at the field that is wrong.
constexpr uint64_t kKindAt = 0;
constexpr uint64_t kMaxSizeAt = 9;
constexpr uint64_t kSlackAt = 18;
constexpr uint64_t kCountAt = 27;
constexpr uint64_t kWrapAt = 36;

// Index of the Traffic line's 16-byte value among its fields: every field
// before it is a number, so it follows the 14th tab of the line.
constexpr size_t kTrafficValueField = 14;
// A value token shorter than this is the earlier 32-bit form.
constexpr size_t kShortValueToken = 9;

class Report {
 public:
  explicit Report(Problems* out) : out_(out) {}
  [[gnu::format(printf, 3, 4)]] void Add(uint64_t offset, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    out_->push_back(Problem{offset, text});
  }

 private:
  Problems* out_;
};

const char* Plural(uint64_t n) { return n == 1 ? "" : "s"; }

// Where `line` (what the decoded record writes back as) and the file's
// bytes part, accepting the earlier 32-bit form of the Traffic value.
// Returns the length of the part that agrees, in bytes of the file; sets
// *whole when the file holds the entire line.
size_t AgreedLength(uint32_t kind, const std::string& line, const std::string& bytes, bool* whole) {
  auto common = [](const char* a, size_t na, const char* b, size_t nb) {
    size_t n = 0;
    while (n < na && n < nb && a[n] == b[n]) ++n;
    return n;
  };
  size_t m = common(line.data(), line.size(), bytes.data(), bytes.size());
  *whole = m == line.size();
  if (*whole || kind != kLvTraffic) return m;

  size_t value_at = 0;
  size_t tabs = 0;
  while (value_at < line.size() && tabs < kTrafficValueField) {
    if (line[value_at++] == '\t') ++tabs;
  }
  if (tabs != kTrafficValueField || m < value_at || m >= value_at + 32) return m;
  size_t token_end = value_at;
  while (token_end < bytes.size() && !IsScanSpace(static_cast<unsigned char>(bytes[token_end]))) {
    ++token_end;
  }
  const size_t token = token_end - value_at;
  if (token == 0 || token >= kShortValueToken) return m;
  char text[kShortValueToken + 1] = {};
  bytes.copy(text, token, value_at);
  uint8_t decoded[16];
  DecodeValue16(text, decoded);
  std::string rewritten = line.substr(0, value_at);
  std::string expected;
  AppendHexBytes16(&expected, decoded);
  if (line.compare(value_at, 32, expected) != 0) return m;
  rewritten.append(bytes, value_at, token);
  rewritten.append(line, value_at + 32, std::string::npos);
  m = common(rewritten.data(), rewritten.size(), bytes.data(), bytes.size());
  *whole = m == rewritten.size();
  return m;
}

class LogChecker {
 public:
  LogChecker(std::FILE* file, Problems* out) : file_(file), report_(out) {}

  void Run() {
    if (!StreamSize(file_, &file_size_)) {
      report_.Add(0, "the file's size cannot be read");
      return;
    }
    if (file_size_ == 0) {
      report_.Add(0, "the file is empty: there is no header line");
      return;
    }
    if (!CheckHeader()) return;
    if (!FollowIndex()) return;
    for (uint32_t position = 0; position < header_.record_count; ++position) {
      CheckRecord(position);
    }
    CheckPadding();
  }

 private:
  uint64_t NumberAt(uint32_t position) const {
    const uint64_t count = header_.record_count;
    const uint64_t age = (position + count - header_.wrap_index % count) % count;
    return header_.last_record_number - count + 1 + age;
  }

  bool CheckHeader() {
    const std::string text = ReadFileBytes(file_, 0, 2 * kHeaderSize);
    if (!ParseHeader(text.data(), text.size(), &header_)) {
      report_.Add(0, "the header line does not parse: seven hexadecimal fields expected");
      return false;
    }
    char standard[kHeaderSize];
    FormatHeader(header_, standard);
    for (size_t i = 0; i < kHeaderSize; ++i) {
      if (i >= text.size() || text[i] != standard[i]) {
        report_.Add(i, "the header line is not in its standard form from byte %zu on", i);
        break;
      }
    }
    bool go_on = true;
    if (header_.kind >= kLvKindCount) {
      report_.Add(kKindAt, "log kind %" PRIu32 " is not one of 0 to 4", header_.kind);
      go_on = false;
    }
    if (header_.max_size <= kHeaderSize) {
      report_.Add(kMaxSizeAt, "maximum size %" PRIu32 " leaves no room for a record",
                  header_.max_size);
      go_on = false;
    }
    if (header_.record_count > header_.last_record_number) {
      report_.Add(kCountAt, "record count %" PRIu32 " exceeds the last record number %" PRIu64,
                  header_.record_count, header_.last_record_number);
      go_on = false;
    }
    if (header_.wrap_index != 0 && header_.wrap_index >= header_.record_count) {
      report_.Add(kWrapAt, "wrap index %" PRIu32 " is not below the record count %" PRIu32,
                  header_.wrap_index, header_.record_count);
      go_on = false;
    }
    if (header_.slack > header_.max_size) {
      report_.Add(kSlackAt, "slack %" PRIu32 " exceeds the maximum size %" PRIu32, header_.slack,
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
    for (uint32_t position = 0; position < header_.record_count; ++position) {
      uint32_t length = 0;
      const uint64_t number = NumberAt(position);
      if (offset >= file_size_) {
        report_.Add(offset,
                    "record %" PRIu64 " (index position %" PRIu32
                    ") would start past the end of the file (%" PRIu64 " bytes)",
                    number, position, file_size_);
        return false;
      }
      if (!ReadRecordLength(file_, static_cast<uint32_t>(offset), &length)) {
        report_.Add(offset, "record %" PRIu64 " (index position %" PRIu32
                    "): its length field does not convert",
                    number, position);
        return false;
      }
      if (length == 0) {
        report_.Add(offset, "record %" PRIu64 " (index position %" PRIu32
                    "): its length field is 0", number, position);
        return false;
      }
      offset += length;
      if (position + 1 == header_.wrap_index) offset += header_.slack;
      if (offset > UINT32_MAX) {
        report_.Add(offset - length, "record %" PRIu64 ": the record index leaves 32 bits", number);
        return false;
      }
    }
    report_.Add(kHeaderSize, "the record index cannot be rebuilt");
    return false;
  }

  void CheckRecord(uint32_t position) {
    const uint64_t number = NumberAt(position);
    const uint32_t offset = index_[position];
    uint32_t length = 0;
    if (!ReadRecordLength(file_, offset, &length)) {
      report_.Add(offset, "record %" PRIu64 ": its length field does not convert", number);
      return;
    }
    if (static_cast<uint64_t>(offset) + length > header_.max_size) {
      report_.Add(offset,
                  "record %" PRIu64 ": its slot of %" PRIu32
                  " bytes runs past the maximum size %" PRIu32,
                  number, length, header_.max_size);
    }
    RecordBuffer record(header_.kind);
    record.Clear();
    const int32_t decoded = DecodeRecordAt(file_, offset, header_.kind, record.data());
    if (decoded != 0) {
      report_.Add(offset, "record %" PRIu64 ": its line does not decode (result %" PRId32 ")",
                  number, decoded);
      return;
    }
    const uint64_t write_time = *static_cast<const uint64_t*>(record.data());
    std::string line;
    AppendRecordLine(&line, header_.kind, record.data(), length, write_time);
    const std::string bytes = ReadFileBytes(file_, offset, line.size() + 2);
    bool whole = false;
    const size_t agreed = AgreedLength(header_.kind, line, bytes, &whole);
    uint64_t line_end = 0;
    if (whole) {
      line_end = offset + agreed;
    } else if (agreed + 2 <= bytes.size() && agreed < line.size() && line[agreed] == '\t' &&
               bytes[agreed] == '\r' && bytes[agreed + 1] == '\n') {
      line_end = offset + agreed + 2;  // a shorter line form of an earlier version
    } else if (agreed == bytes.size()) {
      report_.Add(offset + agreed, "record %" PRIu64 ": the file ends inside its line", number);
      return;
    } else {
      report_.Add(offset + agreed,
                  "record %" PRIu64 ": byte %zu of its line (0x%02x) is not what its fields write",
                  number, agreed, static_cast<unsigned char>(bytes[agreed]));
      return;
    }
    if (line_end > static_cast<uint64_t>(offset) + length) {
      report_.Add(offset,
                  "record %" PRIu64 ": its line of %" PRIu64 " bytes runs past its slot of %" PRIu32
                  " bytes",
                  number, line_end - offset, length);
    }
    if (position == NewestPosition()) newest_line_end_ = line_end;
  }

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
      report_.Add(start, "the padding of %" PRIu64 " byte%s runs past the maximum size", slack,
                  Plural(slack));
      return;
    }
    const std::string bytes = ReadFileBytes(file_, start, static_cast<size_t>(slack));
    for (uint64_t i = 0; i < slack; ++i) {
      if (i >= bytes.size()) {
        report_.Add(start + i, "the file ends inside the padding line");
        return;
      }
      const char expected = slack >= 2 && i == slack - 2 ? '\r' : slack >= 2 && i == slack - 1 ? '\n' : '\t';
      if (bytes[i] != expected) {
        report_.Add(start + i, "padding byte %" PRIu64 " of %" PRIu64 " is 0x%02x, not %s", i,
                    slack, static_cast<unsigned char>(bytes[i]),
                    expected == '\t' ? "a tab" : expected == '\r' ? "CR" : "LF");
        return;
      }
    }
  }

  std::FILE* file_;
  Report report_;
  uint64_t file_size_ = 0;
  LogHeader header_{};
  RecordIndex index_;
  uint64_t newest_line_end_ = 0;
};

}  // namespace

Problems CheckLog(std::FILE* file) {
  Problems problems;
  if (file == nullptr) {
    problems.push_back({0, "no file"});
    return problems;
  }
  LogChecker(file, &problems).Run();
  return problems;
}

Problems CheckLogFile(const std::string& path) {
  std::unique_ptr<LogView> view = LogView::Open(path);
  if (view == nullptr) return Problems{{0, "the file cannot be opened for reading"}};
  return CheckLog(view->file());
}

}  // namespace lorvan::logfile
