// Printing what a follower passes on (records, and the lines that tell
// records lost), and keeping a cursor file in step with what was printed.
#ifndef LORVAN_TOOLS_FOLLOW_OUTPUT_H_
#define LORVAN_TOOLS_FOLLOW_OUTPUT_H_

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "cursor_file.h"
#include "follower.h"

namespace lorvan::tool {

// Writes records and gap lines to stdout as they come (a text block's
// leading line feed left out before the first), and each gap and each
// record that does not decode to stderr as well.
class PrintingSink : public FollowSink {
 public:
  PrintingSink(const char* command, const std::string& path, OutputForm form)
      : command_(command), path_(path), form_(form) {}
  void OnRecord(const FollowedRecord& record, const Cursor& after) override;
  void OnGap(const Gap& gap, const Cursor& after) override;
  bool damaged() const { return damaged_; }

  // The place after the last line the reader of standard output has taken
  // (flush first): a line still in a pipe is not taken.  Empty before the
  // first line when nothing was started at.
  std::optional<Cursor> Taken(const std::optional<Cursor>& start);

 private:
  void Write(const std::string& text, const Cursor& after);
  uint64_t written_ = 0;
  // The byte count at the end of each line not known to be taken, with
  // the place after it.
  std::deque<std::pair<uint64_t, Cursor>> marks_;
  std::optional<Cursor> taken_;
  const char* command_;
  std::string path_;
  OutputForm form_;
  bool first_ = true;
  bool damaged_ = false;
};

// Writes the cursor file (when one is named) each time the place changed.
class CursorKeeper {
 public:
  CursorKeeper(const char* command, std::string path) : command_(command), path_(std::move(path)) {}
  // False, with the reason on stderr, when the file cannot be written.
  bool Save(const std::optional<Cursor>& position);

 private:
  const char* command_;
  std::string path_;
  std::optional<Cursor> saved_;
};

// Prints the records from the start point (or after the cursor) up to the
// newest one there is when it starts (and none above `limit`), then saves
// the cursor.  The exit status: 0, 1 when a record did not decode, 2 when
// the log or the cursor file cannot be read or written.
int PrintToNewest(const char* command, const std::string& path, OutputForm form,
                  const StartPick& pick,
                  const std::optional<Cursor>& cursor, const std::string& cursor_file,
                  uint64_t limit);

}  // namespace lorvan::tool

#endif  // LORVAN_TOOLS_FOLLOW_OUTPUT_H_
