/*
 * Measures elements as lengths, areas or volumes and sums values weighted by those measures over a
 * list of parts. pf_volume totals the measures of one part. The integrals and the mean share one
 * path: a Walk carries the source and the running sums, walk_parts and walk_part choose the
 * elements, and visit or walk_closed adds them. take_source has to accept a part before its
 * elements are visited, because it sets the value arrays the visits read. Linear solids run on the
 * thread pool in blocks; other types are visited one at a time.
 */
#include "calc/integrals.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// Only says that the compiler can build the AVX routines, each through its own target attribute.
// Whether the processor has AVX is asked at run time by have_integral_lanes.
#define CORVEXA_INTEGRAL_LANES 1
#endif

#include "elements/extrude.h"
#include "elements/metric.h"
#include "elements/refelem.h"
#include "elements/shape.h"
#include "model/elemtables.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "server/flags.h"
#include "server/poolslices.h"
#include "server/server.h"

namespace {

// One more than the largest node count, because the coordinate arrays given to the metrics are
// 1-based and leave entry 0 unused.
constexpr int BLOCK_ROWS = 21;  // node points of one element (hexa20 uses 20)

// Boundary order of the surface types: each mid-side node between its two corners.
constexpr int Boundary_order[4][8] = {
    {0, 1, 2}, {0, 3, 1, 4, 2, 5}, {0, 1, 2, 3}, {0, 4, 1, 5, 2, 6, 3, 7}};

double dist(const double* a, const double* b) {
  double dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

// Fewer than two points give 0. The points must come in order along the line, so a three-node bar
// is measured as two chords.
double polyline_length(int n, double* const* pts) {
  double sum = 0;
  for (int i = 0; i + 1 < n; ++i) sum += dist(pts[i], pts[i + 1]);
  return sum;
}

// Sums a fan of triangles around the first point. Each triangle counts with its positive area, so
// the orientation does not matter, but a notch in a concave outline is not subtracted. A unit
// square gives two cross products of length 1 and an area of 0.5 * 2 = 1.
double polygon_area(int n, double* const* pts) {
  if (n < 3) return 0;
  const double* o = pts[0];
  double a[3] = {pts[1][0] - o[0], pts[1][1] - o[1], pts[1][2] - o[2]};
  double sum = 0;
  for (int i = 2; i < n; ++i) {
    // b takes over the previous spoke of the fan before a moves on to the next point, so each
    // spoke is computed once.
    double b[3] = {a[0], a[1], a[2]};
    for (int c = 0; c < 3; ++c) a[c] = pts[i][c] - o[c];
    double cx = b[1] * a[2] - b[2] * a[1];
    double cy = b[2] * a[0] - b[0] * a[2];
    double cz = b[0] * a[1] - b[1] * a[0];
    sum += std::sqrt(cx * cx + cy * cy + cz * cz);
  }
  return 0.5 * sum;
}

namespace {

// One sixth of the absolute triple product of the three edges from p0, so the node order cannot
// make a volume negative. Three perpendicular unit edges give 1/6.
inline double tet_of(const double* p0, const double* p1, const double* p2, const double* p3) {
  const double a0 = p1[0] - p0[0], a1 = p1[1] - p0[1], a2 = p1[2] - p0[2];
  const double b0 = p2[0] - p0[0], b1 = p2[1] - p0[1], b2 = p2[2] - p0[2];
  const double d0 = p3[0] - p0[0], d1 = p3[1] - p0[1], d2 = p3[2] - p0[2];
  const double triple = (a1 * b2 - a2 * b1) * d0 + (a2 * b0 - a0 * b2) * d1 + (a0 * b1 - a1 * b0) * d2;
  return std::fabs(triple) / 6.0;
}

}  // namespace

double tet_volume(const double* c) { return tet_of(c, c + 3, c + 6, c + 9); }

// Splits the solid by a fixed table: Tetoff and Tetcnt select the type's rows in Tetord, each row
// naming four 0-based points. Types outside the solids have no rows and give 0.
double elem_volume_by_tets(int type, double* const* pts) {
  if (type < Beg3D || type > End3D) return 0;
  const int k = type - Beg3D;
  double sum = 0;
  for (int r = Tetoff[k]; r < Tetoff[k] + Tetcnt[k]; ++r) {
    const int32_t* row = Tetord + 4 * r;
    sum += tet_of(pts[row[0]], pts[row[1]], pts[row[2]], pts[row[3]]);
  }
  return sum;
}

// ---------------------------------------------------------------------------------------------
// pf_volume

namespace {

// Ten points make nine intervals over the natural range from -1 to 1, each 2/9 long.
constexpr int BAR3_POINTS = 10;  // trapezoid points along a bar3

struct Nodes1 {
  double x[BLOCK_ROWS], y[BLOCK_ROWS], z[BLOCK_ROWS];  // 1-based
};

// Copies the nodes (through map when given) into n; false when a node is out of range.
bool gather1(const PART* p, const int* row, int count, const int32_t* map, int map_n, Nodes1* n) {
  for (int k = 0; k < count; ++k) {
    int node = row[k];
    // An index beyond the map is refused before it is used. The mapped number must then pass the
    // same test as a direct node, so a map entry of 0 is refused as well.
    if (map) {
      if (node < 0 || node > map_n) return false;
      node = map[node];
    }
    if (node < 1 || node > p->nnode) return false;
    n->x[k + 1] = p->coords[0][node];
    n->y[k + 1] = p->coords[1][node];
    n->z[k + 1] = p->coords[2][node];
  }
  return true;
}

// The quadratic through the three nodes, the second being the middle one, has the derivative a * t
// + b, so its squared length is A * t² + B * t + C. The trapezoid rule integrates the root of
// that. Nodes at x = 0, 1, 2 give a = 0 and b = 1, a constant speed of 1 and the length 9 * 2/9 =
// 2.
double bar3_length(const Nodes1& n) {
  double a[3] = {n.x[1] - 2 * n.x[2] + n.x[3], n.y[1] - 2 * n.y[2] + n.y[3], n.z[1] - 2 * n.z[2] + n.z[3]};
  double b[3] = {(n.x[3] - n.x[1]) * 0.5, (n.y[3] - n.y[1]) * 0.5, (n.z[3] - n.z[1]) * 0.5};
  double A = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
  double B = 2 * (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
  double C = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
  // Rounding can push the quadratic slightly below zero where the speed vanishes; the clamp keeps
  // the root from becoming NaN.
  auto speed = [&](double t) { return std::sqrt(std::fmax(0.0, A * t * t + B * t + C)); };
  double h = 2.0 / (BAR3_POINTS - 1), len = 0;
  for (int i = 1; i < BAR3_POINTS; ++i) len += (speed((i - 1) * h - 1) + speed(i * h - 1)) * 0.5 * h;
  return len;
}

double solid_measure(int type, const Nodes1& n) {
  // A pyramid's |det J| varies along its axis, so its value at the centre is not the volume:
  // the fixed tetrahedra give it exactly for straight edges.
  if (type == Pyr05 || type == Pyr13) {
    double block[BLOCK_ROWS][3];
    double* pts[BLOCK_ROWS];
    for (int k = 0; k < Conmany[type]; ++k) {
      block[k][0] = n.x[k + 1];
      block[k][1] = n.y[k + 1];
      block[k][2] = n.z[k + 1];
      pts[k] = block[k];
    }
    return elem_volume_by_tets(type, pts);
  }
  using Metric = int (*)(const double*, const double*, const double*, double, double, double, double*, double*,
                         double*, int);
  // Indexed by type - Beg3D, so the entries must stay in the order of the solid type numbers.
  static constexpr Metric fns[8] = {metric_4t, metric_10t, metric_5p, metric_13p,
                                    metric_6w, metric_15w, metric_8h, metric_20h};
  double jac[9], inv[9], m = 0;
  // The measure comes from a single evaluation at the type's centre point. m starts at 0, which is
  // the result if the metric writes nothing.
  fns[type - Beg3D](n.x, n.y, n.z, Uc[type], Vc[type], Wc[type], jac, inv, &m, METRIC_MODE_MEASURE);
  return m;
}

// The comparison relies on the type numbers running from bars over surfaces to solids; whatever is
// above End2D is taken as a solid.
double measure1(int type, const Nodes1& n) {
  if (type == Bar02) return std::sqrt((n.x[2] - n.x[1]) * (n.x[2] - n.x[1]) + (n.y[2] - n.y[1]) * (n.y[2] - n.y[1]) +
                                      (n.z[2] - n.z[1]) * (n.z[2] - n.z[1]));
  if (type == Bar03) return bar3_length(n);
  if (type <= End2D) return calc_area(type, n.x, n.y, n.z);
  return solid_measure(type, n);
}

// Own elements of one type: structured cells through the element-node lookup, else the rows.
float own_measure(PART* p, int slot, int type) {
  float total = 0;
  Nodes1 n;
  int buffer[BLOCK_ROWS];
  if (p->structure != 0) {
    // A structured part consists of one cell type only, so every other type measures 0. It also
    // needs a valid slot for the node lookup, which unstructured parts do not.
    if (type != p->cell_type || slot < 0) return 0;
    for (int c = 0; c < p->ncells; ++c) {
      int count = 0, *nodes = nullptr;
      if (get_element_nodes(slot, type, c, buffer, &count, &nodes) != 1) continue;
      if (count != Conmany[type] || !gather1(p, nodes, count, nullptr, 0, &n)) continue;
      // Each measure is narrowed to float before it is added, so the last digits of the total
      // depend on the order of the elements.
      total += static_cast<float>(measure1(type, n));
    }
    return total;
  }
  if (!p->ele_con[type]) return 0;
  for (int e = 0; e < p->ne[type]; ++e) {
    if (!gather1(p, p->ele_con[type][e], Conmany[type], nullptr, 0, &n)) continue;
    total += static_cast<float>(measure1(type, n));
  }
  return total;
}

// The rows of border and feature elements hold indices into map, not node numbers: an entry of 3
// with map[3] = 57 reads the coordinates of node 57.
float second_measure(const PART* p, int type, int count, int32_t** rows, const int32_t* map, int map_n) {
  float total = 0;
  if (!rows || !map) return 0;
  Nodes1 n;
  for (int e = 0; e < count; ++e) {
    if (!gather1(p, rows[e], Conmany[type], map, map_n, &n)) continue;
    total += static_cast<float>(measure1(type, n));
  }
  return total;
}

}  // namespace

// All five outputs are cleared first, so those the chosen mode does not compute are 0. An unknown
// mode or a part without coordinates leaves every one at 0.
void pf_volume(PART* part, int, float* volume, float* area, float* length, float* border_area,
               float* feature_length, int mode) {
  *volume = *area = *length = *border_area = *feature_length = 0;
  if (!part || !part->coords) return;
  int client = part->gui_part_num;
  int slot = client >= 0 && client < MAXPART ? Part_cross[client] : -1;
  if (mode == PF_LENGTH) {
    for (int t = Bar02; t <= Bar03; ++t) {
      *length += own_measure(part, slot, t);
      // The feature arrays have only NFEAT_TYPES entries, so the test keeps the index inside them.
      // The border arrays are guarded in the same way.
      if (t < NFEAT_TYPES)
        *feature_length +=
            second_measure(part, t, part->nfeat[t], part->ele_con_feature[t], part->feature_map, part->nfeat_nodes);
    }
  } else if (mode == PF_AREA) {
    for (int t = Tri03; t <= Qua08; ++t) {
      *area += own_measure(part, slot, t);
      if (t < NBORD_TYPES)
        *border_area +=
            second_measure(part, t, part->nbord[t], part->ele_con_border[t], part->border_map, part->nbord_nodes);
    }
  } else if (mode == PF_VOLUME) {
    // The sums are floats, so changing the order of the types can change the last digits of the
    // volume.
    static constexpr int order[8] = {Tet04, Tet10, Hex08, Hex20, Pen06, Pen15, Pyr05, Pyr13};
    for (int t : order) *volume += own_measure(part, slot, t);
  }
}

// ---------------------------------------------------------------------------------------------
// The reductions: one walker driven by the member table.

namespace {

struct Member {
  int first_type, last_type;  // unstructured types visited
  int cell_type;              // structured cell type taken, -1 every one
  bool mean;                  // divide by the total measure
};
// The mean takes every type from bars to solids, so in a part of mixed dimensions lengths, areas
// and volumes all act as weights in one total.
constexpr Member Mean_member = {Bar02, Hex20, -1, true};
constexpr Member Line_member = {Beg1D, End1D, Bar02, false};
constexpr Member Surface_member = {Beg2D, End2D, Qua04, false};
constexpr Member Volume_member = {Beg3D, End3D, Hex08, false};

// The state of one reduction across all its parts. Hand it on by reference: rows points into the
// object's own block, and the rows of a copy would still point into the original. Class 0 is a
// scalar and 1 a vector, where component 0 to 2 picks an axis and 3 the magnitude.
struct Walk {
  const Member& m;
  int cls, component;
  int location = 0;
  const float* nodevals = nullptr;
  PVEL* elemvals = nullptr;
  double sum = 0, total = 0;
  double block[BLOCK_ROWS][3] = {};
  double* rows[BLOCK_ROWS] = {};
  Walk(const Member& member, int c, int comp) : m(member), cls(c), component(comp) {
    for (int k = 0; k < BLOCK_ROWS; ++k) rows[k] = block[k];
  }
};

// Measures with straight pieces between the nodes, so curved elements can differ from measure1,
// which pf_volume uses.
double element_measure(int type, double* const* pts) {
  if (type <= End1D) return polyline_length(Conmany[type], pts);
  if (type <= End2D) {
    double* ordered[8];
    const int n = Conmany[type];
    // The surface nodes are stored corners first. Reordering them, 0, 3, 1, 4, 2, 5 for a Tri06,
    // makes polygon_area walk round the outline instead of jumping across it.
    for (int k = 0; k < n; ++k) ordered[k] = pts[Boundary_order[type - Beg2D][k]];
    return polygon_area(n, ordered);
  }
  return elem_volume_by_tets(type, pts);
}

// Value at the element centre from the weights (1-based) or the element's own row.
double centre_value(const Walk& w, int type, int elem, const int* nodes, const double* wt) {
  const int n = Conmany[type];
  if (w.location == PER_ELEM) {
    float** rows = w.elemvals->e[type];
    // An element type without stored values contributes 0 to the sum, although its measure has
    // already gone into the total.
    if (!rows) return 0;
    const float* v = rows[elem];
    if (w.cls == 0) return v[0];
    if (w.component >= 0 && w.component <= 2) return v[w.component];
    if (w.component == 3) return std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    return 0;
  }
  double value = 0;
  for (int k = 0; k < n; ++k) {
    // Vector values are interleaved, so component c of a node is at 3 * node + c; size_t keeps
    // that product from overflowing an int.
    const size_t node = static_cast<size_t>(nodes[k]);
    if (w.cls == 0) {
      value += wt[k + 1] * w.nodevals[node];
    } else if (w.component >= 0 && w.component <= 2) {
      value += wt[k + 1] * w.nodevals[3 * node + w.component];
    } else if (w.component == 3) {
      // Signed weights, so that a constant field keeps its value on quadratic elements.
      const float* v = w.nodevals + 3 * node;
      // Averages the magnitudes of the nodes, not the vectors: (1, 0, 0) and (-1, 0, 0) at weights
      // of 1/2 give 1, where the magnitude of the mean vector would be 0.
      value += wt[k + 1] * std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    }
  }
  return value;
}

// Linear solids: the mean of the nodes is the image of the natural point where every shape
// function is 1/n (the element centre of a tetrahedron, wedge or hexahedron, the point of the
// axis where base and apex weigh alike in a pyramid), so the point-in-element test of the centre
// ends there with equal weights; it answers "degenerate" when the Jacobian at its start point
// is, which the metric tells at once.
using Metric = int (*)(const double*, const double*, const double*, double, double, double, double*, double*,
                       double*, int);
// A null result sends the type to the general visit; the four linear solids listed here go to
// walk_closed.
Metric closed_form_metric(int type) {
  switch (type) {
    case Tet04: return metric_4t;
    case Pyr05: return metric_5p;
    case Pen06: return metric_6w;
    case Hex08: return metric_8h;
    default: return nullptr;
  }
}

// Whether the hexahedron's metric at its centre finds it degenerate, without the general
// kernel: there every shape derivative is a node's natural coordinate over 8, so the Jacobian
// is the same sums in the same order.
bool hexa_centre_degenerate(const double* x, const double* y, const double* z) {
  // Row b holds the derivatives of the eight shape functions along natural direction b. A unit
  // cube lined up with these directions gets 4 * 0.125 = 0.5 on each axis and a determinant of
  // size 0.125.
  static constexpr double D[3][8] = {{-0.125, -0.125, 0.125, 0.125, -0.125, -0.125, 0.125, 0.125},
                                     {-0.125, 0.125, 0.125, -0.125, -0.125, 0.125, 0.125, -0.125},
                                     {0.125, 0.125, 0.125, 0.125, -0.125, -0.125, -0.125, -0.125}};
  double j[9];
  for (int b = 0; b < 3; ++b) {
    double jx = 0.0, jy = 0.0, jz = 0.0;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      const double dn = D[b][i];
      jx += x[i + 1] * dn;
      jy += y[i + 1] * dn;
      jz += z[i + 1] * dn;
    }
    // Stored as j[3 * axis + direction], the layout from which the determinant below picks its
    // terms.
    j[b] = jx;
    j[3 + b] = jy;
    j[6 + b] = jz;
  }
  const double det = j[0] * (j[4] * j[8] - j[5] * j[7]) + j[1] * (j[5] * j[6] - j[3] * j[8]) +
                     j[2] * (j[3] * j[7] - j[4] * j[6]);
  return std::fabs(det) * Ref_volume[Hex08] < Machine_Eps_Double;
}

// The fixed tetrahedra of a type summed in table order, the rows unrolled for the type.
template <int Type>
double volume_by_tets_of(const double (*pts)[3]) {
  // Adds the same tetrahedra in the same order as elem_volume_by_tets, with the row range fixed by
  // the template argument and the points read straight from the block.
  constexpr int k = Type - Beg3D;
  double sum = 0;
#pragma GCC unroll 8
  for (int r = Tetoff[k]; r < Tetoff[k] + Tetcnt[k]; ++r) {
    const int32_t* row = Tetord + 4 * r;
    sum += tet_of(pts[row[0]], pts[row[1]], pts[row[2]], pts[row[3]]);
  }
  return sum;
}

// Each pool block adds into a Partial of its own, so the threads only read the shared Walk.
struct Partial {
  double sum = 0, total = 0;
};

// One linear solid's measure and centre value added to a partial; the steps of visit below.
void visit_closed(const Walk& w, const PART* p, int type, int elem, const int* nodes, Metric metric, Partial* out) {
  const int n = Conmany[type];
  // The coordinates are kept twice: x, y and z are 1-based for the metrics, block is 0-based for
  // the tetrahedron table.
  double x[BLOCK_ROWS], y[BLOCK_ROWS], z[BLOCK_ROWS];
  double block[BLOCK_ROWS][3];
  double* rows[BLOCK_ROWS];
  for (int k = 0; k < n; ++k) {
    if (nodes[k] < 1 || nodes[k] > p->nnode) return;
    block[k][0] = x[k + 1] = p->coords[0][nodes[k]];
    block[k][1] = y[k + 1] = p->coords[1][nodes[k]];
    block[k][2] = z[k + 1] = p->coords[2][nodes[k]];
    rows[k] = block[k];
  }
  const double measure = type == Hex08 ? volume_by_tets_of<Hex08>(block)
                         : type == Tet04 ? volume_by_tets_of<Tet04>(block)
                                         : elem_volume_by_tets(type, rows);
  // Written as a negated comparison so that a NaN measure is rejected along with the tiny ones.
  if (!(measure > Machine_Eps_Double)) return;
  // The measure counts before the degeneracy test. A degenerate element therefore adds to the
  // total but nothing to the sum, which affects the mean; visit and the lane code keep the same
  // order.
  out->total += measure;
  double jac[9], inv[9], m = 0;
  if (type == Hex08 ? hexa_centre_degenerate(x, y, z)
                    : metric(x, y, z, Uc[type], Vc[type], Wc[type], jac, inv, &m, METRIC_MODE_MEASURE) == -1)
    return;
  double wt[SHAPE_MAX_NODES + 1];
  const double share = 1.0 / n;
  for (int k = 1; k <= n; ++k) wt[k] = share;
  out->sum += measure * centre_value(w, type, elem, nodes, wt);
}

#ifdef CORVEXA_INTEGRAL_LANES
// Four hexa8 elements with a per-node scalar, one per double lane: the fixed tetrahedra summed in
// table order, the centre Jacobian's sums and determinant, and the centre value from weights of
// 1/8, with the operations and their order of visit_closed and centre_value for that case and no
// fused multiply-adds. measure, degenerate and value receive each lane's results.
using D4 = __m256d;

__attribute__((target("avx"))) inline D4 lane_tet(const D4 (*p)[3], const int32_t* row) {
  const D4* p0 = p[row[0]];
  D4 a[3], b[3], d[3];
  for (int k = 0; k < 3; ++k) {
    a[k] = _mm256_sub_pd(p[row[1]][k], p0[k]);
    b[k] = _mm256_sub_pd(p[row[2]][k], p0[k]);
    d[k] = _mm256_sub_pd(p[row[3]][k], p0[k]);
  }
  const D4 c0 = _mm256_sub_pd(_mm256_mul_pd(a[1], b[2]), _mm256_mul_pd(a[2], b[1]));
  const D4 c1 = _mm256_sub_pd(_mm256_mul_pd(a[2], b[0]), _mm256_mul_pd(a[0], b[2]));
  const D4 c2 = _mm256_sub_pd(_mm256_mul_pd(a[0], b[1]), _mm256_mul_pd(a[1], b[0]));
  const D4 triple =
      _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c0, d[0]), _mm256_mul_pd(c1, d[1])), _mm256_mul_pd(c2, d[2]));
  // Negative zero has only the sign bit set, so the and-not clears that bit and gives the absolute
  // value in every lane.
  const D4 magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), triple);
  return _mm256_div_pd(magnitude, _mm256_set1_pd(6.0));
}

