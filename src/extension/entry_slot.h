// EntrySlot: where one entry line of a circular log file lies.
#ifndef LORVAN_EXTENSION_ENTRY_SLOT_H_
#define LORVAN_EXTENSION_ENTRY_SLOT_H_

#include <cstdint>

namespace lorvan::extension {

// One entry line: its file offset and its whole length (CR LF included).
// A length of 0 marks a slot whose line is gone.
struct EntrySlot {
  uint32_t offset;
  uint32_t length;
};

}  // namespace lorvan::extension

#endif  // LORVAN_EXTENSION_ENTRY_SLOT_H_
