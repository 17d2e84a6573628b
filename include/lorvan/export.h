// Symbol visibility and the fixed-width types shared by the whole public interface.
#ifndef LORVAN_EXPORT_H_
#define LORVAN_EXPORT_H_

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#  if defined(LORVAN_BUILDING)
#    define LORVAN_API __declspec(dllexport)
#  else
#    define LORVAN_API __declspec(dllimport)
#  endif
#else
#  define LORVAN_API __attribute__((visibility("default")))
#endif

// The interface was first defined for 64-bit Windows, where long is 32 bits.
// These names keep both builds at the same widths.
typedef uint32_t LvULong;  // Windows "unsigned long"
typedef int32_t LvLong;    // Windows "long"

#endif  // LORVAN_EXPORT_H_
