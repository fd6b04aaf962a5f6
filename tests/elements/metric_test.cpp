// Element metrics checked against first principles: elements placed at their natural
// coordinates, affine images of them, finite differences of the shape functions written out
// independently, and the worked values of flat, collapsed and degenerate elements.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "elements/extrude.h"
#include "elements/metric.h"
#include "elements/refelem.h"
#include "model/part.h"
#include "ownformat/geom.h"
#include "server/server.h"
#include "support/refshape.h"

using corvexa_test::ref_map;

namespace {

using VolumeFn = int (*)(const double*, const double*, const double*, double, double, double,
                         double*, double*, double*, int);
using SurfaceFn = int (*)(const double*, const double*, const double*, double, double, double*,
                          double*, double*, int, PART*, int, int);

// Runs the metric functions through tables of volume and surface types and compares the results
// with values found independently: affine maps, finite differences of reference shape functions
// and hand calculations. Elements start from natural, which puts the nodes at their natural
// coordinates, and are then mapped, bent or flattened. A Jacobian has a row per model axis and a
// column per natural direction; its inverse is laid out the other way round. The modes give the
// Jacobian alone, the measure as well, or the measure and inverse. Surface and bar calls also name
// an extrusion slot, and a flag that says whether to fill it first.
struct VolumeCase {
  int type;
  VolumeFn fn;
};
const VolumeCase kVolume[] = {{Tet04, metric_4t},  {Tet10, metric_10t}, {Pyr05, metric_5p},
                              {Pyr13, metric_13p}, {Pen06, metric_6w},  {Pen15, metric_15w},
                              {Hex08, metric_8h},  {Hex20, metric_20h}};

// ref_area is the area at the natural placement: half a unit square for the triangles, a 2 by 2
// square for the quads.
struct SurfaceCase {
  int type;
  SurfaceFn fn;
  double ref_area;
};
const SurfaceCase kSurface[] = {{Tri03, metric_3t, 0.5}, {Tri06, metric_6t, 0.5},
                                {Qua04, metric_4q, 4.0}, {Qua08, metric_8q, 4.0}};

// Nodes of a type, 1-based.
struct Elem {
  // Entry 0 is unused, which leaves room for the 20 nodes of a Hex20.
  double x[21] = {}, y[21] = {}, z[21] = {};
};

// With x = r, y = s and z = t at the nodes, the element maps onto itself and the expected Jacobian
// is the identity, the pyramids excepted. The table counts nodes from 0 and the arrays from 1.
Elem natural(int type) {
  Elem e;
  for (int k = 0; k < Conmany[type]; ++k) {
    e.x[k + 1] = Ref_node_rst[type][k][0];
    e.y[k + 1] = Ref_node_rst[type][k][1];
    e.z[k + 1] = Ref_node_rst[type][k][2];
  }
  return e;
}

// p' = A p + b for every node.
Elem affine(int type, const double* a, const double* b) {
  Elem n = natural(type), e;
  for (int k = 1; k <= Conmany[type]; ++k) {
    e.x[k] = a[0] * n.x[k] + a[1] * n.y[k] + a[2] * n.z[k] + b[0];
    e.y[k] = a[3] * n.x[k] + a[4] * n.y[k] + a[5] * n.z[k] + b[1];
    e.z[k] = a[6] * n.x[k] + a[7] * n.y[k] + a[8] * n.z[k] + b[2];
  }
  return e;
}

// Determinant of a 3 by 3 matrix stored by rows, expanded along the first row.
double det3(const double* m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
         m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Interior sample points of each type's reference domain.
std::vector<std::array<double, 3>> samples(int type) {
  // Each list includes a corner of the domain as well as points inside it. The pyramid points stay
  // below t = 1, where the Jacobian collapses. Bars and quads take the default list and ignore the
  // coordinates they lack.
  switch (type) {
    case Tet04: case Tet10:
      return {{0.25, 0.25, 0.25}, {0.1, 0.2, 0.3}, {0.6, 0.1, 0.05}, {0.0, 0.0, 0.0}};
    case Pen06: case Pen15:
      return {{0.33333, 0.33333, 0}, {0.1, 0.7, -0.5}, {0.5, 0.2, 0.9}, {1.0, 0.0, -1.0}};
    case Tri03: case Tri06:
      return {{0.33333, 0.33333, 0}, {0.1, 0.7, 0}, {0.0, 1.0, 0}, {0.5, 0.25, 0}};
    case Pyr05: case Pyr13:
      return {{0, 0, -0.5}, {0.3, -0.6, -0.9}, {-0.8, 0.4, 0.2}, {1, 1, -1}};
    default:
      return {{0, 0, 0}, {0.3, -0.6, 0.9}, {-0.8, 0.4, -0.2}, {1, -1, 1}};
  }
}

class Metric : public ::testing::Test {
 protected:
  void SetUp() override {
    // The degenerate cases are judged against measured tolerances, so these must exist before a
    // metric call.
    measure_machine_tolerances();
    // While this is set, a planar part's elements are extruded along z instead of along their own
    // normal. It is a global, so TearDown puts back 1 for the tests that follow.
    Zomp2d = 0;
  }
  void TearDown() override { Zomp2d = 1; }
  PART part_{};  // a non-planar part record: no normal is stored
};

TEST_F(Metric, NaturalPlacementGivesIdentityAndReferenceVolume) {
  for (const VolumeCase& c : kVolume) {
    if (c.type == Pyr05 || c.type == Pyr13) continue;  // collapsed: not the identity
    Elem e = natural(c.type);
    for (auto& p : samples(c.type)) {
      double jac[9], inv[9], vol = -1;
      ASSERT_EQ(c.fn(e.x, e.y, e.z, p[0], p[1], p[2], jac, inv, &vol, METRIC_MODE_ALL), 1) << c.type;
      for (int k = 0; k < 9; ++k) {
        // Entries 0, 4 and 8 are the diagonal of a matrix stored by rows.
        const double id = (k % 4 == 0) ? 1.0 : 0.0;
        EXPECT_NEAR(jac[k], id, 1e-12) << "type " << c.type << " entry " << k;
        EXPECT_NEAR(inv[k], id, 1e-12) << "type " << c.type << " entry " << k;
      }
      EXPECT_NEAR(vol, Ref_volume[c.type], 1e-12) << c.type;
    }
  }
}

TEST_F(Metric, PyramidCentreValues) {
  struct {
    VolumeFn fn;
    int type;
    double diag;
    // The volume belongs to the sampled point, not to the whole pyramid: it is 8/3 of the
    // determinant there. For Pyr05 that is 0.75 * 0.75 * 8/3 = 1.5, for Pyr13 1.125 * 1.125 * 8/3
    // = 3.375.
    double vol;
  } cases[] = {{metric_5p, Pyr05, 0.75, 1.5}, {metric_13p, Pyr13, 1.125, 3.375}};
  for (auto& c : cases) {
    Elem e = natural(c.type);
    double jac[9], inv[9], vol;
    ASSERT_EQ(c.fn(e.x, e.y, e.z, 0, 0, -0.5, jac, inv, &vol, METRIC_MODE_ALL), 1);
    const double want[9] = {c.diag, 0, 0, 0, c.diag, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(jac[k], want[k], 1e-12) << c.type << " " << k;
    EXPECT_NEAR(vol, c.vol, 1e-12);
    EXPECT_NEAR(inv[0], 1 / c.diag, 1e-12);
    EXPECT_NEAR(inv[8], 1.0, 1e-12);
  }
}

// At t = 1 the cross-section shrinks to a point, so moving in r or s moves nothing and the first
// two columns vanish. The Jacobian alone can still be asked for; a measure or an inverse cannot.
TEST_F(Metric, PyramidApexIsDegenerate) {
  for (const VolumeCase& c : kVolume) {
    if (c.type != Pyr05 && c.type != Pyr13) continue;
    Elem e = natural(c.type);
    double jac[9], inv[9], vol;
    ASSERT_EQ(c.fn(e.x, e.y, e.z, 0.3, -0.2, 1.0, jac, inv, &vol, METRIC_MODE_JACOBIAN), 1);
    for (int row = 0; row < 3; ++row) {
      EXPECT_NEAR(jac[3 * row], 0.0, 1e-15);
      EXPECT_NEAR(jac[3 * row + 1], 0.0, 1e-15);
    }
    for (int mode : {METRIC_MODE_MEASURE, METRIC_MODE_ALL}) {
      // The marker value shows that a failed call leaves the inverse as it was, although it does
      // write a volume of 0.
      for (double& v : inv) v = 42;
      EXPECT_EQ(c.fn(e.x, e.y, e.z, 0.3, -0.2, 1.0, jac, inv, &vol, mode), -1);
      EXPECT_EQ(vol, 0.0);
      EXPECT_EQ(inv[0], 42.0);
    }
  }
}

TEST_F(Metric, RandomAffineMapsGiveTheMapMatrix) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  for (int trial = 0; trial < 20; ++trial) {
    double a[9], b[3];
    for (double& v : a) v = u(rng);
    for (double& v : b) v = u(rng);
    // Nearly singular maps are left out, as their inverse would magnify rounding beyond the
    // tolerances below.
    if (std::fabs(det3(a)) < 0.1) continue;
    for (const VolumeCase& c : kVolume) {
      Elem e = affine(c.type, a, b);
      Elem n = natural(c.type);
      for (auto& p : samples(c.type)) {
        if ((c.type == Pyr05 || c.type == Pyr13) && p[2] == 1.0) continue;
        double jn[9], in[9], vn;  // the reference placement: J = A Jn
        ASSERT_EQ(c.fn(n.x, n.y, n.z, p[0], p[1], p[2], jn, in, &vn, METRIC_MODE_ALL), 1);
        double jac[9], inv[9], vol;
        ASSERT_EQ(c.fn(e.x, e.y, e.z, p[0], p[1], p[2], jac, inv, &vol, METRIC_MODE_ALL), 1);
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) {
            // Chain rule: the mapped element's Jacobian is the map matrix times the Jacobian of
            // the natural placement. Multiplying by jn rather than assuming the identity lets the
            // pyramids take part.
            double want = 0;
            for (int k = 0; k < 3; ++k) want += a[3 * i + k] * jn[3 * k + j];
            EXPECT_NEAR(jac[3 * i + j], want, 1e-10) << "type " << c.type;
            double id = 0;
            for (int k = 0; k < 3; ++k) id += inv[3 * i + k] * jac[3 * k + j];
            EXPECT_NEAR(id, i == j ? 1.0 : 0.0, 1e-9) << "type " << c.type;
          }
        // The absolute value is needed because a random matrix may mirror the element, and the
        // volume is still reported as positive. The tolerance grows with the volume.
        EXPECT_NEAR(vol, std::fabs(det3(a)) * vn, 1e-9 * (1 + vol)) << "type " << c.type;
      }
      if (c.type == Tet04) {
        // The exact volume: a sixth of the triple product of the edges from node 4.
        const double ed[9] = {e.x[1] - e.x[4], e.x[2] - e.x[4], e.x[3] - e.x[4],
                              e.y[1] - e.y[4], e.y[2] - e.y[4], e.y[3] - e.y[4],
                              e.z[1] - e.z[4], e.z[2] - e.z[4], e.z[3] - e.z[4]};
        double jac[9], inv[9], vol;
        // The Jacobian of a Tet04 is the same everywhere, so one arbitrary point gives the exact
        // volume.
        metric_4t(e.x, e.y, e.z, 0.1, 0.1, 0.1, jac, inv, &vol, METRIC_MODE_MEASURE);
        EXPECT_NEAR(vol, std::fabs(det3(ed)) / 6, 1e-12);
      }
    }
  }
}

// Distorted (curved) elements: each Jacobian entry against central differences of the
// independently written shape functions.
TEST_F(Metric, JacobianMatchesFiniteDifferencesOnCurvedElements) {
  std::mt19937 rng(777);
  std::uniform_real_distribution<double> u(-0.15, 0.15);
  // A central difference errs by about h squared, and rounding adds about 1e-16 / h = 1e-10, so
  // both stay well under the 1e-7 allowed below.
  const double h = 1e-6;
  for (const VolumeCase& c : kVolume) {
    Elem e = natural(c.type);
    for (int k = 1; k <= Conmany[c.type]; ++k) {
      e.x[k] += u(rng);
      e.y[k] += u(rng);
      e.z[k] += u(rng);
    }
    // At a corner sample one of the two difference points lies just outside the element, where the
    // shape formulas are still evaluated.
    for (auto& p : samples(c.type)) {
      double jac[9], inv[9], vol;
      c.fn(e.x, e.y, e.z, p[0], p[1], p[2], jac, inv, &vol, METRIC_MODE_JACOBIAN);
      for (int b = 0; b < 3; ++b) {
        double lo[3] = {p[0], p[1], p[2]}, hi[3] = {p[0], p[1], p[2]};
        lo[b] -= h;
        hi[b] += h;
        double plo[3], phi[3];
        ref_map(c.type, e.x, e.y, e.z, lo[0], lo[1], lo[2], plo);
        ref_map(c.type, e.x, e.y, e.z, hi[0], hi[1], hi[2], phi);
        for (int a = 0; a < 3; ++a)
          EXPECT_NEAR(jac[3 * a + b], (phi[a] - plo[a]) / (2 * h), 1e-7) << "type " << c.type << " a " << a << " b " << b;
      }
    }
  }
}

// The derivatives of the shape functions sum to zero, so a constant added to the nodes has to
// cancel. The large shifts make a wrong coefficient stand out far above the 1e-9 tolerance.
TEST_F(Metric, TranslationLeavesEveryJacobianUnchanged) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> u(-0.2, 0.2);
  for (const VolumeCase& c : kVolume) {
    Elem e = natural(c.type), m;
    for (int k = 1; k <= Conmany[c.type]; ++k) {
      e.x[k] += u(rng);
      e.y[k] += u(rng);
      e.z[k] += u(rng);
      m.x[k] = e.x[k] + 1000.5;
      m.y[k] = e.y[k] - 250.25;
      m.z[k] = e.z[k] + 3.0;
    }
    for (auto& p : samples(c.type)) {
      double j1[9], j2[9], inv[9], vol;
      c.fn(e.x, e.y, e.z, p[0], p[1], p[2], j1, inv, &vol, METRIC_MODE_JACOBIAN);
      c.fn(m.x, m.y, m.z, p[0], p[1], p[2], j2, inv, &vol, METRIC_MODE_JACOBIAN);
      for (int k = 0; k < 9; ++k) EXPECT_NEAR(j1[k], j2[k], 1e-9) << c.type;
    }
  }
  // Bars and surface elements too (their derivatives also sum to zero).
  for (const SurfaceCase& c : kSurface) {
    Elem e = natural(c.type), m = e;
    for (int k = 1; k <= Conmany[c.type]; ++k) {
      // Lifts the nodes to different heights, so that the third row of the Jacobian is not simply
      // zero.
      e.z[k] = 0.1 * k;
      m.x[k] = e.x[k] + 7;
      m.y[k] = e.y[k] + 8;
      m.z[k] = e.z[k] + 9;
    }
    double j1[6], j2[6], inv[6], area;
    // Flag 1 makes each call extrude its own nodes into slot 3. With flag 0 the second call would
    // reuse the first element and the comparison would prove nothing.
    c.fn(e.x, e.y, e.z, 0.2, 0.1, j1, inv, &area, METRIC_MODE_JACOBIAN, &part_, 1, 3);
    c.fn(m.x, m.y, m.z, 0.2, 0.1, j2, inv, &area, METRIC_MODE_JACOBIAN, &part_, 1, 3);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(j1[k], j2[k], 1e-9) << c.type;
  }
  // The same arrays serve both bars: the two-node form takes entries 1 and 2, the three-node form
  // 1 to 3.
  double bx[4] = {0, 0.1, 1.2, 2.0}, by[4] = {0, 0.2, 0.9, 0.1}, bz[4] = {0, -0.3, 0.4, 0.2};
  double mx[4], my[4], mz[4];
  for (int k = 0; k < 4; ++k) {
    mx[k] = bx[k] - 50;
    my[k] = by[k] + 0.5;
    mz[k] = bz[k] + 12;
  }
  for (auto fn : {metric_2b_3d, metric_3b_3d}) {
    double j1[3], j2[3], inv[3], len;
    fn(bx, by, bz, 0.3, j1, inv, &len, METRIC_MODE_JACOBIAN, 1, 4);
    fn(mx, my, mz, 0.3, j2, inv, &len, METRIC_MODE_JACOBIAN, 1, 4);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(j1[k], j2[k], 1e-9);
  }
}

