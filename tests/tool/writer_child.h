// The second process of the follow tests: a host that writes System
// records into a log while the tool reads it, run as a copy of the test
// program (support/child_process.h) with its job as the argument.
#ifndef LORVAN_TESTS_TOOL_WRITER_CHILD_H_
#define LORVAN_TESTS_TOOL_WRITER_CHILD_H_

#include <cstdint>
#include <memory>
#include <string>

#include "support/child_process.h"

namespace lorvan::test {

struct WriterJob {
  std::string dir;         // the logs are sys.log, sec.log, ... in it
  uint32_t max_size = 0;   // of the System log
  uint32_t passes = 1;     // the log is cleared between passes
  uint32_t per_pass = 0;   // records a pass
  uint32_t pause_ms = 0;   // between records
  // Before the ClearLog that starts pass p the writer waits until the
  // file GoFile(job, p) exists.
  bool handshake = false;
  // Writes per_pass entries to the extension log "web" (web.log in dir)
  // instead of System records.
  bool extension = false;
};

// The data of extension entry `seq` (from 0) that the writer writes.
std::string WriterEntry(uint32_t seq);

std::string GoFile(const WriterJob& job, uint32_t pass);
// Made by the writer once it has written every record and closed the logs.
std::string DoneFile(const WriterJob& job);

// The message of record `seq` (from 0) of pass `pass`: record number seq + 1.
std::string WriterMessage(uint32_t pass, uint32_t seq);

// Creates the logs (empty, the System log with its size) before any
// process reads them.
void PrepareWriterLogs(const WriterJob& job);

// Starts the writer process.
std::unique_ptr<ChildProcess> StartWriter(const WriterJob& job);

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_TOOL_WRITER_CHILD_H_
