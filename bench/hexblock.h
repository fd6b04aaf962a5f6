// Shared by the benchmarks over a block of unit hexa8: the connectivity of n x n x n elements
// as the one part in slot 0 (client number 1), nodes numbered with i fastest.
#pragma once

#include "model/part.h"

inline int hexa_block_node(int n, int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); }

// Coordinates x = i, y = j, z = k of the block's lattice into p (its PCOORD arrays allocated).
inline void set_hexa_block_coords(PART* p, int n) {
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        const int v = hexa_block_node(n, i, j, k);
        p->coords[0][v] = static_cast<float>(i);
        p->coords[1][v] = static_cast<float>(j);
        p->coords[2][v] = static_cast<float>(k);
      }
}

// 0, or -1 when the part cannot be allocated. Coordinates are left to the caller.
inline int make_hexa_block_slot0(int n) {
  if (parts_alloc(0) != 1) return -1;
  Numparts = 1;
  Part_cross[1] = 0;
  PART* p = Parts[0];
  p->gui_part_num = 1;
  p->nnode = (n + 1) * (n + 1) * (n + 1);
  if (inpart_alloc(0, ELECON, Hex08, n * n * n, Conmany[Hex08], 0) != 1) return -1;
  p->ne[Hex08] = n * n * n;
  int e = 0;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        int32_t* r = p->ele_con[Hex08][e++];
        const int v[8] = {hexa_block_node(n, i, j, k),         hexa_block_node(n, i + 1, j, k),
                          hexa_block_node(n, i + 1, j + 1, k),     hexa_block_node(n, i, j + 1, k),
                          hexa_block_node(n, i, j, k + 1),         hexa_block_node(n, i + 1, j, k + 1),
                          hexa_block_node(n, i + 1, j + 1, k + 1), hexa_block_node(n, i, j + 1, k + 1)};
        for (int c = 0; c < 8; ++c) r[c] = v[c];
      }
  return 0;
}

// The same block with coordinates x = i, y = j, z = k; 0 or -1.
inline int make_hexa_block_slot0_placed(int n) {
  if (make_hexa_block_slot0(n) != 0) return -1;
  PART* p = Parts[0];
  if (inpart_alloc(0, PCOORD, 0, 3, p->nnode + 1, 1) != 1) return -1;
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        const int v = hexa_block_node(n, i, j, k);
        p->coords[0][v] = static_cast<float>(i);
        p->coords[1][v] = static_cast<float>(j);
        p->coords[2][v] = static_cast<float>(k);
      }
  return 0;
}

#include "model/partdims.h"
#include "model/structured.h"

// The same block as a structured part (structure 1) in slot 0 with coordinates x = i, y = j,
// z = k; 0, or -1 when it cannot be built.
inline int make_structured_block_slot0(int n) {
  if (parts_alloc(0) != 1) return -1;
  Numparts = 1;
  Part_cross[1] = 0;
  PART* p = Parts[0];
  p->gui_part_num = 1;
  p->structure = 1;
  p->iblank_sel = 2;
  if (setup_ijk(0, 0, n, 1, 0, n, 1, 0, n, 1, 1) != 1) return -1;
  if (inpart_alloc(0, PCOORD, 0, 3, p->nnode + 1, 1) != 1) return -1;
  set_hexa_block_coords(p, n);
  p->d2_dirs[0] = p->d2_dirs[1] = -1;
  set_d2_dirs(0);
  set_structured_cell_counts(0);
  return 0;
}
