/*
 * Writes the sample logs through the library itself and supplies the texts and times the tests
 * expect. The SampleLogs constructor opens a service over five paths in its own temporary
 * directory, adds records whose content follows from a counter, fills one extension file, reads
 * its first entry and deletes the service. OpenService opens the same paths again for reading
 * back. SystemMessage and ExtensionData serve both writing and checking, so the two sides change
 * together.
 */
#include "tool/sample_logs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "support/extension_list.h"

namespace lorvan::test {
namespace {

// Indexed by kind number; OpenService passes the paths on in this same order.
const char* const kNames[kLvKindCount] = {"system.log", "security.log", "traffic.log",
                                          "packet.log", "audit.log"};

// Family 2 gives 10.0.0.n, anything else 2001:db8::n, with n cut to its low byte. ExpectedAddress
// in the tests spells these same two forms.
void Address(uint8_t out[16], uint32_t family, uint32_t n) {
  for (int i = 0; i < 16; ++i) out[i] = 0;
  if (family == 2) {
    out[0] = 10;
    out[3] = static_cast<uint8_t>(n);
  } else {
    out[0] = 0x20;
    out[1] = 0x01;
    out[2] = 0x0d;
    out[3] = 0xb8;
    out[15] = static_cast<uint8_t>(n);
  }
}

}  // namespace

std::string SystemMessage(uint32_t seq) { return "system message " + std::to_string(seq); }
std::string ExtensionData(uint32_t seq) { return "entry " + std::to_string(seq) + " data"; }

// A filetime counts 100-nanosecond steps, so dividing by 10000000 gives seconds and the remainder
// the seven fraction digits. Filetime 0 runs through as 584694 days, era 4, doe 306, yoe 0, mp 10,
// and comes out as day 1, month 1, year 1601.
std::string IsoOf(uint64_t filetime) {
  // Days since 1601-01-01 to a civil date, counted in 400-year eras from
  // 0000-03-01 (so that leap days fall at the end of a year).
  const uint64_t seconds = filetime / 10000000;
  const int64_t days = static_cast<int64_t>(seconds / 86400) + 584694;  // from 0000-03-01
  const int64_t era = days / 146097;
  const int64_t doe = days - era * 146097;
  // Takes the leap days out before dividing by 365. The last term keeps the final day of an era,
  // doe 146096, in year 399 instead of 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March as 0, so 10 and 11 are January and February, which belong to the
  // next calendar year.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const uint64_t in_day = seconds % 86400;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%07uZ", static_cast<int>(year),
                static_cast<int>(month), static_cast<int>(day), static_cast<int>(in_day / 3600),
                static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60),
                static_cast<unsigned>(filetime % 10000000));
  return text;
}

SampleLogs::SampleLogs() {
  ILorvan* service = OpenService();
  EXPECT_NE(service, nullptr);
  // A fatal ASSERT does not compile in a constructor, so a null service is reported above and left
  // by hand here.
  if (service == nullptr) return;
  // Must come before the records, so that thirty of them outgrow the limit and the oldest are
  // dropped.
  EXPECT_EQ(service->SetMaxLogSize(kSmallSystemLog, kLvSystem), 0);
  for (uint32_t seq = 1; seq <= kSystemRecords; ++seq) {
    const std::string data = "data " + std::to_string(seq);
    EXPECT_EQ(service->AddSystemRecord(seq, 2, "tool-test", 3, SystemMessage(seq).c_str(),
                                       data.data(), static_cast<int32_t>(data.size())),
              0);
  }
  const uint8_t value[16] = {0xde, 0xad, 0xbe, 0xef, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const uint8_t mac[16] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  for (uint32_t n = 1; n <= kOtherRecords; ++n) {
    uint8_t v4[16];
    uint8_t v6[16];
    Address(v4, 2, n);
    Address(v6, 23, n);
    const std::string message = "security message " + std::to_string(n);
    EXPECT_EQ(service->AddSecurityRecordV4(n, 2, message.c_str(), 3, 4, "name", 5, 6, 7, 0, 0, 1,
                                           "C:\\path", "raw\t\r\n", 6, value, value, "t1", "t2",
                                           "t3", 2, v4, 8, 23, v6, 9, 10, "t4", 11, "long one",
                                           "long two", "t5", 1),
              0);
    EXPECT_EQ(service->AddTrafficRecordV2(n, 2, 3, "traffic", 4, 5, 6, 0, 0, 1, "C:\\traffic", 7,
                                          8, 9, "t1", value, mac, mac, "t2", "t3", "t4", 2, v4, 7,
                                          v6),
              0);
    EXPECT_EQ(service->AddPacketRecordV2(n, 2, 3, "packet", 4, 5, 6, "C:\\packet", "text", value,
                                         "packet data", 11, 7, 8, 23, v6, 2, v4),
              0);
    const uint64_t fourth = 40 + n;
    EXPECT_EQ(service->AddAuditRecord(n, 2, 3, 4, "audit message", "n1", 1, 2, 3, 5, "n2", 6,
                                      "C:\\one", 7, "C:\\two", "n3", "n4", &fourth, "text", "n5",
                                      "n6", 8),
              0);
  }
  ExtensionList list({ExtensionDescription{"web", 0, 0, "web"}});
  // Appending an empty path leaves a separator at the end, so a file name joined to the prefix
  // lands inside the directory.
  const std::string prefix = (dir_.dir() / "").string();
  EXPECT_EQ(service->CreateExtensionMap(&list, prefix.c_str()), 0);
  for (uint32_t seq = 1; seq <= kExtensionEntries; ++seq) {
    const std::string data = ExtensionData(seq);
    EXPECT_EQ(service->AddExtensionRecord("web", 0, 0, seq, static_cast<uint32_t>(data.size()),
                                          reinterpret_cast<const uint8_t*>(data.data())),
              0);
  }
  ITechnologyExtensionMap* map = nullptr;
  ITechnologyExtension* web = nullptr;
  EXPECT_EQ(service->GetExtensionMap(&map), 0);
  if (map != nullptr && map->FindExtension("web", &web) == 0) {
    std::vector<char> buffer(256);
    uint64_t size = buffer.size();
    // Reading entry 0 moves the read mark; the tests count on last_read_slot 0 and two unread
    // entries.
    EXPECT_EQ(web->ReadRecord(0, buffer.data(), &size), 0);
  }
  service->DeleteExtensionMap();
  LvDeleteLorvan(service);  // the packet queue drains here
}

std::string SampleLogs::Path(uint32_t kind) const { return dir_.path(kNames[kind]); }

// The caller must end the service with LvDeleteLorvan, and should test for null first.
ILorvan* SampleLogs::OpenService() const {
  std::string p[kLvKindCount];
  for (uint32_t k = 0; k < kLvKindCount; ++k) p[k] = Path(k);
  return LvCreateLorvan(nullptr, p[0].c_str(), p[1].c_str(), p[2].c_str(), p[3].c_str(),
                        p[4].c_str(), 0);
}

}  // namespace lorvan::test
