// Arbitrary bytes as a grid whose form "plot3d_test" divines, in either byte order.
#include <cstdint>
#include <cstdio>

#include "readers/plot3dread.h"
#include "server/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  SwapBytes = data[0] & 1;
  FILE* f = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb");
  if (!f && size > 1) return 0;
  PLT plt = divine_plot3d_grid(f);
  int reply[4];
  plot3d_test_reply(plt, reply);
  if (f) fclose(f);
  return reply[0] >= 0 ? 0 : 0;
}
