// The per-thread slot of Csect on Windows: one fiber-local index, taken on
// first need and kept for the life of the process.  Its callback runs on
// the ending thread, after the thread's own code, with the slot's value.
#include "platform/win32/windows_headers.h"

#include <atomic>

#include "platform/platform_csect.h"

namespace lorvan::platform {
namespace {

std::atomic<void (*)(void*)> g_on_exit{nullptr};
DWORD g_index = FLS_OUT_OF_INDEXES;
INIT_ONCE g_index_once = INIT_ONCE_STATIC_INIT;

void NTAPI AtThreadEnd(void* value) {
  void (*on_exit)(void*) = g_on_exit.load(std::memory_order_acquire);
  if (value != nullptr && on_exit != nullptr) on_exit(value);
}

BOOL CALLBACK TakeIndex(PINIT_ONCE, PVOID, PVOID*) {
  g_index = FlsAlloc(&AtThreadEnd);
  return TRUE;
}

DWORD Index() {
  InitOnceExecuteOnce(&g_index_once, &TakeIndex, nullptr, nullptr);
  return g_index;
}

}  // namespace

void* ThreadSlotGet() {
  const DWORD index = Index();
  return index == FLS_OUT_OF_INDEXES ? nullptr : FlsGetValue(index);
}

bool ThreadSlotSet(void* value, void (*on_exit)(void*)) {
  const DWORD index = Index();
  if (index == FLS_OUT_OF_INDEXES) return false;
  g_on_exit.store(on_exit, std::memory_order_release);
  return FlsSetValue(index, value) != FALSE;
}

}  // namespace lorvan::platform
