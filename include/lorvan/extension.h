// Technology extension logs: named circular logs that the host adds at run time.
#ifndef LORVAN_EXTENSION_H_
#define LORVAN_EXTENSION_H_

#include <string>

#include "lorvan/export.h"

// One named extension log: a circular file of entries that a consumer reads
// back one at a time by slot index.  Results are 0 for success, small
// positive codes for refusals and negative codes for failures.  The slot
// order is part of the binary interface.  No virtual destructor: the map
// destroys extensions through their concrete class.
class ITechnologyExtension {
 public:
  // Writes one entry: times of 0 stand for the time of writing; the data is
  // stored as given, followed by CR LF.  1 when the extension is not open,
  // -102 when there is no room (unread entries are never overwritten).
  virtual int32_t AppendRecord(uint64_t first_time, uint64_t second_time, uint32_t code,
                               uint32_t data_length, const uint8_t* data) = 0;
  // The input bytes before the first CR or LF as lower-case hexadecimal,
  // without a terminating zero; *output_size becomes the text's length.
  // 4 for a null argument, -109 when the output is too small.
  virtual int32_t EncodeHex(char* output, uint64_t* output_size, const uint8_t* input,
                            const uint64_t* input_length) = 0;
  // The slot read last; -1 when none has been.
  virtual int64_t GetLastReadIndex() = 0;
  // The number of unread entries and their bytes; the first argument is ignored.
  virtual bool GetUnreadSummary(uint64_t ignored, uint64_t* record_count, uint64_t* byte_count) = 0;
  virtual const char* GetName() = 0;
  virtual bool IsOpen() = 0;
  // Copies the whole entry line of `slot` (no terminating zero) and sets
  // *size to its length: 8 when every entry has been read, -107 for a slot
  // past the last, -102 when the buffer is too small, -112 when closed.
  // A consumer reads GetLastReadIndex() + 1, and slot 0 after a -107.
  virtual int32_t ReadRecord(uint32_t slot, char* buffer, uint64_t* size) = 0;
  virtual int32_t SetName(const char* name) = 0;
  virtual int32_t SetFilePath(const char* name, const char* path) = 0;

 protected:
  ~ITechnologyExtension() = default;
};

// The service's extensions by name, in byte order of the names.
class ITechnologyExtensionMap {
 public:
  virtual int32_t AddExtension(const char* name, ITechnologyExtension* extension) = 0;
  virtual uint32_t GetExtensionCount() = 0;
  virtual int32_t GetExtensionAt(int32_t position, ITechnologyExtension** out) = 0;
  virtual int32_t FindExtension(const char* name, ITechnologyExtension** out) = 0;

 protected:
  ~ITechnologyExtensionMap() = default;
};

// One element of the host's extension list.
struct ExtensionDescription {
  std::string name;
  uint64_t first_value;   // not used by the library
  uint64_t second_value;  // not used by the library
  std::string file_part;  // between the caller's path prefix and ".log"
};

// A position in the host's list: the element array and the current element.
// The library steps `current` itself.
struct ExtensionListPosition {
  const ExtensionDescription* elements;
  const ExtensionDescription* current;
};

// The host's list of extensions to create.  The library calls only Begin
// and AtEnd; the first two slots belong to the host.
class IExtensionList {
 public:
  virtual void HostSlot1() = 0;
  virtual void HostSlot2() = 0;
  virtual void Begin(ExtensionListPosition* position) = 0;
  virtual bool AtEnd(const ExtensionListPosition& position) = 0;

 protected:
  ~IExtensionList() = default;
};

#endif  // LORVAN_EXTENSION_H_
