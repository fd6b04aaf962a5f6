// Dimensionality, planes, undefined elements, part-list cull and 2D orientation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "model/partdims.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "server/flags.h"
#include "support/partfixture.h"
#include "support/varfixture.h"

using corvexa_test::add_block_part;
using corvexa_test::add_test_part;

namespace {

// The tests build small parts in the part store, run the dimensionality, element-removal and
// orientation routines on them, and check the codes and row arrays left behind. Flat grids come
// from add_patch, whose elements run counterclockwise seen from +z, so normal_z can tell a flipped
// element by its sign. The part store, the variable table and Zomp2d are globals shared by the
// tests, so the fixture resets the first two before and after each test and holds Zomp2d at 0
// while one runs.
class PartDims : public ::testing::Test {
 protected:
  void SetUp() override {
    corvexa_test::reset_part_store();
    corvexa_test::reset_var_table();
    // Zomp2d changes what set_twod decides, so the old value is kept here and put back in
    // TearDown; a leftover 1 would hide the plane test.
    saved_zomp_ = Zomp2d;
    Zomp2d = 0;
  }
  void TearDown() override {
    Zomp2d = saved_zomp_;
    corvexa_test::reset_part_store();
    corvexa_test::reset_var_table();
  }
  int saved_zomp_ = 0;
};

// A grid of nx x ny quad4 (or split into tria3) elements in the plane z = z0, nodes row by row.
int add_patch(int client, int nx, int ny, float z0, bool triangles = false) {
  int nnode = (nx + 1) * (ny + 1);
  int slot = add_test_part(client, nnode);
  if (slot < 0) return -1;
  PART* p = Parts[slot];
  // Node numbers start at 1, so each coordinate row needs nnode + 1 floats and index 0 goes
  // unused.
  inpart_alloc(slot, PCOORD, 0, 3, nnode + 1, 1);
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) {
      // With nx = 3, the node at i = 2, j = 1 is 1 + 2 + 1 * 4 = 7.
      int n = 1 + i + j * (nx + 1);
      p->coords[0][n] = static_cast<float>(i);
      p->coords[1][n] = static_cast<float>(j);
      p->coords[2][n] = z0;
    }
  int t = triangles ? Tri03 : Qua04;
  int count = nx * ny * (triangles ? 2 : 1);
  inpart_alloc(slot, ELECON, t, count, Conmany[t], 1);
  int e = 0;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      // The corners go round the cell counterclockwise. With nx = 3, cell i = 1, j = 1 gives a =
      // 6, b = 7, c = 11, d = 10.
      int a = 1 + i + j * (nx + 1), b = a + 1, c = b + nx + 1, d = a + nx + 1;
      if (triangles) {
        // The two triangles run along their shared diagonal in opposite directions, c to a and
        // then a to c, which is what makes their orientations agree.
        int r1[3] = {a, b, c}, r2[3] = {a, c, d};
        std::copy(r1, r1 + 3, p->ele_con[t][e++]);
        std::copy(r2, r2 + 3, p->ele_con[t][e++]);
      } else {
        int r[4] = {a, b, c, d};
        std::copy(r, r + 4, p->ele_con[t][e++]);
      }
    }
  p->ne[t] = count;
  return slot;
}

// Returns the z part of the cross product of the edges from corner 0 to corners 1 and 2. It is
// positive for a counterclockwise element, and only the sign matters to the callers. A quad is
// judged by its first three corners.
double normal_z(const PART* p, int t, int e) {
  const int* r = p->ele_con[t][e];
  auto x = [&](int k, int c) { return static_cast<double>(p->coords[c][r[k]]); };
  double ux = x(1, 0) - x(0, 0), uy = x(1, 1) - x(0, 1), vx = x(2, 0) - x(0, 0), vy = x(2, 1) - x(0, 1);
  return ux * vy - uy * vx;
}

}  // namespace

