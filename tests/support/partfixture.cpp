/*
 * Creates and clears parts in the global slot tables for tests. add_test_part secures a number and
 * a slot, and add_block_part builds a structured block on top of it: ranges first, then
 * coordinates, blanking and cell data. Slots and numbers are process-wide, so tests share them
 * until reset_part_store runs.
 */
#include "support/partfixture.h"

#include "model/part.h"

namespace corvexa_test {

void reset_part_store() {
  // Deletes from the last slot down; the loop relies on delete_part lowering Numparts.
  while (Numparts > 0) {
    int slot = -1;
    delete_part(Parts[Numparts - 1]->gui_part_num, &slot);
  }
  reset_part_cross();
  for (int& n : Part_numbers_client) n = -1;
}

int add_test_part(int client, int nnode) {
  int num = client;
  find_existing_part_num(&num);
  // Still -1 after the lookup means that no number is known for this client, so an available one
  // is requested.
  if (num == -1) {
    num = client;
    get_avail_part_number(&num);
  }
  if (num < 0) return -1;
  int slot = -1;
  zero_part(num, &slot);
  // zero_part left the slot at -1, so a new one is appended at the end, unless the table is full.
  if (slot == -1) {
    if (Numparts > MAXPART - 1) return -1;
    if (parts_alloc(Numparts) != 1) return -1;
    slot = Numparts;
    // Part_cross takes the old count, which is the new slot's index, and so must be set before the
    // increment.
    Part_cross[num] = Numparts;
    ++Numparts;
  }
  PART* p = Parts[slot];
  p->gui_part_num = num;
  p->nnode = nnode;
  return slot;
}

}  // namespace corvexa_test

#include "model/partdims.h"
#include "model/structured.h"

namespace corvexa_test {

int add_block_part(int client, const int range[3][3], int structure) {
  int slot = add_test_part(client, 0);
  if (slot < 0) return -1;
  PART* p = Parts[slot];
  p->structure = structure;
  p->iblank_sel = 2;
  if (setup_ijk(slot, range[0][0], range[0][1], range[0][2], range[1][0], range[1][1], range[1][2], range[2][0],
                range[2][1], range[2][2], 1) != 1)
    return -1;
  // The part started with 0 nodes, so this size holds only after setup_ijk has set nnode; the
  // extra entry is the unused 0.
  if (inpart_alloc(slot, PCOORD, 0, 3, p->nnode + 1, 1) != 1) return -1;
  for (int n = 1; n <= p->nnode; ++n) {
    int i = 0, j = 0, k = 0;
    part_node_to_ijk(slot, n, &i, &j, &k);
    // Node indices count from 1 and coordinates from 0, so node (1, 1, 1) lies at the origin.
    p->coords[0][n] = static_cast<float>(i - 1);
    p->coords[1][n] = static_cast<float>(j - 1);
    p->coords[2][n] = static_cast<float>(k - 1);
  }
  if (structure == 2) {
    if (inpart_alloc(slot, IBLANKING, 0, p->nnode + 1, 0, 1) != 1) return -1;
    for (int n = 1; n <= p->nnode; ++n) p->iblank[n].value = 1;
  }
  p->d2_dirs[0] = p->d2_dirs[1] = -1;
  set_d2_dirs(slot);
  set_structured_cell_counts(slot);
  // Comes last because the cell words need the blanking values filled in above.
  if (structure == 2) set_struct_cell_words(slot);
  return slot;
}

}  // namespace corvexa_test
