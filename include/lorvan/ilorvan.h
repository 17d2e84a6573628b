// ILorvan: the log-service interface, and the exported entry points.
//
// The slot order of every interface here is part of the binary interface
// with the host: never reorder, insert or remove an operation.
#ifndef LORVAN_ILORVAN_H_
#define LORVAN_ILORVAN_H_

#include "lorvan/export.h"
#include "lorvan/records.h"

// Defines the binary boundary between a host and the log service: one abstract object that adds,
// reads, counts and tunes records, plus C entry points that create and destroy it. A host calls
// LvCreateLorvan, works through the returned pointer and hands it to LvDeleteLorvan. Records go in
// through an Add call per kind and come back by 64-bit number through the Read calls. Named
// extension logs hang off the same object, and their map has to be created before it can be
// fetched.
class IDebugLog;
class IExtensionList;
class ITechnologyExtensionMap;

// Returns 1 when the two records of one kind are alike.
typedef int32_t (*CompareFunction)(const void* first, const void* second);

// The host's event record.  The library only stores the callback that takes
// it and never builds one.
struct __QMV_EVENT_LOG {
  // The callback takes this struct by value, so its size is part of the calling convention; adding
  // a field would break callbacks that are already built.
  uint32_t reserved;
};
typedef void (*LvEventOutput)(__QMV_EVENT_LOG event, void* context);

// A constant compiled into the host, so it tells which header the host was built with;
// LvGetVersion asks the library loaded at run time.
constexpr LvULong kLvVersion = 0x010003E9;

// A kind is the position of its path among LvCreateLorvan's path arguments, counted from 0, so the
// third path, traffic, belongs to kind 2.
class ILorvan {
 public:
  // Being first, the destructor shifts every operation below it: it takes one table entry under
  // the Microsoft ABI and two under the Itanium ABI.
  virtual ~ILorvan() = default;

  virtual uint32_t GetMaxLogAge(uint32_t kind) = 0;
  virtual uint32_t GetMaxLogSize(uint32_t kind) = 0;
  virtual void FlushDamper(uint32_t kind) = 0;
  // The value comes first and the kind second. Both are uint32_t, so swapped arguments compile
  // without a warning.
  virtual int32_t SetMaxLogSize(uint32_t size, uint32_t kind) = 0;
  virtual int32_t SetMaxLogAge(uint32_t days, uint32_t kind) = 0;
  virtual void ClearLog(uint32_t kind) = 0;
  virtual int32_t GetRecordCounters(void* buffer, uint32_t buffer_size) = 0;
  virtual uint32_t GetRecordCount(uint32_t kind) = 0;
  // Together with GetRecordCount this gives the readable range: first 5 and count 3 mean numbers
  // 5, 6 and 7. Do the sum in 64 bits, because the count has only 32. With a count of 0, first +
  // count - 1 falls below first.
  virtual int32_t GetFirstRecordNumber(uint32_t kind, uint64_t* first) = 0;

  // The data block is measured by data_length and may hold zero bytes; the strings carry no length
  // and must end in a zero.
  virtual int32_t AddSystemRecord(uint32_t code1, uint32_t code2, const char* source_name,
                                  uint32_t code3, const char* message, const void* data,
                                  int32_t data_length) = 0;

