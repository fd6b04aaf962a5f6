// Point location through the grid beside the search structure gives what the bracket walk over
// the sorted entries gives: the same part, element, type and weights for random points, points
// on shared nodes, edges and faces, and points outside every part, on hexa8, tetra4, penta6,
// mixed, structured and surface parts and on lists of overlapping parts. The bracket walk is
// kept here as the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "elements/elemmap.h"
#include "elements/metric.h"
#include "elements/search.h"
#include "elements/searchbounds.h"
#include "elements/searchindex.h"
#include "elements/shape.h"
#include "elements/walk.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "reading/geomnames.h"
#include "server/server.h"
#include "support/blockmesh.h"
#include "support/elemfixture.h"
#include "support/hexgrid.h"
#include "support/partfixture.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVEXA_SLOW_CHECKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CORVEXA_SLOW_CHECKS 1
#endif
#ifdef CORVEXA_SLOW_CHECKS
constexpr int POINTS = 10000;
#else
constexpr int POINTS = 100000;
#endif

// Hashes of the answers of the shared-face walks below.
constexpr uint64_t PIN_HEX = 0x51e5e28e1f6ca85bull, PIN_BENT = 0xf137b2893bc8059bull;
constexpr int GRID_SLOT = 0;  // search slot of the searches under test
constexpr int REF_SLOT = 1;   // search slot of the reference walk

struct Answer {
  int rc, part, elem, type;
  double w[SHAPE_MAX_NODES + 1];
  double vec[3];
};

bool corners(const PART* p, int slot, int type, int index, int* nodes) {
  if (p->structure != 0) return structured_cell_nodes(slot, type, index, nodes, 0) == 1;
  if (!p->ele_con[type]) return false;
  for (int k = 0; k < Endmany[type]; ++k) {
    nodes[k] = p->ele_con[type][index][k];
    if (nodes[k] < 1 || nodes[k] > p->nnode) return false;
  }
  return true;
}

// The bracket walk: every entry of the slot's bracket, in order, through the key filters, the
// third-axis extent and the element test.
Answer reference(const Vec3& q, const std::vector<int>& list) {
  Answer a{};
  a.rc = 0;
  a.part = a.elem = a.type = -1;
  for (int s : list) {
    PART* rec = Parts[s];
    SRCHG* g = rec->srchg;
    if (!g || g->nelems <= 0) continue;
    float p[3] = {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])};
    bool outside = false;
    for (int ax = 0; ax < 3; ++ax) {
      float mx = g->xyz_max[ax], mn = g->xyz_min[ax];
      if (std::fabs(p[ax] - mx) <= Machine_Eps * std::max(std::fabs(p[ax]), std::fabs(mx)))
        p[ax] = mx;
      else if (std::fabs(p[ax] - mn) <= Machine_Eps * std::max(std::fabs(p[ax]), std::fabs(mn)))
        p[ax] = mn;
      if (p[ax] > mx + 2 * Machine_Eps || p[ax] < mn - 2 * Machine_Eps) outside = true;
    }
    if (outside) continue;
    int k0 = 0, k1 = 0;
    if (!srchg_key(g, g->axis_order[0], p[g->axis_order[0]], &k0) ||
        !srchg_key(g, g->axis_order[1], p[g->axis_order[1]], &k1))
      continue;
    update_srchg_bracket(g, k0, REF_SLOT);
    const int third = g->axis_order[2];
    const int last = std::min(g->bracket_hi[REF_SLOT], g->nelems - 1);
    for (int k = std::max(g->bracket_lo[REF_SLOT], 0); k <= last; ++k) {
      const SRCH_KEY& a0 = g->qxyz[0][k];
      const SRCH_KEY& a1 = g->qxyz[1][k];
      if (k0 < a0.lo || k0 > a0.hi || k1 < a1.lo || k1 > a1.hi) continue;
      int type = g->elems[k].type, index = g->elems[k].index;
      if (rec->twod == 0) {
        int nodes[8];
        if (!corners(rec, s, type, index, nodes)) continue;
        float mn = rec->coords[third][nodes[0]], mx = mn;
        for (int c = 1; c < Endmany[type]; ++c) {
          mn = std::min(mn, rec->coords[third][nodes[c]]);
          mx = std::max(mx, rec->coords[third][nodes[c]]);
        }
        if (p[third] < mn || p[third] > mx) continue;
      }
      double r = Uc[type], ss = Vc[type], t = Wc[type];
      int it = 0;
      if (shape(p[0], p[1], p[2], rec, 0, index, type, a.w, &r, &ss, &t, -1, a.vec, &it, REF_SLOT, 0) == -1) {
        a.rc = 1;
        a.part = s;
        a.elem = index;
        a.type = type;
        return a;
      }
    }
  }
  return a;
}


// The Newton inversion as a plain loop of all its steps: the reference for the element tests,
// which must give the same code, coordinates, weights, step count and curl to the last bit.
struct Newton {
  int code, iterations;
  double r, s, t;
  double w[SHAPE_MAX_NODES + 1];
  double vec[3];
};

using VolumeMetricFn = int (*)(const double*, const double*, const double*, double, double, double, double*, double*,
                               double*, int);

VolumeMetricFn volume_metric(int type) {
  switch (type) {
    case Tet04: return metric_4t;
    case Pyr05: return metric_5p;
    case Pen06: return metric_6w;
    case Hex08: return metric_8h;
    default: return nullptr;
  }
}

