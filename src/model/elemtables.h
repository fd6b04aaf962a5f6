// Element types and the constant tables indexed by them: node, corner and side counts,
// dimension ranges, shape families, names, centres, drawn polygons and the fixed
// decompositions into segments, triangles and tetrahedra. Read-only; one definition each
// (inline variables), usable as compile-time constants.
#pragma once

#include <cstdint>

// Element-type codes.
inline constexpr int32_t Point = 0;
inline constexpr int32_t Bar02 = 1;
inline constexpr int32_t Bar03 = 2;
inline constexpr int32_t Tri03 = 3;
inline constexpr int32_t Tri06 = 4;
inline constexpr int32_t Qua04 = 5;
inline constexpr int32_t Qua08 = 6;
inline constexpr int32_t Tet04 = 7;
inline constexpr int32_t Tet10 = 8;
inline constexpr int32_t Pyr05 = 9;
inline constexpr int32_t Pyr13 = 10;
inline constexpr int32_t Pen06 = 11;
inline constexpr int32_t Pen15 = 12;
inline constexpr int32_t Hex08 = 13;
inline constexpr int32_t Hex20 = 14;
inline constexpr int32_t Nsided = 15;

inline constexpr int DEFINED_TYPES = 16;   // element types 0..15
inline constexpr int DEFINED_TYPES1 = 17;  // element types plus one slot for per-node data
inline constexpr int NSIDED_WIDTH = 13;    // fixed-width n-sided row: the count and up to 12 nodes

// Dimension ranges, inclusive.
inline constexpr int32_t Beg1D = 1;
inline constexpr int32_t End1D = 2;
inline constexpr int32_t Beg2D = 3;
inline constexpr int32_t End2D = 6;
inline constexpr int32_t Beg3D = 7;
inline constexpr int32_t End3D = 14;
inline constexpr int32_t Num1D = 2;
inline constexpr int32_t Num2D = 4;
inline constexpr int32_t Num3D = 8;

// Nodes per connectivity row (n-sided: the fixed width used where rows are allocated fixed).
inline constexpr int32_t Conmany[16] = {1, 2, 3, 3, 6, 4, 8, 4, 10, 5, 13, 6, 15, 8, 20, 13};
// Corner nodes, types 0..14; corners come first in every row.
inline constexpr int32_t Endmany[15] = {1, 2, 2, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6, 8, 8};
// Sides: 1 for bars, edges of 2-D types, faces of 3-D types; the column count of neighbour maps.
inline constexpr int32_t Facen[16] = {0, 1, 1, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 13};
// Polygons drawn per element and their total vertex count.
inline constexpr int32_t Elecount[16] = {0, 1, 2, 1, 1, 1, 1, 4, 4, 5, 5, 5, 5, 6, 6, 1};
inline constexpr int32_t Facemany[16] = {0, 2, 4, 3, 6, 4, 8, 12, 24, 16, 32, 18, 36, 24, 48, 0};

// Shape families.
inline constexpr int32_t Bars[2] = {1, 2};
inline constexpr int32_t Tris[2] = {3, 4};
inline constexpr int32_t Quas[2] = {5, 6};
inline constexpr int32_t Tets[2] = {7, 8};
inline constexpr int32_t Pyrs[2] = {9, 10};
inline constexpr int32_t Pens[2] = {11, 12};
inline constexpr int32_t Hexs[2] = {13, 14};
inline constexpr int32_t Sids[1] = {15};
inline constexpr int32_t Nbars = 2;
inline constexpr int32_t Ntris = 2;
inline constexpr int32_t Nquas = 2;
inline constexpr int32_t Ntets = 2;
inline constexpr int32_t Npyrs = 2;
inline constexpr int32_t Npens = 2;
inline constexpr int32_t Nhexs = 2;
inline constexpr int32_t Nsids = 1;

