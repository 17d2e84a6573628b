/*
 * Prints what a Follower passes on and keeps a cursor file in line with what the reader of stdout
 * has taken. PrintToNewest steps the follower; each record or gap comes back through PrintingSink,
 * which writes it and notes the byte count at its end. After the last step stdout is flushed, the
 * sink turns the unread byte count into a cursor, and CursorKeeper saves it. The flush has to come
 * first, since bytes still in the stdio buffer are not in the pipe's count.
 */
#include "follow_output.h"

#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "gap_line.h"
#include "options.h"
#include "platform/output_pipe.h"
#include "platform/platform.h"

namespace lorvan::tool {

void PrintingSink::Write(const std::string& text, const Cursor& after) {
  const size_t skip = first_ && !text.empty() && text[0] == '\n' ? 1 : 0;
  std::fwrite(text.data() + skip, 1, text.size() - skip, stdout);
  written_ += text.size() - skip;
  marks_.emplace_back(written_, after);
  first_ = false;
}

std::optional<Cursor> PrintingSink::Taken(const std::optional<Cursor>& start) {
  if (!taken_) taken_ = start;
  const uint64_t unread = platform::StandardOutputBytesUnread();
  // With 300 bytes written and 120 unread, 180 are taken: a line ending at 100 moves the cursor,
  // one ending at 200 does not.
  const uint64_t taken = written_ > unread ? written_ - unread : 0;
  while (!marks_.empty() && marks_.front().first <= taken) {
    taken_ = marks_.front().second;
    marks_.pop_front();
  }
  return taken_;
}

void PrintingSink::OnRecord(const FollowedRecord& record, const Cursor& after) {
  if (record.decoded) {
    Write(record.output, after);
    return;
  }
  // Nothing goes to stdout here, so the mark repeats the current count and the record counts as
  // taken along with the text before it.
  marks_.emplace_back(written_, after);
  std::fflush(stdout);
  PrintError(command_, path_ + ": record " + std::to_string(record.place.number) + " at offset " +
                           std::to_string(record.place.offset) + " cannot be decoded; skipped");
  damaged_ = true;
}

void PrintingSink::OnGap(const Gap& gap, const Cursor& after) {
  std::string line;
  AppendGapLine(&line, gap, form_);
  Write(line, after);
  std::fflush(stdout);
  PrintError(command_, GapMessage(path_, gap));
}

bool CursorKeeper::Save(const std::optional<Cursor>& position) {
  if (path_.empty() || !position || (saved_ && *saved_ == *position)) return true;
  std::string reason;
  if (!WriteCursorFile(path_, *position, &reason)) {
    PrintError(command_, reason);
    return false;
  }
  saved_ = position;
  return true;
}

int PrintToNewest(const char* command, const std::string& path, OutputForm form,
                  const StartPick& pick,
                  const std::optional<Cursor>& cursor, const std::string& cursor_file,
                  uint64_t limit) {
  Follower follower(path, form, pick, cursor);
  PrintingSink sink(command, path, form);
  CursorKeeper keeper(command, cursor_file);
  bool limited = false;
  for (;;) {
    const StepResult result = follower.Step(&sink);
    if (result == StepResult::kNoLog) {
      std::fflush(stdout);
      PrintError(command, follower.reason());
      return kExitUnreadable;
    }
    if (!limited) {
      // Fixed after the first step, so a writer that keeps adding records cannot keep this loop
      // running.
      follower.set_limit(std::min(limit, follower.log_last()));
      sink.Taken(follower.position());  // the place started at
      limited = true;
    }
    if (result == StepResult::kIdle) break;
    if (result == StepResult::kSettling) platform::SleepMilliseconds(Follower::kSettleMs);
  }
  if (std::fflush(stdout) != 0) return kExitUnreadable;
  if (!keeper.Save(sink.Taken(follower.position()))) return kExitUnreadable;
  return sink.damaged() ? kExitDamaged : kExitOk;
}

}  // namespace lorvan::tool