Newton full_newton(const PART* p, int type, int elem, const Vec3& q, const float* nodevec) {
  Newton o{};
  const int n = Conmany[type];
  double x[SHAPE_MAX_NODES + 1], y[SHAPE_MAX_NODES + 1], z[SHAPE_MAX_NODES + 1];
  const int32_t* row = p->ele_con[type][elem];
  for (int k = 0; k < n; ++k) {
    x[k + 1] = p->coords[0][row[k]];
    y[k + 1] = p->coords[1][row[k]];
    z[k + 1] = p->coords[2][row[k]];
  }
  const double px = static_cast<float>(q[0]), py = static_cast<float>(q[1]), pz = static_cast<float>(q[2]);
  double rr = Uc[type], ss = Vc[type], tt = Wc[type];
  auto image = [&](double* X) {
    X[0] = X[1] = X[2] = 0;
    for (int k = 1; k <= n; ++k) {
      X[0] += o.w[k] * x[k];
      X[1] += o.w[k] * y[k];
      X[2] += o.w[k] * z[k];
    }
  };
  double X[3];
  shape_weights(type, rr, ss, tt, o.w);
  image(X);
  double dx = std::fabs(x[2] - x[1]), dy = std::fabs(y[2] - y[1]), dz = std::fabs(z[2] - z[1]);
  double big = std::fmax(dx, std::fmax(dy, dz)), small = std::fmin(dx, std::fmin(dy, dz));
  double tol = 0.0001 * big;
  if (tol < Machine_Eps_Double || tol > 0.001 * small) tol = 100.0 * Machine_Eps_Double;
  VolumeMetricFn metric = volume_metric(type);
  double jac[9], inv[9], measure = 0, res = 0;
  int count = 0;
  for (;;) {
    if (metric(x, y, z, rr, ss, tt, jac, inv, &measure, 0) == -1) {
      o.code = SHAPE_DEGENERATE;
      return o;
    }
    double ex = px - X[0], ey = py - X[1], ez = pz - X[2];
    rr += inv[0] * ex + inv[1] * ey + inv[2] * ez;
    ss += inv[3] * ex + inv[4] * ey + inv[5] * ez;
    tt += inv[6] * ex + inv[7] * ey + inv[8] * ez;
    shape_weights(type, rr, ss, tt, o.w);
    image(X);
    res = std::fabs(px - X[0]) + std::fabs(py - X[1]) + std::fabs(pz - X[2]);
    if (res <= tol) break;
    if (++count >= SHAPE_MAX_STEPS) break;
    if (type == Pyr05 && tt == 1.0 && (rr != 0 || ss != 0)) break;
  }
  o.iterations = count;
  o.r = rr;
  o.s = ss;
  o.t = tt;
  if (shape_in_range(type, rr, ss, tt, SHAPE_LIMIT) && res <= SHAPE_RESIDUAL_MAX) {
    if (nodevec) {
      double u[SHAPE_MAX_NODES + 1], v[SHAPE_MAX_NODES + 1], w[SHAPE_MAX_NODES + 1];
      for (int k = 0; k < n; ++k) {
        const float* val = nodevec + static_cast<size_t>(row[k]) * 3;
        u[k + 1] = val[0];
        v[k + 1] = val[1];
        w[k + 1] = val[2];
      }
      double jv[9], scratch[9], m = 0;
      metric(u, v, w, rr, ss, tt, jv, scratch, &m, 1);
      double d[3][3];
      for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c)
          d[a][c] = jv[a * 3] * inv[c] + jv[a * 3 + 1] * inv[3 + c] + jv[a * 3 + 2] * inv[6 + c];
      o.vec[0] = d[2][1] - d[1][2];
      o.vec[1] = d[0][2] - d[2][0];
      o.vec[2] = d[1][0] - d[0][1];
    }
    double sum = 0;
    for (int k = 1; k <= n; ++k) sum += o.w[k];
    if (sum != 0)
      for (int k = 1; k <= n; ++k) o.w[k] /= sum;
    o.code = -1;
    return o;
  }
  o.code = shape_exit_side(type, rr, ss, tt);
  return o;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

Answer located(const Vec3& q, const std::vector<int>& list) {
  Answer a{};
  static const int none[SKIN_SELECTOR_LEN] = {0, -1, -1, -1};
  a.rc = search_global(static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]),
                       static_cast<int>(list.size()), list.data(), &a.part, 0, &a.elem, &a.type, a.w, -1, a.vec, none,
                       GRID_SLOT, 0);
  return a;
}

class SearchGrid : public ElementTest {
 protected:
  // Nodes of the listed parts, midpoints of their element edges, centres of their faces and
  // elements, random points in and around their boxes, and points far outside: `count` in all.
  static std::vector<Vec3> probe_points(const std::vector<int>& list, int count, std::mt19937& rng) {
    std::vector<Vec3> special;
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (int s : list) {
      const PART* p = Parts[s];
      for (int n = 1; n <= p->nnode; ++n)
        for (int c = 0; c < 3; ++c) {
          lo[c] = std::min(lo[c], p->coords[c][n]);
          hi[c] = std::max(hi[c], p->coords[c][n]);
        }
      auto at = [p](int n) { return Vec3{p->coords[0][n], p->coords[1][n], p->coords[2][n]}; };
      auto mean = [&](const int* nodes, int m) {
        Vec3 v{0, 0, 0};
        for (int i = 0; i < m; ++i)
          for (int c = 0; c < 3; ++c) v[c] += at(nodes[i])[c] / m;
        return v;
      };
      for (int n = 1; n <= p->nnode; ++n) special.push_back(at(n));
      int first = p->twod ? Beg1D : Beg3D, last = p->twod ? End2D : End3D;
      auto element = [&](int type, int index) {
        int nodes[8];
        if (!corners(p, s, type, index, nodes)) return;
        int m = Endmany[type];
        special.push_back(mean(nodes, m));
        for (int i = 0; i < m; ++i) {
          int pair[2] = {nodes[i], nodes[(i + 1) % m]};
          special.push_back(mean(pair, 2));
        }
        if (m >= 4) special.push_back(mean(nodes, 4));  // the first face of quads and hexahedra
        if (m == 8) special.push_back(mean(nodes + 4, 4));
      };
      if (p->structure != 0) {
        for (int c = 0; c < p->ncells; ++c) element(p->cell_type, c);
      } else {
        for (int t = first; t <= last; ++t)
          for (int e = 0; e < p->ne[t]; ++e) element(t, e);
      }
    }
    std::shuffle(special.begin(), special.end(), rng);
    std::vector<Vec3> pts;
    const size_t half = static_cast<size_t>(count) / 2;
    for (size_t i = 0; i < special.size() && pts.size() < half; ++i) pts.push_back(special[i]);
    std::uniform_real_distribution<double> u(-0.1, 1.1);
    while (pts.size() < static_cast<size_t>(count)) {
      Vec3 v;
      for (int c = 0; c < 3; ++c) v[c] = lo[c] + u(rng) * (hi[c] - lo[c]);
      if (pts.size() % 50 == 0) v[pts.size() % 3] = hi[pts.size() % 3] + 1e3;
      pts.push_back(v);
    }
    return pts;
  }

  static void expect_same(const std::vector<int>& list, int count, unsigned seed, const char* what) {
    for (int s : list) {
      ASSERT_EQ(init_search_global(Parts[s], 0), 1) << what;
      ASSERT_NE(Parts[s]->srchg->index, nullptr) << what;
    }
    std::mt19937 rng(seed);
    std::vector<Vec3> pts = probe_points(list, count, rng);
    int found = 0;
    for (const Vec3& q : pts) {
      Answer want = reference(q, list);
      Answer got = located(q, list);
      ASSERT_EQ(got.rc, want.rc) << what << " at " << q[0] << " " << q[1] << " " << q[2];
      if (!want.rc) continue;
      ++found;
      ASSERT_EQ(got.part, want.part) << what << " at " << q[0] << " " << q[1] << " " << q[2];
      ASSERT_EQ(got.elem, want.elem) << what << " at " << q[0] << " " << q[1] << " " << q[2];
      ASSERT_EQ(got.type, want.type) << what;
      for (int n = 1; n <= Conmany[want.type]; ++n) ASSERT_EQ(got.w[n], want.w[n]) << what << " weight " << n;
    }
    // Most points are found and a fair share is not: both answers are exercised.
    EXPECT_GT(found, count / 3) << what;
    EXPECT_LT(found, count) << what;
  }

