// Feeds arbitrary bytes to the reader of the "block_data" archive section, then writes the
// section back and reads it again: what was accepted must survive the round trip.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/bndparts.h"
#include "model/structured.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!f) return 0;
  int r = block_bkup(f, 2);
  fclose(f);
  if (r == 1) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    if (out && block_bkup(out, 0) == 1) {
      fflush(out);
      FILE* back = fmemopen(buf, len, "rb");
      if (back) {
        if (block_bkup(back, 2) != 1) abort();
        fclose(back);
      }
    }
    if (out) fclose(out);
    free(buf);
  }
  return 0;
}
