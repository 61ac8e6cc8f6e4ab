#pragma once
// Real time-outs that a test is about (a reply waited for, a probe given
// up) are stretched in sanitizer builds, whose code runs several times
// slower: what must not time out then still does not, and what must time
// out still does, only later.

#include <cstdint>

namespace dunel {

// gcc names the sanitizer by a macro, clang only through __has_feature.
#if defined(__SANITIZE_THREAD__)
#define DUNEL_THREAD_SANITIZER 1
#elif defined(__SANITIZE_ADDRESS__)
#define DUNEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DUNEL_THREAD_SANITIZER 1
#elif __has_feature(address_sanitizer)
#define DUNEL_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(DUNEL_THREAD_SANITIZER)
constexpr int32_t kSanitizerSlowdown = 10;
#elif defined(DUNEL_ADDRESS_SANITIZER)
constexpr int32_t kSanitizerSlowdown = 3;
#else
constexpr int32_t kSanitizerSlowdown = 1;
#endif

constexpr int32_t ScaledMs(int32_t aMs) { return aMs * kSanitizerSlowdown; }

} // namespace dunel
