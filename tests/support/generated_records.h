// Records of every main log kind generated from a seed, for tests that
// write many records and must later recognise each one: its identity (two
// 32-bit tags), a checksum over its content, and a similarity class that a
// host compare function can use to find records alike.  Also the one way to
// submit such a record through ILorvan and to read one back by number.
#ifndef LORVAN_TESTS_SUPPORT_GENERATED_RECORDS_H_
#define LORVAN_TESTS_SUPPORT_GENERATED_RECORDS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "lorvan.h"

namespace lorvan::test {

// One record of any main log kind, zero-filled, on the heap.
class AnyRecord {
 public:
  explicit AnyRecord(uint32_t kind);
  uint32_t kind() const { return kind_; }
  void* get() { return storage_.get(); }
  const void* get() const { return storage_.get(); }
  template <typename Record>
  Record& as() {
    return *static_cast<Record*>(get());
  }
  template <typename Record>
  const Record& as() const {
    return *static_cast<const Record*>(get());
  }

 private:
  uint32_t kind_;
  std::unique_ptr<uint64_t[]> storage_;
};

// What a generated record is made of.
struct RecordRecipe {
  uint64_t seed = 0;        // every byte of content follows from it
  uint32_t tag_a = 0;       // identity, kept in the record's codes
  uint32_t tag_b = 0;
  uint32_t min_length = 0;  // the length field lies in [min, max]; a range
  uint32_t max_length = 0;  // below the kind's smallest record is raised
  uint32_t alike = 0;       // similarity class; 0: like no other record
};

// Builds a record as the service builds it from the submission's arguments
// (texts of printable ASCII without tabs, raw fields with every byte
// value).  Security records are given repeat count 1; the product version
// and serial number are the service's and stay empty here.
AnyRecord MakeRecord(uint32_t kind, const RecordRecipe& recipe);

// The identity, class and checksum as read back from a record.  Fields the
// dampers set (first and last time, repeat count), the product version,
// the serial number and the time are left out of the checksum.
uint32_t TagA(const AnyRecord& record);
uint32_t TagB(const AnyRecord& record);
uint32_t AlikeClass(const AnyRecord& record);
// The repeat count of Security and Traffic records; 1 for the other kinds.
uint32_t RepeatCount(const AnyRecord& record);
// True when the stored checksum matches the content.
bool ChecksumHolds(const AnyRecord& record);

// The line a record makes (length field `length`, write time 0): two
// records with equal lines hold the same content.  For Security records
// the product version and serial number are taken from `service_fields`
// when given, so that a generated record can be compared with one read
// back.
std::string CanonicalLine(const AnyRecord& record, const AnyRecord* service_fields = nullptr);

// The length field the writer gives the record.
uint32_t RecordLengthOf(const AnyRecord& record);

// Submits through the longest form of the kind's Add operation.
int32_t SubmitRecord(ILorvan* service, const AnyRecord& record);

// Reads record `number` of the kind with the kind's reader.
int32_t ReadRecordNumber(ILorvan* service, uint64_t number, AnyRecord* out);

// A 64-bit mix of the values, for deriving seeds.
uint64_t MixSeed(uint64_t a, uint64_t b, uint64_t c = 0);

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_SUPPORT_GENERATED_RECORDS_H_
