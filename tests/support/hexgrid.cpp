/*
 * Builds test parts directly in the Parts table: add_test_part() gives a slot, then inpart_alloc()
 * provides the arrays that are filled here. make_elem_part() sets connectivity only, no
 * coordinates.
 */
#include "support/hexgrid.h"

#include "model/part.h"
#include "support/partfixture.h"

namespace corvexa_test {

// With nx = ny = 2, point (1, 2, 1) is node 1 + 1 + 3 * (2 + 3 * 1) = 17.
int hex_grid_node(int nx, int ny, int i, int j, int k) { return 1 + i + (nx + 1) * (j + (ny + 1) * k); }

int make_hex_grid_part(int client, int nx, int ny, int nz) {
  int nnode = (nx + 1) * (ny + 1) * (nz + 1);
  int slot = add_test_part(client, nnode);
  if (slot < 0) return -1;
  PART* p = Parts[slot];
  // One extra entry, because node numbers start at 1 and index the arrays directly.
  if (inpart_alloc(slot, PCOORD, 0, 3, nnode + 1, 1) != 1) return -1;
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) {
        int n = hex_grid_node(nx, ny, i, j, k);
        p->coords[0][n] = static_cast<float>(i);
        p->coords[1][n] = static_cast<float>(j);
        p->coords[2][n] = static_cast<float>(k);
      }
  int ne = nx * ny * nz;
  if (inpart_alloc(slot, ELECON, Hex08, ne, Conmany[Hex08], 1) != 1) return -1;
  p->ne[Hex08] = ne;
  int e = 0;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        int32_t* row = p->ele_con[Hex08][e++];
        // Around the lower face, then the upper face in the same order. A single cell gives 1 2 4
        // 3 5 6 8 7.
        row[0] = hex_grid_node(nx, ny, i, j, k);
        row[1] = hex_grid_node(nx, ny, i + 1, j, k);
        row[2] = hex_grid_node(nx, ny, i + 1, j + 1, k);
        row[3] = hex_grid_node(nx, ny, i, j + 1, k);
        row[4] = hex_grid_node(nx, ny, i, j, k + 1);
        row[5] = hex_grid_node(nx, ny, i + 1, j, k + 1);
        row[6] = hex_grid_node(nx, ny, i + 1, j + 1, k + 1);
        row[7] = hex_grid_node(nx, ny, i, j + 1, k + 1);
      }
  return slot;
}

int make_elem_part(int client, int nnode, int type, const std::vector<std::vector<int>>& rows) {
  int slot = add_test_part(client, nnode);
  if (slot < 0) return -1;
  PART* p = Parts[slot];
  int ne = static_cast<int>(rows.size());
  // No rows is valid and leaves a part without elements.
  if (ne == 0) return slot;
  if (inpart_alloc(slot, ELECON, type, ne, Conmany[type], 1) != 1) return -1;
  p->ne[type] = ne;
  // Entries beyond the type's row width are ignored.
  for (int e = 0; e < ne; ++e)
    for (size_t j = 0; j < rows[e].size() && j < static_cast<size_t>(Conmany[type]); ++j)
      p->ele_con[type][e][j] = rows[e][j];
  return slot;
}

}  // namespace corvexa_test
