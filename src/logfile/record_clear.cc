// ClearUsedBytes: a record made all-zero again by clearing only what its
// fields use.
#include "logfile/record_clear.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "logfile/line_format.h"

namespace lorvan::logfile {
namespace {

constexpr size_t kTimeAndReserved = 16;  // every record begins with them

// How to clear a record of one kind: its data (by its count), its texts
// (up to their NUL) and its fixed fields, the fixed fields merged into
// runs wherever no text or data lies between them (what lies between is
// padding, zero anyway).
struct ClearPlan {
  struct Span {
    uint32_t offset;
    uint32_t size;
    uint32_t count_offset;  // data only
  };
  std::vector<Span> data;
  std::vector<Span> texts;
  std::vector<Span> runs;
};

ClearPlan MakePlan(uint32_t kind) {
  ClearPlan plan;
  std::vector<ClearPlan::Span> fixed = {{0, kTimeAndReserved, 0}};
  for (const LineField& f : LineFields(kind)) {
    if (f.form == FieldForm::kData) {
      plan.data.push_back({f.offset, f.size, f.count_offset});
    } else if (f.form == FieldForm::kText) {
      plan.texts.push_back({f.offset, f.size, 0});
    } else if (f.size != 0) {
      fixed.push_back({f.offset, f.size, 0});
    }
  }
  std::sort(fixed.begin(), fixed.end(),
            [](const ClearPlan::Span& a, const ClearPlan::Span& b) { return a.offset < b.offset; });
  auto variable_between = [&](uint32_t from, uint32_t to) {
    for (const auto* list : {&plan.data, &plan.texts}) {
      for (const ClearPlan::Span& v : *list) {
        if (v.offset < to && v.offset + v.size > from) return true;
      }
    }
    return false;
  };
  for (const ClearPlan::Span& f : fixed) {
    if (!plan.runs.empty()) {
      ClearPlan::Span& last = plan.runs.back();
      const uint32_t end = last.offset + last.size;
      if (f.offset <= end || !variable_between(end, f.offset)) {
        last.size = std::max(end, f.offset + f.size) - last.offset;
        continue;
      }
    }
    plan.runs.push_back(f);
  }
  return plan;
}

const ClearPlan& PlanOf(uint32_t kind) {
  static const ClearPlan plans[kLvKindCount] = {MakePlan(0), MakePlan(1), MakePlan(2), MakePlan(3),
                                                 MakePlan(4)};
  return plans[kind];
}

}  // namespace

void ClearUsedBytes(uint32_t kind, void* record, const FieldLengths* known) {
  if (kind >= kLvKindCount) return;
  const ClearPlan& plan = PlanOf(kind);
  auto* bytes = static_cast<uint8_t*>(record);
  // The data first: its count is one of the fixed fields.
  for (const ClearPlan::Span& d : plan.data) {
    uint32_t count;
    std::memcpy(&count, bytes + d.count_offset, sizeof count);
    std::memset(bytes + d.offset, 0, std::min<size_t>(count, d.size));
  }
  if (known != nullptr) {
    for (size_t i = 0; i < plan.texts.size(); ++i) {
      if (known->text[i] != 0) std::memset(bytes + plan.texts[i].offset, 0, known->text[i]);
    }
  } else {
    for (const ClearPlan::Span& t : plan.texts) {
      char* text = reinterpret_cast<char*>(bytes + t.offset);
      if (text[0] == '\0') continue;
      const void* nul = std::memchr(text, '\0', t.size);
      std::memset(text, 0,
                  nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text)
                                 : t.size);
    }
  }
  for (const ClearPlan::Span& r : plan.runs) std::memset(bytes + r.offset, 0, r.size);
}

}  // namespace lorvan::logfile
