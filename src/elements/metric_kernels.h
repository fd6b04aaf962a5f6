// Inline kernels of the element metrics: shape-function derivatives of every type and the
// volume form (Jacobian, measure, inverse). Shared by the metric functions and the nodal
// derivatives, which inline them so the per-node results stay in registers; not for use
// outside src/elements.
#pragma once

#include <cmath>

#include "elements/refelem.h"
#include "model/elemtables.h"
#include "server/server.h"

namespace metric_kernel {

using Dn = double[3];

// ---- Shape-function derivatives, one routine per type; dn[k] = dN_(k+1)/d(r, s, t). ----

inline void dshape_bar2(Dn* dn) {
  // Derivatives of (1 - r) / 2 and (1 + r) / 2, constant along the bar. The bar routines write
  // column 0 alone, so whoever reads the s and t columns must have cleared them first.
  dn[0][0] = -0.5;
  dn[1][0] = 0.5;
}

// The middle node is second, so the functions are r(r - 1) / 2, 1 - r^2 and r(r + 1) / 2. At r = 1
// the derivatives are 0.5, -2 and 1.5; they add up to 0, as they must for functions that sum to 1.
inline void dshape_bar3(double r, Dn* dn) {
  dn[0][0] = r - 0.5;
  dn[1][0] = -2.0 * r;
  dn[2][0] = r + 0.5;
}

// The functions are the area coordinates r, s and 1 - r - s themselves. Like the other surface
// routines it leaves column 2 untouched.
inline void dshape_tria3(Dn* dn) {
  dn[0][0] = 1.0;  dn[0][1] = 0.0;
  dn[1][0] = 0.0;  dn[1][1] = 1.0;
  dn[2][0] = -1.0; dn[2][1] = -1.0;
}

inline void dshape_tria6(double r, double s, Dn* dn) {
  // Third area coordinate, belonging to node 3. It falls by 1 per unit of r and of s, which gives
  // the minus signs below. Corners use l(2l - 1), edge middles 4 times the product of their two
  // corners' coordinates: at r = s = 0 the r column is -1, 0, -3, 0, 0, 4.
  const double l = 1.0 - r - s;
  dn[0][0] = 4.0 * r - 1.0;        dn[0][1] = 0.0;
  dn[1][0] = 0.0;                  dn[1][1] = 4.0 * s - 1.0;
  dn[2][0] = -(4.0 * l - 1.0);     dn[2][1] = -(4.0 * l - 1.0);
  dn[3][0] = 4.0 * s;              dn[3][1] = 4.0 * r;
  dn[4][0] = -4.0 * s;             dn[4][1] = 4.0 * (l - s);
  dn[5][0] = 4.0 * (l - r);        dn[5][1] = -4.0 * r;
}

// Corner signs in the order of Ref_node_rst[Qua04], where node 1 to node 2 runs along s. PYR_R and
// PYR_S below run along r first, so the two pairs cannot be exchanged.
inline constexpr double QUAD_R[4] = {-1, -1, 1, 1};
inline constexpr double QUAD_S[4] = {-1, 1, 1, -1};

inline void dshape_quad4(double r, double s, Dn* dn) {
  for (int i = 0; i < 4; ++i) {
    dn[i][0] = 0.25 * QUAD_R[i] * (1.0 + s * QUAD_S[i]);
    dn[i][1] = 0.25 * QUAD_S[i] * (1.0 + r * QUAD_R[i]);
  }
}

inline void dshape_quad8(double r, double s, Dn* dn) {
  for (int i = 0; i < 4; ++i) {
    const double ri = QUAD_R[i], si = QUAD_S[i];
    // The corner function is (1 + r ri)(1 + s si)(r ri + s si - 1) / 4; the product rule merges
    // its two r terms into the factor 2 r ri + s si.
    dn[i][0] = 0.25 * ri * (1.0 + s * si) * (2.0 * r * ri + s * si);
    dn[i][1] = 0.25 * si * (1.0 + r * ri) * (r * ri + 2.0 * s * si);
  }
  // Edge middles on 1-2, 2-3, 3-4 and 4-1: a parabola along the edge times a linear fall-off
  // across it. Node 5 at (-1, 0) has (1 - r)(1 - s^2) / 2.
  dn[4][0] = -0.5 * (1.0 - s * s);     dn[4][1] = -(1.0 - r) * s;
  dn[5][0] = -r * (1.0 + s);           dn[5][1] = 0.5 * (1.0 - r * r);
  dn[6][0] = 0.5 * (1.0 - s * s);      dn[6][1] = -(1.0 + r) * s;
  dn[7][0] = -r * (1.0 - s);           dn[7][1] = -0.5 * (1.0 - r * r);
}

// Gradients of the tetrahedron's volume coordinates r, s, t, 1 - r - s - t.
inline constexpr double TET_G[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, -1, -1}};
// tetra10 edge middles 5..10: the two corners (0-based) of each edge.
inline constexpr int TET_EDGE[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};