  static void jiggle(int slot, float amount, unsigned seed) {
    PART* p = Parts[slot];
    float lo[3], hi[3];
    for (int c = 0; c < 3; ++c) lo[c] = hi[c] = p->coords[c][1];
    for (int n = 1; n <= p->nnode; ++n)
      for (int c = 0; c < 3; ++c) {
        lo[c] = std::min(lo[c], p->coords[c][n]);
        hi[c] = std::max(hi[c], p->coords[c][n]);
      }
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amount, amount);
    for (int n = 1; n <= p->nnode; ++n)
      for (int c = 0; c < 3; ++c) {
        float& v = p->coords[c][n];
        if (v > lo[c] && v < hi[c]) v += d(rng);
      }
  }

  // Elements of a hexa grid's cells split into another type on the grid's nodes.
  static int split_grid(int client, int grid, const std::vector<std::array<int, 4>>& tets,
                        const std::vector<std::array<int, 6>>& wedges, int keep_hexa_below_x) {
    PART* g = Parts[grid];
    std::vector<Vec3> pts;
    for (int n = 1; n <= g->nnode; ++n) pts.push_back({g->coords[0][n], g->coords[1][n], g->coords[2][n]});
    int slot = make_element_part(client, Tet04, pts);
    Parts[slot]->ne[Tet04] = 0;
    std::vector<std::vector<int>> hex, tet, pen;
    for (int e = 0; e < g->ne[Hex08]; ++e) {
      const int32_t* row = g->ele_con[Hex08][e];
      float x = g->coords[0][row[0]];
      if (x < keep_hexa_below_x) {
        hex.push_back(std::vector<int>(row, row + 8));
        continue;
      }
      for (const auto& s : tets) tet.push_back({row[s[0]], row[s[1]], row[s[2]], row[s[3]]});
      for (const auto& s : wedges) pen.push_back({row[s[0]], row[s[1]], row[s[2]], row[s[3]], row[s[4]], row[s[5]]});
    }
    if (!tet.empty()) {
      EXPECT_TRUE(add_elements(slot, Tet04, tet));
    }
    if (!pen.empty()) {
      EXPECT_TRUE(add_elements(slot, Pen06, pen));
    }
    if (!hex.empty()) {
      EXPECT_TRUE(add_elements(slot, Hex08, hex));
    }
    return slot;
  }
};

const std::vector<std::array<int, 4>> TETS = {{0, 1, 3, 7}, {0, 1, 5, 7}, {0, 4, 5, 7},
                                              {1, 2, 3, 7}, {1, 2, 6, 7}, {1, 5, 6, 7}};
const std::vector<std::array<int, 6>> WEDGES = {{0, 1, 2, 4, 5, 6}, {0, 2, 3, 4, 6, 7}};

TEST_F(SearchGrid, AgreesWithTheBracketWalkOnEveryKindOfPart) {
  // Undistorted grids put the special points exactly on shared nodes, edges and faces; distorted
  // ones make the key boxes overlap unevenly.
  struct Case {
    const char* what;
    float jiggle;
  } cases[] = {{"regular", 0.0f}, {"distorted", 0.25f}};
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int hex = make_hex_grid_part(1, 9, 7, 5);
    jiggle(hex, c.jiggle, seed);
    expect_same({hex}, POINTS, seed++, "hexa8");
    int tet = split_grid(2, hex, TETS, {}, -1);
    expect_same({tet}, POINTS, seed++, "tetra4");
    int pen = split_grid(3, hex, {}, WEDGES, -1);
    expect_same({pen}, POINTS, seed++, "penta6");
    // Hexahedra on the low-x side, tetrahedra and wedges on the rest, all in one part.
    int mixed = split_grid(4, hex, TETS, WEDGES, 4);
    expect_same({mixed}, POINTS, seed++, "mixed");
    reset_part_store();
  }
}

TEST_F(SearchGrid, AgreesOnStructuredBlocksWithAndWithoutBlanking) {
  for (int structure : {1, 2}) {
    SCOPED_TRACE(structure);
    const int range[3][3] = {{0, 11, 1}, {0, 8, 1}, {0, 6, 1}};
    int slot = add_block_part(1, range, structure);
    ASSERT_GE(slot, 0);
    if (structure == 2) {
      PART* p = Parts[slot];
      for (int n = 1; n <= p->nnode; n += 7) p->iblank[n].value = 0;
      p->iblank_sel = 1;
      set_struct_cell_words(slot);
      ASSERT_LT(p->nshown, p->ncells);
    }
    expect_same({slot}, POINTS, 20 + structure, "structured");
    reset_part_store();
  }
}

TEST_F(SearchGrid, AgreesOnListsOfOverlappingPartsInListOrder) {
  int hex = make_hex_grid_part(1, 8, 8, 8);
  jiggle(hex, 0.2f, 7);
  int tet = split_grid(2, hex, TETS, {}, -1);
  // A smaller block inside the others, and a surface through them.
  int inner = make_block_mesh(3, Hex08, 3, 3, 3);
  int top = make_top_surface(4, 8, 8, 4.0f);
  ASSERT_GE(inner, 0);
  ASSERT_GE(top, 0);
  expect_same({inner, tet, hex, top}, POINTS, 31, "inner first");
  expect_same({top, hex, inner, tet, hex}, POINTS, 32, "surface first, a part twice");
}

TEST_F(SearchGrid, ARebuildKeepsTheGridInStepWithTheEntries) {
  int hex = make_hex_grid_part(1, 6, 6, 6);
  ASSERT_EQ(init_search_global(Parts[hex], 0), 1);
  // Stretch the part and rebuild: the old grid would send points of the new range nowhere.
  PART* p = Parts[hex];
  for (int n = 1; n <= p->nnode; ++n) p->coords[2][n] *= 3.0f;
  const int list[1] = {hex};
  ASSERT_EQ(init_plist_search_global(1, list, nullptr, 1), 1);
  expect_same({hex}, POINTS / 10, 41, "stretched");
  // Every cell lists its entries in the structure's order, and every entry is listed.
  const SRCHG* g = p->srchg;
  const SRCHG_INDEX* ix = g->index;
  ASSERT_NE(ix, nullptr);
  std::vector<int> entry_of(static_cast<size_t>(p->ne[Hex08]), -1);
  for (int k = 0; k < g->nelems; ++k) entry_of[static_cast<size_t>(g->elems[k].index)] = k;
  const int64_t cells = static_cast<int64_t>(ix->n[0]) * ix->n[1] * ix->n[2];
  std::vector<int> seen(entry_of.size(), 0);
  for (int64_t c = 0; c < cells; ++c) {
    for (int32_t i = ix->start[c]; i < ix->start[c + 1]; ++i) {
      const size_t e = static_cast<size_t>(ix->items[i].index);
      ++seen[e];
      if (i > ix->start[c]) {
        EXPECT_LT(entry_of[static_cast<size_t>(ix->items[i - 1].index)], entry_of[e]) << c;
      }
    }
  }
  for (int s : seen) EXPECT_GT(s, 0);
}

