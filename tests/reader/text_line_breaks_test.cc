// Texts that hold CR or LF, through the public calls: written, read back
// whole, judged sound by the check, and found again where they are when a
// log that went round is reopened or rebuilt from its lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logfile/log_check.h"
#include "reader/log_image.h"

namespace lorvan::test {
namespace {

// The texts of a Security submission, `seed` varying them; several hold CR,
// LF or CR LF, some where an earlier, shorter line form could have ended,
// one with what would look like the start of a record after its CR LF but
// for the tabs the writer takes out.
struct SecurityTexts {
  explicit SecurityTexts(uint32_t seed) {
    const std::string n = std::to_string(seed);
    message = "message " + n + "\r\nsecond line";
    text3 = seed % 2 == 0 ? "t3\rX" : "t3\r\n";
    text4 = "a\nb" + n;
    long_text1 = "x\r\n00000150\t01d9000000000001\t" + n;
    long_text2 = std::string(seed % 5, '\n') + "tail " + n + "\r\n";
    text5 = "5\r";
  }
  std::string message, text3, text4, long_text1, long_text2, text5;
};

int32_t AddSecurity(ILorvan* service, uint32_t seed) {
  const SecurityTexts t(seed);
  const uint8_t address[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const uint8_t data[5] = {'\r', '\n', '\t', 0, 'd'};
  return service->AddSecurityRecordV4(seed, 2, t.message.c_str(), 3, 4, "name\r", 5, 6, 7, 0, 0, 0,
                                      "C:\\a\nb", data, sizeof data, nullptr, nullptr, "t1\n",
                                      "t2", t.text3.c_str(), 23, address, 8, 2, address, 9, 10,
                                      t.text4.c_str(), 11, t.long_text1.c_str(),
                                      t.long_text2.c_str(), t.text5.c_str(), 255);
}

void ExpectSecurity(const SecurityRecord& r, uint32_t seed) {
  const SecurityTexts t(seed);
  EXPECT_EQ(r.code1, seed);
  EXPECT_EQ(Text(r.message), t.message);
  EXPECT_EQ(Text(r.name), "name\r");
  EXPECT_EQ(Text(r.path), "C:\\a\nb");
  EXPECT_EQ(Raw(r.data, r.data_length), std::string("\r\n\t\0d", 5));
  EXPECT_EQ(Text(r.text1), "t1\n");
  EXPECT_EQ(Text(r.text3), t.text3);
  EXPECT_EQ(r.family1, 23u);
  EXPECT_EQ(r.code8, 8u);
  EXPECT_EQ(r.code9, 9u);
  EXPECT_EQ(Text(r.text4), t.text4);
  std::string untabbed = t.long_text1;  // the writer takes tabs out of texts
  std::erase(untabbed, '\t');
  EXPECT_EQ(Text(r.long_text1), untabbed);
  EXPECT_EQ(Text(r.long_text2), t.long_text2);
  EXPECT_EQ(Text(r.text5), t.text5);
  EXPECT_EQ(Text(r.product_version), "4.7.302.1186");
  EXPECT_EQ(r.flag, 1);
}

std::string Problems(const std::string& path) {
  std::string out;
  for (const auto& p : logfile::CheckLogFile(path)) {
    out += "  at " + std::to_string(p.offset) + ": " + p.what + "\n";
  }
  return out;
}

TEST(TextLineBreaks, ReadBackWholeThroughThePublicCalls) {
  LogDir logs;
  ILorvan* service = logs.Open();
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(AddSecurity(service, 2), 0);
  ASSERT_EQ(service->AddTrafficRecordV2(1, 2, 3, "n\r\n", 4, 5, 6, 0, 0, 0, "p\nX", 7, 8, 9, "t1",
                                        nullptr, nullptr, nullptr, "t2\r", "t3", "t4\r\n", 23,
                                        nullptr, 2, nullptr),
            0);
  HostBuffer<SecurityRecord> s;
  ASSERT_EQ(service->ReadSecurityRecord(1, s.get()), 0);
  ExpectSecurity(*s, 2);
  HostBuffer<TrafficRecord> t;
  ASSERT_EQ(service->ReadTrafficRecord(1, t.get()), 0);
  EXPECT_EQ(Text(t->name), "n\r\n");
  EXPECT_EQ(Text(t->path), "p\nX");
  EXPECT_EQ(Text(t->text2), "t2\r");
  EXPECT_EQ(Text(t->text4), "t4\r\n");
  EXPECT_EQ(t->family1, 23u);
  EXPECT_EQ(t->code9, 9u);
  logs.Close();
  EXPECT_EQ(Problems(logs.Path(kLvSecurity)), "");
  EXPECT_EQ(Problems(logs.Path(kLvTraffic)), "");
}

// Records whose texts hold line breaks, in a log small enough to go round
// several times: after every write, after reopening, and after the log is
// rebuilt from its lines (its header spoilt), every live record reads back
// whole and in order.
TEST(TextLineBreaks, RecordsStayInPlaceAcrossReopenWrapAndRebuild) {
  LogDir logs;
  ILorvan* service = logs.Open();
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(service->SetMaxLogSize(72 + 4 * 520, kLvSecurity), 0);
  auto expect_live = [&](ILorvan* s, uint64_t newest_seed, const char* when) {
    SCOPED_TRACE(when);
    uint64_t first = 0;
    ASSERT_EQ(s->GetFirstRecordNumber(kLvSecurity, &first), 0);
    const uint64_t count = s->GetRecordCount(kLvSecurity);
    ASSERT_GT(count, 1u);
    for (uint64_t i = 0; i < count; ++i) {
      HostBuffer<SecurityRecord> r;
      ASSERT_EQ(s->ReadSecurityRecord(first + i, r.get()), 0) << i;
      ExpectSecurity(*r, static_cast<uint32_t>(newest_seed - (count - 1) + i));
    }
  };
  uint32_t seed = 1;
  for (; seed <= 30; ++seed) {
    ASSERT_EQ(AddSecurity(service, seed), 0) << seed;
    if (seed >= 3) expect_live(service, seed, "after a write");
  }
  const uint64_t count = service->GetRecordCount(kLvSecurity);
  uint64_t first = 0;
  ASSERT_EQ(service->GetFirstRecordNumber(kLvSecurity, &first), 0);
  ASSERT_GT(first, 5u) << "the log went round";

  service = logs.Open();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->GetRecordCount(kLvSecurity), count);
  expect_live(service, seed - 1, "reopened");
  logs.Close();
  EXPECT_EQ(Problems(logs.Path(kLvSecurity)), "");

  // A header line that does not parse: the log is rebuilt from the lines
  // found in the file.
  std::string bytes = logs.Read(kLvSecurity);
  bytes.replace(0, 8, "header??");
  logs.Write(kLvSecurity, bytes);
  service = logs.Open();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->GetRecordCount(kLvSecurity), count);
  expect_live(service, seed - 1, "rebuilt");
  logs.Close();
  EXPECT_EQ(Problems(logs.Path(kLvSecurity)), "");
}

}  // namespace
}  // namespace lorvan::test