TEST_F(Metric, FlatHexaIsDegenerateExceptInModeOne) {
  Elem e = natural(Hex08);
  // The nodes no longer depend on t, so the third column is zero and so is the determinant. The
  // slope of 0.5 along x appears as dz/dr in entry 6.
  for (int k = 1; k <= 8; ++k) e.z[k] = 0.5 * e.x[k] + 0.25 * e.y[k];  // all in one plane
  double jac[9], inv[9], vol = -7;
  EXPECT_EQ(metric_8h(e.x, e.y, e.z, 0.1, 0.2, 0.3, jac, inv, &vol, METRIC_MODE_JACOBIAN), 1);
  EXPECT_NEAR(jac[0], 1.0, 1e-12);
  EXPECT_NEAR(jac[6], 0.5, 1e-12);
  EXPECT_EQ(vol, -7);  // not written
  for (int mode : {METRIC_MODE_MEASURE, METRIC_MODE_ALL}) {
    for (double& v : inv) v = 42;
    vol = -7;
    EXPECT_EQ(metric_8h(e.x, e.y, e.z, 0.1, 0.2, 0.3, jac, inv, &vol, mode), -1);
    // A degenerate volume element has its volume written before the call fails, so the -7 is
    // replaced by 0 while the inverse keeps its 42s.
    EXPECT_NEAR(vol, 0.0, 1e-15);
    for (double v : inv) EXPECT_EQ(v, 42);
  }
}

