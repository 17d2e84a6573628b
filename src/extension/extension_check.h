// The integrity check of a technology extension file: header line, the
// header's slot indexes against the entry lines found, and every entry
// line, each problem with its offset.  Reads only.  An empty file is sound:
// an extension writes its header with its first entry.
#ifndef LORVAN_EXTENSION_EXTENSION_CHECK_H_
#define LORVAN_EXTENSION_EXTENSION_CHECK_H_

#include <string>

#include "logfile/problem.h"
#include "platform/file.h"

namespace lorvan::extension {

using logfile::Problem;
using logfile::Problems;

// Every problem of the extension file open in `file`; empty when sound.
Problems CheckExtension(platform::File* file);

// CheckExtension for a file a service and a consumer may be changing:
// taken again until the answer settles (logfile/settled_check.h).
Problems CheckExtensionWhileWritten(platform::File* file);

// Opens `path` read-only and shared and checks it.  A file that cannot be
// opened gives a single problem at offset 0.
Problems CheckExtensionFile(const std::string& path);

}  // namespace lorvan::extension

#endif  // LORVAN_EXTENSION_EXTENSION_CHECK_H_
