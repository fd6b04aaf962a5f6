// Reference elements: the natural coordinates (r, s, t) of every node of element types 0..14,
// in element node order. One table for the metrics, the nodal derivatives and the
// point-in-element test, so that they all agree on where a node sits.
//
// Domains: bars r in [-1, 1]; triangles r, s >= 0, r + s <= 1; quadrilaterals r, s in [-1, 1];
// tetrahedra r, s, t >= 0, r + s + t <= 1; pyramids and hexahedra r, s, t in [-1, 1] (a pyramid
// is a hexahedron collapsed onto its apex at t = +1); wedges the triangle in (r, s) times t in
// [-1, 1]. Unused coordinates (s, t of bars, t of surface types) are 0.
#pragma once

#include <cstdint>

#include "model/elemtables.h"

inline constexpr int REF_TYPES = 15;     // types point..hexa20; n-sided rows have no reference element
inline constexpr int REF_MAX_NODES = 20; // hexa20

// Ref_node_rst[type][k] = (r, s, t) of local node k (0-based; node k + 1 of a 1-based row).
// Entries past Conmany[type] are 0.
inline constexpr double Ref_node_rst[REF_TYPES][REF_MAX_NODES][3] = {
    // point
    {{0, 0, 0}},
    // bar2
    {{-1, 0, 0}, {1, 0, 0}},
    // bar3: the middle node is second
    {{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}},
    // tria3
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}},
    // tria6: mid-edge nodes on 1-2, 2-3, 3-1
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0.5, 0.5, 0}, {0, 0.5, 0}, {0.5, 0, 0}},
    // quad4: node 1 to node 2 runs along s
    {{-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}},
    // quad8: mid-edge nodes on 1-2, 2-3, 3-4, 4-1
    {{-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}, {-1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, -1, 0}},
    // tetra4
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}},
    // tetra10: mid-edge nodes on 1-2, 2-3, 3-1, 1-4, 2-4, 3-4
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {0.5, 0.5, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5},
     {0.5, 0, 0}, {0, 0.5, 0}, {0, 0, 0.5}},
    // pyramid5: base at t = -1 (node 1 to node 2 along r), apex at t = +1
    {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {0, 0, 1}},
    // pyramid13: base edge middles 6-9, apex edge middles 10-13 at t = 0
    {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {0, 0, 1}, {0, -1, -1}, {1, 0, -1},
     {0, 1, -1}, {-1, 0, -1}, {-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}},
    // penta6: triangle 1-3 at t = -1, 4-6 above it at t = +1
    {{1, 0, -1}, {0, 1, -1}, {0, 0, -1}, {1, 0, 1}, {0, 1, 1}, {0, 0, 1}},
    // penta15: edge middles of the bottom triangle, of the top one, then the vertical ones
    {{1, 0, -1}, {0, 1, -1}, {0, 0, -1}, {1, 0, 1}, {0, 1, 1}, {0, 0, 1}, {0.5, 0.5, -1},
     {0, 0.5, -1}, {0.5, 0, -1}, {0.5, 0.5, 1}, {0, 0.5, 1}, {0.5, 0, 1}, {1, 0, 0}, {0, 1, 0},
     {0, 0, 0}},
    // hexa8: face 1-4 at t = +1, face 5-8 at t = -1
    {{-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
     {1, -1, -1}},
    // hexa20: edge middles of the top face, of the bottom face, then the vertical ones
    {{-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
     {1, -1, -1}, {-1, 0, 1}, {0, 1, 1}, {1, 0, 1}, {0, -1, 1}, {-1, 0, -1}, {0, 1, -1},
     {1, 0, -1}, {0, -1, -1}, {-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}},
};

// Volume of each reference element of types 0..14 (length for bars, area for surface types):
// the factor that turns |det J| into an element measure.
inline constexpr double Ref_volume[REF_TYPES] = {0,   2,   2,   0.5, 0.5, 4,   4,  1.0 / 6,
                                                 1.0 / 6, 8.0 / 3, 8.0 / 3, 1,   1,   8,   8};

// The types of each form in type order, for lists made once per type: X(type) for each.
#define REF_BAR_TYPES(X) X(Bar02) X(Bar03)
#define REF_SURFACE_TYPES(X) X(Tri03) X(Tri06) X(Qua04) X(Qua08)
#define REF_VOLUME_TYPES(X) X(Tet04) X(Tet10) X(Pyr05) X(Pyr13) X(Pen06) X(Pen15) X(Hex08) X(Hex20)
