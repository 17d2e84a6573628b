// Narrow <-> wide conversions of record texts, and the turning of a host
// text of undeclared encoding (UTF-8 or the system ANSI code page) into
// UTF-8.
#ifndef LORVAN_SERVICE_TEXT_CONVERSION_H_
#define LORVAN_SERVICE_TEXT_CONVERSION_H_

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace lorvan {

// Thrown when wide text cannot be encoded as UTF-8.
class ToAnsiException : public std::exception {
 public:
  const char* what() const noexcept override;
};

// Thrown when a narrow text cannot be decoded; the message names the text.
class ToUnicodeException : public std::exception {
 public:
  explicit ToUnicodeException(const char* text);
  ToUnicodeException(const ToUnicodeException& other);
  ToUnicodeException& operator=(const ToUnicodeException& other);
  ~ToUnicodeException() override;
  const char* what() const noexcept override;

 private:
  std::string message_;
};

// Decodes NUL-terminated UTF-8 (not null).  Invalid sequences are replaced.
std::u16string Utf8ToWide(const char* text);
// Decodes NUL-terminated text in the system ANSI code page (not null).
std::u16string AnsiToWide(const char* text);
// Encodes NUL-terminated wide text as UTF-8.
std::string WideToUtf8(const char16_t* text);

// The text in UTF-8: returned unchanged when it is valid UTF-8, else
// decoded as ANSI and re-encoded.  Null gives the empty string.
std::string NormalizeToUtf8(const char* text);

// The first `limit` bytes of NormalizeToUtf8's result, copied only when
// they must be: valid UTF-8, the common case, is answered with the text's
// own bytes; other text is converted into `*converted`, which then holds
// the bytes answered.  Null gives an empty text.  The text is measured
// once.  Throws as NormalizeToUtf8.
std::string_view NormalizeToUtf8Prefix(const char* text, size_t limit, std::string* converted);

// NormalizeToUtf8 straight into a text field of `width` bytes (at least 1):
// the first width-1 bytes of the result, then a NUL; bytes after the NUL
// are left as they are.  Returns the number of bytes stored before the NUL.
// Work is linear in the text's length: valid UTF-8, the common case, is
// copied as it stands without a conversion.  Throws as NormalizeToUtf8.
size_t NormalizeToUtf8Field(char* field, size_t width, const char* text);
template <size_t N>
size_t NormalizeToUtf8Field(char (&field)[N], const char* text) {
  return NormalizeToUtf8Field(field, N, text);
}

// True when bytes[0..length) are well-formed UTF-8: no overlong forms, no
// surrogates, nothing above U+10FFFF, no sequence cut short.  Exactly the
// texts whose round trip through wide text gives back the same bytes.
bool IsWellFormedUtf8(const char* bytes, size_t length);

// Test seam: makes every size query of one direction answer 0, so that the
// conversions throw as they would for text the system cannot convert.
enum class ConversionFault { kNone, kDecode, kEncode };
void SetConversionFaultForTesting(ConversionFault fault);

}  // namespace lorvan

#endif  // LORVAN_SERVICE_TEXT_CONVERSION_H_