TEST_F(Metric, ModeTwoWritesNoInverse) {
  Elem e = natural(Hex20);
  double jac[9], inv[9], vol;
  for (double& v : inv) v = 42;
  ASSERT_EQ(metric_20h(e.x, e.y, e.z, 0.1, 0.2, 0.3, jac, inv, &vol, METRIC_MODE_MEASURE), 1);
  // The natural hexa is a cube of side 2, hence 8.
  EXPECT_NEAR(vol, 8.0, 1e-12);
  for (double v : inv) EXPECT_EQ(v, 42);
}

// ---- Surface and bar forms ----

TEST_F(Metric, ReferencePlacedSurfaceTypesGiveTheUnitTangents) {
  for (const SurfaceCase& c : kSurface) {
    Elem e = natural(c.type);
    for (auto& p : samples(c.type)) {
      double jac[6], inv[6], area = -1;
      // Surface functions take two natural coordinates. Flag 1 extrudes the element into slot 0
      // before it is evaluated.
      ASSERT_EQ(c.fn(e.x, e.y, e.z, p[0], p[1], jac, inv, &area, METRIC_MODE_ALL, &part_, 1, 0), 1);
      const double want[6] = {1, 0, 0, 1, 0, 0};       // columns (1, 0, 0) and (0, 1, 0)
      const double want_inv[6] = {1, 0, 0, 0, 1, 0};   // rows (1, 0, 0) and (0, 1, 0)
      for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(jac[k], want[k], 1e-12) << c.type;
        EXPECT_NEAR(inv[k], want_inv[k], 1e-12) << c.type;
      }
      EXPECT_NEAR(area, c.ref_area, 1e-12) << c.type;
    }
  }
}

