// The "main_data" section restore on arbitrary bytes (the input is the section's data); a
// section that restores is saved again.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "archive/maindata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("main_data", 0);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  lseek(fd, 0, SEEK_SET);
  FILE* f = fdopen(fd, "r+");
  if (!f) {
    close(fd);
    return 0;
  }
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
