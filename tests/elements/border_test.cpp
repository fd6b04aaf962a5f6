// Border build: single elements of every type, shared and repeated sides, the Better_Border
// pass, mixed parts, structured and iblanked blocks, rebuilds and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "derived/feature.h"
#include "elements/border.h"
#include "borderfixture.h"
#include "hexgrid.h"
#include "model/part.h"
#include "model/structured.h"
#include "partfixture.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/tempmem.h"
#include "server/threads.h"

using namespace corvexa_test;

namespace {

// The part store, Better_Border and Cx_alloc_fail_after are globals that outlive a test, so the
// fixture puts them back both before and after each one. A test may therefore leave a flag set or
// an assertion may end it early without changing the next test's border.
class Border : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_part_store();
    Better_Border = 0;
    Cx_alloc_fail_after = 0;
  }
  void TearDown() override {
    Better_Border = 0;
    Cx_alloc_fail_after = 0;
    reset_part_store();
  }
};

using Row = BorderRow;

// Corner cycle of a face row (corners lead every row).
std::vector<int> corner_cycle(const Row& r) {
  // Three corners for triangles, four for quads, two for anything else. Midside nodes of quadratic
  // faces are cut off. A row needs at least two nodes, so point rows must not be passed in.
  int nc = r.btype == Tri03 || r.btype == Tri06 ? 3 : r.btype == Qua04 || r.btype == Qua08 ? 4 : 2;
  return std::vector<int>(r.nodes.begin(), r.nodes.begin() + nc);
}

// A closed, consistently wound surface: every directed edge once, and its reverse once.
void expect_closed_and_consistent(const std::vector<Row>& rows) {
  // Counts directed corner edges. Triangle (1, 2, 3) adds 1->2, 2->3 and 3->1, and the face across
  // edge 1-2 must add 2->1. Two neighbours wound the same way would both add 1->2 and show up as a
  // count of 2; a hole shows up as an edge with no reverse.
  std::map<std::pair<int, int>, int> edges;
  for (const Row& r : rows) {
    std::vector<int> c = corner_cycle(r);
    for (size_t k = 0; k < c.size(); ++k) ++edges[{c[k], c[(k + 1) % c.size()]}];
  }
  for (const auto& [e, n] : edges) {
    EXPECT_EQ(n, 1) << e.first << "->" << e.second;
    auto back = edges.find({e.second, e.first});
    // The end() test comes first because back is dereferenced in the second half.
    EXPECT_TRUE(back != edges.end() && back->second == 1) << e.first << "->" << e.second << " has no reverse";
  }
}

std::vector<int> iota_row(int n) {
  std::vector<int> r;
  for (int k = 1; k <= n; ++k) r.push_back(k);
  return r;
}

}  // namespace

// One element numbered 1..n has no neighbour, so all its faces must survive. A Pen06 gives 2
// triangles and 3 quads, 5 rows in all, and since each node lies on some face the border map is
// the identity.
TEST_F(Border, EverySolidTypeGivesAClosedConsistentBorderOfItsFaces) {
  struct Case {
    int type;
    int tris, quads;  // expected border faces (linear or quadratic)
  };
  const Case cases[] = {{Tet04, 4, 0}, {Tet10, 4, 0}, {Pyr05, 4, 1}, {Pyr13, 4, 1}, {Pen06, 2, 3},
                        {Pen15, 2, 3}, {Hex08, 0, 6}, {Hex20, 0, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Canbe[c.type].name);
    // Every case builds part number 1 again, so the store is emptied first.
    reset_part_store();
    int slot = make_elem_part(1, Conmany[c.type], c.type, {iota_row(Conmany[c.type])});
    ASSERT_GE(slot, 0);
    create_border(slot);
    const PART* p = Parts[slot];
    // Faces take the order of their element: a Tet10 is counted under Tri06 and a Tet04 under
    // Tri03, so the flag picks which two counters to read.
    bool quadratic = c.type == Tet10 || c.type == Pyr13 || c.type == Pen15 || c.type == Hex20;
    EXPECT_EQ(p->nbord[quadratic ? Tri06 : Tri03], c.tris);
    EXPECT_EQ(p->nbord[quadratic ? Qua08 : Qua04], c.quads);
    EXPECT_EQ(border_count(slot), c.tris + c.quads);
    EXPECT_EQ(p->nbord_nodes, Conmany[c.type]);
    for (int k = 1; k <= p->nbord_nodes; ++k) EXPECT_EQ(p->border_map[k], k);
    std::vector<Row> rows = border_rows(slot);
    expect_closed_and_consistent(rows);
    for (const Row& r : rows) {
      EXPECT_EQ(r.ptype, c.type);
      // Parent elements are counted from 0 within their type, unlike node numbers, which start at
      // 1.
      EXPECT_EQ(r.pelem, 0);
    }
  }
}