// Elements far from the origin, where the Newton tolerance of axis-aligned edges (a hundred
// double epsilons) is below the rounding of the image, so many tests run out their steps:
// points on shared faces, edges and nodes, inside and far outside, tested against the holding
// elements and against elements far away, give what every step of the iteration gives.
TEST_F(SearchGrid, ElementTestsMatchTheFullNewtonIteration) {
  int hex = make_hex_grid_part(1, 6, 5, 4);
  int bent = make_hex_grid_part(2, 6, 5, 4);
  jiggle(bent, 0.2f, 11);
  for (int s : {hex, bent})
    for (int c = 0; c < 3; ++c)
      for (int n = 1; n <= Parts[s]->nnode; ++n) Parts[s]->coords[c][n] += 80.0f + 7.0f * c;
  int mixed = split_grid(3, hex, TETS, WEDGES, 83);
  const int pyramid_rows[2][5] = {{0, 3, 2, 1, 7}, {4, 5, 6, 7, 1}};
  std::vector<std::vector<int>> pyr;
  for (int e = 0; e < Parts[bent]->ne[Hex08]; ++e)
    for (const auto& sel : pyramid_rows) {
      const int32_t* row = Parts[bent]->ele_con[Hex08][e];
      pyr.push_back({row[sel[0]], row[sel[1]], row[sel[2]], row[sel[3]], row[sel[4]]});
    }
  std::vector<Vec3> nodes;
  for (int n = 1; n <= Parts[bent]->nnode; ++n)
    nodes.push_back({Parts[bent]->coords[0][n], Parts[bent]->coords[1][n], Parts[bent]->coords[2][n]});
  int pyramids = make_element_part(4, Tet04, nodes);
  ASSERT_GE(pyramids, 0);
  Parts[pyramids]->ne[Tet04] = 0;
  ASSERT_TRUE(add_elements(pyramids, Pyr05, pyr));
  int var = add_part_variable(bent, 0, VECTOR, PER_NODE, [](int n, int c) {
    return static_cast<float>((n * 7 + c * 3) % 11) * 0.25f;
  });
  ASSERT_GE(var, 0);
  std::mt19937 rng(17);
  int capped = 0, inside = 0;
  for (int s : {hex, bent, mixed, pyramids}) {
    PART* p = Parts[s];
    std::vector<Vec3> pts = probe_points({s}, POINTS / 20, rng);
    for (const Vec3& q : pts) {
      for (int type : {Tet04, Pyr05, Pen06, Hex08}) {
        if (p->ne[type] == 0) continue;
        std::uniform_int_distribution<int> pick(0, p->ne[type] - 1);
        for (int k = 0; k < 3; ++k) {
          const int e = pick(rng);
          const int v = s == bent && k == 0 ? var : -1;
          const float* nodevec = v >= 0 ? p->va[v]->rn->v : nullptr;
          Newton want = full_newton(p, type, e, q, nodevec);
          Newton got{};
          got.r = Uc[type];
          got.s = Vc[type];
          got.t = Wc[type];
          got.code = shape(static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]), p, 0, e, type,
                           got.w, &got.r, &got.s, &got.t, v, got.vec, &got.iterations, 0, 0);
          ASSERT_EQ(got.code, want.code) << Canbe[type].name << " " << e << " at " << q[0] << " " << q[1] << " " << q[2];
          if (want.code == SHAPE_DEGENERATE) continue;
          ASSERT_EQ(got.iterations, want.iterations);
          ASSERT_TRUE(same_bits(got.r, want.r) && same_bits(got.s, want.s) && same_bits(got.t, want.t));
          for (int n = 1; n <= Conmany[type]; ++n) ASSERT_TRUE(same_bits(got.w[n], want.w[n])) << "weight " << n;
          if (want.code == -1 && nodevec) {
            for (int c = 0; c < 3; ++c) ASSERT_TRUE(same_bits(got.vec[c], want.vec[c])) << "curl " << c;
          }
          capped += want.iterations == SHAPE_MAX_STEPS;
          inside += want.code == -1;
        }
      }
    }
  }
  // Both kinds of test are exercised: those that settle and those that run out their steps.
  EXPECT_GT(capped, POINTS / 1000);
  EXPECT_GT(inside, POINTS / 1000);
}

// Points on the faces, edges and nodes shared by neighbouring elements, walked to from elements
// far away: both neighbours hold them and only the walk decides which one answers. The answers
// are pinned.
TEST_F(SearchGrid, WalksToPointsOnSharedFacesEndInThePinnedElements) {
  int hex = make_hex_grid_part(1, 14, 12, 10);
  for (int c = 0; c < 3; ++c)
    for (int n = 1; n <= Parts[hex]->nnode; ++n) Parts[hex]->coords[c][n] += 60.0f;
  int bent = make_hex_grid_part(2, 14, 12, 10);
  jiggle(bent, 0.15f, 23);
  for (int s : {hex, bent}) {
    ASSERT_EQ(build_map(Parts[s], 0, 0), 1);
    ASSERT_EQ(init_search_global(Parts[s], 0), 1);
  }
  struct Pinned {
    const char* what;
    int part;
    uint64_t hash;
  } cases[] = {{"hexa8 far from the origin", hex, PIN_HEX}, {"distorted hexa8", bent, PIN_BENT}};
  for (const Pinned& c : cases) {
    SCOPED_TRACE(c.what);
    const PART* p = Parts[c.part];
    std::mt19937 rng(41);
    std::uniform_int_distribution<int> pick(0, p->ne[Hex08] - 1);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* data, size_t bytes) {
      const unsigned char* b = static_cast<const unsigned char*>(data);
      for (size_t i = 0; i < bytes; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    int held = 0;
    for (int i = 0; i < 3000; ++i) {
      // A point on a face (or edge, or node) between two elements of one cell row.
      const int e = pick(rng);
      const int32_t* row = p->ele_con[Hex08][e];
      float a = u(rng), b = u(rng);
      if (i % 5 == 0) a = 0.0f;
      if (i % 7 == 0) b = 0.0f;
      const int face[4] = {row[2], row[3], row[7], row[6]};  // the face r = +1
      float q[3];
      for (int k = 0; k < 3; ++k) {
        float lo = p->coords[k][face[0]] * (1 - a) + p->coords[k][face[1]] * a;
        float hi = p->coords[k][face[3]] * (1 - a) + p->coords[k][face[2]] * a;
        q[k] = lo * (1 - b) + hi * b;
      }
      int part = c.part, elem = pick(rng), type = Hex08;
      double w[SHAPE_MAX_NODES + 1] = {}, vec[3] = {};
      int rc = search_from(q[0], q[1], q[2], 1, &c.part, &part, 0, &elem, &type, w, -1, vec, 1, GRID_SLOT, 0);
      held += rc;
      mix(&rc, sizeof rc);
      mix(&elem, sizeof elem);
      mix(&type, sizeof type);
      mix(w + 1, 8 * sizeof(double));
    }
    EXPECT_GT(held, 2900);
    EXPECT_EQ(h, c.hash) << std::hex << h;
  }
}

// Walks from random elements to the probe points end where the plain walk ends: the same answer,
// part, element, type, weights and exit planes.
TEST_F(SearchGrid, WalksEndWhereThePlainWalkEnds) {
  struct Walked {
    int rc, part, elem, type;
    double w[SHAPE_MAX_NODES + 1];
    double vec[3];
  };
  auto walk = [](const std::vector<int>& list, int part, int elem, int type, const Vec3& q, int var, int after) {
    Walked o{};
    o.part = part;
    o.elem = elem;
    o.type = type;
    std::fill(std::begin(o.w), std::end(o.w), 7.0);
    std::fill(std::begin(o.vec), std::end(o.vec), 7.0);
    Walk_grid_check_after = after;
    o.rc = search_from(static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]),
                       static_cast<int>(list.size()), list.data(), &o.part, 0, &o.elem, &o.type, o.w, var, o.vec, 1,
                       GRID_SLOT, 0);
    Walk_grid_check_after = 3;
    return o;
  };
  int hex = make_hex_grid_part(1, 12, 9, 7);
  jiggle(hex, 0.2f, 3);
  int mixed = split_grid(2, hex, TETS, WEDGES, 5);
  const int range[3][3] = {{0, 10, 1}, {0, 9, 1}, {0, 8, 1}};
  int block = add_block_part(3, range, 1);
  int inner = make_block_mesh(4, Hex08, 3, 3, 3);
  ASSERT_GE(block, 0);
  ASSERT_GE(inner, 0);
  int var = add_part_variable(hex, 0, VECTOR, PER_ELEM, [](int e, int c) { return static_cast<float>(e + c); });
  ASSERT_GE(var, 0);
  for (int s : {hex, mixed, inner}) ASSERT_EQ(build_map(Parts[s], 0, 0), 1);
  struct Case {
    const char* what;
    int part;
    std::vector<int> list;
    int var;
  } cases[] = {{"hexa8", hex, {hex}, -1},
               {"hexa8 with exit planes", hex, {hex}, var},
               {"mixed", mixed, {mixed}, -1},
               {"structured", block, {block}, -1},
               {"another part first in the list", hex, {inner, hex}, -1},
               {"the walked part not listed", mixed, {inner}, -1}};
  std::mt19937 rng(5);
  const int points = POINTS / 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int s : c.list) ASSERT_EQ(init_search_global(Parts[s], 0), 1);
    ASSERT_EQ(init_search_global(Parts[c.part], 0), 1);
    const SRCHG* g = Parts[c.part]->srchg;
    std::uniform_int_distribution<int> pick(0, g->nelems - 1);
    std::vector<Vec3> pts = probe_points({c.part}, points, rng);
    int settled = 0;
    for (const Vec3& q : pts) {
      const SRCH_ELEM start = g->elems[pick(rng)];
      Walked want = walk(c.list, c.part, start.index, start.type, q, c.var, WALK_MAX_MOVES + 1);
      Walked got = walk(c.list, c.part, start.index, start.type, q, c.var, 3);
      ASSERT_EQ(got.rc, want.rc) << q[0] << " " << q[1] << " " << q[2];
      ASSERT_EQ(got.part, want.part) << q[0] << " " << q[1] << " " << q[2];
      ASSERT_EQ(got.elem, want.elem) << q[0] << " " << q[1] << " " << q[2];
      ASSERT_EQ(got.type, want.type);
      // The answer's weights, or those the last test left (every volume element has four nodes).
      const int weights = want.rc ? Conmany[want.type] : Conmany[Tet04];
      for (int n = 1; n <= weights; ++n) ASSERT_EQ(got.w[n], want.w[n]) << "weight " << n;
      for (int k = 0; k < 3; ++k) ASSERT_EQ(got.vec[k], want.vec[k]);
      settled += got.rc;
    }
    EXPECT_GT(settled, 0);
  }
}

