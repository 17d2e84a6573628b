// Csect: a recursive critical section that takes part in the lock-order
// bookkeeping of csect_ordering.cc.
#include "lorvan/csect.h"

#include "platform/platform_csect.h"
#include "sync/csect_ordering.h"

static_assert(Csect::kOsLockSize >= lorvan::platform::kSectionLockStorage, "section lock storage");

Csect::Csect() : Csect(nullptr, 0) {}

Csect::Csect(const char* file, LvULong line)
    : context_file_(file),
      context_line_(line),
      slot_(lorvan::sync::kNoSlot),
      hold_count_(0),
      owner_link_{this, &owner_link_, &owner_link_},
      registry_link_{this, &registry_link_, &registry_link_},
      last_entry_file_(nullptr),
      last_entry_line_(0) {
  CsectOrdering::Construct(*this);
}

Csect::~Csect() { CsectOrdering::Destroy(*this); }

void Csect::Enter(const char* file, LvULong line) { CsectOrdering::Enter(*this, file, line); }

void Csect::Leave() { CsectOrdering::Leave(*this); }

// Takes no lock: the names are plain pointers, set before the section is
// shared.
void Csect::SetContext(const char* file, LvULong line) {
  context_file_ = file;
  context_line_ = line;
}

void Csect::ClearOrdering() { CsectOrdering::ClearOrdering(*this); }