// The cube is centred on the origin, so the centre of a face is itself an outward direction. The
// face normal is summed edge by edge from the corner order, and its dot product with that centre
// must be positive. A side listed as 3, 4, 8, 7 sums to (8, 0, 0) with centre (1, 0, 0), giving 8;
// listed backwards it would give -8.
TEST_F(Border, HexaFacesPointOutwardInTheReferenceNodeOrder) {
  // Reference positions of the hexa8 nodes.
  const double X[8][3] = {{-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1},
                          {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}};
  int slot = make_elem_part(1, 8, Hex08, {iota_row(8)});
  create_border(slot);
  std::vector<Row> rows = border_rows(slot);
  ASSERT_EQ(rows.size(), 6u);
  for (const Row& r : rows) {
    std::array<double, 3> n{0, 0, 0}, centre{0, 0, 0};
    for (size_t k = 0; k < 4; ++k) {
      // Row nodes are 1-based, the position table is 0-based.
      const double* a = X[r.nodes[k] - 1];
      const double* b = X[r.nodes[(k + 1) % 4] - 1];
      n[0] += (a[1] - b[1]) * (a[2] + b[2]);
      n[1] += (a[2] - b[2]) * (a[0] + b[0]);
      n[2] += (a[0] - b[0]) * (a[1] + b[1]);
      for (int d = 0; d < 3; ++d) centre[static_cast<size_t>(d)] += a[d] / 4;
    }
    EXPECT_GT(n[0] * centre[0] + n[1] * centre[1] + n[2] * centre[2], 0.0);
  }
}

// Pins the winding difference between Pyr05 and Pyr13: reversing each face of the first must give
// exactly the faces of the second. Code that relies on one sense for both orders would break here.
TEST_F(Border, PyramidsOfBothOrdersRunOppositeWays) {
  int s5 = make_elem_part(1, 5, Pyr05, {iota_row(5)});
  int s13 = make_elem_part(2, 13, Pyr13, {iota_row(13)});
  create_border(s5);
  create_border(s13);
  std::vector<Row> a = border_rows(s5), b = border_rows(s13);
  ASSERT_EQ(a.size(), 5u);
  ASSERT_EQ(b.size(), 5u);
  // Same faces, as corner cycles of the opposite sense.
  std::set<std::vector<int>> rev5, fwd13;
  // Rotates the smallest node to the front, which removes the arbitrary starting corner but keeps
  // the direction. The reverse of (1, 2, 3, 4) is (4, 3, 2, 1) and becomes (1, 4, 3, 2), still
  // distinct from the forward cycle.
  auto canon = [](std::vector<int> c) {
    std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
    return c;
  };
  for (const Row& r : a) {
    std::vector<int> c = corner_cycle(r);
    std::reverse(c.begin(), c.end());
    rev5.insert(canon(c));
  }
  for (const Row& r : b) fwd13.insert(canon(corner_cycle(r)));
  EXPECT_EQ(rev5, fwd13);
  EXPECT_EQ(Parts[s5]->nbord[Qua04], 1);
  EXPECT_EQ(Parts[s13]->nbord[Qua08], 1);
}