// With the step bounds trusted, a walk that no holder lies within reach of ends at once in the
// global search's answer; every walk still ends where it ends without them. Long parts put many
// holders more than the walk's moves away from a random start.
TEST_F(SearchGrid, WalksCutByTheStepBoundsEndWhereTheyWouldHaveEnded) {
  struct Walked {
    int rc, part, elem, type;
    double w[SHAPE_MAX_NODES + 1];
  };
  auto walk = [](const std::vector<int>& list, int part, const SRCH_ELEM& start, const Vec3& q) {
    Walked o{};
    o.part = part;
    o.elem = start.index;
    o.type = start.type;
    std::fill(std::begin(o.w), std::end(o.w), 7.0);
    double vec[3] = {};
    o.rc = search_from(static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]),
                       static_cast<int>(list.size()), list.data(), &o.part, 0, &o.elem, &o.type, o.w, -1, vec, 1,
                       GRID_SLOT, 0);
    return o;
  };
  int hex = make_hex_grid_part(1, 150, 5, 4);
  jiggle(hex, 0.2f, 9);
  int thin = make_hex_grid_part(2, 60, 3, 3);
  jiggle(thin, 0.1f, 10);
  int tet = split_grid(3, thin, TETS, {}, -1);
  int pen = split_grid(4, thin, {}, WEDGES, -1);
  int mixed = split_grid(5, thin, TETS, WEDGES, 30);
  int inner = make_block_mesh(6, Hex08, 3, 3, 3);
  ASSERT_GE(inner, 0);
  struct Case {
    const char* what;
    int part;
    std::vector<int> list;
    bool cuts;  // whether some walks are cut
  } cases[] = {{"hexa8", hex, {hex}, true},
               {"tetra4", tet, {tet}, true},
               {"penta6", pen, {pen}, true},
               {"mixed node counts", mixed, {mixed}, false},
               {"another part first in the list", hex, {inner, hex}, false}};
  std::mt19937 rng(17);
  const int points = POINTS / 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int s : c.list) {
      ASSERT_EQ(build_map(Parts[s], 0, 0), 1);
      ASSERT_EQ(init_search_global(Parts[s], 0), 1);
    }
    const SRCHG* g = Parts[c.part]->srchg;
    std::uniform_int_distribution<int> pick(0, g->nelems - 1);
    std::vector<Vec3> pts = probe_points({c.part}, points, rng);
    std::vector<SRCH_ELEM> starts;
    for (size_t i = 0; i < pts.size(); ++i) starts.push_back(g->elems[pick(rng)]);
    ASSERT_TRUE(srchg_walk_bounds_hold(c.part));
    std::vector<Walked> cut;
    int beyond_count = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
      const Vec3& q = pts[i];
      cut.push_back(walk(c.list, c.part, starts[i], q));
      double w[SHAPE_MAX_NODES + 1], vec[3];
      int type = -1, index = -1;
      const int from[3] = {starts[i].type, starts[i].index, WALK_MAX_MOVES};
      bool beyond = false;
      if (srchg_count_holding(c.part, static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]), w,
                              -1, vec, GRID_SLOT, 0, &type, &index, nullptr, nullptr, from, &beyond) == 2)
        beyond_count += beyond;
    }
    srchg_walk_bounds_drop(c.part);
    int found = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
      const Vec3& q = pts[i];
      const Walked want = walk(c.list, c.part, starts[i], q);
      const Walked& got = cut[i];
      ASSERT_EQ(got.rc, want.rc) << q[0] << " " << q[1] << " " << q[2];
      ASSERT_EQ(got.part, want.part) << q[0] << " " << q[1] << " " << q[2];
      ASSERT_EQ(got.elem, want.elem) << q[0] << " " << q[1] << " " << q[2];
      ASSERT_EQ(got.type, want.type);
      for (int n = 1; n <= SHAPE_MAX_NODES; ++n) ASSERT_EQ(got.w[n], want.w[n]) << "weight " << n;
      found += got.rc;
    }
    EXPECT_GT(found, points / 3);
    if (c.cuts) {
      EXPECT_GT(beyond_count, points / 200);
    }
  }
}

