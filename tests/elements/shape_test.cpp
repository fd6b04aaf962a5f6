// Point-in-element test: weights of every type at interior points of randomly placed and mildly
// distorted elements, exterior points against the reported side's plane, the side rules of each
// family, the Newton tolerance floors, the bar rules (with the end rule), degenerate elements,
// undefined values, the curl of a node vector and the element's own vector, border and feature
// elements and the second time frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "elements/shape.h"
#include "elements/border.h"
#include "elements/refelem.h"
#include "elements/sides.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/flags.h"
#include "server/server.h"
#include "support/elemfixture.h"
#include "support/partfixture.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

class Shape : public ElementTest {
 protected:
  struct Result {
    int code;
    double w[SHAPE_MAX_NODES + 1];
    double r, s, t;
    double vec[3];
    int iterations;
  };
  static Result test_point(int slot, int type, const Vec3& p, int var = -1, int exact = 0, int elem = 0,
                           int level = 0) {
    Result out{};
    int base = type >= 0 ? type : (type > -SHAPE_FEATURE_BASE ? -type : -type - SHAPE_FEATURE_BASE);
    out.r = base <= Hex20 ? Uc[base] : 0;
    out.s = base <= Hex20 ? Vc[base] : 0;
    out.t = base <= Hex20 ? Wc[base] : 0;
    out.code = shape(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), Parts[slot], level,
                     elem, type, out.w, &out.r, &out.s, &out.t, var, out.vec, &out.iterations, 0, exact);
    return out;
  }
  // shape_answer on element 0 of a hexa8 part from the centre; early: the test may end early.
  static Result answer_hexa8(int slot, const Vec3& p, int exact, bool early, int* written) {
    Result out{};
    out.r = Uc[Hex08];
    out.s = Vc[Hex08];
    out.t = Wc[Hex08];
    *written = -1;
    out.code = shape_answer(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), Parts[slot],
                            0, 0, Hex08, out.w, &out.r, &out.s, &out.t, -1, out.vec, &out.iterations, 0, exact, early,
                            written);
    return out;
  }
};

// Points uniform in the reference domain of every type, mapped by random affine maps with mild
// distortion, are found inside; the weights sum to 1 and reproduce the point and a linear field.
TEST_F(Shape, InteriorPointsOfEveryTypeReproduceThePointAndLinearFields) {
  std::mt19937 rng(24);
  for (int type = Tri03; type <= Hex20; ++type) {
    for (int trial = 0; trial < 20; ++trial) {
      SCOPED_TRACE(::testing::Message() << Canbe[type].name << " trial " << trial);
      reset_part_store();
      Affine m = random_affine(rng, 1.0 + trial, 10.0 * trial);
      std::vector<Vec3> nodes = place_element(type, m, trial % 2 ? 0.08 : 0.0, &rng);
      int slot = make_element_part(1, type, nodes);
      ASSERT_GE(slot, 0);
      // Points are taken through the float coordinates the part holds.
      for (Vec3& n : nodes)
        for (double& c : n) c = static_cast<float>(c);
      Vec3 nat = random_natural_inside(type, rng);
      // Stay off the boundary so the float rounding of the point cannot move it out.
      for (int a = 0; a < 3; ++a) nat[a] = nat[a] * 0.9 + (type == Tri03 || type == Tri06 || type == Tet04 ||
                                                               type == Tet10 || ((type == Pen06 || type == Pen15) && a < 2)
                                                           ? 0.025
                                                           : 0.0);
      Vec3 p = natural_to_physical(type, nodes, nat[0], nat[1], nat[2]);
      for (double& c : p) c = static_cast<float>(c);
      Result res = test_point(slot, type, p);
      ASSERT_EQ(res.code, -1);
      double sum = 0, img[3] = {0, 0, 0}, field = 0, field_at = 0;
      const double g[3] = {0.7, -1.3, 2.1};
      for (int k = 0; k < Conmany[type]; ++k) {
        sum += res.w[k + 1];
        double f = 5.0;
        for (int c = 0; c < 3; ++c) {
          img[c] += res.w[k + 1] * nodes[k][c];
          f += g[c] * nodes[k][c];
        }
        field += res.w[k + 1] * f;
      }
      field_at = 5.0 + g[0] * p[0] + g[1] * p[1] + g[2] * p[2];
      double scale = 1.0;
      for (int c = 0; c < 3; ++c) scale = std::fmax(scale, std::fabs(p[c]));
      // Affine elements converge in one step; distorted ones stop once the residual is below the
      // Newton tolerance, a ten-thousandth of the first edge.
      double edge = 0;
      for (int c = 0; c < 3; ++c) edge = std::fmax(edge, std::fabs(nodes[1][c] - nodes[0][c]));
      double tol = trial % 2 ? 1e-4 * edge + 1e-6 * scale : 1e-6 * scale;
      EXPECT_NEAR(sum, 1.0, 1e-9);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(img[c], p[c], tol) << "axis " << c;
      EXPECT_NEAR(field, field_at, 5 * tol);
    }
  }
}

