/*
 * Words one Gap two ways: AppendGapLine adds a line to the record stream, and GapMessage returns a
 * sentence for standard error. For a cleared log both look at lost() before they name numbers. The
 * overwritten sentences name their range unconditionally, so such a gap must hold at least one
 * number.
 */
#include "gap_line.h"

#include "record_format.h"
#include "text_escape.h"

namespace lorvan::tool {
namespace {

std::string Range(const Gap& gap) {
  if (gap.first == gap.last) return "record " + std::to_string(gap.first);
  return "records " + std::to_string(gap.first) + " to " + std::to_string(gap.last);
}

// Above 2^53 a JSON number loses digits in many readers.
std::string JsonNumber(uint64_t value) {
  // 2^53 itself, 9007199254740992, is still written bare; 9007199254740993 is the first value put
  // in quotes.
  constexpr uint64_t kExact = uint64_t{1} << 53;
  return value > kExact ? "\"" + std::to_string(value) + "\"" : std::to_string(value);
}

}  // namespace

void AppendGapLine(std::string* out, const Gap& gap, OutputForm form, const std::string* file) {
  std::string log = KindName(gap.kind);
  if (form == OutputForm::kJson) {
    out->append("{\"log\":\"" + log + "\"");
    // A path may hold quotes or backslashes, so it goes through JsonString, which also supplies
    // the surrounding quotes.
    if (file != nullptr) out->append(",\"file\":" + JsonString(*file));
    out->append(std::string(",\"gap\":\"") + (gap.cleared ? "cleared" : "overwritten") + "\"");
    // lost() is 0 when first is 0 or last is below first; a range would then mean nothing, so only
    // the count is written.
    if (gap.lost() > 0) {
      out->append(",\"first\":" + JsonNumber(gap.first) + ",\"last\":" + JsonNumber(gap.last));
    }
    out->append(",\"lost\":" + JsonNumber(gap.lost()) + "}\n");
    return;
  }
  if (file != nullptr) log += " " + *file;
  out->append(form == OutputForm::kText ? "\n-- " : "-- ");
  out->append(log + ": ");
  if (gap.cleared) {
    out->append("the log was cleared");
    if (gap.lost() > 0) out->append(" (" + Range(gap) + " lost, " + std::to_string(gap.lost()) + ")");
  } else {
    out->append(Range(gap) + " were overwritten before they could be read (" +
                std::to_string(gap.lost()) + " lost)");
  }
  out->append(" --\n");
}

std::string GapMessage(const std::string& path, const Gap& gap) {
  if (gap.cleared) {
    std::string text = path + ": the log was cleared; following it from its first record";
    if (gap.lost() > 0) text += " (" + std::to_string(gap.lost()) + " records of it were not read)";
    return text;
  }
  return path + ": " + std::to_string(gap.lost()) +
         " records were overwritten before they could be read (" + Range(gap) + ")";
}

}  // namespace lorvan::tool