// Two hexahedra have 12 faces, and the pair on the common side cancels to leave 10. With a third
// element on that side there are 18 faces, of which two cancel, leaving 16.
TEST_F(Border, SharedFacesCancelAndAThirdBringsTheFaceBack) {
  int slot = make_hex_grid_part(1, 2, 1, 1);
  create_border(slot);
  EXPECT_EQ(Parts[slot]->nbord[Qua04], 10);
  EXPECT_EQ(Parts[slot]->nbord_nodes, 12);
  expect_closed_and_consistent(border_rows(slot));
  // A third element on the shared face (its own node order) brings that face back once.
  PART* p = Parts[slot];
  int32_t shared[4] = {2, 5, 11, 8};  // x = 1 face of a 2 x 1 x 1 grid
  std::vector<std::vector<int>> rows;
  // The connectivity is copied out here because p belongs to the store that is reset below.
  for (int e = 0; e < 2; ++e) rows.push_back(std::vector<int>(p->ele_con[Hex08][e], p->ele_con[Hex08][e] + 8));
  rows.push_back({shared[1], shared[0], 13, 14, shared[3], shared[2], 15, 16});
  reset_part_store();
  slot = make_elem_part(1, 16, Hex08, rows);
  create_border(slot);
  std::vector<Row> out = border_rows(slot);
  ASSERT_EQ(out.size(), 16u);
  int found = 0;
  for (const Row& r : out) {
    std::vector<int> c = r.nodes;
    std::sort(c.begin(), c.end());
    if (c == std::vector<int>{2, 5, 8, 11}) {
      ++found;
      EXPECT_EQ(r.pelem, 2) << "the last unmatched occurrence is the parent";
    }
  }
  EXPECT_EQ(found, 1);
}

// The side (1, 5, 8, 1) and the triangle (1, 5, 8) reduce to the same set of numbers, yet they
// have different corner counts and must not cancel each other.
TEST_F(Border, RepeatedCornerQuadKeepsTheNeighbourTriangle) {
  // A hexahedron collapsed to a wedge along one edge (nodes 1 = 4 repeated) and a tetrahedron
  // whose face (1, 2, 6) has the same three numbers as the quad side (1, 1, 2, 6)... built so
  // the quad (0,4,7,3) of the hexa reads (1, 5, 8, 1).
  std::vector<int> hexa = {1, 2, 3, 1, 5, 6, 7, 8};
  std::vector<int> tet = {1, 5, 8, 9};
  int slot = make_elem_part(1, 9, Hex08, {hexa});
  PART* p = Parts[slot];
  ASSERT_EQ(inpart_alloc(slot, ELECON, Tet04, 1, 4, 1), 1);
  p->ne[Tet04] = 1;
  for (int j = 0; j < 4; ++j) p->ele_con[Tet04][0][j] = tet[static_cast<size_t>(j)];
  create_border(slot);
  bool quad_kept = false, tri_kept = false;
  for (const Row& r : border_rows(slot)) {
    // A set drops the repeated node, so both faces match {1, 5, 8} and btype tells them apart.
    std::set<int> c(r.nodes.begin(), r.nodes.end());
    if (c == std::set<int>{1, 5, 8}) {
      if (r.btype == Qua04) quad_kept = true;
      if (r.btype == Tri03) tri_kept = true;
    }
  }
  EXPECT_TRUE(quad_kept);
  EXPECT_TRUE(tri_kept);
}

// The plain pass matches only faces with the same corners, so the quad and the two triangles
// covering it all stay on the border. With Better_Border set, the three must go and the remaining
// surface must be closed.
TEST_F(Border, BetterBorderDropsAQuadSplitByTwoTriangles) {
  // Hexa 1..8 and two tetrahedra whose faces (1,2,3) and (1,3,4) split its face (0,3,2,1).
  std::vector<std::vector<int>> tets = {{1, 3, 2, 9}, {1, 4, 3, 9}};
  auto build = [&]() {
    reset_part_store();
    int slot = make_elem_part(1, 9, Hex08, {iota_row(8)});
    PART* p = Parts[slot];
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a lambda that returns a
    // value.
    EXPECT_EQ(inpart_alloc(slot, ELECON, Tet04, 2, 4, 1), 1);
    p->ne[Tet04] = 2;
    for (int e = 0; e < 2; ++e)
      for (int j = 0; j < 4; ++j) p->ele_con[Tet04][e][j] = tets[static_cast<size_t>(e)][static_cast<size_t>(j)];
    return slot;
  };
  // Compares node sets, so neither starting corner nor winding matters.
  auto has_face = [](const std::vector<Row>& rows, std::set<int> want) {
    for (const Row& r : rows)
      if (std::set<int>(r.nodes.begin(), r.nodes.end()) == want) return true;
    return false;
  };
  int slot = build();
  create_border(slot);
  std::vector<Row> plain = border_rows(slot);
  // 6 hexahedron faces plus 8 tetrahedron faces, less the two copies of (1, 3, 9), make 12.
  EXPECT_EQ(plain.size(), 6u + 6u);  // the tetrahedra share (1, 3, 9)
  EXPECT_TRUE(has_face(plain, {1, 2, 3, 4}));
  EXPECT_TRUE(has_face(plain, {1, 2, 3}));

  Better_Border = 1;
  slot = build();
  testing::internal::CaptureStderr();
  create_border(slot);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("---> Using Better Border\n"), std::string::npos);
  std::vector<Row> better = border_rows(slot);
  // The quad leaves 5 of the hexahedron's 6 faces, and the two triangles leave 4 of the
  // tetrahedra's 6.
  EXPECT_EQ(better.size(), 5u + 4u);
  EXPECT_FALSE(has_face(better, {1, 2, 3, 4}));
  EXPECT_FALSE(has_face(better, {1, 2, 3}));
  EXPECT_FALSE(has_face(better, {1, 3, 4}));
  expect_closed_and_consistent(better);
}

