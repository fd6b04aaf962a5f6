// A flat lattice of (cells + 1)^2 nodes at integer x, y in part slot 0 (client number 1), for
// benchmarks that then give it their own elements.
#pragma once

#include "model/part.h"

// Node (i, j) of a lattice of `cells` cells per side, from 1.
inline int lattice_node(int cells, int i, int j) { return 1 + i + (cells + 1) * j; }

// The part in slot 0, or null when its storage could not be had.
inline PART* flat_lattice_part(int cells, int twod) {
  if (parts_alloc(0) != 1) return nullptr;
  Numparts = 1;
  Part_cross[1] = 0;
  PART* p = Parts[0];
  p->gui_part_num = 1;
  p->twod = twod;
  p->nnode = (cells + 1) * (cells + 1);
  if (inpart_alloc(0, PCOORD, 0, 3, p->nnode + 1, 1) != 1) return nullptr;
  for (int j = 0; j <= cells; ++j)
    for (int i = 0; i <= cells; ++i) {
      p->coords[0][lattice_node(cells, i, j)] = static_cast<float>(i);
      p->coords[1][lattice_node(cells, i, j)] = static_cast<float>(j);
    }
  return p;
}