// Rotated, scaled and bent surface elements: the Jacobian columns are the surface element's
// own tangents, and the two inverse rows are their dual basis within the tangent plane.
TEST_F(Metric, SurfaceJacobianIsTheElementsOwnAndInverseIsDual) {
  std::mt19937 rng(4242);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const double h = 1e-6;
  for (const SurfaceCase& c : kSurface) {
    for (int trial = 0; trial < 10; ++trial) {
      double a[9], b[3] = {u(rng), u(rng), u(rng)};
      for (double& v : a) v = u(rng);
      if (std::fabs(det3(a)) < 0.2) continue;
      Elem e = affine(c.type, a, b);
      // Only nodes numbered past Endmany move, so a type whose two counts are equal stays flat.
      for (int k = Endmany[c.type] + 1; k <= Conmany[c.type]; ++k) e.z[k] += 0.05 * u(rng);  // bend
      for (auto& p : samples(c.type)) {
        double jac[6], inv[6], area;
        ASSERT_EQ(c.fn(e.x, e.y, e.z, p[0], p[1], jac, inv, &area, METRIC_MODE_ALL, &part_, 1, 2), 1);
        for (int col = 0; col < 2; ++col) {
          double lo[2] = {p[0], p[1]}, hi[2] = {p[0], p[1]};
          lo[col] -= h;
          hi[col] += h;
          // The reference map is taken at t = 0, the surface itself.
          double plo[3], phi[3];
          ref_map(c.type, e.x, e.y, e.z, lo[0], lo[1], 0, plo);
          ref_map(c.type, e.x, e.y, e.z, hi[0], hi[1], 0, phi);
          for (int ax = 0; ax < 3; ++ax)
            EXPECT_NEAR(jac[2 * ax + col], (phi[ax] - plo[ax]) / (2 * h), 1e-7) << c.type;
        }
        for (int row = 0; row < 2; ++row)
          for (int col = 0; col < 2; ++col) {
            double d = 0;
            // The product is taken in this order because it is 2 by 2 and can be the identity. The
            // other order gives a 3 by 3 matrix of rank two, which cannot.
            for (int ax = 0; ax < 3; ++ax) d += inv[3 * row + ax] * jac[2 * ax + col];
            EXPECT_NEAR(d, row == col ? 1.0 : 0.0, 1e-9) << c.type;
          }
      }
    }
  }
}

