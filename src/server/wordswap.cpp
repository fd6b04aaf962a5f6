#include "server/wordswap.h"

#include <cstring>

#include "server/widelanes.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

#ifdef CORVEXA_WIDE_LANES
// Eight words a byte shuffle, two shuffles a pass: a read's reversal then costs less than its
// copy from the kernel.
CORVEXA_WIDE int64_t reverse_words_wide(uint32_t* w, int64_t n) {
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i* q = reinterpret_cast<__m256i*>(w + i);
    const __m256i a = _mm256_loadu_si256(q), b = _mm256_loadu_si256(q + 1);
    _mm256_storeu_si256(q, reverse_words_in(a));
    _mm256_storeu_si256(q + 1, reverse_words_in(b));
  }
  for (; i + 8 <= n; i += 8) {
    __m256i* q = reinterpret_cast<__m256i*>(w + i);
    _mm256_storeu_si256(q, reverse_words_in(_mm256_loadu_si256(q)));
  }
  return i;
}
#endif

}  // namespace

void reverse_words(void* p, int64_t n) {
  auto* w = static_cast<uint32_t*>(p);
  int64_t i = 0;
#ifdef CORVEXA_WIDE_LANES
  if (Wide_lanes) i = reverse_words_wide(w, n);
#endif
#ifdef __SSE2__
  // the halves of each word exchanged, then the bytes of each half
  for (; i + 4 <= n; i += 4) {
    __m128i* q = reinterpret_cast<__m128i*>(w + i);
    __m128i x = _mm_loadu_si128(q);
    x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
    _mm_storeu_si128(q, _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8)));
  }
#endif
  for (; i < n; ++i) {
    uint32_t u;
    memcpy(&u, w + i, 4);
    u = __builtin_bswap32(u);
    memcpy(w + i, &u, 4);
  }
}
