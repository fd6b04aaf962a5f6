/*
 * These helpers work directly on the part and variable tables. One rescales node coordinates in
 * place, one turns variables active, and the rest only read a part to give numbers that a
 * generated surface can be checked against. Slots index Parts and Vars without a check, so callers
 * pass slots that exist. Node arrays are read from index 1, and element rows hold those same node
 * numbers.
 */
#include "support/isogenfixture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <utility>

#include "iso/isolut.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"

namespace corvexa_test {

void scale_part(int slot, float s) {
  PART* p = Parts[slot];
  for (int d = 0; d < 3; ++d)
    for (int n = 1; n <= p->nnode; ++n) p->coords[d][n] *= s;
}

void activate_vars(const std::vector<int>& vars) {
  for (int v : vars) {
    FVAR* f = Vars[v];
    // Skipping a variable that is already active makes the counters rise once per variable, even
    // when the list names it twice.
    if (f->active) continue;
    f->active = 1;
    if (f->type == SCALAR) ++Vsum.numactsca;
    if (f->type == VECTOR) ++Vsum.numactvec;
    if (f->type == TENSOR) ++Vsum.numactten;
  }
  vars_cinch_into_lists(0);
}

double tria3_area(int slot) {
  const PART* p = Parts[slot];
  double sum = 0;
  for (int e = 0; e < p->ne[Tri03]; ++e) {
    const int32_t* r = p->ele_con[Tri03][e];
    double u[3], w[3];
    for (int d = 0; d < 3; ++d) {
      // Widening before the subtraction keeps the difference from being rounded to float.
      u[d] = static_cast<double>(p->coords[d][r[1]]) - p->coords[d][r[0]];
      w[d] = static_cast<double>(p->coords[d][r[2]]) - p->coords[d][r[0]];
    }
    // Half the length of this cross product is the area: edges (1,0,0) and (0,1,0) give cz = 1 and
    // add 0.5.
    const double cx = u[1] * w[2] - u[2] * w[1], cy = u[2] * w[0] - u[0] * w[2], cz = u[0] * w[1] - u[1] * w[0];
    sum += 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
  }
  return sum;
}

int crossing_edges(int slot, int var, float level) {
  static const int hex[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                 {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  static const int tet[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
  static const int quad[4][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
  const PART* p = Parts[slot];
  const float* v = p->va[var]->rn->v;
  std::set<std::pair<int, int>> edges;
  auto add = [&](const int* nodes, const int (*e)[2], int n) {
    for (int i = 0; i < n; ++i) {
      const int a = nodes[e[i][0]], b = nodes[e[i][1]];
      // A node exactly at the level counts as above it: at level 0.5 the ends 0.4 and 0.5 cross,
      // 0.5 and 1 do not. Putting the smaller node first makes an edge shared by several cells one
      // entry.
      if ((v[a] >= level) != (v[b] >= level)) edges.insert({std::min(a, b), std::max(a, b)});
    }
  };
  if (p->structure) {
    int nodes[8];
    for (int c = 0; c < p->ncells; ++c)
      if (structured_cell_nodes(slot, p->cell_type, c, nodes, 0) == 1) add(nodes, hex, 12);
    return static_cast<int>(edges.size());
  }
  for (int e = 0; e < p->ne[Hex08]; ++e) add(p->ele_con[Hex08][e], hex, 12);
  for (int e = 0; e < p->ne[Tet04]; ++e) add(p->ele_con[Tet04][e], tet, 6);
  for (int e = 0; e < p->ne[Qua04]; ++e) add(p->ele_con[Qua04][e], quad, 4);
  // The first three rows of the tetrahedron table are also the edges of a triangle.
  for (int e = 0; e < p->ne[Tri03]; ++e) add(p->ele_con[Tri03][e], tet, 3);
  return static_cast<int>(edges.size());
}

double closest_nodes(int slot) {
  const PART* p = Parts[slot];
  std::vector<std::array<float, 3>> pts;
  for (int n = 1; n <= p->nnode; ++n) pts.push_back({p->coords[0][n], p->coords[1][n], p->coords[2][n]});
  std::sort(pts.begin(), pts.end());
  double best = 1e30;
  // Sorted by x: a closer pair lies within `best` in x.
  for (size_t i = 0; i < pts.size(); ++i)
    for (size_t j = i + 1; j < pts.size() && pts[j][0] - pts[i][0] < best; ++j) {
      double d = 0;
      for (int c = 0; c < 3; ++c) d += (static_cast<double>(pts[j][c]) - pts[i][c]) * (pts[j][c] - pts[i][c]);
      best = std::min(best, std::sqrt(d));
    }
  return best;
}

}  // namespace corvexa_test
