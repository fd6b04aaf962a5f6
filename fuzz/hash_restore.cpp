// The "hash_data" section restore on arbitrary bytes; a restored table is then used.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "server/hash.h"
#include "server/tempmem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int t : {2, 3}) {  // every input starts from tables never set up
    t_free_hash_table(t);
    Hash_tables[t] = HASH_TABLE_DESC{};
  }
  int fd = memfd_create("hash_data", 0);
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
  if (hash_bkup(f, 2) == 1) {
    for (int key = 0; key < 64; ++key) {
      int v = key;
      hash_for_ids_2(key, key & 1, &v);
      std::vector<int> parts(static_cast<size_t>(Hash_tables[3].entries) + 1, -1), types(parts.size()),
          numbers(parts.size());
      int count = 0;
      hash_elemid_to_part_eltypnum(key, key & 1, &count, parts.data(), types.data(), numbers.data());
    }
    rewind(f);
    hash_bkup(f, 0);
  }
  fclose(f);
  return 0;
}
