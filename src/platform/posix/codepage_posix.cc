// Code-page conversion on POSIX: our own UTF-8 / UTF-16 codec and the
// Windows-1252 table, answering like the Windows calls with flags 0.
#include <climits>
#include <cstddef>
#include <cstring>

#include "platform/codepage.h"

namespace lorvan::platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Windows-1252 bytes 80-9F.  The five bytes the code page leaves undefined
// (81, 8D, 8F, 90, 9D) map to the C1 control of the same value, as the
// Windows table does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Collects output units: counts them while `out` is null, else writes them
// and fails once `capacity` is exceeded.
template <typename Unit>
class Output {
 public:
  Output(Unit* out, int capacity) : out_(out), capacity_(capacity) {}
  void Put(Unit unit) {
    if (count_ == INT_MAX) {  // the result would not fit the call's int
      overflow_ = true;
      return;
    }
    if (out_ != nullptr) {
      if (count_ >= capacity_) {
        overflow_ = true;
        return;
      }
      out_[count_] = unit;
    }
    ++count_;
  }
  // The call's result: the count, or 0 when the buffer was too small.
  int Result() const { return overflow_ ? 0 : count_; }

 private:
  Unit* out_;
  int capacity_;
  int count_ = 0;
  bool overflow_ = false;
};

void PutCodePoint(Output<char16_t>& out, uint32_t code_point) {
  if (code_point < 0x10000) {
    out.Put(static_cast<char16_t>(code_point));
  } else {
    code_point -= 0x10000;
    out.Put(static_cast<char16_t>(0xD800 + (code_point >> 10)));
    out.Put(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
  }
}

// Decodes UTF-8.  An ill-formed sequence becomes one U+FFFD for each
// maximal subpart: a lead byte with the continuation bytes that could still
// complete it.  The byte that breaks a sequence is decoded afresh.
void DecodeUtf8(const unsigned char* in, size_t length, Output<char16_t>& out) {
  size_t i = 0;
  while (i < length) {
    const unsigned char lead = in[i];
    if (lead < 0x80) {
      out.Put(lead);
      ++i;
      continue;
    }
    size_t needed;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    uint32_t code_point;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
      code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      code_point = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      code_point = lead & 0x07;
      if (lead == 0xF0) low = 0x90;   // no overlong forms
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      out.Put(kReplacement);  // a continuation byte, C0, C1 or F5-FF
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool complete = true;
    for (size_t k = 0; k < needed; ++k, ++j) {
      const unsigned char next = j < length ? in[j] : 0;
      const unsigned char min = k == 0 ? low : 0x80;
      const unsigned char max = k == 0 ? high : 0xBF;
      if (j >= length || next < min || next > max) {
        complete = false;
        break;
      }
      code_point = (code_point << 6) | (next & 0x3F);
    }
    if (complete) {
      PutCodePoint(out, code_point);
    } else {
      out.Put(kReplacement);
    }
    i = j;
  }
}

void DecodeCp1252(const unsigned char* in, size_t length, Output<char16_t>& out) {
  for (size_t i = 0; i < length; ++i) {
    const unsigned char byte = in[i];
    out.Put(byte >= 0x80 && byte <= 0x9F ? kCp1252High[byte - 0x80] : static_cast<char16_t>(byte));
  }
}

void PutUtf8(Output<char>& out, uint32_t code_point) {
  auto put = [&out](uint32_t byte) { out.Put(static_cast<char>(static_cast<unsigned char>(byte))); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    put(0xC0 | (code_point >> 6));
    put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    put(0xE0 | (code_point >> 12));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else {
    put(0xF0 | (code_point >> 18));
    put(0x80 | ((code_point >> 12) & 0x3F));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  }
}

// Encodes UTF-16 as UTF-8; a surrogate without its partner becomes U+FFFD.
void EncodeUtf8(const char16_t* in, size_t length, Output<char>& out) {
  for (size_t i = 0; i < length; ++i) {
    const uint32_t unit = in[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      PutUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (in[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      PutUtf8(out, kReplacement);
    } else {
      PutUtf8(out, unit);
    }
  }
}

// Windows-1252 encoding: each unit that the code page holds becomes its
// byte, every other unit (surrogates included) the default character '?'.
void EncodeCp1252(const char16_t* input, size_t length, Output<char>& out) {
  for (size_t i = 0; i < length; ++i) {
    const char16_t unit = input[i];
    char byte = '?';
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
      byte = static_cast<char>(unit);
    } else {
      for (int k = 0; k < 32; ++k) {
        if (kCp1252High[k] == unit) {
          byte = static_cast<char>(0x80 + k);
          break;
        }
      }
    }
    out.Put(byte);
  }
}

size_t WideLength(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace

int MultiByteToWide(uint32_t code_page, const char* input, int input_length, char16_t* output,
                    int output_units) {
  if (input == nullptr || input_length == 0 || input_length < -1 || output_units < 0) return 0;
  const size_t length = input_length == -1 ? std::strlen(input) + 1 : static_cast<size_t>(input_length);
  const auto* bytes = reinterpret_cast<const unsigned char*>(input);
  Output<char16_t> out(output_units == 0 ? nullptr : output, output_units);
  if (code_page == kCodePageUtf8) {
    DecodeUtf8(bytes, length, out);
  } else if (code_page == kCodePageAnsi || code_page == 1252) {
    DecodeCp1252(bytes, length, out);
  } else {
    return 0;
  }
  return out.Result();
}

int WideToMultiByte(uint32_t code_page, const char16_t* input, int input_length, char* output,
                    int output_bytes) {
  if (input == nullptr || input_length == 0 || input_length < -1 || output_bytes < 0) return 0;
  const size_t length = input_length == -1 ? WideLength(input) + 1 : static_cast<size_t>(input_length);
  Output<char> out(output_bytes == 0 ? nullptr : output, output_bytes);
  if (code_page == kCodePageUtf8) {
    EncodeUtf8(input, length, out);
  } else if (code_page == kCodePageAnsi || code_page == 1252) {
    EncodeCp1252(input, length, out);
  } else {
    return 0;
  }
  return out.Result();
}

uint32_t AnsiCodePage() { return 1252; }

}  // namespace lorvan::platform
