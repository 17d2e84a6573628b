// The record readers: a record of each kind read back by its record number,
// and the extended Security and Traffic readers whose numbering runs on past
// the file into the entries held by the dampers.
#include "logfile/line_parse.h"
#include "logfile/record_parse.h"
#include "service/clorvan.h"

namespace lorvan {
namespace {

constexpr char kSource[] = "CLorvan";

// The frame shared by the five file readers, run under the main lock.
// Finds the live record `number` (low 32 bits, modulo 2^32) of `kind`,
// positions `in` at its line and hands over to `parse`.  `not_live` is the
// result for a number outside the live records.  A null record buffer is
// refused with -1 before anything is read.
template <typename Parse>
int32_t ReadFromFile(CLorvan& service, uint32_t kind, uint64_t number, const void* out,
                     int32_t not_live, Parse&& parse) {
  if (out == nullptr) return -1;
  CsectGuard guard(service.main_lock_, kSource, __LINE__);
  std::FILE* file = service.files_[kind];
  if (file == nullptr) return -108;
  const logfile::LogHeader& header = service.headers_[kind];
  const uint32_t count = header.record_count;
  const uint32_t low_last = static_cast<uint32_t>(header.last_record_number);
  const uint32_t distance = (count - low_last) + static_cast<uint32_t>(number) - 1u;
  if (distance >= count) return not_live;
  uint32_t position = header.wrap_index + distance;
  // Compared in 64 bits: a damaged wrap index must not wrap round to a
  // position that looks valid.
  if (static_cast<uint64_t>(header.wrap_index) + distance >= count) position -= count;
  const logfile::RecordIndex& index = service.indexes_[kind];
  if (position >= index.size()) return -104;
  logfile::LineCursor in(file);
  if (!in.Seek(index[position])) return -104;
  return parse(in);
}

}  // namespace

int32_t CLorvan::ReadSystemRecord(uint64_t number, SystemRecord* record) {
  return ReadFromFile(*this, kLvSystem, number, record, -104,
                      [record](logfile::LineCursor& in) { return ParseSystemLine(in, record); });
}

int32_t CLorvan::ReadSecurityRecord(uint64_t number, SecurityRecord* record) {
  return ReadFromFile(*this, kLvSecurity, number, record, -104, [record](logfile::LineCursor& in) {
    return ParseSecurityLine(in, record);
  });
}

int32_t CLorvan::ReadTrafficRecord(uint64_t number, TrafficRecord* record) {
  logfile::TrafficValueToken token;
  const int32_t result =
      ReadFromFile(*this, kLvTraffic, number, record, -104, [record, &token](logfile::LineCursor& in) {
        return ParseTrafficLine(in, record, &token);
      });
  // The lock is released; the value's text is decoded from the copy.
  if (result == 0) logfile::DecodeValue16(token.text, record->value);
  return result;
}

int32_t CLorvan::ReadPacketRecord(uint64_t number, PacketRecord* record) {
  return ReadFromFile(*this, kLvPacket, number, record, -107,
                      [record](logfile::LineCursor& in) { return ParsePacketLine(in, record); });
}

int32_t CLorvan::ReadAuditRecord(uint64_t number, AuditRecord* record) {
  return ReadFromFile(*this, kLvAudit, number, record, -104,
                      [record](logfile::LineCursor& in) { return ParseAuditLine(in, record); });
}

namespace {

// The extended readers: numbers up to the file's newest record are read
// from the file, higher ones from the damper's held entries in order.  The
// count operations and the damper are asked without holding the main lock
// across the calls.
template <typename Record, typename FileRead>
int32_t ReadExtended(CLorvan& service, uint32_t kind, damper::CEventDamper& held,
                     uint64_t number, Record* record, FileRead&& read_file) {
  if (record == nullptr) return -1;
  uint64_t first = 0;
  if (service.GetFirstRecordNumber(kind, &first) != 0) return -1;
  const uint64_t count = service.GetRecordCount(kind);
  if (number < first) return -104;
  const uint64_t newest = first + count - 1;
  const int32_t result = number > newest ? held.Peek(number - newest, record) : read_file();
  return result != 0 ? -1 : 0;
}

}  // namespace

int32_t CLorvan::ReadSecurityRecordEx(uint64_t number, SecurityRecord* record) {
  return ReadExtended(*this, kLvSecurity, security_damper_, number, record,
                      [&] { return ReadSecurityRecord(number, record); });
}

int32_t CLorvan::ReadTrafficRecordEx(uint64_t number, TrafficRecord* record) {
  return ReadExtended(*this, kLvTraffic, traffic_damper_, number, record,
                      [&] { return ReadTrafficRecord(number, record); });
}

}  // namespace lorvan
