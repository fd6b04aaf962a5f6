// Elevated surfaces on in-process quad sheets.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "calc/compval.h"
#include "calcfixture.h"
#include "clipfixture.h"
#include "derived/elev_surf.h"
#include "hexgrid.h"
#include "linkpair.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/flags.h"

using namespace corvexa_test;

namespace {

// The part number used for results: it goes out as the id of requests and indexes Part_cross and
// How_computed_parts when results are checked.
constexpr int ELEV = 50;

// A 2 x 2 quad sheet over [x0, x0 + 2] x [1, 3] in z = 0, nodes counter-clockwise seen from +z.
int make_sheet(int client, float x0) {
  std::vector<std::vector<int>> rows;
  // Node numbers are 1-based with i fastest, three to a row, so node(1, 1) = 1 + 1 + 3 = 5 is the
  // centre and the first cell is 1, 2, 5, 4.
  auto node = [](int i, int j) { return 1 + i + 3 * j; };
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) rows.push_back({node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)});
  int slot = make_elem_part(client, 9, Qua04, rows);
  // Ten entries per axis hold nine nodes because index 0 stays unused.
  if (slot < 0 || inpart_alloc(slot, PCOORD, 0, 3, 10, 1) != 1) return -1;
  Parts[slot]->twod = 1;  // flat, as set_twod gives it
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      Parts[slot]->coords[0][node(i, j)] = x0 + static_cast<float>(i);
      Parts[slot]->coords[1][node(i, j)] = 1.0f + static_cast<float>(j);
    }
  return slot;
}

// The tests assert exact global counts such as Numparts and Numcompp, so calculation state is
// reset on both sides of a test, inside the base class's own setup and teardown.
class ElevTest : public ClipTest {
 protected:
  void SetUp() override {
    ClipTest::SetUp();
    reset_calc_state();
  }
  void TearDown() override {
    reset_calc_state();
    ClipTest::TearDown();
  }
  // Sends a whole request, then runs the handler in this same thread and reads its reply, so the
  // words must be queued before elev_surf_comm. Order: source, variable, wall flag, flag keeping
  // the surface beside the walls; direction x, y, z, scale, offset; parent count, parents, id.
  int command(LinkPair& link, const std::vector<int>& ints, const std::vector<float>& floats,
              const std::vector<int>& parents, int id) {
    for (int v : ints) link.send_int(v);
    for (float f : floats) link.send_float(f);
    link.send_int(static_cast<int>(parents.size()));
    link.send_ints(parents);
    link.send_int(id);
    elev_surf_comm();
    return link.recv_int();
  }
};

// Looks the part up afresh on each call and gives null while the number has no slot, so it can
// also check that nothing was made.
PART* elev() { return Part_cross[ELEV] < 0 ? nullptr : Parts[Part_cross[ELEV]]; }

// Seeds both bounds from node 1, so the part needs at least one node.
void extents(const PART* p, int axis, float* lo, float* hi) {
  *lo = *hi = p->coords[axis][1];
  for (int n = 1; n <= p->nnode; ++n) {
    *lo = std::min(*lo, p->coords[axis][n]);
    *hi = std::max(*hi, p->coords[axis][n]);
  }
}

TEST_F(ElevTest, ScalarLiftsTheSheetAlongItsNormal) {
  int s = make_sheet(1, 1.0f);
  int v = add_node_var(s, SCALAR, [](float, float, float, int) { return 2.0f; });
  LinkPair link;
  ASSERT_TRUE(link.ok());
  // The zero direction goes with a lift along the sheet's +z normal: value 2.0 times scale 0.5
  // puts the nodes at z = 1.0.
  EXPECT_EQ(command(link, {0, v, 0, 0}, {0, 0, 0, 0.5f, 0}, {1}, ELEV), 1);
  EXPECT_TRUE(link.drained());
  PART* e = elev();
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->description, "elevated_surface");
  EXPECT_EQ(e->part_kind, ELEV_PART_KIND);
  EXPECT_EQ(e->nnode, 9);
  EXPECT_EQ(e->ne[Qua04], 4);
  for (int n = 1; n <= 9; ++n) EXPECT_FLOAT_EQ(e->coords[2][n], 1.0f);
  EXPECT_EQ(node_value(Part_cross[ELEV], v, 5, 0), 2.0f);
  const CPART_DEF* d = How_computed_parts[ELEV];
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->w[0], ELEV_PART_KIND);
  EXPECT_EQ(d->w[1], 1);
  EXPECT_EQ(d->parents[0], 1);
  EXPECT_EQ(d->w[5], v);
  EXPECT_EQ(cpart_float(d, 17), 0.5f);
  EXPECT_EQ(Numcompp, 1);
  // An offset that cancels the value leaves the sheet in place (rebuilt from the record's words).
  EXPECT_EQ(elev_surf(1, std::vector<int>{1}.data(), ELEV, 0, v, 0, 0, 0, 0, 0, 0.5f, -2.0f), 1);
  // The offset is added before scaling: 0.5 * (2.0 - 2.0) = 0. Added after scaling, it would give
  // 1.0 - 2.0 = -1.
  for (int n = 1; n <= 9; ++n) EXPECT_FLOAT_EQ(elev()->coords[2][n], 0.0f);
}

