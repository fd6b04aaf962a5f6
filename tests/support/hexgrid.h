// Generated unstructured parts for the tests of variable storage and value conversion.
#pragma once

#include <vector>

namespace corvexa_test {

// A uniform grid of nx x ny x nz unit hexa8 elements, node (i, j, k) at (i, j, k), nodes
// numbered from 1 with i fastest. Returns the part's slot or -1.
int make_hex_grid_part(int client, int nx, int ny, int nz);
// Node number of lattice point (i, j, k) on such a grid.
int hex_grid_node(int nx, int ny, int i, int j, int k);

// A part of `nnode` nodes with elements of one type; rows hold the node numbers (one row per
// element, each of the row width the type needs). Returns the slot or -1.
int make_elem_part(int client, int nnode, int type, const std::vector<std::vector<int>>& rows);

}  // namespace corvexa_test
