/*
 * Fills part slots directly with small meshes for tests. Both builders first obtain a slot from
 * the part fixture, then change the part through Parts[slot], and return -1 as soon as a step
 * fails.
 */
#include "meshfixture.h"

#include "model/part.h"
#include "model/structured.h"
#include "partfixture.h"

namespace corvexa_test {

int add_mixed_part(int client) {
  int slot = add_test_part(client, 6);
  if (slot < 0) return -1;
  PART* p = Parts[slot];
  // Seven entries for six nodes: nodes count from 1, so entry 0 stays unused.
  if (inpart_alloc(slot, PCOORD, 0, 3, 7, 1) != 1) return -1;
  const float xyz[6][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}};
  for (int n = 1; n <= 6; ++n)
    for (int d = 0; d < 3; ++d) p->coords[d][n] = xyz[n - 1][d];
  struct Row {
    int type;
    std::vector<int> nodes;
  } rows[] = {{Tri03, {1, 2, 6}}, {Qua04, {1, 2, 3, 4}}, {Nsided, {5, 1, 2, 5, 6, 3}}};
  for (const Row& r : rows) {
    if (inpart_alloc(slot, ELECON, r.type, 1, static_cast<int>(r.nodes.size()), 1) != 1) return -1;
    for (size_t k = 0; k < r.nodes.size(); ++k) p->ele_con[r.type][0][k] = r.nodes[k];
    // The count is set after the connectivity is allocated and filled; each type has one element,
    // at index 0.
    p->ne[r.type] = 1;
  }
  p->nsided_on = 1;
  return slot;
}

int add_blanked_block(int client, const int range[3][3], const std::vector<int>& blanked_nodes) {
  int slot = add_block_part(client, range, 2);
  if (slot < 0) return -1;
  PART* p = Parts[slot];
  for (int n : blanked_nodes)
    if (n >= 1 && n <= p->nnode) p->iblank[n].value = 0;
  p->iblank_sel = 1;
  // add_block_part computed the cell words with every node at 1 and selection 2, so they must be
  // computed again after both changes.
  set_struct_cell_words(slot);
  return slot;
}

}  // namespace corvexa_test
