// The handler for calls of pure virtual operations.
#ifndef LORVAN_SERVICE_PURE_CALL_H_
#define LORVAN_SERVICE_PURE_CALL_H_

namespace lorvan {

// Sends "Lorvan: pure function exception." to the diagnostic sink, then
// breaks into the debugger in the calling thread; returns if execution goes
// on after the break.  __cxa_pure_virtual (and _purecall on Windows) land
// here.
void HandlePureCall();

}  // namespace lorvan

#endif  // LORVAN_SERVICE_PURE_CALL_H_
