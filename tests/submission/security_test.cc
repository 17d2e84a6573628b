// The Security submissions: the fields of AddSecurityRecordV4, the fixed
// values of the shorter forms, the serial number, and the damper's part.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "logfile/line_format.h"
#include "service/text_conversion.h"
#include "submission_fixture.h"
#include "support/registry_file.h"

namespace lorvan {
namespace {

using test::ScopedRegistryFile;

// Submits security records through each of the service's five entry points and checks what is
// stored, counted or held back. A test starts from a default SecurityArgs, changes the members it
// cares about, passes it to one of the Submit helpers and reads the record back by number. Record
// numbers start at 1 and follow the order of submission, which the table-driven tests rely on to
// match records with their cases. The serial number tests change the registry file between
// submissions, and the damper tests park the maintenance thread so that held entries stay where
// they are.
constexpr char kSerialKey[] =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Keldane\\PXA\\TESSEL\\Tessel]\r\n";

// The length is given explicitly, so zero bytes among the 16 do not end the string early.
std::string Bytes16(const uint8_t* bytes) { return std::string(reinterpret_cast<const char*>(bytes), 16); }

// The 33 arguments of AddSecurityRecordV4, each given a value of its own.
struct SecurityArgs {
  // Differing values make two swapped arguments show up as a wrong field. With 33 positional
  // parameters, many of the same type, the compiler would not notice the swap.
  uint32_t code1 = 0x11, code2 = 0x12;
  std::string message = "message";
  uint32_t code3 = 0x13, code4 = 0x14;
  std::string name = "name";
  uint32_t code5 = 0x15, code6 = 0x16, code7 = 0x17;
  // The upper and lower halves differ, so a value cut to 32 bits or with its halves exchanged
  // would not compare equal.
  uint64_t first_time = 0x0123456789ABCDEFull, last_time = 0x0FEDCBA987654321ull;
  uint32_t repeat_count = 9;
  std::string path = "C:\\path\\file.exe";
  // Tab, carriage return, line feed and NUL must survive the trip through the log file unchanged;
  // value1 holds the same bytes for the same reason.
  std::vector<uint8_t> data = {'d', '\t', '\r', '\n', 0, 'e'};
  // Passed as it stands and not taken from data.size(), so a test can claim a length that does not
  // match. A test that lengthens data has to change this as well.
  int32_t data_length = 6;
  uint8_t value1[16] = {1, 2, 3, '\t', '\r', '\n', 0, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t value2[16] = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,
                        0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
  std::string text1 = "text one", text2 = "text two", text3 = "text three";
  // Differs from the 2 that the shorter forms store, so a form that ignored this argument would be
  // caught.
  uint32_t family1 = 23;
  uint8_t address1[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  uint32_t code8 = 0x18, family2 = 2;
  uint8_t address2[16] = {192, 168, 1, 2};
  uint32_t code9 = 0x19, code10 = 0x1A;
  std::string text4 = "text four";
  uint32_t code11 = 0x1B;
  std::string long_text1 = "long one", long_text2 = "long two", text5 = "text five";
  uint8_t flag = 1;
};

// Wraps the long argument lists so that one SecurityArgs can be sent through any form, and holds
// the checks that several forms share.
class SecuritySubmission : public test::SubmissionTest {
 protected:
  int32_t SubmitV4(const SecurityArgs& a) {
    // The arguments must stay in the order of the interface. Texts go in as C strings and so end
    // at their first NUL, while data travels with its own length.
    return service_->AddSecurityRecordV4(
        a.code1, a.code2, a.message.c_str(), a.code3, a.code4, a.name.c_str(), a.code5, a.code6,
        a.code7, a.first_time, a.last_time, a.repeat_count, a.path.c_str(), a.data.data(),
        a.data_length, a.value1, a.value2, a.text1.c_str(), a.text2.c_str(), a.text3.c_str(),
        a.family1, a.address1, a.code8, a.family2, a.address2, a.code9, a.code10,
        a.text4.c_str(), a.code11, a.long_text1.c_str(), a.long_text2.c_str(), a.text5.c_str(),
        a.flag);
  }
  // The shorter forms, from the same arguments.
  int32_t SubmitV3(const SecurityArgs& a) {
    // Same as the full form but without text5.
    return service_->AddSecurityRecordV3(
        a.code1, a.code2, a.message.c_str(), a.code3, a.code4, a.name.c_str(), a.code5, a.code6,
        a.code7, a.first_time, a.last_time, a.repeat_count, a.path.c_str(), a.data.data(),
        a.data_length, a.value1, a.value2, a.text1.c_str(), a.text2.c_str(), a.text3.c_str(),
        a.family1, a.address1, a.code8, a.family2, a.address2, a.code9, a.code10,
        a.text4.c_str(), a.code11, a.long_text1.c_str(), a.long_text2.c_str(), a.flag);
  }
  int32_t SubmitV2(const SecurityArgs& a) {
    // Leaves out the eleven arguments from family1 to long_text2 but, unlike V3, does pass text5.
    return service_->AddSecurityRecordV2(
        a.code1, a.code2, a.message.c_str(), a.code3, a.code4, a.name.c_str(), a.code5, a.code6,
        a.code7, a.first_time, a.last_time, a.repeat_count, a.path.c_str(), a.data.data(),
        a.data_length, a.value1, a.value2, a.text1.c_str(), a.text2.c_str(), a.text3.c_str(),
        a.text5.c_str(), a.flag);
  }
  int32_t SubmitV1(const SecurityArgs& a) {
    // Has neither the eleven arguments that V2 leaves out nor text5.
    return service_->AddSecurityRecord(
        a.code1, a.code2, a.message.c_str(), a.code3, a.code4, a.name.c_str(), a.code5, a.code6,
        a.code7, a.first_time, a.last_time, a.repeat_count, a.path.c_str(), a.data.data(),
        a.data_length, a.value1, a.value2, a.text1.c_str(), a.text2.c_str(), a.text3.c_str(),
        a.flag);
  }
  int32_t SubmitPreset(const SecurityArgs& a) {
    // Takes no code1 or code2; the service fills in both itself.
    return service_->AddPresetSecurityRecord(
        a.message.c_str(), a.code3, a.code4, a.name.c_str(), a.code5, a.code6, a.code7,
        a.first_time, a.last_time, a.repeat_count, a.path.c_str(), a.data.data(), a.data_length,
        a.value1, a.value2, a.text1.c_str(), a.text2.c_str(), a.text3.c_str(), a.flag);
  }

  std::unique_ptr<SecurityRecord> Read(uint64_t number) {
    // Allocated on the heap because the record is large: its message and data fields alone take
    // more than 128 KB.
    auto record = std::make_unique<SecurityRecord>();
    EXPECT_EQ(service_->ReadSecurityRecord(number, record.get()), 0) << "record " << number;
    return record;
  }

  // The fields every form fills from arguments 1 to 20 and the flag.
  static void ExpectCommonFields(const SecurityRecord& r, const SecurityArgs& a) {
    // code1 and code2 are left to the callers, since the preset form does not take them from the
    // arguments.
    EXPECT_EQ(r.code3, a.code3);
    EXPECT_EQ(r.code4, a.code4);
    EXPECT_EQ(std::string(r.message), a.message);
    EXPECT_EQ(std::string(r.name), a.name);
    EXPECT_EQ(r.code5, a.code5);
    EXPECT_EQ(r.code6, a.code6);
    EXPECT_EQ(r.code7, a.code7);
    EXPECT_EQ(r.first_time, a.first_time);
    EXPECT_EQ(r.last_time, a.last_time);
    EXPECT_EQ(r.repeat_count, a.repeat_count);
    EXPECT_EQ(std::string(r.path), a.path);
    // Fatal, so that a wrong length is not used to read r.data below. It leaves only this helper;
    // the calling test goes on with its other checks.
    ASSERT_EQ(r.data_length, static_cast<uint32_t>(a.data_length));
    EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + r.data_length), a.data);
    EXPECT_EQ(Bytes16(r.value1), Bytes16(a.value1));
    EXPECT_EQ(Bytes16(r.value2), Bytes16(a.value2));
    EXPECT_EQ(std::string(r.text1), a.text1);
    EXPECT_EQ(std::string(r.text2), a.text2);
    EXPECT_EQ(std::string(r.text3), a.text3);
    // Any flag other than zero is stored as 1.
    EXPECT_EQ(r.flag, a.flag != 0 ? 1 : 0);
    // No argument supplies this; the service puts the same text in every record.
    EXPECT_STREQ(r.product_version, "4.7.302.1186");
  }

