// Parts for the download fuzz targets: a part in a fresh slot with coordinates, element rows
// whose nodes cycle through the part's nodes, and a small iblanked block.
#pragma once

#include "model/part.h"
#include "model/structured.h"

inline int new_part(int client, int nnode) {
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

inline void rows(int slot, int type, int ne, int nnode) {
  inpart_alloc(slot, ELECON, type, ne, Conmany[type], 1);
  Parts[slot]->ne[type] = ne;
  for (int e = 0; e < ne; ++e)
    for (int j = 0; j < Conmany[type]; ++j) Parts[slot]->ele_con[type][e][j] = 1 + (e * 3 + j) % nnode;
}

// A 3 x 2 x 2 iblanked block with every fifth node blanked; its slot.
inline int iblanked_block(int client) {
  int c = new_part(client, 0);
  Parts[c]->structure = 2;
  Parts[c]->iblank_sel = 1;
  setup_ijk(c, 0, 3, 1, 0, 2, 1, 0, 2, 1, 1);
  inpart_alloc(c, PCOORD, 0, 3, Parts[c]->nnode + 1, 1);
  inpart_alloc(c, IBLANKING, 0, Parts[c]->nnode + 1, 0, 1);
  for (int n = 1; n <= Parts[c]->nnode; ++n) Parts[c]->iblank[n].value = n % 5 == 1 ? 0 : 1;
  Parts[c]->d2_dirs[0] = Parts[c]->d2_dirs[1] = -1;
  set_structured_cell_counts(c);
  set_struct_cell_words(c);
  return c;
}
