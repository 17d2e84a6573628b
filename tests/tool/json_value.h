// A strict little JSON reader for checking the tool's output: it accepts
// only what RFC 8259 allows (and only valid UTF-8) and gives the values.
#ifndef LORVAN_TESTS_TOOL_JSON_VALUE_H_
#define LORVAN_TESTS_TOOL_JSON_VALUE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lorvan::test {

struct JsonValue {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  bool boolean = false;
  std::string text;  // a string's value (unescaped), a number's digits
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  // The member `name` of an object; a null value when there is none.
  const JsonValue& operator[](const std::string& name) const;
  uint64_t number() const;
  bool has(const std::string& name) const;
};

// Parses one JSON text (white space around it allowed).  False, with the
// reason, when it is not valid JSON.
bool ParseJson(const std::string& text, JsonValue* value, std::string* error);

// The lines of a command's output, without their line ends.
std::vector<std::string> Lines(const std::string& text);
// Each line of a command's output as a JSON value; a line that is not
// valid JSON fails the test that asked (and gives a null value).
std::vector<JsonValue> JsonLines(const std::string& text);

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_TOOL_JSON_VALUE_H_
