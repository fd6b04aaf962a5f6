/*
 * Reads a part's border back into rows that tests can compare, and builds solid parts whose
 * borders are known beforehand. Rows are translated to part node numbers, so borders with
 * different internal numbering can be compared. The mixed mesh is built in two passes,
 * connectivity first and coordinates after, and both passes must number the centre nodes alike.
 */
#include "support/borderfixture.h"

#include <algorithm>
#include <tuple>

#include "elements/border.h"
#include "model/part.h"
#include "support/hexgrid.h"
#include "support/partfixture.h"

namespace corvexa_test {

// Uses the same four fields as operator==, so two rows are equal exactly when neither sorts before
// the other.
bool BorderRow::operator<(const BorderRow& o) const {
  return std::tie(btype, nodes, ptype, pelem) < std::tie(o.btype, o.nodes, o.ptype, o.pelem);
}
bool BorderRow::operator==(const BorderRow& o) const {
  return std::tie(btype, nodes, ptype, pelem) == std::tie(o.btype, o.nodes, o.ptype, o.pelem);
}

std::vector<BorderRow> border_rows(int slot) {
  const PART* p = Parts[slot];
  std::vector<BorderRow> out;
  // Counts rows across the types and is not reset between them, because the parent map is one
  // running list. If the first type with parents has 3 rows, the next one starts at entry 3. Point
  // rows do not advance it and keep the parent -1.
  int k = 0;
  for (int t = 0; t < NBORD_TYPES; ++t)
    for (int r = 0; r < p->nbord[t]; ++r) {
      BorderRow row{t, {}};
      // Border connectivity holds indexes into border_map, which gives the part node number.
      for (int j = 0; j < Conmany[t]; ++j) row.nodes.push_back(p->border_map[p->ele_con_border[t][r][j]]);
      if (t >= Bar02) unpack_elem_border_map(p, k++, &row.ptype, &row.pelem);
      out.push_back(row);
    }
  return out;
}

std::vector<BorderRow> border_row_set(int slot) {
  // Sorting moves whole rows but leaves the nodes inside a row as they are, so the same face
  // started at another corner still counts as different.
  std::vector<BorderRow> rows = border_rows(slot);
  std::sort(rows.begin(), rows.end());
  return rows;
}

int border_count(int slot) {
  int n = 0;
  for (int t = 0; t < NBORD_TYPES; ++t) n += Parts[slot]->nbord[t];
  return n;
}

int make_solid_mix_part(int client, int nx, int ny, int nz) {
  const int lattice = (nx + 1) * (ny + 1) * (nz + 1);
  // The bottom layer has no centre nodes. A 2 x 2 x 2 mesh has 27 lattice nodes and 4 centres, 31
  // in total.
  const int centres = nx * ny * (nz - 1);
  const int nnode = lattice + centres;
  auto node = [&](int i, int j, int k) { return hex_grid_node(nx, ny, i, j, k); };
  std::vector<std::vector<int>> pens, pyrs, tets;
  int centre = lattice;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        // Cube corners, bottom then top, counter-clockwise seen from above.
        int c[8] = {node(i, j, k),         node(i + 1, j, k),         node(i + 1, j + 1, k),
                    node(i, j + 1, k),     node(i, j, k + 1),         node(i + 1, j, k + 1),
                    node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)};
        if (k == 0) {
          // Split by the vertical plane through corners 0 and 2.
          pens.push_back({c[0], c[1], c[2], c[4], c[5], c[6]});
          pens.push_back({c[0], c[2], c[3], c[4], c[6], c[7]});
          continue;
        }
        // Centres are numbered straight after the lattice, in the order of this loop. The
        // coordinate loop further down repeats the same order from k = 1; if one changes, the
        // other must too.
        int m = ++centre;
        // Faces as quads wound outward, each with the diagonal (first, third corner).
        int faces[6][4] = {{c[0], c[3], c[2], c[1]}, {c[4], c[5], c[6], c[7]}, {c[0], c[1], c[5], c[4]},
                           {c[1], c[2], c[6], c[5]}, {c[2], c[3], c[7], c[6]}, {c[3], c[0], c[4], c[7]}};
        for (int f = 0; f < 6; ++f) {
          const int* q = faces[f];
          // Face 0 is the cube's bottom and face 1 its top. With nz = 2 both conditions hold for
          // the same cube, which then has four pyramids and four tetrahedra.
          bool split = (f == 0 && k == 1) || (f == 1 && k == nz - 1);
          if (!split) {
            // The quad is wound outward, so it is reversed to run counter-clockwise as seen from
            // the centre node m. The tetrahedra below reverse their triangles for the same reason.
            pyrs.push_back({q[3], q[2], q[1], q[0], m});
            continue;
          }
          // The bottom face splits along corners 0-2 like the pentahedra below it.
          tets.push_back({q[0], q[2], q[1], m});
          tets.push_back({q[0], q[3], q[2], m});
        }
      }
  int slot = add_test_part(client, nnode);
  if (slot < 0) return -1;
  PART* p = Parts[slot];
  if (inpart_alloc(slot, PCOORD, 0, 3, nnode + 1, 1) != 1) return -1;
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) {
        int n = node(i, j, k);
        p->coords[0][n] = static_cast<float>(i);
        p->coords[1][n] = static_cast<float>(j);
        p->coords[2][n] = static_cast<float>(k);
      }
  centre = lattice;
  for (int k = 1; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        int m = ++centre;
        p->coords[0][m] = i + 0.5f;
        p->coords[1][m] = j + 0.5f;
        p->coords[2][m] = k + 0.5f;
      }
  auto put = [&](int type, const std::vector<std::vector<int>>& rows) {
    // An empty type counts as success: with nz = 1 there are no pyramids or tetrahedra, and the
    // part is still valid.
    if (rows.empty()) return true;
    if (inpart_alloc(slot, ELECON, type, static_cast<int>(rows.size()), Conmany[type], 1) != 1) return false;
    p->ne[type] = static_cast<int>(rows.size());
    for (size_t e = 0; e < rows.size(); ++e)
      for (int j = 0; j < Conmany[type]; ++j) p->ele_con[type][e][j] = rows[e][static_cast<size_t>(j)];
    return true;
  };
  if (!put(Pen06, pens) || !put(Pyr05, pyrs) || !put(Tet04, tets)) return -1;
  return slot;
}

int make_hex_block_at(int client, int nx, int ny, int nz, float dx, float dy, float dz) {
  int slot = make_hex_grid_part(client, nx, ny, nz);
  if (slot < 0) return -1;
  PART* p = Parts[slot];
  // Nodes are numbered from 1, so nnode itself is included and entry 0 is left alone. Connectivity
  // is not touched by the move.
  for (int n = 1; n <= p->nnode; ++n) {
    p->coords[0][n] += dx;
    p->coords[1][n] += dy;
    p->coords[2][n] += dz;
  }
  return slot;
}

}  // namespace corvexa_test
