/*
 * Makes small test meshes as parts in the store: solid blocks, a flat quad surface and the skin of
 * a unit cube. For blocks and cube skins the elements are first listed as positions in integer
 * half units, then HalfNodes turns equal positions into one node number, and last make_part
 * creates the part and scales the positions to floats. Exact integer keys are what lets
 * neighbouring elements share nodes without a tolerance. The flat surface skips this path, since
 * its node numbers follow directly from the grid indexes.
 */
#include "support/blockmesh.h"

#include <array>
#include <map>
#include <vector>

#include "elements/refelem.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/partdims.h"
#include "support/hexgrid.h"

namespace corvexa_test {

namespace {

using Half = std::array<int, 3>;  // a position in half units, so mid-side nodes stay integral

// Gives the elements of one cell as node positions in connectivity order. Tet04 and Tet10 give six
// elements, other types one whose positions come from the reference element table. A cell spans
// two half units per axis, so cell 3 along x starts at 6.
std::vector<std::vector<Half>> cell_elements(int type, int i, int j, int k) {
  std::vector<std::vector<Half>> out;
  const Half o{2 * i, 2 * j, 2 * k};
  auto at = [&](int a, int b, int c) { return Half{o[0] + a, o[1] + b, o[2] + c}; };
  if (type == Tet10) {
    // The tetra4 split with a node at the middle of each edge: 1-2, 2-3, 3-1, 1-4, 2-4, 3-4.
    const int edges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
    // The tetra10 case calls the function again for the tetra4 split and appends to each result,
    // so both types cut a cell alike and have their corners in the same order.
    for (std::vector<Half> tet : cell_elements(Tet04, i, j, k)) {
      const std::vector<Half> c = tet;
      for (const auto& e : edges) {
        Half m;
        // Corner coordinates are even, so the division is exact: 2 and 4 give 3, the middle of the
        // second cell's edge.
        for (int d = 0; d < 3; ++d) m[d] = (c[e[0]][d] + c[e[1]][d]) / 2;
        tet.push_back(m);
      }
      out.push_back(tet);
    }
    return out;
  }
  if (type == Tet04) {
    // Six tetrahedra from corner (0,0,0) to (1,1,1) through one axis step at a time.
    const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    // The order {0, 2, 1} walks (0,0,0), (2,0,0), (2,0,2), (2,2,2). Opposite faces of the cell get
    // the same diagonal direction, so repeating this split in each cell makes neighbouring cells
    // match on their shared face.
    for (const auto& pm : perms) {
      Half step{0, 0, 0};
      std::vector<Half> tet{at(0, 0, 0)};
      for (int s = 0; s < 3; ++s) {
        step[pm[s]] = 2;
        tet.push_back(at(step[0], step[1], step[2]));
      }
      out.push_back(tet);
    }
    return out;
  }
  std::vector<Half> el;
  for (int n = 0; n < Conmany[type]; ++n) {
    const double* r = Ref_node_rst[type][n];
    // Reference coordinates -1, 0 and 1 become 0, 1 and 2 half units. The cast truncates, so a
    // type with nodes at other reference positions would not keep its shape here.
    el.push_back(at(static_cast<int>(r[0] + 1), static_cast<int>(r[1] + 1), static_cast<int>(r[2] + 1)));
  }
  out.push_back(el);
  return out;
}

// Nodes numbered from 1 in the order first met, shared positions merged.
struct HalfNodes {
  // Position to node number, while `at` is the way back: node n is at[n - 1]. The two must grow
  // together.
  std::map<Half, int> numbers;
  std::vector<Half> at;
  int number(const Half& h) {
    auto it = numbers.find(h);
    if (it == numbers.end()) {
      // Appending first makes the new size the node's number, so the first node gets 1.
      at.push_back(h);
      it = numbers.emplace(h, static_cast<int>(at.size())).first;
    }
    return it->second;
  }
  // The part of these rows, coordinates from the half units.
  int make_part(int client, int type, const std::vector<std::vector<int>>& rows) const {
    const int nn = static_cast<int>(at.size());
    const int slot = make_elem_part(client, nn, type, rows);
    // Coordinates are indexed from 1 to nn, hence room for nn + 1. The slot must exist before its
    // coordinate array can be allocated.
    if (slot < 0 || inpart_alloc(slot, PCOORD, 0, 3, nn + 1, 1) != 1) return -1;
    for (int n = 1; n <= nn; ++n)
      for (int d = 0; d < 3; ++d) Parts[slot]->coords[d][n] = static_cast<float>(at[n - 1][d]) * 0.5f;
    return slot;
  }
};

}  // namespace

int make_block_mesh(int client, int type, int nx, int ny, int nz) {
  // One HalfNodes serves the whole block, and that is what merges nodes between cells: two hexa8
  // cells side by side get 12 nodes, not 16.
  HalfNodes nodes;
  std::vector<std::vector<int>> rows;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i)
        for (const auto& el : cell_elements(type, i, j, k)) {
          std::vector<int> row;
          for (const Half& h : el) row.push_back(nodes.number(h));
          rows.push_back(row);
        }
  return nodes.make_part(client, type, rows);
}

