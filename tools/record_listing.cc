/*
 * Merges the records of one or several logs into a single stream on stdout. Each log that opens
 * gets a head that reads one record ahead; the main loop picks the head whose record is next by
 * write time, formats it, prints or buffers it, and only then advances that head. What the sources
 * noticed while they were read goes out as messages at the end and can raise the exit status.
 */
#include "record_listing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>

#include "commands.h"
#include "record_format.h"
#include "record_source.h"

namespace lorvan::tool {
namespace {

// The data pointer in `record` is good only until the source's next Next(), so a head's record is
// formatted before that head advances.
struct Head {
  std::unique_ptr<RecordSource> source;
  SourceRecord record;
  bool live = false;  // `record` holds the source's next record
};

// Moves `head` to its next record inside the time window; records past
// the window's far end (in reading order) end the source early.
void Advance(Head* head, const Listing& listing) {
  head->live = false;
  SourceRecord record;
  while (head->source->Next(&record)) {
    // Both bounds let equality through: with since 100 and until 200, times 100 and 200 are kept,
    // while 99 and 201 are passed over and reading goes on.
    const bool before = listing.since && record.time < *listing.since;
    const bool after = listing.until && record.time > *listing.until;
    if (!before && !after) {
      head->record = record;
      head->live = true;
      return;
    }
  }
}

void Format(std::string* out, const Head& head, OutputForm form, bool name_files) {
  const std::string* file = name_files ? &head.source->path() : nullptr;
  const uint32_t kind = head.source->kind();
  switch (form) {
    case OutputForm::kJson:
      AppendRecordJson(out, kind, head.record.place, head.record.data, file);
      break;
    case OutputForm::kShort:
      AppendRecordShort(out, kind, head.record.place, head.record.data, file);
      break;
    case OutputForm::kText:
      out->push_back('\n');
      AppendRecordTextOf(out, kind, head.record.place, head.record.data, file);
      break;
  }
}

// Writes `text` (a text block's leading line feed left out before the
// first); false when the output cannot take it.
bool Emit(const std::string& text, bool* first_output) {
  const size_t skip = *first_output && !text.empty() && text[0] == '\n' ? 1 : 0;
  *first_output = false;
  // Flushing after every record makes a failed write show here, while errno still tells its cause,
  // and not at some later record.
  return std::fwrite(text.data() + skip, 1, text.size() - skip, stdout) == text.size() - skip &&
         std::fflush(stdout) == 0;
}

}  // namespace

int ListRecords(const Listing& listing) {
  int status = kExitOk;
  std::vector<Head> heads;
  for (const std::string& path : listing.paths) {
    Head head;
    head.source = std::make_unique<RecordSource>(path);
    std::string reason;
    const int opened = head.source->Open(&reason);
    if (opened != kExitOk) {
      PrintError(listing.command, reason);
      status = std::max(status, opened);
      continue;
    }
    // Needs the live range that Open() found, so it comes after it and before the first Advance().
    head.source->Select(listing.select, listing.reverse);
    heads.push_back(std::move(head));
  }
  for (Head& head : heads) Advance(&head, listing);

  // Counts the paths given, not the logs opened: with two paths and one unreadable, records still
  // name their file.
  const bool name_files = listing.paths.size() > 1;
  std::deque<std::string> newest;
  bool first_output = true;
  bool write_failed = false;
  std::string text;
  for (;;) {
    Head* pick = nullptr;
    for (Head& head : heads) {
      if (!head.live) continue;
      // The comparison is strict, so on equal times the log given first wins.
      if (pick == nullptr ||
          (listing.reverse ? head.record.time > pick->record.time
                           : head.record.time < pick->record.time)) {
        pick = &head;
      }
    }
    if (pick == nullptr) break;
    text.clear();
    Format(&text, *pick, listing.form, name_files);
    if (listing.newest) {
      newest.push_back(text);
      // Keeps the last texts of the merge: a limit of 2 over times 1, 2, 3 leaves 2 and 3, and a
      // limit of 0 leaves none.
      if (newest.size() > *listing.newest) newest.pop_front();
    } else if (!Emit(text, &first_output)) {
      write_failed = true;
      break;
    }
    Advance(pick, listing);
  }
  while (!write_failed && !newest.empty()) {
    write_failed = !Emit(newest.front(), &first_output);
    newest.pop_front();
  }
  if (write_failed) {
    if (errno == EPIPE) return status;  // the reader has gone: nothing more to say
    PrintError(listing.command, std::string("the output cannot be written: ") + std::strerror(errno));
    return kExitUnreadable;
  }
  // Runs after the merge because the sources fill in these findings while their records are read.
  // Overwritten or cut-off records leave the status as it is; damage raises it.
  for (const Head& head : heads) {
    const RecordSource& s = *head.source;
    if (s.overwritten() > 0) {
      PrintError(listing.command, s.path() + ": " + std::to_string(s.overwritten()) +
                                      " records were overwritten by the writer while they were "
                                      "read; they are left out");
    }
    if (s.cut_short()) {
      PrintError(listing.command, s.path() + ": the log was cleared or rewritten while it was "
                                             "read; the records after that are left out");
    }
    if (s.scanned() || !s.damage().empty()) {
      status = std::max(status, kExitDamaged);
      PrintError(listing.command, s.path() + ": damaged; \"lorvan check\" says more");
      for (const std::string& where : s.damage()) {
        PrintError(listing.command, s.path() + ": " + where);
      }
    }
  }
  return status;
}

}  // namespace lorvan::tool
