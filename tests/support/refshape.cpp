/*
 * Evaluates element interpolation functions from closed formulas and uses them to map natural
 * coordinates to a point in space. ref_shape picks the formula by element type and hands the
 * quadratic types, apart from the three-node bar, to helpers; ref_map weights the node coordinates
 * with its results. Triangles and tetrahedra use coordinates that sum to 1 with a derived last
 * one, bars, quads and hexahedra run from -1 to 1, and prisms combine a triangle in r, s with t
 * from -1 to 1. Each function is 1 at its own node and 0 at the others.
 */
#include "refshape.h"

#include "model/elemtables.h"

namespace corvexa_test {

namespace {

// Node positions repeated here on purpose: the formulas should not lean on the table they test.
const double kQuad[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
// The pyramid base runs the other way round from kQuad: its second corner is (1, -1), not (-1, 1),
// so the two tables can't be swapped.
const double kPyr[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
const double kHex[8][3] = {{-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1},
                           {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}};
// Midpoints of the hexahedron edges. The single zero in each row marks the axis along which the
// edge runs, and hex20 chooses its formula by it.
const double kHexMid[12][3] = {{-1, 0, 1}, {0, 1, 1}, {1, 0, 1}, {0, -1, 1},
                               {-1, 0, -1}, {0, 1, -1}, {1, 0, -1}, {0, -1, -1},
                               {-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}};

// Corners use L(2L - 1) and midsides 4 La Lb. At r = s = 0.5 node 3 gives 4 * 0.25 = 1, while
// corner 0 gives 0.5 * 0 = 0.
double tri6(int k, double r, double s) {
  const double l = 1 - r - s;
  switch (k) {
    case 0: return r * (2 * r - 1);
    case 1: return s * (2 * s - 1);
    case 2: return l * (2 * l - 1);
    case 3: return 4 * r * s;
    case 4: return 4 * s * l;
    default: return 4 * r * l;
  }
}

// The last factor of the corner formula cancels the corner at the midsides: at (-1, 0) corner 0
// gives 2 * 1 * (1 + 0 - 1) / 4 = 0 and node 4 gives 2 * 1 / 2 = 1.
double quad8(int k, double r, double s) {
  if (k < 4) {
    const double ri = kQuad[k][0], si = kQuad[k][1];
    return (1 + r * ri) * (1 + s * si) * (r * ri + s * si - 1) / 4;
  }
  switch (k) {
    case 4: return (1 - r) * (1 - s * s) / 2;
    case 5: return (1 - r * r) * (1 + s) / 2;
    case 6: return (1 + r) * (1 - s * s) / 2;
    default: return (1 - r * r) * (1 - s) / 2;
  }
}

double tet10(int k, double r, double s, double t) {
  const double l[4] = {r, s, t, 1 - r - s - t};
  // Corner pairs of midside nodes 4 to 9, in node order: node 7 uses row 3 and becomes 4 * r * (1
  // - r - s - t).
  const int edge[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
  if (k < 4) return l[k] * (2 * l[k] - 1);
  return 4 * l[edge[k - 4][0]] * l[edge[k - 4][1]];
}

double pyr13(int k, double r, double s, double t) {
  // h falls from 1 on the base (t = -1) to 0 at the apex (t = 1). The apex function (1 - h)(1 -
  // 2h) is therefore 1 at the top and 0 both at the base and at half height, where the side-edge
  // midpoints lie.
  const double h = (1 - t) / 2;
  if (k < 4) {
    const double ri = kPyr[k][0], si = kPyr[k][1];
    return h / 4 * (1 + r * ri) * (1 + s * si) * (h * r * ri + h * s * si - 1);
  }
  if (k == 4) return (1 - h) * (1 - 2 * h);
  switch (k) {
    case 5: return h * h / 2 * (1 - r * r) * (1 - s);
    case 6: return h * h / 2 * (1 + r) * (1 - s * s);
    case 7: return h * h / 2 * (1 - r * r) * (1 + s);
    case 8: return h * h / 2 * (1 - r) * (1 - s * s);
    default: {
      const double ri = kPyr[k - 9][0], si = kPyr[k - 9][1];
      return h * (1 - h) * (1 + r * ri) * (1 + s * si);
    }
  }
}

double pen15(int k, double r, double s, double t) {
  const double l[3] = {r, s, 1 - r - s};
  const int edge[3][2] = {{0, 1}, {1, 2}, {2, 0}};
  // The subtracted term removes the corner's share at the middle of its vertical edge: with l = 1
  // and t = 0 it is 1/2 - 1/2 = 0, where node 12 + k is 1. Nodes 0-2 and 6-8 lie at t = -1, 3-5
  // and 9-11 at t = 1.
  if (k < 3) return l[k] * (2 * l[k] - 1) * (1 - t) / 2 - l[k] * (1 - t * t) / 2;
  if (k < 6) return l[k - 3] * (2 * l[k - 3] - 1) * (1 + t) / 2 - l[k - 3] * (1 - t * t) / 2;
  if (k < 9) return 2 * l[edge[k - 6][0]] * l[edge[k - 6][1]] * (1 - t);
  if (k < 12) return 2 * l[edge[k - 9][0]] * l[edge[k - 9][1]] * (1 + t);
  return l[k - 12] * (1 - t * t);
}

double hex20(int k, double r, double s, double t) {
  if (k < 8) {
    const double ri = kHex[k][0], si = kHex[k][1], ti = kHex[k][2];
    return (1 + r * ri) * (1 + s * si) * (1 + t * ti) * (r * ri + s * si + t * ti - 2) / 8;
  }
  const double ri = kHexMid[k - 8][0], si = kHexMid[k - 8][1], ti = kHexMid[k - 8][2];
  // These comparisons with 0 are exact because the table holds only -1, 0 and 1. If neither ri nor
  // si is zero, the edge runs along t.
  if (ri == 0) return (1 - r * r) * (1 + s * si) * (1 + t * ti) / 4;
  if (si == 0) return (1 + r * ri) * (1 - s * s) * (1 + t * ti) / 4;
  return (1 + r * ri) * (1 + s * si) * (1 - t * t) / 4;
}

}  // namespace

// k must be below the node count of the type, as the table lookups are not range-checked.
// Coordinates a type does not need are ignored, and an unlisted type yields 0.
double ref_shape(int type, int k, double r, double s, double t) {
  switch (type) {
    case Bar02: return k == 0 ? (1 - r) / 2 : (1 + r) / 2;
    // The middle node comes second, not last: at r = 0 the three values are 0, 1, 0.
    case Bar03: return k == 0 ? r * (r - 1) / 2 : k == 1 ? 1 - r * r : r * (r + 1) / 2;
    case Tri03: return k == 0 ? r : k == 1 ? s : 1 - r - s;
    case Tri06: return tri6(k, r, s);
    case Qua04: return (1 + r * kQuad[k][0]) * (1 + s * kQuad[k][1]) / 4;
    case Qua08: return quad8(k, r, s);
    case Tet04: return k == 0 ? r : k == 1 ? s : k == 2 ? t : 1 - r - s - t;
    case Tet10: return tet10(k, r, s, t);
    case Pyr05:
      if (k == 4) return (1 + t) / 2;
      return (1 + r * kPyr[k][0]) * (1 + s * kPyr[k][1]) * (1 - t) / 8;
    case Pyr13: return pyr13(k, r, s, t);
    case Pen06: {
      const double l[3] = {r, s, 1 - r - s};
      return k < 3 ? l[k] * (1 - t) / 2 : l[k - 3] * (1 + t) / 2;
    }
    case Pen15: return pen15(k, r, s, t);
    case Hex08: return (1 + r * kHex[k][0]) * (1 + s * kHex[k][1]) * (1 + t * kHex[k][2]) / 8;
    case Hex20: return hex20(k, r, s, t);
    default: return 0;
  }
}

// The node arrays need Conmany[type] + 1 entries, and entry 0 is never read. For a Bar02 with x[1]
// = 2 and x[2] = 6, r = 0 gives 0.5 * 2 + 0.5 * 6 = 4.
void ref_map(int type, const double* x, const double* y, const double* z, double r, double s,
             double t, double* out) {
  out[0] = out[1] = out[2] = 0;
  for (int k = 0; k < Conmany[type]; ++k) {
    const double n = ref_shape(type, k, r, s, t);
    out[0] += n * x[k + 1];
    out[1] += n * y[k + 1];
    out[2] += n * z[k + 1];
  }
}

}  // namespace corvexa_test
