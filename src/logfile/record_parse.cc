#include "logfile/record_parse.h"

#include <algorithm>
#include <cstring>

#include "logfile/line_format.h"
#include "lorvan/records.h"
#include "lorvan/result_codes.h"

namespace lorvan::logfile {
namespace {

using F = FieldForm;

constexpr size_t kMaxFields = 40;  // and at most 64: a bit each in form_ends_
constexpr size_t kNone = static_cast<size_t>(-1);
// Where the line ends in a group of a later version (an Audit marker
// other than 1), instead of a form of ShorterForms.
constexpr int kCurrent = -1;
constexpr int kLaterGroup = -2;

// The value of each byte as a lower-case hex digit, else -1: the writer
// writes no other digits.
struct DigitTable {
  int8_t value[256];
};
constexpr DigitTable MakeDigitTable() {
  DigitTable t{};
  for (int c = 0; c < 256; ++c) {
    t.value[c] = c >= '0' && c <= '9' ? static_cast<int8_t>(c - '0')
                 : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                                        : int8_t{-1};
  }
  return t;
}
constexpr DigitTable kDigitTable = MakeDigitTable();

inline int Digit(unsigned char c) { return kDigitTable.value[c]; }

inline bool IsPaddingByte(unsigned char c) { return c == '\t' || c == '\r' || c == '\0'; }

struct Span {
  uint32_t at;
  uint32_t size;
};

// One pass over a line's bytes that finds where each field lies, without
// storing anything; Store then writes the fields that were found.
class LineScan {
 public:
  LineScan(uint32_t kind, const unsigned char* bytes, size_t size)
      : kind_(kind), fields_(LineFields(kind)), forms_(ShorterForms(kind)), b_(bytes),
        size_(size), limit_(size) {
    for (const ShorterForm& f : forms_) form_ends_ |= uint64_t{1} << f.ends_after;
  }

  bool Run(bool within_slot) {
    within_slot_ = within_slot;
    if (!From(0, 0)) return false;
    return true;
  }

  void Store(void* record) const;

  uint32_t slot() const { return slot_; }
  size_t line_end() const { return line_end_; }
  bool current_form() const { return form_ == kCurrent; }
  size_t furthest() const { return furthest_; }
  const char* furthest_field() const {
    return furthest_field_ < fields_.size() ? fields_[furthest_field_].name : nullptr;
  }

 private:
  bool Fail(size_t pos, size_t field) {
    if (pos > furthest_ || !failed_) {
      furthest_ = pos;
      furthest_field_ = field;
      failed_ = true;
    }
    return false;
  }

  bool End(size_t last, size_t end, int form) {
    present_ = last + 1;
    line_end_ = end;
    form_ = form;
    return true;
  }

  // The shorter form that ends after field `i`, or kCurrent.
  int FormAfter(size_t i) const {
    if ((form_ends_ >> i & 1) == 0) return kCurrent;
    for (size_t f = 0; f < forms_.size(); ++f) {
      if (forms_[f].ends_after == i) return static_cast<int>(f);
    }
    return kCurrent;
  }

  bool CrLfAt(size_t pos) const { return pos + 2 <= limit_ && b_[pos] == '\r' && b_[pos + 1] == '\n'; }

  // The first CR LF that starts in [from, to) and ends inside the limit.
  size_t FindCrLf(size_t from, size_t to) const {
    for (size_t c = from; c < to; ++c) {
      const void* cr = std::memchr(b_ + c, '\r', to - c);
      if (cr == nullptr) return kNone;
      c = static_cast<size_t>(static_cast<const unsigned char*>(cr) - b_);
      if (c + 1 < limit_ && b_[c + 1] == '\n') return c;
    }
    return kNone;
  }

  // Lower-case hex digits in a row from `pos`, at most `most`.
  size_t Digits(size_t pos, size_t most) const {
    size_t n = 0;
    while (n < most && pos + n < limit_ && Digit(b_[pos + n]) >= 0) ++n;
    return n;
  }

  uint64_t Value(size_t pos, size_t digits) const {
    uint64_t v = 0;
    for (size_t k = 0; k < digits; ++k) v = (v << 4) | static_cast<uint64_t>(Digit(b_[pos + k]));
    return v;
  }

