// Small own-format models for the pick queries: a 2 x 2 x 1 block of unit hexa8 elements with a
// quad4 on one of its faces, and an iblanked 3 x 2 x 2 block beside an unstructured part.
#pragma once

#include "support/datasetwriter.h"

namespace corvexa_test {

// File labels of the parts.
inline constexpr int kPickHexPart = 1, kPickQuadPart = 2, kPickBlockPart = 3;
// Hexa part: node (i, j, k), i, j 0..2, k 0..1, at (i, j, k) with id 101 + i + 3j + 9k; element
// (i, j) covers [i, i+1] x [j, j+1] x [0, 1] with id 501 + i + 2j. Quad part: one element on the
// face x = 0 of element 501, id 502 (the id of a hexa too) when ids are given.
int pick_node_id(int i, int j, int k);
GeomModel pick_model(bool ids);
// Hexa part (label 1) as above, then an iblanked block (label 3) of nodes (i, j, k), i 1..3,
// j, k 1..2 at (10 + i, j, k); the plane i = 3 is blanked, so the cells of i 2..3 are hidden.
// Node and element ids assigned.
GeomModel pick_block_model();

}  // namespace corvexa_test
