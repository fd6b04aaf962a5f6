// Nodal derivative factors: on every type the physical gradient of a linear field, built from
// the two factors, is exact at every node that has an inverse; plus the worked cases of the
// identity hexahedron, the linear triangle, the flat quadrilateral, the pyramid apex and a
// flattened hexahedron.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "elements/deriv.h"
#include "elements/refelem.h"
#include "model/part.h"
#include "ownformat/geom.h"
#include "server/server.h"

namespace {

using VolumeDeriv = void (*)(const int32_t*, float* const*, const DerivField*, double*, double*);
using SurfaceDeriv = void (*)(const int32_t*, float* const*, const DerivField*, double*, double*, PART*);

// One element's worth of inputs: node k + 1 is part node k + 1 (rows 1-based), outputs zeroed.
struct ElemInput {
  int type;
  float xs[22] = {}, ys[22] = {}, zs[22] = {};
  float* coords[3] = {xs, ys, zs};
  int32_t nodes[20];
  DerivField field[21] = {};
  double deriv[21 * 9] = {};
  double inv[21 * 9] = {};
  explicit ElemInput(int t) : type(t) {
    for (int k = 0; k < 20; ++k) nodes[k] = k + 1;
  }
  void place_natural() {
    for (int k = 0; k < Conmany[type]; ++k) {
      xs[k + 1] = static_cast<float>(Ref_node_rst[type][k][0]);
      ys[k + 1] = static_cast<float>(Ref_node_rst[type][k][1]);
      zs[k + 1] = static_cast<float>(Ref_node_rst[type][k][2]);
    }
  }
  // field_c = sum_a g[c][a] x_a at every node, from the float coordinates the code widens.
  void linear_field(const double g[3][3]) {
    for (int k = 1; k <= Conmany[type]; ++k) {
      const double p[3] = {xs[k], ys[k], zs[k]};
      for (int c = 0; c < 3; ++c) field[k][c] = g[c][0] * p[0] + g[c][1] * p[1] + g[c][2] * p[2] + 0.5;
    }
  }
  // Physical derivative of component c along axis a at node k from the two factors.
  double phys(int k, int a, int c) const {
    double v = 0;
    for (int b = 0; b < 3; ++b) v += inv[9 * k + 3 * a + b] * deriv[9 * k + 3 * b + c];
    return v;
  }
  bool inverse_zero(int k) const {
    for (int e = 0; e < 9; ++e)
      if (inv[9 * k + e] != 0) return false;
    return true;
  }
};

struct VolumeMember {
  int type;
  VolumeDeriv fn;
};
const VolumeMember kVolume[] = {{Tet04, deriv_4t},  {Tet10, deriv_10t}, {Pyr05, deriv_5p},
                                {Pyr13, deriv_13p}, {Pen06, deriv_6w},  {Pen15, deriv_15w},
                                {Hex08, deriv_8h},  {Hex20, deriv_20h}};
struct SurfaceMember {
  int type;
  SurfaceDeriv fn;
};
const SurfaceMember kSurface[] = {{Tri03, deriv_3t}, {Tri06, deriv_6t}, {Qua04, deriv_4q}, {Qua08, deriv_8q}};

class Deriv : public ::testing::Test {
 protected:
  void SetUp() override {
    measure_machine_tolerances();
    Zomp2d = 0;
  }
  void TearDown() override { Zomp2d = 1; }
  PART part_{};
};

TEST_F(Deriv, IdentityHexa) {
  ElemInput e(Hex08);
  e.place_natural();
  for (int k = 1; k <= 8; ++k) {
    e.field[k][0] = e.xs[k];
    e.field[k][1] = e.ys[k];
    e.field[k][2] = e.zs[k];
  }
  deriv_8h(e.nodes, e.coords, e.field, e.deriv, e.inv);
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 9; ++i) {
      EXPECT_NEAR(e.deriv[9 * k + i], i % 4 == 0 ? 1 : 0, 1e-12) << k;
      EXPECT_NEAR(e.inv[9 * k + i], i % 4 == 0 ? 1 : 0, 1e-12) << k;
    }
  EXPECT_EQ(e.inv[9 * 8], 0.0);  // nothing beyond the element's nodes
}

