// Box clip on in-process parts.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "clip/box.h"
#include "clipfixture.h"
#include "hexgrid.h"
#include "meshfixture.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "server/flags.h"

using namespace corvexa_test;

namespace {

// Differs from the parent ids used in these tests, so a build cannot replace one of its own
// parents.
constexpr int BOX_ID = 42;

// Part_cross maps a part id to its slot, with -1 for no part. The lookup is repeated on each call
// and gives null until a box has been built.
PART* box_part() { return Part_cross[BOX_ID] == -1 ? nullptr : Parts[Part_cross[BOX_ID]]; }
int box_slot() { return Part_cross[BOX_ID]; }

void build(std::vector<int> parents, std::array<float, 3> p0, std::array<float, 3> p1, int inside, int realtime = 0,
           int var = 0) {
  build_box_part(static_cast<int>(parents.size()), parents.data(), BOX_ID, p0.data(), p1.data(), inside, realtime,
                 var);
}

// An undefined coordinate leaves that side of the box without a limit, so two such corners enclose
// all of space.
std::array<float, 3> open3() { return {Undef_value, Undef_value, Undef_value}; }

using BoxTest = ClipTest;

TEST_F(BoxTest, AllOpenBoxTakesEverythingInsideAndNothingOutside) {
  make_clip_block(1, 2, 2, 1, {0, 0, 0});
  int m = add_mixed_part(2);  // tria3, quad4 and an n-sided element
  ASSERT_GE(m, 0);
  build({1, 2}, open3(), open3(), 1);
  PART* b = box_part();
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->description, "Clip_box");
  EXPECT_EQ(b->part_kind, 25);
  EXPECT_EQ(b->ne[Hex08], 4);
  EXPECT_EQ(b->ne[Tri03], 1);
  EXPECT_EQ(b->ne[Qua04], 1);
  EXPECT_EQ(b->ne[Nsided], 0);
  // The block has 3 x 3 x 2 = 18 nodes, and the triangle and quad use 5 of the mixed part's nodes.
  EXPECT_EQ(b->nnode, 18 + 5);  // the n-sided element's own node is not used
  EXPECT_EQ(b->twod, 0);
  build({1, 2}, open3(), open3(), 0);
  // Nothing lies outside an unlimited box. The part is emptied but not removed, and b still points
  // to it after the rebuild.
  EXPECT_EQ(b->nnode, 0);
  for (int t = 0; t < DEFINED_TYPES; ++t) EXPECT_EQ(b->ne[t], 0);
}

TEST_F(BoxTest, BoundsAndModes) {
  make_clip_block(1, 2, 1, 1, {0, 0, 0});  // x 0..2
  struct Case {
    std::array<float, 3> p0, p1;
    int inside;
    int hexes, nodes;
  } cases[] = {
      // Zero-thickness slab at x = 1: no element, the four nodes on it.
      {{1, Undef_value, Undef_value}, {1, Undef_value, Undef_value}, 1, 0, 4},
      // Corners in either order; the first cell only.
      {{1, 1, 1}, {-1, -1, -1}, 1, 1, 8},
      {{-1, -1, -1}, {1, 1, 1}, 1, 1, 8},
      // Open below x: everything up to x = 1.
      {{Undef_value, -5, -5}, {1.5f, 5, 5}, 1, 1, 8},
      // A box in the middle spans both cells: neither is taken in either mode; inside falls back
      // to the nodes it holds, outside to the nodes beyond it.
      {{0.5f, -1, -1}, {1.5f, 2, 2}, 1, 0, 4},
      {{0.5f, -1, -1}, {1.5f, 2, 2}, 0, 0, 8},
      // Outside mode takes a cell wholly outside.
      {{1.5f, -1, -1}, {3, 2, 2}, 0, 1, 8},
  };
  for (const Case& k : cases) {
    // The cells cover x 0..1 and 1..2, with four nodes each at x = 0, 1 and 2. Bounds are
    // inclusive: a box ending at x = 1 holds the whole first cell. For 0.5..1.5 both cells have
    // nodes on either side, so inside keeps the 4 nodes at x = 1 and outside the 8 at x = 0 and 2.
    build({1}, k.p0, k.p1, k.inside);
    EXPECT_EQ(box_part()->ne[Hex08], k.hexes) << k.p0[0] << " " << k.p1[0] << " " << k.inside;
    EXPECT_EQ(box_part()->nnode, k.nodes) << k.p0[0] << " " << k.p1[0] << " " << k.inside;
  }
}