inline void dshape_tetra4(Dn* dn) {
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 3; ++b) dn[i][b] = TET_G[i][b];
}

inline void dshape_tetra10(double r, double s, double t, Dn* dn) {
  const double l[4] = {r, s, t, 1.0 - r - s - t};
  // Chain rule on l(2l - 1): the slope 4l - 1 times the constant gradient of that volume
  // coordinate.
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 3; ++b) dn[i][b] = (4.0 * l[i] - 1.0) * TET_G[i][b];
  for (int e = 0; e < 6; ++e) {
    const int a = TET_EDGE[e][0], c = TET_EDGE[e][1];
    // Product rule on 4 l_a l_c. TET_EDGE has to keep the node order 5..10 of Ref_node_rst, or
    // derivatives land on the wrong edge node.
    for (int b = 0; b < 3; ++b) dn[4 + e][b] = 4.0 * (TET_G[a][b] * l[c] + l[a] * TET_G[c][b]);
  }
}

inline constexpr double PYR_R[4] = {-1, 1, 1, -1};
inline constexpr double PYR_S[4] = {-1, -1, 1, 1};

inline void dshape_pyr5(double r, double s, double t, Dn* dn) {
  for (int i = 0; i < 4; ++i) {
    const double a = 1.0 + r * PYR_R[i], b = 1.0 + s * PYR_S[i];
    // The factor 1 - t shrinks the base functions towards the apex. At t = 1 the r and s
    // derivatives of all five nodes are 0, so the determinant vanishes there and the metric
    // returns -1 in every mode but the Jacobian-only one.
    dn[i][0] = 0.125 * PYR_R[i] * b * (1.0 - t);
    dn[i][1] = 0.125 * PYR_S[i] * a * (1.0 - t);
    dn[i][2] = -0.125 * a * b;
  }
  dn[4][0] = 0.0;
  dn[4][1] = 0.0;
  dn[4][2] = 0.5;
}

