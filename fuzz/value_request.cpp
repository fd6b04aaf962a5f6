// Feeds arbitrary bytes to the value downloads ("load results", "load scalar parts", "load
// vector parts", "load 1 constant", picked by the first byte) as the client's request; the parts
// are a surface of points, triangles and quads with its border, and an iblanked block, carrying
// per-node and per-element scalars and a per-node vector. Whatever the request, the handler
// must end without a fault.
#include <cstddef>
#include <cstdint>

#include "elements/border.h"
#include "fuzzparts.h"
#include "linkdrive.h"
#include "model/activetime.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "results/valuedl.h"

namespace {

int new_var(int type, int vref) {
  int v = vars_assign_unused(0, 0);
  if (v < 0) return -1;
  FVAR* f = Vars[v];
  f->used = 1;
  f->active = 1;
  f->origin = VORIG_MODEL;
  f->type = type;
  f->vref = static_cast<uint32_t>(vref);
  f->modl.tset = 1;
  set_tspan_cur_step(v, 0, 0.0f);
  return v;
}

void make_model() {
  static bool made = false;
  if (made) return;
  made = true;
  alloc_init_tsets(1, TSET_GIVEN);
  alloc_sim_times(1, 1);
  Tym.set[1]->n_steps = 1;
  int a = new_part(1, 12);
  Parts[a]->twod = 1;
  rows(a, Point, 3, 12);
  rows(a, Tri06, 2, 12);
  rows(a, Qua04, 2, 12);
  create_border(a);
  int c = iblanked_block(2);
  const int vars[][2] = {{SCALAR, PER_NODE}, {SCALAR, PER_ELEM}, {VECTOR, PER_NODE}, {VECTOR, PER_ELEM}};
  for (const auto& t : vars) {
    int v = new_var(t[0], t[1]);
    for (int s : {a, c}) {
      if (v < 0 || inpvar_alloc(s, 0, v, t[1], 1) != 1) continue;
      Parts[s]->va[v]->defined = 1;
    }
  }
  new_var(CONSTANT, PER_CASE);
}

int (*const HANDLERS[])() = {result_download, download_scalar_parts, download_vector_parts, download_1_constant};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  make_model();
  if (size == 0) return 0;
  int (*handler)() = HANDLERS[(data[0] >> 1) % 4];
  fuzz_run_handler(data + 1, size - 1, 0, (data[0] & 1) != 0, handler);
  return 0;
}
