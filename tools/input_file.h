// Opening a file named on the command line: read-only and shared, never
// changing a byte, and telling a main log from an extension file by its
// header line.
#ifndef LORVAN_TOOLS_INPUT_FILE_H_
#define LORVAN_TOOLS_INPUT_FILE_H_

#include <memory>
#include <string>

#include "platform/file.h"

namespace lorvan::tool {

enum class FileKind { kMainLog, kExtension };

using FilePtr = std::unique_ptr<platform::File>;

// Tells what a header line holds: a main log header (72 bytes) or an
// extension header (55 bytes) in their standard form, or else one that
// the library still reads as such.  False for anything else.
bool IdentifyHeader(const std::string& start, FileKind* kind);

// Opens `path` and identifies it.  Null, with a sentence for the user in
// *reason, for a missing, unreadable, empty or foreign file or a
// directory.
FilePtr OpenInput(const std::string& path, FileKind* kind, std::string* reason);

const char* KindWord(FileKind kind);

}  // namespace lorvan::tool

#endif  // LORVAN_TOOLS_INPUT_FILE_H_
