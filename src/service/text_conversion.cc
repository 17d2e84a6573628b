// Text conversion of record fields.  Each conversion asks for the size of
// its result first (the input's NUL counted), so that a size of 0 fails
// before anything is allocated, then converts into a buffer of that size.
#include "service/text_conversion.h"

#include <atomic>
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

}  // namespace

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

std::string NormalizeToUtf8(const char* text) {
  if (text == nullptr) return std::string();
  std::string round_trip = WideToUtf8(Utf8ToWide(text).c_str());
  const size_t length = std::strlen(text);
  if (round_trip.size() == length && std::memcmp(round_trip.data(), text, length) == 0) {
    return round_trip;
  }
  return WideToUtf8(AnsiToWide(text).c_str());
}

void SetConversionFaultForTesting(ConversionFault fault) {
  g_fault.store(fault, std::memory_order_relaxed);
}

}  // namespace lorvan
