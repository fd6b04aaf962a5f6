// The "main_data" section restore on arbitrary bytes (the input is the section's data); a
// section that restores is saved again.
#include <cstdint>
#include <cstdio>

#include "archive/maindata.h"
#include "memfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fuzz_memfile("main_data", data, size);
  if (!f) return 0;
  if (main_bkup(f, 2) == 1) {
    FILE* out = tmpfile();
    if (out) {
      main_bkup(out, 0);
      fclose(out);
    }
  }
  fclose(f);
  return 0;
}