// The bounds are checked against the map each time they are taken up: a map with a new step gets
// new labels, one with a step that has no way back gets none, and labels that still fit a map
// that lost a step are kept (they still bound its walks).
TEST_F(SearchGrid, StepBoundsFollowTheCurrentMap) {
  int hex = make_hex_grid_part(1, 120, 3, 3);
  PART* p = Parts[hex];
  ASSERT_EQ(build_map(p, 0, 0), 1);
  ASSERT_EQ(init_search_global(p, 0), 1);
  ASSERT_TRUE(srchg_walk_bounds_hold(hex));
  const int first = 0, last = p->ne[Hex08] - 1;
  const SRCHG_WALK_BOUNDS* b = srchg_walk_bounds_of(p);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(srchg_walk_steps_at_least(b, Hex08, first, Hex08, last), 119 + 2 + 2);
  srchg_walk_bounds_drop(hex);
  EXPECT_EQ(srchg_walk_bounds_of(p), nullptr);
  // Open sides of the two end cells.
  auto open_side = [p](int e) {
    for (int s = 0; s < Facen[Hex08]; ++s)
      if (p->ele_map_c[Hex08][s][e] < 0) return s;
    return -1;
  };
  const int sa = open_side(first), sb = open_side(last);
  ASSERT_GE(sa, 0);
  ASSERT_GE(sb, 0);
  auto link = [p](int e, int s, int to) {
    p->ele_map_c[Hex08][s][e] = to;
    p->ele_map_t[Hex08][s][e] = static_cast<int16_t>(to < 0 ? -1 : Hex08);
  };
  struct Case {
    const char* what;
    bool there, back, trusted;
    int steps;  // the bound between the end cells once trusted
  } cases[] = {{"the map as built", false, false, true, 123},
               {"a step one way only", true, false, false, 0},
               {"a step both ways", true, true, true, 1},
               {"the step taken away again", false, false, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    link(first, sa, c.there ? last : -1);
    link(last, sb, c.back ? first : -1);
    ASSERT_EQ(srchg_walk_bounds_hold(hex), c.trusted);
    b = srchg_walk_bounds_of(p);
    ASSERT_EQ(b != nullptr, c.trusted);
    if (b) {
      EXPECT_EQ(srchg_walk_steps_at_least(b, Hex08, first, Hex08, last), c.steps);
    }
    srchg_walk_bounds_drop(hex);
  }
}

// What the asks ahead carry between stages: the point's cell and, in the cell's order, the entries
// of its list whose key ranges hold the point, among them the element the search answers. Stages
// taken one by one and the last stage alone give the same record; a point with no cell has nothing
// to ask for, and a slot without a part leaves the record as it was.
TEST_F(SearchGrid, AsksAheadRecordTheEntriesWhoseKeysHoldThePoint) {
  int hex = make_hex_grid_part(1, 9, 7, 5);
  jiggle(hex, 0.25f, 7);
  ASSERT_EQ(init_search_global(Parts[hex], 0), 1);
  const SRCHG* g = Parts[hex]->srchg;
  ASSERT_NE(g->index, nullptr);
  struct Case {
    const char* what;
    float q[3];
    bool has_cell, held;
  } cases[] = {{"inside", {4.3f, 3.2f, 2.7f}, true, true},
               {"near a corner of the box", {0.05f, 0.05f, 0.05f}, true, true},
               {"on a shared node", {5.0f, 4.0f, 2.0f}, true, true},
               {"below the box", {-40.0f, 3.0f, 2.0f}, false, false},
               {"beyond the box along its longest axis", {400.0f, 3.0f, 2.0f}, false, false},
               {"beyond the box along its shortest axis (the keys alone decide)", {4.3f, 3.2f, 400.0f}, true, false}};
  int listed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SRCHG_AHEAD staged, alone;
    for (int stage = 0; stage < SRCHG_AHEAD_STAGES; ++stage)
      srchg_prefetch_ahead(hex, c.q[0], c.q[1], c.q[2], stage, staged);
    srchg_prefetch_ahead(hex, c.q[0], c.q[1], c.q[2], SRCHG_AHEAD_STAGES - 1, alone);
    ASSERT_EQ(staged.cell, alone.cell);
    ASSERT_EQ(staged.count, alone.count);
    for (int k = 0; k < staged.count; ++k) {
      EXPECT_EQ(staged.type[k], alone.type[k]);
      EXPECT_EQ(staged.index[k], alone.index[k]);
    }
    if (!c.has_cell) {
      EXPECT_EQ(staged.cell, -1);
      EXPECT_EQ(staged.count, 0);
      continue;
    }
    ASSERT_GE(staged.cell, 0);
    int k0 = 0, k1 = 0;
    ASSERT_TRUE(srchg_key(g, g->axis_order[0], c.q[g->axis_order[0]], &k0));
    ASSERT_TRUE(srchg_key(g, g->axis_order[1], c.q[g->axis_order[1]], &k1));
    const SRCHG_CELL_ITEM* run;
    int count;
    srchg_index_cell(g->index, k0, k1, c.q[g->axis_order[2]], &run, &count);
    std::vector<std::array<int, 2>> want, got;
    for (int k = 0; k < std::min(count, SRCHG_AHEAD_ITEMS); ++k)
      if (k0 >= run[k].key[0].lo && k0 <= run[k].key[0].hi && k1 >= run[k].key[1].lo && k1 <= run[k].key[1].hi)
        want.push_back({run[k].type, run[k].index});
    for (int k = 0; k < staged.count; ++k) got.push_back({staged.type[k], staged.index[k]});
    EXPECT_EQ(got, want);
    EXPECT_LT(got.size(), static_cast<size_t>(std::min(count, SRCHG_AHEAD_ITEMS)) + (count == 0));
    listed += static_cast<int>(got.size());
    if (!c.held) continue;
    static const int Model_parts[SKIN_SELECTOR_LEN] = {0, -1, -1, -1};
    int part = -1, elem = -1, type = -1;
    double w[SHAPE_MAX_NODES + 1], vec[3];
    ASSERT_EQ(search_global(c.q[0], c.q[1], c.q[2], 1, &hex, &part, 0, &elem, &type, w, -1, vec, Model_parts, GRID_SLOT,
                            0),
              1);
    EXPECT_NE(std::find(got.begin(), got.end(), std::array<int, 2>{type, elem}), got.end());
  }
  EXPECT_GT(listed, 3);
  for (int bad : {-1, MAXPART1, 3}) {
    SRCHG_AHEAD untouched;
    srchg_prefetch_ahead(bad, 4.3f, 3.2f, 2.7f, SRCHG_AHEAD_STAGES - 1, untouched);
    EXPECT_EQ(untouched.done, -1);
    EXPECT_EQ(untouched.count, 0);
  }
}

