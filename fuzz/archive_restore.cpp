// The archive's section walk restoring arbitrary bytes: the first byte picks the section whose
// name field opens the stream, the rest follows as its data and further name fields.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "archive/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int fd = memfd_create("archive", 0);
  if (fd < 0) return 0;
  char field[BKUP_NAME_FIELD] = {};
  const char* name = Bkup_tbl[data[0] % BKUP_SECTIONS].name;
  memcpy(field, name, strlen(name));
  bool ok = write(fd, field, sizeof field) == static_cast<ssize_t>(sizeof field);
  if (ok && size > 1) ok = write(fd, data + 1, size - 1) == static_cast<ssize_t>(size - 1);
  if (!ok) {
    close(fd);
    return 0;
  }
  lseek(fd, 0, SEEK_SET);
  FILE* f = fdopen(fd, "r+");
  if (!f) {
    close(fd);
    return 0;
  }
  bkup_restore_sections(f, nullptr);
  fclose(f);
  return 0;
}