// The caller must have checked that AVX is present and that all 32 node numbers are valid, since
// nothing is tested here. rows points at the connectivity of four consecutive elements.
__attribute__((target("avx"))) void hexa_lanes(const PART* p, const float* vals, int32_t* const* rows,
                                               double* measure, bool* degenerate, double* value) {
  D4 P[8][3];
  D4 v = _mm256_setzero_pd();
  const D4 share = _mm256_set1_pd(1.0 / 8);
  for (int i = 0; i < 8; ++i) {
    const int n0 = rows[0][i], n1 = rows[1][i], n2 = rows[2][i], n3 = rows[3][i];
    for (int k = 0; k < 3; ++k) {
      const float* c = p->coords[k];
      // _mm_set_ps takes its highest lane first, so listing n3 down to n0 puts the first element
      // into lane 0.
      P[i][k] = _mm256_cvtps_pd(_mm_set_ps(c[n3], c[n2], c[n1], c[n0]));
    }
    v = _mm256_add_pd(v, _mm256_mul_pd(share, _mm256_cvtps_pd(_mm_set_ps(vals[n3], vals[n2], vals[n1], vals[n0]))));
  }
  constexpr int k = Hex08 - Beg3D;
  D4 sum = _mm256_setzero_pd();
  for (int r = Tetoff[k]; r < Tetoff[k] + Tetcnt[k]; ++r) sum = _mm256_add_pd(sum, lane_tet(P, Tetord + 4 * r));
  static constexpr double D[3][8] = {{-0.125, -0.125, 0.125, 0.125, -0.125, -0.125, 0.125, 0.125},
                                     {-0.125, 0.125, 0.125, -0.125, -0.125, 0.125, 0.125, -0.125},
                                     {0.125, 0.125, 0.125, 0.125, -0.125, -0.125, -0.125, -0.125}};
  D4 j[9];
  for (int b = 0; b < 3; ++b) {
    D4 jx = _mm256_setzero_pd(), jy = jx, jz = jx;
    for (int i = 0; i < 8; ++i) {
      const D4 dn = _mm256_set1_pd(D[b][i]);
      jx = _mm256_add_pd(jx, _mm256_mul_pd(P[i][0], dn));
      jy = _mm256_add_pd(jy, _mm256_mul_pd(P[i][1], dn));
      jz = _mm256_add_pd(jz, _mm256_mul_pd(P[i][2], dn));
    }
    j[b] = jx;
    j[3 + b] = jy;
    j[6 + b] = jz;
  }
  const D4 m0 = _mm256_sub_pd(_mm256_mul_pd(j[4], j[8]), _mm256_mul_pd(j[5], j[7]));
  const D4 m1 = _mm256_sub_pd(_mm256_mul_pd(j[5], j[6]), _mm256_mul_pd(j[3], j[8]));
  const D4 m2 = _mm256_sub_pd(_mm256_mul_pd(j[3], j[7]), _mm256_mul_pd(j[4], j[6]));
  const D4 det = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(j[0], m0), _mm256_mul_pd(j[1], m1)), _mm256_mul_pd(j[2], m2));
  const D4 scaled = _mm256_mul_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), det), _mm256_set1_pd(Ref_volume[Hex08]));
  // The ordered comparison is false for NaN, just as the scalar < is, so both paths classify such
  // elements alike.
  const int small = _mm256_movemask_pd(_mm256_cmp_pd(scaled, _mm256_set1_pd(Machine_Eps_Double), _CMP_LT_OQ));
  _mm256_storeu_pd(measure, sum);
  _mm256_storeu_pd(value, v);
  // Bit l of the mask belongs to lane l: a mask of 5 marks elements 0 and 2 as degenerate.
  for (int l = 0; l < 4; ++l) degenerate[l] = (small >> l) & 1;
}

