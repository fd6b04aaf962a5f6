// Line clip on in-process hexa blocks with analytic variables.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "clip/lineclip.h"
#include "clipfixture.h"
#include "elements/search.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "partfixture.h"
#include "server/flags.h"
#include "server/server.h"

using namespace corvexa_test;

namespace {

// Client id of the clipped line. It differs from the block ids 1 and 2 used as parents, so looking
// it up in Part_cross cannot return a block.
constexpr int LINE_ID = 41;

// The field is linear in x, y and z, so interpolation inside a hexa gives it back up to rounding,
// and the tests can compare with the formula at whatever point a sample lands. The component
// number is added as an offset, so swapped vector components show as errors of 1 or 2. At (0.25,
// 0.5, 0.5) with c = 0 it gives 2 - 0.25 + 2 + 0.125 = 3.875.
float linear(float x, float y, float z, int c) { return 2.0f - x + 4.0f * y + 0.25f * z + static_cast<float>(c); }

PART* line_part() { return Part_cross[LINE_ID] == -1 ? nullptr : Parts[Part_cross[LINE_ID]]; }
int line_slot() { return Part_cross[LINE_ID]; }

// The end points come by value, so whatever the builder writes into them stays in these copies. A
// test that wants to see the changed points must call build_line_clip_part itself, as
// PlanarModelPutsTheLineInThePlane does.
void build(std::vector<int> parents, int n, std::array<float, 3> p1, std::array<float, 3> p2, int realtime = 0,
           int var = 0) {
  build_line_clip_part(static_cast<int>(parents.size()), parents.data(), LINE_ID, n, p1.data(), p2.data(), realtime,
                       var);
}

// Chains = nodes - elements for a chain of bars.
int chains(const PART* p) { return p->nnode - p->ne[Bar02]; }

using LineClipTest = ClipTest;

TEST_F(LineClipTest, SmallCountsSampleTheEndPoints) {
  make_clip_block(1, 2, 2, 2, {0, 0, 0});
  // Requests for fewer than two samples are raised to two: 0, 1 and 2 must give the same line, one
  // bar between the two end points.
  for (int n : {0, 1, 2}) {
    build({1}, n, {0.5f, 0.5f, 0.5f}, {1.5f, 1.25f, 0.75f});
    PART* p = line_part();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->nnode, 2);
    EXPECT_EQ(p->ne[Bar02], 1);
    EXPECT_FLOAT_EQ(p->coords[0][1], 0.5f);
    EXPECT_FLOAT_EQ(p->coords[1][2], 1.25f);
    EXPECT_STREQ(p->description, "Clip_line");
    EXPECT_EQ(p->part_kind, 3);
  }
}

TEST_F(LineClipTest, WhollyInsideKeepsEverySampleWithExactValues) {
  int s = make_clip_block(1, 3, 3, 3, {0, 0, 0});
  int sv = add_node_var(s, SCALAR, linear, true);
  int vv = add_node_var(s, VECTOR, linear);
  int ev = add_elem_var(s, SCALAR, [](int e, int) { return static_cast<float>(e); });
  // Four steps over five samples: (2.6 - 0.2) / 4 = 0.6 in x and y, (2.2 - 0.4) / 4 = 0.45 in z.
  // The loop below recomputes the positions from these steps.
  build({1}, 5, {0.2f, 0.3f, 0.4f}, {2.6f, 2.7f, 2.2f});
  PART* p = line_part();
  ASSERT_EQ(p->nnode, 5);
  ASSERT_EQ(p->ne[Bar02], 4);
  for (int i = 1; i <= 5; ++i) {
    float x = 0.2f + 0.6f * (i - 1), y = 0.3f + 0.6f * (i - 1), z = 0.4f + 0.45f * (i - 1);
    EXPECT_NEAR(p->coords[0][i], x, 1e-5f);
    EXPECT_NEAR(node_value(line_slot(), sv, i, 0), linear(x, y, z, 0), 1e-4f);
    // The second array `in` has to be sampled as well. It is expected to be the negative of the
    // first one, and linear is positive along this line, so mixing up the two arrays changes the
    // sign.
    EXPECT_NEAR(p->va[sv]->in->v[i], -linear(x, y, z, 0), 1e-4f);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(node_value(line_slot(), vv, i, c), linear(x, y, z, c), 1e-4f);
  }
  // Element rows count from 0 while nodes count from 1, so bar e joins nodes e + 1 and e + 2.
  for (int e = 0; e < 4; ++e) {
    EXPECT_EQ(p->ele_con[Bar02][e][0], e + 1);
    EXPECT_EQ(p->ele_con[Bar02][e][1], e + 2);
  }
  // Segment 0's midpoint (0.5, 0.6, 0.625) lies in hexa 0.
  EXPECT_EQ(elem_value(line_slot(), ev, Bar02, 0, 0), 0.0f);
  EXPECT_EQ(p->twod, 1);
}