  // A number of exactly `width` digits, or an unpadded one of one to
  // `width` digits without leading zeros.
  bool Fixed(size_t i, size_t pos, size_t width, size_t* next) {
    if (limit_ - pos < width) return Fail(pos + Digits(pos, width), i);
    uint64_t v = 0;
    for (size_t k = 0; k < width; ++k) {
      const int d = Digit(b_[pos + k]);
      if (d < 0) return Fail(pos + k, i);
      v = (v << 4) | static_cast<uint64_t>(d);
    }
    values_[i] = v;
    *next = pos + width;
    return true;
  }
  bool Unpadded(size_t i, size_t pos, size_t width, size_t* next) {
    const size_t n = Digits(pos, width + 1);
    if (n == 0 || n > width) return Fail(pos + n, i);
    if (n > 1 && b_[pos] == '0') return Fail(pos, i);
    values_[i] = Value(pos, n);
    *next = pos + n;
    return true;
  }

  // Field `i`, which is no text and no marker, at `pos`.
  bool Field(size_t i, size_t pos, size_t* next) {
    const LineField& f = fields_[i];
    switch (f.form) {
      case F::kLength8:
      case F::kLengthUnpadded: {
        const bool ok = f.form == F::kLength8 ? Fixed(i, pos, 8, next) : Unpadded(i, pos, 8, next);
        if (!ok) return false;
        slot_ = static_cast<uint32_t>(values_[i]);
        // No writer gives a line a longer slot than the kind's longest line.
        if (slot_ > MaxLineLength(kind_)) return Fail(pos, i);
        if (within_slot_) limit_ = std::min<size_t>(size_, slot_);
        return true;
      }
      case F::kHex8:
        return Fixed(i, pos, 8, next);
      case F::kWriteTime:
      case F::kHex16:
        return Fixed(i, pos, 16, next);
      case F::kHexUnpadded32:
        return Unpadded(i, pos, 8, next);
      case F::kHexUnpadded64:
        return Unpadded(i, pos, 16, next);
      case F::kFlag8:
        if (!Fixed(i, pos, 8, next)) return false;
        return values_[i] <= 1 || Fail(pos, i);
      case F::kAddress:
        return Fixed(i, pos, 32, next);
      case F::kHexBytes16: {
        // 32 digits, or the earlier 32-bit form of one to eight.
        const size_t n = Digits(pos, 33);
        if (n != 32 && (n == 0 || n > 8)) return Fail(pos + std::min<size_t>(n, 32), i);
        if (n <= 8) values_[i] = Value(pos, n);
        *next = pos + n;
        return true;
      }
      case F::kRaw16:
        if (limit_ - pos < 16) return Fail(limit_, i);
        *next = pos + 16;
        return true;
      case F::kData: {
        size_t count_row = 0;
        while (count_row < i && fields_[count_row].offset != f.count_offset) ++count_row;
        const uint64_t count = values_[count_row];
        if (count > f.size) return Fail(spans_[count_row].at, count_row);
        if (limit_ - pos < count) return Fail(limit_, i);
        *next = pos + static_cast<size_t>(count);
        return true;
      }
      case F::kText:
      case F::kMarker:
        break;
    }
    return Fail(pos, i);
  }

  // A text of field `i` in [from, to): no NUL, room for it and its NUL.
  bool TextFits(size_t i, size_t from, size_t to) {
    const size_t room = fields_[i].size - 1;
    if (to - from > room) return Fail(from + room, i);
    if (const void* nul = std::memchr(b_ + from, '\0', to - from)) {
      return Fail(static_cast<size_t>(static_cast<const unsigned char*>(nul) - b_), i);
    }
    spans_[i] = {static_cast<uint32_t>(from), static_cast<uint32_t>(to - from)};
    return true;
  }

