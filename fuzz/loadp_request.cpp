// Feeds arbitrary bytes to "loadp_many" as the client's request (native ints and floats) over a
// socket pair whose far end a thread drains; the parts are a hexa8 block, a mixed surface and an
// iblanked block. Whatever the request, the handler must end without a fault.
#include <cstddef>
#include <cstdint>

#include "linkdrive.h"
#include "model/part.h"
#include "model/structured.h"
#include "results/geomdl.h"
#include "server/flags.h"

namespace {

int new_part(int client, int nnode) {
  int slot = Numparts;
  if (parts_alloc(slot) != 1) return -1;
  ++Numparts;
  Part_cross[client] = slot;
  Parts[slot]->gui_part_num = client;
  Parts[slot]->nnode = nnode;
  inpart_alloc(slot, PCOORD, 0, 3, nnode + 1, 1);
  for (int n = 1; n <= nnode; ++n)
    for (int c = 0; c < 3; ++c) Parts[slot]->coords[c][n] = static_cast<float>((n * (c + 3)) % 7);
  return slot;
}

void rows(int slot, int type, int ne, int nnode) {
  inpart_alloc(slot, ELECON, type, ne, Conmany[type], 1);
  Parts[slot]->ne[type] = ne;
  for (int e = 0; e < ne; ++e)
    for (int j = 0; j < Conmany[type]; ++j) Parts[slot]->ele_con[type][e][j] = 1 + (e * 3 + j) % nnode;
}

void make_parts() {
  static bool made = false;
  if (made) return;
  made = true;
  int a = new_part(1, 27);
  rows(a, Hex08, 8, 27);
  rows(a, Tet10, 2, 27);
  rows(a, Pen15, 1, 27);
  int b = new_part(2, 12);
  Parts[b]->twod = 1;
  rows(b, Tri06, 2, 12);
  rows(b, Qua08, 1, 12);
  rows(b, Bar03, 2, 12);
  rows(b, Point, 3, 12);
  rows(b, Nsided, 2, 12);
  Parts[b]->ele_con[Nsided][1][0] = 40;  // more nodes than the row holds
  int c = new_part(3, 0);
  Parts[c]->structure = 2;
  Parts[c]->iblank_sel = 1;
  setup_ijk(c, 0, 3, 1, 0, 2, 1, 0, 2, 1, 1);
  inpart_alloc(c, PCOORD, 0, 3, Parts[c]->nnode + 1, 1);
  inpart_alloc(c, IBLANKING, 0, Parts[c]->nnode + 1, 0, 1);
  for (int n = 1; n <= Parts[c]->nnode; ++n) Parts[c]->iblank[n].value = n % 5 == 1 ? 0 : 1;
  Parts[c]->d2_dirs[0] = Parts[c]->d2_dirs[1] = -1;
  set_structured_cell_counts(c);
  set_struct_cell_words(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  make_parts();
  Better_Border = size > 0 && (data[0] & 2);
  Parts[0]->twod = size > 0 && (data[0] & 4) ? 1 : 0;
  Parts[0]->nbord_nodes = 0;  // border built anew each run
  fuzz_run_handler(data, size, 1, size > 0 && (data[0] & 1), [] { part_load_many(); });
  return 0;
}
