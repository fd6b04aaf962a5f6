// Feeds arbitrary bytes to the answering side of the comparative query as a peer's
// "get compq points" request (the command string already read), on a part of hexa8 rows and an
// iblanked block carrying a node scalar, a node vector, a node tensor and an element scalar.
// Whatever the request, the answer must end without a fault and read no more than it was sent.
#include <cstddef>
#include <cstdint>

#include "fuzzparts.h"
#include "linkdrive.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "query/compq.h"

namespace {

void add_var(int type, int loc, int nslots) {
  const int v = vars_assign_unused(0, 0);
  if (v < 0) return;
  FVAR* f = Vars[v];
  f->used = 1;
  f->active = 1;
  f->type = type;
  f->vref = static_cast<uint32_t>(loc);
  f->origin = VORIG_COMPUTED;
  for (int s = 0; s < nslots; ++s) inpvar_alloc(s, 0, v, loc, 1);
}

void make_model() {
  static bool made = false;
  if (made) return;
  made = true;
  int a = new_part(1, 12);
  rows(a, Hex08, 3, 12);
  iblanked_block(2);
  const float lo[3] = {0, 0, 0}, hi[3] = {6, 6, 6};
  set_model_extents(lo, hi);
  add_var(SCALAR, PER_NODE, Numparts);
  add_var(VECTOR, PER_NODE, Numparts);
  add_var(TENSOR, PER_NODE, Numparts);
  add_var(SCALAR, PER_ELEM, Numparts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  make_model();
  if (size == 0) return 0;
  fuzz_run_handler(data + 1, size - 1, 0, (data[0] & 1) != 0, [] { find_point_value(Isockt); });
  return 0;
}
