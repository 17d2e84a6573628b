// The examples of docs/file-formats.md, read out of the markdown and decoded
// with the library's own decoders, then encoded again: the description of
// the files and the code that writes them cannot drift apart unnoticed.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "extension/entry_line.h"
#include "logfile/block_reader.h"
#include "logfile/hex_digits.h"
#include "logfile/line_format.h"
#include "logfile/log_header.h"
#include "logfile/record_lookup.h"

namespace lorvan::test {
namespace {

// The bytes an example spells: \t \r \n \\ and \xNN; the line breaks of the
// block are not part of them.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') continue;
    if (c != '\\' || i + 1 >= text.size()) {
      out.push_back(c);
      continue;
    }
    const char e = text[++i];
    if (e == 't') {
      out.push_back('\t');
    } else if (e == 'r') {
      out.push_back('\r');
    } else if (e == 'n') {
      out.push_back('\n');
    } else if (e == 'x' && i + 2 < text.size()) {
      uint64_t value = 0;
      EXPECT_TRUE(logfile::hex::Fixed(text.data() + i + 1, 2, &value)) << text.substr(i - 1, 4);
      out.push_back(static_cast<char>(value));
      i += 2;
    } else {
      out.push_back(e);
    }
  }
  return out;
}

// Every "```lorvan-example NAME" block of the document, by name.
std::map<std::string, std::string> Examples() {
  std::ifstream in(LORVAN_SOURCE_DIR "/docs/file-formats.md", std::ios::binary);
  EXPECT_TRUE(in.good()) << "docs/file-formats.md";
  std::map<std::string, std::string> examples;
  const std::string opening = "```lorvan-example ";
  std::string line;
  std::string name;
  std::string body;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!inside && line.rfind(opening, 0) == 0) {
      name = line.substr(opening.size());
      body.clear();
      inside = true;
    } else if (inside && line == "```") {
      EXPECT_EQ(examples.count(name), 0u) << "two examples named " << name;
      examples[name] = Unescape(body);
      inside = false;
    } else if (inside) {
      body += line + "\n";
    }
  }
  EXPECT_FALSE(inside) << "example " << name << " not closed";
  return examples;
}

class FileFormatsDoc : public ::testing::Test {
 protected:
  void SetUp() override { examples_ = Examples(); }
  const std::string& Example(const std::string& name) {
    static const std::string none;
    auto it = examples_.find(name);
    EXPECT_NE(it, examples_.end()) << "no example " << name;
    return it == examples_.end() ? none : it->second;
  }
  std::map<std::string, std::string> examples_;
};

TEST_F(FileFormatsDoc, MainHeaderDecodesToItsFieldsAndEncodesBack) {
  const std::string& bytes = Example("main-header");
  ASSERT_EQ(bytes.size(), logfile::kHeaderSize);
  logfile::LogHeader h{};
  ASSERT_TRUE(logfile::ParseHeader(bytes.data(), bytes.size(), &h));
  EXPECT_EQ(h.kind, 0u);
  EXPECT_EQ(h.max_size, logfile::kDefaultMaxSize);
  EXPECT_EQ(h.slack, 70u);
  EXPECT_EQ(h.record_count, 3u);
  EXPECT_EQ(h.wrap_index, 1u);
  EXPECT_EQ(h.last_record_number, 42u);
  EXPECT_EQ(h.max_age, logfile::kDefaultMaxAge);
  char again[logfile::kHeaderSize];
  logfile::FormatHeader(h, again);
  EXPECT_EQ(std::string(again, sizeof again), bytes);
}

// Each kind's line is decoded as the readers decode it at offset 72 of a
// file, then written again by the line builder with its length and time.
TEST_F(FileFormatsDoc, EveryKindsLineDecodesAndEncodesBack) {
  const char* names[kLvKindCount] = {"line-system", "line-security", "line-traffic",
                                     "line-packet", "line-audit"};
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    SCOPED_TRACE(names[kind]);
    const std::string& line = Example(names[kind]);
    ASSERT_GE(line.size(), logfile::kMinimumSlot);
    size_t at = 0;
    uint64_t length = 0;
    ASSERT_TRUE(logfile::hex::ScanField(line.data(), line.size(), &at, SIZE_MAX, &length));
    // The slot as the writer sizes it: the line, or for Audit the longer
    // slot its length field gives.
    std::string slot = line;
    ASSERT_GE(length, line.size());
    slot.resize(static_cast<size_t>(length), '\t');
    auto record = std::make_unique<unsigned char[]>(logfile::RecordSize(kind));
    uint32_t line_length = 0;
    ASSERT_TRUE(logfile::MeasureLineIn(reinterpret_cast<const unsigned char*>(slot.data()),
                                       slot.size(), logfile::kHeaderSize,
                                       static_cast<uint32_t>(length), kind, record.get(),
                                       &line_length));
    EXPECT_EQ(line_length, line.size());
    EXPECT_EQ(logfile::RecordLength(kind, record.get()), length) << "length formula";
    uint64_t time = 0;
    std::memcpy(&time, record.get(), sizeof time);
    EXPECT_EQ(time, 0x01db5f0a12345678ull) << "write time";
    std::string again;
    logfile::AppendRecordLine(&again, kind, record.get(), static_cast<uint32_t>(length), time);
    EXPECT_EQ(again, line);
  }
}

TEST_F(FileFormatsDoc, ExtensionHeaderDecodesAndEncodesBack) {
  const std::string& bytes = Example("extension-header");
  ASSERT_EQ(bytes.size(), extension::kHeaderLength);
  extension::HeaderFields f;
  uint32_t data_start = 0;
  ASSERT_TRUE(extension::ParseHeader(bytes.data(), bytes.size(), &f, &data_start));
  EXPECT_EQ(data_start, extension::kHeaderLength);
  EXPECT_EQ(f.size_limit, 0x80000);
  EXPECT_EQ(f.free_bytes, 0x80000 - 81);
  EXPECT_EQ(f.slot_count, 1);
  EXPECT_EQ(f.last_read, -1);
  EXPECT_EQ(f.last_written, 0);
  EXPECT_EQ(f.age_days, 30);
  char again[extension::kHeaderLength];
  extension::FormatHeader(f, again);
  EXPECT_EQ(std::string(again, sizeof again), bytes);
}

TEST_F(FileFormatsDoc, ExtensionEntryDecodesAndEncodesBack) {
  const std::string& bytes = Example("extension-entry");
  extension::EntryLine entry;
  ASSERT_TRUE(extension::ParseEntryLine(bytes, &entry));
  EXPECT_EQ(bytes.size(), 81u);
  EXPECT_EQ(entry.length_field, bytes.size() - 1);
  EXPECT_EQ(extension::AnnouncedLineLength(bytes.data()), bytes.size());
  EXPECT_EQ(entry.data, "0123456789");
  EXPECT_EQ(entry.code, 0x2au);
  char prefix[extension::kPrefixLength + 1];
  extension::FormatPrefix(static_cast<uint32_t>(entry.data.size()), entry.write_time,
                          entry.first_time, entry.second_time, entry.code, prefix);
  EXPECT_EQ(std::string(prefix, sizeof prefix) + entry.data + "\r\n", bytes);
}

}  // namespace
}  // namespace lorvan::test