TEST_F(LineClipTest, WhollyOutsideGivesNoNodes) {
  make_clip_block(1, 1, 1, 1, {0, 0, 0});
  // The line starts at x = 3, clear of the unit block. The part must still be created, with
  // nothing in it, so callers find an empty part and not a missing one.
  build({1}, 6, {3, 3, 3}, {5, 4, 3});
  ASSERT_NE(line_part(), nullptr);
  EXPECT_EQ(line_part()->nnode, 0);
  EXPECT_EQ(line_part()->ne[Bar02], 0);
}

TEST_F(LineClipTest, EntryAndExitLandOnTheBoundary) {
  int s = make_clip_block(1, 4, 1, 1, {0, 0, 0});
  int sv = add_node_var(s, SCALAR, linear);
  // The spacing is 5.4 / 6 = 0.9, which puts samples at -0.7, 0.2, 1.1, 2.0, 2.9, 3.8 and 4.7. The
  // two outer ones miss the block and are replaced by the entry and exit points, so the count
  // stays 7 with 6 bars.
  build({1}, 7, {-0.7f, 0.5f, 0.5f}, {4.7f, 0.5f, 0.5f});
  PART* p = line_part();
  ASSERT_EQ(p->nnode, 7);
  ASSERT_EQ(p->ne[Bar02], 6);
  EXPECT_GE(p->coords[0][1], 0.0f);
  EXPECT_LE(p->coords[0][1], Machine_Eps);
  EXPECT_NEAR(p->coords[0][7], 4.0f, 4.0f * 2 * Machine_Eps);  // a float ulp at 4 exceeds Machine_Eps
  // The expected value is taken at the node's own coordinate and not at the ideal 0 or 4, so the
  // small offset allowed above does not count as an interpolation error.
  EXPECT_NEAR(node_value(line_slot(), sv, 1, 0), linear(p->coords[0][1], 0.5f, 0.5f, 0), 1e-4f);
  EXPECT_NEAR(node_value(line_slot(), sv, 7, 0), linear(p->coords[0][7], 0.5f, 0.5f, 0), 1e-4f);
  EXPECT_EQ(p->va[sv]->undef, 0);
}

// Two blocks along x with a gap holding g samples (spacing 0.25, samples at 0.1 + 0.25 k).
TEST_F(LineClipTest, GapsOfOneOrTwoSamplesStayOneChain) {
  struct Case {
    int gap;
    int chains;
  } cases[] = {{1, 1}, {2, 1}, {3, 2}};
  // Block 1 ends at x = 1, so the first sample outside is 1.1. With gap 2 the second block starts
  // at 1.45 and misses 1.1 and 1.35, which still leaves one chain. With gap 3 it starts at 1.7,
  // misses 1.6 too, and the line breaks in two.
  for (const Case& k : cases) {
    reset_part_store();
    Search_global_time = -1.0f;
    make_clip_block(1, 1, 1, 1, {0, 0, 0});
    make_clip_block(2, 1, 1, 1, {1.2 + 0.25 * (k.gap - 1), 0, 0});
    build({1, 2}, 13, {0.1f, 0.5f, 0.5f}, {3.1f, 0.5f, 0.5f});
    PART* p = line_part();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(chains(p), k.chains) << k.gap;
  }
}

TEST_F(LineClipTest, ParentWithoutTheVariableGivesUndefined) {
  int a = make_clip_block(1, 1, 1, 1, {0, 0, 0});
  make_clip_block(2, 1, 1, 1, {1, 0, 0});
  int sv = add_node_var(a, SCALAR, linear);
  int ev = add_elem_var(a, VECTOR, [](int, int c) { return 3.0f + c; });
  // Samples fall at 0.25, 0.75, 1.25 and 1.75, two in each block. Bar 0 has its midpoint 0.5 in
  // the block that holds the variables, bar 2 has its midpoint 1.5 in the one that does not.
  build({1, 2}, 4, {0.25f, 0.5f, 0.5f}, {1.75f, 0.5f, 0.5f});
  PART* p = line_part();
  ASSERT_EQ(p->nnode, 4);
  EXPECT_NEAR(node_value(line_slot(), sv, 1, 0), linear(0.25f, 0.5f, 0.5f, 0), 1e-4f);
  EXPECT_EQ(node_value(line_slot(), sv, 4, 0), Undef_value);
  EXPECT_EQ(p->va[sv]->undef, 1);
  EXPECT_EQ(p->va[sv]->defined, 1);
  EXPECT_EQ(elem_value(line_slot(), ev, Bar02, 0, 1), 4.0f);
  EXPECT_EQ(elem_value(line_slot(), ev, Bar02, 2, 1), Undef_value);
  EXPECT_EQ(p->va[ev]->undef, 1);
}

