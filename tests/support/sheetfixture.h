// In-process surface parts for the feature-line builds: sheets of tria3, tria6, quad4, quad8 or
// n-sided rows over given nodes, and quad4 grids.
#pragma once

#include <array>
#include <vector>

namespace corvexa_test {

// Rows of one element type; an n-sided row lists its nodes only (the count is added).
struct SheetSection {
  int type;
  std::vector<std::vector<int>> rows;
};
// A part over the nodes (1-based in the rows) holding the sections, with dimensionality `twod`
// (1 a flat sheet) and the n-sided flag set when it has n-sided rows. Its slot, or -1.
int add_sheet_part(int client, const std::vector<std::array<float, 3>>& xyz, const std::vector<SheetSection>& sections,
                   int twod = 1);
// nx x ny unit quad4 cells in the plane z = 0, nodes i fastest. Its slot, or -1.
int add_quad_grid_part(int client, int nx, int ny);

}  // namespace corvexa_test