// Element-type names as files and messages spell them.
struct CANBE {
  const char* name;
  int32_t type;
};
inline constexpr CANBE Canbe[16] = {
    {"point", 0},     {"bar2", 1},   {"bar3", 2},      {"tria3", 3},      {"tria6", 4},     {"quad4", 5},
    {"quad8", 6},     {"tetra4", 7}, {"tetra10", 8},   {"pyramid5", 9},   {"pyramid13", 10}, {"penta6", 11},
    {"penta15", 12},  {"hexa8", 13}, {"hexa20", 14},   {"nsided", 15},
};

// Element centres in natural coordinates, types 0..14 (the literal 0.33333 is kept on purpose:
// point-location iterations start from exactly these values).
inline constexpr float Uc[15] = {0, 0, 0, 0.33333f, 0.33333f, 0, 0, 0.25f, 0.25f, 0, 0, 0.33333f, 0.33333f, 0, 0};
inline constexpr float Vc[15] = {0, 0, 0, 0.33333f, 0.33333f, 0, 0, 0.25f, 0.25f, 0, 0, 0.33333f, 0.33333f, 0, 0};
inline constexpr float Wc[15] = {0, 0, 0, 0, 0, 0, 0, 0.25f, 0.25f, -0.5f, -0.5f, 0, 0, 0, 0};

inline constexpr int NUM_POLYGONS = 47;  // drawn polygons of types 1..14
inline constexpr int ORDER_LEN = 237;

// Polygon p's local nodes are Order[Offset[p]] .. Order[Offset[p+1]-1]; polygons are numbered
// in type order, Elecount[t] per type.
inline constexpr int32_t Offset[NUM_POLYGONS + 1] = {
    0,   2,   4,   6,   9,   15,  19,  27,  30,  33,  36,  39,  45,  51,  57,  63,
    66,  69,  72,  75,  79,  85,  91,  97,  103, 111, 115, 119, 123, 126, 129, 137,
    145, 153, 159, 165, 169, 173, 177, 181, 185, 189, 197, 205, 213, 221, 229, 237};
inline constexpr int32_t Order[ORDER_LEN] = {
    0, 1,                                                      // bar2
    0, 1, 1, 2,                                                // bar3
    0, 1, 2,                                                   // tria3
    0, 3, 1, 4, 2, 5,                                          // tria6
    0, 1, 2, 3,                                                // quad4
    0, 4, 1, 5, 2, 6, 3, 7,                                    // quad8
    0, 1, 3, 1, 2, 3, 2, 0, 3, 0, 2, 1,                        // tetra4
    0, 4, 1, 8, 3, 7, 1, 5, 2, 9, 3, 8, 2, 6, 0, 7, 3, 9, 0, 6, 2, 5, 1, 4,  // tetra10
    0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4, 0, 3, 2, 1,            // pyramid5
    0, 5, 1, 10, 4, 9, 1, 6, 2, 11, 4, 10, 2, 7, 3, 12, 4, 11, 3, 8, 0, 9, 4, 12,
    0, 8, 3, 7, 2, 6, 1, 5,                                    // pyramid13
    0, 1, 4, 3, 1, 2, 5, 4, 2, 0, 3, 5, 3, 4, 5, 0, 1, 2,      // penta6
    0, 6, 1, 13, 4, 9, 3, 12, 1, 7, 2, 14, 5, 10, 4, 13, 2, 8, 0, 12, 3, 11, 5, 14,
    3, 9, 4, 10, 5, 11, 0, 6, 1, 7, 2, 8,                      // penta15
    0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7, 4, 5, 6, 7, 0, 3, 2, 1,  // hexa8
    0, 8, 1, 17, 5, 12, 4, 16, 1, 9, 2, 18, 6, 13, 5, 17, 2, 10, 3, 19, 7, 14, 6, 18,
    3, 11, 0, 16, 4, 15, 7, 19, 4, 12, 5, 13, 6, 14, 7, 15, 0, 11, 3, 10, 2, 9, 1, 8,  // hexa20
};

