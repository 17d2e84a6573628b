// One consistent look at the records of a main log that a service may be
// writing at the same moment.
//
// A look opens the file afresh (so a re-created file is seen too), reads
// its header, rebuilds the record index, decodes the chosen records and
// reads the header again: records that a write ending meanwhile placed a
// line over are left out (the header no longer counts them), and a look
// whose lines do not all decode is taken again for a moment, as a write in
// progress may have torn one.  Two looks that agree also rule out a line
// the header does not count yet (TakeSettledLook, and tail -f).
#ifndef LORVAN_TOOLS_LOG_LOOK_H_
#define LORVAN_TOOLS_LOG_LOOK_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "record_format.h"

namespace lorvan::tool {

struct LookedRecord {
  uint64_t number = 0;
  bool decoded = false;  // false for a line that does not decode
  RecordPlace place;
  std::string identity;  // the line the decoded record writes back as
  std::string output;    // the record as printed (a text block starts with a line feed)
};

struct Look {
  uint32_t kind = 0;
  uint64_t first = 0;  // the first live record number (last + 1 for none)
  uint64_t last = 0;   // the last record number ever written
  std::vector<LookedRecord> records;
};

enum class LookResult {
  kTaken,
  kNoFile,        // the file cannot be opened or read; see reason
  kNotAMainLog,   // an extension file, or no log at all
  kBadHeader,     // the header line does not parse
  kBadKind,       // a log kind above 4
  kUnsettled,     // the records cannot be followed, or kept changing
};

// Which record numbers to read, given the log's first and last: [from, to].
using Selection = std::function<std::pair<uint64_t, uint64_t>(uint64_t first, uint64_t last)>;

LookResult TakeLook(const std::string& path, const Selection& select, bool json, Look* look,
                    std::string* reason);

// Looks until two looks in a row, a moment apart, decode every record
// they share alike (a write in progress during the first has then ended),
// and gives the later one without the records that came after the first.
// Records the later look no longer holds were overwritten meanwhile.
LookResult TakeSettledLook(const std::string& path, const Selection& select, bool json, Look* look,
                           std::string* reason);

// Writes a record's output to stdout; a text block's leading line feed
// (the empty line between blocks) is left out before the first one.
void PrintRecord(const LookedRecord& record, bool* first_output);

}  // namespace lorvan::tool

#endif  // LORVAN_TOOLS_LOG_LOOK_H_
