// Parents for the tool clip field tests: node clouds and element parts at given points, the
// field cache reset, and snapshots of coordinates and field values.
#pragma once

#include <array>
#include <vector>

#include "clipfixture.h"

namespace corvexa_test {

using Pt = std::array<float, 3>;

// Clip tests with every field-cache entry unset and an empty pool.
class ClipFieldTest : public ClipTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// A part of `client` with these nodes (1-based in order) and elements of one type; its slot or -1.
int make_points_part(int client, const std::vector<Pt>& pts, int type = -1,
                     const std::vector<std::vector<int>>& rows = {});
// An nx x nz quad4 sheet in the plane y = 0 spanning x in [x0, x1] and z in [z0, z1].
int make_xz_sheet(int client, float x0, float x1, int nx, float z0, float z1, int nz);
// The part's field values (entries 1..nnode) and its coordinates, x then y then z.
std::vector<float> field_values(int slot);
std::vector<float> coord_values(int slot);

}  // namespace corvexa_test
