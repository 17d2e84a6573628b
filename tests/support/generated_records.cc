/*
 * Builds log records whose content follows from a seed, and later recognises them by tags, class
 * and checksum. MakeRecord picks a length, gives the bytes beyond the kind's base length to the
 * kind's Fill function, and stores the checksum last because it covers the rest of the content. A
 * record's draws all come from one Filler, so their order is part of the result: adding or moving
 * a draw changes what a given seed yields. MakeRecord, the tag readers, SubmitRecord and
 * ReadRecordNumber handle a kind without its own case as an audit record.
 */
#include "support/generated_records.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "logfile/line_format.h"

namespace lorvan::test {
namespace {

// The product version text the service puts into every Security record; it
// counts in the record's length.
constexpr char kServiceProductVersion[] = "4.7.302.1186";

// A text or data field the generator may fill, and how much it holds.
struct Fillable {
  char* text;     // null for data
  uint8_t* data;  // null for text
  // Receives the chosen size of a data field; null for text, whose end is marked by its NUL.
  uint32_t* data_length;
  uint32_t capacity;  // bytes the field takes (without the NUL)
  uint32_t minimum;   // bytes it must have
};

// The random source for one record. Each draw advances the shared generator, so two Fillers with
// the same seed agree only while they are asked for the same things in the same order.
class Filler {
 public:
  explicit Filler(uint64_t seed) : rng_(seed) {}

  uint32_t U32() { return static_cast<uint32_t>(rng_()); }
  uint64_t U64() { return rng_(); }
  // Gives a value in [0, n). For n = 0 it returns 0 without drawing, which leaves the generator
  // where it was.
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(rng_() % n); }
  void Bytes(void* out, size_t count) {
    auto* p = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < count; ++i) p[i] = static_cast<uint8_t>(rng_());
  }

  // Fills the fields with `extra` bytes in all beyond their minimums, in a
  // random spread; returns the bytes that did not fit.
  uint32_t Spread(std::vector<Fillable> fields, uint32_t extra) {
    // Sizes start at the minimums, which are not taken out of `extra`. The caller must already
    // have counted them, as MakeRecord does in its base.
    std::vector<uint32_t> sizes(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) sizes[i] = fields[i].minimum;
    std::vector<size_t> order(fields.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // How std::shuffle uses the generator is left to the standard library, so another library may
    // spread the same seed differently.
    std::shuffle(order.begin(), order.end(), rng_);
    // Most fields get a random share; what is left goes where it fits.
    for (size_t n = 0; n + 1 < order.size() && extra > 0; ++n) {
      // The last field in the shuffled order is left out of this pass; the pass below serves it
      // first.
      const size_t i = order[n];
      uint32_t room = fields[i].capacity - sizes[i];
      // The + 1 makes the whole share possible: with room 10 and extra 4, Below(5) gives 0 to 4.
      // Taking the smaller of the two keeps both the capacity and `extra` from being passed.
      uint32_t take = Below(std::min(room, extra) + 1);
      take = Below(take + 1);  // favours smaller shares, so most fields get some
      sizes[i] += take;
      extra -= take;
    }
    // Goes backwards through the order and fills each field up to its capacity. With 50 bytes left
    // and room for 20 and then 100, the fields take 20 and 30 and nothing remains.
    for (size_t n = 0; n < order.size() && extra > 0; ++n) {
      const size_t i = order[order.size() - 1 - n];
      uint32_t take = std::min(fields[i].capacity - sizes[i], extra);
      sizes[i] += take;
      extra -= take;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].text != nullptr) {
        for (uint32_t c = 0; c < sizes[i]; ++c) {
          // Below(0x5f) gives 0 to 0x5e, so characters run from 0x20 to 0x7e and no tab or line
          // break can get into a text.
          fields[i].text[c] = static_cast<char>(0x20 + Below(0x7f - 0x20));
        }
        // Text sets the capacity to one less than the array, so the NUL still fits when the field
        // is full.
        fields[i].text[sizes[i]] = '\0';
      } else {
        // Data may hold any byte value, zero included, so its size is stored beside it instead of
        // being marked by an end byte.
        Bytes(fields[i].data, sizes[i]);
        *fields[i].data_length = sizes[i];
      }
    }
    // Above 0 only when every field has reached its capacity.
    return extra;
  }

 private:
  std::mt19937_64 rng_;
};

