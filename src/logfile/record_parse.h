// Parsing one record line of each kind into the kind's record structure.
//
// Each parser starts at the line's first byte (the length field, which it
// reads and drops) and fills only the fields it reads or defaults; every
// other field of the record keeps what it held.  The current line form and
// the shorter forms of earlier versions are accepted.  Results: 0 when the
// line's fixed-format parts convert, -1 when a required one does not or a
// data length exceeds the record's data field (then no more than the field
// holds is stored and the stored data length is cut to it).
#ifndef LORVAN_LOGFILE_RECORD_PARSE_H_
#define LORVAN_LOGFILE_RECORD_PARSE_H_

#include <cstdint>

#include "logfile/line_parse.h"
#include "lorvan/records.h"

namespace lorvan::logfile {

int32_t ParseSystemLine(LineCursor& in, SystemRecord* record);
int32_t ParseSecurityLine(LineCursor& in, SecurityRecord* record);
int32_t ParsePacketLine(LineCursor& in, PacketRecord* record);
int32_t ParseAuditLine(LineCursor& in, AuditRecord* record);

// The Traffic line's 16-byte value is read as a token of at most 33
// characters and decoded after the file is done with (DecodeValue16).
constexpr size_t kValueTokenLength = 33;
struct TrafficValueToken {
  char text[kValueTokenLength + 1] = {};
};
int32_t ParseTrafficLine(LineCursor& in, TrafficRecord* record, TrafficValueToken* token);

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_RECORD_PARSE_H_