TEST_F(Deriv, TetraFieldTwoXPlusThreeY) {
  ElemInput e(Tet04);
  const float p[4][3] = {{0.3f, 0.1f, 0.2f}, {1.7f, 0.4f, -0.1f}, {0.5f, 2.1f, 0.3f}, {0.8f, 0.6f, 1.9f}};
  for (int k = 0; k < 4; ++k) {
    e.xs[k + 1] = p[k][0];
    e.ys[k + 1] = p[k][1];
    e.zs[k + 1] = p[k][2];
    e.field[k + 1][0] = 2.0 * p[k][0] + 3.0 * p[k][1];
  }
  deriv_4t(e.nodes, e.coords, e.field, e.deriv, e.inv);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(e.phys(k, 0, 0), 2, 1e-9);
    EXPECT_NEAR(e.phys(k, 1, 0), 3, 1e-9);
    EXPECT_NEAR(e.phys(k, 2, 0), 0, 1e-9);
  }
}

// Every volume type, perturbed into a curved element under a random affine map: the linear
// field's gradient is exact at every node with an inverse; only a pyramid's apex lacks one.
TEST_F(Deriv, LinearFieldGradientIsExactOnEveryVolumeType) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const VolumeMember& m : kVolume) {
    for (int trial = 0; trial < 5; ++trial) {
      ElemInput e(m.type);
      e.place_natural();
      const double a[3][3] = {{1.5 + 0.3 * u(rng), 0.2 * u(rng), 0.2 * u(rng)},
                              {0.2 * u(rng), 1.2 + 0.3 * u(rng), 0.2 * u(rng)},
                              {0.2 * u(rng), 0.2 * u(rng), 0.8 + 0.3 * u(rng)}};
      for (int k = 1; k <= Conmany[m.type]; ++k) {
        const double p[3] = {e.xs[k] + 0.08 * u(rng), e.ys[k] + 0.08 * u(rng), e.zs[k] + 0.08 * u(rng)};
        e.xs[k] = static_cast<float>(a[0][0] * p[0] + a[0][1] * p[1] + a[0][2] * p[2] + 10);
        e.ys[k] = static_cast<float>(a[1][0] * p[0] + a[1][1] * p[1] + a[1][2] * p[2] - 4);
        e.zs[k] = static_cast<float>(a[2][0] * p[0] + a[2][1] * p[1] + a[2][2] * p[2] + 1);
      }
      double g[3][3];
      for (auto& row : g)
        for (double& v : row) v = 3 * u(rng);
      e.linear_field(g);
      m.fn(e.nodes, e.coords, e.field, e.deriv, e.inv);
      for (int k = 0; k < Conmany[m.type]; ++k) {
        const bool apex = (m.type == Pyr05 || m.type == Pyr13) && k == 4;
        EXPECT_EQ(e.inverse_zero(k), apex) << "type " << m.type << " node " << k;
        if (apex) continue;
        for (int a2 = 0; a2 < 3; ++a2)
          for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(e.phys(k, a2, c), g[c][a2], 1e-6) << "type " << m.type << " node " << k;
      }
    }
  }
}

TEST_F(Deriv, PyramidApexKeepsZeroInverseButGetsItsDerivative) {
  ElemInput e(Pyr05);
  e.place_natural();
  for (int k = 1; k <= 5; ++k) e.field[k][0] = e.zs[k];
  deriv_5p(e.nodes, e.coords, e.field, e.deriv, e.inv);
  EXPECT_TRUE(e.inverse_zero(4));
  EXPECT_NEAR(e.deriv[9 * 4 + 3 * 2 + 0], 1.0, 1e-12);  // dz/dt at the apex
  for (int k = 0; k < 4; ++k) {
    EXPECT_FALSE(e.inverse_zero(k));
    EXPECT_NEAR(e.phys(k, 2, 0), 1.0, 1e-12);
  }
}

TEST_F(Deriv, FlattenedHexaHasNoInverseAnywhere) {
  ElemInput e(Hex08);
  e.place_natural();
  for (int k = 1; k <= 8; ++k) {
    e.zs[k] = 0;
    e.field[k][0] = e.xs[k];
  }
  deriv_8h(e.nodes, e.coords, e.field, e.deriv, e.inv);
  for (int k = 0; k < 8; ++k) {
    EXPECT_TRUE(e.inverse_zero(k)) << k;
    EXPECT_NEAR(e.deriv[9 * k], 1.0, 1e-12);  // the field's derivative is still written
  }
}

