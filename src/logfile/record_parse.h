// Decoding one record line of a main log into the kind's record structure.
//
// The decoder walks the kind's field table (line_format.h), the one the
// writer builds the line from, over the bytes of the line's slot, and
// accepts exactly what the writer writes, in the current line form or in
// one of the kind's shorter forms of earlier versions (ShorterForms):
//   - the fields in table order with one tab between each two, then CR LF;
//   - numbers with exactly their digits, lower-case hex (the unpadded ones
//     of the Audit line without leading zeros), the flag as 0 or 1;
//   - a text runs to the tab that ends it: it holds no tab and no NUL, at
//     most its field's capacity less one, and CR and LF are ordinary bytes
//     in it;
//   - raw fields (data, 16-byte values, hardware addresses) by their
//     length; a data length beyond the data field does not decode;
//   - the 16-byte value of 32 digits may also be the earlier 32-bit form
//     of one to eight digits;
//   - an Audit marker other than 1 announces a group of a later version:
//     the line runs on to its first CR LF, and the group's fields keep
//     what they held;
//   - the line ends inside its slot (the length field gives the slot), and
//     the slot is no longer than the kind's longest line (MaxLineLength).
// Where a shorter form may end inside a text (the Security and Traffic
// texts after which an earlier line stopped), the current form is tried
// first; the line ends in the text at a CR LF when the text has no tab
// after it in the slot, or when what follows the tab does not decode and
// the CR LF is followed by the end of the slot, a padding byte (tab or CR)
// or a NUL.  When no tab follows, the text ends with the slot if the slot
// ends in CR LF, else at its first CR LF.
//
// A line that decodes is stored into the record: only the fields it holds
// or clears, the `time` member taking the write time and the length field
// dropped.  A line that does not decode leaves the record untouched.
#ifndef LORVAN_LOGFILE_RECORD_PARSE_H_
#define LORVAN_LOGFILE_RECORD_PARSE_H_

#include <cstddef>
#include <cstdint>

namespace lorvan::logfile {

// Where a decoded line lies in its bytes, or where decoding stopped.
struct LineExtent {
  uint32_t slot = 0;            // the length field (when it reads)
  uint32_t length = 0;          // decoded: the line's bytes with its CR LF
  bool current_form = false;    // decoded: in the current form
  size_t bad_at = 0;            // not decoded: the first byte no form accepts
  const char* field = nullptr;  // not decoded: the field there (null past the last)
};

// The first bytes of a line: its length field and the tab after it, the
// length having exactly 8 digits (Audit: one to eight, no leading zero).
// False when they are not there.
bool ReadSlotLength(uint32_t kind, const unsigned char* bytes, size_t size, uint32_t* slot);

// Decodes the line whose bytes start at `bytes`: `size` of them are there,
// as many of its slot as the file holds (more are never looked at).  With
// `within_slot` false the slot does not bound the line (the integrity
// check asks that to tell a line that runs past its slot from one that is
// damaged).  0, or -1 when the bytes are no line of the kind (-103 for a
// kind above 4).  `record` may be null to measure only.
[[nodiscard]] int32_t DecodeLine(uint32_t kind, const unsigned char* bytes, size_t size,
                                 void* record, LineExtent* extent, bool within_slot = true);

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_RECORD_PARSE_H_
