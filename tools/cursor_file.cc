/*
 * Turns a Cursor into one line of text and back, and keeps that line in a file. Writing formats
 * the line and has the file replaced durably; reading parses it strictly, field after field in the
 * order FormatCursor writes them. The caller's Cursor is set only once the whole line has passed,
 * and a missing file is told apart from an unusable one.
 */
#include "cursor_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "lorvan/records.h"
#include "platform/durable_file.h"

namespace lorvan::tool {
namespace {

constexpr size_t kLongestCursorFile = 256;

// Reads "NAME=" then digits of the given base up to `stop`; advances `at`.
bool Field(const std::string& text, size_t* at, const char* name, int base, char stop,
           uint64_t* value) {
  const size_t length = std::strlen(name);
  if (text.compare(*at, length, name) != 0 || *at + length >= text.size() ||
      text[*at + length] != '=') {
    return false;
  }
  size_t i = *at + length + 1;
  uint64_t v = 0;
  const size_t start = i;
  for (; i < text.size() && text[i] != stop; ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0 || digit >= base) return false;
    // Tested before multiplying, so v cannot wrap: in base 10 with v at 1844674407370955161, a
    // digit 5 gives UINT64_MAX and passes, while a 6 is refused.
    if (v > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  // Refuses an empty value, a missing stop character, and more than 20 digits, a length that only
  // leading zeros could reach without overflowing.
  if (i == start || i == text.size() || i - start > 20) return false;
  *value = v;
  *at = i + 1;
  return true;
}

}  // namespace

std::string FormatCursor(const Cursor& cursor) {
  // With every number at its type's maximum the line has 118 characters, so it is never cut here.
  char line[160];
  std::snprintf(line, sizeof line,
                "lorvan-cursor 1 kind=%" PRIu32 " number=%" PRIu64 " time=%016" PRIx64
                " offset=%" PRIu32 " length=%" PRIu32 "\n",
                cursor.kind, cursor.number, cursor.write_time, cursor.offset, cursor.length);
  return line;
}

bool ParseCursor(const std::string& text, Cursor* cursor) {
  static constexpr char kStart[] = "lorvan-cursor 1 ";
  if (text.compare(0, sizeof kStart - 1, kStart) != 0) return false;
  size_t at = sizeof kStart - 1;
  uint64_t kind = 0, number = 0, time = 0, offset = 0, length = 0;
  // Each Field call starts where the last one stopped, which fixes the order; the final test
  // refuses text after the newline.
  if (!Field(text, &at, "kind", 10, ' ', &kind) || !Field(text, &at, "number", 10, ' ', &number) ||
      !Field(text, &at, "time", 16, ' ', &time) || !Field(text, &at, "offset", 10, ' ', &offset) ||
      !Field(text, &at, "length", 10, '\n', &length) || at != text.size()) {
    return false;
  }
  // Must come before the casts below, which would cut 4294967296 down to 0.
  if (kind >= kLvKindCount || offset > UINT32_MAX || length > UINT32_MAX) return false;
  *cursor = Cursor{static_cast<uint32_t>(kind), number, time, static_cast<uint32_t>(offset),
                   static_cast<uint32_t>(length)};
  return true;
}

CursorRead ReadCursorFile(const std::string& path, Cursor* cursor, std::string* reason) {
  std::string text;
  bool missing = false;
  if (!platform::ReadSmallFile(path, kLongestCursorFile, &text, &missing)) {
    if (missing) return CursorRead::kMissing;
    *reason = "the cursor file " + path + " cannot be read";
    return CursorRead::kUnreadable;
  }
  if (!ParseCursor(text, cursor)) {
    *reason = "the cursor file " + path +
              " does not hold a cursor; move it away to start from the -n backlog again";
    return CursorRead::kUnreadable;
  }
  return CursorRead::kRead;
}

bool WriteCursorFile(const std::string& path, const Cursor& cursor, std::string* reason) {
  const std::string text = FormatCursor(cursor);
  if (platform::ReplaceFileDurably(path, text.data(), text.size())) return true;
  *reason = "the cursor file " + path + " cannot be written: " + std::strerror(errno);
  return false;
}

}  // namespace lorvan::tool