  // What the forms without arguments 21 to 31 store there.
  static void ExpectShortFormDefaults(const SecurityRecord& r) {
    // These values must stay different from most of the SecurityArgs defaults, or the check could
    // not tell a fixed value from a forwarded argument.
    EXPECT_EQ(r.family1, 2u);
    EXPECT_EQ(r.family2, 2u);
    const uint16_t zero[8] = {};
    EXPECT_EQ(std::memcmp(r.address1, zero, 16), 0);
    EXPECT_EQ(std::memcmp(r.address2, zero, 16), 0);
    EXPECT_EQ(r.code8, 0u);
    EXPECT_EQ(r.code9, 0u);
    EXPECT_EQ(r.code10, 0u);
    EXPECT_EQ(r.code11, 0u);
    EXPECT_STREQ(r.text4, "");
    EXPECT_STREQ(r.long_text1, "");
    EXPECT_STREQ(r.long_text2, "");
  }
};

TEST_F(SecuritySubmission, EveryFieldOfTheFullForm) {
  Open();
  SecurityArgs a;
  ASSERT_EQ(SubmitV4(a), 0);
  auto r = Read(1);
  EXPECT_EQ(r->code1, a.code1);
  EXPECT_EQ(r->code2, a.code2);
  ExpectCommonFields(*r, a);
  EXPECT_EQ(r->family1, a.family1);
  EXPECT_EQ(r->family2, a.family2);
  EXPECT_EQ(std::memcmp(r->address1, a.address1, 16), 0);
  EXPECT_EQ(std::memcmp(r->address2, a.address2, 16), 0);
  EXPECT_EQ(r->code8, a.code8);
  EXPECT_EQ(r->code9, a.code9);
  EXPECT_EQ(r->code10, a.code10);
  EXPECT_EQ(r->code11, a.code11);
  EXPECT_EQ(std::string(r->text4), a.text4);
  EXPECT_EQ(std::string(r->long_text1), a.long_text1);
  EXPECT_EQ(std::string(r->long_text2), a.long_text2);
  EXPECT_EQ(std::string(r->text5), a.text5);
  EXPECT_EQ(Counters()[kLvSecurity], 1u);
}

TEST_F(SecuritySubmission, ShorterFormsSupplyTheirFixedValues) {
  Open();
  SecurityArgs a;
  ASSERT_EQ(SubmitV3(a), 0);
  ASSERT_EQ(SubmitV2(a), 0);
  ASSERT_EQ(SubmitV1(a), 0);
  // The four calls make records 1 to 4 in this order, and the blocks below read them by those
  // numbers.
  ASSERT_EQ(SubmitPreset(a), 0);
  {
    SCOPED_TRACE("V3");
    auto r = Read(1);
    EXPECT_EQ(r->code1, a.code1);
    ExpectCommonFields(*r, a);
    EXPECT_EQ(r->family1, a.family1);
    EXPECT_EQ(std::string(r->long_text2), a.long_text2);
    // V3 has no parameter for this text, so "text five" from the arguments must not appear.
    EXPECT_STREQ(r->text5, "");
  }
  {
    SCOPED_TRACE("V2");
    auto r = Read(2);
    ExpectCommonFields(*r, a);
    ExpectShortFormDefaults(*r);
    EXPECT_EQ(std::string(r->text5), a.text5);
  }
  {
    SCOPED_TRACE("V1");
    auto r = Read(3);
    EXPECT_EQ(r->code1, a.code1);
    EXPECT_EQ(r->code2, a.code2);
    ExpectCommonFields(*r, a);
    ExpectShortFormDefaults(*r);
    EXPECT_STREQ(r->text5, "");
  }
  {
    SCOPED_TRACE("preset");
    auto r = Read(4);
    // The preset form's own codes, 206 and 7, in place of the 0x11 and 0x12 that the arguments
    // hold.
    EXPECT_EQ(r->code1, 206u);
    EXPECT_EQ(r->code2, 7u);
    ExpectCommonFields(*r, a);
    ExpectShortFormDefaults(*r);
  }
  EXPECT_EQ(Counters()[kLvSecurity], 4u) << "a forwarded call counts once";
}

TEST_F(SecuritySubmission, TextsAreCutAndDefaulted) {
  Open();
  struct Case {
    const char* what;
    void (*change)(SecurityArgs&);
    void (*check)(const SecurityRecord&);
  } cases[] = {
      {"message of 70000 bytes", [](SecurityArgs& a) { a.message.assign(70000, 'm'); },
       [](const SecurityRecord& r) { EXPECT_EQ(std::string(r.message), std::string(65535, 'm')); }},
      {"long name, path, texts",
       [](SecurityArgs& a) {
         a.name.assign(100, 'n');
         a.path.assign(900, 'p');
         a.text1.assign(600, '1');
         a.text3.assign(300, '3');
         a.text4.assign(300, '4');
         a.long_text1.assign(3000, 'L');
       },
       [](const SecurityRecord& r) {
         EXPECT_EQ(std::string(r.name), std::string(64, 'n'));
         EXPECT_EQ(std::string(r.path), std::string(780, 'p'));
         EXPECT_EQ(std::string(r.text1), std::string(512, '1'));
         EXPECT_EQ(std::string(r.text3), std::string(256, '3'));
         EXPECT_EQ(std::string(r.text4), std::string(256, '4'));
         EXPECT_EQ(std::string(r.long_text1), std::string(2084, 'L'));
       }},
      {"fifth text of 300", [](SecurityArgs& a) { a.text5.assign(300, '5'); },
       [](const SecurityRecord& r) { EXPECT_EQ(std::string(r.text5), std::string(255, '5')); }},
      {"empty second text", [](SecurityArgs& a) { a.text2.clear(); },
       [](const SecurityRecord& r) { EXPECT_STREQ(r.text2, "none"); }},
      {"one-character second text", [](SecurityArgs& a) { a.text2 = "x"; },
       [](const SecurityRecord& r) { EXPECT_STREQ(r.text2, "x"); }},
      {"ANSI message", [](SecurityArgs& a) { a.message = "r\xE9sum\xE9"; },
       [](const SecurityRecord& r) { EXPECT_STREQ(r.message, "r\xC3\xA9sum\xC3\xA9"); }},
      {"texts other than the message are copied byte for byte",
       [](SecurityArgs& a) { a.name = "n\xE9\x80"; },
       [](const SecurityRecord& r) { EXPECT_STREQ(r.name, "n\xE9\x80"); }},
      {"data over the limit",
       [](SecurityArgs& a) {
         a.data.assign(65537, 0x5A);
         a.data_length = 65537;
       },
       [](const SecurityRecord& r) { EXPECT_EQ(r.data_length, 65536u); }},
      {"negative data length", [](SecurityArgs& a) { a.data_length = -1; },
       [](const SecurityRecord& r) { EXPECT_EQ(r.data_length, 0u); }},
      {"flag 5 reads as 1", [](SecurityArgs& a) { a.flag = 5; },
       [](const SecurityRecord& r) { EXPECT_EQ(r.flag, 1); }},
  };
  for (const Case& c : cases) {
    SecurityArgs a;
    c.change(a);
    ASSERT_EQ(SubmitV4(a), 0) << c.what;
  }
  // Each slot's length field is the length formula of the record as
  // stored (no text here holds a tab): the lengths the submission took as
  // it filled the record are those a measure of the record gives.
  std::vector<uint32_t> slots;
  {
    std::ifstream in(Path(kLvSecurity), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const logfile::RecordIndex index = peer().Index(kLvSecurity);
    for (size_t i = 0; i < index.size(); ++i) {
      slots.push_back(static_cast<uint32_t>(std::stoul(bytes.substr(index[i], 8), nullptr, 16)));
    }
  }
  ASSERT_EQ(slots.size(), std::size(cases));
  uint64_t number = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = Read(number);
    c.check(*r);
    EXPECT_EQ(slots[number - 1], logfile::RecordLength(kLvSecurity, r.get()));
    ++number;
  }
}

// The submission carries its texts' lengths to the writer in the order of
// the line's texts.
TEST(SecurityLine, TextsInTheOrderTheSubmissionCountsThem) {
  std::vector<std::string> names;
  for (const logfile::LineField& f : logfile::TextFields(kLvSecurity)) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"message", "name", "path", "text1", "text2", "text3",
                                             "text4", "long_text1", "long_text2", "text5",
                                             "product_version", "serial_number"}));
}

