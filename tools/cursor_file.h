// Where a reader of a main log stands: the last record it has passed on,
// kept in a small file so that a later run goes on with the next record.
//
// A cursor names the log kind, the record number, and the record's length
// field and write time, which tell the same log apart from one cleared or
// re-created since (its numbers start again at 1 and its records carry
// other times).  The offset is where the record lay; a compacted log may
// hold it elsewhere.  Number 0 stands before the log's first record.
//
// The file is one line, "lorvan-cursor 1 kind=K number=N time=T offset=O
// length=L" (time in hex, the rest decimal), and is replaced durably
// (platform/durable_file.h): a crash leaves the old cursor or the new one,
// never a mix.  A file that is not exactly that line is refused, never
// taken as "no cursor": a reader must neither start over nor skip ahead on
// a cursor it cannot read.
#ifndef LORVAN_TOOLS_CURSOR_FILE_H_
#define LORVAN_TOOLS_CURSOR_FILE_H_

#include <cstdint>
#include <string>

namespace lorvan::tool {

struct Cursor {
  uint32_t kind = 0;
  uint64_t number = 0;
  uint64_t write_time = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};

inline bool operator==(const Cursor& a, const Cursor& b) {
  return a.kind == b.kind && a.number == b.number && a.write_time == b.write_time &&
         a.offset == b.offset && a.length == b.length;
}

std::string FormatCursor(const Cursor& cursor);
// False unless `text` is exactly one cursor line.
bool ParseCursor(const std::string& text, Cursor* cursor);

enum class CursorRead { kRead, kMissing, kUnreadable };

// kUnreadable, with a sentence in *reason, for a file that cannot be read
// or does not hold a cursor.
CursorRead ReadCursorFile(const std::string& path, Cursor* cursor, std::string* reason);

// Replaces the file durably.  False, with a sentence in *reason, on failure.
bool WriteCursorFile(const std::string& path, const Cursor& cursor, std::string* reason);

}  // namespace lorvan::tool

#endif  // LORVAN_TOOLS_CURSOR_FILE_H_
