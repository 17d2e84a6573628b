/*
 * Parses one JSON text into a tree of JsonValue nodes by recursive descent and answers lookups on
 * the result. ParseJson resets the caller's value and hands it to Parser, where Value picks a
 * method by the next byte and that method fills the node in place, recursing through Array and
 * Object. The parsing methods share one cursor, at_, which only moves forward and on success rests
 * just past the text accepted. A false return goes straight up to ParseJson, which copies out the
 * reason.
 */
#include "tool/json_value.h"

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

namespace lorvan::test {
namespace {

// Good for one text: cursor and error are not reset, and s_ is a reference, so the text must
// outlive the parser.
class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}

  bool Document(JsonValue* value) {
    Space();
    if (!Value(value, 0)) return false;
    Space();
    return at_ == s_.size() || Fail("text after the value");
  }
  std::string error;

 private:
  bool Fail(const char* what) {
    if (error.empty()) error = std::string(what) + " at byte " + std::to_string(at_);
    return false;
  }
  void Space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) {
      ++at_;
    }
  }
  bool Literal(const char* word) {
    const std::string w(word);
    // compare() cuts the range at the end of the text, so a truncated "tru" is a mismatch, not a
    // read past the end.
    if (s_.compare(at_, w.size(), w) != 0) return Fail("bad literal");
    at_ += w.size();
    return true;
  }
  bool Value(JsonValue* v, int depth) {
    // The outermost value has depth 0, so 33 nested arrays parse and a value inside the 33rd is
    // refused. This bounds the recursion.
    if (depth > 32) return Fail("too deep");
    if (at_ >= s_.size()) return Fail("missing value");
    const char c = s_[at_];
    if (c == '{') return Object(v, depth);
    if (c == '[') return Array(v, depth);
    if (c == '"') {
      v->type = JsonValue::Type::kString;
      return String(&v->text);
    }
    if (c == 't' || c == 'f') {
      v->type = JsonValue::Type::kBool;
      v->boolean = c == 't';
      return Literal(c == 't' ? "true" : "false");
    }
    // Nothing to store: a fresh node is already kNull.
    if (c == 'n') return Literal("null");
    // Any other byte lands here, so the ] after a trailing comma is reported as "bad number".
    return Number(v);
  }
  bool Number(JsonValue* v) {
    const size_t start = at_;
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    auto digits = [&] {
      const size_t from = at_;
      while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
      return at_ - from;
    };
    // A leading zero stands alone: for "012" the number ends after the 0, and the caller then
    // fails on the 1.
    if (at_ < s_.size() && s_[at_] == '0') {
      ++at_;
    } else if (digits() == 0) {
      return Fail("bad number");
    }
    if (at_ < s_.size() && s_[at_] == '.') {
      ++at_;
      if (digits() == 0) return Fail("bad fraction");
    }
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
      if (digits() == 0) return Fail("bad exponent");
    }
    v->type = JsonValue::Type::kNumber;
    // The spelling is kept instead of a double, so 64-bit integers lose no digits.
    v->text = s_.substr(start, at_ - start);
    return true;
  }
  // Expects a code point up to 0x10FFFF that is no surrogate; String sees to that. U+20AC takes
  // the three-byte branch: 0xE0|0x2, 0x80|0x02, 0x80|0x2C, giving E2 82 AC.
  static void PutUtf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | cp >> 6));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | cp >> 12));
      out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | cp >> 18));
      out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  bool Hex4(uint32_t* cp) {
    if (at_ + 4 > s_.size()) return Fail("short \\u escape");
    *cp = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[at_++];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return Fail("bad \\u escape");
      *cp = *cp << 4 | static_cast<uint32_t>(d);
    }
    return true;
  }
  // One UTF-8 sequence of the raw text, checked.
  bool Utf8(std::string* out) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s_[i]); };
    const unsigned char lead = b(at_);
    size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    // Leads 0x80 to 0xBF are stray continuation bytes (n is 0), C0 and C1 could only start
    // overlong forms, and those above F4 exceed 0x10FFFF. The length test must come before the
    // loop reads ahead.
    if (n == 0 || lead < 0xC2 || lead > 0xF4 || at_ + n > s_.size()) return Fail("bad UTF-8");
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for n of 2, 3 or 4.
    uint32_t cp = lead & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
      if ((b(at_ + i) & 0xC0) != 0x80) return Fail("bad UTF-8");
      cp = cp << 6 | (b(at_ + i) & 0x3F);
    }
    // Refuses what the lead byte alone cannot show: E0 80 80 is an overlong zero, ED A0 80 a
    // surrogate.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return Fail("bad UTF-8");
    }
    out->append(s_, at_, n);
    at_ += n;
    return true;
  }
  bool String(std::string* out) {
    ++at_;  // the opening quote
    while (at_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return Fail("raw control byte in a string");
      if (c >= 0x80) {
        if (!Utf8(out)) return false;
        continue;
      }
      if (c != '\\') {
        out->push_back(static_cast<char>(c));
        ++at_;
        continue;
      }
      // A backslash as the last byte leaves the loop and counts as an unterminated string.
      if (++at_ >= s_.size()) break;
      const char e = s_[at_++];
      switch (e) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(&cp)) return false;
          // A high surrogate must be followed at once by an escaped low one. D83D DE00 gives
          // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (s_.compare(at_, 2, "\\u") != 0) return Fail("lone surrogate");
            at_ += 2;
            if (!Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return Fail("lone surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return Fail("lone surrogate");
          }
          PutUtf8(out, cp);
          break;
        }
        default:
          return Fail("bad escape");
      }
    }
    return Fail("unterminated string");
  }
  bool Array(JsonValue* v, int depth) {
    v->type = JsonValue::Type::kArray;
    ++at_;
    Space();
    if (at_ < s_.size() && s_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      v->items.emplace_back();
      Space();
      // The pointer to back() holds during the recursion, which grows only the child's own
      // vectors.
      if (!Value(&v->items.back(), depth + 1)) return false;
      Space();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == ']') {
        ++at_;
        return true;
      }
      return Fail("expected , or ]");
    }
  }
  bool Object(JsonValue* v, int depth) {
    v->type = JsonValue::Type::kObject;
    ++at_;
    Space();
    if (at_ < s_.size() && s_[at_] == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      Space();
      if (at_ >= s_.size() || s_[at_] != '"') return Fail("expected a member name");
      std::string name;
      if (!String(&name)) return false;
      Space();
      if (at_ >= s_.size() || s_[at_] != ':') return Fail("expected :");
      ++at_;
      Space();
      // Duplicate names are all kept, in text order; lookups find the first.
      v->members.emplace_back(std::move(name), JsonValue{});
      if (!Value(&v->members.back().second, depth + 1)) return false;
      Space();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == '}') {
        ++at_;
        return true;
      }
      return Fail("expected , or }");
    }
  }

  const std::string& s_;
  size_t at_ = 0;
};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& name) const {
  // Static, so the returned reference stays valid and lookups can be chained through absent
  // members.
  static const JsonValue kNone;
  for (const auto& [key, value] : members) {
    if (key == name) return value;
  }
  return kNone;
}

// Tells a member that is present but null from one that is absent, which operator[] cannot.
bool JsonValue::has(const std::string& name) const {
  for (const auto& member : members) {
    if (member.first == name) return true;
  }
  return false;
}

// Reads leading digits only: "1.5" gives 1, and empty text, as in a null value, gives 0. Strings
// of digits work too.
uint64_t JsonValue::number() const { return std::strtoull(text.c_str(), nullptr, 10); }

// After a failure value may hold the part parsed so far; error is written only then.
bool ParseJson(const std::string& text, JsonValue* value, std::string* error) {
  Parser parser(text);
  *value = JsonValue{};
  if (parser.Document(value)) return true;
  *error = parser.error;
  return false;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<JsonValue> JsonLines(const std::string& text) {
  std::vector<JsonValue> values;
  for (const std::string& line : Lines(text)) {
    JsonValue value;
    std::string error;
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. An empty
    // line fails too, as "missing value".
    EXPECT_TRUE(ParseJson(line, &value, &error)) << error << " in: " << line;
    values.push_back(std::move(value));
  }
  return values;
}

}  // namespace lorvan::test
