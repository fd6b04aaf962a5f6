// Reads a fuzz input byte by byte; past its end every byte is 0.
#pragma once

#include <cstddef>
#include <cstdint>

struct FuzzBytes {
  const uint8_t* p;
  size_t n;
  uint8_t u8() {
    if (!n) return 0;
    --n;
    return *p++;
  }
};
