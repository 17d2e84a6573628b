// Text conversion of record fields.  Each conversion asks for the size of
// its result first (the input's NUL counted), so that a size of 0 fails
// before anything is allocated, then converts into a buffer of that size.
#include "service/text_conversion.h"

#include <atomic>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "platform/codepage.h"

namespace lorvan {
namespace {

std::atomic<ConversionFault> g_fault{ConversionFault::kNone};

std::u16string ToWide(uint32_t code_page, const char* text) {
  const int units = g_fault.load(std::memory_order_relaxed) == ConversionFault::kDecode
                        ? 0
                        : platform::MultiByteToWide(code_page, text, -1, nullptr, 0);
  if (units <= 0) throw ToUnicodeException(text);
  std::u16string wide(static_cast<size_t>(units), u'\0');
  platform::MultiByteToWide(code_page, text, -1, wide.data(), units);
  wide.resize(static_cast<size_t>(units) - 1);  // the converted terminator
  return wide;
}

// Valid UTF-8 round-trips unchanged, so its conversion can be skipped -
// unless a test has made the conversions fail, or the text is too long for
// the conversion calls' int lengths (they would fail and must throw).
bool PassesUnchanged(const char* text, size_t length) {
  return g_fault.load(std::memory_order_relaxed) == ConversionFault::kNone &&
         length < static_cast<size_t>(INT_MAX) && IsWellFormedUtf8(text, length);
}

constexpr uint64_t kHighBits = 0x8080808080808080ull;

}  // namespace

bool IsWellFormedUtf8(const char* bytes, size_t length) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0;
  while (i < length) {
    // ASCII 32 bytes at a time, then eight.
    while (length - i >= 32) {
      uint64_t words[4];
      std::memcpy(words, in + i, sizeof words);
      if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) break;
      i += 32;
    }
    if (length - i >= 8) {
      uint64_t word;
      std::memcpy(&word, in + i, sizeof word);
      const uint64_t high = word & kHighBits;
      if (high == 0) {
        i += 8;
        continue;
      }
      // On to the first byte of the eight that is not ASCII.
      const int before = std::endian::native == std::endian::little ? std::countr_zero(high)
                                                                     : std::countl_zero(high);
      i += static_cast<size_t>(before / 8);
    }
    const unsigned char lead = in[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t needed;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) low = 0xA0;   // overlong below
      if (lead == 0xED) high = 0x9F;  // surrogates above
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) low = 0x90;   // overlong below
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;  // a continuation byte, C0, C1 or F5-FF
    }
    if (length - i - 1 < needed) return false;
    if (in[i + 1] < low || in[i + 1] > high) return false;
    for (size_t k = 2; k <= needed; ++k) {
      if ((in[i + k] & 0xC0) != 0x80) return false;
    }
    i += needed + 1;
  }
  return true;
}

const char* ToAnsiException::what() const noexcept { return "Error converting string to ANSI"; }

ToUnicodeException::ToUnicodeException(const char* text) {
  std::ostringstream message;
  message << "Error converting string to Unicode: " << (text != nullptr ? text : "");
  message_ = message.str();
}

ToUnicodeException::ToUnicodeException(const ToUnicodeException& other)
    : std::exception(other), message_(other.message_) {}

ToUnicodeException& ToUnicodeException::operator=(const ToUnicodeException& other) {
  message_ = other.message_;
  return *this;
}

ToUnicodeException::~ToUnicodeException() = default;

const char* ToUnicodeException::what() const noexcept { return message_.c_str(); }

std::u16string Utf8ToWide(const char* text) { return ToWide(platform::kCodePageUtf8, text); }

std::u16string AnsiToWide(const char* text) { return ToWide(platform::kCodePageAnsi, text); }

std::string WideToUtf8(const char16_t* text) {
  const int bytes = g_fault.load(std::memory_order_relaxed) == ConversionFault::kEncode
                        ? 0
                        : platform::WideToMultiByte(platform::kCodePageUtf8, text, -1, nullptr, 0);
  if (bytes <= 0) throw ToAnsiException();
  std::string narrow(static_cast<size_t>(bytes), '\0');
  platform::WideToMultiByte(platform::kCodePageUtf8, text, -1, narrow.data(), bytes);
  narrow.resize(static_cast<size_t>(bytes) - 1);
  return narrow;
}

namespace {

// NormalizeToUtf8 of a text of `length` bytes that did not pass unchanged:
// the round trip through wide text decides.
std::string Converted(const char* text, size_t length) {
  std::string round_trip = WideToUtf8(Utf8ToWide(text).c_str());
  if (round_trip.size() == length && std::memcmp(round_trip.data(), text, length) == 0) {
    return round_trip;
  }
  return WideToUtf8(AnsiToWide(text).c_str());
}

}  // namespace

std::string NormalizeToUtf8(const char* text) {
  if (text == nullptr) return std::string();
  const size_t length = std::strlen(text);
  if (PassesUnchanged(text, length)) return std::string(text, length);
  return Converted(text, length);
}

std::string_view NormalizeToUtf8Prefix(const char* text, size_t limit, std::string* converted) {
  if (text == nullptr) return {};
  const size_t length = std::strlen(text);
  if (PassesUnchanged(text, length)) return {text, length < limit ? length : limit};
  *converted = Converted(text, length);
  return {converted->data(), converted->size() < limit ? converted->size() : limit};
}

size_t NormalizeToUtf8Field(char* field, size_t width, const char* text) {
  std::string converted;
  const std::string_view prefix = NormalizeToUtf8Prefix(text, width - 1, &converted);
  if (!prefix.empty()) std::memcpy(field, prefix.data(), prefix.size());
  field[prefix.size()] = '\0';
  return prefix.size();
}

void SetConversionFaultForTesting(ConversionFault fault) {
  g_fault.store(fault, std::memory_order_relaxed);
}

}  // namespace lorvan