// A step of the map that changes a label by two is refused however it came: one way only it stays
// refused after the labels are built again; both ways the new labels take it as one step.
TEST_F(SearchGrid, StepBoundsRefuseAStepThatSkipsACell) {
  const int hex = make_hex_grid_part(1, 40, 3, 3);
  PART* p = Parts[hex];
  ASSERT_TRUE(build_map(p, 0, 0) == 1 && init_search_global(p, 0) == 1 && srchg_walk_bounds_hold(hex));
  const SRCHG_WALK_BOUNDS* b = srchg_walk_bounds_of(p);
  ASSERT_NE(b, nullptr);
  // An end cell with an open side, and a cell two steps from it.
  int from = -1, side = -1, to = -1;
  for (int e = 0; e < p->ne[Hex08] && from < 0; ++e)
    for (int s = 0; s < Facen[Hex08] && from < 0; ++s)
      if (p->ele_map_c[Hex08][s][e] < 0) from = e, side = s;
  ASSERT_GE(from, 0);
  for (int e = 0; e < p->ne[Hex08] && to < 0; ++e)
    if (srchg_walk_steps_at_least(b, Hex08, from, Hex08, e) == 2) to = e;
  ASSERT_GE(to, 0);
  srchg_walk_bounds_drop(hex);
  int back = -1;
  for (int s = 0; s < Facen[Hex08] && back < 0; ++s)
    if (p->ele_map_c[Hex08][s][to] < 0) back = s;
  ASSERT_GE(back, 0);
  int32_t& there_c = p->ele_map_c[Hex08][side][from];
  int16_t& there_t = p->ele_map_t[Hex08][side][from];
  int32_t& back_c = p->ele_map_c[Hex08][back][to];
  int16_t& back_t = p->ele_map_t[Hex08][back][to];
  // {what, step there, step back, the bound between the two cells or -1 for bounds refused}
  const struct {
    const char* what;
    bool there, both;
    int steps;
  } cases[] = {{"one way", true, false, -1}, {"both ways", true, true, 1}, {"both taken away again", false, false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    there_c = c.there ? to : -1;
    there_t = static_cast<int16_t>(c.there ? Hex08 : -1);
    back_c = c.both ? from : -1;
    back_t = static_cast<int16_t>(c.both ? Hex08 : -1);
    const bool held = srchg_walk_bounds_hold(hex);
    b = srchg_walk_bounds_of(p);
    EXPECT_EQ(held, b != nullptr);
    EXPECT_EQ(b ? srchg_walk_steps_at_least(b, Hex08, from, Hex08, to) : -1, c.steps);
    srchg_walk_bounds_drop(hex);
  }
}

// The check reads the map in blocks of elements: a step that skips a cell is refused wherever it
// sits, in the first block, a middle one or the short last one, and the bounds hold again once
// it is taken away.
TEST_F(SearchGrid, StepBoundsCheckEveryBlockOfALargePart) {
  const int hex = make_hex_grid_part(1, 45, 10, 10);  // 4500 elements: two full blocks and a short one
  PART* p = Parts[hex];
  ASSERT_TRUE(build_map(p, 0, 0) == 1 && init_search_global(p, 0) == 1 && srchg_walk_bounds_hold(hex));
  const SRCHG_WALK_BOUNDS* b = srchg_walk_bounds_of(p);
  ASSERT_NE(b, nullptr);
  struct Bad {
    int from, side, to;
  };
  // The first element at or after `at` with an open side, and one nearer some landmark by two:
  // a step there skips a cell, and the labels built again with it still do (a step only ever
  // lowers the labels of where it leads).
  auto bad_step = [&](int at) {
    Bad s{-1, -1, -1};
    for (int e = at; e < p->ne[Hex08] && s.from < 0; ++e)
      for (int k = 0; k < Facen[Hex08] && s.from < 0; ++k)
        if (p->ele_map_c[Hex08][k][e] < 0) s.from = e, s.side = k;
    const uint16_t* here = s.from >= 0 ? b->label[b->offset[Hex08] + s.from] : nullptr;
    for (int e = 0; here && e < p->ne[Hex08] && s.to < 0; ++e)
      for (int k = 0; k < WALK_LANDMARKS && s.to < 0; ++k)
        if (here[k] >= b->label[b->offset[Hex08] + e][k] + 2) s.to = e;
    return s;
  };
  const struct {
    const char* what;
    int at;  // first element index looked at
  } cases[] = {{"first block", 0}, {"middle block", 3000}, {"short last block", 4400}, {"last element", 4499}};
  std::vector<Bad> bad;
  for (const auto& c : cases) bad.push_back(bad_step(c.at));
  srchg_walk_bounds_drop(hex);
  for (size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const Bad& s = bad[i];
    ASSERT_GE(s.from, cases[i].at);
    ASSERT_GE(s.to, 0);
    int32_t& c = p->ele_map_c[Hex08][s.side][s.from];
    int16_t& t = p->ele_map_t[Hex08][s.side][s.from];
    const int32_t open_c = c;
    const int16_t open_t = t;
    c = s.to;
    t = static_cast<int16_t>(Hex08);
    EXPECT_FALSE(srchg_walk_bounds_hold(hex));
    EXPECT_EQ(srchg_walk_bounds_of(p), nullptr);
    srchg_walk_bounds_drop(hex);
    c = open_c;
    t = open_t;
    EXPECT_TRUE(srchg_walk_bounds_hold(hex));
    srchg_walk_bounds_drop(hex);
  }
}

}  // namespace

// The grid's third-axis limits let a count drop an element of the next layer unread. Counts with
// the limits (static geometry) and without them (changing geometry, where they are not trusted)
// must give the same count, element and weights, on layers of even and uneven thickness, far from
// the origin along the third axis and on tetrahedra, at points on, just inside and just beyond
// the layer boundaries (where two layers' tolerant tests both hold) and at random.
TEST_F(SearchGrid, CountsWithTheThirdAxisLimitsAnswerAsWithout) {
  const std::vector<float> uneven = {0.0f, 0.3f, 1.5f, 1.6f, 4.0f};
  // Node layers along z (the third axis: the grids are longest in x, then y).
  auto layered = [](int client, int nx, int ny, const std::vector<float>& z) {
    const int nz = static_cast<int>(z.size()) - 1;
    const int slot = make_hex_grid_part(client, nx, ny, nz);
    PART* p = Parts[slot];
    for (int k = 0; k <= nz; ++k)
      for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) p->coords[2][hex_grid_node(nx, ny, i, j, k)] = z[static_cast<size_t>(k)];
    return slot;
  };
  std::vector<float> far;
  for (int k = 0; k <= 4; ++k) far.push_back(3000.0f + 0.05f * static_cast<float>(k));
  const int unit = make_hex_grid_part(1, 9, 7, 4);
  const int thin = layered(2, 9, 7, far);
  const int steps = layered(3, 9, 7, uneven);
  jiggle(steps, 0.05f, 21);
  const int tet = split_grid(4, layered(5, 6, 5, uneven), TETS, {}, -1);
  struct Case {
    const char* what;
    int part;
    std::vector<float> layers;  // the layer boundaries probed
  } cases[] = {{"unit layers", unit, {0, 1, 2, 3, 4}},
               {"thin layers far from the origin", thin, far},
               {"uneven jiggled layers", steps, uneven},
               {"tetra4 on uneven layers", tet, uneven}};
  // Offsets from a boundary, in shares of the thinnest layer: on it, inside both tolerant tests,
  // past one of them, past the count's margin.
  const float offsets[] = {0.0f, 1e-4f, -1e-4f, 2e-3f, -2e-3f, 8e-3f, -8e-3f, 0.03f, -0.03f, 0.2f, -0.2f};
  std::mt19937 rng(31);
  const int saved = Geom_change;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(init_search_global(Parts[c.part], 0), 1);
    const SRCHG* g = Parts[c.part]->srchg;
    ASSERT_NE(g->index, nullptr);
    ASSERT_EQ(g->axis_order[2], 2);
    const SRCHG_INDEX* ix = g->index;
    const int64_t cells = static_cast<int64_t>(ix->n[0]) * ix->n[1] * ix->n[2];
    int limited = 0;
    for (int32_t i = 0; i < ix->start[cells]; ++i)
      limited += ix->items[i].third_lo != SRCHG_THIRD_OPEN_LO || ix->items[i].third_hi != SRCHG_THIRD_OPEN_HI;
    EXPECT_GT(limited, ix->start[cells] / 4);
    float thinnest = c.layers[1] - c.layers[0];
    for (size_t k = 1; k < c.layers.size(); ++k) thinnest = std::min(thinnest, c.layers[k] - c.layers[k - 1]);
    std::vector<Vec3> pts = probe_points({c.part}, POINTS / 50, rng);
    std::uniform_real_distribution<double> ux(0.05, 5.95), uy(0.05, 4.95);
    for (float b : c.layers)
      for (float d : offsets)
        for (int r = 0; r < 20; ++r) pts.push_back({ux(rng), uy(rng), static_cast<double>(b + d * thinnest)});
    int doubles = 0;
    for (const Vec3& q : pts)
      for (int exact : {0, 1}) {
        struct Count {
          int rc, type, index;
          double w[SHAPE_MAX_NODES + 1], hit[SHAPE_MAX_NODES + 1];
        } got[2];
        for (int change : {0, 1}) {
          Count& o = got[change];
          std::fill(std::begin(o.w), std::end(o.w), 7.0);
          std::fill(std::begin(o.hit), std::end(o.hit), 7.0);
          o.type = o.index = -1;
          double vec[3] = {}, hvec[3] = {};
          Geom_change = change;
          o.rc = srchg_count_holding(c.part, static_cast<float>(q[0]), static_cast<float>(q[1]),
                                     static_cast<float>(q[2]), o.w, -1, vec, GRID_SLOT, exact, &o.type, &o.index, o.hit,
                                     hvec);
        }
        Geom_change = saved;
        ASSERT_EQ(got[0].rc, got[1].rc) << q[0] << " " << q[1] << " " << q[2] << " exact " << exact;
        ASSERT_EQ(got[0].type, got[1].type);
        ASSERT_EQ(got[0].index, got[1].index) << q[0] << " " << q[1] << " " << q[2];
        for (int n = 1; n <= SHAPE_MAX_NODES; ++n) {
          ASSERT_TRUE(same_bits(got[0].w[n], got[1].w[n])) << "weight " << n;
          ASSERT_TRUE(same_bits(got[0].hit[n], got[1].hit[n])) << "hit weight " << n;
        }
        doubles += got[0].rc == 2;
      }
    // Points that two layers hold are there, so a limit drawn too tight would show.
    EXPECT_GT(doubles, 20);
  }
}