TEST_F(Metric, CollinearTriangleFailsWithoutArea) {
  Elem e;
  // The nodes (0, 0), (1, 1) and (2, 2) lie on one line, so there is no normal to extrude along.
  const double px[3] = {0, 1, 2}, py[3] = {0, 1, 2};
  for (int k = 0; k < 3; ++k) {
    e.x[k + 1] = px[k];
    e.y[k + 1] = py[k];
  }
  double jac[6], inv[6], area = -5;
  EXPECT_EQ(metric_3t(e.x, e.y, e.z, 0.3, 0.3, jac, inv, &area, METRIC_MODE_JACOBIAN, &part_, 1, 0), 1);
  for (int mode : {METRIC_MODE_MEASURE, METRIC_MODE_ALL}) {
    EXPECT_EQ(metric_3t(e.x, e.y, e.z, 0.3, 0.3, jac, inv, &area, mode, &part_, 1, 0), -1);
    // Unlike the flat hexa, whose volume becomes 0, a failed surface call leaves the area
    // unwritten. A caller has to look at the return value before using it.
    EXPECT_EQ(area, -5);
  }
}

TEST_F(Metric, BarExamples) {
  {
    // Half the end-to-end vector (2, 1, 0.5) gives the tangent (1, 0.5, 0.25) at any r. The length
    // is sqrt(4 + 1 + 0.25), and the inverse is the tangent over its squared length 1 + 0.25 +
    // 0.0625 = 1.3125.
    double x[3] = {0, 0, 2}, y[3] = {0, 0, 1}, z[3] = {0, 0, 0.5};
    for (double r : {-1.0, 0.0, 0.4, 1.0}) {
      double jac[3], inv[3], len;
      ASSERT_EQ(metric_2b_3d(x, y, z, r, jac, inv, &len, METRIC_MODE_ALL, 1, 0), 1);
      EXPECT_NEAR(jac[0], 1.0, 1e-12);
      EXPECT_NEAR(jac[1], 0.5, 1e-12);
      EXPECT_NEAR(jac[2], 0.25, 1e-12);
      EXPECT_NEAR(len, std::sqrt(5.25), 1e-12);
      EXPECT_NEAR(inv[0], 1.0 / 1.3125, 1e-12);
      EXPECT_NEAR(inv[1], 0.5 / 1.3125, 1e-12);
      EXPECT_NEAR(inv[2], 0.25 / 1.3125, 1e-12);
      EXPECT_NEAR(inv[0], 0.7619, 1e-4);
    }
  }
  {
    // Node 2 is the middle one, so y = 0.5 * (1 - r * r) and dy/dr = -r, which is -0.3 at r = 0.3.
    double x[4] = {0, 0, 1, 2}, y[4] = {0, 0, 0.5, 0}, z[4] = {0, 0, 0, 0};
    double jac[3], inv[3], len;
    ASSERT_EQ(metric_3b_3d(x, y, z, 0.3, jac, inv, &len, METRIC_MODE_ALL, 1, 0), 1);
    EXPECT_NEAR(jac[0], 1.0, 1e-12);
    EXPECT_NEAR(jac[1], -0.3, 1e-12);
    EXPECT_NEAR(jac[2], 0.0, 1e-12);
    // The length is the sum of the two straight pieces 1-2 and 2-3, each sqrt(1 + 0.25). It is
    // neither the arc length nor twice the tangent's length at r.
    EXPECT_NEAR(len, 2 * std::sqrt(1.25), 1e-12);
    // A curved bar: r's gradient still inverts the tangent.
    EXPECT_NEAR(inv[0] * jac[0] + inv[1] * jac[1] + inv[2] * jac[2], 1.0, 1e-12);
  }
}