TEST_F(PartDims, PlaneCoefficients) {
  // The four coefficients satisfy ax + by + cz + d = 0 with a unit normal. For the points at z = 5
  // the normal is (0, 0, 1), so d = -5.
  struct Case {
    float pts[9];
    int result;
    float co[4];
  } cases[] = {
      {{0, 0, 0, 1, 0, 0, 0, 1, 0}, 1, {0, 0, 1, 0}},
      {{0, 0, 0, 2, 0, 0, 0, 0, 3}, 1, {0, -1, 0, 0}},
      {{0, 0, 5, 1, 0, 5, 0, 1, 5}, 1, {0, 0, 1, -5}},
      {{0, 0, 0, 1, 1, 1, 2, 2, 2}, -1, {0, 0, 0, 0}},
      {{1, 1, 1, 1, 1, 1, 1, 1, 1}, -1, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    float co[4];
    EXPECT_EQ(points_to_coefficients(c.pts, co), c.result);
    // Collinear or coincident points give -1, and the coefficients are then not compared.
    if (c.result == 1) {
      for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(co[k], c.co[k]) << k;
    }
  }
}

TEST_F(PartDims, DimensionalityCases) {
  struct Case {
    const char* what;
    float lift;       // z added to one node that is not among the plane's first three
    bool add_hexa;
    bool bars_only;
    // Expected codes: 0 when there are volume elements, 1 for flat or line-only parts, 2 for
    // surfaces out of plane. The two small tilts bracket the flatness tolerance between 0.0005 and
    // 0.002.
    int expect;
  } cases[] = {
      {"flat at z = 5", 0.0f, false, false, 1},
      {"tilted by 0.002", 0.002f, false, false, 2},
      {"tilted by 0.0005", 0.0005f, false, false, 1},
      {"one hexa among surfaces", 0.5f, true, false, 0},
      {"bars only, not planar", 3.0f, false, true, 1},
  };
  for (const Case& c : cases) {
    corvexa_test::reset_part_store();
    int slot = add_patch(1, 3, 2, 5.0f, true);
    PART* p = Parts[slot];
    p->coords[2][p->nnode] += c.lift;
    if (c.add_hexa) {
      inpart_alloc(slot, ELECON, Hex08, 1, 8, 1);
      // Nodes 1 to 8 all lie at z = 5, so this hexa has no volume. The expected 0 comes from the
      // element being present, not from its shape.
      for (int k = 0; k < 8; ++k) p->ele_con[Hex08][0][k] = k + 1;
      p->ne[Hex08] = 1;
    }
    if (c.bars_only) {
      // Setting the count to 0 is enough to drop the triangles; their rows stay allocated.
      p->ne[Tri03] = 0;
      inpart_alloc(slot, ELECON, Bar02, 2, 2, 1);
      p->ele_con[Bar02][0][0] = 1, p->ele_con[Bar02][0][1] = 2;
      p->ele_con[Bar02][1][0] = 2, p->ele_con[Bar02][1][1] = p->nnode;
      p->ne[Bar02] = 2;
    }
    // No case expects -7, so a set_twod that left the code unwritten would fail.
    p->twod = -7;
    set_twod(slot);
    EXPECT_EQ(p->twod, c.expect) << c.what;
  }
  // With the model-wide flat flag set, a part without volume elements is flat without a plane test.
  {
    corvexa_test::reset_part_store();
    int slot = add_patch(1, 2, 2, 0.0f);
    // Node 5 is the centre of the 3 x 3 nodes. Lifting it makes the surface clearly non-flat, so
    // the same part gives 1 with the flag set and 2 without it.
    Parts[slot]->coords[2][5] = 4.0f;
    Zomp2d = 1;
    set_twod(slot);
    EXPECT_EQ(Parts[slot]->twod, 1);
    Zomp2d = 0;
    set_twod(slot);
    EXPECT_EQ(Parts[slot]->twod, 2);
  }
  // Collinear first nodes: the plane comes from node 1 and a later pair.
  corvexa_test::reset_part_store();
  // Nodes 1 to 4 lie on y = 0; node 5 at (0, 1) is the first one off that line.
  int slot = add_patch(1, 3, 1, 0.0f);
  set_twod(slot);
  EXPECT_EQ(Parts[slot]->twod, 1);
}

TEST_F(PartDims, StructuredSpanningDirections) {
  struct Case {
    int range[3][3];
    // d0 and d1 are the directions whose range spans more than one node, padded with -1. In the
    // first case j runs from 0 to 0, leaving 0 and 2. A block spanning three directions gets -1
    // twice.
    int twod, d0, d1;
  } cases[] = {
      {{{0, 9, 1}, {0, 0, 1}, {0, 4, 1}}, 1, 0, 2},   // flat surface at y = 0: final code 1
      {{{0, 0, 1}, {0, 0, 1}, {0, 4, 1}}, 1, 2, -1},  // a line along k
      {{{0, 2, 1}, {0, 2, 1}, {0, 2, 1}}, 0, -1, -1},
  };
  for (const Case& c : cases) {
    corvexa_test::reset_part_store();
    int slot = add_block_part(1, c.range, 1);
    ASSERT_GE(slot, 0);
    set_twod(slot);
    EXPECT_EQ(Parts[slot]->twod, c.twod);
    EXPECT_EQ(Parts[slot]->d2_dirs[0], c.d0);
    EXPECT_EQ(Parts[slot]->d2_dirs[1], c.d1);
  }
  corvexa_test::reset_part_store();
  int one[3][3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  int slot = add_block_part(1, one, 1);
  Parts[slot]->twod = 2;
  Parts[slot]->d2_dirs[0] = 5;
  set_d2_dirs(slot);
  EXPECT_EQ(Parts[slot]->twod, 2) << "a single-node block keeps its code";
  EXPECT_EQ(Parts[slot]->d2_dirs[0], 5);
}

TEST_F(PartDims, UndefinedElementsGoAndEveryRowArrayStaysAligned) {
  int slot = add_patch(3, 4, 1, 0.0f);  // 4 quads
  PART* p = Parts[slot];
  int ve = corvexa_test::add_file_var("cut", SCALAR, PER_ELEM);
  int vother = corvexa_test::add_file_var("other", VECTOR, PER_ELEM);
  ASSERT_GT(ve, 0);
  ASSERT_GT(vother, 0);
  Vars[ve]->active = 1;
  Vars[vother]->active = 1;
  ASSERT_EQ(inpvar_alloc(slot, 0, ve, PER_ELEM, 1), 1);
  ASSERT_EQ(inpvar_alloc(slot, 0, vother, PER_ELEM, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, ELEID, Qua04, 4, 0, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, ELEMAPC, Qua04, 4, 4, 1), 1);
  for (int e = 0; e < 4; ++e) {
    // Each stored value encodes its original row, so a row array that was not shifted with the
    // others shows up in the checks below.
    p->eleid[Qua04][e] = 100 + e;
    // The side comes first and the element second here, unlike ele_con, so removal has to close
    // the gap within each side.
    p->ele_map_c[Qua04][0][e] = 10 + e;
    p->va[ve]->re->e[Qua04][e][0] = (e == 1) ? Undef_value : static_cast<float>(e);
    for (int c = 0; c < 3; ++c) p->va[vother]->re->e[Qua04][e][c] = static_cast<float>(e * 10 + c);
  }
  // Set so that the clearing can be seen: removing a row renumbers the elements behind it, which
  // leaves an element map out of date.
  p->map_built = 1;
  EXPECT_EQ(set_def_undef(slot, ve), 1);
  EXPECT_EQ(p->va[ve]->defined, 1);
  eliminate_undefined_elements(slot, ve);
  ASSERT_EQ(p->ne[Qua04], 3);
  const int kept[3] = {0, 2, 3};
  for (int r = 0; r < 3; ++r) {
    // Row 1 must now hold old element 2: first node 3, id 102, map entry 12.
    int e = kept[r];
    EXPECT_EQ(p->ele_con[Qua04][r][0], 1 + e);
    EXPECT_EQ(p->eleid[Qua04][r], 100 + e);
    EXPECT_EQ(p->ele_map_c[Qua04][0][r], 10 + e);
    EXPECT_EQ(p->va[ve]->re->e[Qua04][r][0], static_cast<float>(e));
    EXPECT_EQ(p->va[vother]->re->e[Qua04][r][2], static_cast<float>(e * 10 + 2));
  }
  EXPECT_EQ(p->va[ve]->undef, 0);
  EXPECT_EQ(p->map_built, 0);
  // All values undefined: the defined flag is 0 and nothing is removed.
  for (int e = 0; e < 3; ++e) p->va[ve]->re->e[Qua04][e][0] = Undef_value;
  EXPECT_EQ(set_def_undef(slot, ve), 1);
  // With no defined value left, the removal does nothing, so the part keeps its 3 rows instead of
  // becoming empty.
  EXPECT_EQ(p->va[ve]->defined, 0);
  eliminate_undefined_elements(slot, ve);
  EXPECT_EQ(p->ne[Qua04], 3);
}

TEST_F(PartDims, PartListCull) {
  int a = add_test_part(1, 1), b = add_test_part(2, 1), c = add_test_part(3, 1);
  Parts[a]->part_kind = 12;
  Parts[b]->part_kind = 12;
  Parts[c]->part_kind = 0;
  int list[3] = {1, 2, 3};
  int n = 3;
  // Parts 1 and 2 have kind 12 and are dropped. Part 3 moves to the front, and the places freed
  // behind it are filled with -1.
  EXPECT_EQ(cull_from_ext_plist(&n, list, 1, 12), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(list[0], 3);
  EXPECT_EQ(list[1], -1);
  // None of these numbers names a stored part, and such entries are dropped as well.
  int unknown[3] = {40, 5000, -2};
  n = 3;
  cull_from_ext_plist(&n, unknown, 1, 12);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(unknown[0], -1);
  EXPECT_EQ(unknown[2], -1);
}

TEST_F(PartDims, OrderingMakesAPatchAgree) {
  for (bool triangles : {false, true}) {
    corvexa_test::reset_part_store();
    int slot = add_patch(7, 6, 5, 0.0f, triangles);
    PART* p = Parts[slot];
    int t = triangles ? Tri03 : Qua04;
    // The fixed seed repeats the same flips on each run.
    std::mt19937 rng(12345);
    for (int e = 0; e < p->ne[t]; ++e)
      if (rng() & 1) flip_2d_element_order(e, t, slot);
    // Read after the flips, because element 0 may itself have been flipped and the others are
    // brought into line with it as it stands.
    double seed_sign = normal_z(p, t, 0) > 0 ? 1 : -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(order_2d_part(slot), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "All 2D elements reordered for part 7\n");
    for (int e = 0; e < p->ne[t]; ++e) EXPECT_GT(normal_z(p, t, e) * seed_sign, 0) << "element " << e;
  }
}

TEST_F(PartDims, OrderingStopsAtTheSeedPortion) {
  int slot = add_patch(8, 5, 2, 0.0f);  // 10 quads
  PART* p = Parts[slot];
  // A second patch of 6 quads on nodes of its own.
  int base = p->nnode;
  int nnode = base + 4 * 3;
  p->nnode = nnode;
  // The last argument is 0 here, where add_patch passes 1: the first patch's coordinates and its
  // 10 rows must survive the growth.
  inpart_alloc(slot, PCOORD, 0, 3, nnode + 1, 0);
  inpart_alloc(slot, ELECON, Qua04, 16, 4, 0);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 4; ++i) {
      int n = base + 1 + i + j * 4;
      p->coords[0][n] = static_cast<float>(i + 20);
      p->coords[1][n] = static_cast<float>(j);
      p->coords[2][n] = 0;
    }
  int e = 10;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) {
      int a = base + 1 + i + j * 4;
      // This patch has 4 nodes to a row, so the first cell, with base = 18, is 19, 20, 24, 23,
      // counterclockwise again.
      int r[4] = {a, a + 1, a + 5, a + 4};
      std::copy(r, r + 4, p->ele_con[Qua04][e++]);
    }
  p->ne[Qua04] = 16;
  // Element 12 belongs to the second patch and element 3 to the seed's. Only element 3 can be
  // reached from element 0 through shared nodes, so only it is turned back.
  flip_2d_element_order(12, Qua04, slot);
  flip_2d_element_order(3, Qua04, slot);
  testing::internal::CaptureStdout();
  EXPECT_EQ(order_2d_part(slot), 0);
  // The count covers the whole second patch, not just its one flipped quad.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "6 elements in non-contiguous portions of part 8 not reordered\n");
  EXPECT_GT(normal_z(p, Qua04, 3), 0);
  EXPECT_LT(normal_z(p, Qua04, 12), 0) << "the second patch keeps its orders";
  // Structured parts and missing parts are left alone.
  EXPECT_EQ(order_2d_part(-1), 5);
}

TEST_F(PartDims, FlipOfTria6MovesMidSidesAndSides) {
  int slot = add_test_part(4, 6);
  PART* p = Parts[slot];
  inpart_alloc(slot, ELECON, Tri06, 1, 6, 1);
  inpart_alloc(slot, ELEMAPC, Tri06, 3, 1, 1);
  inpart_alloc(slot, ELEMAPT, Tri06, 3, 1, 1);
  for (int k = 0; k < 6; ++k) p->ele_con[Tri06][0][k] = k + 1;
  for (int s = 0; s < 3; ++s) p->ele_map_c[Tri06][s][0] = 10 + s;
  p->ne[Tri06] = 1;
  flip_2d_element_order(0, Tri06, slot);
  // Corners 2 and 3 swap, and each mid-side node follows its edge. The first edge is now 1-3,
  // whose middle is node 6, so the old side 2 becomes side 0 and its map entry 12 moves there.
  EXPECT_EQ(std::vector<int>(p->ele_con[Tri06][0], p->ele_con[Tri06][0] + 6), (std::vector<int>{1, 3, 2, 6, 5, 4}));
  EXPECT_EQ(p->ele_map_c[Tri06][0][0], 12);
  EXPECT_EQ(p->ele_map_c[Tri06][1][0], 11);
  EXPECT_EQ(p->ele_map_c[Tri06][2][0], 10);
}

TEST_F(PartDims, CoincidentNodesMerge) {
  int slot = add_patch(5, 1, 1, 0.0f);
  PART* p = Parts[slot];
  p->coords[0][2] = p->coords[0][1];  // node 2 on node 1
  // The call takes the part number 5, not the slot. The quad 1, 2, 4, 3 becomes 1, 1, 4, 3; only
  // the connectivity changes, and node 2 stays in the part.
  EXPECT_EQ(rm_shared_coords_in_part_conn(5, 0.0f), 1);
  EXPECT_EQ(p->ele_con[Qua04][0][1], 1);
  EXPECT_EQ(p->nnode, 4);
}

TEST_F(PartDims, NodalZeroFill) {
  int slot = add_patch(6, 2, 1, 0.0f);
  PART* p = Parts[slot];
  int vs = corvexa_test::add_file_var("s", SCALAR, PER_NODE);
  int vv = corvexa_test::add_file_var("v", VECTOR, PER_NODE);
  // Nothing was allocated for these variables, so the first calls must create the storage. The
  // second calls must clear values already in it.
  scalar_zero(p, vs);
  vector_zero(p, vv);
  ASSERT_NE(p->va[vs], nullptr);
  ASSERT_NE(p->va[vv], nullptr);
  p->va[vs]->rn->v[3] = 7.0f;
  // Vectors are stored three floats to a node, so this is the z component of node 6, at index 20.
  p->va[vv]->rn->v[3 * 6 + 2] = 9.0f;
  scalar_zero(p, vs);
  vector_zero(p, vv);
  for (int n = 0; n <= p->nnode; ++n) {
    EXPECT_EQ(p->va[vs]->rn->v[n], 0.0f);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(p->va[vv]->rn->v[3 * n + c], 0.0f);
  }
  // A per-element variable does not fit the nodal fill, which reports it on stderr.
  int ve = corvexa_test::add_file_var("e", SCALAR, PER_ELEM);
  testing::internal::CaptureStderr();
  scalar_zero(p, ve);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("scalar_zero()\n"), std::string::npos);
}