  bool Text(size_t i, size_t pos) {
    const int form = FormAfter(i);
    const void* tab_at = std::memchr(b_ + pos, '\t', limit_ - pos);
    if (tab_at != nullptr) {
      const size_t tab = static_cast<size_t>(static_cast<const unsigned char*>(tab_at) - b_);
      if (TextFits(i, pos, tab) && From(i + 1, tab + 1)) return true;
      if (form == kCurrent) return false;
      // An earlier line that ended in this text, followed by padding, the
      // hole of a slot never written to its end, or the next slot.
      for (size_t c = FindCrLf(pos, tab); c != kNone; c = FindCrLf(c + 1, tab)) {
        if (c + 2 == limit_ || IsPaddingByte(b_[c + 2])) {
          return TextFits(i, pos, c) && End(i, c + 2, form);
        }
      }
      return false;
    }
    if (form == kCurrent) return Fail(limit_, i);
    // The line ends in this text: with its slot when the slot ends in
    // CR LF, else at the text's first CR LF.
    if (limit_ - pos >= 2 && b_[limit_ - 2] == '\r' && b_[limit_ - 1] == '\n' &&
        TextFits(i, pos, limit_ - 2)) {
      return End(i, limit_, form);
    }
    const size_t c = FindCrLf(pos, limit_);
    if (c == kNone) return Fail(limit_, i);
    return TextFits(i, pos, c) && End(i, c + 2, form);
  }

  // An Audit marker: 1 announces the group this version knows; any other
  // number a group of a later version, which runs to the line's CR LF.
  bool Marker(size_t i, size_t pos) {
    const size_t n = Digits(pos, 9);
    if (n == 0 || n > 8) return Fail(pos + n, i);
    spans_[i] = {static_cast<uint32_t>(pos), static_cast<uint32_t>(n)};
    if (n == 1 && b_[pos] == '1') return Separator(i, pos + 1);
    if (Value(pos, n) == 1) return Fail(pos, i);  // 1 with leading zeros: no writer's
    const size_t c = FindCrLf(pos + n, limit_);
    if (c == kNone) return Fail(limit_, i);
    return End(i, c + 2, kLaterGroup);
  }

  // After field `i`, ending at `next`: a tab and the next field, the line
  // end after the last field, or the end of a shorter form.
  bool Separator(size_t i, size_t next) {
    if (i + 1 == fields_.size()) return From(i + 1, next);
    const int form = FormAfter(i);
    if (form != kCurrent && CrLfAt(next)) return End(i, next + 2, form);
    if (next >= limit_ || b_[next] != '\t') return Fail(next, i);
    return From(i + 1, next + 1);
  }

  // Fields `i` on, from `pos`.
  bool From(size_t i, size_t pos) {
    if (i == fields_.size()) return CrLfAt(pos) ? End(i - 1, pos + 2, kCurrent) : Fail(pos, i);
    if (pos > limit_) return Fail(limit_, i);
    const LineField& f = fields_[i];
    if (f.form == F::kText) return Text(i, pos);
    if (f.form == F::kMarker) return Marker(i, pos);
    size_t next = 0;
    if (!Field(i, pos, &next)) return false;
    spans_[i] = {static_cast<uint32_t>(pos), static_cast<uint32_t>(next - pos)};
    return Separator(i, next);
  }