  // value1 and value2 come without a length, so the caller must supply as many bytes as the
  // record's fields take.
  virtual int32_t AddSecurityRecord(
      uint32_t code1, uint32_t code2, const char* message, uint32_t code3, uint32_t code4,
      const char* name, uint32_t code5, uint32_t code6, uint32_t code7, uint64_t first_time,
      uint64_t last_time, uint32_t repeat_count, const char* path, const void* data,
      int32_t data_length, const uint8_t* value1, const uint8_t* value2, const char* text1,
      const char* text2, const char* text3, uint8_t flag) = 0;
  // Adds text5 just before flag, which stays last in each version. The versions have distinct
  // names because the Microsoft compiler groups overloads in the table, which would disturb the
  // slot order.
  virtual int32_t AddSecurityRecordV2(
      uint32_t code1, uint32_t code2, const char* message, uint32_t code3, uint32_t code4,
      const char* name, uint32_t code5, uint32_t code6, uint32_t code7, uint64_t first_time,
      uint64_t last_time, uint32_t repeat_count, const char* path, const void* data,
      int32_t data_length, const uint8_t* value1, const uint8_t* value2, const char* text1,
      const char* text2, const char* text3, const char* text5, uint8_t flag) = 0;
  // Extends the first version, not V2: the address, code and long-text arguments go between text3
  // and flag, and text5 is absent.
  virtual int32_t AddSecurityRecordV3(
      uint32_t code1, uint32_t code2, const char* message, uint32_t code3, uint32_t code4,
      const char* name, uint32_t code5, uint32_t code6, uint32_t code7, uint64_t first_time,
      uint64_t last_time, uint32_t repeat_count, const char* path, const void* data,
      int32_t data_length, const uint8_t* value1, const uint8_t* value2, const char* text1,
      const char* text2, const char* text3, uint32_t family1, const uint8_t* address1,
      uint32_t code8, uint32_t family2, const uint8_t* address2, uint32_t code9,
      uint32_t code10, const char* text4, uint32_t code11, const char* long_text1,
      const char* long_text2, uint8_t flag) = 0;
  // V3 with text5 put back before flag, so this is the one version that carries both the addresses
  // and text5.
  virtual int32_t AddSecurityRecordV4(
      uint32_t code1, uint32_t code2, const char* message, uint32_t code3, uint32_t code4,
      const char* name, uint32_t code5, uint32_t code6, uint32_t code7, uint64_t first_time,
      uint64_t last_time, uint32_t repeat_count, const char* path, const void* data,
      int32_t data_length, const uint8_t* value1, const uint8_t* value2, const char* text1,
      const char* text2, const char* text3, uint32_t family1, const uint8_t* address1,
      uint32_t code8, uint32_t family2, const uint8_t* address2, uint32_t code9,
      uint32_t code10, const char* text4, uint32_t code11, const char* long_text1,
      const char* long_text2, const char* text5, uint8_t flag) = 0;

  virtual int32_t AddTrafficRecord(
      uint32_t code1, uint32_t code2, uint32_t code3, const char* name, uint32_t code4,
      uint32_t code5, uint32_t code6, uint64_t first_time, uint64_t last_time,
      uint32_t repeat_count, const char* path, uint32_t code7, uint32_t code8, uint32_t code9,
      const char* text1, const uint8_t* value, const uint8_t* hw_address1,
      const uint8_t* hw_address2, const char* text2, const char* text3, const char* text4) = 0;
  // The new arguments follow the old ones at the end. Unlike the Security versions, no code
  // follows each address and there is no closing flag.
  virtual int32_t AddTrafficRecordV2(
      uint32_t code1, uint32_t code2, uint32_t code3, const char* name, uint32_t code4,
      uint32_t code5, uint32_t code6, uint64_t first_time, uint64_t last_time,
      uint32_t repeat_count, const char* path, uint32_t code7, uint32_t code8, uint32_t code9,
      const char* text1, const uint8_t* value, const uint8_t* hw_address1,
      const uint8_t* hw_address2, const char* text2, const char* text3, const char* text4,
      uint32_t family1, const uint8_t* address1, uint32_t family2,
      const uint8_t* address2) = 0;

  virtual int32_t AddPacketRecord(uint32_t code1, uint32_t code2, uint32_t code3,
                                  const char* name, uint32_t code4, uint32_t code5,
                                  uint32_t code6, const char* path, const char* text,
                                  const uint8_t* value, const void* data, int32_t data_length,
                                  uint32_t code7, uint32_t code8) = 0;
  virtual int32_t AddPacketRecordV2(uint32_t code1, uint32_t code2, uint32_t code3,
                                    const char* name, uint32_t code4, uint32_t code5,
                                    uint32_t code6, const char* path, const char* text,
                                    const uint8_t* value, const void* data,
                                    int32_t data_length, uint32_t code7, uint32_t code8,
                                    uint32_t family1, const uint8_t* address1,
                                    uint32_t family2, const uint8_t* address2) = 0;

  // value4 is a pointer while value1 to value3 are plain numbers.
  virtual int32_t AddAuditRecord(uint32_t code1, uint32_t code2, uint32_t code3,
                                 uint32_t code4, const char* message, const char* name1,
                                 uint64_t value1, uint64_t value2, uint64_t value3,
                                 uint32_t code5, const char* name2, uint32_t code6,
                                 const char* path1, uint32_t code7, const char* path2,
                                 const char* name3, const char* name4, const uint64_t* value4,
                                 const char* text, const char* name5, const char* name6,
                                 uint32_t code8) = 0;

