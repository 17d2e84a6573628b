/*
 * Decodes record lines by pulling fields from a LineCursor strictly in line order; the cursor's
 * position is the state that ties the reads together, so reordering two reads changes what both of
 * them get. Numbers are hex, texts end at a separator, and raw data is taken by a length read
 * earlier on the same line. Where a line may stop early, the byte that ended the last field
 * decides whether another group is read or defaulted. A failure returns at once and leaves the
 * fields already read in the record.
 */
#include "logfile/record_parse.h"

#include <cstring>

namespace lorvan::logfile {
namespace {

constexpr uint32_t kDefaultFamily = 2;

// Reads the leading length field (dropped) and the write time.
bool ReadLengthAndTime(LineCursor& in, uint64_t* time) {
  uint32_t length = 0;
  return in.ReadHex32(&length) && in.ReadHex(time);
}

// Reads each of `fields` in turn with "%x"; false at the first that does
// not convert (the ones before it stay stored).
template <size_t N>
bool ReadHexFields(LineCursor& in, uint32_t* const (&fields)[N]) {
  // The pointers must be listed in line order, which often differs from the numbering of the
  // names: ParsePacketLine, for one, reads code6 last.
  for (uint32_t* field : fields) {
    if (!in.ReadHex32(field)) return false;
  }
  return true;
}

// Reads the raw data field by its length.  A length beyond the field's
// capacity comes only from a damaged file: the field is filled to its
// capacity, the stored length is cut to match and the read fails.
int32_t ReadData(LineCursor& in, uint32_t* length, uint8_t* data, size_t capacity) {
  // With a capacity of 4, a stored length of 6 reads 4 bytes, sets the length to 4 and returns -1,
  // so later users of the length stay inside the array.
  if (*length > capacity) {
    in.ReadBytes(data, capacity);
    *length = static_cast<uint32_t>(capacity);
    return -1;
  }
  in.ReadBytes(data, *length);
  return 0;
}

template <size_t N>
void ReadText(LineCursor& in, char (&field)[N]) {
  in.ReadTextField(field, N);
}

template <size_t N>
int ReadTail(LineCursor& in, char (&field)[N]) {
  // Returns the byte that ended the field, which callers compare with a tab to learn whether more
  // fields follow.
  return in.ReadTail(field, N);
}

void ZeroAddress(uint16_t (&address)[8]) { std::memset(address, 0, sizeof address); }

}  // namespace

int32_t ParseSystemLine(LineCursor& in, SystemRecord* r) {
  if (!ReadLengthAndTime(in, &r->time)) return -1;
  if (!ReadHexFields(in, {&r->code1, &r->code2, &r->code3, &r->data_length})) return -1;
  // A hex read stops before the separator. A following hex read passes over it by itself, but a
  // text would take it as content, so it is skipped here.
  in.SkipOne();
  ReadText(in, r->message);
  ReadText(in, r->source_name);
  return ReadData(in, &r->data_length, r->data, sizeof r->data);
}

int32_t ParseSecurityLine(LineCursor& in, SecurityRecord* r) {
  if (!ReadLengthAndTime(in, &r->time)) return -1;
  if (!ReadHexFields(in, {&r->code1, &r->code2, &r->code3, &r->code4, &r->code5, &r->code6,
                          &r->code7})) {
    return -1;
  }
  if (!in.ReadHex(&r->first_time) || !in.ReadHex(&r->last_time)) return -1;
  if (!ReadHexFields(in, {&r->repeat_count, &r->data_length})) return -1;
  in.SkipOne();
  ReadText(in, r->message);
  ReadText(in, r->name);
  ReadText(in, r->path);
  if (ReadData(in, &r->data_length, r->data, sizeof r->data) != 0) return -1;

  // Defaults of the groups that lines of earlier versions lack.
  std::memset(r->value1, 0, sizeof r->value1);
  std::memset(r->value2, 0, sizeof r->value2);
  r->family1 = r->family2 = kDefaultFamily;
  r->code8 = r->code9 = r->code10 = r->code11 = 0;
  ZeroAddress(r->address1);
  ZeroAddress(r->address2);
  r->text1[0] = r->text2[0] = r->text3[0] = r->text4[0] = '\0';
  r->long_text1[0] = r->long_text2[0] = '\0';

  // This takes the byte after the data whatever it is. On the short form that is the line's CR,
  // and MeasureLine then looks for the LF with that CR as the previous byte.
  if (in.Get() != '\t') return 0;  // the oldest form ends after the data
  in.ReadBytes(r->value1, sizeof r->value1);
  in.SkipOne();
  in.ReadBytes(r->value2, sizeof r->value2);
  in.SkipOne();
  ReadText(in, r->text1);
  ReadText(in, r->text2);
  // A line ending here has filled the two values and three texts; the later groups keep the
  // defaults set above.
  if (ReadTail(in, r->text3) != '\t') return 0;

  if (!ReadHexFields(in, {&r->code10, &r->code11, &r->family2, &r->family1, &r->code9,
                          &r->code8})) {
    return -1;
  }
  in.SkipOne();
  in.ReadAddress(r->address2);
  in.SkipOne();
  in.ReadAddress(r->address1);
  in.SkipOne();

  ReadText(in, r->text4);
  ReadText(in, r->long_text1);
  int end = ReadTail(in, r->long_text2);
  // Each further field is read only if the one before it ended in a tab. Once one does not, `end`
  // keeps that other byte and the remaining reads, the flag's included, are passed over.
  if (end == '\t') end = ReadTail(in, r->text5);
  if (end == '\t') end = ReadTail(in, r->product_version);
  if (end == '\t') end = ReadTail(in, r->serial_number);

  uint32_t flag = 0;
  // Stored as 0 or 1: a field of 5 becomes 1, and a missing or unreadable one becomes 0 without
  // failing the line.
  r->flag = (end == '\t' && in.ReadHex32(&flag) && flag != 0) ? 1 : 0;
  return 0;
}

int32_t ParseTrafficLine(LineCursor& in, TrafficRecord* r, TrafficValueToken* token) {
  if (!ReadLengthAndTime(in, &r->time)) return -1;
  if (!ReadHexFields(in, {&r->code1, &r->code2, &r->code3, &r->code4, &r->code5, &r->code6})) {
    return -1;
  }
  if (!in.ReadHex(&r->first_time) || !in.ReadHex(&r->last_time)) return -1;
  if (!ReadHexFields(in, {&r->repeat_count, &r->code7, &r->code8, &r->code9})) return -1;
  // Only the token's text is taken here; the caller decodes it into the record's value once the
  // whole line has parsed.
  if (!in.ReadToken(token->text, kValueTokenLength)) return -1;
  in.SkipOne();
  ReadText(in, r->name);
  ReadText(in, r->text1);
  int end = ReadTail(in, r->path);

  if (end == '\t') {
    in.ReadBytes(r->hw_address1, sizeof r->hw_address1);
    in.SkipOne();
    in.ReadBytes(r->hw_address2, sizeof r->hw_address2);
    in.SkipOne();
    ReadText(in, r->text2);
    ReadText(in, r->text3);
    end = ReadTail(in, r->text4);
  } else {  // an earlier form without the hardware-address group
    std::memset(r->hw_address1, 0, sizeof r->hw_address1);
    std::memset(r->hw_address2, 0, sizeof r->hw_address2);
    r->text2[0] = r->text3[0] = r->text4[0] = '\0';
  }

  // `end` is either the byte after text4 or, without the hardware-address group, still the one
  // after the path. A line that stops at the path therefore gets the defaults of both groups.
  if (end != '\t') {  // an earlier form without the address group
    r->family1 = r->family2 = kDefaultFamily;
    ZeroAddress(r->address1);
    ZeroAddress(r->address2);
    return 0;
  }
  if (!ReadHexFields(in, {&r->family2, &r->family1})) return -1;
  in.SkipOne();
  if (in.ReadAddress(r->address2) != 8) return -1;
  in.SkipOne();
  if (in.ReadAddress(r->address1) != 8) return -1;
  return 0;
}

int32_t ParsePacketLine(LineCursor& in, PacketRecord* r) {
  if (!ReadLengthAndTime(in, &r->time)) return -1;
  if (!ReadHexFields(in, {&r->code1, &r->code2, &r->code3, &r->code4, &r->code5, &r->data_length,
                          &r->code7, &r->code8, &r->code6})) {
    return -1;
  }
  in.SkipOne();
  ReadText(in, r->name);
  ReadText(in, r->path);
  if (ReadData(in, &r->data_length, r->data, sizeof r->data) != 0) return -1;

  r->family1 = r->family2 = kDefaultFamily;
  // Unlike the tab tests of the other kinds, this one looks for the line's end; any other byte
  // counts as the separator before the text and is dropped.
  const int next = in.Get();
  if (next == '\r' || next == '\n') {  // an earlier form ending after the data
    r->text[0] = '\0';
    ZeroAddress(r->address1);
    ZeroAddress(r->address2);
    return 0;
  }
  ReadText(in, r->text);
  // Cleared before the reads that can fail, so a line rejected at the families does not leave a
  // previous record's addresses behind.
  ZeroAddress(r->address1);
  ZeroAddress(r->address2);
  if (!ReadHexFields(in, {&r->family2, &r->family1})) return -1;
  if (in.ReadAddress(r->address2) != 8) return -1;
  if (in.ReadAddress(r->address1) != 8) return -1;
  TrafficValueToken token;
  in.ReadToken(token.text, kValueTokenLength);  // none decodes as zero
  DecodeValue16(token.text, r->value);
  return 0;
}

int32_t ParseAuditLine(LineCursor& in, AuditRecord* r) {
  if (!ReadLengthAndTime(in, &r->time)) return -1;
  if (!ReadHexFields(in, {&r->code1, &r->code2, &r->code3, &r->code4})) return -1;
  in.SkipOne();
  ReadText(in, r->message);
  ReadText(in, r->name1);
  // No skip is needed after a text, whose read has already taken its separator; one is needed
  // again before name2 because value3 is a number.
  if (!in.ReadHex(&r->value1) || !in.ReadHex(&r->value2) || !in.ReadHex(&r->value3)) return -1;
  in.SkipOne();
  ReadText(in, r->name2);
  if (!in.ReadHex32(&r->code6)) return -1;
  in.SkipOne();
  ReadText(in, r->path1);
  if (!in.ReadHex32(&r->code7)) return -1;
  in.SkipOne();
  ReadText(in, r->path2);
  ReadText(in, r->name4);
  ReadText(in, r->text);
  ReadText(in, r->name5);
  ReadText(in, r->name6);
  if (!in.ReadHex32(&r->code8)) return -1;

  if (in.Get() != '\t') {  // an earlier form without the extension group
    r->code5 = 0;
    r->name3[0] = '\0';
    r->value4 = 0;
    return 0;
  }
  uint32_t marker = 0;
  if (!in.ReadHex32(&marker)) return -1;
  // A marker of 2, say, still returns 0, and the cursor stays inside the group; MeasureLine then
  // runs on to the CR LF, so such a line can still be measured.
  if (marker != 1) return 0;  // an unknown group: its fields keep what they held
  in.SkipOne();
  if (!in.ReadHex32(&r->code5)) return -1;
  in.SkipOne();
  ReadText(in, r->name3);
  if (!in.ReadHex(&r->value4)) return -1;
  return 0;
}

}  // namespace lorvan::logfile
