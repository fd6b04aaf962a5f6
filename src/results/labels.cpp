/*
 * Finds the first node or element carrying a user label by scanning the part slots in order, with
 * `found` passing the search mode in and the result out.
 */
#include "results/labels.h"

#include "model/part.h"
#include "ownformat/geom.h"

namespace {

const PART* searched_part(int slot) {
  return slot >= 0 && slot < Numparts ? Parts[slot] : nullptr;
}

}  // namespace

void external_to_internal_node_num(int label, int* part, int* node, int* found) {
  // Read before `found` is cleared, because the same int holds the mode.
  const bool one_part = *found == LABEL_ONE_PART;
  *found = 0;
  if (!one_part) *part = 0;
  for (;;) {
    const PART* p = searched_part(*part);
    // A part without node labels ends the search, in either mode.
    if (!p || !p->nodeid) return;
    // Node numbers start at 1, so entry 0 is never compared.
    for (int n = 1; n <= p->nnode; ++n) {
      if (p->nodeid[n] == label) {
        *node = n;
        *found = 1;
        return;
      }
    }
    if (one_part) return;
    // With Numparts 3, a search without a match leaves *part at 3 and *node untouched.
    if (++*part >= Numparts) return;
  }
}

void external_to_internal_elem_num(int label, int* part, int* type, int* element, int* found) {
  const bool one_part = *found == LABEL_ONE_PART;
  *found = 0;
  if (!one_part) *part = 0;
  if (Element_labels == 0 || Ignore_element) return;
  for (;;) {
    const PART* p = searched_part(*part);
    if (!p) return;
    for (int t = 0; t <= End3D; ++t) {
      const int32_t* ids = p->eleid[t];
      // Derived parts may carry elements without their label arrays: nothing to compare there.
      if (!ids) continue;
      // Element indices start at 0, unlike nodes.
      for (int e = 0; e < p->ne[t]; ++e) {
        if (ids[e] == label) {
          *type = t;
          *element = e;
          *found = 1;
          return;
        }
      }
    }
    if (one_part) return;
    if (++*part >= Numparts) return;
  }
}
