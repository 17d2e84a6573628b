// Printing the records of one or several main logs: read as they are
// printed (record_source.h), in one of the three output forms, and merged
// in the order of their write times when there are several logs.
#ifndef LORVAN_TOOLS_RECORD_LISTING_H_
#define LORVAN_TOOLS_RECORD_LISTING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "log_look.h"
#include "options.h"

namespace lorvan::tool {

struct Listing {
  const char* command = "dump";
  std::vector<std::string> paths;
  Selection select;  // the record numbers of each log
  bool reverse = false;
  std::optional<uint64_t> since;  // write times, inclusive
  std::optional<uint64_t> until;
  OutputForm form = OutputForm::kText;
  // Only the newest this many of the merged records (buffered until the
  // end).
  std::optional<uint64_t> newest;
};

// Prints the records and, on stderr, what was left out and where a log is
// damaged.  The exit status: 0; 1 when a log is damaged (its intact
// records are printed); 2 when a file cannot be read as a main log (the
// others are printed) or the output cannot be written.  A closed pipe
// ends the listing quietly.
int ListRecords(const Listing& listing);

}  // namespace lorvan::tool

#endif  // LORVAN_TOOLS_RECORD_LISTING_H_
