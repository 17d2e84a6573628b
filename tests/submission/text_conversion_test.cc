// Text conversion of message fields.  The table below is run by the Linux
// and the Windows test programs alike: both builds must store the same
// bytes for the same host text (with Windows-1252 as the ANSI code page).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "service/text_conversion.h"
#include "submission_fixture.h"

namespace lorvan {
namespace {

struct Stored {
  const char* what;
  std::string input;
  std::string stored;
};

// The stored text of each input; invalid UTF-8 is read as Windows-1252.
const std::vector<Stored>& StoredTable() {
  static const std::vector<Stored> table = {
      {"ascii", "plain text 123", "plain text 123"},
      {"empty", "", ""},
      {"two-byte UTF-8", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"three-byte UTF-8", "\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
      {"four-byte UTF-8", "\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"lone E9", "\xE9", "\xC3\xA9"},
      {"E9 in a word", "caf\xE9", "caf\xC3\xA9"},
      {"lone continuation", "a\x80" "b", "a\xE2\x82\xAC" "b"},
      {"lone continuation BF", "\xBF", "\xC2\xBF"},
      {"truncated two-byte at end", "x\xC3", "x\xC3\x83"},
      {"truncated three-byte", "\xE2\x82z", "\xC3\xA2\xE2\x80\x9Az"},
      {"truncated four-byte", "\xF0\x9F\x98", "\xC3\xB0\xC5\xB8\xCB\x9C"},
      {"overlong slash", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"overlong three-byte NUL", "\xE0\x80\x80", "\xC3\xA0\xE2\x82\xAC\xE2\x82\xAC"},
      {"encoded high surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"encoded low surrogate", "\xED\xBF\xBF", "\xC3\xAD\xC2\xBF\xC2\xBF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},
      {"byte FF", "\xFF", "\xC3\xBF"},
      {"valid then invalid: all read as ANSI", "\xC3\xA9\xE9", "\xC3\x83\xC2\xA9\xC3\xA9"},
      {"bytes 80 to 8F",
       "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F",
       "\xE2\x82\xAC\xC2\x81\xE2\x80\x9A\xC6\x92\xE2\x80\x9E\xE2\x80\xA6\xE2\x80\xA0\xE2\x80\xA1"
       "\xCB\x86\xE2\x80\xB0\xC5\xA0\xE2\x80\xB9\xC5\x92\xC2\x8D\xC5\xBD\xC2\x8F"},
      {"bytes 90 to 9F",
       "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F",
       "\xC2\x90\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\xA2\xE2\x80\x93"
       "\xE2\x80\x94\xCB\x9C\xE2\x84\xA2\xC5\xA1\xE2\x80\xBA\xC5\x93\xC2\x9D\xC5\xBE\xC5\xB8"},
  };
  return table;
}

TEST(TextConversion, TheAnsiCodePageIsWindows1252) {
  // The expected bytes of the table assume it; a Windows host set to another
  // code page stores other bytes for invalid UTF-8.
  EXPECT_EQ(platform::AnsiCodePage(), 1252u);
}

TEST(TextConversion, NormalizeStoresTheTableBytes) {
  for (const Stored& row : StoredTable()) {
    EXPECT_EQ(NormalizeToUtf8(row.input.c_str()), row.stored) << row.what;
  }
  EXPECT_EQ(NormalizeToUtf8(nullptr), "");
}

// The same table through a submission and the file: the System message.
class StoredMessages : public test::SubmissionTest {};

TEST_F(StoredMessages, SystemMessagesHoldTheTableBytes) {
  Open();
  const auto& table = StoredTable();
  for (const Stored& row : table) {
    ASSERT_EQ(service_->AddSystemRecord(1, 2, "src", 3, row.input.c_str(), nullptr, 0), 0);
  }
  auto record = std::make_unique<SystemRecord>();
  for (size_t i = 0; i < table.size(); ++i) {
    ASSERT_EQ(service_->ReadSystemRecord(i + 1, record.get()), 0) << table[i].what;
    EXPECT_EQ(std::string(record->message), table[i].stored) << table[i].what;
  }
}

// The decision of the round trip, made by the platform's conversions alone.
std::string ByRoundTrip(const std::string& text) {
  std::string back = WideToUtf8(Utf8ToWide(text.c_str()).c_str());
  if (back == text) return back;
  return WideToUtf8(AnsiToWide(text.c_str()).c_str());
}

// Texts built from pieces at the edges of UTF-8: every lead byte's lowest
// and highest second byte, stray continuations, bytes that never occur,
// and runs of ASCII long enough to be checked eight bytes at a time.
std::vector<std::string> EdgeTexts() {
  const std::vector<std::string> pieces = {
      "a", "0123456789abcdef", "\x7F", "\xC2\x80", "\xDF\xBF", "\xC1\xBF", "\xC0\x80",
      "\xE0\xA0\x80", "\xE0\x9F\xBF", "\xEC\xBF\xBF", "\xED\x9F\xBF", "\xED\xA0\x80",
      "\xEE\x80\x80", "\xEF\xBF\xBF", "\xEF\xBF\xBE", "\xF0\x90\x80\x80", "\xF0\x8F\xBF\xBF",
      "\xF3\xBF\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\x80",
      "\xBF", "\xFE", "\xFF", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xE9", "\x81", "\t"};
  std::mt19937 random(7);
  std::vector<std::string> texts = pieces;
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    const int count = static_cast<int>(random() % 6);
    for (int k = 0; k < count; ++k) text += pieces[random() % pieces.size()];
    texts.push_back(text);
  }
  return texts;
}

// Valid UTF-8 is stored without a conversion; the bytes stored must be
// the ones the conversions would give, for every text and field width.
TEST(TextConversion, FieldsHoldWhatTheRoundTripGives) {
  for (const std::string& text : EdgeTexts()) {
    const std::string expected = ByRoundTrip(text);
    EXPECT_EQ(IsWellFormedUtf8(text.data(), text.size()), expected == text) << text;
    EXPECT_EQ(NormalizeToUtf8(text.c_str()), expected) << text;
    for (size_t width : {1, 2, 4, 7, 64}) {
      std::string field(width + 1, '#');
      const size_t stored = NormalizeToUtf8Field(field.data(), width, text.c_str());
      const std::string cut = expected.substr(0, width - 1);
      ASSERT_EQ(stored, cut.size()) << text << " in " << width;
      EXPECT_EQ(field.substr(0, stored + 1), cut + std::string(1, '\0')) << text << " in " << width;
      EXPECT_EQ(field.substr(width), "#") << "nothing written past the field";
    }
  }
  char field[4] = {'x', 'y', 'z', 'w'};
  EXPECT_EQ(NormalizeToUtf8Field(field, nullptr), 0u);
  EXPECT_EQ(std::string(field, 4), std::string("\0yzw", 4)) << "bytes after the NUL stay";
}

// Decoding fails the same way for texts that need no conversion.
TEST(TextConversion, FieldsThrowWhenTheConversionsFail) {
  char field[16];
  SetConversionFaultForTesting(ConversionFault::kDecode);
  EXPECT_THROW(NormalizeToUtf8Field(field, "plain"), ToUnicodeException);
  SetConversionFaultForTesting(ConversionFault::kEncode);
  EXPECT_THROW(NormalizeToUtf8Field(field, "plain"), ToAnsiException);
  SetConversionFaultForTesting(ConversionFault::kNone);
  EXPECT_EQ(NormalizeToUtf8Field(field, "plain"), 5u);
}

TEST(TextConversion, DecodingAndEncodingWideText) {
  EXPECT_EQ(Utf8ToWide("a\xC3\xA9\xF0\x9F\x98\x80"), std::u16string(u"a\u00E9\U0001F600"));
  EXPECT_EQ(AnsiToWide("\x80\xE9"), std::u16string(u"\u20AC\u00E9"));
  EXPECT_EQ(WideToUtf8(u"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
  // A surrogate without its partner cannot be encoded; it is replaced.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(WideToUtf8(lone), "a\xEF\xBF\xBD" "b");
  // Invalid UTF-8 is replaced, so its round trip differs from the input.
  EXPECT_NE(Utf8ToWide("a\x80" "b"), std::u16string(u"ab"));
  EXPECT_EQ(Utf8ToWide(""), std::u16string());
}

// How many replacements follow a lead byte whose second byte is out of its
// range (E0 80, ED A0, F4 90) differs between Windows versions and does not
// reach the file; these cases agree everywhere.
TEST(TextConversion, InvalidUtf8IsReplaced) {
  const char16_t r = 0xFFFD;
  struct Case {
    const char* input;
    std::u16string wide;
  } cases[] = {
      {"a\x80" "b", {u'a', r, u'b'}},
      {"\xE2\x82z", {r, u'z'}},
      {"\xF0\x9F\x98", {r}},
      {"\xC0\xAF", {r, r}},
      {"\xFF\xC3\xA9", {r, 0xE9}},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToWide(c.input), c.wide) << c.input;
}

TEST(TextConversion, ExceptionsCarryTheirTexts) {
  const ToUnicodeException unicode("bad \xE9 text");
  const ToUnicodeException copy(unicode);
  EXPECT_STREQ(copy.what(), "Error converting string to Unicode: bad \xE9 text");
  EXPECT_STREQ(ToAnsiException().what(), "Error converting string to ANSI");
  const std::exception& as_standard = copy;
  EXPECT_STREQ(as_standard.what(), unicode.what());
}

TEST(TextConversion, FailedSizeQueriesThrow) {
  SetConversionFaultForTesting(ConversionFault::kDecode);
  try {
    Utf8ToWide("text");
    ADD_FAILURE() << "no exception";
  } catch (const ToUnicodeException& e) {
    EXPECT_STREQ(e.what(), "Error converting string to Unicode: text");
  }
  EXPECT_THROW(AnsiToWide("text"), ToUnicodeException);
  EXPECT_THROW(NormalizeToUtf8("text"), ToUnicodeException);
  EXPECT_EQ(NormalizeToUtf8(nullptr), "") << "a null text converts nothing";
  SetConversionFaultForTesting(ConversionFault::kEncode);
  EXPECT_THROW(WideToUtf8(u"text"), ToAnsiException);
  EXPECT_THROW(NormalizeToUtf8("text"), ToAnsiException);
  SetConversionFaultForTesting(ConversionFault::kNone);
  EXPECT_EQ(NormalizeToUtf8("text"), "text");
}

}  // namespace
}  // namespace lorvan