// A variable whose per-element storage on the part is older and shorter than the part's rows
// (left by an earlier build of the part) has only its own rows moved.
TEST_F(PartDims, UndefinedElementRemovalStaysWithinEveryVariablesRows) {
  int slot = add_patch(4, 1, 1, 0.0f);  // 1 quad
  PART* p = Parts[slot];
  int vold = corvexa_test::add_file_var("old", VECTOR, PER_ELEM);
  int vcut = corvexa_test::add_file_var("cut", SCALAR, PER_ELEM);
  Vars[vold]->active = 1;
  Vars[vcut]->active = 1;
  // Allocated while the part has one quad, so this storage keeps a single row after the rebuild
  // below.
  ASSERT_EQ(inpvar_alloc(slot, 0, vold, PER_ELEM, 1), 1);  // one row
  p->va[vold]->re->e[Qua04][0][0] = 42.0f;
  // The part is rebuilt with 200 quads; only the cut variable is allocated for them.
  const int n = 200;
  ASSERT_EQ(inpart_alloc(slot, ELECON, Qua04, n, 4, 1), 1);
  for (int e = 0; e < n; ++e)
    for (int m = 0; m < 4; ++m) p->ele_con[Qua04][e][m] = 1 + m;
  p->ne[Qua04] = n;
  ASSERT_EQ(inpvar_alloc(slot, 0, vcut, PER_ELEM, 1), 1);
  ASSERT_EQ(Palloc[slot]->num_elems_va[Qua04][vold], 1);
  // Only row 0 is undefined, so each later row moves down by one. For the old variable that would
  // mean reading a row 1 it does not have, over the 42 in row 0.
  for (int e = 0; e < n; ++e) p->va[vcut]->re->e[Qua04][e][0] = (e == 0) ? Undef_value : static_cast<float>(e);
  // The scan of the old storage sees its one row.
  EXPECT_EQ(set_def_undef(slot, vold), 0);
  EXPECT_EQ(p->va[vold]->defined, 1);
  EXPECT_EQ(set_def_undef(slot, vcut), 1);
  eliminate_undefined_elements(slot, vcut);
  ASSERT_EQ(p->ne[Qua04], n - 1);
  for (int r = 0; r < n - 1; ++r) EXPECT_EQ(p->va[vcut]->re->e[Qua04][r][0], static_cast<float>(r + 1));
  EXPECT_EQ(p->va[vold]->re->e[Qua04][0][0], 42.0f) << "no row of the old storage was moved onto it";
}
