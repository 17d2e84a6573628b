// Whether this test program runs under AddressSanitizer or ThreadSanitizer,
// where every file operation costs many times more: the long sweeps and
// trials then run shorter.
#ifndef LORVAN_TESTS_EXTENSION_SANITIZED_BUILD_H_
#define LORVAN_TESTS_EXTENSION_SANITIZED_BUILD_H_

namespace lorvan::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_EXTENSION_SANITIZED_BUILD_H_