TEST_F(SearchGrid, CountsOnElementsOfManySizesFindEveryTolerantHolder) {
  // Node lines whose spacing grows by a factor along the key axes: the elements of one cell have
  // key spans far apart, and a point just outside a large element is still held by it.
  auto graded = [](int n, double first, double factor) {
    std::vector<float> at{0.0f};
    double step = first;
    for (int i = 0; i < n; ++i, step *= factor) at.push_back(static_cast<float>(at.back() + step));
    return at;
  };
  struct Case {
    const char* what;
    std::vector<float> x, y, z;
  } cases[] = {{"growing along x and y", graded(9, 0.2, 1.6), graded(6, 0.3, 1.8), {0.0f, 0.5f, 1.0f}},
               {"shrinking along x", graded(8, 0.2, 1.7), {0.0f, 1.0f, 2.0f, 3.0f}, {0.0f, 0.7f}},
               {"one large element among small ones", {0, 0.1f, 0.2f, 8.2f, 8.3f, 8.4f}, {0, 0.1f, 4.1f, 4.2f},
                {0, 0.2f}}};
  std::reverse(cases[1].x.begin(), cases[1].x.end());
  const float length = cases[1].x.front();
  for (float& v : cases[1].x) v = length - v;
  // Offsets from a face, in shares of the element beyond it: on it, within the tolerant test of
  // the larger element, past it.
  const double offsets[] = {0.0, 1e-3, -1e-3, 3e-3, -3e-3, 4e-3, -4e-3, 6e-3, -6e-3, 0.02, -0.02};
  std::mt19937 rng(47);
  int client = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int nx = static_cast<int>(c.x.size()) - 1, ny = static_cast<int>(c.y.size()) - 1,
              nz = static_cast<int>(c.z.size()) - 1;
    const int slot = make_hex_grid_part(client++, nx, ny, nz);
    ASSERT_GE(slot, 0);
    PART* p = Parts[slot];
    for (int k = 0; k <= nz; ++k)
      for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
          const int n = hex_grid_node(nx, ny, i, j, k);
          p->coords[0][n] = c.x[static_cast<size_t>(i)];
          p->coords[1][n] = c.y[static_cast<size_t>(j)];
          p->coords[2][n] = c.z[static_cast<size_t>(k)];
        }
    ASSERT_EQ(init_search_global(p, 0), 1);
    ASSERT_NE(p->srchg->index, nullptr);
    // Points beside every face across x and y, at the offsets scaled by the element beyond it.
    std::vector<Vec3> pts = probe_points({slot}, 400, rng);
    std::uniform_real_distribution<double> u01(0.05, 0.95);
    auto inside = [&](const std::vector<float>& line, size_t cell) {
      return line[cell] + u01(rng) * (line[cell + 1] - line[cell]);
    };
    for (int axis = 0; axis < 2; ++axis) {
      const std::vector<float>& line = axis == 0 ? c.x : c.y;
      const std::vector<float>& other = axis == 0 ? c.y : c.x;
      for (size_t f = 1; f + 1 < line.size(); ++f)
        for (int side : {-1, 1}) {
          const double size = side > 0 ? line[f + 1] - line[f] : line[f] - line[f - 1];
          for (double d : offsets)
            for (int r = 0; r < 3; ++r) {
              const double a = line[f] - side * d * size;
              const double b = inside(other, std::uniform_int_distribution<size_t>(0, other.size() - 2)(rng));
              const double z = inside(c.z, 0);
              pts.push_back(axis == 0 ? Vec3{a, b, z} : Vec3{b, a, z});
            }
        }
    }
    int doubles = 0, singles = 0;
    for (const Vec3& q : pts)
      for (int exact : {0, 1}) {
        const float x = static_cast<float>(q[0]), y = static_cast<float>(q[1]), z = static_cast<float>(q[2]);
        // Every element tested from its centre: the holders the count must find.
        int holders = 0, held = -1;
        for (int e = 0; e < p->ne[Hex08]; ++e) {
          double w[SHAPE_MAX_NODES + 1], vec[3], r = Uc[Hex08], s = Vc[Hex08], t = Wc[Hex08];
          int it = 0;
          if (shape(x, y, z, p, 0, e, Hex08, w, &r, &s, &t, -1, vec, &it, REF_SLOT, exact) != -1) continue;
          if (++holders == 1) held = e;
        }
        double w[SHAPE_MAX_NODES + 1], hit[SHAPE_MAX_NODES + 1], vec[3] = {}, hvec[3] = {};
        int type = -1, index = -1;
        const int rc = srchg_count_holding(slot, x, y, z, w, -1, vec, GRID_SLOT, exact, &type, &index, hit, hvec);
        ASSERT_GE(rc, 0) << q[0] << " " << q[1] << " " << q[2];
        ASSERT_EQ(rc, std::min(holders, 2)) << q[0] << " " << q[1] << " " << q[2] << " exact " << exact;
        if (rc == 1) {
          EXPECT_EQ(type, Hex08);
          EXPECT_EQ(index, held);
        }
        doubles += rc == 2;
        singles += rc == 1;
      }
    // Both kinds of answer are there, so a margin that lost holders would show.
    EXPECT_GT(doubles, 50);
    EXPECT_GT(singles, 200);
  }
}
