// Test fixtures for the readers: main log files written byte by byte, in the
// current line forms and in the shorter forms of earlier versions, and
// records in host buffers pre-filled with a pattern.
#ifndef LORVAN_TESTS_READER_LOG_IMAGE_H_
#define LORVAN_TESTS_READER_LOG_IMAGE_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lorvan.h"
#include "support/temp_dir.h"

namespace lorvan::test {

constexpr unsigned char kPattern = 0xA5;

// ---- pieces of a line ----
std::string H8(uint64_t value);   // "%08x"
std::string H16(uint64_t value);  // 16 digits
std::string Hx(uint64_t value);   // unpadded
std::string Address(const uint16_t (&address)[8]);
std::string HexBytes(const uint8_t (&value)[16]);
std::string Raw(const void* bytes, size_t count);
// Prefixes `rest` (which starts with the tab after the length) with its
// length field: 8 digits, or unpadded for Audit lines.
std::string WithLength(const std::string& rest);
std::string WithUnpaddedLength(const std::string& rest);

// ---- whole lines, from a record, in each form ----
enum class SecurityForm { kOldest, kCurrent };
enum class TrafficForm { kShortValueNoHardware, kNoAddresses, kCurrent };
enum class PacketForm { kOldest, kCurrent };
enum class AuditForm { kNoMarker, kOtherMarker, kCurrent };

std::string SystemLine(const SystemRecord& r);
std::string SecurityLine(const SecurityRecord& r, SecurityForm form = SecurityForm::kCurrent);
std::string TrafficLine(const TrafficRecord& r, TrafficForm form = TrafficForm::kCurrent);
std::string PacketLine(const PacketRecord& r, PacketForm form = PacketForm::kCurrent);
std::string AuditLine(const AuditRecord& r, AuditForm form = AuditForm::kCurrent);

// ---- sample records with every field set; `seed` varies them ----
// Raw fields hold tab, CR, LF and NUL bytes; texts hold no tabs.
std::unique_ptr<SystemRecord> SampleSystem(uint32_t seed);
std::unique_ptr<SecurityRecord> SampleSecurity(uint32_t seed);
std::unique_ptr<TrafficRecord> SampleTraffic(uint32_t seed);
std::unique_ptr<PacketRecord> SamplePacket(uint32_t seed);
std::unique_ptr<AuditRecord> SampleAudit(uint32_t seed);

// Field-by-field comparisons (text fields as C strings, data by length).
void ExpectSameSystem(const SystemRecord& want, const SystemRecord& got);
void ExpectSameSecurity(const SecurityRecord& want, const SecurityRecord& got);
void ExpectSameTraffic(const TrafficRecord& want, const TrafficRecord& got);
void ExpectSamePacket(const PacketRecord& want, const PacketRecord& got);
void ExpectSameAudit(const AuditRecord& want, const AuditRecord& got);

// A host buffer: the record followed by guard bytes, all filled with the
// pattern, so that a write outside the record or into a field the reader
// must leave alone shows.
template <typename Record>
class HostBuffer {
 public:
  HostBuffer() : block_(new Block) { std::memset(block_.get(), kPattern, sizeof(Block)); }
  Record* get() { return &block_->record; }
  Record& operator*() { return block_->record; }
  Record* operator->() { return &block_->record; }
  bool GuardIntact() const {
    for (unsigned char c : block_->guard) {
      if (c != kPattern) return false;
    }
    return true;
  }

 private:
  struct Block {
    Record record;
    unsigned char guard[256];
  };
  std::unique_ptr<Block> block_;
};

// True when every byte of the object still holds the pattern.
template <typename T>
bool Untouched(const T& field) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&field);
  for (size_t i = 0; i < sizeof(T); ++i) {
    if (p[i] != kPattern) return false;
  }
  return true;
}

// The text of a field, never reading past it.
template <size_t N>
std::string Text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The header line for a file.
std::string HeaderLine(uint32_t kind, uint32_t max_size, uint32_t slack, uint32_t count,
                       uint32_t wrap, uint64_t last_number, uint32_t max_age = 30);

// An unwrapped file: header plus the lines in order, oldest first.
std::string UnwrappedLog(uint32_t kind, const std::vector<std::string>& lines,
                         uint64_t last_number = 0 /* 0: the number of lines */);

// A scratch directory with the five log paths and a service over them.
class LogDir {
 public:
  LogDir();
  ~LogDir();
  std::string Path(uint32_t kind) const;
  void Write(uint32_t kind, const std::string& bytes) const;
  std::string Read(uint32_t kind) const;
  // Opens the service over the five paths (closing any earlier one);
  // kinds in `missing` get no path, so they have no open file.
  ILorvan* Open(std::vector<uint32_t> missing = {});
  void Close();
  ILorvan* service() const { return service_; }

 private:
  TempDir dir_;
  ILorvan* service_ = nullptr;
};

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_READER_LOG_IMAGE_H_
