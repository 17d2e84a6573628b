// The in-memory record of each main log kind.
//
// These structures cross the library boundary (the readers fill the host's
// buffer), so field order and widths are fixed; fields use natural alignment.
// A text field of N bytes holds at most N-1 characters and a NUL.
#ifndef LORVAN_RECORDS_H_
#define LORVAN_RECORDS_H_

#include "lorvan/export.h"

enum LvLogKind : uint32_t {
  kLvSystem = 0,
  kLvSecurity = 1,
  kLvTraffic = 2,
  kLvPacket = 3,
  kLvAudit = 4,
};
constexpr uint32_t kLvKindCount = 5;

struct SystemRecord {
  uint64_t time;
  uint64_t reserved;
  uint32_t code1;
  uint32_t code2;
  char source_name[33];
  uint32_t code3;
  char message[1025];
  uint32_t data_length;  // at most 65536
  uint8_t data[65536];
};

struct SecurityRecord {
  uint64_t time;
  uint64_t reserved;
  uint32_t code1;
  uint32_t code2;
  char message[65536];
  uint32_t code3;
  uint32_t code4;
  char name[65];
  uint32_t code5;
  uint32_t code6;
  uint32_t code7;
  uint64_t first_time;  // set by the damper
  uint64_t last_time;   // set by the damper
  uint32_t repeat_count;
  char path[781];
  uint32_t data_length;  // at most 65536
  uint8_t data[65536];
  uint8_t value1[16];
  uint8_t value2[16];
  char text1[513];
  char text2[257];
  char text3[257];
  uint8_t flag;
  uint32_t family1;
  uint32_t family2;
  uint32_t code8;
  uint32_t code9;
  uint16_t address1[8];
  uint16_t address2[8];
  uint32_t code10;
  uint32_t code11;
  char text4[257];
  char long_text1[2085];
  char long_text2[2085];
  char text5[256];
  char product_version[128];
  char serial_number[128];
};

struct TrafficRecord {
  uint64_t time;
  uint64_t reserved;
  uint32_t code1;
  uint32_t code2;
  uint32_t code3;
  char name[65];
  uint32_t code4;
  uint32_t code5;
  uint32_t code6;
  uint64_t first_time;  // set by the traffic damper
  uint64_t last_time;   // set by the traffic damper
  uint32_t repeat_count;
  char path[781];
  uint32_t code7;
  uint32_t code8;
  uint32_t code9;
  char text1[257];
  uint8_t value[16];
  uint8_t hw_address1[16];  // a hardware address uses the first 6 bytes
  uint8_t hw_address2[16];
  char text2[513];
  char text3[257];
  char text4[257];
  uint32_t family1;
  uint32_t family2;
  uint16_t address1[8];
  uint16_t address2[8];
};

struct PacketRecord {
  uint64_t time;
  uint64_t reserved;
  uint32_t code1;
  uint32_t code2;
  uint32_t code3;
  char name[65];
  uint32_t code4;
  uint32_t code5;
  uint32_t data_length;  // at most 1520
  uint8_t data[1520];
  uint32_t code7;
  uint32_t code8;
  uint32_t code6;
  char path[781];
  char text[257];
  uint8_t value[16];
  uint32_t family1;
  uint32_t family2;
  uint16_t address1[8];
  uint16_t address2[8];
};

struct AuditRecord {
  uint64_t time;
  uint64_t reserved;
  uint32_t code1;
  uint32_t code2;
  uint32_t code3;
  uint32_t code4;
  char message[4097];
  char name1[257];
  uint64_t value1;
  uint64_t value2;
  uint64_t value3;
  uint32_t code5;
  char name2[257];
  uint32_t code6;
  char path1[781];
  uint32_t code7;
  char path2[781];
  char name4[257];
  char name3[257];
  uint64_t value4;
  char text[513];
  char name5[257];
  char name6[257];
  uint32_t code8;
};

static_assert(sizeof(SystemRecord) == 66632, "System record layout");
static_assert(sizeof(SecurityRecord) == 138048, "Security record layout");
static_assert(sizeof(TrafficRecord) == 2304, "Traffic record layout");
static_assert(sizeof(PacketRecord) == 2736, "Packet record layout");
static_assert(sizeof(AuditRecord) == 7808, "Audit record layout");

#endif  // LORVAN_RECORDS_H_
