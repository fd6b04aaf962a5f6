// Feeds arbitrary bytes to "periodicity" as the client's request, over a model of an unstructured
// part, an iblanked block and a measured part; every run starts from the same model and an empty
// frame table. Whatever the request, the handler must end without a fault, and every frame it
// leaves must keep its member and instance lists within their storage.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "derived/period.h"
#include "fuzzparts.h"
#include "linkdrive.h"
#include "model/part.h"

namespace {

void make_model() {
  while (Numparts > 0) {
    int slot = -1;
    delete_part(Parts[Numparts - 1]->gui_part_num, &slot);
  }
  reset_part_cross();
  int a = new_part(1, 12);
  rows(a, Hex08, 3, 12);
  rows(a, Tri03, 2, 12);
  iblanked_block(2);
  int m = new_part(3, 4);
  rows(m, Point, 4, 4);
  Parts[m]->part_kind = 12;
}

void check_frames() {
  for (int f = 1; Pframe && f < Pframe_alloc; ++f) {
    const PFRAME& r = Pframe[f];
    if (r.nmembers < 0 || r.nmembers > PFRAME_MEMBERS) abort();
    if (r.ncopies > 0 && r.nmembers > 0 && r.inst_alloc < r.ncopies) abort();
    for (int i = 0; i < r.nmembers; ++i)
      if (r.inst_alloc > 0 && !r.inst_ids[i]) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  make_model();
  pframe_free_all();
  fuzz_run_handler(data + 1, size - 1, 0, (data[0] & 1) != 0, periodicity);
  check_frames();
  return 0;
}