// Collapsed quadratic pyramid in (r, s, h), h = (1 - t) / 2; d/dt = -d/dh / 2.
inline void dshape_pyr13(double r, double s, double t, Dn* dn) {
  // h is 1 on the base and 0 at the apex. As in the linear pyramid, every r and s derivative
  // vanishes at h = 0, so the Jacobian is singular at the apex.
  const double h = 0.5 * (1.0 - t);
  for (int i = 0; i < 4; ++i) {
    const double ri = PYR_R[i], si = PYR_S[i];
    const double a = 1.0 + r * ri, b = 1.0 + s * si, c = h * r * ri + h * s * si - 1.0;
    // The corner function is h a b c / 4. Both a and c depend on r, c through h r ri, which gives
    // the sum c + h a.
    dn[i][0] = 0.25 * h * ri * b * (c + h * a);
    dn[i][1] = 0.25 * h * si * a * (c + h * b);
    dn[i][2] = -0.5 * (0.25 * a * b * (c + h * (r * ri + s * si)));
  }
  dn[4][0] = 0.0;
  dn[4][1] = 0.0;
  // The apex function is (1 - h)(1 - 2h), with h derivative 4h - 3; the leading -0.5 turns it into
  // a t derivative.
  dn[4][2] = -0.5 * (4.0 * h - 3.0);
  const double h2 = h * h;
  // Base edge middles 6..9 carry h^2 / 2 times a parabola along the edge and a linear factor
  // across it.
  dn[5][0] = -h2 * r * (1.0 - s);          dn[5][1] = -0.5 * h2 * (1.0 - r * r);
  dn[5][2] = -0.5 * (h * (1.0 - r * r) * (1.0 - s));
  dn[6][0] = 0.5 * h2 * (1.0 - s * s);     dn[6][1] = -h2 * s * (1.0 + r);
  dn[6][2] = -0.5 * (h * (1.0 + r) * (1.0 - s * s));
  dn[7][0] = -h2 * r * (1.0 + s);          dn[7][1] = 0.5 * h2 * (1.0 - r * r);
  dn[7][2] = -0.5 * (h * (1.0 - r * r) * (1.0 + s));
  dn[8][0] = -0.5 * h2 * (1.0 - s * s);    dn[8][1] = -h2 * s * (1.0 - r);
  dn[8][2] = -0.5 * (h * (1.0 - r) * (1.0 - s * s));
  for (int i = 0; i < 4; ++i) {
    const double ri = PYR_R[i], si = PYR_S[i];
    const double a = 1.0 + r * ri, b = 1.0 + s * si;
    // Apex edge middles 10..13 use h(1 - h) a b. At node 10, h = 0.5 and a = b = 2, which gives
    // 0.25 * 4 = 1.
    dn[9 + i][0] = h * (1.0 - h) * ri * b;
    dn[9 + i][1] = h * (1.0 - h) * si * a;
    dn[9 + i][2] = -0.5 * ((1.0 - 2.0 * h) * a * b);
  }
}

// Gradients in (r, s) of the triangle's area coordinates r, s, 1 - r - s.
inline constexpr double TRI_G[3][2] = {{1, 0}, {0, 1}, {-1, -1}};
// Triangle edges 1-2, 2-3, 3-1 (0-based corners): the edge middles of tria6 and penta15.
inline constexpr int TRI_EDGE[3][2] = {{0, 1}, {1, 2}, {2, 0}};

inline void dshape_pen6(double r, double s, double t, Dn* dn) {
  const double l[3] = {r, s, 1.0 - r - s};
  for (int i = 0; i < 3; ++i) {
    // Linear weights of the bottom triangle (t = -1, nodes 1..3) and the top one (nodes 4..6);
    // each function is an area coordinate times one of them.
    const double lo = 0.5 * (1.0 - t), hi = 0.5 * (1.0 + t);
    dn[i][0] = TRI_G[i][0] * lo;
    dn[i][1] = TRI_G[i][1] * lo;
    dn[i][2] = -0.5 * l[i];
    dn[3 + i][0] = TRI_G[i][0] * hi;
    dn[3 + i][1] = TRI_G[i][1] * hi;
    dn[3 + i][2] = 0.5 * l[i];
  }
}

inline void dshape_pen15(double r, double s, double t, Dn* dn) {
  const double l[3] = {r, s, 1.0 - r - s};
  const double q = 1.0 - t * t;
  for (int i = 0; i < 3; ++i) {
    // Slope of the corner function with respect to its own area coordinate. The function is l(2l -
    // 1)(1 - t) / 2 - l(1 - t^2) / 2, whose second part makes it vanish at the vertical edge
    // middle; dhi is the same with 1 + t.
    const double dlo = (4.0 * l[i] - 1.0) * 0.5 * (1.0 - t) - 0.5 * q;
    const double dhi = (4.0 * l[i] - 1.0) * 0.5 * (1.0 + t) - 0.5 * q;
    const double w = l[i] * (2.0 * l[i] - 1.0);
    dn[i][0] = dlo * TRI_G[i][0];
    dn[i][1] = dlo * TRI_G[i][1];
    dn[i][2] = -0.5 * w + l[i] * t;
    dn[3 + i][0] = dhi * TRI_G[i][0];
    dn[3 + i][1] = dhi * TRI_G[i][1];
    dn[3 + i][2] = 0.5 * w + l[i] * t;
    // Vertical edge middles 13..15: l(1 - t^2), which is 0 on both triangles.
    dn[12 + i][0] = TRI_G[i][0] * q;
    dn[12 + i][1] = TRI_G[i][1] * q;
    dn[12 + i][2] = -2.0 * t * l[i];
  }
  for (int e = 0; e < 3; ++e) {
    const int a = TRI_EDGE[e][0], c = TRI_EDGE[e][1];
    const double p = l[a] * l[c];
    for (int b = 0; b < 2; ++b) {
      const double dp = TRI_G[a][b] * l[c] + l[a] * TRI_G[c][b];
      // Horizontal edge middles are 2 l_a l_c (1 - t) below and the same with 1 + t above. At the
      // middle of a bottom edge that is 2 * 0.25 * 2 = 1.
      dn[6 + e][b] = 2.0 * (1.0 - t) * dp;
      dn[9 + e][b] = 2.0 * (1.0 + t) * dp;
    }
    dn[6 + e][2] = -2.0 * p;
    dn[9 + e][2] = 2.0 * p;
  }
}

