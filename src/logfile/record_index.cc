#include "logfile/record_index.h"

namespace lorvan::logfile {

int32_t BuildRecordIndex(std::FILE* file, const LogHeader& header, RecordIndex* index) {
  index->clear();
  index->push_back(kHeaderSize);
  if (file == nullptr) return -108;
  uint64_t offset = kHeaderSize;
  for (uint32_t i = 1; i < header.record_count; ++i) {
    unsigned int length = 0;
    if (offset > UINT32_MAX || std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fscanf(file, "%x", &length) != 1) {
      std::clearerr(file);
      return -101;
    }
    offset += length;
    if (i == header.wrap_index) offset += header.slack;
    index->push_back(static_cast<uint32_t>(offset));
  }
  return 0;
}

}  // namespace lorvan::logfile
