// Words of a file read in place: a 4-byte integer or an 8-byte real at any alignment, in the
// file's byte order (swap: the file's order is not the host's).
#pragma once

#include <cstdint>

inline int32_t byteword_int(const unsigned char* w, bool swap) {
  uint32_t u;
  __builtin_memcpy(&u, w, 4);
  return static_cast<int32_t>(swap ? __builtin_bswap32(u) : u);
}

inline double byteword_real(const unsigned char* w, bool swap) {
  uint64_t u;
  __builtin_memcpy(&u, w, 8);
  if (swap) u = __builtin_bswap64(u);
  double d;
  __builtin_memcpy(&d, &u, 8);
  return d;
}
