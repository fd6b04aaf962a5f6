// Simple element normals over parts (plain, n-sided, border and structured elements) and the
// sampling generator.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "elements/snormal.h"
#include "model/part.h"
#include "server/server.h"
#include "support/hexgrid.h"
#include "support/partfixture.h"

using corvexa_test::make_elem_part;

namespace {

class SimpleNormal : public ::testing::Test {
 protected:
  void SetUp() override {
    measure_machine_tolerances();
    corvexa_test::reset_part_store();
  }
  void TearDown() override { corvexa_test::reset_part_store(); }

  // Coordinates of nodes 1..n.
  static void place(int slot, const std::vector<std::array<float, 3>>& pts) {
    const int n = static_cast<int>(pts.size());
    ASSERT_EQ(inpart_alloc(slot, PCOORD, 0, 3, n + 1, 1), 1);
    Parts[slot]->nnode = n;
    for (int k = 0; k < n; ++k)
      for (int c = 0; c < 3; ++c) Parts[slot]->coords[c][k + 1] = pts[k][c];
  }
};

void expect_normal(const float* n, float x, float y, float z) {
  EXPECT_NEAR(n[0], x, 1e-6);
  EXPECT_NEAR(n[1], y, 1e-6);
  EXPECT_NEAR(n[2], z, 1e-6);
}

TEST_F(SimpleNormal, PlainElements) {
  const int slot = make_elem_part(1, 4, Tri03, {{1, 2, 3}, {1, 2, 4}, {1, 3, 2}});
  ASSERT_GE(slot, 0);
  place(slot, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {3, 0, 0}});
  float n[3] = {9, 9, 9};
  EXPECT_EQ(get_simple_normal(slot, Tri03, 0, 0, n, 0), 0);
  expect_normal(n, 0, 0, 1);
  EXPECT_EQ(get_simple_normal(slot, Tri03, 2, 0, n, 0), 0);
  expect_normal(n, 0, 0, -1);  // reversed order, reversed normal
  // Collinear: the last corner's cross product divided by 1e-6, a vector callers ignore.
  EXPECT_EQ(get_simple_normal(slot, Tri03, 1, 0, n, 0), 1);
  EXPECT_LT(std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]), 1e-3);

  const int q = make_elem_part(2, 4, Qua04, {{1, 2, 3, 4}});
  ASSERT_GE(q, 0);
  // Nodes 1 and 2 coincide: corners 0 and 1 each hold the zero edge, corner 2 gives the normal.
  place(q, {{0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {1, 0, 0}});
  EXPECT_EQ(get_simple_normal(q, Qua04, 0, 0, n, 0), 0);
  expect_normal(n, 0, 0, -1);
}