// The same for four tetra4 elements: the one fixed tetrahedron, the constant Jacobian of the
// metric (edges from node 4) and its determinant, the centre value from weights of 1/4.
__attribute__((target("avx"))) void tetra_lanes(const PART* p, const float* vals, int32_t* const* rows,
                                                double* measure, bool* degenerate, double* value) {
  D4 P[4][3];
  D4 v = _mm256_setzero_pd();
  const D4 share = _mm256_set1_pd(1.0 / 4);
  for (int i = 0; i < 4; ++i) {
    const int n0 = rows[0][i], n1 = rows[1][i], n2 = rows[2][i], n3 = rows[3][i];
    for (int k = 0; k < 3; ++k) {
      const float* c = p->coords[k];
      P[i][k] = _mm256_cvtps_pd(_mm_set_ps(c[n3], c[n2], c[n1], c[n0]));
    }
    v = _mm256_add_pd(v, _mm256_mul_pd(share, _mm256_cvtps_pd(_mm_set_ps(vals[n3], vals[n2], vals[n1], vals[n0]))));
  }
  constexpr int k = Tet04 - Beg3D;
  D4 sum = _mm256_setzero_pd();
  for (int r = Tetoff[k]; r < Tetoff[k] + Tetcnt[k]; ++r) sum = _mm256_add_pd(sum, lane_tet(P, Tetord + 4 * r));
  D4 j[9];
  // The Jacobian columns are the edges from the last node, P[3], to the other three. They are the
  // same everywhere in a linear tetrahedron, so no centre point is needed.
  for (int a = 0; a < 3; ++a)
    for (int c = 0; c < 3; ++c) j[3 * a + c] = _mm256_sub_pd(P[c][a], P[3][a]);
  const D4 m0 = _mm256_sub_pd(_mm256_mul_pd(j[4], j[8]), _mm256_mul_pd(j[5], j[7]));
  const D4 m1 = _mm256_sub_pd(_mm256_mul_pd(j[5], j[6]), _mm256_mul_pd(j[3], j[8]));
  const D4 m2 = _mm256_sub_pd(_mm256_mul_pd(j[3], j[7]), _mm256_mul_pd(j[4], j[6]));
  const D4 det = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(j[0], m0), _mm256_mul_pd(j[1], m1)), _mm256_mul_pd(j[2], m2));
  const D4 scaled = _mm256_mul_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), det), _mm256_set1_pd(Ref_volume[Tet04]));
  const int small = _mm256_movemask_pd(_mm256_cmp_pd(scaled, _mm256_set1_pd(Machine_Eps_Double), _CMP_LT_OQ));
  _mm256_storeu_pd(measure, sum);
  _mm256_storeu_pd(value, v);
  for (int l = 0; l < 4; ++l) degenerate[l] = (small >> l) & 1;
}