// Takes the array by reference so that its size comes from the type; a pointer would not compile.
// One byte is held back for the NUL.
template <size_t N>
Fillable Text(char (&field)[N], uint32_t minimum = 0) {
  return Fillable{field, nullptr, nullptr, static_cast<uint32_t>(N - 1), minimum};
}
// All N bytes are usable, as no terminator is needed.
template <size_t N>
Fillable Data(uint8_t (&field)[N], uint32_t* length) {
  return Fillable{nullptr, field, length, static_cast<uint32_t>(N), 0};
}

// 32-bit FNV-1a: xor first, then multiply, wrapping modulo 2^32. Changing either constant or the
// order makes checksums in records already written fail to match.
uint32_t Fnv1a(const std::string& bytes) {
  uint32_t h = 2166136261u;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// The field that holds the checksum, per kind.
uint32_t* ChecksumField(AnyRecord& r) {
  // Each of these is a code that the kind's Fill function leaves unset. Filling it there would be
  // pointless, since MakeRecord overwrites it.
  switch (r.kind()) {
    case kLvSystem: return &r.as<SystemRecord>().code3;
    case kLvSecurity: return &r.as<SecurityRecord>().code5;
    case kLvTraffic: return &r.as<TrafficRecord>().code9;
    case kLvPacket: return &r.as<PacketRecord>().code3;
    default: return &r.as<AuditRecord>().code3;
  }
}

// Hashes the line of a copy, so the caller's record stays untouched. The checksum field is zeroed
// in the copy first, which gives the same result before the checksum is stored and after;
// ChecksumHolds relies on that.
uint32_t ComputeChecksum(const AnyRecord& record) {
  AnyRecord copy(record.kind());
  std::memcpy(copy.get(), record.get(), logfile::RecordSize(record.kind()));
  *ChecksumField(copy) = 0;
  if (copy.kind() == kLvSecurity) {
    auto& s = copy.as<SecurityRecord>();
    s.first_time = s.last_time = 0;
    s.repeat_count = 0;
    s.product_version[0] = '\0';
    s.serial_number[0] = '\0';
  } else if (copy.kind() == kLvTraffic) {
    auto& t = copy.as<TrafficRecord>();
    t.first_time = t.last_time = 0;
    t.repeat_count = 0;
  }
  std::string line;
  // Length and write time are passed as 0, so the checksum does not depend on where or when the
  // record was written.
  logfile::AppendRecordLine(&line, copy.kind(), copy.get(), 0, 0);
  return Fnv1a(line);
}

// The record's length once the texts the service adds are in.
uint32_t ServiceBase(uint32_t kind) {
  // `kind` indexes kLineBase directly and must be a valid kind. A Security record adds the 12
  // characters of the version text, without its NUL.
  return logfile::kLineBase[kind] +
         (kind == kLvSecurity ? static_cast<uint32_t>(sizeof kServiceProductVersion - 1) : 0);
}

void FillSystem(SystemRecord& r, const RecordRecipe& recipe, Filler& f, uint32_t extra) {
  r.code1 = recipe.tag_a;
  r.code2 = recipe.tag_b;
  f.Spread({Text(r.source_name), Text(r.message), Data(r.data, &r.data_length)}, extra);
}

void FillSecurity(SecurityRecord& r, const RecordRecipe& recipe, Filler& f, uint32_t extra) {
  r.code1 = recipe.tag_a;
  r.code2 = recipe.tag_b;
  r.code3 = f.U32();
  // The similarity class, read back by AlikeClass. code5 is skipped below because it takes the
  // checksum.
  r.code4 = recipe.alike;
  r.code6 = f.U32();
  r.code7 = f.U32();
  r.first_time = f.U64();
  r.last_time = f.U64();
  r.repeat_count = 1;
  f.Bytes(r.value1, sizeof r.value1);
  f.Bytes(r.value2, sizeof r.value2);
  r.flag = static_cast<uint8_t>(f.Below(2));
  r.family1 = f.Below(32);
  r.family2 = f.Below(32);
  r.code8 = f.U32();
  r.code9 = f.U32();
  f.Bytes(r.address1, sizeof r.address1);
  f.Bytes(r.address2, sizeof r.address2);
  r.code10 = f.U32();
  r.code11 = f.U32();
  // Copied with its NUL. These are the 12 bytes ServiceBase counts, so they are not part of
  // `extra`; ComputeChecksum blanks the field.
  std::memcpy(r.product_version, kServiceProductVersion, sizeof kServiceProductVersion);
  // text2 must have at least one byte. MakeRecord's base includes that byte, and the two have to
  // change together.
  f.Spread({Text(r.message), Text(r.name), Text(r.path), Data(r.data, &r.data_length),
            Text(r.text1), Text(r.text2, 1), Text(r.text3), Text(r.text4), Text(r.long_text1),
            Text(r.long_text2), Text(r.text5)},
           extra);
}

void FillTraffic(TrafficRecord& r, const RecordRecipe& recipe, Filler& f, uint32_t extra) {
  // The traffic damper finds like records by codes 1, 2, 3 and 6 first:
  // records of one class share them, others spread over the buckets.
  if (recipe.alike != 0) {
    r.code1 = recipe.alike;
    r.code2 = 0x7a;
    r.code3 = 0;
    r.code6 = 0;
  } else {
    // Bit 30 is always set, so code1 cannot equal a class number below 0x40000000 and a record
    // without a class stays apart from those classes.
    r.code1 = f.U32() | 0x40000000u;
    r.code2 = f.U32();
    r.code3 = f.U32();
    r.code6 = f.U32();
  }
  r.code4 = recipe.alike;
  r.code5 = f.U32();
  r.first_time = f.U64();
  r.last_time = f.U64();
  r.repeat_count = 1;
  // The tags sit in codes 7 and 8 here, because codes 1 and 2 are taken up by the class lookup.
  // TagA and TagB read them from the same place.
  r.code7 = recipe.tag_a;
  r.code8 = recipe.tag_b;
  f.Bytes(r.value, sizeof r.value);
  f.Bytes(r.hw_address1, 6);  // the service keeps six bytes of each
  f.Bytes(r.hw_address2, 6);
  r.family1 = f.Below(32);
  r.family2 = f.Below(32);
  f.Bytes(r.address1, sizeof r.address1);
  f.Bytes(r.address2, sizeof r.address2);
  f.Spread({Text(r.name), Text(r.path), Text(r.text1), Text(r.text2), Text(r.text3, 1),
            Text(r.text4)},
           extra);
}

void FillPacket(PacketRecord& r, const RecordRecipe& recipe, Filler& f, uint32_t extra) {
  r.code1 = recipe.tag_a;
  r.code2 = recipe.tag_b;
  r.code4 = f.U32();
  r.code5 = f.U32();
  r.code6 = f.U32();
  r.code7 = f.U32();
  r.code8 = f.U32();
  f.Bytes(r.value, sizeof r.value);
  r.family1 = f.Below(32);
  r.family2 = f.Below(32);
  f.Bytes(r.address1, sizeof r.address1);
  f.Bytes(r.address2, sizeof r.address2);
  Fillable name = Text(r.name);
  name.capacity = 32;  // the service keeps 32 bytes of the name
  f.Spread({name, Text(r.path), Text(r.text), Data(r.data, &r.data_length)}, extra);
}

void FillAudit(AuditRecord& r, const RecordRecipe& recipe, Filler& f, uint32_t extra) {
  r.code1 = recipe.tag_a;
  r.code2 = recipe.tag_b;
  r.code4 = recipe.alike;
  r.value1 = f.U64();
  r.value2 = f.U64();
  r.value3 = f.U64();
  r.code5 = f.U32();
  r.code6 = f.U32();
  r.code7 = f.U32();
  r.value4 = f.U64();
  r.code8 = f.U32();
  f.Spread({Text(r.message), Text(r.name1), Text(r.name2), Text(r.path1), Text(r.path2),
            Text(r.name3), Text(r.name4), Text(r.text), Text(r.name5), Text(r.name6)},
           extra);
}

}  // namespace

