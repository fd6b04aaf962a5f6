// The "read_data" section restore on arbitrary bytes (the input is the section's data, read
// over an empty variable table); a section that restores is saved again.
#include <cstdint>
#include <cstdio>

#include "archive/readdata.h"
#include "memfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fuzz_memfile("read_data", data, size);
  if (!f) return 0;
  if (read_bkup(f, 2) == 1) {
    FILE* out = tmpfile();
    if (out) {
      read_bkup(out, 0);
      fclose(out);
    }
  }
  fclose(f);
  return 0;
}