TEST_F(Border, MixedAndSurfacePartsCopyOrOutlineTheirOwnElements) {
  // A hexahedron with a triangle, a bar and a point of its own: faces, then the copies.
  int slot = make_elem_part(1, 12, Hex08, {iota_row(8)});
  PART* p = Parts[slot];
  auto add = [&](int type, std::vector<int> row) {
    // A fatal failure here leaves only the lambda; the test itself runs on.
    ASSERT_EQ(inpart_alloc(slot, ELECON, type, 1, Conmany[type], 1), 1);
    p->ne[type] = 1;
    for (size_t j = 0; j < row.size(); ++j) p->ele_con[type][0][j] = row[j];
  };
  add(Tri03, {9, 10, 11});
  add(Bar02, {9, 10});
  add(Point, {12});
  // This row must add nothing to the border: the loop below finds only Hex08 parents after the
  // point, bar and triangle rows.
  add(Nsided, {3, 1, 2, 3});
  create_border(slot);
  EXPECT_EQ(p->nbord[Point], 1);
  EXPECT_EQ(p->nbord[Bar02], 1);
  EXPECT_EQ(p->nbord[Tri03], 1);
  EXPECT_EQ(p->nbord[Qua04], 6);
  EXPECT_EQ(p->nbord_nodes, 12);
  std::vector<Row> rows = border_rows(slot);
  // Rows come grouped by border type, with points first, then bars, triangles and quads, so the
  // fixed indices hold.
  EXPECT_EQ(rows[0].nodes, (std::vector<int>{12}));
  EXPECT_EQ(rows[1].nodes, (std::vector<int>{9, 10}));
  EXPECT_EQ(rows[1].ptype, Bar02);
  EXPECT_EQ(rows[2].ptype, Tri03);
  for (size_t k = 3; k < rows.size(); ++k) EXPECT_EQ(rows[k].ptype, Hex08);

  // Surface: two triangles sharing an edge give the outline; a tria6 gives end-middle-end bars.
  reset_part_store();
  slot = make_elem_part(1, 10, Tri03, {{1, 2, 4}, {1, 4, 3}});
  p = Parts[slot];
  // Set before the build. The triangles are now outlined instead of copied, so edge 1-4, used by
  // both, cancels and 4 of 6 edges remain.
  p->twod = 1;
  ASSERT_EQ(inpart_alloc(slot, ELECON, Tri06, 1, 6, 1), 1);
  p->ne[Tri06] = 1;
  for (int j = 0; j < 6; ++j) p->ele_con[Tri06][0][j] = 5 + j;
  create_border(slot);
  EXPECT_EQ(p->nbord[Bar02], 4);
  EXPECT_EQ(p->nbord[Bar03], 3);
  EXPECT_EQ(p->nbord[Tri03], 0);
  for (const Row& r : border_rows(slot))
    if (r.btype == Bar03) {
      // corners 5, 6, 7 (local 0..2), middles 8, 9, 10 (local 3..5)
      EXPECT_LE(r.nodes[0], 7);
      EXPECT_GE(r.nodes[1], 8);
      EXPECT_LE(r.nodes[2], 7);
    }
}

