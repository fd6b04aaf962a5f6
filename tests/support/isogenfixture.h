// Helpers of the isosurface generator tests: parents scaled into the unit cube, active variable
// lists, and measures of the generated part (triangle area, crossing parent edges).
#pragma once

#include <vector>

namespace corvexa_test {

// Multiplies every coordinate of the part by s.
void scale_part(int slot, float s);
// Marks the variables active and rebuilds the active lists of the variable table.
void activate_vars(const std::vector<int>& vars);
// Sum of the tria3 areas of a part (double precision).
double tria3_area(int slot);
// Distinct corner-to-corner edges of the part's cells (hexa8, tetra4, quad4, tria3 or a
// structured block) whose ends lie on either side of the level.
int crossing_edges(int slot, int var, float level);
// Smallest distance between two nodes of a part (large when fewer than two).
double closest_nodes(int slot);

}  // namespace corvexa_test
