// The seed of a randomised test: a fresh one each run, or the one in the
// environment variable LORVAN_TEST_SEED, so that a failing run that printed
// its seed can be repeated.
#ifndef LORVAN_TESTS_SUPPORT_TEST_SEED_H_
#define LORVAN_TESTS_SUPPORT_TEST_SEED_H_

#include <cstdint>
#include <cstdlib>
#include <random>

namespace lorvan::test {

// LORVAN_TEST_SEED when it holds a number (decimal, or hex with 0x),
// otherwise a random seed.
inline uint64_t TestSeed() {
  const char* text = std::getenv("LORVAN_TEST_SEED");
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (end != nullptr && *end == '\0') return value;
  }
  std::random_device device;
  return (static_cast<uint64_t>(device()) << 32) | device();
}

// The same for a test whose generator takes 32 bits.
inline uint32_t TestSeed32() {
  const char* text = std::getenv("LORVAN_TEST_SEED");
  if (text != nullptr && *text != '\0') return static_cast<uint32_t>(TestSeed());
  return std::random_device{}();
}

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_SUPPORT_TEST_SEED_H_
