// Whether this test program runs where every file operation costs many
// times more (under AddressSanitizer or ThreadSanitizer, or the Windows
// build, which CI runs under Wine): the long sweeps and trials then run
// shorter.
#ifndef LORVAN_TESTS_EXTENSION_SLOW_BUILD_H_
#define LORVAN_TESTS_EXTENSION_SLOW_BUILD_H_

namespace lorvan::test {

#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSlowBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSlowBuild = true;
#else
inline constexpr bool kSlowBuild = false;
#endif
#else
inline constexpr bool kSlowBuild = false;
#endif

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_EXTENSION_SLOW_BUILD_H_