TEST_F(SecuritySubmission, NullArgumentsStoreEmptyFieldsAndZeros) {
  Open();
  // Every pointer is null and the data length is 0. The call still succeeds and writes a record.
  ASSERT_EQ(service_->AddSecurityRecordV4(1, 2, nullptr, 3, 4, nullptr, 5, 6, 7, 8, 9, 10, nullptr,
                                          nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          2, nullptr, 0, 2, nullptr, 0, 0, nullptr, 0, nullptr,
                                          nullptr, nullptr, 0),
            0);
  auto r = Read(1);
  EXPECT_STREQ(r->message, "");
  EXPECT_STREQ(r->name, "");
  EXPECT_STREQ(r->path, "");
  EXPECT_EQ(r->data_length, 0u);
  EXPECT_EQ(Bytes16(r->value1), std::string(16, '\0'));
  EXPECT_EQ(Bytes16(r->value2), std::string(16, '\0'));
  // A null second text gets the same default as an empty one.
  EXPECT_STREQ(r->text2, "none");
  EXPECT_STREQ(r->text5, "");
  EXPECT_EQ(r->flag, 0);
}

TEST_F(SecuritySubmission, SwitchOffDropsEveryForm) {
  Open();
  ASSERT_EQ(service_->SetLogEnabled(0, kLvSecurity), 0);
  SecurityArgs a;
  // A submission to a log that is switched off still returns 0, so a caller cannot tell from the
  // result that its record was dropped. The counter does not move either.
  EXPECT_EQ(SubmitV4(a), 0);
  EXPECT_EQ(SubmitV3(a), 0);
  EXPECT_EQ(SubmitV2(a), 0);
  EXPECT_EQ(SubmitV1(a), 0);
  EXPECT_EQ(SubmitPreset(a), 0);
  EXPECT_EQ(Counters()[kLvSecurity], 0u);
  EXPECT_EQ(service_->GetRecordCount(kLvSecurity), 0u);
}