// A gap of one sample: the element from the exit point to the next inside sample has its
// midpoint in no parent and gets the undefined value instead of stale storage.
TEST_F(LineClipTest, ElementAcrossAGapGetsUndefinedValues) {
  int a = make_clip_block(1, 1, 1, 1, {0, 0, 0});
  int b = make_clip_block(2, 1, 1, 1, {1.6, 0, 0});
  int ev = add_elem_var(a, SCALAR, [](int, int) { return 7.0f; });
  // Block 2 gets storage for the same variable and the same value 7, so the undefined value of bar
  // 2 can come from the gap alone and not from a parent lacking the variable.
  ASSERT_EQ(inpvar_alloc(b, 0, ev, PER_ELEM, 1), 1);
  Parts[b]->va[ev]->re->e[Hex08][0][0] = 7.0f;
  build({1, 2}, 5, {0.2f, 0.5f, 0.5f}, {2.2f, 0.5f, 0.5f});  // samples 0.2 0.7 1.2 1.7 2.2
  PART* p = line_part();
  ASSERT_EQ(p->nnode, 5);
  ASSERT_EQ(p->ne[Bar02], 4);
  EXPECT_EQ(elem_value(line_slot(), ev, Bar02, 0, 0), 7.0f);
  EXPECT_EQ(elem_value(line_slot(), ev, Bar02, 2, 0), Undef_value);  // 1.0 .. 1.7, midpoint 1.35
  EXPECT_EQ(p->va[ev]->undef, 1);
}

TEST_F(LineClipTest, PlanarModelPutsTheLineInThePlane) {
  make_clip_block(1, 2, 2, 2, {0, 0, 0});
  Zomp2d = 1;
  Zomp2d_zval = 1.25f;
  std::array<float, 3> p1{0.5f, 0.5f, 9}, p2{1.5f, 1.5f, -9};
  // Called directly because the z written back into p1 and p2 is checked below. The temporary
  // vector holding the parent id lives until the end of this statement, long enough for the call.
  build_line_clip_part(1, std::vector<int>{1}.data(), LINE_ID, 3, p1.data(), p2.data(), 0, 0);
  EXPECT_EQ(p1[2], 1.25f);
  EXPECT_EQ(p2[2], 1.25f);
  PART* p = line_part();
  ASSERT_EQ(p->nnode, 3);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(p->coords[2][i], 1.25f);
}

TEST_F(LineClipTest, RealtimeCarriesOneVariable) {
  int s = make_clip_block(1, 2, 2, 2, {0, 0, 0});
  int v1 = add_node_var(s, SCALAR, linear);
  int v2 = add_node_var(s, TENSOR, linear);
  build({1}, 3, {0.5f, 0.5f, 0.5f}, {1.5f, 0.5f, 0.5f});
  PART* p = line_part();
  EXPECT_EQ(p->va[v2]->defined, 1);
  // Node 2 is at (1, 0.5, 0.5), where linear with c = 8 would be 11.125; the tensor is expected to
  // read 0 at that component instead.
  EXPECT_EQ(node_value(line_slot(), v2, 2, 8), 0.0f);
  // p was fetched before this rebuild and is read after it, so the test also relies on a rebuild
  // under the same id keeping the PART object.
  build({1}, 3, {0.5f, 0.5f, 0.75f}, {1.5f, 0.5f, 0.75f}, 1, v1);
  EXPECT_EQ(p->va[v1]->defined, 1);
  EXPECT_EQ(p->va[v2]->defined, 0);
  EXPECT_EQ(p->twod, 1);
  // Slots outside the variable table must leave the line without a value, and v1, defined by the
  // realtime build before, must be cleared again.
  for (int bad : {-1, 9999}) {
    build({1}, 3, {0.5f, 0.5f, 0.75f}, {1.5f, 0.5f, 0.75f}, 1, bad);
    EXPECT_EQ(p->va[v1]->defined, 0);
  }
}

}  // namespace
