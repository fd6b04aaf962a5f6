// Four (x, y, z) triples held in three vectors split into one vector per component, for the
// fills that move triples into a part's rows. The values are moved, never computed.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

// a = x0 y0 z0 x1, b = y1 z1 x2 y2, c = z2 x3 y3 z3
inline void split_four_triples(__m128 a, __m128 b, __m128 c, __m128& x, __m128& y, __m128& z) {
  const __m128 bc = _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 0, 3, 2));   // x2 y2 z2 x3
  const __m128 ab1 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1));  // y0 y0 y1 y1
  const __m128 bc3 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3));  // y2 y2 y3 y3
  const __m128 ab2 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2));  // z0 z0 z1 z1
  const __m128 cc = _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 0, 0));   // z2 z2 z3 z3
  x = _mm_shuffle_ps(a, bc, _MM_SHUFFLE(3, 0, 3, 0));
  y = _mm_shuffle_ps(ab1, bc3, _MM_SHUFFLE(2, 0, 2, 0));
  z = _mm_shuffle_ps(ab2, cc, _MM_SHUFFLE(2, 0, 2, 0));
}
#endif