TEST_F(Border, BlocksPlainBlankedAndCollapsed) {
  const int range[3][3] = {{0, 2, 1}, {0, 2, 1}, {0, 1, 1}};  // 3 x 3 x 2 nodes, 2 x 2 x 1 cells
  int slot = add_block_part(1, range, 1);
  ASSERT_GE(slot, 0);
  create_border(slot);
  // Top and bottom have 4 faces each and the four sides 2 each, so 8 + 8 = 16.
  EXPECT_EQ(Parts[slot]->nbord[Qua04], 16);
  EXPECT_EQ(Parts[slot]->nbord_nodes, 18);
  for (const Row& r : border_rows(slot)) EXPECT_EQ(r.ptype, Hex08);
  expect_closed_and_consistent(border_rows(slot));

  // Iblanked: a 3 x 2 x 2-cell block with one corner node blanked. Cells off that corner stay
  // plain; the cell at the corner is collapsed and its sides carry 90 + node count.
  reset_part_store();
  const int range2[3][3] = {{0, 3, 1}, {0, 2, 1}, {0, 2, 1}};
  slot = add_block_part(1, range2, 2);
  ASSERT_GE(slot, 0);
  PART* p = Parts[slot];
  p->iblank[1].value = 0;
  p->iblank_sel = 1;
  // Cell states are derived from the node blanking, so they must be recomputed after iblank
  // changes and before the border is built.
  ASSERT_EQ(set_struct_cell_words(slot), 1);
  ASSERT_EQ(cell_state(p->iblank, 0), CELL_PARTIAL);
  create_border(slot);
  int collapsed = 0;
  for (const Row& r : border_rows(slot)) {
    if (r.ptype >= 90) {
      EXPECT_TRUE(r.ptype == 93 || r.ptype == 94) << r.ptype;
      EXPECT_EQ(r.pelem, 0);
      // A parent type of 93 means a side with 3 nodes, 94 one with 4.
      EXPECT_EQ(static_cast<int>(r.nodes.size()), r.ptype - 90);
      ++collapsed;
    } else {
      EXPECT_EQ(r.ptype, Hex08);
    }
    for (int n : r.nodes) EXPECT_NE(n, 1) << "the blanked node is on no border row";
  }
  EXPECT_GT(collapsed, 0);

  // A blanked cell: its neighbours' sides facing it become border faces.
  reset_part_store();
  slot = add_block_part(1, range2, 2);
  p = Parts[slot];
  int before_faces = 0;
  create_border(slot);
  before_faces = p->nbord[Qua04];
  EXPECT_EQ(before_faces, 2 * (6 + 6 + 4));
  // The cell words are written directly here, without blanking any node, so that exactly one cell
  // is hidden.
  for (int c = 0; c < p->ncells; ++c) set_cell_word(p->iblank, c, CELL_PLAIN, 0);
  set_cell_word(p->iblank, 0, CELL_HIDDEN, 0);
  create_border(slot);
  EXPECT_EQ(p->nbord[Qua04], before_faces) << "three faces lost on the outside, three gained inside";
  // Cell 0 is hidden, so the faces gained inside must name its neighbours as parents.
  for (const Row& r : border_rows(slot)) EXPECT_NE(r.pelem, 0);
}

TEST_F(Border, EmptyRebuiltAndShrunkParts) {
  int slot = make_elem_part(1, 0, Hex08, {});
  create_border(slot);
  EXPECT_EQ(Parts[slot]->nbord_nodes, 0);
  EXPECT_EQ(border_count(slot), 0);

  reset_part_store();
  slot = make_hex_grid_part(1, 3, 2, 2);
  create_border(slot);
  std::vector<Row> first = border_rows(slot);
  // A second build of an unchanged part must replace the first, with the same rows in the same
  // order, not add to it.
  create_border(slot);
  std::vector<Row> second = border_rows(slot);
  ASSERT_EQ(first.size(), second.size());
  for (size_t k = 0; k < first.size(); ++k) {
    EXPECT_EQ(first[k].nodes, second[k].nodes);
    EXPECT_EQ(first[k].pelem, second[k].pelem);
  }
  // Shrink to one element: the counts follow, the capacity stays.
  PART* p = Parts[slot];
  // Only the element count is lowered. The rebuild must take its size from ne, so the 32 faces of
  // the 3 x 2 x 2 grid drop to 6.
  p->ne[Hex08] = 1;
  create_border(slot);
  EXPECT_EQ(p->nbord[Qua04], 6);
  EXPECT_EQ(p->nbord_nodes, 8);
  expect_closed_and_consistent(border_rows(slot));
}

