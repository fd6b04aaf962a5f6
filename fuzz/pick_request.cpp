// Feeds arbitrary bytes to the pick queries ("point info", "point get node", "point get query",
// "element info", "node info", picked by the first byte) as the client's request; the parts are
// a labelled part of hexa8 and tria3 rows and an iblanked block. Whatever the request, the
// handler must end without a fault, and the last hits it leaves must never lead astray.
#include <cstddef>
#include <cstdint>

#include "fuzzparts.h"
#include "linkdrive.h"
#include "model/part.h"
#include "ownformat/geom.h"
#include "query/pick.h"

namespace {

void label_part(int slot, int first) {
  PART* p = Parts[slot];
  if (inpart_alloc(slot, NODEID, 0, p->nnode + 1, 0, 0) == 1)
    for (int n = 1; n <= p->nnode; ++n) p->nodeid[n] = first + n;
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    int count = p->structure != 0 ? (t == p->cell_type ? p->ncells : 0) : p->ne[t];
    if (count < 1 || inpart_alloc(slot, ELEID, t, count, 0, 0) != 1) continue;
    for (int e = 0; e < count; ++e) p->eleid[t][e] = e % 4 == 3 ? -1 : first + 7 * e + t;
  }
}

void make_model() {
  static bool made = false;
  if (made) return;
  made = true;
  Element_labels = 2;
  Node_labels = 2;
  int a = new_part(1, 12);
  rows(a, Hex08, 3, 12);
  rows(a, Tri03, 2, 12);
  label_part(a, 100);
  int c = iblanked_block(2);
  label_part(c, 1);
}

int (*const HANDLERS[])() = {point_info, given_xyz_return_node_id, given_xyz_return_value, element_info,
                             node_show_info};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  make_model();
  if (size == 0) return 0;
  int (*handler)() = HANDLERS[(data[0] >> 1) % 5];
  fuzz_run_handler(data + 1, size - 1, 0, (data[0] & 1) != 0, handler);
  return 0;
}