TEST_F(SecuritySubmission, ConversionFailureIsCountedButWritesNothing) {
  Open();
  // The fault stays set until it is cleared. The check that follows is non-fatal so that the line
  // clearing it runs even if nothing is thrown; otherwise later tests would inherit the fault.
  SetConversionFaultForTesting(ConversionFault::kEncode);
  EXPECT_THROW(SubmitV4(SecurityArgs()), ToAnsiException);
  SetConversionFaultForTesting(ConversionFault::kNone);
  // The exception reaches the caller with the submission already counted, so the counter can run
  // ahead of the number of records.
  EXPECT_EQ(Counters()[kLvSecurity], 1u);
  EXPECT_EQ(service_->GetRecordCount(kLvSecurity), 0u);
}

// The serial number is kept between submissions, yet every change of the
// registry is seen by the next one.
TEST_F(SecuritySubmission, SerialNumberChangesAreSeenByTheNextSubmission) {
  if (!test::RegistryFromFile()) GTEST_SKIP() << "needs the registry file of the POSIX build";
  ScopedRegistryFile registry(dir_.path("registry.reg"),
                              std::string(kSerialKey) + "\"SerialNumber\"=\"SN-0001\"\r\n");
  Open();
  // The rows probe the size limit as well as the changes. 127 characters with their NUL take 128
  // bytes and are accepted, while one character more gives an empty serial number. The dword
  // 0x00333231 lies in memory as 31 32 33 00, which reads as "123".
  struct Step {
    std::string body;  // value line(s) below the key; empty: no key at all
    std::string stored;
  } steps[] = {
      {"\"SerialNumber\"=\"SN-0001\"\r\n", "SN-0001"},
      {"\"SerialNumber\"=\"SN-0002\"\r\n", "SN-0002"},
      {"\"SerialNumber\"=\"" + std::string(127, 'a') + "\"\r\n", std::string(127, 'a')},
      {"\"SerialNumber\"=\"" + std::string(128, 'b') + "\"\r\n", ""},  // 129 bytes with its NUL
      {"\"SerialNumber\"=dword:00333231\r\n", "123"},  // the type does not matter
      {"\"SerialNumber\"=hex:" + [] {
         // Builds 128 bytes of 41 with no NUL among them. That size is still accepted, but the
         // last byte makes way for the terminator, leaving 127 letters.
         std::string hex;
         for (int i = 0; i < 128; ++i) hex += i == 0 ? "41" : ",41";
         return hex;
       }() + "\r\n",
       std::string(127, 'A')},
      {"\"Other\"=\"x\"\r\n", ""},
      {"", ""},
  };
  for (const Step& step : steps) {
    // An empty body leaves out the key line too, so the last row tests a missing key and the row
    // before it a key without the value.
    registry.Rewrite(step.body.empty() ? std::string() : std::string(kSerialKey) + step.body);
    ASSERT_EQ(SubmitV4(SecurityArgs()), 0);
  }
  uint64_t number = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.body);
    EXPECT_EQ(std::string(Read(number++)->serial_number), step.stored);
  }

  // The file replaced by another renamed over it, removed, made anew, and
  // the variable pointed at another file.
  const std::string value = std::string(kSerialKey) + "\"SerialNumber\"=\"SN-%\"\r\n";
  // Works on a copy of the template, so the % is there to be replaced on each call.
  auto body = [&](const char* serial) {
    std::string text = value;
    text.replace(text.find('%'), 1, serial);
    return text;
  };
  registry.Rewrite(body("0010"));
  ASSERT_EQ(SubmitV4(SecurityArgs()), 0);
  {
    ScopedRegistryFile replacement(dir_.path("replacement.reg"), body("0011"));
    // Puts a different file at the same path instead of rewriting the one already there.
    std::filesystem::rename(dir_.path("replacement.reg"), dir_.path("registry.reg"));
  }
  // The inner ScopedRegistryFile had pointed the variable at its own path, so it is set back
  // before the next submission.
  test::SetRegistryVariable(dir_.path("registry.reg"));
  ASSERT_EQ(SubmitV4(SecurityArgs()), 0);
  // With the file gone the next record must have an empty serial number, not the last one read.
  std::filesystem::remove(dir_.path("registry.reg"));
  ASSERT_EQ(SubmitV4(SecurityArgs()), 0);
  registry.Rewrite(body("0012"));
  ASSERT_EQ(SubmitV4(SecurityArgs()), 0);
  ScopedRegistryFile other(dir_.path("other.reg"), body("0013"));
  ASSERT_EQ(SubmitV4(SecurityArgs()), 0);
  // number carries on from the loop above: the eight steps made records 1 to 8, so these are
  // records 9 to 13.
  for (const char* stored : {"SN-0010", "SN-0011", "", "SN-0012", "SN-0013"}) {
    EXPECT_EQ(std::string(Read(number++)->serial_number), stored);
  }
}