// Fails the first allocation of the build, then the second, and so on, until a build gets through
// without reaching the failing one. After each failure the part must hold either no border or the
// full 54 faces, never something between.
TEST_F(Border, FailedAllocationsLeaveNoPartialBorder) {
  int slot = make_hex_grid_part(1, 3, 3, 3);
  create_border(slot);
  std::vector<Row> want = border_rows(slot);
  int failures = 0;
  for (int k = 1; k < 40; ++k) {
    SCOPED_TRACE(k);
    // Fresh scratch and part arrays so that every allocation of the build is made again.
    reset_part_store();
    fbt_release();
    free_geom_temps();
    slot = make_hex_grid_part(1, 3, 3, 3);
    // Armed after the grid is made, so that the failure falls in the border build and not in the
    // setup.
    Cx_alloc_fail_after = k;
    create_border(slot);
    // The counter reaches 0 when the failure has fired, so it must be read before it is cleared
    // below.
    bool failed = Cx_alloc_fail_after == 0;
    Cx_alloc_fail_after = 0;
    if (!failed) {
      ASSERT_EQ(border_rows(slot).size(), want.size());
      break;
    }
    ++failures;
    const PART* p = Parts[slot];
    if (p->nbord_nodes == 0) {
      EXPECT_EQ(border_count(slot), 0);
    } else {
      EXPECT_EQ(border_rows(slot).size(), want.size());
    }
  }
  // Guards against a loop that passes because no failure was ever injected.
  EXPECT_GT(failures, 3);
}

TEST_F(Border, ParentMapRoundTripsTypesWithoutSign) {
  int slot = make_elem_part(1, 8, Hex08, {iota_row(8)});
  PART* p = Parts[slot];
  ASSERT_EQ(inpart_alloc(slot, BORDMAP_ELEM, 0, 3, 0, 1), 1);
  // The type is read back unsigned, so 65535 must not turn into -1, while the element number keeps
  // its sign, as in -7.
  const int cases[3][2] = {{Hex08, 0}, {94, 123456}, {65535, -7}};
  for (int k = 0; k < 3; ++k) pack_elem_border_map(p, k, cases[k][0], cases[k][1]);
  // Unpacking waits until all three entries are packed, so an entry that spilled into its
  // neighbour would be caught.
  for (int k = 0; k < 3; ++k) {
    int t = -1, e = -1;
    unpack_elem_border_map(p, k, &t, &e);
    EXPECT_EQ(t, cases[k][0]);
    EXPECT_EQ(e, cases[k][1]);
  }
}

TEST_F(Border, SurfaceBlockOutlineWithACutCorner) {
  // 3 x 3 quad cells; the first corner blanked cuts its cell to a triangle, whose two outer
  // edges join the outline as sides of 2 nodes (parent 92, the cell).
  const int range[3][3] = {{0, 3, 1}, {0, 3, 1}, {0, 0, 1}};
  int slot = add_block_part(1, range, 2);
  ASSERT_GE(slot, 0);
  PART* p = Parts[slot];
  p->twod = 1;
  ASSERT_EQ(p->cell_type, Qua04);
  create_border(slot);
  // Three edges on each of the four sides of the 3 x 3 outline.
  EXPECT_EQ(p->nbord[Bar02], 12);
  for (const Row& r : border_rows(slot)) EXPECT_EQ(r.ptype, Qua04);
  p->iblank[1].value = 0;
  p->iblank_sel = 1;
  ASSERT_EQ(set_struct_cell_words(slot), 1);
  ASSERT_EQ(cell_state(p->iblank, 0), CELL_PARTIAL);
  create_border(slot);
  int cut = 0;
  for (const Row& r : border_rows(slot)) {
    EXPECT_EQ(r.btype, Bar02);
    // 90 plus the 2 nodes of the cut edge.
    if (r.ptype == 92) {
      EXPECT_EQ(r.pelem, 0);
      ++cut;
    } else {
      EXPECT_EQ(r.ptype, Qua04);
    }
    for (int n : r.nodes) EXPECT_NE(n, 1);
  }
  EXPECT_EQ(cut, 1) << "the cut edge; the cell's inner edges cancel with its neighbours";
  // The corner cell loses its two outer edges at node 1 and gains the cut edge, so 12 becomes 11.
  EXPECT_EQ(p->nbord[Bar02], 12 - 2 + 1);
}
