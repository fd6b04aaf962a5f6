// Byte reversal of whole arrays of 4-byte words, for files written on a machine of the other byte
// order. Every reader's bulk swap goes through here, so one loop carries the wide path.
#pragma once

#include <cstdint>

#include "server/widelanes.h"

#ifdef CORVEXA_WIDE_LANES
#include <immintrin.h>

// The bytes of each 4-byte word of a 256-bit register reversed, for loops that hold the words in
// a register for other work as well.
CORVEXA_WIDE inline __m256i reverse_words_in(__m256i v) {
  return _mm256_shuffle_epi8(v, _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6,
                                                 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
}
#endif

// Reverses the bytes of n 4-byte words in place; p need not be aligned.
void reverse_words(void* p, int64_t n);