inline void dshape_hex8(double r, double s, double t, Dn* dn) {
  const auto& ref = Ref_node_rst[Hex08];
  for (int i = 0; i < 8; ++i) {
    // The node's own coordinates serve as its signs, so the numbering follows the table, with
    // nodes 1..4 on the face t = +1.
    const double ri = ref[i][0], si = ref[i][1], ti = ref[i][2];
    const double a = 1.0 + r * ri, b = 1.0 + s * si, c = 1.0 + t * ti;
    dn[i][0] = 0.125 * ri * b * c;
    dn[i][1] = 0.125 * si * a * c;
    dn[i][2] = 0.125 * ti * a * b;
  }
}

inline void dshape_hex20(double r, double s, double t, Dn* dn) {
  const auto& ref = Ref_node_rst[Hex20];
  for (int i = 0; i < 8; ++i) {
    const double ri = ref[i][0], si = ref[i][1], ti = ref[i][2];
    const double a = 1.0 + r * ri, b = 1.0 + s * si, c = 1.0 + t * ti;
    const double d = r * ri + s * si + t * ti - 2.0;
    // The corner function is a b c d / 8. Since a and d both change by ri per unit of r, the
    // product rule yields a + d; the other axes work alike.
    dn[i][0] = 0.125 * ri * b * c * (a + d);
    dn[i][1] = 0.125 * si * a * c * (b + d);
    dn[i][2] = 0.125 * ti * a * b * (c + d);
  }
  for (int i = 8; i < 20; ++i) {
    const double ri = ref[i][0], si = ref[i][1], ti = ref[i][2];
    const double a = 1.0 + r * ri, b = 1.0 + s * si, c = 1.0 + t * ti;
    // The one zero coordinate names the axis the edge runs along, and that axis gets the parabola.
    // The exact comparison works because the table holds literal zeros. Node 9 at (-1, 0, 1) takes
    // the second branch.
    if (ri == 0.0) {
      dn[i][0] = -0.5 * r * b * c;
      dn[i][1] = 0.25 * (1.0 - r * r) * si * c;
      dn[i][2] = 0.25 * (1.0 - r * r) * b * ti;
    } else if (si == 0.0) {
      dn[i][0] = 0.25 * ri * (1.0 - s * s) * c;
      dn[i][1] = -0.5 * s * a * c;
      dn[i][2] = 0.25 * a * (1.0 - s * s) * ti;
    } else {
      dn[i][0] = 0.25 * ri * b * (1.0 - t * t);
      dn[i][1] = 0.25 * a * si * (1.0 - t * t);
      dn[i][2] = -0.5 * t * a * b;
    }
  }
}

// ---- The volume form shared by every type. ----

template <int N>
void jacobian(const Dn* dn, const double* x, const double* y, const double* z, double* jac) {
  // One pass per natural coordinate fills one column of the row-major matrix. Coordinates are
  // 1-based and dn 0-based, hence i + 1. All three columns of dn are read for every node.
  for (int b = 0; b < 3; ++b) {
    double jx = 0.0, jy = 0.0, jz = 0.0;
    for (int i = 0; i < N; ++i) {
      jx += x[i + 1] * dn[i][b];
      jy += y[i + 1] * dn[i][b];
      jz += z[i + 1] * dn[i][b];
    }
    jac[b] = jx;
    jac[3 + b] = jy;
    jac[6 + b] = jz;
  }
}

