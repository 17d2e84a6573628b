/*
 * Walks text of unknown encoding from front to back and copies it out with the unprintable parts
 * escaped. Utf8SequenceLength decides at each non-ASCII byte whether a whole sequence starts
 * there; JsonString, QuotedText and IsValidUtf8 all rest on it, so they agree on what is valid.
 * Each round moves on by at least one byte, or returns, so the loops end on any input.
 */
#include "text_escape.h"

#include "logfile/hex_digits.h"

namespace lorvan::tool {
namespace {

namespace hex = logfile::hex;

void AppendEscapedByte(std::string* out, const char* prefix, unsigned char c) {
  out->append(prefix);
  out->append(hex::kPairs.digits[c], 2);
}

}  // namespace

size_t Utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  // Bounds for the second byte only, which is where a bad three- or four-byte form shows. E0 80 80
  // is refused because 0x80 is below the 0xA0 set for lead E0.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 are left out, as they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid; this check also keeps the reads
  // below in bounds.
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = Utf8SequenceLength(text.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string JsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      AppendEscapedByte(&out, "\\u00", c);
      ++i;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (const size_t n = Utf8SequenceLength(text.substr(i)); n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out.append("\\ufffd");
      ++i;
    }
  }
  out.push_back('"');
  return out;
}

std::string QuotedText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Escaping the backslash keeps the output unambiguous: a literal \x80 in the text prints as
    // \\x80, while the byte 0x80 prints as \x80.
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (c == '\t' || c == '\r' || c == '\n') {
      out.push_back('\\');
      out.push_back(c == '\t' ? 't' : c == '\r' ? 'r' : 'n');
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      AppendEscapedByte(&out, "\\x", c);
      ++i;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (const size_t n = Utf8SequenceLength(text.substr(i)); n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      AppendEscapedByte(&out, "\\x", c);
      ++i;
    }
  }
  out.push_back('"');
  return out;
}

std::string HexBytes(const void* data, size_t count) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Sized up front because PutBytes writes two characters a byte straight into the buffer.
  std::string out(count * 2, '\0');
  hex::PutBytes(out.data(), bytes, count);
  return out;
}

}  // namespace lorvan::tool
