/*
 * Creates surface parts directly in the global part table, without a server session. The general
 * builder allocates a part, copies its nodes and fills one connectivity table per section; the
 * grid builder only generates nodes and quad rows and passes them on.
 */
#include "sheetfixture.h"

#include <algorithm>

#include "model/part.h"
#include "partfixture.h"

namespace corvexa_test {

int add_sheet_part(int client, const std::vector<std::array<float, 3>>& xyz, const std::vector<SheetSection>& sections,
                   int twod) {
  const int nnode = static_cast<int>(xyz.size());
  int slot = add_test_part(client, nnode);
  if (slot < 0) return -1;
  PART* p = Parts[slot];
  p->twod = twod;
  // One extra column because nodes are numbered from 1; column 0 is not filled here.
  if (inpart_alloc(slot, PCOORD, 0, 3, nnode + 1, 1) != 1) return -1;
  for (int n = 1; n <= nnode; ++n)
    for (int d = 0; d < 3; ++d) p->coords[d][n] = xyz[static_cast<size_t>(n - 1)][static_cast<size_t>(d)];
  for (const SheetSection& s : sections) {
    const bool ns = s.type == Nsided;
    // N-sided rows share one width, the longest row plus its leading count. Rows of 5 and 7 nodes
    // need 8 columns, and the shorter one is stored as 5 followed by its nodes.
    int cols = Conmany[s.type];
    if (ns)
      for (const auto& r : s.rows) cols = std::max(cols, static_cast<int>(r.size()) + 1);
    const int rows = static_cast<int>(s.rows.size());
    if (rows == 0) continue;
    if (inpart_alloc(slot, ELECON, s.type, rows, cols, 1) != 1) return -1;
    for (int e = 0; e < rows; ++e) {
      const std::vector<int>& r = s.rows[static_cast<size_t>(e)];
      int32_t* out = p->ele_con[s.type][e];
      if (ns) *out++ = static_cast<int32_t>(r.size());
      for (size_t k = 0; k < r.size(); ++k) out[k] = r[k];
    }
    p->ne[s.type] = rows;
    if (ns) p->nsided_on = 1;
  }
  return slot;
}

int add_quad_grid_part(int client, int nx, int ny) {
  std::vector<std::array<float, 3>> xyz;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) xyz.push_back({static_cast<float>(i), static_cast<float>(j), 0.0f});
  SheetSection s{Qua04, {}};
  // Nodes run along i first. With nx = 2, node(1, 1) is 1 + 1 + 3 = 5 and the first cell is 1, 2,
  // 5, 4, counter-clockwise seen from +z.
  auto node = [&](int i, int j) { return 1 + i + (nx + 1) * j; };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) s.rows.push_back({node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)});
  return add_sheet_part(client, xyz, {s});
}

}  // namespace corvexa_test
