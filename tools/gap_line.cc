#include "gap_line.h"

#include "record_format.h"

namespace lorvan::tool {
namespace {

std::string Range(const Gap& gap) {
  if (gap.first == gap.last) return "record " + std::to_string(gap.first);
  return "records " + std::to_string(gap.first) + " to " + std::to_string(gap.last);
}

}  // namespace

void AppendGapLine(std::string* out, const Gap& gap, bool json) {
  const std::string log = KindName(gap.kind);
  if (json) {
    out->append("{\"log\":\"" + log + "\",\"gap\":\"" + (gap.cleared ? "cleared" : "overwritten") +
                "\"");
    if (gap.lost() > 0) {
      out->append(",\"first\":" + std::to_string(gap.first) + ",\"last\":" +
                  std::to_string(gap.last));
    }
    out->append(",\"lost\":" + std::to_string(gap.lost()) + "}\n");
    return;
  }
  out->append("\n-- " + log + ": ");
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