// Points beyond the domain of affine elements lie on the outer side of the reported side.
TEST_F(Shape, ExteriorPointsLieBeyondTheReportedSide) {
  std::mt19937 rng(25);
  const int types[] = {Tri03, Qua04, Tet04, Pen06, Hex08};
  for (int type : types) {
    for (int trial = 0; trial < 40; ++trial) {
      SCOPED_TRACE(::testing::Message() << Canbe[type].name << " trial " << trial);
      reset_part_store();
      Affine m = random_affine(rng, 1.0, 3.0);
      if (type <= Qua08) {
        // Surface elements lie in the plane z = 0 of their own map.
        for (int i = 0; i < 3; ++i) m.a[i][2] = 0;
      }
      std::vector<Vec3> nodes = place_element(type, m, 0.0, nullptr);
      int slot = make_element_part(1, type, nodes);
      ASSERT_GE(slot, 0);
      std::uniform_real_distribution<double> wide(-2.5, 2.5);
      Vec3 nat{wide(rng), wide(rng), type <= Qua08 ? 0.0 : wide(rng)};
      if (shape_in_range(type, nat[0], nat[1], nat[2], 0.05)) continue;
      Vec3 p = natural_to_physical(type, nodes, nat[0], nat[1], nat[2]);
      Result res = test_point(slot, type, p);
      ASSERT_GE(res.code, 0);
      ASSERT_LT(res.code, Facen[type]);
      // The side's plane (or line in the element's plane) separates the point from the centre.
      const int8_t* corners = Side_corners[type][res.code];
      Vec3 c = natural_to_physical(type, nodes, Uc[type], Vc[type], Wc[type]);
      Vec3 a = nodes[corners[0]], b = nodes[corners[1]];
      Vec3 n{};
      if (type <= Qua08) {
        Vec3 e{b[0] - a[0], b[1] - a[1], 0};
        n = {e[1], -e[0], 0};
      } else {
        Vec3 d = nodes[corners[2]];
        Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{d[0] - a[0], d[1] - a[1], d[2] - a[2]};
        n = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      }
      double sp = 0, sc = 0;
      for (int k = 0; k < 3; ++k) {
        sp += n[k] * (p[k] - a[k]);
        sc += n[k] * (c[k] - a[k]);
      }
      EXPECT_LT(sp * sc, 0) << "side " << res.code << " at natural " << nat[0] << " " << nat[1] << " " << nat[2];
    }
  }
}

TEST_F(Shape, TetraWeightsSidesAndTolerance) {
  int slot = make_element_part(1, Tet04, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}});
  Result in = test_point(slot, Tet04, {0.2, 0.3, 0.1});
  ASSERT_EQ(in.code, -1);
  const double want[4] = {0.2, 0.3, 0.1, 0.4};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(in.w[k + 1], want[k], 1e-6);
  EXPECT_NEAR(in.r, 0.2, 1e-6);
  EXPECT_NEAR(in.s, 0.3, 1e-6);
  EXPECT_NEAR(in.t, 0.1, 1e-6);
  EXPECT_EQ(test_point(slot, Tet04, {1.2, 0.1, 0.1}).code, 0) << "u = -0.4 is the smallest";

  Result tolerant = test_point(slot, Tet04, {0.5, 0.3, 0.205});
  EXPECT_EQ(tolerant.code, -1);
  EXPECT_NEAR(tolerant.w[4], -0.005, 1e-6);
  EXPECT_EQ(test_point(slot, Tet04, {0.5, 0.3, 0.205}, -1, 1).code, 0) << "the exact test has no margin";
}

