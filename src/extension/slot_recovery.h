// Rebuilding the slot table of a circular log file from its header's slot
// indexes and the whole lines found in its data area.
//
// The writer keeps the file in this shape: the lines of the newest pass,
// slots 0 to the last written one, lie back to back from the data start;
// behind them, after a run of spaces, the surviving lines of the pass
// before, which end with that pass's last slot; then spaces.  A write puts
// its line (and the spaces that blank the old lines it covers) on disk
// before the header that counts it, and a wrap blanks the old pass behind
// the newest line before that.  So a host that died in the middle of a
// write, or whose write was cut short, or a power cut when each entry's
// line is synced before its header (EntrySync::kEachEntry, which leaves a
// header as at some moment since the last sync, never newer than the
// lines), leaves one of these behind:
//  - an extra line between the newest pass and the old one (the entry in
//    flight): it is not counted, and stays as a line no slot names;
//  - fewer lines than the header's last written slot needs (a wrap whose
//    line reached the disk but not its header; also what an earlier writer,
//    which blanked before it wrote, left when it died): the lines still
//    there are the newest slots of that pass, and the slots are numbered
//    afresh from the lines found;
//  - a header that names slot 0 as written by a wrap while no whole line
//    starts the data area: the state before the wrap is taken back;
//  - a header that says nothing was read but counts one slot behind the
//    last written one: the count of an appended entry was written without
//    the rest of the header, and is taken back.
// A header that fits none of these (a damaged or edited file) gives the
// lines found, all taken as read.
#ifndef LORVAN_EXTENSION_SLOT_RECOVERY_H_
#define LORVAN_EXTENSION_SLOT_RECOVERY_H_

#include <cstdint>
#include <vector>

#include "extension/entry_slot.h"

namespace lorvan::extension {

struct SlotIndexes {
  int32_t slot_count;
  int32_t last_read;
  int32_t last_written;
};

struct RecoveredSlots {
  std::vector<EntrySlot> slots;
  SlotIndexes indexes;
  // Lines behind the last written slot's line, in file order, whether or
  // not a slot names them: the old lines a later write may cover.
  std::vector<EntrySlot> behind;
  // The indexes differ from the ones given: the header must be rewritten.
  bool renumbered = false;
  // The header did not fit the lines: every line was taken as read, and
  // free bytes start over at the size limit.
  bool fell_back = false;
};

// `lines` in file order (taken over); `data_start` the offset of the first
// line's place; `file_end` the length of the file.
RecoveredSlots RecoverSlots(const SlotIndexes& header, std::vector<EntrySlot> lines,
                            uint32_t data_start, int64_t file_end);

}  // namespace lorvan::extension

#endif  // LORVAN_EXTENSION_SLOT_RECOVERY_H_
