#include "logfile/record_index.h"

#include <climits>
#include <cstring>

#include "logfile/block_reader.h"
#include "lorvan/result_codes.h"

namespace lorvan::logfile {
namespace {

constexpr size_t kRebuildBlock = 256 * 1024;
constexpr size_t kPointBlock = 128;

}  // namespace

int32_t BuildRecordIndex(platform::File* file, const LogHeader& header, RecordIndex* index,
                         RecordCache* cache) {
  index->clear();
  index->push_back(kHeaderSize);
  if (cache != nullptr) {
    cache->facts.assign(1, RecordFacts{});
    cache->valid = true;
  }
  if (file == nullptr) return kLvNoFile;
  BlockReader reader(file, kRebuildBlock);
  uint64_t offset = kHeaderSize;
  const uint32_t count = header.record_count;
  for (uint32_t i = 1; i <= count; ++i) {
    // The record at position i-1 starts at `offset`.  Its length places
    // the next one; the last record's own length is only remembered.
    uint32_t length = 0;
    uint64_t time = 0;
    bool have_time = cache != nullptr && reader.LengthAndTime(offset, &length, &time);
    bool have_length = have_time || reader.LengthAndTime(offset, &length, nullptr);
    if (cache != nullptr) {
      RecordFacts& facts = cache->facts.back();
      facts.length = length;
      facts.length_known = have_length;
      facts.write_time = time;
      facts.time_known = have_time;
    }
    if (i == count) break;
    // A length of 0 would leave every later record at the same offset; no
    // record has an empty slot, so the lengths cannot be followed.
    if (!have_length || length == 0) {
      if (cache != nullptr) cache->Invalidate();
      return kLvRecordUnreadable;
    }
    offset += length;
    if (i == header.wrap_index) offset += header.slack;
    if (offset > UINT32_MAX) {
      if (cache != nullptr) cache->Invalidate();
      return kLvRecordUnreadable;
    }
    index->push_back(static_cast<uint32_t>(offset));
    if (cache != nullptr) cache->facts.emplace_back();
  }
  return 0;
}

bool ReadRecordLength(platform::File* file, uint32_t offset, uint32_t* length) {
  if (file == nullptr) return false;
  BlockReader reader(file, kPointBlock);
  return reader.LengthAndTime(offset, length, nullptr);
}

bool ReadRecordLengthAndTime(platform::File* file, uint32_t offset, uint32_t* length,
                             uint64_t* write_time) {
  if (file == nullptr) return false;
  BlockReader reader(file, kPointBlock);
  return reader.LengthAndTime(offset, length, write_time);
}

}  // namespace lorvan::logfile
