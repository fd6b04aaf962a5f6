// Side numbering of the element types, shared by the exit sides of the point-in-element test,
// the neighbour map and the exit planes of the walks. One table per use, all indexed by element
// type and side; local node numbers are 0-based positions in the connectivity row.
#pragma once

#include <cstdint>

#include "model/elemtables.h"

inline constexpr int MAX_SIDES = 6;       // hexahedra; n-sided sides are numbered on the fly
inline constexpr int MAX_SIDE_NODES = 4;  // quadrilateral faces

// Corner nodes of each side in the order the neighbour map hashes them (quadratic types use
// their linear member's corners). Side_corners[t] has Facen[t] rows for types tria3..hexa20;
// Side_corner_count[t][s] says how many of the four entries are used.
inline constexpr int8_t Side_corners[DEFINED_TYPES][MAX_SIDES][MAX_SIDE_NODES] = {
    {},  // point
    {},  // bar2
    {},  // bar3
    {{0, 1}, {1, 2}, {2, 0}},  // tria3
    {{0, 1}, {1, 2}, {2, 0}},  // tria6
    {{0, 1}, {1, 2}, {2, 3}, {3, 0}},  // quad4
    {{0, 1}, {1, 2}, {2, 3}, {3, 0}},  // quad8
    {{0, 1, 2}, {1, 2, 3}, {0, 2, 3}, {0, 1, 3}},  // tetra4
    {{0, 1, 2}, {1, 2, 3}, {0, 2, 3}, {0, 1, 3}},  // tetra10
    {{0, 3, 4}, {0, 4, 1}, {1, 2, 4}, {2, 3, 4}, {0, 3, 2, 1}},  // pyramid5
    {{0, 3, 4}, {0, 4, 1}, {1, 2, 4}, {2, 3, 4}, {0, 3, 2, 1}},  // pyramid13
    {{0, 1, 4, 3}, {1, 2, 5, 4}, {0, 2, 5, 3}, {0, 1, 2}, {3, 4, 5}},  // penta6
    {{0, 1, 4, 3}, {1, 2, 5, 4}, {0, 2, 5, 3}, {0, 1, 2}, {3, 4, 5}},  // penta15
    {{0, 1, 5, 4}, {1, 2, 6, 5}, {3, 2, 6, 7}, {0, 3, 7, 4}, {4, 5, 6, 7}, {0, 1, 2, 3}},  // hexa8
    {{0, 1, 5, 4}, {1, 2, 6, 5}, {3, 2, 6, 7}, {0, 3, 7, 4}, {4, 5, 6, 7}, {0, 1, 2, 3}},  // hexa20
    {},  // n-sided
};
inline constexpr int8_t Side_corner_count[DEFINED_TYPES][MAX_SIDES] = {
    {}, {}, {},
    {2, 2, 2}, {2, 2, 2},
    {2, 2, 2, 2}, {2, 2, 2, 2},
    {3, 3, 3, 3}, {3, 3, 3, 3},
    {3, 3, 3, 3, 4}, {3, 3, 3, 3, 4},
    {4, 4, 4, 3, 3}, {4, 4, 4, 3, 3},
    {4, 4, 4, 4, 4, 4}, {4, 4, 4, 4, 4, 4},
    {},
};

// Nodes whose points give an exit side's plane: (a, b) for an edge of a surface element (the
// in-plane normal is (Pb - Pa) x n), (a, b, c) for a face of a volume element (normal
// (Pa - Pb) x (Pc - Pb), point Pb). Quadratic surface edges run from the corner to the edge's
// middle node. Unused entries are -1; points, bars and n-sided elements have no rows.
inline constexpr int8_t Exit_side_nodes[DEFINED_TYPES][MAX_SIDES][3] = {
    {{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}},  // point
    {{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}},  // bar2
    {{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}},  // bar3
    {{0, 1, -1}, {1, 2, -1}, {2, 0, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}},        // tria3
    {{0, 3, -1}, {1, 4, -1}, {2, 5, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}},        // tria6
    {{0, 1, -1}, {1, 2, -1}, {2, 3, -1}, {3, 0, -1}, {-1, -1, -1}, {-1, -1, -1}},          // quad4
    {{0, 4, -1}, {1, 5, -1}, {2, 6, -1}, {3, 7, -1}, {-1, -1, -1}, {-1, -1, -1}},          // quad8
    {{0, 1, 2}, {1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {-1, -1, -1}, {-1, -1, -1}},              // tetra4
    {{0, 1, 2}, {1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {-1, -1, -1}, {-1, -1, -1}},              // tetra10
    {{0, 3, 4}, {0, 4, 1}, {1, 2, 4}, {2, 3, 4}, {0, 3, 2}, {-1, -1, -1}},                 // pyramid5
    {{0, 3, 4}, {0, 4, 1}, {1, 2, 4}, {2, 3, 4}, {0, 3, 2}, {-1, -1, -1}},                 // pyramid13
    {{0, 1, 4}, {1, 2, 5}, {0, 2, 5}, {0, 1, 2}, {3, 4, 5}, {-1, -1, -1}},                 // penta6
    {{0, 1, 4}, {1, 2, 5}, {0, 2, 5}, {0, 1, 2}, {3, 4, 5}, {-1, -1, -1}},                 // penta15
    {{0, 1, 5}, {1, 2, 6}, {3, 2, 6}, {0, 3, 7}, {4, 5, 6}, {0, 1, 2}},                    // hexa8
    {{0, 1, 5}, {1, 2, 6}, {3, 2, 6}, {0, 3, 7}, {4, 5, 6}, {0, 1, 2}},                    // hexa20
    {{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}},  // n-sided
};

// The skin wedge's side planes: the penta6 rows of the exit table.
inline constexpr const int8_t (&Wedge_side_nodes)[MAX_SIDES][3] = Exit_side_nodes[Pen06];

// Plane of a face through the points Pa, Pb, Pc, in single precision as the exit planes are
// given: normal (Pa - Pb) x (Pc - Pb), point Pb.
inline void face_plane(const float pa[3], const float pb[3], const float pc[3], double* normal, double* point) {
  float a[3], b[3];
  for (int c = 0; c < 3; ++c) {
    a[c] = pa[c] - pb[c];
    b[c] = pc[c] - pb[c];
  }
  if (normal) {
    normal[0] = a[1] * b[2] - a[2] * b[1];
    normal[1] = a[2] * b[0] - a[0] * b[2];
    normal[2] = a[0] * b[1] - a[1] * b[0];
  }
  if (point)
    for (int c = 0; c < 3; ++c) point[c] = pb[c];
}