TEST_F(ElevTest, SourcesAndDirections) {
  int s = make_sheet(1, 1.0f);
  // The vector (3, 0, 4) has length 5 and z component 4, so the two readings can't be confused.
  int vec = add_node_var(s, VECTOR, [](float, float, float, int c) { return c == 0 ? 3.0f : c == 2 ? 4.0f : 0.0f; });
  struct Case {
    int source;
    // Picks the component to measure, not the way the node moves: the last case measures along x
    // and still expects the lift in z.
    float dir[3];
    float expect_node1;  // z of node 1 at (1, 1, 0), scale 1
  } cases[] = {
      {1, {0, 0, 0}, 5.0f},  // the vector's length
      {1, {0, 0, 1}, 4.0f},  // its z component
      {2, {1, 0, 0}, 1.0f},  // the node's own x
  };
  for (const Case& c : cases) {
    EXPECT_EQ(elev_surf(1, std::vector<int>{1}.data(), ELEV, c.source, vec, 0, 0, c.dir[0], c.dir[1], c.dir[2], 1.0f,
                        0.0f),
              1);
    EXPECT_FLOAT_EQ(elev()->coords[2][1], c.expect_node1) << c.source;
  }
}

TEST_F(ElevTest, WallsWithTheSurfaceInOnePart) {
  int s = make_sheet(1, 1.0f);
  int v = add_node_var(s, SCALAR, [](float, float, float, int) { return 2.0f; });
  EXPECT_EQ(elev_surf(1, std::vector<int>{1}.data(), ELEV, 0, v, 1, 1, 0, 0, 0, 0.5f, 0), 1);
  PART* e = elev();
  // The 2 x 2 sheet has 8 border edges with one wall on each, plus its 4 lifted quads.
  ASSERT_EQ(e->ne[Qua04], 12);
  EXPECT_EQ(e->nnode, 18);
  float lo, hi;
  extents(e, 0, &lo, &hi);
  EXPECT_EQ(lo, 1.0f);
  EXPECT_EQ(hi, 3.0f);
  extents(e, 1, &lo, &hi);
  EXPECT_EQ(lo, 1.0f);
  EXPECT_EQ(hi, 3.0f);
  extents(e, 2, &lo, &hi);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 1.0f);
  // Every wall joins two lifted nodes to two unlifted ones.
  for (int w = 4; w < 12; ++w) {
    // Elements count from 0 while nodes count from 1; the lifted quads fill 0 to 3 and the walls
    // follow.
    const int32_t* q = e->ele_con[Qua04][w];
    EXPECT_EQ(e->coords[2][q[0]], 1.0f);
    EXPECT_EQ(e->coords[2][q[1]], 1.0f);
    EXPECT_EQ(e->coords[2][q[2]], 0.0f);
    EXPECT_EQ(e->coords[2][q[3]], 0.0f);
  }
}

TEST_F(ElevTest, WallsAloneOnTwoSheetsLeaveNoTemporaryPart) {
  int a = make_sheet(1, 1.0f);
  int b = make_sheet(2, 5.0f);
  int v = add_node_var(a, SCALAR, [](float, float, float, int) { return 2.0f; });
  ASSERT_TRUE(fill_node_var(b, v, [](float, float, float, int) { return 2.0f; }));
  LinkPair link;
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(command(link, {0, v, 1, 0}, {0, 0, 0, 0.5f, 0}, {1, 2}, ELEV), 1);
  PART* e = elev();
  ASSERT_NE(e, nullptr);
  // The sheets span x 1 to 3 and 5 to 7 and share no edge, so each gives 8 walls; the lifted quads
  // are left out.
  EXPECT_EQ(e->ne[Qua04], 16);
  EXPECT_EQ(e->ne[Tri03], 0);
  // Two sheets and the result; a leftover intermediate surface would make it 4.
  EXPECT_EQ(Numparts, 3);
}

TEST_F(ElevTest, RefusalsAndUndefinedValues) {
  make_hex_grid_part(3, 1, 1, 1);
  // A part of hexahedra as parent is an error, unlike absent parents below, which reply 1 yet
  // leave neither a part nor a record.
  EXPECT_EQ(elev_surf(1, std::vector<int>{3}.data(), ELEV, 0, 1, 0, 0, 0, 0, 0, 1, 0), -1);
  EXPECT_EQ(elev(), nullptr);
  LinkPair link;
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(command(link, {0, 1, 0, 0}, {0, 0, 0, 1, 0}, {7, 8}, ELEV), 1);  // no parent exists
  EXPECT_EQ(elev(), nullptr);
  EXPECT_EQ(How_computed_parts[ELEV], nullptr);
  // A parent count that disagrees with the array is refused.
  for (int v : {0, 1, 0, 0}) link.send_int(v);
  for (float f : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f}) link.send_float(f);
  link.send_int(3);
  link.send_ints({1});
  link.send_int(ELEV);
  elev_surf_comm();
  EXPECT_EQ(link.recv_int(), -1);
  // The refused request must still be read to its end, or leftover words would be taken for the
  // next command.
  EXPECT_TRUE(link.drained());

  int s = make_sheet(1, 1.0f);
  // Only node 1, at (1, 1), is undefined. It is a corner used by a single cell, so one of the four
  // quads drops out and 3 remain.
  int v = add_node_var(s, SCALAR, [](float x, float y, float, int) { return x == 1.0f && y == 1.0f ? Undef_value : 1.0f; });
  Vars[v]->undef = 1;
  Parts[s]->va[v]->undef = 1;
  EXPECT_EQ(elev_surf(1, std::vector<int>{1}.data(), ELEV, 0, v, 0, 0, 0, 0, 0, 1, 0), 1);
  EXPECT_EQ(elev()->ne[Qua04], 3);
}

}  // namespace