TEST_F(SimpleNormal, NoNormalForBarsAndUnusableInput) {
  const int slot = make_elem_part(1, 3, Bar02, {{1, 2}});
  ASSERT_GE(slot, 0);
  place(slot, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  float n[3] = {7, 7, 7};
  EXPECT_EQ(get_simple_normal(slot, Bar02, 0, 0, n, 0), 1);
  EXPECT_EQ(get_simple_normal(slot, Point, 0, 0, n, 0), 1);
  EXPECT_EQ(get_simple_normal(slot, Tri03, 0, 0, n, 0), 1);   // the part has no triangles
  EXPECT_EQ(get_simple_normal(slot, Tri03, -1, 0, n, 0), 1);
  EXPECT_EQ(get_simple_normal(-1, Tri03, 0, 0, n, 0), 1);
  EXPECT_EQ(get_simple_normal(MAXPART1, Tri03, 0, 0, n, 0), 1);
  EXPECT_EQ(get_simple_normal(slot, Tri03, 0, 1, n, 0), 1);   // no border built
  const int bad = make_elem_part(2, 3, Tri03, {{1, 2, 9}});  // node beyond nnode
  place(bad, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  EXPECT_EQ(get_simple_normal(bad, Tri03, 0, 0, n, 0), 1);
  EXPECT_EQ(get_simple_normal(bad, Tri03, 1, 0, n, 0), 1);   // index past the count
  for (float v : n) EXPECT_EQ(v, 7);
}

TEST_F(SimpleNormal, NsidedRows) {
  // A hexagon in z = 0 listed counter-clockwise; its first corner's previous node is the sixth.
  const int slot = make_elem_part(1, 6, Nsided, {{6, 1, 2, 3, 4, 5, 6}, {2, 1, 2}});
  ASSERT_GE(slot, 0);
  std::vector<std::array<float, 3>> pts;
  for (int k = 0; k < 6; ++k)
    pts.push_back({std::cos(k * 1.0471976f), std::sin(k * 1.0471976f), 0});
  place(slot, pts);
  Parts[slot]->nsided_on = 1;
  float n[3] = {7, 7, 7};
  EXPECT_EQ(get_simple_normal(slot, Nsided, 0, 0, n, 1), 0);
  expect_normal(n, 0, 0, 1);
  // Mode off (not asked, or the part's flag clear): the row is not read as a fixed row.
  float m[3] = {7, 7, 7};
  EXPECT_EQ(get_simple_normal(slot, Nsided, 0, 0, m, 0), 1);
  Parts[slot]->nsided_on = 0;
  EXPECT_EQ(get_simple_normal(slot, Nsided, 0, 0, m, 1), 1);
  for (float v : m) EXPECT_EQ(v, 7);
  // A row of fewer than three nodes has no normal.
  Parts[slot]->nsided_on = 1;
  EXPECT_EQ(get_simple_normal(slot, Nsided, 1, 0, m, 1), 1);
  for (float v : m) EXPECT_EQ(v, 7);
}

TEST_F(SimpleNormal, BorderElementsGoThroughTheBorderMap) {
  const int slot = make_elem_part(1, 8, Hex08, {});
  ASSERT_GE(slot, 0);
  place(slot, {{9, 9, 9}, {0, 0, 2}, {9, 9, 9}, {1, 0, 2}, {9, 9, 9}, {9, 9, 9}, {0, 1, 2}, {9, 9, 9}});
  PART* p = Parts[slot];
  ASSERT_EQ(inpart_alloc(slot, ELEBORD, Tri03, 1, 3, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, BORDMAP, 0, 4, 0, 1), 1);
  p->nbord[Tri03] = 1;
  p->nbord_nodes = 3;
  p->border_map[1] = 2;
  p->border_map[2] = 4;
  p->border_map[3] = 7;
  p->ele_con_border[Tri03][0][0] = 1;
  p->ele_con_border[Tri03][0][1] = 2;
  p->ele_con_border[Tri03][0][2] = 3;
  float n[3];
  EXPECT_EQ(get_simple_normal(slot, Tri03, 0, 1, n, 0), 0);
  expect_normal(n, 0, 0, 1);
  p->ele_con_border[Tri03][0][2] = 4;  // beyond the border nodes
  EXPECT_EQ(get_simple_normal(slot, Tri03, 0, 1, n, 0), 1);
}

TEST_F(SimpleNormal, StructuredCells) {
  const int range[3][3] = {{0, 2, 1}, {0, 1, 1}, {0, 0, 1}};  // 3 x 2 nodes in z = 0
  const int slot = corvexa_test::add_block_part(1, range, 1);
  ASSERT_GE(slot, 0);
  float n[3];
  EXPECT_EQ(get_simple_normal(slot, Qua04, 0, 0, n, 0), 0);
  EXPECT_NEAR(std::fabs(n[2]), 1.0, 1e-6);
  EXPECT_EQ(get_simple_normal(slot, Qua04, 5, 0, n, 0), 1);  // no such cell
}

TEST(Erand0, SequenceFromTheStartStateAndTheFixedPoint) {
  int32_t state = ERAND_START;
  EXPECT_FLOAT_EQ(erand0(state), 0.70846045f);
  EXPECT_FLOAT_EQ(erand0(state), 0.7259646f);
  EXPECT_FLOAT_EQ(erand0(state), 0.3811961f);
  // Reproducible: a second pass from the same start keeps the same samples.
  int32_t again = ERAND_START;
  float first = erand0(again);
  EXPECT_EQ(first, 0.70846045f);

  int32_t fixed = 123495867;  // the mask itself: generator value 0
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(erand0(fixed), 0.0f);
    EXPECT_EQ(fixed, 123495867);
  }
  // Any state stays within [0, 1].
  for (int32_t s : {INT32_MIN, -1, INT32_MAX, 0, 1}) {
    for (int k = 0; k < 100; ++k) {
      const float v = erand0(s);
      EXPECT_GE(v, 0.0f);
      EXPECT_LE(v, 1.0f);
    }
  }
}

}  // namespace