inline int measure_and_inverse(const double* j, double factor, double* inv, double* measure, int mode) {
  if (mode == METRIC_MODE_JACOBIAN) return 1;
  // Cofactors of the first row, used for the determinant and again as the first column of the
  // inverse.
  const double c00 = j[4] * j[8] - j[5] * j[7];
  const double c01 = j[5] * j[6] - j[3] * j[8];
  const double c02 = j[3] * j[7] - j[4] * j[6];
  const double det = j[0] * c00 + j[1] * c01 + j[2] * c02;
  *measure = std::fabs(det) * factor;
  // The threshold applies to the scaled measure, not to det. Because the absolute value is taken,
  // an element with det = -1 passes just like one with det = 1.
  if (*measure < Machine_Eps_Double) return -1;
  if (mode == METRIC_MODE_MEASURE) return 1;
  // The signed determinant is used here, so a mirrored element still gets its true inverse.
  const double rd = 1.0 / det;
  inv[0] = c00 * rd;
  inv[1] = (j[2] * j[7] - j[1] * j[8]) * rd;
  inv[2] = (j[1] * j[5] - j[2] * j[4]) * rd;
  inv[3] = c01 * rd;
  inv[4] = (j[0] * j[8] - j[2] * j[6]) * rd;
  inv[5] = (j[2] * j[3] - j[0] * j[5]) * rd;
  inv[6] = c02 * rd;
  inv[7] = (j[1] * j[6] - j[0] * j[7]) * rd;
  inv[8] = (j[0] * j[4] - j[1] * j[3]) * rd;
  return 1;
}

template <int N>
int volume_metric(const Dn* dn, const double* x, const double* y, const double* z, double factor,
                  double* jac, double* inv, double* measure, int mode) {
  jacobian<N>(dn, x, y, z, jac);
  return measure_and_inverse(jac, factor, inv, measure, mode);
}
// The volume metric of a volume type (7..14), as the public metric_* functions give it.
template <int Type>
inline int volume(const double* x, const double* y, const double* z, double r, double s, double t,
                  double* jac, double* inv, double* measure, int mode) {
  if constexpr (Type == Tet04) {
    // Linear: the Jacobian is constant, its columns the edges from node 4.
    jac[0] = x[1] - x[4]; jac[1] = x[2] - x[4]; jac[2] = x[3] - x[4];
    jac[3] = y[1] - y[4]; jac[4] = y[2] - y[4]; jac[5] = y[3] - y[4];
    jac[6] = z[1] - z[4]; jac[7] = z[2] - z[4]; jac[8] = z[3] - z[4];
    // The unit tetrahedron has det = 1 and so a measure of 1/6. The point r, s, t plays no part
    // for this type.
    return measure_and_inverse(jac, Ref_volume[Tet04], inv, measure, mode);
  } else {
    constexpr int n = Conmany[Type];
    // Left uninitialized: the routine chosen below must write all n rows and all three columns
    // before the Jacobian sums them. The last branch takes whatever type is not named above it, so
    // only volume types may be passed.
    Dn dn[n];
    if constexpr (Type == Tet10) dshape_tetra10(r, s, t, dn);
    else if constexpr (Type == Pyr05) dshape_pyr5(r, s, t, dn);
    else if constexpr (Type == Pyr13) dshape_pyr13(r, s, t, dn);
    else if constexpr (Type == Pen06) dshape_pen6(r, s, t, dn);
    else if constexpr (Type == Pen15) dshape_pen15(r, s, t, dn);
    else if constexpr (Type == Hex08) dshape_hex8(r, s, t, dn);
    else dshape_hex20(r, s, t, dn);
    return volume_metric<n>(dn, x, y, z, Ref_volume[Type], jac, inv, measure, mode);
  }
}

}  // namespace metric_kernel