  uint32_t kind_;
  std::span<const LineField> fields_;
  std::span<const ShorterForm> forms_;
  uint64_t form_ends_ = 0;  // bit i: a shorter form ends after field i
  const unsigned char* b_;
  size_t size_;
  size_t limit_;
  bool within_slot_ = true;
  uint32_t slot_ = 0;
  // Set for each field as it is found; nothing reads one before that.
  Span spans_[kMaxFields];
  uint64_t values_[kMaxFields];
  size_t present_ = 0;
  size_t line_end_ = 0;
  int form_ = kCurrent;
  size_t furthest_ = 0;
  size_t furthest_field_ = 0;
  bool failed_ = false;
};

template <typename T>
void Put(uint8_t* record, uint32_t offset, T value) {
  std::memcpy(record + offset, &value, sizeof value);
}

void LineScan::Store(void* out) const {
  auto* record = static_cast<uint8_t*>(out);
  for (size_t i = 0; i < present_; ++i) {
    const LineField& f = fields_[i];
    const unsigned char* at = b_ + spans_[i].at;
    switch (f.form) {
      case F::kLength8:
      case F::kLengthUnpadded:
      case F::kMarker:
        break;
      case F::kWriteTime:
      case F::kHex16:
      case F::kHexUnpadded64:
        Put<uint64_t>(record, f.offset, values_[i]);
        break;
      case F::kHex8:
      case F::kHexUnpadded32:
        Put<uint32_t>(record, f.offset, static_cast<uint32_t>(values_[i]));
        break;
      case F::kFlag8:
        Put<uint8_t>(record, f.offset, static_cast<uint8_t>(values_[i]));
        break;
      case F::kText:
        std::memcpy(record + f.offset, at, spans_[i].size);
        record[f.offset + spans_[i].size] = '\0';
        break;
      case F::kData:
        std::memcpy(record + f.offset, at, spans_[i].size);
        break;
      case F::kRaw16:
        std::memcpy(record + f.offset, at, 16);
        break;
      case F::kHexBytes16:
        if (spans_[i].size == 32) {
          for (size_t k = 0; k < 16; ++k) {
            record[f.offset + k] = static_cast<uint8_t>(Digit(at[2 * k]) << 4 | Digit(at[2 * k + 1]));
          }
        } else {  // the earlier 32-bit form, little-endian in the first four bytes
          std::memset(record + f.offset, 0, 16);
          for (size_t k = 0; k < 4; ++k) {
            record[f.offset + k] = static_cast<uint8_t>(values_[i] >> (8 * k));
          }
        }
        break;
      case F::kAddress:
        for (size_t k = 0; k < 8; ++k) {
          uint16_t v = 0;
          for (size_t d = 0; d < 4; ++d) v = static_cast<uint16_t>(v << 4 | Digit(at[4 * k + d]));
          Put<uint16_t>(record, f.offset + static_cast<uint32_t>(2 * k), v);
        }
        break;
    }
  }
  if (form_ < 0) return;
  const ShorterForm& form = forms_[static_cast<size_t>(form_)];
  for (size_t i = form.clear_from; i < form.clear_to; ++i) {
    const LineField& f = fields_[i];
    switch (f.form) {
      case F::kHex8:
      case F::kHexUnpadded32:
        Put<uint32_t>(record, f.offset, f.cleared);
        break;
      case F::kHex16:
      case F::kHexUnpadded64:
        Put<uint64_t>(record, f.offset, f.cleared);
        break;
      case F::kFlag8:
        Put<uint8_t>(record, f.offset, static_cast<uint8_t>(f.cleared));
        break;
      case F::kText:
        record[f.offset] = '\0';
        break;
      case F::kRaw16:
      case F::kHexBytes16:
      case F::kAddress:
        std::memset(record + f.offset, 0, f.size);
        break;
      case F::kLength8:
      case F::kLengthUnpadded:
      case F::kWriteTime:
      case F::kData:
      case F::kMarker:
        break;
    }
  }
}

}  // namespace

bool ReadSlotLength(uint32_t kind, const unsigned char* bytes, size_t size, uint32_t* slot) {
  if (kind >= kLvKindCount || bytes == nullptr) return false;
  const bool unpadded = LineFields(kind)[0].form == F::kLengthUnpadded;
  size_t n = 0;
  uint64_t v = 0;
  while (n < 9 && n < size && Digit(bytes[n]) >= 0) v = (v << 4) | static_cast<uint64_t>(Digit(bytes[n++]));
  if (n >= size || bytes[n] != '\t') return false;
  if (unpadded ? (n == 0 || n > 8 || (n > 1 && bytes[0] == '0')) : n != 8) return false;
  *slot = static_cast<uint32_t>(v);
  return true;
}

int32_t DecodeLine(uint32_t kind, const unsigned char* bytes, size_t size, void* record,
                   LineExtent* extent, bool within_slot) {
  if (kind >= kLvKindCount) return kLvBadKind;
  LineExtent ignored;
  LineExtent& out = extent != nullptr ? *extent : ignored;
  out = LineExtent{};
  LineScan scan(kind, bytes, bytes != nullptr ? size : 0);
  const bool decoded = bytes != nullptr && scan.Run(within_slot);
  out.slot = scan.slot();
  if (!decoded) {
    out.bad_at = scan.furthest();
    out.field = scan.furthest_field();
    return kLvFailed;
  }
  out.length = static_cast<uint32_t>(scan.line_end());
  out.current_form = scan.current_form();
  if (record != nullptr) scan.Store(record);
  return 0;
}

}  // namespace lorvan::logfile