TEST_F(Shape, CoplanarTetraIsDegenerateAndKeepsTheStartPoint) {
  int slot = make_element_part(1, Tet04, {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 0}});
  Result res = test_point(slot, Tet04, {0.2, 0.2, 0});
  EXPECT_EQ(res.code, SHAPE_DEGENERATE);
  EXPECT_EQ(res.r, static_cast<double>(Uc[Tet04]));
  EXPECT_EQ(res.s, static_cast<double>(Vc[Tet04]));
  EXPECT_EQ(res.t, static_cast<double>(Wc[Tet04]));
}

TEST_F(Shape, TriangleOnAndOffItsSurface) {
  int slot = make_element_part(1, Tri03, {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}});
  Result near = test_point(slot, Tri03, {0.2, 0.2, 0.005});
  EXPECT_EQ(near.code, -1) << "residual 0.005 is within the bound";
  EXPECT_EQ(near.iterations, SHAPE_MAX_STEPS) << "the residual never reaches the tolerance";
  EXPECT_EQ(test_point(slot, Tri03, {0.2, 0.2, 0.02}).code, SHAPE_OFF_SURFACE);
  EXPECT_EQ(test_point(slot, Tri03, {0.8, 0.8, 0}).code, 0);
}

// The side rules of every family, at the coordinates where a test ends.
TEST_F(Shape, SideRules) {
  struct Case {
    int type;
    double r, s, t;
    int side;
  } cases[] = {
      {Hex08, 1.5, 1.5, 0, 2},    {Qua04, 1.5, 1.5, 0, 1},   {Qua04, -1.5, 0.2, 0, 0},  {Qua04, 0.2, -1.5, 0, 3},
      {Hex08, 0.1, -1.5, 0.2, 3}, {Hex08, 0, 0, -2, 4},      {Hex20, 0, 0, 2, 5},       {Hex08, -2, 0.5, 2, 0},
      {Pyr05, -0.2, 0, 2, 2},     {Pyr05, -1.2, 0, 0.5, 0},  {Pyr05, 0, 0, -1.5, 4},    {Pyr05, 0.1, -1.5, -0.2, 1},
      {Pyr13, 0.3, 1.5, 0.9, 3},  {Pyr05, 0, 1.5, 2, 1},     {Pen06, 0.2, 0.3, -1.5, 3}, {Pen15, 0.2, 0.3, 1.5, 4},
      {Pen06, -0.1, 0.5, 0, 1},   {Pen06, 0.5, -0.1, 0, 2},  {Pen06, 0.6, 0.6, 0, 0},   {Tri03, -0.1, 0.5, 0, 1},
      {Tri06, 0.5, -0.1, 0, 2},   {Tri03, 0.8, 0.8, 0, 0},   {Tri03, 0, 0, 0, 1},       {Tet04, -0.1, 0.2, 0.2, 1},
      {Tet04, 0.2, -0.1, 0.2, 2}, {Tet10, 0.2, 0.2, -0.1, 3}, {Tet04, 0.5, 0.5, 0.5, 0}, {Tet04, 0, 0, 0.5, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shape_exit_side(c.type, c.r, c.s, c.t), c.side)
        << Canbe[c.type].name << " at " << c.r << " " << c.s << " " << c.t;
}

// Every weight function is 1 at its own node and 0 at the others, and they sum to 1 anywhere.
TEST_F(Shape, WeightsInterpolateAtTheNodes) {
  for (int type = Tri03; type <= Hex20; ++type) {
    double w[SHAPE_MAX_NODES + 1];
    for (int k = 0; k < Conmany[type]; ++k) {
      const double* n = Ref_node_rst[type][k];
      shape_weights(type, n[0], n[1], n[2], w);
      for (int j = 0; j < Conmany[type]; ++j)
        EXPECT_NEAR(w[j + 1], j == k ? 1.0 : 0.0, 1e-12) << Canbe[type].name << " node " << k << " weight " << j;
    }
    shape_weights(type, 0.1, 0.2, 0.3, w);
    double sum = 0;
    for (int j = 1; j <= Conmany[type]; ++j) sum += w[j];
    EXPECT_NEAR(sum, 1.0, 1e-12) << Canbe[type].name;
  }
}

TEST_F(Shape, BarWeights) {
  struct Case {
    const char* name;
    int type;
    std::vector<Vec3> nodes;
    Vec3 p;
    std::vector<double> w;
  } cases[] = {
      {"bar2 on the bar", Bar02, {{0, 0, 0}, {2, 0, 0}}, {0.5, 0, 0}, {0.75, 0.25}},
      {"bar2 beyond node 1", Bar02, {{0, 0, 0}, {2, 0, 0}}, {3, 0, 0}, {0, 1}},
      {"bar2 before node 0", Bar02, {{0, 0, 0}, {2, 0, 0}}, {-1, 0.5, 0}, {1, 0}},
      {"bar2 of no length", Bar02, {{1, 1, 1}, {1, 1, 1}}, {3, 0, 0}, {0.5, 0.5}},
      {"bar3 first half", Bar03, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0.5, 0, 0}, {0.40625, 0.6875, -0.09375}},
      {"bar3 second half", Bar03, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {1.5, 0, 0}, {-0.09375, 0.6875, 0.40625}},
      {"bar3 beyond the end", Bar03, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {2.5, 0, 0}, {0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_part_store();
    int slot = make_element_part(1, c.type, c.nodes);
    Result res = test_point(slot, c.type, c.p);
    EXPECT_EQ(res.code, -1);
    EXPECT_EQ(res.iterations, 0);
    for (size_t k = 0; k < c.w.size(); ++k) EXPECT_NEAR(res.w[k + 1], c.w[k], 1e-7) << "weight " << k;
  }
}

TEST_F(Shape, PointAndNsidedCodesAnswerOneUntouched) {
  int slot = make_element_part(1, Tri03, {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}});
  for (int code : {Point, Nsided, -Nsided, -(SHAPE_FEATURE_BASE + Point), -(SHAPE_FEATURE_BASE + Nsided)}) {
    Result res{};
    res.w[1] = 42;
    res.code = shape(0, 0, 0, Parts[slot], 0, 0, code, res.w, &res.r, &res.s, &res.t, -1, res.vec, &res.iterations,
                     0, 0);
    EXPECT_EQ(res.code, SHAPE_UNTESTED) << code;
    EXPECT_EQ(res.w[1], 42) << code;
  }
}

// Input the part does not hold is answered 99, never read.
TEST_F(Shape, ElementsThePartDoesNotHoldAreDegenerate) {
  int slot = make_element_part(1, Hex08, place_element(Hex08, identity_map(), 0, nullptr));
  struct Case {
    const char* name;
    int elem, type, level, slot;
  } cases[] = {
      {"index past the elements", 1, Hex08, 0, 0},
      {"negative index", -1, Hex08, 0, 0},
      {"type without elements", 0, Tet04, 0, 0},
      {"code beyond the types", 0, 16, 0, 0},
      {"border code without a border", 0, -Qua04, 0, 0},
      {"border code of a volume type", 0, -Hex08, 0, 0},
      {"feature code beyond the feature types", 0, -(SHAPE_FEATURE_BASE + Tri03), 0, 0},
      {"level 1 without a second frame", 0, Hex08, 1, 0},
      {"slot out of range", 0, Hex08, 0, SHAPE_SLOTS},
  };
  for (const auto& c : cases) {
    Result res{};
    res.code = shape(0, 0, 0, Parts[slot], c.level, c.elem, c.type, res.w, &res.r, &res.s, &res.t, -1, res.vec,
                     &res.iterations, c.slot, 0);
    EXPECT_EQ(res.code, SHAPE_DEGENERATE) << c.name;
  }
}

TEST_F(Shape, UndefinedValueAtANodeAnswers99BeforeIterating) {
  int slot = make_element_part(1, Hex08, place_element(Hex08, identity_map(), 0, nullptr));
  int v = add_part_variable(slot, 0, VECTOR, PER_NODE, [](int n, int c) {
    return n == 3 && c == 0 ? Undef_value : 1.0f;
  });
  ASSERT_GT(v, 0);
  Vars[v]->undef = 1;
  Result res = test_point(slot, Hex08, {0, 0, 0}, v);
  EXPECT_EQ(res.code, SHAPE_DEGENERATE);
  for (int k = 1; k <= 8; ++k) EXPECT_EQ(res.w[k], Undef_value);
  EXPECT_EQ(res.r, 0.0) << "no iteration ran";
  for (double c : res.vec) EXPECT_EQ(c, 0.0);
  // Without the variable's undefined flag the value is not looked at.
  Vars[v]->undef = 0;
  EXPECT_EQ(test_point(slot, Hex08, {0, 0, 0}, v).code, -1);
  // A bar is checked as well.
  reset_part_store();
  int bar = make_element_part(1, Bar02, {{0, 0, 0}, {1, 0, 0}});
  int e = add_part_variable(bar, 0, VECTOR, PER_ELEM, [](int, int) { return Undef_value; });
  Vars[e]->undef = 1;
  Result b = test_point(bar, Bar02, {0.5, 0, 0}, e);
  EXPECT_EQ(b.code, SHAPE_DEGENERATE);
  EXPECT_EQ(b.vec[0], Undef_value) << "the element's own value stays";
}

TEST_F(Shape, CurlOfANodeVectorAndTheElementsOwnVector) {
  // A box 2 x 3 x 1 holding the point; field (-y, x, 0).
  Affine box = identity_map();
  box.a[0][0] = 1;
  box.a[1][1] = 1.5;
  box.a[2][2] = 0.5;
  box.b[0] = 4;
  int slot = make_element_part(1, Hex08, place_element(Hex08, box, 0, nullptr));
  PART* p = Parts[slot];
  int v = add_part_variable(slot, 0, VECTOR, PER_NODE, [p](int n, int c) {
    return c == 0 ? -p->coords[1][n] : c == 1 ? p->coords[0][n] : 0.0f;
  });
  Result in = test_point(slot, Hex08, {4.3, 0.2, -0.1}, v);
  ASSERT_EQ(in.code, -1);
  EXPECT_NEAR(in.vec[0], 0, 1e-6);
  EXPECT_NEAR(in.vec[1], 0, 1e-6);
  EXPECT_NEAR(in.vec[2], 2, 1e-6);
  Result out = test_point(slot, Hex08, {9, 0.2, -0.1}, v);
  EXPECT_EQ(out.code, 2);
  for (double c : out.vec) EXPECT_EQ(c, 0.0) << "no curl outside";

  int e = add_part_variable(slot, 0, VECTOR, PER_ELEM, [](int, int c) { return 10.0f + c; });
  Result own = test_point(slot, Hex08, {9, 0.2, -0.1}, e);
  EXPECT_EQ(own.vec[0], 10.0);
  EXPECT_EQ(own.vec[2], 12.0);
}

// An element whose first edge is parallel to an axis iterates to the absolute floor; rotated so
// that the first edge's differences are alike, it stops at the relative tolerance. Same weights.
TEST_F(Shape, ToleranceFloorsGiveTheSameWeights) {
  std::mt19937 rng(7);
  Affine straight = identity_map();
  std::vector<Vec3> nodes = place_element(Hex08, straight, 0.1, &rng);
  nodes[1] = {nodes[0][0], nodes[0][1] + 2.0, nodes[0][2]};  // nodes 0 and 1 differ in y only
  // Rotation taking the y axis to the diagonal direction.
  double c = 1 / std::sqrt(3.0);
  Vec3 d{c, c, c}, e1{1 / std::sqrt(2.0), -1 / std::sqrt(2.0), 0};
  Vec3 e2{d[1] * e1[2] - d[2] * e1[1], d[2] * e1[0] - d[0] * e1[2], d[0] * e1[1] - d[1] * e1[0]};
  Affine rot{{{e1[0], d[0], e2[0]}, {e1[1], d[1], e2[1]}, {e1[2], d[2], e2[2]}}, {0, 0, 0}};
  std::vector<Vec3> turned;
  for (const Vec3& n : nodes) turned.push_back(rot.apply(n));
  int a = make_element_part(1, Hex08, nodes);
  int b = make_element_part(2, Hex08, turned);
  Vec3 p = natural_to_physical(Hex08, nodes, 0.3, -0.2, 0.4);
  Result ra = test_point(a, Hex08, p);
  Result rb = test_point(b, Hex08, rot.apply(p));
  ASSERT_EQ(ra.code, -1);
  ASSERT_EQ(rb.code, -1);
  EXPECT_GE(ra.iterations, rb.iterations);
  // The turned element's float coordinates round differently, so agreement is to single precision.
  for (int k = 1; k <= 8; ++k) EXPECT_NEAR(ra.w[k], rb.w[k], 1e-6) << k;
}

// Border and feature elements take their nodes through the part's node maps.
TEST_F(Shape, BorderAndFeatureElementsUseTheirNodeMaps) {
  int slot = make_element_part(1, Bar02, {{0, 0, 0}, {2, 0, 0}, {0, 5, 0}, {0, 7, 0}});
  PART* p = Parts[slot];
  // Border bar2 0 runs over border nodes 1 and 2, which are part nodes 3 and 4.
  ASSERT_EQ(inpart_alloc(slot, ELEBORD, Bar02, 1, Conmany[Bar02], 1), 1);
  p->nbord[Bar02] = 1;
  p->ele_con_border[Bar02][0][0] = 1;
  p->ele_con_border[Bar02][0][1] = 2;
  ASSERT_EQ(inpart_alloc(slot, BORDMAP, 0, 3, 0, 1), 1);
  p->nbord_nodes = 2;
  p->border_map[1] = 3;
  p->border_map[2] = 4;
  Result res = test_point(slot, -Bar02, {0, 5.5, 0});
  EXPECT_EQ(res.code, -1);
  EXPECT_NEAR(res.w[1], 0.75, 1e-7);
  // A border row naming a node past the border's nodes is not followed.
  p->ele_con_border[Bar02][0][1] = 3;
  EXPECT_EQ(test_point(slot, -Bar02, {0, 5.5, 0}).code, SHAPE_DEGENERATE);
}

// A border element with a per-element variable takes its parent element's value; without the
// border's parent table the vector stays zero, and no row past the part's elements is read.
TEST_F(Shape, BorderElementTakesItsParentsElementValue) {
  int slot = make_element_part(1, Qua04, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {2, 1, 0}, {2, 0, 0}});
  ASSERT_TRUE(add_elements(slot, Qua04, {{4, 3, 5, 6}}));
  PART* p = Parts[slot];
  ASSERT_EQ(inpart_alloc(slot, ELEBORD, Bar02, 1, Conmany[Bar02], 1), 1);
  p->nbord[Bar02] = 1;
  p->ele_con_border[Bar02][0][0] = 1;
  p->ele_con_border[Bar02][0][1] = 2;
  ASSERT_EQ(inpart_alloc(slot, BORDMAP, 0, 3, 0, 1), 1);
  p->nbord_nodes = 2;
  p->border_map[1] = 5;
  p->border_map[2] = 6;
  ASSERT_EQ(inpart_alloc(slot, BORDMAP_ELEM, 0, 1, 0, 1), 1);
  p->elem_border_parent_elem[0] = 1;
  p->elem_border_parent_eltyp[0] = Qua04;
  int v = add_part_variable(slot, 0, VECTOR, PER_ELEM, [](int e, int c) { return 10.0f * (e + 1) + c; });
  Result res = test_point(slot, -Bar02, {2, 0.5, 0}, v);
  EXPECT_EQ(res.code, -1);
  EXPECT_EQ(res.vec[0], 20.0);
  EXPECT_EQ(res.vec[2], 22.0);
  // A parent past the part's elements is not read.
  p->elem_border_parent_elem[0] = 2;
  Result past = test_point(slot, -Bar02, {2, 0.5, 0}, v);
  for (double c : past.vec) EXPECT_EQ(c, 0.0);
}