int make_top_surface(int client, int nx, int ny, float z) {
  std::vector<std::vector<int>> rows;
  // With nx = 2 a row has three nodes, so node(0, 1) is 4.
  auto node = [&](int i, int j) { return 1 + i + (nx + 1) * j; };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) rows.push_back({node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)});
  const int nn = (nx + 1) * (ny + 1);
  const int slot = make_elem_part(client, nn, Qua04, rows);
  if (slot < 0 || inpart_alloc(slot, PCOORD, 0, 3, nn + 1, 1) != 1) return -1;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) {
      Parts[slot]->coords[0][node(i, j)] = static_cast<float>(i);
      Parts[slot]->coords[1][node(i, j)] = static_cast<float>(j);
      Parts[slot]->coords[2][node(i, j)] = z;
    }
  set_twod(slot);
  return slot;
}

int make_cube_surface(int client, int type) {
  // Corners in half units, faces counter-clockwise seen from outside.
  const Half corner[8] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 2}, {2, 0, 2}, {2, 2, 2}, {0, 2, 2}};
  // Face {0, 3, 2, 1} goes along +y, then +x; the cross product of those steps points to -z, out
  // of the cube's bottom. Changing the order of a face flips its normal.
  const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
  HalfNodes nodes;
  auto mid = [](const Half& a, const Half& b) { return Half{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}; };
  std::vector<std::vector<Half>> polys;  // corners of each element
  for (const auto& f : faces) {
    // Both triangles keep the winding of the face and meet on its diagonal from first to third
    // corner.
    if (type == Tri03 || type == Tri06) {
      polys.push_back({corner[f[0]], corner[f[1]], corner[f[2]]});
      polys.push_back({corner[f[0]], corner[f[2]], corner[f[3]]});
    } else {
      polys.push_back({corner[f[0]], corner[f[1]], corner[f[2]], corner[f[3]]});
    }
  }
  std::vector<std::vector<int>> rows;
  for (const auto& poly : polys) {
    std::vector<int> row;
    for (const Half& h : poly) row.push_back(nodes.number(h));
    // Mid-side nodes follow the corners, the k-th lying between corners k and k + 1; the modulo
    // closes the last edge back to the first corner. Tria6 also gets a node on each face diagonal,
    // making 8 + 12 + 6 = 26 nodes, where quad8 has 20.
    if (type == Tri06 || type == Qua08)
      for (size_t k = 0; k < poly.size(); ++k) row.push_back(nodes.number(mid(poly[k], poly[(k + 1) % poly.size()])));
    rows.push_back(row);
  }
  return nodes.make_part(client, type, rows);
}

}  // namespace corvexa_test
