// Byte reversal of whole arrays of 4-byte words, for files written on a machine of the other byte
// order. Every reader's bulk swap goes through here, so one loop carries the wide path.
#pragma once

#include <cstdint>

// Reverses the bytes of n 4-byte words in place; p need not be aligned.
void reverse_words(void* p, int64_t n);
