/*
 * Turns a record number into an index position, and a line in the file into a record structure or
 * a measured length. ReadRecord chains the steps: number to position, position to offset through
 * the index, then a decode at that offset. Decoding and measuring share one switch over the kind,
 * so a line can be measured only if the parser that would read it accepts it. No state is kept
 * between calls.
 */
#include "logfile/record_lookup.h"

#include "logfile/line_parse.h"
#include "logfile/record_parse.h"
#include "lorvan/records.h"

namespace lorvan::logfile {

bool RecordPosition(const LogHeader& header, uint64_t number, uint32_t* position) {
  const uint32_t count = header.record_count;
  const uint32_t low_last = static_cast<uint32_t>(header.last_record_number);
  // Steps from the oldest live record, modulo 2^32. With count 5, last number 12 and wrap index 2,
  // number 8 gives 0 and position 2; number 11 gives 3 and position 5 - 5 = 0. Numbers 7 and 13
  // give 2^32 - 1 and 5, so the one comparison below rejects both sides, and an empty log rejects
  // every number.
  const uint32_t distance = (count - low_last) + static_cast<uint32_t>(number) - 1u;
  if (distance >= count) return false;
  uint32_t at = header.wrap_index + distance;
  // Compared in 64 bits: a damaged wrap index must not wrap round to a
  // position that looks valid.
  if (static_cast<uint64_t>(header.wrap_index) + distance >= count) at -= count;
  *position = at;
  return true;
}

namespace {

int32_t DecodeFrom(LineCursor& in, uint32_t kind, void* record) {
  switch (kind) {
    case kLvSystem:
      return ParseSystemLine(in, static_cast<SystemRecord*>(record));
    case kLvSecurity:
      return ParseSecurityLine(in, static_cast<SecurityRecord*>(record));
    case kLvTraffic: {
      auto* traffic = static_cast<TrafficRecord*>(record);
      TrafficValueToken token;
      const int32_t result = ParseTrafficLine(in, traffic, &token);
      // Decoded only after a full parse, so a line that fails leaves the record's value as it was.
      if (result == 0) DecodeValue16(token.text, traffic->value);
      return result;
    }
    case kLvPacket:
      return ParsePacketLine(in, static_cast<PacketRecord*>(record));
    default:
      return ParseAuditLine(in, static_cast<AuditRecord*>(record));
  }
}

bool MeasureLine(LineCursor& in, uint32_t offset, uint32_t slot, uint32_t kind, void* scratch,
                 uint32_t* line_length) {
  if (!in.Seek(offset)) return false;
  const uint64_t slot_end = static_cast<uint64_t>(offset) + slot;
  in.SetLimit(slot_end);
  if (DecodeFrom(in, kind, scratch) != 0) return false;
  // The parsers stop after the last field they know; an older, shorter
  // form has already taken the CR that ended it.  Whatever a field group
  // unknown to them holds runs up to the line's CR LF.
  int previous = in.Previous();
  for (;;) {
    const int c = in.Get();
    if (c == LineCursor::kEnd) return false;
    if (c == '\n' && previous == '\r') break;
    previous = c;
  }
  const uint64_t end = in.Position();
  if (end > slot_end || end <= offset) return false;
  *line_length = static_cast<uint32_t>(end - offset);
  return true;
}

}  // namespace

int32_t DecodeRecordAt(std::FILE* file, uint32_t offset, uint32_t kind, void* record) {
  if (kind >= kLvKindCount) return -103;
  LineCursor in(file);
  if (!in.Seek(offset)) return -104;
  return DecodeFrom(in, kind, record);
}

bool MeasureLineAt(std::FILE* file, uint32_t offset, uint32_t slot, uint32_t kind, void* scratch,
                   uint32_t* line_length) {
  if (kind >= kLvKindCount || file == nullptr) return false;
  LineCursor in(file);
  return MeasureLine(in, offset, slot, kind, scratch, line_length);
}

bool MeasureLineIn(const unsigned char* bytes, size_t size, uint32_t offset, uint32_t slot,
                   uint32_t kind, void* scratch, uint32_t* line_length) {
  if (kind >= kLvKindCount || bytes == nullptr) return false;
  // Passing `offset` as the buffer's base lets the shared code seek and measure in file offsets
  // here too.
  LineCursor in(bytes, size, offset);
  return MeasureLine(in, offset, slot, kind, scratch, line_length);
}

int32_t ReadRecord(std::FILE* file, const LogHeader& header, const RecordIndex& index,
                   uint32_t kind, uint64_t number, void* record) {
  const int32_t not_live = kind == kLvPacket ? -107 : -104;
  uint32_t position = 0;
  if (!RecordPosition(header, number, &position)) return not_live;
  if (position >= index.size()) return -104;
  return DecodeRecordAt(file, index[position], kind, record);
}

}  // namespace lorvan::logfile