  // The arguments after the name match ITechnologyExtension::AppendRecord in order and type.
  virtual int32_t AddExtensionRecord(const char* extension_name, uint64_t first_time,
                                     uint64_t second_time, uint32_t code, uint32_t data_length,
                                     const uint8_t* data) = 0;

  // The caller owns the record and must provide its full size. Numbers just outside the stored
  // range may be asked for; the fuzz harness accepts 0, -1 and -104 as results.
  virtual int32_t ReadSystemRecord(uint64_t number, SystemRecord* record) = 0;
  virtual int32_t ReadSecurityRecord(uint64_t number, SecurityRecord* record) = 0;
  virtual int32_t ReadTrafficRecord(uint64_t number, TrafficRecord* record) = 0;
  // The harness accepts one more result here, -107, which it allows for no other kind.
  virtual int32_t ReadPacketRecord(uint64_t number, PacketRecord* record) = 0;
  virtual int32_t ReadAuditRecord(uint64_t number, AuditRecord* record) = 0;

  // compare gets no context pointer, so it must decide from the two records alone or from global
  // state.
  virtual int32_t ConfigureDamper(uint32_t enable, uint32_t hold_seconds,
                                  uint32_t window_seconds, uint32_t kind,
                                  CompareFunction compare) = 0;
  virtual uint64_t GetTotalRecordCount(uint32_t kind) = 0;
  virtual int32_t ReadSecurityRecordEx(uint64_t number, SecurityRecord* record) = 0;
  virtual int32_t ReadTrafficRecordEx(uint64_t number, TrafficRecord* record) = 0;
  virtual int32_t GetLogFileSize(uint32_t kind, uint32_t* size) = 0;
  virtual int32_t IsLogEnabled(uint32_t kind) = 0;
  virtual int32_t SetLogEnabled(int32_t value, uint32_t kind) = 0;

  // A prefix of "/logs/x-" and a file_part of "a" give "/logs/x-a.log"; any separator must be part
  // of the prefix.
  virtual int32_t CreateExtensionMap(IExtensionList* list, const char* path_prefix) = 0;
  virtual void DeleteExtensionMap() = 0;
  // The map's destructor is protected, so the host cannot delete it. Pointers obtained here, and
  // extensions found through them, must not be used after DeleteExtensionMap.
  virtual int32_t GetExtensionMap(ITechnologyExtensionMap** map) = 0;

  // AddSecurityRecord without code1 and code2; the remaining arguments keep their order.
  virtual int32_t AddPresetSecurityRecord(
      const char* message, uint32_t code3, uint32_t code4, const char* name, uint32_t code5,
      uint32_t code6, uint32_t code7, uint64_t first_time, uint64_t last_time,
      uint32_t repeat_count, const char* path, const void* data, int32_t data_length,
      const uint8_t* value1, const uint8_t* value2, const char* text1, const char* text2,
      const char* text3, uint8_t flag) = 0;
};

// The installer object does nothing: Operation2 returns 1, the others 0.
class ILorvanInstaller {
 public:
  virtual ~ILorvanInstaller() = default;
  virtual int32_t Operation1() = 0;
  virtual int32_t Operation2() = 0;
  virtual int32_t Operation3() = 0;
  virtual int32_t Operation4() = 0;
  virtual int32_t Operation5() = 0;
};

extern "C" {
// status may be null, and so may the path of a kind the host does not use. With recreate 0
// existing files are opened, and the harness expects a service even when a file's content is
// damaged.
LORVAN_API ILorvan* LvCreateLorvan(LvULong* status, const char* system_path,
                                   const char* security_path, const char* traffic_path,
                                   const char* packet_path, const char* audit_path,
                                   LvLong recreate);
// Release the service here rather than with delete, since on Windows the host and the library may
// use different heaps.
LORVAN_API void LvDeleteLorvan(ILorvan* lorvan);
LORVAN_API ILorvanInstaller* LvCreateLorvanInstaller();
LORVAN_API void LvDeleteLorvanInstaller(ILorvanInstaller* installer);
LORVAN_API LvULong LvGetVersion();
LORVAN_API LvLong LvIsGoodVersion(LvULong version);
// IDebugLog has a protected destructor, so the sink stays the host's to free and must outlive its
// use by the library.
LORVAN_API void LvSetDebugOutput(IDebugLog* sink);
LORVAN_API void LvSetEventOutput(LvEventOutput callback);
}

#endif  // LORVAN_ILORVAN_H_