bool have_integral_lanes() {
  // The processor is asked once. Initialisation of a local static is thread-safe, which matters
  // because pool threads call this.
  static const bool have = __builtin_cpu_supports("avx");
  return have;
}
#endif

// The general path for one element. It gathers coordinates into the Walk's own rows and adds to
// its sums directly, so a Walk must not be shared between threads here. An element with an invalid
// node is left out altogether.
void visit(Walk& w, PART* p, int type, int elem, const int* nodes) {
  const int n = Conmany[type];
  double cx = 0, cy = 0, cz = 0;
  for (int k = 0; k < n; ++k) {
    if (nodes[k] < 1 || nodes[k] > p->nnode) return;
    double* r = w.rows[k];
    r[0] = p->coords[0][nodes[k]];
    r[1] = p->coords[1][nodes[k]];
    r[2] = p->coords[2][nodes[k]];
    cx += r[0];
    cy += r[1];
    cz += r[2];
  }
  double measure = element_measure(type, w.rows);
  if (!(measure > Machine_Eps_Double)) return;
  w.total += measure;
  double wt[SHAPE_MAX_NODES + 1] = {};
  double r = Uc[type], s = Vc[type], t = Wc[type];
  int it = 0;
  // The weights are the shape functions at the mean of the nodes, with the search starting from
  // the type's centre. They are needed for quadratic elements, where the nodes do not weigh alike.
  int answer = shape(static_cast<float>(cx / n), static_cast<float>(cy / n), static_cast<float>(cz / n), p, 0,
                     elem, type, wt, &r, &s, &t, -1, nullptr, &it, 0, 0);
  // Only the degenerate answer drops the value; with any other answer the weights in wt are used.
  if (answer == SHAPE_DEGENERATE) return;
  w.sum += measure * centre_value(w, type, elem, nodes, wt);
}

