// Code-page conversion on Windows: the system's own calls, flags 0.
#include "platform/win32/windows_headers.h"

#include "platform/codepage.h"

namespace lorvan::platform {

// Converts text between a code page and UTF-16 by passing each call to the system and returning
// its count, 0 meaning failure; this assertion is what lets char16_t pointers be passed on as
// wchar_t pointers.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide text is UTF-16 on Windows");

// An `output_units` of 0 writes nothing and returns the number of units needed.
int MultiByteToWide(uint32_t code_page, const char* input, int input_length, char16_t* output,
                    int output_units) {
  return MultiByteToWideChar(code_page, 0, input, input_length,
                             reinterpret_cast<wchar_t*>(output), output_units);
}

int WideToMultiByte(uint32_t code_page, const char16_t* input, int input_length, char* output,
                    int output_bytes) {
  return WideCharToMultiByte(code_page, 0, reinterpret_cast<const wchar_t*>(input), input_length,
                             output, output_bytes, nullptr, nullptr);
}

uint32_t AnsiCodePage() { return GetACP(); }

}  // namespace lorvan::platform
