/*
 * Gives readers of structured file blocks the common steps of part building, in a fixed order. A
 * slot is taken or emptied first, the node arrays are sized from the node count the part then
 * holds, the caller fills them, and the cells are derived last. Failures come back as -1 or false,
 * and undoing a half-built part is left to the caller.
 */
#include "readers/blockpart.h"

#include <cstring>

#include "iso/isofield.h"
#include "iso/isotmp.h"
#include "model/partdims.h"
#include "model/structured.h"
#include "ownformat/geom.h"

void reset_rebuilt_part(PART* p, int slot) {
  p->geom_step = -1.0f;
  p->map_built = 0;
  p->nsided_map_built = 0;
  p->node_map_flag = 0;
  memset(p->ne, 0, sizeof p->ne);
  memset(p->prev_ne, 0, sizeof p->prev_ne);
  for (int t = 1; t < NBORD_TYPES; ++t) p->nbord[t] = 0;
  for (int t = 1; t < NFEAT_TYPES; ++t) p->nfeat[t] = 0;
  p->nbord_nodes = 0;
  p->nfeat_nodes = 0;
  p->plane_normal_set = 0;
  zero_out_iso_save_stuff(slot);
  update_isocell_lists(slot);
  // Forgetting the plane value lets planar_test_run adopt the first z of the rebuilt nodes instead
  // of comparing them with the old grid.
  Zomp2d_zval = ZOMP2D_UNKNOWN;
}

int take_block_part_slot(int client, int file_num, int iblank_sel, int is_new) {
  if (!valid_part_number(client)) return -1;
  if (!is_new) {
    const int slot = Part_cross[client];
    if (slot < 0 || slot >= Numparts || !Parts[slot]) return -1;
    reset_rebuilt_part(Parts[slot], slot);
    return slot;
  }
  // a number that names a part already would lose that part
  if (Part_cross[client] != -1 || Numparts >= MAXPART) return -1;
  const int slot = Numparts;
  if (parts_alloc(slot) != 1) return -1;
  PART* p = Parts[slot];
  p->gui_part_num = client;
  p->file_lab_num = file_num;
  p->file_seq_num = file_num;
  p->sweep_parent = -1;
  p->file_block = 1;
  p->part_kind = 0;
  p->twod = 0;
  p->iblank_sel = iblank_sel;
  p->map_built = 0;
  p->nsided_map_built = 0;
  // The number and the count are entered only after the record is allocated and filled, so a
  // failed allocation leaves both as they were.
  Part_cross[client] = slot;
  ++Numparts;
  return slot;
}

bool alloc_block_node_arrays(int slot, bool iblanked, bool* map) {
  PART* p = Parts[slot];
  // Part nodes count from 1 and entry 0 is spare: a 3 x 2 x 1 part has 6 nodes and 7 entries.
  const int n = p->nnode + 1;
  *map = false;
  if (inpart_alloc(slot, PCOORD, 0, 3, n, 1) != 1 || inpart_alloc(slot, NODEID, 0, n, 0, 1) != 1 ||
      (iblanked && inpart_alloc(slot, IBLANKING, 0, n, 0, 1) != 1))
    return false;
  if (!need_struct_node_map(slot)) return true;
  *map = true;
  if (inpart_alloc(slot, FNODE_MAP, 0, n, 0, 1) != 1) return false;
  p->node_map_flag = 1;
  return true;
}

int finish_block_cells(int slot, bool iblanked) {
  PART* p = Parts[slot];
  set_d2_dirs(slot);
  const int type = set_structured_cell_counts(slot);
  const int ncells = p->ncells;
  if (Origs[slot]) {
    Origs[slot]->nnode = p->nnode;
    Origs[slot]->ne[type] = ncells;
  }
  set_twod(slot);
  if (ncells > 0) {
    if (inpart_alloc(slot, ELEID, type, ncells, 0, 1) != 1) return -1;
    for (int e = 0; e < ncells; ++e) p->eleid[type][e] = e + 1;
  }
  if (iblanked) {
    // the nodes that accept_iblanked_node refuses: value 0 under selection 1, 1 under 0
    if (p->structure == 2 && p->iblank && (p->iblank_sel == 0 || p->iblank_sel == 1)) {
      const int refused = p->iblank_sel == 1 ? 0 : 1;
      const IBLANK* ib = p->iblank;
      int32_t* id = p->nodeid;
      for (int v = 1; v <= p->nnode; ++v)
        if (ib[v].value == refused) id[v] = -1;
    }
    // cell_state reads from the iblank array, so the cell words must be set before the loop below
    // asks for them.
    set_struct_cell_words(slot);
    if (p->eleid[type])
      for (int e = 0; e < ncells; ++e)
        if (cell_state(p->iblank, e) == CELL_HIDDEN) p->eleid[type][e] = -1;
  }
  return type;
}

void planar_test_run(const float* z, size_t n) {
  size_t i = 0;
  // With the plane value unknown, {2, 2, 3} sets it to 2 and leaves i at 1; the loop below then
  // meets 3 and clears Zomp2d.
  for (; i < n && Zomp2d_zval == ZOMP2D_UNKNOWN; ++i) Zomp2d_zval = z[i];
  if (!Zomp2d) return;
  const float at = Zomp2d_zval;
  bool other = false;
  for (; i < n; ++i) other |= z[i] != at;
  if (other) Zomp2d = 0;
}
