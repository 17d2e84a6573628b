// <windows.h> for the platform layer's Windows files, without the macros
// that would rename the layer's own functions.
#ifndef LORVAN_PLATFORM_WIN32_WINDOWS_HEADERS_H_
#define LORVAN_PLATFORM_WIN32_WINDOWS_HEADERS_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// platform::CreateEvent is the layer's own name; the A call is named directly.
#undef CreateEvent

#endif  // LORVAN_PLATFORM_WIN32_WINDOWS_HEADERS_H_