// The source must be a variable in use of the class's type, stored per node or per element.
bool take_source(Walk& w, PART* p, int source) {
  // Runs again for each part, since the same variable may be stored per node in one part and per
  // element in another. False makes walk_part pass over the part.
  const FVAR* v = vars_record(source);
  if (!v || !v->used) return false;
  if (v->type != (w.cls == 0 ? SCALAR : VECTOR)) return false;
  int location = -1;
  if (!var_and_pvar_exists(p, source, &location)) return false;
  const PVAR* pv = p->va[source];
  w.location = location;
  // The array that does not apply is reset to null, so nothing from the previous part stays
  // behind.
  w.nodevals = location == PER_NODE ? pv->rn->v : nullptr;
  w.elemvals = location == PER_ELEM ? pv->re : nullptr;
  return (location == PER_NODE && w.nodevals) || (location == PER_ELEM && w.elemvals);
}

constexpr int64_t SUM_BLOCK_MIN = 8192;  // elements of one partial sum at least
constexpr int64_t MAX_SUM_BLOCKS = 4096;  // partial sums of one run at most

// Linear solids of one type on the pool. The run is cut into blocks by its length alone, each
// block summed in element order, and the block sums added in block order: the result does not
// depend on the pool size.
void walk_closed(Walk& w, PART* p, int slot, int type, int count, Metric metric) {
  // One million elements keep the minimum size of 8192 and make 123 blocks. For 100 million the
  // size grows to 24415, which gives exactly 4096 blocks, so the partial array is never overrun.
  // The pool size must not enter this calculation, or results would vary with it.
  const int64_t size = std::max<int64_t>(SUM_BLOCK_MIN, (count + MAX_SUM_BLOCKS - 1) / MAX_SUM_BLOCKS);
  const int64_t blocks = (count + size - 1) / size;
  Partial partial[MAX_SUM_BLOCKS];
  const Walk& read = w;
  // A single block stays on the main thread; more go to every pool thread, some with none.
  pool_slices(blocks, blocks > 1 ? 0 : blocks + 1, [&](int64_t first, int64_t last, int) {
    // Declared inside the slice function so that each thread has its own node buffer.
    int nodes[BLOCK_ROWS];
    for (int64_t b = first; b < last; ++b) {
      Partial part;
      const int end = static_cast<int>(std::min<int64_t>(count, (b + 1) * size));
      int e = static_cast<int>(b * size);
#ifdef CORVEXA_INTEGRAL_LANES
      // The lanes cover only unstructured hexahedra and tetrahedra with a scalar per node. Every
      // other case goes through the loop after this block.
      if ((type == Hex08 || type == Tet04) && p->structure == 0 && read.location == PER_NODE && read.cls == 0 &&
          have_integral_lanes()) {
        const int nn = Conmany[type];
        // Takes whole groups of four; up to three remaining elements are left to the loop below.
        for (; e + 4 <= end; e += 4) {
          int32_t* const* rows = p->ele_con[type] + e;
          bool inside = true;
          for (int l = 0; l < 4 && inside; ++l)
            for (int i = 0; i < nn; ++i) inside = inside && rows[l][i] >= 1 && rows[l][i] <= p->nnode;
          // A single bad node number sends all four elements to visit_closed, which drops just the
          // bad one and adds the others as usual.
          if (!inside) {
            for (int l = 0; l < 4; ++l) visit_closed(read, p, type, e + l, rows[l], metric, &part);
            continue;
          }
          double measure[4], value[4];
          bool degenerate[4];
          if (type == Hex08)
            hexa_lanes(p, read.nodevals, rows, measure, degenerate, value);
          else
            tetra_lanes(p, read.nodevals, rows, measure, degenerate, value);
          for (int l = 0; l < 4; ++l) {
            // Repeats the tests of visit_closed in element order, so a block is summed in the same
            // sequence whether or not the lanes are used.
            if (!(measure[l] > Machine_Eps_Double)) continue;
            part.total += measure[l];
            if (!degenerate[l]) part.sum += measure[l] * value[l];
          }
        }
      }
#endif
      for (; e < end; ++e) {
        if (p->structure != 0) {
          if (structured_cell_nodes(slot, type, e, nodes, 0) == 1) visit_closed(read, p, type, e, nodes, metric, &part);
        } else {
          visit_closed(read, p, type, e, p->ele_con[type][e], metric, &part);
        }
      }
      // Every block writes only its own entry, so the threads need no lock.
      partial[b] = part;
    }
  });
  for (int64_t b = 0; b < blocks; ++b) {
    w.sum += partial[b].sum;
    w.total += partial[b].total;
  }
}