// Storage is made of 64-bit words, which aligns it for 64-bit fields, and the size is rounded up:
// 13 bytes take (13 + 7) / 8 = 2 words. The trailing () zero-fills it, so whatever a Fill function
// does not set reads as 0.
AnyRecord::AnyRecord(uint32_t kind)
    : kind_(kind),
      storage_(new uint64_t[(logfile::RecordSize(kind) + sizeof(uint64_t) - 1) / sizeof(uint64_t)]()) {}

AnyRecord MakeRecord(uint32_t kind, const RecordRecipe& recipe) {
  AnyRecord record(kind);
  Filler f(recipe.seed);
  // The added 1 stands for the one-byte minimum of text2 in Security and text3 in Traffic records.
  const uint32_t base = ServiceBase(kind) + (kind == kLvSecurity || kind == kLvTraffic ? 1 : 0);
  // Raising the lower bound to the base keeps the subtraction below from wrapping around.
  const uint32_t low = std::max(recipe.min_length, base);
  const uint32_t high = std::max(recipe.max_length, low);
  // The range includes both ends. With base 100, low 120 and high 130, Below(11) gives 0 to 10; a
  // draw of 4 means length 124 and 24 extra bytes.
  const uint32_t extra = low + f.Below(high - low + 1) - base;
  switch (kind) {
    case kLvSystem: FillSystem(record.as<SystemRecord>(), recipe, f, extra); break;
    case kLvSecurity: FillSecurity(record.as<SecurityRecord>(), recipe, f, extra); break;
    case kLvTraffic: FillTraffic(record.as<TrafficRecord>(), recipe, f, extra); break;
    case kLvPacket: FillPacket(record.as<PacketRecord>(), recipe, f, extra); break;
    default: FillAudit(record.as<AuditRecord>(), recipe, f, extra); break;
  }
  *ChecksumField(record) = ComputeChecksum(record);
  return record;
}

