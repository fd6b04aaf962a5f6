// Whole runs of ints in one step: renumbering connectivity by a shift is on the hot path of
// part building, so it is inline and four lanes wide where the processor has SSE2.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// v[i] -= by for the n ints of v.
inline void subtract_from_all(int32_t* v, size_t n, int32_t by) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i d = _mm_set1_epi32(by);
  for (; i + 4 <= n; i += 4) {
    __m128i* q = reinterpret_cast<__m128i*>(v + i);
    _mm_storeu_si128(q, _mm_sub_epi32(_mm_loadu_si128(q), d));
  }
#endif
  for (; i < n; ++i) v[i] -= by;
}
