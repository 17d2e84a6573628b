// lorvan ext FILE: an extension file's header, slot table and entries.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "commands.h"
#include "extension/extension_file_view.h"
#include "input_file.h"
#include "logfile/log_view.h"
#include "platform/platform.h"
#include "options.h"
#include "text_escape.h"
#include "time_format.h"

namespace lorvan::tool {
namespace {

constexpr const char kHelp[] =
    "usage: lorvan ext FILE [--json]\n"
    "\n"
    "Prints an extension file's header fields, its slot table as the library rebuilds it\n"
    "(offset, length, and whether the consumer has still to read the slot), the unread\n"
    "entries and bytes, and every entry: write time, first and second time (ISO 8601 UTC),\n"
    "code and data (hex, and as text).\n"
    "\n"
    "  --json      the same as one JSON object on one line\n"
    "\n"
    "Exit status: 0; 1 when an entry line cannot be decoded or the library cannot use the\n"
    "file; 2 when the file cannot be read as an extension file.\n";

std::string Number(int64_t value) { return std::to_string(value); }

// These are the values as the header holds them. PrintJson also writes the last read and last
// written slots that the view reports, under the same key names but outside this object.
void AppendHeaderJson(std::string* out, const extension::HeaderFields& h) {
  *out += "\"header\":{\"size_limit\":" + Number(h.size_limit) +
          ",\"free_bytes\":" + Number(h.free_bytes) + ",\"slot_count\":" + Number(h.slot_count) +
          ",\"last_read_slot\":" + Number(h.last_read) +
          ",\"last_written_slot\":" + Number(h.last_written) +
          ",\"age_days\":" + Number(h.age_days) + "}";
}

// Formats twice: once into no buffer to learn the length, then into the string, grown by that
// length plus one because vsnprintf also writes a terminating null, which the last resize cuts
// off. Appending 3 characters to a string of 5 makes it 9 long, then 8. A format error or an empty
// result leaves the string as it was. The attribute lets the compiler check the arguments against
// the format.
[[gnu::format(printf, 2, 3)]] void Appendf(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(out->data() + at, static_cast<size_t>(n) + 1, format, again);
    out->resize(at + static_cast<size_t>(n));
  }
  va_end(again);
}

// What tells a change of an extension file: its header line and slot
// table, and its size.
std::string Mark(platform::File* file) {
  // A size that cannot be read counts as 0. The size is part of the mark so that a file growing
  // beyond the first 4096 bytes is seen even when those stay the same.
  uint64_t size = 0;
  const int64_t got = file->Size();
  if (got > 0) size = static_cast<uint64_t>(got);
  return platform::ReadBytesAt(*file, 0, 4096) + '/' + std::to_string(size);
}

// Builds the object in a local string and replaces whatever `sink` held. A damaged entry does not
// stop the walk; it only turns the returned status to kExitDamaged.
int PrintJson(std::string* sink, const std::string& path, const extension::ExtensionFileView& view) {
  int status = kExitOk;
  std::string out = "{\"file\":" + JsonString(path) + ",";
  AppendHeaderJson(&out, view.header());
  out += ",\"file_size\":" + Number(static_cast<int64_t>(view.file_size()));
  out += ",\"usable\":" + std::string(view.usable() ? "true" : "false");
  out += ",\"last_read_slot\":" + Number(view.last_read());
  out += ",\"last_written_slot\":" + Number(view.last_written());
  out += ",\"unread_entries\":" + Number(static_cast<int64_t>(view.unread_entries()));
  out += ",\"unread_bytes\":" + Number(static_cast<int64_t>(view.unread_bytes()));
  out += ",\"slots\":[";
  // Empty slots are listed too, so a slot's place in the array equals its number.
  for (size_t slot = 0; slot < view.slots().size(); ++slot) {
    const extension::EntrySlot& s = view.slots()[slot];
    if (slot != 0) out += ",";
    out += "{\"slot\":" + Number(static_cast<int64_t>(slot)) + ",\"offset\":" + Number(s.offset) +
           ",\"length\":" + Number(s.length) +
           ",\"unread\":" + (view.IsUnread(slot) ? "true" : "false");
    // A slot of length 0 holds no entry line, so it gets neither entry fields nor the damaged mark
    // and does not affect the status.
    if (s.length > 0) {
      extension::EntryLine entry;
      if (extension::ParseEntryLine(view.SlotBytes(slot), &entry)) {
        out += ",\"time\":" + JsonString(IsoTime(entry.write_time)) +
               ",\"first_time\":" + JsonString(IsoTime(entry.first_time)) +
               ",\"second_time\":" + JsonString(IsoTime(entry.second_time)) +
               ",\"code\":" + Number(entry.code) +
               ",\"data\":" + JsonString(HexBytes(entry.data.data(), entry.data.size()));
      } else {
        out += ",\"damaged\":true";
        status = kExitDamaged;
      }
    }
    out += "}";
  }
  out += "]}\n";
  *sink = std::move(out);
  return status;
}

// Appends to `out` without emptying it, so the caller clears it between looks. The status follows
// the same rule as in PrintJson.
int PrintText(std::string* out, const std::string& path, const extension::ExtensionFileView& view) {
  int status = kExitOk;
  const extension::HeaderFields& h = view.header();
  Appendf(out, "%s\n", path.c_str());
  Appendf(out, "  size_limit %" PRId32 "  free_bytes %" PRId32 "  slot_count %" PRId32
              "  last_read_slot %" PRId32 "  last_written_slot %" PRId32 "  age_days %" PRId32 "\n",
              h.size_limit, h.free_bytes, h.slot_count, h.last_read, h.last_written, h.age_days);
  Appendf(out, "  file_size %" PRIu64 "  slots %zu  unread %" PRIu64 " entries, %" PRIu64 " bytes\n",
              view.file_size(), view.slots().size(), view.unread_entries(), view.unread_bytes());
  if (!view.usable()) Appendf(out, "  the library cannot use this file (size or age limit)\n");
  if (!view.header_fits()) {
    Appendf(out, "  the header's slot indexes do not fit the entry lines: every entry counts as read\n");
  }
  for (size_t slot = 0; slot < view.slots().size(); ++slot) {
    const extension::EntrySlot& s = view.slots()[slot];
    // Length is tested before the read state, so a slot without bytes shows as empty whatever
    // IsUnread would say.
    Appendf(out, "\nslot %zu  offset %" PRIu32 "  length %" PRIu32 "  %s\n", slot, s.offset,
                s.length, s.length == 0 ? "empty" : view.IsUnread(slot) ? "unread" : "read");
    if (s.length == 0) continue;
    extension::EntryLine entry;
    if (!extension::ParseEntryLine(view.SlotBytes(slot), &entry)) {
      Appendf(out, "  not an entry line: %s\n", QuotedText(view.SlotBytes(slot)).c_str());
      status = kExitDamaged;
      continue;
    }
    Appendf(out, "  %-12s %s\n", "time", IsoTime(entry.write_time).c_str());
    Appendf(out, "  %-12s %s\n", "first_time", IsoTime(entry.first_time).c_str());
    Appendf(out, "  %-12s %s\n", "second_time", IsoTime(entry.second_time).c_str());
    Appendf(out, "  %-12s %" PRIu32 "\n", "code", entry.code);
    Appendf(out, "  %-12s %zu bytes  %s  %s\n", "data", entry.data.size(),
                HexBytes(entry.data.data(), entry.data.size()).c_str(),
                QuotedText(entry.data).c_str());
  }
  return status;
}

}  // namespace