uint32_t TagA(const AnyRecord& r) {
  switch (r.kind()) {
    case kLvSystem: return r.as<SystemRecord>().code1;
    case kLvSecurity: return r.as<SecurityRecord>().code1;
    case kLvTraffic: return r.as<TrafficRecord>().code7;
    case kLvPacket: return r.as<PacketRecord>().code1;
    default: return r.as<AuditRecord>().code1;
  }
}

uint32_t TagB(const AnyRecord& r) {
  switch (r.kind()) {
    case kLvSystem: return r.as<SystemRecord>().code2;
    case kLvSecurity: return r.as<SecurityRecord>().code2;
    case kLvTraffic: return r.as<TrafficRecord>().code8;
    case kLvPacket: return r.as<PacketRecord>().code2;
    default: return r.as<AuditRecord>().code2;
  }
}

// System and Packet records do not store the class given in their recipe, so they report 0.
uint32_t AlikeClass(const AnyRecord& r) {
  switch (r.kind()) {
    case kLvSecurity: return r.as<SecurityRecord>().code4;
    case kLvTraffic: return r.as<TrafficRecord>().code4;
    case kLvAudit: return r.as<AuditRecord>().code4;
    default: return 0;
  }
}

uint32_t RepeatCount(const AnyRecord& r) {
  if (r.kind() == kLvSecurity) return r.as<SecurityRecord>().repeat_count;
  if (r.kind() == kLvTraffic) return r.as<TrafficRecord>().repeat_count;
  return 1;
}

// Works on a copy because ChecksumField needs a record it may write to, and compares the stored
// value with a fresh one.
bool ChecksumHolds(const AnyRecord& record) {
  AnyRecord copy(record.kind());
  std::memcpy(copy.get(), record.get(), logfile::RecordSize(record.kind()));
  return *ChecksumField(copy) == ComputeChecksum(record);
}

std::string CanonicalLine(const AnyRecord& record, const AnyRecord* service_fields) {
  AnyRecord copy(record.kind());
  std::memcpy(copy.get(), record.get(), logfile::RecordSize(record.kind()));
  // Both records must be Security records, as the cast would otherwise read another kind's layout.
  if (record.kind() == kLvSecurity && service_fields != nullptr &&
      service_fields->kind() == kLvSecurity) {
    auto& s = copy.as<SecurityRecord>();
    const auto& from = service_fields->as<SecurityRecord>();
    std::memcpy(s.product_version, from.product_version, sizeof s.product_version);
    std::memcpy(s.serial_number, from.serial_number, sizeof s.serial_number);
  }
  std::string line;
  // The length is computed after the service's texts are in, so it counts them. Unlike in
  // ComputeChecksum, times and repeat count are not blanked, and a record whose count was raised
  // no longer equals the generated one.
  logfile::AppendRecordLine(&line, copy.kind(), copy.get(),
                            logfile::RecordLength(copy.kind(), copy.get()), 0);
  return line;
}

