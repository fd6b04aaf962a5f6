// Streaming loops that have a twin in 256-bit lanes pick it when the processor runs them. The
// twins do the same IEEE operations per value (nothing is fused), so the bits do not depend on
// the choice.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define CORVEXA_WIDE_LANES 1
#define CORVEXA_WIDE [[gnu::target("avx2")]]
inline const bool Wide_lanes = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif
