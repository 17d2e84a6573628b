// Csect as a plain recursive lock.  The lock-order bookkeeping builds on
// this: every Enter and Leave passes through here.
#include "lorvan/csect.h"

#include "platform/platform.h"

static_assert(Csect::kOsLockSize >= lorvan::platform::kOsLockStorage, "OS lock storage");

Csect::Csect() : Csect(nullptr, 0) {}

Csect::Csect(const char* file, LvULong line)
    : context_file_(file),
      context_line_(line),
      slot_(0xFFFFFFFFu),
      hold_count_(0),
      owner_link_{this, &owner_link_, &owner_link_},
      registry_link_{this, &registry_link_, &registry_link_},
      last_entry_file_(nullptr),
      last_entry_line_(0) {
  lorvan::platform::OsLockInit(os_lock_);
}

Csect::~Csect() { lorvan::platform::OsLockDestroy(os_lock_); }

void Csect::Enter(const char* file, LvULong line) {
  lorvan::platform::OsLockEnter(os_lock_);
  if (++hold_count_ == 1) {
    last_entry_file_ = file;
    last_entry_line_ = line;
  }
}

void Csect::Leave() {
  --hold_count_;
  lorvan::platform::OsLockLeave(os_lock_);
}

void Csect::SetContext(const char* file, LvULong line) {
  context_file_ = file;
  context_line_ = line;
}

void Csect::ClearOrdering() {}
