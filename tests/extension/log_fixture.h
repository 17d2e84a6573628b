// Helpers shared by the extension tests: a circular log on a scratch file
// that can be closed and reopened, and entries whose content names them.
#ifndef LORVAN_TESTS_EXTENSION_LOG_FIXTURE_H_
#define LORVAN_TESTS_EXTENSION_LOG_FIXTURE_H_

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "extension/circular_log_file.h"
#include "platform/platform.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/file_bytes.h"

namespace lorvan::test {

// The instant the extension tests' clock (a FakeClock left standing)
// shows while entries are written.
constexpr uint64_t kFixedNow = 0x01da3c1a2b3c4d5eULL;

// The data of entry `seq`: `length` bytes that spell out the number.
inline std::string EntryData(uint32_t seq, size_t length) {
  std::string data(length, '.');
  char digits[16];
  int n = std::snprintf(digits, sizeof digits, "%u:", seq);
  for (size_t i = 0; i < length; ++i) {
    data[i] = i < static_cast<size_t>(n) ? digits[i] : static_cast<char>('a' + (seq + i) % 26);
  }
  return data;
}

// Checks that `line` is the whole entry line of entry `seq` with data of
// `length` bytes: prefix, data and CR LF, nothing blanked, nothing more.
inline ::testing::AssertionResult IsWholeEntry(const std::string& line, uint32_t seq,
                                               size_t length) {
  if (line.size() != 71 + length) {
    return ::testing::AssertionFailure()
           << "entry " << seq << ": line of " << line.size() << " bytes, expected " << 71 + length;
  }
  char field[16];
  std::snprintf(field, sizeof field, "%08x\t", static_cast<unsigned>(line.size() - 1));
  if (line.compare(0, 9, field) != 0) {
    return ::testing::AssertionFailure() << "entry " << seq << ": length field " << line.substr(0, 9);
  }
  std::snprintf(field, sizeof field, "%08x\t", seq);
  if (line.compare(60, 9, field) != 0) {
    return ::testing::AssertionFailure()
           << "expected entry " << seq << ", code field " << line.substr(60, 8);
  }
  if (line.compare(69, length, EntryData(seq, length)) != 0 ||
      line.compare(69 + length, 2, "\r\n") != 0) {
    return ::testing::AssertionFailure() << "entry " << seq << ": data differs: " << line;
  }
  return ::testing::AssertionSuccess();
}

// The code field of an entry line: the number its writer gave it.
inline uint32_t EntryCode(const std::string& line) {
  if (line.size() < 68) return 0xffffffffu;
  return static_cast<uint32_t>(std::stoul(line.substr(60, 8), nullptr, 16));
}

// A circular log on a file in a scratch directory, or on a given path.
class LogOnFile {
 public:
  explicit LogOnFile(int32_t size_limit, int32_t age_days = 30, std::string name = "ext.log")
      : dir_(std::make_unique<TempDir>()),
        path_(dir_->path(name)),
        size_limit_(size_limit),
        age_days_(age_days) {
    Open();
  }
  LogOnFile(const std::string& path, int32_t size_limit)
      : path_(path), size_limit_(size_limit), age_days_(30) {
    Open();
  }
  ~LogOnFile() { Close(); }

  // Opens the file, or creates it when it is missing; an existing file is
  // never truncated ("wb+" after a failed "rb+" would empty it), and an
  // open that failed is tried once more.
  void Open() {
    for (int attempt = 0; attempt < 2 && file_ == nullptr; ++attempt) {
      file_ = platform::CurrentFileSystem()->OpenShared(path_, platform::SharedOpen::kExisting);
      if (file_ == nullptr && !std::filesystem::exists(path_)) {
        file_ = platform::CurrentFileSystem()->OpenShared(path_, platform::SharedOpen::kTruncate);
      }
    }
    ASSERT_NE(file_, nullptr);
    log_ = std::make_unique<extension::CircularLogFile>(file_.get(), age_days_, size_limit_);
  }
  void Close() {
    log_.reset();
    file_.reset();
  }
  void Reopen() {
    Close();
    Open();
  }

  // Writes entry `seq` with `length` data bytes; its code is `seq`.
  int32_t Write(uint32_t seq, size_t length) {
    std::string data = EntryData(seq, length);
    return log_->WriteEntry(0, 0, seq, static_cast<uint32_t>(length),
                            reinterpret_cast<const uint8_t*>(data.data()));
  }

  // Reads the entry after the last read one the way a consumer does:
  // the next slot, or slot 0 when the next is past the end.
  int32_t ReadNext(std::string* line) {
    std::vector<char> buffer(1 << 16);
    uint64_t size = buffer.size();
    int64_t next = log_->GetLastReadIndex() + 1;
    int32_t result = log_->ReadEntry(static_cast<uint32_t>(next), buffer.data(), &size);
    if (result == -107) {
      size = buffer.size();
      result = log_->ReadEntry(0, buffer.data(), &size);
    }
    if (result == 0) line->assign(buffer.data(), size);
    return result;
  }

  std::string Contents() const { return ReadBytes(path_); }
  std::string Header() const { return Contents().substr(0, 55); }
  const std::string& path() const { return path_; }
  extension::CircularLogFile* operator->() { return log_.get(); }
  extension::CircularLogFile& log() { return *log_; }

 private:
  std::unique_ptr<TempDir> dir_;
  std::string path_;
  int32_t size_limit_;
  int32_t age_days_;
  std::unique_ptr<platform::File> file_;
  std::unique_ptr<extension::CircularLogFile> log_;
};

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_EXTENSION_LOG_FIXTURE_H_
