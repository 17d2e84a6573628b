// lorvan check FILE...: every problem of each file, with its offset.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "commands.h"
#include "extension/extension_check.h"
#include "input_file.h"
#include "logfile/log_check.h"
#include "options.h"

namespace lorvan::tool {
namespace {

constexpr const char kHelp[] =
    "usage: lorvan check FILE...\n"
    "\n"
    "Checks each main log's header, record index, slots, padding and every record line,\n"
    "and each extension file's header, slot indexes and entry lines.  Prints \"FILE: sound\"\n"
    "or \"FILE: damaged\" and each problem with the file offset where it lies.\n"
    "\n"
    "Exit status: 0 when every file is sound, 1 when any is damaged, 2 when a file cannot be\n"
    "read as a log (missing, unreadable, empty or not a lorvan file).\n";

}  // namespace

// Files after a damaged or unreadable one are still checked, and the worst status met is returned.
// A usage error, --version and --help each return before any file is opened.
int RunCheck(const Arguments& arguments) {
  Options options;
  std::string error;
  if (!ParseOptions(arguments, 0, &options, &error)) {
    PrintError("check", error + " (see lorvan check --help)");
    return kExitUnreadable;
  }
  if (options.version) {
    PrintVersion();
    return kExitOk;
  }
  if (options.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (options.files.empty()) {
    PrintError("check", "name at least one file (see lorvan check --help)");
    return kExitUnreadable;
  }
  int status = kExitOk;
  for (const std::string& path : options.files) {
    FileKind kind;
    FilePtr file = OpenInput(path, &kind, &error);
    if (file == nullptr) {
      // Results of earlier files may still sit in stdout's buffer; flushing lets them come out
      // before this error.
      std::fflush(stdout);
      PrintError("check", error);
      // std::max works because the statuses rise with severity: 0 sound, 1 damaged, 2 unreadable.
      // A damaged file (1) followed by a missing one gives 2, and another damaged file after that
      // leaves it at 2.
      status = std::max(status, kExitUnreadable);
      continue;
    }
    // The kind set by OpenInput picks the checker: kMainLog goes to the log checker and any other
    // kind to the extension checker, so a kind added to FileKind would land there too.
    const logfile::Problems problems = kind == FileKind::kMainLog
                                           ? logfile::CheckLogWhileWritten(file.get())
                                           : extension::CheckExtensionWhileWritten(file.get());
    if (problems.empty()) {
      std::printf("%s: sound (%s)\n", path.c_str(), KindWord(kind));
      continue;
    }
    status = std::max(status, kExitDamaged);
    std::printf("%s: damaged (%s), %zu problem%s\n", path.c_str(), KindWord(kind),
                problems.size(), problems.size() == 1 ? "" : "s");
    for (const logfile::Problem& p : problems) {
      std::printf("  offset %" PRIu64 " (0x%" PRIx64 "): %s\n", p.offset, p.offset,
                  p.what.c_str());
    }
  }
  return status;
}

}  // namespace lorvan::tool