TEST_F(Metric, ZeroLengthBarFails) {
  double x[3] = {0, 1, 1}, y[3] = {0, 2, 2}, z[3] = {0, 3, 3};
  double jac[3], inv[3], len;
  // Both ends lie at (1, 2, 3). As with the other forms, the Jacobian mode accepts this and only
  // the modes that need a measure fail.
  EXPECT_EQ(metric_2b_3d(x, y, z, 0, jac, inv, &len, METRIC_MODE_JACOBIAN, 1, 0), 1);
  EXPECT_EQ(metric_2b_3d(x, y, z, 0, jac, inv, &len, METRIC_MODE_ALL, 1, 0), -1);
}

TEST_F(Metric, FlagZeroEvaluatesTheSlotsElement) {
  Elem big = natural(Qua04), small = natural(Qua04);
  for (int k = 1; k <= 4; ++k) {
    big.x[k] *= 3;
    big.y[k] *= 2;
  }
  double jac[6], inv[6], area;
  // Fills slot 17 with the quad stretched by 3 and 2; the call with flag 0 below depends on this
  // one having run.
  ASSERT_EQ(metric_4q(big.x, big.y, big.z, 0, 0, jac, inv, &area, METRIC_MODE_ALL, &part_, 1, 17), 1);
  // Another element extruded into a different slot must not disturb slot 17.
  ASSERT_EQ(metric_4q(small.x, small.y, small.z, 0, 0, jac, inv, &area, METRIC_MODE_ALL, &part_, 1, 18), 1);
  // With flag 0 the Jacobian comes from what the slot holds, while the area comes from the nodes
  // passed in. A caller reusing a slot must pass the same element again, or the two results
  // describe different elements.
  ASSERT_EQ(metric_4q(small.x, small.y, small.z, 0.5, 0.5, jac, inv, &area, METRIC_MODE_ALL, &part_, 0, 17), 1);
  EXPECT_NEAR(jac[0], 3.0, 1e-12);  // the big element's Jacobian
  EXPECT_NEAR(jac[3], 2.0, 1e-12);
  EXPECT_NEAR(area, 4.0, 1e-12);    // the given element's area

  double bx[3] = {0, 0, 4}, by[3] = {0, 0, 0}, bz[3] = {0, 0, 0};
  double sx[3] = {0, 0, 1}, sy[3] = {0, 0, 0}, sz[3] = {0, 0, 0};
  double bj[3], bi[3], len;
  ASSERT_EQ(metric_2b_3d(bx, by, bz, 0, bj, bi, &len, METRIC_MODE_ALL, 1, 127), 1);
  // Same split for bars: the tangent is half of the stored length 4, the length is that of the bar
  // given.
  ASSERT_EQ(metric_2b_3d(sx, sy, sz, 0, bj, bi, &len, METRIC_MODE_ALL, 0, 127), 1);
  EXPECT_NEAR(bj[0], 2.0, 1e-12);
  EXPECT_NEAR(len, 1.0, 1e-12);
}