void walk_part(Walk& w, int slot, int source) {
  PART* p = Parts[slot];
  if (!p || !p->coords || !take_source(w, p, source)) return;
  if (p->structure != 0) {
    const int ct = p->cell_type;
    if (p->nshown < 1 || ct < Bar02 || ct > Hex20) return;
    // Except for the mean, a reduction takes a single structured cell type, for example Hex08 for
    // the volume integral.
    if (w.m.cell_type >= 0 && ct != w.m.cell_type) return;
    if (Metric metric = closed_form_metric(ct)) return walk_closed(w, p, slot, ct, p->ncells, metric);
    int nodes[BLOCK_ROWS];
    for (int c = 0; c < p->ncells; ++c)
      if (structured_cell_nodes(slot, ct, c, nodes, 0) == 1) visit(w, p, ct, c, nodes);
    return;
  }
  for (int type = w.m.first_type; type <= w.m.last_type; ++type) {
    // A type without connectivity is skipped before its rows are indexed.
    if (!p->ele_con[type]) continue;
    if (Metric metric = closed_form_metric(type)) {
      walk_closed(w, p, slot, type, p->ne[type], metric);
      continue;
    }
    for (int e = 0; e < p->ne[type]; ++e) visit(w, p, type, e, p->ele_con[type][e]);
  }
}