uint32_t RecordLengthOf(const AnyRecord& record) {
  return logfile::RecordLength(record.kind(), record.get());
}

// Arguments follow the order of the interface, not of the struct. Many neighbours share a type, so
// a swapped pair would still compile. The Security product version and serial number are not
// passed.
int32_t SubmitRecord(ILorvan* lv, const AnyRecord& record) {
  switch (record.kind()) {
    case kLvSystem: {
      const auto& r = record.as<SystemRecord>();
      return lv->AddSystemRecord(r.code1, r.code2, r.source_name, r.code3, r.message, r.data,
                                 static_cast<int32_t>(r.data_length));
    }
    case kLvSecurity: {
      const auto& r = record.as<SecurityRecord>();
      return lv->AddSecurityRecordV4(
          r.code1, r.code2, r.message, r.code3, r.code4, r.name, r.code5, r.code6, r.code7,
          r.first_time, r.last_time, r.repeat_count, r.path, r.data,
          static_cast<int32_t>(r.data_length), r.value1, r.value2, r.text1, r.text2, r.text3,
          r.family1, reinterpret_cast<const uint8_t*>(r.address1), r.code8, r.family2,
          reinterpret_cast<const uint8_t*>(r.address2), r.code9, r.code10, r.text4, r.code11,
          r.long_text1, r.long_text2, r.text5, r.flag);
    }
    case kLvTraffic: {
      const auto& r = record.as<TrafficRecord>();
      return lv->AddTrafficRecordV2(
          r.code1, r.code2, r.code3, r.name, r.code4, r.code5, r.code6, r.first_time,
          r.last_time, r.repeat_count, r.path, r.code7, r.code8, r.code9, r.text1, r.value,
          r.hw_address1, r.hw_address2, r.text2, r.text3, r.text4, r.family1,
          reinterpret_cast<const uint8_t*>(r.address1), r.family2,
          reinterpret_cast<const uint8_t*>(r.address2));
    }
    case kLvPacket: {
      const auto& r = record.as<PacketRecord>();
      return lv->AddPacketRecordV2(r.code1, r.code2, r.code3, r.name, r.code4, r.code5, r.code6,
                                   r.path, r.text, r.value, r.data,
                                   static_cast<int32_t>(r.data_length), r.code7, r.code8,
                                   r.family1, reinterpret_cast<const uint8_t*>(r.address1),
                                   r.family2, reinterpret_cast<const uint8_t*>(r.address2));
    }
    default: {
      const auto& r = record.as<AuditRecord>();
      // value4 goes in by address, unlike value1 to value3.
      return lv->AddAuditRecord(r.code1, r.code2, r.code3, r.code4, r.message, r.name1, r.value1,
                                r.value2, r.value3, r.code5, r.name2, r.code6, r.path1, r.code7,
                                r.path2, r.name3, r.name4, &r.value4, r.text, r.name5, r.name6,
                                r.code8);
    }
  }
}

// The kind `out` was constructed with chooses the reader and fixes the size of the buffer, so it
// must match the log wanted. The reader's result is passed on unchanged.
int32_t ReadRecordNumber(ILorvan* lv, uint64_t number, AnyRecord* out) {
  switch (out->kind()) {
    case kLvSystem: return lv->ReadSystemRecord(number, &out->as<SystemRecord>());
    case kLvSecurity: return lv->ReadSecurityRecord(number, &out->as<SecurityRecord>());
    case kLvTraffic: return lv->ReadTrafficRecord(number, &out->as<TrafficRecord>());
    case kLvPacket: return lv->ReadPacketRecord(number, &out->as<PacketRecord>());
    default: return lv->ReadAuditRecord(number, &out->as<AuditRecord>());
  }
}

// Each input has its own odd multiplier, so swapped arguments are mixed differently, and the
// offsets let a zero `b` or `c` contribute. The shifts carry high bits down into the low ones.
uint64_t MixSeed(uint64_t a, uint64_t b, uint64_t c) {
  uint64_t x = a * 0x9e3779b97f4a7c15ull ^ (b + 0x632be59bd9b4e019ull) * 0xbf58476d1ce4e5b9ull ^
               (c + 0x8cb92ba72f3d8dd7ull) * 0x94d049bb133111ebull;
  x ^= x >> 31;
  x *= 0xd6e8feb86659fd93ull;
  x ^= x >> 32;
  return x;
}

}  // namespace lorvan::test
