// Skin wedge test: inside weights, the exit side and its plane, tie order, the wedge's vectors,
// flat wedges and elements that are not wedges.
#include <gtest/gtest.h>

#include <cmath>

#include "elements/shape.h"
#include "elements/skinshape.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "support/elemfixture.h"
#include "support/partfixture.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

class SkinWedge : public ElementTest {
 protected:
  void SetUp() override {
    ElementTest::SetUp();
    model = make_element_part(1, Tri03, {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}});
    ASSERT_GE(model, 0);
    // A right wedge (upper triangle a translate of the lower) and an oblique one beside it.
    ASSERT_TRUE(make_skin_part(model,
                               {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 1},
                                {2, 1, 0.2}, {2.2, 1.3, 1.1}},
                               {{{1, 2, 3, 4, 5, 6}}, {{2, 1, 7, 5, 4, 8}}}));
    skin = Parts[model]->skin;
  }
  int test(const Vec3& p, int elem = 0, int var = -1, int type = Pen06) {
    r = Uc[Pen06];
    s = Vc[Pen06];
    t = Wc[Pen06];
    return shape_skin(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), skin, 0, elem,
                      type, w, &r, &s, &t, var, vec, &iterations);
  }
  int model = -1;
  PART* skin = nullptr;
  double w[SHAPE_MAX_NODES + 1] = {};
  double r = 0, s = 0, t = 0, vec[3] = {}, point[3] = {};
  int iterations = 0;
};

TEST_F(SkinWedge, CentroidOfARightWedgeWeighsEveryNodeAlike) {
  ASSERT_EQ(test({1.0 / 3, 1.0 / 3, 0.5}), -1);
  for (int k = 1; k <= 6; ++k) EXPECT_NEAR(w[k], 1.0 / 6, 1e-6) << k;
}

TEST_F(SkinWedge, ExitThroughAQuadrilateralSideGivesItsPlane) {
  const int slot = model, elem = 0, type = Pen06;
  for (double& c : point) c = 7;
  int res = search_from_skin(0.7f, 0.7f, 0.5f, &slot, 0, &elem, &type, w, -1, vec, point);
  ASSERT_EQ(res, 0) << "u < 0";
  // (P0 - P1) x (P4 - P1) with P0 (1,0,0), P1 (0,1,0), P4 (0,1,1).
  EXPECT_DOUBLE_EQ(vec[0], -1);
  EXPECT_DOUBLE_EQ(vec[1], -1);
  EXPECT_DOUBLE_EQ(vec[2], 0);
  EXPECT_DOUBLE_EQ(point[0], 0);
  EXPECT_DOUBLE_EQ(point[1], 1);
  EXPECT_DOUBLE_EQ(point[2], 0);

  EXPECT_EQ(search_from_skin(-0.2f, 0.5f, 0.5f, &slot, 0, &elem, &type, w, -1, vec, point), 1) << "r < 0";
  EXPECT_EQ(search_from_skin(0.5f, -0.2f, 0.5f, &slot, 0, &elem, &type, w, -1, vec, point), 2) << "s < 0";
}

TEST_F(SkinWedge, ExitThroughATriangleWritesNoPoint) {
  const int slot = model, elem = 0, type = Pen06;
  for (double& c : point) c = 7;
  EXPECT_EQ(search_from_skin(0.3f, 0.3f, 1.5f, &slot, 0, &elem, &type, w, -1, vec, point), 4);
  EXPECT_EQ(search_from_skin(0.3f, 0.3f, -0.5f, &slot, 0, &elem, &type, w, -1, vec, point), 3);
  for (double c : point) EXPECT_EQ(c, 7);
}

TEST_F(SkinWedge, TiesGoToRThenSThenUThenTheTriangle) {
  struct Case {
    double r, s, t;
    int side;
  } cases[] = {
      {-0.2, -0.2, 0, 1}, {0.6, -0.2, 0, 2}, {0.5, 0.7, 0, 0}, {0.4, 0.4, 0.8, 0},
      {0.3, 0.3, -0.8, 3}, {-0.2, 0.3, 1.2, 1}, {0.45, 0.3, 1.25, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shape_exit_side(Pen06, c.r, c.s, c.t), c.side) << c.r << " " << c.s << " " << c.t;
}

TEST_F(SkinWedge, ElementAndNodeVectors) {
  int e = add_part_variable(model, 1, VECTOR, PER_ELEM, [](int index, int c) { return 100.0f * index + c; });
  ASSERT_GT(e, 0);
  ASSERT_EQ(test({1.03, 0.71, 0.55}, 1, e), -1) << "the oblique wedge holds the point";
  EXPECT_EQ(vec[0], 100.0);
  EXPECT_EQ(vec[2], 102.0);
  // The curl of (-y, x, 0) is (0, 0, 2) inside, 0 outside.
  int n = add_part_variable(model, 1, VECTOR, PER_NODE, [this](int node, int c) {
    return c == 0 ? -skin->coords[1][node] : c == 1 ? skin->coords[0][node] : 0.0f;
  });
  ASSERT_EQ(test({0.3, 0.3, 0.5}, 0, n), -1);
  EXPECT_NEAR(vec[0], 0, 1e-6);
  EXPECT_NEAR(vec[1], 0, 1e-6);
  EXPECT_NEAR(vec[2], 2, 1e-6);
  ASSERT_EQ(test({0.3, 0.3, 3}, 0, n), 4);
  for (double c : vec) EXPECT_EQ(c, 0.0);
}

TEST_F(SkinWedge, FlatWedgeAndOtherInputAnswer99) {
  // The wedge's upper triangle lies on its lower one.
  for (int k = 4; k <= 6; ++k) skin->coords[2][k] = 0;
  EXPECT_EQ(test({0.3, 0.3, 0}), SHAPE_DEGENERATE);
  EXPECT_EQ(test({0.3, 0.3, 0}, 0, -1, Hex08), SHAPE_DEGENERATE) << "skin elements are wedges";
  EXPECT_EQ(test({0.3, 0.3, 0}, 2), SHAPE_DEGENERATE) << "past the skin's wedges";
  EXPECT_EQ(test({0.3, 0.3, 0}, -1), SHAPE_DEGENERATE);
  const int none = Numparts, elem = 0, type = Pen06;
  EXPECT_EQ(search_from_skin(0, 0, 0, &none, 0, &elem, &type, w, -1, vec, point), SHAPE_DEGENERATE);
}

// A wedge whose first edge lies along an axis iterates to the absolute floor and still finds the
// point with the weights of a wedge whose first edge does not.
TEST_F(SkinWedge, AxisParallelFirstEdge) {
  // Wedge 0's first edge runs from (1,0,0) to (0,1,0): dz is 0.
  ASSERT_EQ(test({0.2, 0.5, 0.25}), -1);
  double axis[7];
  for (int k = 1; k <= 6; ++k) axis[k] = w[k];
  // Shear by z += 0.3 x + 0.45 y: the first edge's differences are now alike within ten times.
  for (int n = 1; n <= skin->nnode; ++n) skin->coords[2][n] += 0.3f * skin->coords[0][n] + 0.45f * skin->coords[1][n];
  ASSERT_EQ(test({0.2, 0.5, 0.25 + 0.3 * 0.2 + 0.45 * 0.5}), -1);
  for (int k = 1; k <= 6; ++k) EXPECT_NEAR(w[k], axis[k], 1e-5) << k;
}

}  // namespace
