// The library's handler for calls of pure virtual operations, used by every
// interface of the library in place of the language runtime's: the message
// goes to the diagnostic sink, then the debugger breaks in the calling
// thread; if execution goes on after the break, the handler returns.
#include "service/pure_call.h"

#include <cstdlib>

#include "debuglog/diagnostic_sink.h"
#include "platform/platform.h"

namespace lorvan {

void HandlePureCall() {
  diag::Report("Lorvan: pure function exception.");
  platform::DebugBreakHere();
}

namespace {

#if defined(_WIN32)
void __cdecl PureCallHandler() { HandlePureCall(); }

// Code built with the Microsoft runtime's conventions calls _purecall,
// which goes to the handler installed here at load.
struct InstallPureCallHandler {
  InstallPureCallHandler() { _set_purecall_handler(&PureCallHandler); }
};
const InstallPureCallHandler g_install_pure_call_handler;
#endif

}  // namespace
}  // namespace lorvan

// The compiler fills the slots of pure virtual operations with this function.
extern "C" void __cxa_pure_virtual() { lorvan::HandlePureCall(); }