TEST_F(Shape, SecondTimeFrameIsReadAtLevelOne) {
  int slot = make_element_part(1, Bar02, {{0, 0, 0}, {2, 0, 0}});
  PART* p = Parts[slot];
  // The second frame holds the same bar moved to x = 10 .. 12.
  static float px[3] = {0, 10, 12}, py[3] = {0, 0, 0}, pz[3] = {0, 0, 0};
  static float* rows[3] = {px, py, pz};
  static int32_t con[2] = {1, 2};
  static int32_t* conrows[1] = {con};
  p->prev_coords = rows;
  p->prev_nnode = 2;
  p->prev_ne[Bar02] = 1;
  p->prev_ele_con[Bar02] = conrows;
  Result now = test_point(slot, Bar02, {10.5, 0, 0});
  Result then = test_point(slot, Bar02, {10.5, 0, 0}, -1, 0, 0, 1);
  p->prev_coords = nullptr;
  p->prev_ele_con[Bar02] = nullptr;
  EXPECT_EQ(now.w[2], 1.0) << "beyond the current bar's end";
  EXPECT_NEAR(then.w[1], 0.75, 1e-7);
}

// A hexa8 test for a walk may end early far outside; its answer, its far status per coordinate and
// (when it ran to the end) everything it wrote are those of the full test. Boxes near and far from
// the origin, a sheared and a distorted element; points far out, on ties between two coordinates,
// on the far status's edge, just outside and inside, with the tolerant and the exact test.
TEST_F(Shape, AnEarlyEndGivesTheFullTestsAnswer) {
  std::mt19937 rng(106);
  struct Element {
    const char* name;
    Affine map;
    double distortion;
    int early_ends;  // tests of the table that end early at least (the rest converge or wander)
  };
  const Element elements[] = {
      {"unit box", identity_map(), 0.0, 0},
      {"box far from the origin", Affine{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {91, 37, 64}}, 0.0, 0},
      {"flat box", Affine{{{4, 0, 0}, {0, 0.5, 0}, {0, 0, 0.01}}, {-3, 2, 0}}, 0.0, 4},
      {"sheared", random_affine(rng, 1.0, 10.0), 0.0, 12},
      {"distorted", identity_map(), 0.1, 0},
  };
  std::vector<Vec3> naturals = {
      {20.0, 3.7, -5.1},   {-41.5, 12.0, 30.25}, {2.5, -57.0, 1.0},  {0.5, 0.25, 33.0}, {20.0, 20.0, 3.0},
      {-15.0, 15.0, -15.0}, {12.0, 3.0, 0.5},    {3.0, -2.5, 0.75},  {1.02, 0.3, -0.2}, {0.3, -0.2, 0.1},
      {-1.0, 0.999, 0.0},  {64.0, -64.0, 64.0},
  };
  // Ties between the two largest coordinates, where rounding alone picks the side.
  for (double v : {7.25, 13.0, 22.5, 31.0, 47.5}) {
    naturals.push_back({v, -v, 2.0});
    naturals.push_back({-v, 1.5, -v});
    naturals.push_back({0.5, v, v});
  }
  auto far = [](double v) { return std::fabs(v) > SHAPE_FAR_NATURAL; };
  for (const Element& el : elements) {
    reset_part_store();
    std::vector<Vec3> nodes = place_element(Hex08, el.map, el.distortion, el.distortion > 0 ? &rng : nullptr);
    const int slot = make_element_part(1, Hex08, nodes);
    ASSERT_GE(slot, 0);
    int early = 0;
    for (const Vec3& nat : naturals) {
      const Vec3 p = natural_to_physical(Hex08, nodes, nat[0], nat[1], nat[2]);
      for (int exact = 0; exact <= 1; ++exact) {
        SCOPED_TRACE(::testing::Message() << el.name << " at " << nat[0] << " " << nat[1] << " " << nat[2]
                                          << " exact " << exact);
        const Result full = test_point(slot, Hex08, p, -1, exact);
        int written = -1;
        const Result quick = answer_hexa8(slot, p, exact, true, &written);
        EXPECT_EQ(quick.code, full.code);
        // Without the early end it is the full test.
        int plain_written = -1;
        const Result plain = answer_hexa8(slot, p, exact, false, &plain_written);
        EXPECT_EQ(plain.code, full.code);
        EXPECT_EQ(plain_written, SHAPE_WROTE_FULL);
        EXPECT_EQ(plain.iterations, full.iterations);
        EXPECT_EQ(std::memcmp(plain.w + 1, full.w + 1, 8 * sizeof(double)), 0);
        EXPECT_EQ(far(quick.r), far(full.r));
        EXPECT_EQ(far(quick.s), far(full.s));
        EXPECT_EQ(far(quick.t), far(full.t));
        if (written == SHAPE_WROTE_EARLY) {
          ++early;
          EXPECT_NE(full.code, -1);
          continue;
        }
        ASSERT_EQ(written, SHAPE_WROTE_FULL);
        EXPECT_EQ(quick.iterations, full.iterations);
        EXPECT_EQ(std::memcmp(&quick.r, &full.r, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&quick.s, &full.s, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&quick.t, &full.t, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(quick.w + 1, full.w + 1, 8 * sizeof(double)), 0);
      }
    }
    EXPECT_GE(early, el.early_ends) << el.name;
  }
  // Nothing to test leaves the weights untouched and says so.
  int written = -1;
  double w[SHAPE_MAX_NODES + 1] = {}, r = 0, s = 0, t = 0;
  EXPECT_EQ(shape_answer(0, 0, 0, nullptr, 0, 0, Hex08, w, &r, &s, &t, -1, nullptr, nullptr, 0, 0, true, &written),
            SHAPE_DEGENERATE);
  EXPECT_EQ(written, SHAPE_WROTE_NONE);
}

// Small hexahedra whose Jacobian vanishes inside their reach: one with a face drawn to a point
// (zero at the apex), one with a face drawn in to a fifth of the other's size (measure below the
// kernel's floor past the small face). A step that lands there is refused, and a test that may end
// early, trying its proof at that step, refuses it just the same.
TEST_F(Shape, AnEarlyEndRefusesTheStepTheFullTestRefuses) {
  constexpr double A = 1e-5, H = 1e-5;  // half-width of the base and height of the first
  std::vector<Vec3> apex;
  for (int k = 0; k < Conmany[Hex08]; ++k) {
    const double r = Ref_node_rst[Hex08][k][0], s = Ref_node_rst[Hex08][k][1], t = Ref_node_rst[Hex08][k][2];
    apex.push_back({A * r * (1 - t) / 2, A * s * (1 - t) / 2, H * (1 + t) / 2});
  }
  struct Case {
    const char* name;
    std::vector<Vec3> nodes;
    std::vector<Vec3> points;
  };
  const Case cases[] = {
      // Points at the apex's height off the apex: the step from the centre lands where the
      // measure is zero.
      {"apex", apex, {{0.3 * A, -0.2 * A, H}, {40 * A, 0, H}, {-25 * A, 30 * A, H}}},
      // Points whose refused step, taken on with the inverse of the step before, would end at a side.
      {"small face",
       {{-1.16384816e-06, -1.01039645e-06, 1.15637072e-05},
        {-1.09646099e-06, 1.046919e-06, 1.1547154e-05},
        {1.02136564e-06, 1.11784145e-06, 1.17423505e-05},
        {1.17773921e-06, -1.17716185e-06, 1.17698558e-05},
        {-5.2433634e-06, -5.23091484e-06, -1.62517954e-07},
        {-5.29519307e-06, 5.18936414e-06, 1.44592627e-08},
        {5.26621138e-06, 5.24056463e-06, -1.08346499e-07},
        {5.38032969e-06, -5.2946854e-06, 7.4815551e-09}},
       {{-0.000180318669, -8.85947122e-05, 9.34141494e-06}, {-4.27401844e-05, 0.000149110816, 1.44344899e-05}}},
  };
  for (const Case& c : cases) {
    reset_part_store();
    const int slot = make_element_part(1, Hex08, c.nodes);
    ASSERT_GE(slot, 0);
    for (const Vec3& p : c.points) {
      for (int exact = 0; exact <= 1; ++exact) {
        SCOPED_TRACE(::testing::Message() << c.name << " at " << p[0] << " " << p[1] << " " << p[2] << " exact "
                                          << exact);
        const Result full = test_point(slot, Hex08, p, -1, exact);
        EXPECT_EQ(full.code, SHAPE_DEGENERATE);
        int written = -1;
        EXPECT_EQ(answer_hexa8(slot, p, exact, true, &written).code, full.code);
      }
    }
  }
}

}  // namespace