TEST_F(Metric, SlotOutsideTheCacheIsRefused) {
  Elem e = natural(Tri03);
  double bx[3] = {0, 0, 1}, by[3] = {0, 0, 0}, bz[3] = {0, 0, 0};
  // One below the range, the first value past its end, and one far beyond.
  for (int slot : {-1, EXTRUDE_SLOTS, 1 << 20}) {
    // A bad slot must be refused both when the cache would be filled and when it would only be
    // read.
    for (int flag : {0, 1}) {
      double jac[6] = {9, 9, 9, 9, 9, 9}, inv[6], area = 9;
      EXPECT_EQ(metric_3t(e.x, e.y, e.z, 0.2, 0.2, jac, inv, &area, METRIC_MODE_ALL, &part_, flag, slot), -1);
      // The 9s show that the refusal comes before any output is written, even in the Jacobian mode
      // that accepts degenerate elements.
      EXPECT_EQ(jac[0], 9);
      EXPECT_EQ(area, 9);
      double bj[3] = {9, 9, 9}, bi[3], len = 9;
      EXPECT_EQ(metric_2b_3d(bx, by, bz, 0, bj, bi, &len, METRIC_MODE_JACOBIAN, flag, slot), -1);
      EXPECT_EQ(metric_3b_3d(bx, by, bz, 0, bj, bi, &len, METRIC_MODE_JACOBIAN, flag, slot), -1);
      EXPECT_EQ(bj[0], 9);
    }
  }
}

TEST_F(Metric, OldBarMetric) {
  // The ends are (1, 2, 0) and (3, 2, 1e-9), so the half differences are 1, 0 and 5e-10. This form
  // inverts each component on its own, so the last one would give 2e9 if it were not cut off to 0.
  double x[3] = {0, 1, 3}, y[3] = {0, 2, 2}, z[3] = {0, 0, 1e-9};
  double jac[3], inv[3] = {7, 7, 7}, len = -1;
  ASSERT_EQ(metric_2b_3d_old(x, y, z, jac, inv, &len, METRIC_MODE_ALL), 1);
  EXPECT_DOUBLE_EQ(jac[0], 1.0);
  EXPECT_DOUBLE_EQ(jac[1], 0.0);
  EXPECT_NEAR(len, 2.0, 1e-12);
  EXPECT_DOUBLE_EQ(inv[0], 1.0);
  EXPECT_EQ(inv[1], 0.0);  // below Machine_Eps: 0, not a huge reciprocal
  EXPECT_EQ(inv[2], 0.0);
  double px[3] = {0, 1, 1}, py[3] = {0, 1, 1}, pz[3] = {0, 1, 1};
  len = -1;
  // The Jacobian mode neither rejects the zero length nor writes len; the measure mode does reject
  // it.
  EXPECT_EQ(metric_2b_3d_old(px, py, pz, jac, inv, &len, METRIC_MODE_JACOBIAN), 1);
  EXPECT_EQ(len, -1);
  EXPECT_EQ(metric_2b_3d_old(px, py, pz, jac, inv, &len, METRIC_MODE_MEASURE), -1);
}

