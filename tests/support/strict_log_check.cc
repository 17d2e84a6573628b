/*
 * Opens the log read-only, loads it whole and walks the slots in index order, returning the first
 * fault found as text. The header's limits are tested before the walk relies on them. Each slot is
 * decoded through the file handle, turned back into a line and compared with the loaded bytes, so
 * the log must not be written to while the check runs.
 */
#include "support/strict_log_check.h"

#include <cstdio>
#include <memory>
#include <string>

#include "logfile/line_format.h"
#include "logfile/record_lookup.h"
#include "platform/file_system.h"
#include "support/generated_records.h"

namespace lorvan::test {
namespace {

bool ReadAll(platform::File* file, std::string* out) {
  const int64_t size = file->Size();
  if (size < 0) return false;
  *out = platform::ReadBytesAt(*file, 0, static_cast<size_t>(size));
  // A short read counts as failure, since the later comparisons need the whole file.
  return out->size() == static_cast<size_t>(size);
}

// True when the `length` bytes at `at` are tabs ended by CR LF: 5 bytes are three tabs and the
// pair, 2 are the pair alone, and 1, too short for it, is a lone tab. Zero length passes wherever
// `at` points.
bool IsPadding(const std::string& bytes, uint64_t at, uint64_t length) {
  if (length == 0) return true;
  if (at + length > bytes.size()) return false;
  if (length == 1) return bytes[at] == '\t';
  for (uint64_t i = 0; i + 2 < length; ++i) {
    if (bytes[at + i] != '\t') return false;
  }
  return bytes.compare(at + length - 2, 2, "\r\n") == 0;
}

std::string At(uint32_t position, uint64_t offset) {
  return "position " + std::to_string(position) + " (offset " + std::to_string(offset) + "): ";
}

std::string Check(uint32_t kind, platform::File* file, const std::string& bytes,
                  const logfile::LogHeader& h, const logfile::RecordIndex& x,
                  bool require_padding) {
  if (h.kind != kind) return "header names kind " + std::to_string(h.kind);
  if (h.max_size <= logfile::kHeaderSize) return "maximum size " + std::to_string(h.max_size);
  if (bytes.size() < logfile::kHeaderSize) return "file shorter than its header";
  if (bytes.size() > h.max_size) {
    return "file of " + std::to_string(bytes.size()) + " bytes passes the maximum size " +
           std::to_string(h.max_size);
  }
  const uint32_t r = h.record_count;
  if (h.last_record_number < r) return "more records than were ever written";
  if (x.empty() || x[0] != logfile::kHeaderSize) return "index does not start at 72";
  // With no records the index still holds one entry, the 72 tested above.
  if (x.size() != (r > 0 ? r : 1)) {
    return "index of " + std::to_string(x.size()) + " entries for " + std::to_string(r) +
           " records";
  }
  if (h.wrap_index != 0 && h.wrap_index >= r) {
    return "wrap index " + std::to_string(h.wrap_index) + " with " + std::to_string(r) +
           " records";
  }
  if (h.slack > h.max_size) return "slack past the maximum size";
  // Where the next slot must start: a 100-byte slot at 72 puts the next at 172, or at 192 if 20
  // bytes of slack come between.
  uint64_t expected = logfile::kHeaderSize;
  AnyRecord record(kind);
  for (uint32_t p = 0; p < r; ++p) {
    const uint64_t o = x[p];
    if (o != expected) {
      return At(p, o) + "the slots before it end at " + std::to_string(expected);
    }
    if (o >= h.max_size || o >= bytes.size()) return At(p, o) + "outside the data area";
    uint32_t length = 0;
    uint64_t time = 0;
    if (!logfile::ReadRecordLengthAndTime(file, static_cast<uint32_t>(o), &length, &time)) {
      return At(p, o) + "no length and write time";
    }
    if (length == 0 || o + length > h.max_size) {
      return At(p, o) + "slot of " + std::to_string(length) + " bytes passes the data area";
    }
    const int32_t decoded = logfile::DecodeRecordAt(file, static_cast<uint32_t>(o), kind,
                                                    record.get());
    if (decoded != 0) return At(p, o) + "line does not decode (" + std::to_string(decoded) + ")";
    std::string line;
    // The line is rebuilt with the stored slot length, so a slot longer than its line can still
    // match; the tail after the line is not compared.
    logfile::AppendRecordLine(&line, kind, record.get(), length,
                              static_cast<const uint64_t*>(record.get())[0]);
    if (line.size() > length) return At(p, o) + "line longer than its slot";
    if (bytes.compare(o, line.size(), line) != 0) {
      return At(p, o) + "bytes differ from the line of the record they decode to";
    }
    expected = o + length;
    // In a wrapped log the newest record sits just before position wrap_index: with 5 records and
    // wrap index 2, at position 1. With wrap index 0 it is the last position.
    const bool newest = h.wrap_index > 0 ? p + 1 == h.wrap_index : p + 1 == r;
    if (newest && h.slack > 0) {
      // The padding line follows the line; a slot's unused tail may hold
      // it as well.
      if (require_padding && !IsPadding(bytes, o + line.size(), h.slack) &&
          !IsPadding(bytes, expected, h.slack)) {
        return At(p, o) + "no padding line of " + std::to_string(h.slack) + " bytes after it";
      }
      if (expected + h.slack > h.max_size) return At(p, o) + "padding passes the data area";
      // Only in a wrapped log does another slot follow the slack.
      if (h.wrap_index > 0) expected += h.slack;
    }
  }
  return "";
}

}  // namespace

std::string CheckLogAgainst(uint32_t kind, const std::string& path,
                            const logfile::LogHeader& header, const logfile::RecordIndex& index,
                            bool require_padding) {
  std::unique_ptr<platform::File> file = platform::RealFileSystem()->OpenReadOnly(path);
  if (file == nullptr) return "cannot open " + path;
  std::string bytes;
  if (!ReadAll(file.get(), &bytes)) return "cannot read " + path;
  std::string fault = Check(kind, file.get(), bytes, header, index, require_padding);
  return fault.empty() ? fault : path + ": " + fault;
}

}  // namespace lorvan::test
