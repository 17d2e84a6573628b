// lorvan info FILE...: what each file is and what its header says.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "commands.h"
#include "extension/extension_file_view.h"
#include "input_file.h"
#include "logfile/log_view.h"
#include "options.h"
#include "record_format.h"
#include "time_format.h"

namespace lorvan::tool {
namespace {

constexpr const char kHelp[] =
    "usage: lorvan info FILE...\n"
    "\n"
    "For each main log: its kind (from the header), every header field, the file size, the\n"
    "first and last live record numbers, whether it has wrapped, and the oldest and newest\n"
    "write times (ISO 8601 UTC).  For an extension file: its header fields, the file size,\n"
    "its slots, the unread entries and bytes, and the oldest and newest entry times.\n"
    "\n"
    "Exit status: 0; 1 when a file's records cannot be followed; 2 when a file cannot be\n"
    "read as a log.\n";

// Looks at a log a writer keeps changing before the last one is taken.
constexpr int kLooks = 100;

void Field(const char* name, const std::string& value) {
  std::printf("  %-20s %s\n", name, value.c_str());
}

void Field(const char* name, uint64_t value) { Field(name, std::to_string(value)); }

// This has its own name because, with an int64_t overload of Field, an int argument would convert
// equally well to either integer type and the call would be ambiguous. Sent to the uint64_t Field,
// -1 would print as 18446744073709551615.
void SignedField(const char* name, int64_t value) { Field(name, std::to_string(value)); }

// Gathers everything in the loop before printing, so a look that is thrown away leaves nothing on
// standard output. The load result then decides how much is shown: only the path for -1, the
// header fields for other failures, and the record numbers and write times only after a load that
// returned 0.
int InfoMainLog(const std::string& path, FilePtr file) {
  logfile::LogView view(std::move(file));
  // The header, the index and the two write times are one look at the
  // file: taken again when a write ends in between.
  int32_t loaded = 0;
  uint32_t length = 0;
  uint64_t oldest = 0;
  uint64_t newest = 0;
  bool have_oldest = false;
  bool have_newest = false;
  for (int attempt = 0; attempt < kLooks; ++attempt) {
    loaded = view.LoadSettled();
    if (loaded == 0 && view.header().record_count > 0) {
      // An empty log has no first or last record to ask about, hence the count test above. Both
      // calls fill `length`, which is not used here.
      have_oldest = view.LengthAndTime(view.first_number(), &length, &oldest);
      have_newest = view.LengthAndTime(view.last_number(), &length, &newest);
    }
    logfile::LogHeader now;
    std::string line;
    view.ReadCurrentHeader(&now, &line);
    // An unchanged header line means the header read now is the one that was loaded, so the values
    // belong together. If it differs on every one of the 100 looks, the last look is printed as it
    // is.
    if (line == view.header_line()) break;
  }
  const logfile::LogHeader& h = view.header();
  std::printf("%s\n", path.c_str());
  if (loaded == -1) {
    PrintError("info", path + ": the header line does not parse");
    return kExitDamaged;
  }
  Field("kind", std::string(KindName(h.kind)) + " (" + std::to_string(h.kind) + ")");
  Field("max_size", h.max_size);
  Field("slack", h.slack);
  Field("record_count", h.record_count);
  Field("wrap_index", h.wrap_index);
  Field("last_record_number", h.last_record_number);
  Field("max_age", h.max_age);
  Field("file_size", view.file_size());
  if (loaded != 0) {
    PrintError("info", path + (loaded == -103 ? ": the log kind is not one of 0 to 4"
                                              : ": the record lengths cannot be followed") +
                           "; \"lorvan check\" says where");
    return kExitDamaged;
  }
  if (h.record_count == 0) {
    Field("first_record", "none");
    Field("last_record", "none");
  } else {
    Field("first_record", view.first_number());
    Field("last_record", view.last_number());
  }
  Field("wrapped", view.wrapped() ? "yes" : "no");
  int status = kExitOk;
  if (h.record_count > 0) {
    Field("oldest_write", have_oldest ? IsoTime(oldest) : "unreadable");
    Field("newest_write", have_newest ? IsoTime(newest) : "unreadable");
    // A time that cannot be read does not stop the listing: its field says "unreadable" and the
    // exit status carries the damage.
    if (!have_oldest || !have_newest) status = kExitDamaged;
  }
  return status;
}

int InfoExtension(const std::string& path, FilePtr file) {
  const extension::ExtensionFileView view(std::move(file));
  const extension::HeaderFields& h = view.header();
  std::printf("%s\n", path.c_str());
  Field("kind", "extension");
  // Going through uint32_t keeps a negative 32-bit value from being sign-extended: -1 prints as
  // 4294967295, not as 18446744073709551615.
  Field("size_limit", static_cast<uint64_t>(static_cast<uint32_t>(h.size_limit)));
  SignedField("free_bytes", h.free_bytes);
  SignedField("slot_count", h.slot_count);
  SignedField("last_read_slot", h.last_read);
  SignedField("last_written_slot", h.last_written);
  SignedField("age_days", h.age_days);
  Field("file_size", view.file_size());
  Field("slots", view.slots().size());
  Field("unread_entries", view.unread_entries());
  Field("unread_bytes", view.unread_bytes());
  bool any = false;
  uint64_t oldest = 0;
  uint64_t newest = 0;
  for (size_t slot = 0; slot < view.slots().size(); ++slot) {
    extension::EntryLine entry;
    if (!extension::ParseEntryLine(view.SlotBytes(slot), &entry)) continue;
    // Slots are not taken to be in time order, so each entry that parses is compared with both
    // ends. `any` lets the first one set both; without it the initial 0 would stay as the oldest
    // time.
    if (!any || entry.write_time < oldest) oldest = entry.write_time;
    if (!any || entry.write_time > newest) newest = entry.write_time;
    any = true;
  }
  Field("oldest_write", any ? IsoTime(oldest) : "none");
  Field("newest_write", any ? IsoTime(newest) : "none");
  if (!view.usable()) {
    PrintError("info", path + ": the library cannot use this file (size or age limit)");
    return kExitDamaged;
  }
  return kExitOk;
}

}  // namespace

int RunInfo(const Arguments& arguments) {
  Options options;
  std::string error;
  if (!ParseOptions(arguments, 0, &options, &error)) {
    PrintError("info", error + " (see lorvan info --help)");
    return kExitUnreadable;
  }
  // Version and help come before the check for files, so neither needs one; with both given, only
  // the version is printed.
  if (options.version) {
    PrintVersion();
    return kExitOk;
  }
  if (options.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (options.files.empty()) {
    PrintError("info", "name at least one file (see lorvan info --help)");
    return kExitUnreadable;
  }
  int status = kExitOk;
  bool first = true;
  for (const std::string& path : options.files) {
    FileKind kind;
    FilePtr file = OpenInput(path, &kind, &error);
    if (file == nullptr) {
      PrintError("info", error);
      // The worst result wins and the later files are still shown: with the statuses in the help
      // text, files giving 0, 2 and 1 end in 2.
      status = std::max(status, kExitUnreadable);
      continue;
    }
    // The blank line separates printed blocks; a file that did not open has printed none and does
    // not count as the first.
    if (!first) std::printf("\n");
    first = false;
    const int result = kind == FileKind::kMainLog ? InfoMainLog(path, std::move(file))
                                                  : InfoExtension(path, std::move(file));
    status = std::max(status, result);
  }
  return status;
}

}  // namespace lorvan::tool