TEST_F(Deriv, LinearTriangleNodesShareOneBlock) {
  ElemInput e(Tri03);
  const float p[3][3] = {{0.2f, 0.1f, 0.3f}, {1.4f, 0.2f, 0.1f}, {0.5f, 1.3f, 0.7f}};
  for (int k = 0; k < 3; ++k) {
    e.xs[k + 1] = p[k][0];
    e.ys[k + 1] = p[k][1];
    e.zs[k + 1] = p[k][2];
    e.field[k + 1][0] = k;
    e.field[k + 1][1] = 2 * k * k;
  }
  deriv_3t(e.nodes, e.coords, e.field, e.deriv, e.inv, &part_);
  for (int k = 1; k < 3; ++k)
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(e.deriv[9 * k + i], e.deriv[i]);
      EXPECT_EQ(e.inv[9 * k + i], e.inv[i]);
    }
  EXPECT_NE(e.inv[0], 0.0);
}

TEST_F(Deriv, FlatQuadLeavesRowAndColumnTZero) {
  ElemInput e(Qua04);
  const float p[4][2] = {{0, 0}, {0.2f, 1.1f}, {1.3f, 1.4f}, {1.0f, -0.1f}};
  for (int k = 0; k < 4; ++k) {
    e.xs[k + 1] = p[k][0];
    e.ys[k + 1] = p[k][1];
    e.field[k + 1][0] = p[k][0];
  }
  deriv_4q(e.nodes, e.coords, e.field, e.deriv, e.inv, &part_);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(e.phys(k, 0, 0), 1, 1e-9);
    EXPECT_NEAR(e.phys(k, 1, 0), 0, 1e-9);
    EXPECT_NEAR(e.phys(k, 2, 0), 0, 1e-9);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(e.deriv[9 * k + 6 + c], 0.0);
    for (int a = 0; a < 3; ++a) EXPECT_EQ(e.inv[9 * k + 3 * a + 2], 0.0);
  }
}

// Surface types in a tilted plane, curved within it: the two factors give the linear field's
// gradient projected onto the plane. The bar gives its projection onto the bar.
TEST_F(Deriv, SurfaceAndBarGradientsAreTheTangentialPart) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Orthonormal frame (t1, t2, n) of the plane.
  const double t1[3] = {2 / 3.0, 2 / 3.0, 1 / 3.0}, t2[3] = {-2 / 3.0, 1 / 3.0, 2 / 3.0};
  const double n[3] = {t1[1] * t2[2] - t1[2] * t2[1], t1[2] * t2[0] - t1[0] * t2[2], t1[0] * t2[1] - t1[1] * t2[0]};
  for (const SurfaceMember& m : kSurface) {
    ElemInput e(m.type);
    for (int k = 1; k <= Conmany[m.type]; ++k) {
      const double r = Ref_node_rst[m.type][k - 1][0] + (k > Endmany[m.type] ? 0.1 * u(rng) : 0);
      const double s = Ref_node_rst[m.type][k - 1][1] + (k > Endmany[m.type] ? 0.1 * u(rng) : 0);
      e.xs[k] = static_cast<float>(1 + 1.5 * r * t1[0] + s * t2[0]);
      e.ys[k] = static_cast<float>(2 + 1.5 * r * t1[1] + s * t2[1]);
      e.zs[k] = static_cast<float>(3 + 1.5 * r * t1[2] + s * t2[2]);
    }
    double g[3][3];
    for (auto& row : g)
      for (double& v : row) v = 2 * u(rng);
    e.linear_field(g);
    m.fn(e.nodes, e.coords, e.field, e.deriv, e.inv, &part_);
    for (int k = 0; k < Conmany[m.type]; ++k)
      for (int c = 0; c < 3; ++c) {
        const double gn = g[c][0] * n[0] + g[c][1] * n[1] + g[c][2] * n[2];
        for (int a = 0; a < 3; ++a)
          EXPECT_NEAR(e.phys(k, a, c), g[c][a] - gn * n[a], 2e-6) << "type " << m.type << " node " << k;
      }
  }
  ElemInput b(Bar02);
  b.xs[2] = 2;
  b.ys[2] = 1;
  b.zs[2] = 0.5;
  const double g[3][3] = {{1, 2, 3}, {0, 0, 1}, {-1, 0.5, 0}};
  b.linear_field(g);
  deriv_2b_3d(b.nodes, b.coords, b.field, b.deriv, b.inv);
  const double len = std::sqrt(5.25), tb[3] = {2 / len, 1 / len, 0.5 / len};
  for (int k = 0; k < 2; ++k)
    for (int c = 0; c < 3; ++c) {
      const double gt = g[c][0] * tb[0] + g[c][1] * tb[1] + g[c][2] * tb[2];
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(b.phys(k, a, c), gt * tb[a], 1e-6);
      EXPECT_EQ(b.deriv[9 * k + 3 + c], 0.0);  // only row r written
    }
}

}  // namespace
