// The archive's section walk restoring arbitrary bytes: the first byte picks the section whose
// name field opens the stream, the rest follows as its data and further name fields.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/archive.h"
#include "memfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  char field[BKUP_NAME_FIELD] = {};
  const char* name = Bkup_tbl[data[0] % BKUP_SECTIONS].name;
  memcpy(field, name, strlen(name));
  std::string bytes(field, sizeof field);
  bytes.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  FILE* f = fuzz_memfile("archive", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!f) return 0;
  bkup_restore_sections(f, nullptr);
  fclose(f);
  return 0;
}
