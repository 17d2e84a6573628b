// The line a reader of a main log prints where records are missing from
// what it shows: records covered by newer ones before they could be read,
// or lost to a ClearLog (or a re-created file).  It stands in the stream
// at the place of the missing records, so that a shipper passes it on.
//
// JSON: {"log":"system","gap":"overwritten","first":5,"last":9,"lost":5}
// ("gap":"cleared" for a clear; a clear that lost nothing known has
// "lost":0 and no first or last).  It has no "number": it is no record.
// Text: "-- system: records 5 to 9 were overwritten before they could be
// read (5 lost) --", or "-- system: the log was cleared (...) --".
#ifndef LORVAN_TOOLS_GAP_LINE_H_
#define LORVAN_TOOLS_GAP_LINE_H_

#include <cstdint>
#include <string>

#include "options.h"

namespace lorvan::tool {

struct Gap {
  uint32_t kind = 0;
  bool cleared = false;  // else overwritten
  uint64_t first = 0;    // the first and last number lost; lost() is 0 when last < first
  uint64_t last = 0;
  uint64_t lost() const { return last >= first && first != 0 ? last - first + 1 : 0; }
};

// The JSON line (with its line feed), or the text line with a line feed
// after it, and before it in the text form (the empty line between
// blocks).  Numbers above 2^53 are decimal strings in JSON, as in records.
// With `file` (several logs followed at once) the JSON line has a "file"
// after "log", and the text line names the file after the log:
// "-- system PATH: ... --".
void AppendGapLine(std::string* out, const Gap& gap, OutputForm form,
                   const std::string* file = nullptr);

// The sentence for standard error, without the command name.
std::string GapMessage(const std::string& path, const Gap& gap);

}  // namespace lorvan::tool

#endif  // LORVAN_TOOLS_GAP_LINE_H_