// Decompositions. Family index: Barcnt[t-1], Tricnt[t-3], Tetcnt[t-7]; piece j of a type with
// offset f is entries (f+j)*k .. (f+j)*k+k-1 of the order table (k = 2, 3, 4).
inline constexpr int32_t Barcnt[2] = {1, 2};
inline constexpr int32_t Baroff[2] = {0, 1};
inline constexpr int32_t Barord[6] = {0, 1, 0, 1, 1, 2};

inline constexpr int32_t Tricnt[4] = {1, 4, 2, 6};
inline constexpr int32_t Trioff[4] = {0, 1, 5, 7};
inline constexpr int32_t Triord[39] = {
    0, 1, 2,                                            // tria3
    0, 3, 5, 3, 1, 4, 5, 4, 2, 3, 4, 5,                 // tria6
    0, 1, 2, 0, 2, 3,                                   // quad4
    0, 4, 7, 7, 6, 3, 6, 5, 2, 5, 4, 1, 4, 5, 6, 4, 6, 7,  // quad8
};

inline constexpr int32_t Tetcnt[8] = {1, 8, 2, 13, 3, 15, 6, 22};
inline constexpr int32_t Tetoff[8] = {0, 1, 9, 11, 24, 27, 42, 48};
inline constexpr int32_t Tetord[280] = {
    0, 1, 2, 3,  // tetra4
    // tetra10
    7, 8, 9, 3, 4, 7, 6, 0, 5, 6, 9, 2, 4, 5, 8, 1, 4, 8, 6, 7, 7, 8, 6, 9, 9, 8, 6, 5, 5, 8, 6, 4,
    // pyramid5
    0, 1, 2, 4, 0, 2, 3, 4,
    // pyramid13
    9, 10, 11, 4, 9, 11, 12, 4, 0, 5, 8, 9, 5, 1, 6, 10, 6, 2, 7, 11, 7, 3, 8, 12, 5, 6, 7, 10,
    10, 6, 7, 11, 5, 7, 8, 9, 7, 12, 8, 9, 9, 7, 12, 11, 9, 10, 7, 11, 9, 5, 7, 10,
    // penta6
    3, 4, 2, 5, 0, 4, 2, 3, 0, 1, 2, 4,
    // penta15
    8, 7, 2, 14, 10, 11, 5, 14, 8, 10, 7, 14, 8, 11, 10, 14, 6, 8, 0, 12, 9, 3, 11, 12, 6, 9, 8, 12,
    9, 11, 8, 12, 6, 1, 7, 13, 9, 10, 4, 13, 6, 7, 9, 13, 7, 10, 9, 13, 9, 11, 10, 8, 7, 10, 8, 9,
    6, 7, 8, 9,
    // hexa8
    0, 1, 3, 4, 5, 7, 6, 2, 4, 3, 7, 2, 4, 2, 7, 5, 1, 3, 4, 2, 1, 2, 4, 5,
    // hexa20
    16, 17, 11, 15, 13, 19, 18, 9, 15, 11, 19, 9, 15, 9, 19, 13, 17, 11, 15, 9, 17, 9, 15, 13,
    0, 11, 16, 8, 1, 17, 9, 8, 16, 11, 17, 8, 11, 9, 17, 8, 3, 19, 11, 10, 2, 9, 18, 10,
    11, 19, 9, 10, 19, 18, 9, 10, 7, 15, 19, 14, 6, 18, 13, 14, 19, 15, 13, 14, 19, 13, 18, 14,
    4, 16, 15, 12, 5, 13, 17, 12, 15, 16, 17, 12, 15, 17, 13, 12,
};

// Name to code through Canbe; -1 for a name that is not an element type.
int elem_type_from_name(const char* name);

// While 1 (always: no command changes it) a part whose n-sided flag is set is drawn, counted and
// valued by its n-sided rows only.
extern int Do_nsided;
