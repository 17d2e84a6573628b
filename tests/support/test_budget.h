// How long and how much the long-running tests (kill trials, load) may do:
// less in sanitizer builds and under Wine, and overridable from the
// environment for longer runs by hand.
#ifndef LORVAN_TESTS_SUPPORT_TEST_BUDGET_H_
#define LORVAN_TESTS_SUPPORT_TEST_BUDGET_H_

#include <cstdint>
#include <cstdlib>
#include <string>

namespace lorvan::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif

#if defined(_WIN32)
constexpr bool kWindowsBuild = true;
#else
constexpr bool kWindowsBuild = false;
#endif

// The variable's value as a number, or `fallback` when unset or not a
// number.
inline double EnvNumber(const char* name, double fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  return end != nullptr && *end == '\0' ? value : fallback;
}

inline std::string EnvText(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_SUPPORT_TEST_BUDGET_H_