void walk_parts(Walk& w, int count, const int* parts, int source) {
  // A null list ends the loop at once. Entries that are out of range or have no slot are skipped,
  // while a part listed twice is counted twice.
  for (int i = 0; i < count && parts; ++i) {
    int client = parts[i];
    if (client < 0 || client >= MAXPART) continue;
    int slot = Part_cross[client];
    if (slot < 0) continue;
    walk_part(w, slot, source);
  }
}

float reduce(const Member& m, int count, const int* parts, int cls, int source, int component) {
  Walk w(m, cls, component);
  // An unknown class gives 0, for the mean as well.
  if (cls != 0 && cls != 1) return 0;
  walk_parts(w, count, parts, source);
  if (!m.mean) return static_cast<float>(w.sum);
  // Without any measured element there is nothing to divide by, so the mean is undefined, whereas
  // an integral over nothing is 0. A sum of 6 over a total of 4 gives 1.5.
  if (w.total == 0) return Undef_value;
  return static_cast<float>(w.sum / w.total);
}

}  // namespace

float spat_mean(int count, const int* parts, int, int cls, int source, int component) {
  return reduce(Mean_member, count, parts, cls, source, component);
}
float line_integral(int count, const int* parts, int, int cls, int source, int component) {
  return reduce(Line_member, count, parts, cls, source, component);
}
float surface_integral(int count, const int* parts, int, int cls, int source, int component) {
  return reduce(Surface_member, count, parts, cls, source, component);
}
float volume_integral(int count, const int* parts, int, int cls, int source, int component) {
  return reduce(Volume_member, count, parts, cls, source, component);
}
// The same walk as volume_integral, but the sum is returned in double precision, so a caller can
// combine several results without first rounding each to float.
double volume_integral_sum(int count, const int* parts, int cls, int source, int component) {
  Walk w(Volume_member, cls, component);
  if (cls != 0 && cls != 1) return 0;
  walk_parts(w, count, parts, source);
  return w.sum;
}
