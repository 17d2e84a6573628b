// The per-thread slot of Csect on Windows: one fiber-local index, taken on
// first need and kept for the life of the process (the module is pinned,
// see TakeIndex).  Its callback runs on the ending thread, after the
// thread's own code, with the slot's value.
#include "platform/win32/windows_headers.h"

#include <atomic>

#include "platform/platform_csect.h"

namespace lorvan::platform {
namespace {

std::atomic<void (*)(void*)> g_on_exit{nullptr};

void NTAPI AtThreadEnd(void* value) {
  void (*on_exit)(void*) = g_on_exit.load(std::memory_order_acquire);
  if (value != nullptr && on_exit != nullptr) on_exit(value);
}

DWORD TakeIndex() {
  // The callback must outlive every thread that has a value in the slot,
  // so the module that holds it stays loaded from now on: a FreeLibrary of
  // the DLL leaves it mapped instead of leaving threads to call into
  // unmapped code when they end.
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                          reinterpret_cast<LPCWSTR>(&AtThreadEnd), &self)) {
    return FLS_OUT_OF_INDEXES;  // not pinned: no slot, and the thread_local fallback serves
  }
  return FlsAlloc(&AtThreadEnd);
}

// Taken once, on first need; later calls read it with no call of their own.
DWORD Index() {
  static const DWORD index = TakeIndex();
  return index;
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
