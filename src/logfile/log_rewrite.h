// Rewriting a main log in place from an image in a scratch file beside it,
// "<path>.compact", so that a host that dies at any point leaves the log
// either as it was or as the rewrite leaves it, and so that the log's own
// folder is the only place written to.  The log stays open (and keeps any
// lock its file holds) throughout.
//
//   1. The image goes to the scratch file (owner read/write only on
//      POSIX): the kept slots one after another from offset 72, then its
//      header line, which marks it complete.  The image and its entry in
//      the folder are made durable before the log changes.
//   2. The log gets a header line that counts no record but carries the
//      image's last record number: from here on the image is the log.
//   3. The image's slots are copied into the log and the log is cut to
//      their end; a cut that fails is reported and the rewrite goes on.
//   4. The image's header line goes over the log's, and the log is made
//      durable.
//   5. The scratch file is removed, and its removal made durable.
// So a power cut, which may keep some of the pages written since the last
// sync and not others, leaves the image on disk whenever the log may
// already be changed, and removes it only once the log no longer needs
// it.  A sync that fails ends the rewrite before step 2 (-106), or keeps
// the scratch file after step 4 (the next open removes it).
// A scratch file found beside a log when it is opened is finished from
// step 2 when it is complete and the log's header line carries its last
// record number (the rewrite had begun, or had got as far as step 1), and
// removed otherwise: incomplete, already applied, or left over from a
// rewrite the log has since moved past.
// docs/file-formats.md describes the scratch file with the other side files.
#ifndef LORVAN_LOGFILE_LOG_REWRITE_H_
#define LORVAN_LOGFILE_LOG_REWRITE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logfile/log_header.h"
#include "platform/file.h"

namespace lorvan::logfile {

std::string RewriteScratchPath(const std::string& log_path);

// Makes the file at `path` durable, data and folder entry: a file copied
// or created beside a log before the log changes.  True on success.
bool SyncFileAndFolder(const std::string& path);

using ScratchFile = std::unique_ptr<platform::File>;

// One slot of the open log to keep: its bytes at `offset`, `length` long.
struct KeptSlot {
  uint32_t offset;
  uint32_t length;
};

// Step 1: the image of `slots` of `log`, in the order given, with the
// header line `image` (whose record count, wrap index 0 and slack 0
// describe them), in the scratch file at `scratch_path`.  Slot bytes past
// the end of the log's file are written as zeros.  0 with the scratch file
// open in *scratch; -106 when it cannot be created or written (then it is
// removed again); -101 when the log cannot be read.
[[nodiscard]] int32_t WriteRewriteImage(platform::File* log, const std::vector<KeptSlot>& slots,
                                        const LogHeader& image, const std::string& scratch_path,
                                        ScratchFile* scratch);

// Steps 2 to 5 with a complete image of `image_bytes` bytes.  A failed cut
// is reported with `cut_failure_message` (none when null).  0, or -1 when
// the scratch file cannot be read or a write to the log fails: the log is
// then neither the old one nor the new one until the rewrite is finished
// from the scratch file, which stays.
[[nodiscard]] int32_t ApplyRewriteImage(platform::File* log, ScratchFile scratch,
                                        const LogHeader& image, uint64_t image_bytes,
                                        const std::string& scratch_path,
                                        const char* cut_failure_message);

enum class LeftoverRewrite {
  kNone,      // no scratch file beside the log
  kRemoved,   // one that was not to be finished; removed
  kFinished,  // a rewrite finished from it
  kFailed,    // it was to be finished, and a write failed
};

// Deals with a scratch file left beside the `kind` log at `log_path`, open
// in `log`, as described above.
LeftoverRewrite FinishLeftoverRewrite(platform::File* log, uint32_t kind, const std::string& log_path);

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_LOG_REWRITE_H_
