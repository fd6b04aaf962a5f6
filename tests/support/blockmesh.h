// Blocks of nx x ny x nz unit cells meshed with one element type (tetra4 and tetra10: six per cell around the
// cell's main diagonal; hexa8 and hexa20: one per cell), node positions from the reference
// element, shared nodes merged. For the mesh-derivative tests.
#pragma once

namespace corvexa_test {

// The block's slot, or -1. Cell (i, j, k) spans [i, i + 1] x [j, j + 1] x [k, k + 1].
int make_block_mesh(int client, int type, int nx, int ny, int nz);

// An nx x ny quad4 surface in the plane z, node (i, j) at (i, j, z) numbered from 1 with i
// fastest, counter-clockwise seen from +z (on a block's top face its normals point out). Its
// slot, or -1.
int make_top_surface(int client, int nx, int ny, float z);

// The closed surface of the unit cube [0, 1]^3 in elements of one type (tria3 and tria6: two per
// face; quad4 and quad8: one), every element counter-clockwise seen from outside, mid-side nodes
// at the edge midpoints, shared nodes merged. Its slot, or -1.
int make_cube_surface(int client, int type);

}  // namespace corvexa_test