int RunExt(const Arguments& arguments) {
  Options options;
  std::string error;
  if (!ParseOptions(arguments, kJsonOption, &options, &error)) {
    PrintError("ext", error + " (see lorvan ext --help)");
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
  if (options.files.size() != 1) {
    PrintError("ext", "name one file (see lorvan ext --help)");
    return kExitUnreadable;
  }
  const std::string& path = options.files[0];
  FileKind kind;
  FilePtr file = OpenInput(path, &kind, &error);
  if (file == nullptr) {
    PrintError("ext", error);
    return kExitUnreadable;
  }
  if (kind != FileKind::kExtension) {
    PrintError("ext", path + ": is a main log; \"lorvan info\" and \"lorvan dump\" show it");
    return kExitUnreadable;
  }
  // One look at a file a service and a consumer may be changing: the
  // output is made again while the file changes under it.
  constexpr int kLooks = 100;
  extension::ExtensionFileView view(std::move(file));
  std::string out;
  int status = kExitOk;
  // Each look takes the mark, loads, formats and takes the mark again; equal marks mean that no
  // change was seen in the meantime, and the loop ends. Otherwise it tries again after a
  // millisecond. After 100 looks the output of the last one is printed as it stands.
  for (int look = 0; look < kLooks; ++look) {
    if (look > 0) platform::SleepMilliseconds(1);
    // Has to come before Load: a change between the two then shows as a different mark afterwards.
    const std::string before = Mark(view.file());
    view.Load();
    out.clear();
    // Assigned anew in each look, so damage seen in a half-written state does not stay in the
    // status once a later look reads whole.
    status = options.json ? PrintJson(&out, path, view) : PrintText(&out, path, view);
    if (Mark(view.file()) == before) break;
  }
  // An unusable file raises the status to at least kExitDamaged, even when all its entries
  // decoded.
  if (!view.usable()) status = std::max(status, kExitDamaged);
  // Written once, after the loop, so no abandoned look reaches stdout. A flush that fails, as on a
  // full disk, turns the status into kExitUnreadable.
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? status : kExitUnreadable;
}

}  // namespace lorvan::tool