// Alike: the same first code.
int32_t SameFirstCode(const void* first, const void* second) {
  // Only code1 is compared, so records with different messages still count as alike.
  return static_cast<const SecurityRecord*>(first)->code1 ==
                 static_cast<const SecurityRecord*>(second)->code1
             ? 1
             : 0;
}

TEST_F(SecuritySubmission, DampingFoldsAlikeRecords) {
  Open();
  ParkThread();
  ASSERT_EQ(service_->ConfigureDamper(1, 3600, 3600, kLvSecurity, &SameFirstCode), 0);
  SecurityArgs a;
  ASSERT_EQ(SubmitV4(a), 0);
  a.message = "newer";
  ASSERT_EQ(SubmitV4(a), 0);
  EXPECT_EQ(service_->GetRecordCount(kLvSecurity), 0u) << "nothing reaches the file";
  ASSERT_EQ(peer().EventDamper(kLvSecurity).GetCount(), 1u);
  auto held = std::make_unique<SecurityRecord>();
  ASSERT_EQ(peer().EventDamper(kLvSecurity).Peek(1, held.get()), 0);
  EXPECT_EQ(held->repeat_count, 2u);
  EXPECT_STREQ(held->message, "newer");
  EXPECT_EQ(Counters()[kLvSecurity], 2u);
}

TEST_F(SecuritySubmission, DirectWriteIsFollowedByTheHeldEntries) {
  Open();
  ParkThread();
  ASSERT_EQ(service_->ConfigureDamper(1, 3600, 3600, kLvSecurity, &SameFirstCode), 0);
  SecurityArgs held;
  held.code1 = 100;
  ASSERT_EQ(SubmitV4(held), 0);
  ASSERT_EQ(service_->ConfigureDamper(0, 0, 0, kLvSecurity, nullptr), 0);
  SecurityArgs direct;
  direct.code1 = 200;
  ASSERT_EQ(SubmitV4(direct), 0);
  ASSERT_EQ(service_->GetRecordCount(kLvSecurity), 2u);
  EXPECT_EQ(Read(1)->code1, 200u);
  EXPECT_EQ(Read(2)->code1, 100u);
  EXPECT_EQ(peer().EventDamper(kLvSecurity).GetCount(), 0u);
}

}  // namespace
}  // namespace lorvan
