// Border rows as tests compare them, and solid meshes for the border builds: a conforming mesh
// of pentahedra, pyramids and tetrahedra, and hexa blocks placed anywhere.
#pragma once

#include <vector>

namespace corvexa_test {

// One border row in part node numbers, with its parent (-1 for point rows).
struct BorderRow {
  int btype;
  std::vector<int> nodes;
  int ptype = -1, pelem = -1;
  bool operator<(const BorderRow& o) const;
  bool operator==(const BorderRow& o) const;
};
// Every row of the part's border, type by type.
std::vector<BorderRow> border_rows(int slot);
// The same, sorted (a set to compare builds whose row order may differ).
std::vector<BorderRow> border_row_set(int slot);
int border_count(int slot);

// nx x ny x nz cubes: the bottom layer as two pentahedra per cube, the layers above as six
// pyramids per cube around a centre node, the pyramids on the bottom face of the second layer
// (and on the top face of the top layer) each split into two tetrahedra so that every shared
// face matches. Its outer skin has 2 (nx + ny) nz quads and 4 nx ny triangles. Slot or -1.
int make_solid_mix_part(int client, int nx, int ny, int nz);

// A hexa grid part (make_hex_grid_part) with every coordinate moved by (dx, dy, dz).
int make_hex_block_at(int client, int nx, int ny, int nz, float dx, float dy, float dz);

}  // namespace corvexa_test
