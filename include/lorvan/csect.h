// Csect: the library's recursive critical section with lock-order diagnostics.
//
// Every lock of the library is a Csect entered with its call site's file and
// line.  Out-of-order locking, releasing a section that is not held and
// destroying or resetting a held section are reported to the debug log.
// The strings given as files are held by pointer and must outlive the section.
#ifndef LORVAN_CSECT_H_
#define LORVAN_CSECT_H_

#include "lorvan/export.h"

class Csect;

// A node of one of the two intrusive lists a section belongs to.
struct CsectLink {
  Csect* section;
  CsectLink* next;
  CsectLink* prev;
};

class LORVAN_API Csect {
 public:
  Csect();
  Csect(const char* file, LvULong line);
  ~Csect();

  Csect(const Csect&) = delete;
  Csect& operator=(const Csect&) = delete;

  void Enter(const char* file, LvULong line);
  void Leave();
  void SetContext(const char* file, LvULong line);
  void ClearOrdering();

  // Storage for the OS lock (a CRITICAL_SECTION on Windows, the library's
  // own lock word elsewhere).  Large enough for either.
  static constexpr size_t kOsLockSize = 64;

  // Read-only views, for the library's diagnostics and tests.
  const char* context_file() const { return context_file_; }
  LvULong context_line() const { return context_line_; }
  uint32_t slot() const { return slot_; }
  uint32_t hold_count() const { return hold_count_; }

 private:
  friend class CsectOrdering;

  alignas(16) unsigned char os_lock_[kOsLockSize];
  const char* context_file_;
  LvULong context_line_;
  uint32_t slot_;
  uint32_t hold_count_;
  CsectLink owner_link_;
  CsectLink registry_link_;
  const char* last_entry_file_;
  LvULong last_entry_line_;
};

// Enters a section for the life of the guard.  Used inside the library; the
// host may use it too.
class CsectGuard {
 public:
  CsectGuard(Csect& section, const char* file, LvULong line) : section_(section) {
    section_.Enter(file, line);
  }
  ~CsectGuard() { section_.Leave(); }
  CsectGuard(const CsectGuard&) = delete;
  CsectGuard& operator=(const CsectGuard&) = delete;

 private:
  Csect& section_;
};

#endif  // LORVAN_CSECT_H_
