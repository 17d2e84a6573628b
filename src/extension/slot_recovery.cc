#include "extension/slot_recovery.h"

#include <algorithm>

#include "extension/entry_line.h"

namespace lorvan::extension {
namespace {

// The lines found, numbered afresh from 0, `read` of them read.
RecoveredSlots Renumbered(std::vector<EntrySlot> lines, int64_t read) {
  RecoveredSlots out;
  const int64_t n = static_cast<int64_t>(lines.size());
  out.slots = std::move(lines);
  out.renumbered = true;
  if (n == 0) {
    out.indexes = {0, -1, -1};
  } else {
    out.indexes = {static_cast<int32_t>(n), static_cast<int32_t>(std::min(read, n - 1)),
                   static_cast<int32_t>(n - 1)};
  }
  return out;
}

RecoveredSlots AllRead(std::vector<EntrySlot> lines) {
  const int64_t n = static_cast<int64_t>(lines.size());
  RecoveredSlots out = Renumbered(std::move(lines), n - 1);
  out.fell_back = true;
  return out;
}

}  // namespace

RecoveredSlots RecoverSlots(const SlotIndexes& header, std::vector<EntrySlot> lines,
                            uint32_t data_start, int64_t file_end) {
  const int64_t n = static_cast<int64_t>(lines.size());
  int64_t s = header.slot_count;
  const int64_t r = header.last_read;
  int64_t w = header.last_written;

  if (s == 0 && w == -1 && r == -1) {
    // Nothing written yet: whatever lines there are belong to no slot.
    RecoveredSlots out;
    out.indexes = header;
    out.behind = std::move(lines);
    return out;
  }
  bool renumbered = false;
  if (r == -1 && s >= 2 && w == s - 2) {
    // Nothing read, and one slot counted behind the last written one: the
    // count of an appended entry whose header never reached the disk whole.
    --s;
    renumbered = true;
  }
  // Every slot that no line backs must fit the file as a line of its own,
  // which bounds the table a damaged header can ask for.
  const int64_t room = std::max<int64_t>(file_end - data_start, 0) / kLineOverhead + 1;
  if (s < 1 || w < 0 || w >= s || r < -1 || r >= s || (r == -1 && w != s - 1) || s > n + room) {
    return AllRead(std::move(lines));
  }

  if (w == 0 && r >= 1 && (n == 0 || lines[0].offset != data_start)) {
    // A wrap's header without its line: back to the pass it ended.
    w = s - 1;
    renumbered = true;
  }

  if (n < w + 1) {
    // The front of the newest pass is gone: the lines left are its newest
    // slots, up to the last written one.
    const int64_t missing = w + 1 - n;
    int64_t read = -1;
    if (r == w) {
      read = n - 1;
    } else if (r < w) {
      read = std::max<int64_t>(r - missing, -1);
    }
    return Renumbered(std::move(lines), read);
  }

  const int64_t behind = s - 1 - w;
  const int64_t extra = n - (w + 1);
  const int64_t kept = std::min(extra, behind);
  const int64_t unread_behind = r > w ? s - 1 - r : 0;
  if (unread_behind > kept) return AllRead(std::move(lines));

  RecoveredSlots out;
  out.indexes = {static_cast<int32_t>(s), static_cast<int32_t>(r), static_cast<int32_t>(w)};
  out.renumbered = renumbered;
  if (behind == 0 && extra == 0) {
    out.slots = std::move(lines);  // the usual case: one line per slot
    return out;
  }
  out.slots.reserve(static_cast<size_t>(s));
  out.slots.assign(lines.begin(), lines.begin() + (w + 1));
  // The slots of the old pass whose lines are gone end where the next
  // surviving line starts, so that a writer placing an entry before them
  // never reaches that line.
  const EntrySlot& last = out.slots.back();
  const uint32_t at = kept > 0 ? lines[static_cast<size_t>(n - kept)].offset : last.offset + last.length;
  out.slots.insert(out.slots.end(), static_cast<size_t>(behind - kept), EntrySlot{at, 0});
  out.slots.insert(out.slots.end(), lines.end() - kept, lines.end());
  out.behind.assign(lines.begin() + (w + 1), lines.end());
  return out;
}

}  // namespace lorvan::extension