// The bar runs from x = -1 to 3 through a box covering 0 to 2. It counts as outside because both
// its end nodes are, although its middle crosses the box: nodes decide, not the geometry between
// them.
TEST_F(BoxTest, OutsideModeTakesAnElementSpanningTheBox) {
  int s = make_elem_part(1, 2, Bar02, {{1, 2}});
  PART* p = Parts[s];
  // Three entries per axis for two nodes, since node numbers start at 1 and entry 0 is unused.
  ASSERT_EQ(inpart_alloc(s, PCOORD, 0, 3, 3, 1), 1);
  p->coords[0][1] = -1;
  p->coords[0][2] = 3;
  build({1}, {0, -1, -1}, {2, 1, 1}, 0);
  EXPECT_EQ(box_part()->ne[Bar02], 1);
  EXPECT_EQ(box_part()->nnode, 2);
}

TEST_F(BoxTest, StructuredCellsBecomeElementsAndBlankedCellsStayOut) {
  const int range[3][3] = {{0, 2, 1}, {0, 2, 1}, {0, 2, 1}};
  int s = add_blanked_block(1, range, {1, 2, 4, 5, 10, 11, 13, 14});  // the corner cell's nodes
  ASSERT_GE(s, 0);
  int usable = 0, nodes[8];
  for (int cell = 0; cell < Parts[s]->ncells; ++cell) usable += structured_cell_nodes(s, Hex08, cell, nodes, 0) == 1;
  // Makes sure that blanking removed at least one cell; without that the count comparison below
  // would prove nothing about blanked cells.
  ASSERT_LT(usable, Parts[s]->ncells);
  build({1}, open3(), open3(), 1);
  PART* b = box_part();
  EXPECT_EQ(b->structure, 0);
  EXPECT_EQ(b->ne[Hex08], usable);
  // The first usable cell's nodes, renumbered in increasing parent order.
  int cell = 0;
  while (structured_cell_nodes(s, Hex08, cell, nodes, 0) != 1) ++cell;
  for (int k = 0; k < 8; ++k) {
    // The box has its own node numbers, so coordinates are compared instead. The nodes array still
    // holds the cell at which the search stopped.
    int n = b->ele_con[Hex08][0][k];
    for (int a = 0; a < 3; ++a) EXPECT_EQ(b->coords[a][n], Parts[s]->coords[a][nodes[k]]);
  }
}

TEST_F(BoxTest, ParentsKeepTheirOwnNodesAndIdsOrMinusOne) {
  int a = make_clip_block(1, 1, 1, 1, {0, 0, 0});
  make_clip_block(2, 1, 1, 1, {0, 0, 0});  // coincides with the first
  // Only the first block gets ids: 9 entries for nodes 1 to 8, but a single one for the element,
  // which counts from 0.
  ASSERT_EQ(inpart_alloc(a, NODEID, 0, 9, 0, 1), 1);
  ASSERT_EQ(inpart_alloc(a, ELEID, Hex08, 1, 0, 1), 1);
  for (int n = 1; n <= 8; ++n) Parts[a]->nodeid[n] = 100 + n;
  Parts[a]->eleid[Hex08][0] = 77;
  build({1, 2}, open3(), open3(), 1);
  PART* b = box_part();
  // Coinciding nodes of different parents are not merged: 8 + 8 = 16.
  ASSERT_EQ(b->nnode, 16);
  ASSERT_EQ(b->ne[Hex08], 2);
  ASSERT_NE(b->nodeid, nullptr);
  EXPECT_EQ(b->nodeid[1], 101);
  EXPECT_EQ(b->nodeid[9], -1);
  EXPECT_EQ(b->eleid[Hex08][0], 77);
  EXPECT_EQ(b->eleid[Hex08][1], -1);
  // The second parent's nodes follow the first's 8, so its node 1 becomes node 9.
  EXPECT_EQ(b->ele_con[Hex08][1][0], 9);
  // Ids the file says to ignore are not kept.
  Ignore_node = 1;
  Ignore_element = 1;
  build({1, 2}, open3(), open3(), 1);
  EXPECT_EQ(box_part()->nodeid, nullptr);
  EXPECT_EQ(box_part()->eleid[Hex08], nullptr);
}

