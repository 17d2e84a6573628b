#include "logfile/line_format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "logfile/bounded_length.h"
#include "logfile/hex_digits.h"

namespace lorvan::logfile {
namespace {

using F = FieldForm;

#define LV_FIELD(Record, form, member) \
  LineField{form, offsetof(Record, member), sizeof(Record::member), 0, #member}
// An address family, which a shorter line form leaves at 2 (IPv4).
#define LV_FAMILY(Record, member) \
  LineField{F::kHex8, offsetof(Record, member), sizeof(Record::member), 0, #member, 2}
#define LV_DATA(Record, member, count) \
  LineField{F::kData, offsetof(Record, member), sizeof(Record::member), offsetof(Record, count), #member}
#define LV_LENGTH(form) LineField{form, 0, 0, 0, "length"}
#define LV_TIME LineField{F::kWriteTime, 0, 8, 0, "time"}
#define LV_MARKER LineField{F::kMarker, 0, 0, 0, "marker"}

constexpr LineField kSystemLine[] = {
    LV_LENGTH(F::kLength8),
    LV_TIME,
    LV_FIELD(SystemRecord, F::kHex8, code1),
    LV_FIELD(SystemRecord, F::kHex8, code2),
    LV_FIELD(SystemRecord, F::kHex8, code3),
    LV_FIELD(SystemRecord, F::kHex8, data_length),
    LV_FIELD(SystemRecord, F::kText, message),
    LV_FIELD(SystemRecord, F::kText, source_name),
    LV_DATA(SystemRecord, data, data_length),
};

constexpr LineField kSecurityLine[] = {
    LV_LENGTH(F::kLength8),
    LV_TIME,
    LV_FIELD(SecurityRecord, F::kHex8, code1),
    LV_FIELD(SecurityRecord, F::kHex8, code2),
    LV_FIELD(SecurityRecord, F::kHex8, code3),
    LV_FIELD(SecurityRecord, F::kHex8, code4),
    LV_FIELD(SecurityRecord, F::kHex8, code5),
    LV_FIELD(SecurityRecord, F::kHex8, code6),
    LV_FIELD(SecurityRecord, F::kHex8, code7),
    LV_FIELD(SecurityRecord, F::kHex16, first_time),
    LV_FIELD(SecurityRecord, F::kHex16, last_time),
    LV_FIELD(SecurityRecord, F::kHex8, repeat_count),
    LV_FIELD(SecurityRecord, F::kHex8, data_length),
    LV_FIELD(SecurityRecord, F::kText, message),
    LV_FIELD(SecurityRecord, F::kText, name),
    LV_FIELD(SecurityRecord, F::kText, path),
    LV_DATA(SecurityRecord, data, data_length),
    LV_FIELD(SecurityRecord, F::kRaw16, value1),
    LV_FIELD(SecurityRecord, F::kRaw16, value2),
    LV_FIELD(SecurityRecord, F::kText, text1),
    LV_FIELD(SecurityRecord, F::kText, text2),
    LV_FIELD(SecurityRecord, F::kText, text3),
    LV_FIELD(SecurityRecord, F::kHex8, code10),
    LV_FIELD(SecurityRecord, F::kHex8, code11),
    LV_FAMILY(SecurityRecord, family2),
    LV_FAMILY(SecurityRecord, family1),
    LV_FIELD(SecurityRecord, F::kHex8, code9),
    LV_FIELD(SecurityRecord, F::kHex8, code8),
    LV_FIELD(SecurityRecord, F::kAddress, address2),
    LV_FIELD(SecurityRecord, F::kAddress, address1),
    LV_FIELD(SecurityRecord, F::kText, text4),
    LV_FIELD(SecurityRecord, F::kText, long_text1),
    LV_FIELD(SecurityRecord, F::kText, long_text2),
    LV_FIELD(SecurityRecord, F::kText, text5),
    LV_FIELD(SecurityRecord, F::kText, product_version),
    LV_FIELD(SecurityRecord, F::kText, serial_number),
    LV_FIELD(SecurityRecord, F::kFlag8, flag),
};

constexpr LineField kTrafficLine[] = {
    LV_LENGTH(F::kLength8),
    LV_TIME,
    LV_FIELD(TrafficRecord, F::kHex8, code1),
    LV_FIELD(TrafficRecord, F::kHex8, code2),
    LV_FIELD(TrafficRecord, F::kHex8, code3),
    LV_FIELD(TrafficRecord, F::kHex8, code4),
    LV_FIELD(TrafficRecord, F::kHex8, code5),
    LV_FIELD(TrafficRecord, F::kHex8, code6),
    LV_FIELD(TrafficRecord, F::kHex16, first_time),
    LV_FIELD(TrafficRecord, F::kHex16, last_time),
    LV_FIELD(TrafficRecord, F::kHex8, repeat_count),
    LV_FIELD(TrafficRecord, F::kHex8, code7),
    LV_FIELD(TrafficRecord, F::kHex8, code8),
    LV_FIELD(TrafficRecord, F::kHex8, code9),
    LV_FIELD(TrafficRecord, F::kHexBytes16, value),
    LV_FIELD(TrafficRecord, F::kText, name),
    LV_FIELD(TrafficRecord, F::kText, text1),
    LV_FIELD(TrafficRecord, F::kText, path),
    LV_FIELD(TrafficRecord, F::kRaw16, hw_address1),
    LV_FIELD(TrafficRecord, F::kRaw16, hw_address2),
    LV_FIELD(TrafficRecord, F::kText, text2),
    LV_FIELD(TrafficRecord, F::kText, text3),
    LV_FIELD(TrafficRecord, F::kText, text4),
    LV_FAMILY(TrafficRecord, family2),
    LV_FAMILY(TrafficRecord, family1),
    LV_FIELD(TrafficRecord, F::kAddress, address2),
    LV_FIELD(TrafficRecord, F::kAddress, address1),
};

constexpr LineField kPacketLine[] = {
    LV_LENGTH(F::kLength8),
    LV_TIME,
    LV_FIELD(PacketRecord, F::kHex8, code1),
    LV_FIELD(PacketRecord, F::kHex8, code2),
    LV_FIELD(PacketRecord, F::kHex8, code3),
    LV_FIELD(PacketRecord, F::kHex8, code4),
    LV_FIELD(PacketRecord, F::kHex8, code5),
    LV_FIELD(PacketRecord, F::kHex8, data_length),
    LV_FIELD(PacketRecord, F::kHex8, code7),
    LV_FIELD(PacketRecord, F::kHex8, code8),
    LV_FIELD(PacketRecord, F::kHex8, code6),
    LV_FIELD(PacketRecord, F::kText, name),
    LV_FIELD(PacketRecord, F::kText, path),
    LV_DATA(PacketRecord, data, data_length),
    LV_FIELD(PacketRecord, F::kText, text),
    LV_FAMILY(PacketRecord, family2),
    LV_FAMILY(PacketRecord, family1),
    LV_FIELD(PacketRecord, F::kAddress, address2),
    LV_FIELD(PacketRecord, F::kAddress, address1),
    LV_FIELD(PacketRecord, F::kHexBytes16, value),
};

constexpr LineField kAuditLine[] = {
    LV_LENGTH(F::kLengthUnpadded),
    LV_TIME,
    LV_FIELD(AuditRecord, F::kHexUnpadded32, code1),
    LV_FIELD(AuditRecord, F::kHexUnpadded32, code2),
    LV_FIELD(AuditRecord, F::kHexUnpadded32, code3),
    LV_FIELD(AuditRecord, F::kHexUnpadded32, code4),
    LV_FIELD(AuditRecord, F::kText, message),
    LV_FIELD(AuditRecord, F::kText, name1),
    LV_FIELD(AuditRecord, F::kHex16, value1),
    LV_FIELD(AuditRecord, F::kHex16, value2),
    LV_FIELD(AuditRecord, F::kHex16, value3),
    LV_FIELD(AuditRecord, F::kText, name2),
    LV_FIELD(AuditRecord, F::kHexUnpadded32, code6),
    LV_FIELD(AuditRecord, F::kText, path1),
    LV_FIELD(AuditRecord, F::kHexUnpadded32, code7),
    LV_FIELD(AuditRecord, F::kText, path2),
    LV_FIELD(AuditRecord, F::kText, name4),
    LV_FIELD(AuditRecord, F::kText, text),
    LV_FIELD(AuditRecord, F::kText, name5),
    LV_FIELD(AuditRecord, F::kText, name6),
    LV_FIELD(AuditRecord, F::kHexUnpadded32, code8),
    LV_MARKER,
    LV_FIELD(AuditRecord, F::kHexUnpadded32, code5),
    LV_FIELD(AuditRecord, F::kText, name3),
    LV_FIELD(AuditRecord, F::kHexUnpadded64, value4),
};

#undef LV_FIELD
#undef LV_FAMILY
#undef LV_DATA
#undef LV_LENGTH
#undef LV_TIME
#undef LV_MARKER

// The position of the field named `name` in a kind's table.
template <size_t N>
constexpr uint8_t At(const LineField (&fields)[N], std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (name == fields[i].name) return static_cast<uint8_t>(i);
  }
  throw "no such field";  // not a constant expression: a misspelt name does not compile
}

// The shorter forms, as the readers of earlier versions left them: a
// Security line may end after its data (the extension fields cleared, the
// fifth text to the flag kept), after the third text, or after any of the
// texts from the second long text on (the flag cleared, the texts after it
// kept).
constexpr ShorterForm kSecurityForms[] = {
    {At(kSecurityLine, "data"), At(kSecurityLine, "value1"), At(kSecurityLine, "text5")},
    {At(kSecurityLine, "text3"), At(kSecurityLine, "code10"), At(kSecurityLine, "text5")},
    {At(kSecurityLine, "long_text2"), At(kSecurityLine, "flag"), At(kSecurityLine, "flag") + 1},
    {At(kSecurityLine, "text5"), At(kSecurityLine, "flag"), At(kSecurityLine, "flag") + 1},
    {At(kSecurityLine, "product_version"), At(kSecurityLine, "flag"), At(kSecurityLine, "flag") + 1},
    {At(kSecurityLine, "serial_number"), At(kSecurityLine, "flag"), At(kSecurityLine, "flag") + 1},
};
// A Traffic line may end after its path or after its fourth text; every
// field after the end is cleared.
constexpr ShorterForm kTrafficForms[] = {
    {At(kTrafficLine, "path"), At(kTrafficLine, "hw_address1"), std::size(kTrafficLine)},
    {At(kTrafficLine, "text4"), At(kTrafficLine, "family2"), std::size(kTrafficLine)},
};
// A Packet line may end after its data: the text, families and addresses
// cleared, the 16-byte value kept.
constexpr ShorterForm kPacketForms[] = {
    {At(kPacketLine, "data"), At(kPacketLine, "text"), At(kPacketLine, "value")},
};
// An Audit line may end before its marker: the extension group cleared.
constexpr ShorterForm kAuditForms[] = {
    {At(kAuditLine, "code8"), At(kAuditLine, "marker"), std::size(kAuditLine)},
};

constexpr std::span<const ShorterForm> kForms[kLvKindCount] = {
    {}, kSecurityForms, kTrafficForms, kPacketForms, kAuditForms};

// Indexed by kind number, so the order here must agree with kRecordSizes, with kLineBase in the
// header and with the switch in AppendRecordLine.
constexpr std::span<const LineField> kLines[kLvKindCount] = {
    kSystemLine, kSecurityLine, kTrafficLine, kPacketLine, kAuditLine};

constexpr size_t kRecordSizes[kLvKindCount] = {sizeof(SystemRecord), sizeof(SecurityRecord),
                                               sizeof(TrafficRecord), sizeof(PacketRecord),
                                               sizeof(AuditRecord)};

// Width of a field in the length formula; texts and data count 0 here.
constexpr uint32_t FormulaWidth(FieldForm form) {
  switch (form) {
    case F::kLength8:
    case F::kLengthUnpadded:
    case F::kHex8:
    case F::kHexUnpadded32:
    case F::kFlag8:
    case F::kMarker:
      return kFormWidth8;
    case F::kWriteTime:
    case F::kHex16:
    case F::kHexUnpadded64:
    case F::kRaw16:
      return kFormWidth16;
    case F::kHexBytes16:
    case F::kAddress:
      return kFormWidth32;
    case F::kText:
    case F::kData:
      return 0;
  }
  return 0;
}

// The base of the length formula derived from the table: every fixed field
// at its formula width, one tab between fields, CR LF.
constexpr uint32_t TableBase(std::span<const LineField> fields) {
  // For System, 9 fields give 2 + 8 = 10 bytes of CR LF and tabs; five 8-digit fields add 40 and
  // the write time 16, which makes 66.
  uint32_t total = 2 + static_cast<uint32_t>(fields.size()) - 1;
  for (const LineField& f : fields) total += FormulaWidth(f.form);
  return total;
}

// These literals repeat kLineBase, so a row added, removed or given another width stops the build
// until both places are updated. Swapping two rows of equal width still passes, as does a change
// to the capacity of a text.
static_assert(TableBase(kSystemLine) == 66);
static_assert(TableBase(kSecurityLine) == 318);
static_assert(TableBase(kTrafficLine) == 308);
static_assert(TableBase(kPacketLine) == 229);
static_assert(TableBase(kAuditLine) == 186);

// The text rows of each table, in line order, and its data row (a size of
// 0 where the kind has no data).
struct TextTables {
  // Rows are packed from index 0, so rows[kind][i] and FieldLengths::text[i] refer to the same
  // field.
  std::array<std::array<LineField, kMaxTextFields>, kLvKindCount> rows{};
  std::array<size_t, kLvKindCount> counts{};
  std::array<LineField, kLvKindCount> data{};
};

// This runs at compile time, where writing past a row is an error, so a kind with more than
// kMaxTextFields texts does not build. A second kData row in a table would replace the first, so a
// kind can have only one.
constexpr TextTables MakeTextTables() {
  TextTables t{};
  for (uint32_t k = 0; k < kLvKindCount; ++k) {
    for (const LineField& f : kLines[k]) {
      if (f.form == F::kText) t.rows[k][t.counts[k]++] = f;
      if (f.form == F::kData) t.data[k] = f;
    }
  }
  return t;
}

constexpr TextTables kTexts = MakeTextTables();


inline const uint8_t* Bytes(const void* record) { return static_cast<const uint8_t*>(record); }

// Copying the bytes lets the value be read from an untyped pointer at a table offset without a
// cast to uint32_t, which would bring alignment and aliasing rules with it.
inline uint32_t Load32(const void* record, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, Bytes(record) + offset, sizeof v);
  return v;
}

inline uint64_t Load64(const void* record, uint32_t offset) {
  uint64_t v;
  std::memcpy(&v, Bytes(record) + offset, sizeof v);
  return v;
}

inline size_t TextLength(const void* record, const LineField& f) {
  return BoundedLength(reinterpret_cast<const char*>(Bytes(record) + f.offset), f.size);
}

inline uint32_t DataCount(const void* record, const LineField& f) {
  // The count comes from the record and may exceed the member, so it is cut to the capacity before
  // it is used as a copy length.
  return std::min(Load32(record, f.count_offset), f.size);
}

}  // namespace

size_t RecordSize(uint32_t kind) { return kind < kLvKindCount ? kRecordSizes[kind] : 0; }

std::span<const LineField> LineFields(uint32_t kind) {
  return kind < kLvKindCount ? kLines[kind] : std::span<const LineField>();
}

std::span<const ShorterForm> ShorterForms(uint32_t kind) {
  return kind < kLvKindCount ? kForms[kind] : std::span<const ShorterForm>();
}

std::span<const LineField> TextFields(uint32_t kind) {
  if (kind >= kLvKindCount) return {};
  return std::span<const LineField>(kTexts.rows[kind].data(), kTexts.counts[kind]);
}

// Starts from the kind's base and adds the measured texts and data. A System record with a 3-byte
// message, a 2-byte source name and 4 data bytes gives 66 + 3 + 2 + 4 = 75. An unknown kind
// returns 0 and leaves the lengths unset; for a known kind only the entries of its own texts are
// set.
uint32_t MeasureRecord(uint32_t kind, const void* record, FieldLengths* lengths) {
  if (kind >= kLvKindCount) return 0;
  uint64_t total = kLineBase[kind];
  const LineField* texts = kTexts.rows[kind].data();
  for (size_t i = 0; i < kTexts.counts[kind]; ++i) {
    const auto n = static_cast<uint32_t>(TextLength(record, texts[i]));
    lengths->text[i] = n;
    total += n;
  }
  const LineField& data = kTexts.data[kind];
  // Kinds without data get an explicit 0, because AppendLineOf adds this length to its size for
  // all kinds.
  lengths->data = data.size != 0 ? DataCount(record, data) : 0;
  total += lengths->data;
  return static_cast<uint32_t>(total);
}

uint32_t LengthFromFields(uint32_t kind, const FieldLengths& lengths) {
  if (kind >= kLvKindCount) return 0;
  uint64_t total = kLineBase[kind] + uint64_t{lengths.data};
  for (size_t i = 0; i < kTexts.counts[kind]; ++i) total += lengths.text[i];
  return static_cast<uint32_t>(total);
}

uint32_t RecordLength(uint32_t kind, const void* record) {
  FieldLengths lengths;
  return MeasureRecord(kind, record, &lengths);
}

// The data_length row prints the member itself, while the data bytes are cut to the capacity.
// Storing the cut count back keeps the number in the line equal to the bytes that follow it.
void ClampDataLength(uint32_t kind, void* record) {
  if (kind >= kLvKindCount) return;
  const LineField& data = kTexts.data[kind];
  if (data.size == 0) return;
  const uint32_t count = DataCount(record, data);
  std::memcpy(static_cast<uint8_t*>(record) + data.count_offset, &count, sizeof count);
}

// The lengths must have been measured from this record. With "a", tab, "b", tab, "c" and a length
// of 5, the text becomes "abc" followed by two NULs and its length becomes 3.
void StripTabs(uint32_t kind, void* record, FieldLengths* lengths) {
  const std::span<const LineField> texts = TextFields(kind);
  for (size_t i = 0; i < texts.size(); ++i) {
    const size_t n = lengths->text[i];
    if (n == 0) continue;
    char* text = reinterpret_cast<char*>(static_cast<uint8_t*>(record) + texts[i].offset);
    char* tab = static_cast<char*>(std::memchr(text, '\t', n));
    if (tab == nullptr) continue;
    // Everything before the first tab stays in place. The write position does not pass the read
    // position, so the text can close up within its own buffer.
    char* out = tab;
    for (const char* in = tab; in < text + n; ++in) {
      if (*in != '\t') *out++ = *in;
    }
    // The freed tail becomes NULs, so the text ends where it closed up.
    std::memset(out, 0, static_cast<size_t>(text + n - out));
    lengths->text[i] = static_cast<uint32_t>(out - text);
  }
}

// For an unknown kind the lengths stay unset, but TextFields is then empty and the call below
// reads none of them.
void StripTabs(uint32_t kind, void* record) {
  FieldLengths lengths;
  MeasureRecord(kind, record, &lengths);
  StripTabs(kind, record, &lengths);
}

namespace {

// Copies the `n` bytes of a text to `at` without its tab characters (the
// rest closes up); returns the end of what it wrote.  Most texts hold no
// tab: those are one search and one copy.
inline char* PutTextWithoutTabs(char* at, const char* text, size_t n) {
  if (n == 0) return at;
  const char* tab = static_cast<const char*>(std::memchr(text, '\t', n));
  if (tab == nullptr) {
    std::memcpy(at, text, n);
    return at + n;
  }
  const auto head = static_cast<size_t>(tab - text);
  std::memcpy(at, text, head);
  at += head;
  for (const char* in = tab; in < text + n; ++in) {
    if (*in != '\t') *at++ = *in;
  }
  return at;
}

// The position of field `I` among the texts of `kFields`.
template <const auto& kFields, size_t I>
constexpr size_t TextIndex() {
  size_t n = 0;
  for (size_t j = 0; j < I; ++j) n += kFields[j].form == F::kText ? 1 : 0;
  return n;
}

// One field of a line, field `I` of the kind's table `kFields`, written at
// `at`; returns the end of what it wrote.  The field is a constant, so
// each kind's line is formatted by straight code without a dispatch per
// field.  (The table and the position are the template's arguments rather
// than a reference to the element, which not every compiler takes.)
template <const auto& kFields, size_t I>
inline char* PutField(char* at, const void* record, uint32_t length, uint64_t write_time,
                      const FieldLengths& lengths) {
  constexpr const LineField& f = kFields[I];
  const uint8_t* member = Bytes(record) + f.offset;
  if constexpr (f.form == F::kLength8) {
    hex::Put<8>(at, length);
    return at + 8;
  } else if constexpr (f.form == F::kLengthUnpadded) {
    return at + hex::PutUnpadded(at, length);
  } else if constexpr (f.form == F::kWriteTime) {
    hex::Put<16>(at, write_time);
    return at + 16;
  } else if constexpr (f.form == F::kHex8) {
    hex::Put<8>(at, Load32(record, f.offset));
    return at + 8;
  } else if constexpr (f.form == F::kHexUnpadded32) {
    return at + hex::PutUnpadded(at, Load32(record, f.offset));
  } else if constexpr (f.form == F::kHex16) {
    hex::Put<16>(at, Load64(record, f.offset));
    return at + 16;
  } else if constexpr (f.form == F::kHexUnpadded64) {
    return at + hex::PutUnpadded(at, Load64(record, f.offset));
  } else if constexpr (f.form == F::kText) {
    return PutTextWithoutTabs(at, reinterpret_cast<const char*>(member),
                              lengths.text[TextIndex<kFields, I>()]);
  } else if constexpr (f.form == F::kData) {
    std::memcpy(at, member, lengths.data);
    return at + lengths.data;
  } else if constexpr (f.form == F::kRaw16) {
    std::memcpy(at, member, 16);
    return at + 16;
  } else if constexpr (f.form == F::kHexBytes16) {
    hex::PutBytes16(at, member);
    return at + 32;
  } else if constexpr (f.form == F::kAddress) {
    hex::PutEight16(at, member);
    return at + 32;
  } else if constexpr (f.form == F::kFlag8) {
    hex::Put<8>(at, *member != 0 ? 1u : 0u);
    return at + 8;
  } else if constexpr (f.form == F::kMarker) {
    *at = '1';
    return at + 1;
  }
}

// The whole line of one kind: its fields, a tab between each two, CR LF.
// The line is written in place at the end of `out`, which first grows by
// the most it can take: every fixed field at its formula width and the
// texts and data as measured.
template <const auto& kFields, size_t... I>
void AppendLineOf(std::string* out, const void* record, uint32_t length, uint64_t write_time,
                  const FieldLengths& lengths, std::index_sequence<I...>) {
  constexpr size_t kTextCount = TextIndex<kFields, sizeof...(I)>();
  // Unpadded numbers and the marker may take less than counted here, but no field takes more, so
  // PutField can write without checking for space.
  size_t most = TableBase(kFields) + lengths.data;
  for (size_t i = 0; i < kTextCount; ++i) most += lengths.text[i];
  const size_t start = out->size();
  out->resize(start + most);
  // Taken after the resize, which may have moved the string's storage.
  char* const begin = out->data() + start;
  // The fold below runs the fields strictly left to right, because the comma operator orders its
  // operands. A tab goes before each field except the first, so none is left before the CR LF.
  char* at = begin;
  ((at = I != 0 ? (*at = '\t', at + 1) : at,
    at = PutField<kFields, I>(at, record, length, write_time, lengths)),
   ...);
  at[0] = '\r';
  at[1] = '\n';
  // Cuts off what the upper bound reserved but the fields did not use, so the string ends right
  // after this line's LF.
  out->resize(start + static_cast<size_t>(at + 2 - begin));
}

template <const auto& kFields>
void AppendLineOf(std::string* out, const void* record, uint32_t length, uint64_t write_time,
                  const FieldLengths& lengths) {
  AppendLineOf<kFields>(out, record, length, write_time, lengths,
                        std::make_index_sequence<std::size(kFields)>());
}

}  // namespace

void AppendSystemLine(std::string* out, const SystemLine& line, uint32_t length,
                      uint64_t write_time) {
  const size_t most = SystemLineLength(line);
  const size_t start = out->size();
  out->resize(start + most);
  char* const begin = out->data() + start;
  char* at = begin;
  const auto put8 = [&at](uint32_t value) {
    hex::Put<8>(at, value);
    at[8] = '\t';
    at += 9;
  };
  put8(length);
  hex::Put<16>(at, write_time);
  at[16] = '\t';
  at += 17;
  put8(line.code1);
  put8(line.code2);
  put8(line.code3);
  put8(line.data_length);
  at = PutTextWithoutTabs(at, line.message, line.message_length);
  *at++ = '\t';
  at = PutTextWithoutTabs(at, line.source_name, line.source_length);
  *at++ = '\t';
  if (line.data_length != 0) std::memcpy(at, line.data, line.data_length);
  at += line.data_length;
  at[0] = '\r';
  at[1] = '\n';
  out->resize(start + static_cast<size_t>(at + 2 - begin));
}

// The length is printed as given and not recomputed, so a line whose texts lost tabs can still
// state the size of its whole slot. An unknown kind leaves the string unchanged.
void AppendRecordLine(std::string* out, uint32_t kind, const void* record, uint32_t length,
                      uint64_t write_time, const FieldLengths& lengths) {
  switch (kind) {
    case kLvSystem:
      return AppendLineOf<kSystemLine>(out, record, length, write_time, lengths);
    case kLvSecurity:
      return AppendLineOf<kSecurityLine>(out, record, length, write_time, lengths);
    case kLvTraffic:
      return AppendLineOf<kTrafficLine>(out, record, length, write_time, lengths);
    case kLvPacket:
      return AppendLineOf<kPacketLine>(out, record, length, write_time, lengths);
    case kLvAudit:
      return AppendLineOf<kAuditLine>(out, record, length, write_time, lengths);
    default:
      return;
  }
}

// Measures the record as it is now, so after stripping the texts are written at their shortened
// size, while the length field still shows the caller's value.
void AppendRecordLine(std::string* out, uint32_t kind, const void* record, uint32_t length,
                      uint64_t write_time) {
  FieldLengths lengths;
  MeasureRecord(kind, record, &lengths);
  AppendRecordLine(out, kind, record, length, write_time, lengths);
}

namespace {

constexpr size_t LongestLine(uint32_t kind) {
  size_t total = kLineBase[kind];
  for (const LineField& f : kLines[kind]) {
    if (f.form == F::kText || f.form == F::kData) total += f.size;
  }
  return total;
}

constexpr size_t kLongestLines[kLvKindCount] = {LongestLine(0), LongestLine(1), LongestLine(2),
                                                LongestLine(3), LongestLine(4)};

}  // namespace

size_t MaxLineLength(uint32_t kind) { return kind < kLvKindCount ? kLongestLines[kind] : 0; }

}  // namespace lorvan::logfile