// Natural derivatives of per-node arrays: exact on fields the element reproduces.
TEST_F(Metric, FieldDerivativesAreExactOnReproducedFields) {
  // Three separate fields on two nodes, each giving half its difference: (5 - 1) / 2 = 2, (2 + 2)
  // / 2 = 2 and 0.
  double b1[3] = {0, 1, 5}, b2[3] = {0, -2, 2}, b3[3] = {0, 3, 3}, out[6];
  ASSERT_EQ(metric_2b_1d_jac(b1, b2, b3, out), 1);
  EXPECT_DOUBLE_EQ(out[0], 2.0);
  EXPECT_DOUBLE_EQ(out[1], 2.0);
  EXPECT_DOUBLE_EQ(out[2], 0.0);

  using FieldFn = int (*)(const double*, const double*, const double*, double, double, double*);
  struct {
    int type;
    FieldFn fn;
    bool quadratic;
  } cases[] = {{Tri03, metric_3t_2d_jac, false}, {Tri06, metric_6t_2d_jac, true},
               {Qua04, metric_4q_2d_jac, false}, {Qua08, metric_8q_2d_jac, true}};
  for (auto& c : cases) {
    double f1[9] = {}, f2[9] = {}, f3[9] = {};
    for (int k = 0; k < Conmany[c.type]; ++k) {
      const double r = Ref_node_rst[c.type][k][0], s = Ref_node_rst[c.type][k][1];
      f1[k + 1] = 2 * r - 3 * s + 1;
      // The linear types cannot reproduce squares, so they get 5s instead. For the quadratic ones
      // the derivatives are 2r + s and r - 2s, which at (0.1, 0.7) is 0.9 and -1.3.
      f2[k + 1] = c.quadratic ? r * r + r * s - s * s : 5 * s;
      // A constant field must have no derivative in either direction.
      f3[k + 1] = 7;
    }
    for (auto& p : samples(c.type)) {
      ASSERT_EQ(c.fn(f1, f2, f3, p[0], p[1], out), 1);
      // The output holds a pair (d/dr, d/ds) for each field in turn.
      EXPECT_NEAR(out[0], 2, 1e-12) << c.type;
      EXPECT_NEAR(out[1], -3, 1e-12) << c.type;
      EXPECT_NEAR(out[2], c.quadratic ? 2 * p[0] + p[1] : 0, 1e-12) << c.type;
      EXPECT_NEAR(out[3], c.quadratic ? p[0] - 2 * p[1] : 5, 1e-12) << c.type;
      EXPECT_NEAR(out[4], 0, 1e-12);
      EXPECT_NEAR(out[5], 0, 1e-12);
    }
  }
}

}  // namespace

namespace {

// The shape-derivative table offered to the point-in-element code: every type against central
// differences of the independently written shape functions, and zero for types without one.
TEST(ElemDshape, MatchesFiniteDifferencesOnEveryType) {
  const double h = 1e-6;
  for (int type = Beg1D; type <= End3D; ++type) {
    // Rows count nodes from 0 here, unlike the 1-based node arrays used with the metric functions.
    double dn[20][3];
    for (auto& p : samples(type)) {
      // Coordinates a type does not have are set to 0, since the shared sample lists fill in three
      // numbers for bars too.
      const double r = p[0], s = type >= Beg2D ? p[1] : 0, t = type >= Beg3D ? p[2] : 0;
      ASSERT_EQ(elem_dshape(type, r, s, t, dn), Conmany[type]);
      double sum[3] = {0, 0, 0};
      for (int k = 0; k < Conmany[type]; ++k)
        for (int b = 0; b < 3; ++b) {
          double lo[3] = {r, s, t}, hi[3] = {r, s, t};
          lo[b] -= h;
          hi[b] += h;
          const double fd = (corvexa_test::ref_shape(type, k, hi[0], hi[1], hi[2]) -
                             corvexa_test::ref_shape(type, k, lo[0], lo[1], lo[2])) / (2 * h);
          // Columns for directions the type lacks must hold 0 rather than be left unset.
          const bool unused = (type < Beg2D && b > 0) || (type < Beg3D && b > 1);
          EXPECT_NEAR(dn[k][b], unused ? 0.0 : fd, 1e-7) << "type " << type << " node " << k << " b " << b;
          sum[b] += dn[k][b];
        }
      // The shape functions add up to 1 everywhere, so their derivatives add up to 0 in each
      // direction. This catches a wrong term more sharply than the difference check does.
      for (double v : sum) EXPECT_NEAR(v, 0.0, 1e-12) << type;
    }
  }
  double dn[20][3];
  // A return of 0 nodes is how a type without derivatives is reported, including a number outside
  // the type range.
  EXPECT_EQ(elem_dshape(Point, 0, 0, 0, dn), 0);
  EXPECT_EQ(elem_dshape(Nsided, 0, 0, 0, dn), 0);
  EXPECT_EQ(elem_dshape(-3, 0, 0, 0, dn), 0);
}

// Each shape function is 1 at its own node and 0 at the others (the table and the formulas
// agree on where every node sits).
TEST(ElemDshape, ShapeFunctionsInterpolateAtTheTableNodes) {
  // This compares the reference formulas with the node table and does not call the metric code.
  // The finite-difference tests rely on both numbering the nodes alike, so a failure here puts
  // their results in doubt as well.
  for (int type = Beg1D; type <= End3D; ++type)
    for (int k = 0; k < Conmany[type]; ++k)
      for (int j = 0; j < Conmany[type]; ++j) {
        const double* p = Ref_node_rst[type][j];
        EXPECT_NEAR(corvexa_test::ref_shape(type, k, p[0], p[1], p[2]), k == j ? 1.0 : 0.0, 1e-12)
            << "type " << type << " N" << k + 1 << " at node " << j + 1;
      }
}

}  // namespace
