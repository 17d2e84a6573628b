// Logs the library writes for the tool tests: the five main logs with
// records of known content (the System log small enough to have wrapped)
// and one extension file of which a consumer has read the first entry.
#ifndef LORVAN_TESTS_TOOL_SAMPLE_LOGS_H_
#define LORVAN_TESTS_TOOL_SAMPLE_LOGS_H_

#include <cstdint>
#include <string>

#include "lorvan.h"
#include "support/temp_dir.h"

namespace lorvan::test {

constexpr uint32_t kSmallSystemLog = 1200;  // bytes: the System log wraps
constexpr uint32_t kSystemRecords = 30;
constexpr uint32_t kOtherRecords = 3;       // of each other kind
constexpr uint32_t kExtensionEntries = 3;

class SampleLogs {
 public:
  SampleLogs();
  std::string Path(uint32_t kind) const;
  std::string ExtensionPath() const { return dir_.path("web.log"); }
  const TempDir& dir() const { return dir_; }
  // A service over the logs, for reading them back as a host does.
  ILorvan* OpenService() const;

 private:
  TempDir dir_;
};

// The message of System record `seq` (from 1), and of the others.
std::string SystemMessage(uint32_t seq);
// The data of extension entry `seq` (from 1).
std::string ExtensionData(uint32_t seq);

// ISO 8601 UTC with seven fraction digits, worked out apart from the tool.
std::string IsoOf(uint64_t filetime);

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_TOOL_SAMPLE_LOGS_H_
