// The record index: the file offset of every live record, in file order,
// and what the writer knows of those records without reading the file.
#ifndef LORVAN_LOGFILE_RECORD_INDEX_H_
#define LORVAN_LOGFILE_RECORD_INDEX_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "logfile/gap_vector.h"
#include "logfile/log_header.h"

namespace lorvan::logfile {

// The writer edits it at the write position, where its gap stays.
using RecordIndex = GapVector<uint32_t>;

// The length field and write time of one live record, as the file holds
// them, when known.
struct RecordFacts {
  uint32_t length = 0;
  uint64_t write_time = 0;
  bool length_known = false;
  bool time_known = false;
};

// Per-kind state the writer keeps in step with the file: one RecordFacts
// per index position (valid only while `facts` has the index's size and
// `valid` is set), and the writer's reusable line buffer.  Every answer it
// gives equals what reading the file at that position would give.
struct RecordCache {
  GapVector<RecordFacts> facts;
  bool valid = false;
  std::string line;
  std::string saved;  // what a wrapping line overwrites, until it is written
  // Set when a write failed and could not be undone: the file may not
  // match the header and index in memory until the log is recovered from
  // its file again.
  bool suspect = false;

  // Forgets everything (the file changed behind the cache's back).
  void Invalidate() {
    facts.clear();
    valid = false;
  }
  // Makes the cache cover `index`, forgetting everything when it was out of
  // step with it.
  void Track(const RecordIndex& index) {
    if (!valid || facts.size() != index.size()) {
      facts.assign(index.size(), RecordFacts{});
      valid = true;
    }
  }
};

// Rebuilds the index from the record lengths in the file, reading it front
// to back in large blocks.  Position 0 is always 72.  Returns 0, -101 when
// a length does not convert, -108 without a file.  With `cache`, it also
// records every length and every write time that converts.
[[nodiscard]] int32_t BuildRecordIndex(platform::File* file, const LogHeader& header, RecordIndex* index,
                                       RecordCache* cache = nullptr);

// Reads the length field of the record at `offset` ("%x").  False when it
// does not convert.
bool ReadRecordLength(platform::File* file, uint32_t offset, uint32_t* length);

// Reads the length and write time of the record at `offset`
// ("%x\t%I64x").  False unless both convert.
bool ReadRecordLengthAndTime(platform::File* file, uint32_t offset, uint32_t* length,
                             uint64_t* write_time);

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_RECORD_INDEX_H_