TEST_F(BoxTest, ValuesFollowTheOneTransferRule) {
  int a = make_clip_block(1, 1, 1, 1, {0, 0, 0});
  int c = make_clip_block(2, 1, 1, 1, {2, 0, 0});
  // Each axis has its own decimal place, so a swapped coordinate would show in the value: (1, 1,
  // 1) gives 1 + 10 + 100 = 111, plus the component.
  int nv = add_node_var(a, VECTOR, [](float x, float y, float z, int k) { return x + 10 * y + 100 * z + k; }, true);
  int ev = add_elem_var(a, TENSOR, [](int, int k) { return 1.0f + k; });
  build({1, 2}, open3(), open3(), 1);
  PART* b = box_part();
  int s = box_slot();
  ASSERT_EQ(b->nnode, 16);
  // Node 8 of the first block is (1, 1, 1).
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(node_value(s, nv, 8, k), 111.0f + k);
    // The second value array, in, is carried over with the same layout as rn; here it holds the
    // negated values.
    EXPECT_EQ(b->va[nv]->in->v[8 * 3 + k], -(111.0f + k));
    // Node 9 comes from the second block, which does not have the variable, so its values are
    // undefined rather than 0.
    EXPECT_EQ(node_value(s, nv, 9, k), Undef_value);
  }
  for (int k = 0; k < 6; ++k) EXPECT_EQ(elem_value(s, ev, Hex08, 0, k), 1.0f + k);
  // The source supplies six tensor components; the remaining three places are filled with 0.
  for (int k = 6; k < 9; ++k) EXPECT_EQ(elem_value(s, ev, Hex08, 0, k), 0.0f);
  EXPECT_EQ(elem_value(s, ev, Hex08, 1, 0), Undef_value);
  // One parent without the variable is enough to set undef, while the result as a whole still
  // counts as defined.
  EXPECT_EQ(b->va[nv]->undef, 1);
  EXPECT_EQ(b->va[ev]->undef, 1);
  EXPECT_EQ(b->va[ev]->defined, 1);
  (void)c;
}

TEST_F(BoxTest, RealtimeCarriesOneVariableAndKeepsTheDimensionality) {
  int a = make_clip_block(1, 1, 1, 1, {0, 0, 0});
  int v1 = add_node_var(a, SCALAR, [](float x, float, float, int) { return x; });
  int v2 = add_elem_var(a, SCALAR, [](int, int) { return 2.0f; });
  build({1}, open3(), open3(), 1);
  EXPECT_EQ(box_part()->twod, 0);
  EXPECT_EQ(box_part()->va[v2]->defined, 1);
  build({1}, open3(), open3(), 1, 1, v1);
  PART* b = box_part();
  EXPECT_EQ(b->twod, 1);
  EXPECT_EQ(b->va[v1]->defined, 1);
  // v2 was defined by the full build before; the realtime build keeps its entry but marks it as
  // not defined, so its old values must not be used.
  EXPECT_EQ(b->va[v2]->defined, 0);
}

TEST_F(BoxTest, NoExistingParentBuildsNothing) {
  build({5}, open3(), open3(), 1);
  EXPECT_EQ(Part_cross[BOX_ID], -1);
  make_clip_block(1, 1, 1, 1, {0, 0, 0});
  build({1}, open3(), open3(), 1);
  // With no existing parent the earlier box is left as it was, neither emptied nor removed, so its
  // one hexahedron remains.
  build({5, 6}, open3(), open3(), 0);
  EXPECT_EQ(box_part()->ne[Hex08], 1);
}

}  // namespace
