// The three lock-order reports.  They are built and queued to the debug log
// while the ordering lock is held; the debug log takes no Csect.
#include <new>

#include "lorvan/debuglog.h"
#include "sync/csect_ordering.h"

using lorvan::sync::kAfter;
using lorvan::sync::kBefore;
using lorvan::sync::kNoSlot;
namespace detail = lorvan::sync::detail;

namespace {

uint32_t DecimalDigits(uint32_t value) {
  uint32_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

void AppendSpaces(outputstr& out, uint32_t count) {
  static const char kSpaces[] = "                ";
  while (count > 0) {
    const uint32_t chunk = count < 16 ? count : 16;
    out.append(kSpaces, chunk);
    count -= chunk;
  }
}

// value in decimal, right-aligned in width.
void AppendAligned(outputstr& out, uint32_t value, uint32_t width) {
  const uint32_t digits = DecimalDigits(value);
  if (digits < width) AppendSpaces(out, width - digits);
  out.append_number(value);
}

// Queues a report; a report that cannot be built for lack of memory is
// dropped, and the lock goes on as it would have without it.
template <typename Build>
void Send(Build build) {
  try {
    outputstr text;
    build(text);
    DbgLog(text, 1);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

void CsectOrdering::SectionLine(outputstr& out, const Csect& section, uint32_t width, const char* file,
                                LvULong line) {
  if (section.slot_ == kNoSlot) {
    out.append(" ?");
  } else {
    AppendAligned(out, section.slot_, width);
  }
  out.append(" ");
  out.append(file);
  out.append("(");
  out.append_number(line);
  out.append(")\n");
}

void CsectOrdering::ReportDeletingOwned(const Csect& section) {
  Send([&](outputstr& text) {
    text.append("DeletingOwnedSectionError: ");
    SectionLine(text, section, 0, section.context_file_, section.context_line_);
  });
}

void CsectOrdering::ReportReleasingNotOwned(const Csect& section) {
  Send([&](outputstr& text) {
    text.append("ReleasingNotOwnedSectionError: ");
    if (section.registry_link_.next != &section.registry_link_) {
      SectionLine(text, section, 0, section.context_file_, section.context_line_);
    } else {
      text.append("section is gone\n");
    }
  });
}

void CsectOrdering::ReportOrderingError(const Csect& asking, const char* file, LvULong line,
                                        const CsectLink* owned) {
  Send([&](outputstr& text) {
    const CsectLink* registry = &detail::g_registry;
    // Width: the digits of the largest slot in the registry (its last one).
    const uint32_t largest = registry->prev != registry ? registry->prev->section->slot_ : 0;
    const uint32_t width = DecimalDigits(largest);
    const uint32_t pad = width - 1;

    text.append("SectionOrderingError\nList:\n");
    for (const CsectLink* p = registry->next; p != registry; p = p->next) {
      SectionLine(text, *p->section, width, p->section->context_file_, p->section->context_line_);
    }

    const uint32_t n = detail::g_slot_count;
    text.append("Matrix:\n ");
    AppendSpaces(text, pad);
    for (uint32_t j = 0; j < n; ++j) {
      text.append(" ");
      AppendAligned(text, j, width);
    }
    text.append("\n");
    for (uint32_t i = 0; i < n; ++i) {
      AppendAligned(text, i, width);
      for (uint32_t j = 0; j < n; ++j) {
        text.append(" ");
        AppendSpaces(text, pad);
        const uint8_t cell = detail::Cell(i, j);
        text.append(cell == kBefore ? "<" : cell == kAfter ? ">" : "?");
      }
      text.append("\n");
    }

    text.append("Asking: ");
    text.append_number(asking.slot_);
    text.append(" ");
    text.append(file);
    text.append("(");
    text.append_number(line);
    text.append(")\n");

    text.append("Owns: \n");
    for (const CsectLink* p = owned->next; p != owned; p = p->next) {
      SectionLine(text, *p->section, width, p->section->last_entry_file_, p->section->last_entry_line_);
    }
  });
}
