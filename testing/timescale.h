#pragma once
// Real time-outs that a test is about (a reply waited for, a probe given
// up) are stretched in sanitizer builds, whose code runs several times
// slower: what must not time out then still does not, and what must time
// out still does, only later.

#include <cstdint>

namespace dunel {

#if defined(__SANITIZE_THREAD__)
constexpr int32_t kSanitizerSlowdown = 10;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int32_t kSanitizerSlowdown = 3;
#else
constexpr int32_t kSanitizerSlowdown = 1;
#endif

constexpr int32_t ScaledMs(int32_t aMs) { return aMs * kSanitizerSlowdown; }

} // namespace dunel
