// Conversion between narrow code pages and wide (UTF-16) text, with the
// contract of MultiByteToWideChar / WideCharToMultiByte called with flags 0.
//
// Windows calls those functions.  The POSIX build has its own codec: UTF-8
// (invalid sequences become U+FFFD, one per maximal ill-formed subpart, and
// lone surrogates encode as U+FFFD) and Windows-1252 as the ANSI code page.
#ifndef LORVAN_PLATFORM_CODEPAGE_H_
#define LORVAN_PLATFORM_CODEPAGE_H_

#include <cstdint>

namespace lorvan::platform {

constexpr uint32_t kCodePageAnsi = 0;      // CP_ACP, the system ANSI code page
constexpr uint32_t kCodePageUtf8 = 65001;  // CP_UTF8

// MultiByteToWideChar(code_page, 0, input, input_length, output, output_units).
// input_length -1: `input` is NUL-terminated and the terminator is
// converted too.  output_units 0: nothing is written and the result is the
// number of wide units the conversion needs.  Otherwise the result is the
// number of units written.  0 on any failure (input_length 0, a buffer too
// small, a code page the build cannot convert).
int MultiByteToWide(uint32_t code_page, const char* input, int input_length, char16_t* output,
                    int output_units);

// WideCharToMultiByte(code_page, 0, input, input_length, output,
// output_bytes, null, null), with the same conventions.
int WideToMultiByte(uint32_t code_page, const char16_t* input, int input_length, char* output,
                    int output_bytes);

// GetACP: the code page that kCodePageAnsi stands for (1252 on POSIX).
uint32_t AnsiCodePage();

}  // namespace lorvan::platform

#endif  // LORVAN_PLATFORM_CODEPAGE_H_
