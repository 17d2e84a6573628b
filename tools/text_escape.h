// Texts from log files, which may hold any byte, made safe to print: as a
// JSON string (always valid UTF-8) and as a quoted C-style string for
// people to read.
#ifndef LORVAN_TOOLS_TEXT_ESCAPE_H_
#define LORVAN_TOOLS_TEXT_ESCAPE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace lorvan::tool {

// A JSON string literal, quotes included.  Valid UTF-8 passes through;
// '"', '\\', control bytes and DEL become \u00XX (or \" and \\); every
// byte that is not part of a valid UTF-8 sequence becomes \ufffd.
std::string JsonString(std::string_view text);

// True when every byte of `text` belongs to a valid UTF-8 sequence, so
// that JsonString keeps it whole.
bool IsValidUtf8(std::string_view text);

// A double-quoted string: valid UTF-8 passes through; '"', '\\', tab,
// CR and LF become \" \\ \t \r \n; other control bytes, DEL and bytes
// outside valid UTF-8 become \xNN, so that nothing is lost.
std::string QuotedText(std::string_view text);

// Lower-case hexadecimal, two digits a byte.
std::string HexBytes(const void* data, size_t count);

// The length of the valid UTF-8 sequence at the start of `text`, or 0 when
// it does not start with one (overlong forms, surrogates and code points
// past U+10FFFF are not valid).
size_t Utf8SequenceLength(std::string_view text);

}  // namespace lorvan::tool

#endif  // LORVAN_TOOLS_TEXT_ESCAPE_H_
