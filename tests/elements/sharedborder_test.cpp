// Shared-border removal in a group of parts: coincident faces of blocks, the group filters,
// parents kept with their rows, periodic instances (partial sectors and full turns), the match
// step for unstructured and structured parts, crowded coincident nodes, and the precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "borderfixture.h"
#include "elements/border.h"
#include "elements/sharedborder.h"
#include "hexgrid.h"
#include "model/part.h"
#include "partfixture.h"
#include "reading/geomnames.h"
#include "reading/matchfile.h"
#include "server/flags.h"
#include "server/threads.h"

using namespace corvexa_test;

namespace {

class SharedBorder : public ::testing::Test {
 protected:
  void SetUp() override { reset_globals(); }
  void TearDown() override {
    reset_globals();
    reset_part_store();
  }
  void reset_globals() {
    reset_part_store();
    adjust_thread_pool(0);
    Shared_border_removal = 1;
    Float_hash_digits = 4;
    Model_num_matches = 0;
    Model_match_array = nullptr;  // points at test storage only
    Model_ijk_match = 0;
    for (int& d : Model_ijk_array) d = 0;
    Kperio = KPERIO_NONE;
    Pasper[0] = Pasper[1] = Pasper[2] = 0.0f;
    Geom_change = 0;
  }
  static int refine(std::vector<int> clients, int mode) {
    return refine_border(static_cast<int>(clients.size()), clients.data(), mode);
  }
};

// Every remaining row lies on its parent element: its nodes are nodes of that hexahedron.
void expect_rows_on_their_parents(int slot) {
  const PART* p = Parts[slot];
  for (const BorderRow& r : border_rows(slot)) {
    ASSERT_EQ(r.ptype, Hex08);
    ASSERT_GE(r.pelem, 0);
    ASSERT_LT(r.pelem, p->ne[Hex08]);
    std::set<int> parent(p->ele_con[Hex08][r.pelem], p->ele_con[Hex08][r.pelem] + 8);
    for (int n : r.nodes) EXPECT_TRUE(parent.count(n)) << "row node " << n << " not on element " << r.pelem;
  }
}

// Rows of the part lying wholly in the plane x = value.
int rows_in_plane_x(int slot, float value) {
  const PART* p = Parts[slot];
  int n = 0;
  for (const BorderRow& r : border_rows(slot)) {
    bool all = true;
    for (int v : r.nodes) all = all && p->coords[0][v] == value;
    n += all;
  }
  return n;
}

}  // namespace

TEST_F(SharedBorder, BlocksSharingAFaceLoseItOnBothSides) {
  int a = make_hex_block_at(1, 4, 4, 4, 0, 0, 0);
  int b = make_hex_block_at(2, 4, 4, 4, 4, 0, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(refine({1, 2}, 0), 0);
  for (int slot : {a, b}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(Parts[slot]->nbord[Qua04], 80);
    EXPECT_EQ(Parts[slot]->nbord_nodes, 98);
    EXPECT_EQ(rows_in_plane_x(slot, 4.0f), 0);
    expect_rows_on_their_parents(slot);
  }
  // A new build brings the shared faces back.
  create_border(a);
  EXPECT_EQ(Parts[a]->nbord[Qua04], 96);
}

TEST_F(SharedBorder, GroupFiltersAndModes) {
  // A one-quad surface part on a cell face of the x = 4 side of block 1: its outline nodes are
  // the four corners of that face.
  auto make_group = [] {
    reset_part_store();
    make_hex_block_at(1, 4, 4, 4, 0, 0, 0);
    int s = make_elem_part(3, 4, Qua04, {{1, 2, 3, 4}});
    PART* p = Parts[s];
    p->twod = 1;
    inpart_alloc(s, PCOORD, 0, 3, 5, 1);
    const float yz[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int n = 1; n <= 4; ++n) {
      p->coords[0][n] = 4.0f;
      p->coords[1][n] = yz[n - 1][0];
      p->coords[2][n] = yz[n - 1][1];
    }
    return s;
  };
  struct Case {
    int mode;
    int block_quads;  // after the call
    int surface_bars;
  };
  const Case cases[] = {{0, 96, 0}, {1, 95, 0}, {2, 95, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    int s = make_group();
    Parts[s]->nbord_nodes = 0;
    EXPECT_EQ(refine({1, 3}, c.mode), 0);
    EXPECT_EQ(Parts[Part_cross[1]]->nbord[Qua04], c.block_quads);
    if (c.mode == 0) {
      EXPECT_EQ(Parts[s]->nbord_nodes, 0) << "mode 0 leaves the surface part out";
    } else {
      EXPECT_EQ(Parts[s]->nbord[Bar02], c.surface_bars) << "its outline lies on the block's nodes";
    }
  }
  // One valid part among numbers that name nothing: only its border is rebuilt.
  reset_part_store();
  int a = make_hex_block_at(1, 4, 4, 4, 0, 0, 0);
  Parts[a]->nbord_nodes = 0;
  EXPECT_EQ(refine({1, 0, 5000, -3, 77, 4999}, 0), 0);
  EXPECT_EQ(Parts[a]->nbord[Qua04], 96);
  EXPECT_EQ(Parts[a]->nbord_nodes, 98);
}

TEST_F(SharedBorder, PartsTouchingOnlyAtNodesAndNearMisses) {
  // Block 2 is set off by a diagonal so that it shares only an edge's nodes: no face goes.
  int a = make_hex_block_at(1, 2, 2, 2, 0, 0, 0);
  int b = make_hex_block_at(2, 2, 2, 2, 2, 2, 0);
  refine({1, 2}, 0);
  EXPECT_EQ(Parts[a]->nbord[Qua04], 24);
  EXPECT_EQ(Parts[b]->nbord[Qua04], 24);
  // Two nodes of one part at one place are never matched with each other.
  reset_part_store();
  a = make_hex_block_at(1, 1, 1, 1, 0, 0, 0);
  int c = make_elem_part(2, 8, Hex08, {{1, 2, 3, 4, 5, 6, 7, 8}});
  inpart_alloc(c, PCOORD, 0, 3, 9, 1);
  for (int n = 1; n <= 8; ++n) Parts[c]->coords[0][n] = 100.0f;  // all on one spot, far away
  refine({1, 2}, 0);
  EXPECT_EQ(Parts[c]->nbord[Qua04], 6);
  EXPECT_EQ(Parts[a]->nbord[Qua04], 6);
  // A face moved by less than one quantum (1/10000 of the extent) still matches; by more, not.
  struct Case {
    float shift;
    int quads;
  };
  const Case cases[] = {{1e-6f, 80}, {0.01f, 96}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.shift);
    reset_part_store();
    a = make_hex_block_at(1, 4, 4, 4, 0, 0, 0);
    b = make_hex_block_at(2, 4, 4, 4, 4.0f, 0, 0);
    for (int n = 1; n <= Parts[b]->nnode; ++n) Parts[b]->coords[1][n] += k.shift;
    refine({1, 2}, 0);
    EXPECT_EQ(Parts[a]->nbord[Qua04], k.quads);
  }
}

TEST_F(SharedBorder, ANodeWithMoreThanFiveThousandPartnersIsMarkedEverywhere) {
  // Part 1: 5001 points on one spot; part 2: one point there too.
  const int crowd = 5001;
  std::vector<std::vector<int>> pts;
  for (int n = 1; n <= crowd; ++n) pts.push_back({n});
  int a = make_elem_part(1, crowd, Point, pts);
  Parts[a]->twod = 1;
  inpart_alloc(a, PCOORD, 0, 3, crowd + 1, 1);
  int b = make_elem_part(2, 1, Point, {{1}});
  Parts[b]->twod = 1;
  inpart_alloc(b, PCOORD, 0, 3, 2, 1);
  EXPECT_EQ(refine({1, 2}, 1), 0);
  EXPECT_EQ(Parts[a]->nbord[Point], 0);
  EXPECT_EQ(Parts[b]->nbord[Point], 0);
}

TEST_F(SharedBorder, SqueezeClosesUpRowsWithTheirParents) {
  int a = make_hex_grid_part(1, 3, 1, 1);
  create_border(a);
  PART* p = Parts[a];
  std::vector<BorderRow> before = border_rows(a);
  ASSERT_EQ(before.size(), 14u);
  // Drop every second row.
  std::vector<BorderRow> want;
  for (int r = 0; r < p->nbord[Qua04]; ++r) {
    if (r % 2 == 0)
      p->ele_con_border[Qua04][r][0] = -1;
    else
      want.push_back(before[static_cast<size_t>(r)]);
  }
  squeeze_border(a);
  EXPECT_EQ(p->nbord[Qua04], 7);
  EXPECT_EQ(p->nbord_nodes, 16);
  EXPECT_EQ(border_rows(a), want);
}

TEST_F(SharedBorder, MatchStepRecordsPairsOfBorderNodes) {
  // Unstructured: ids are node numbers + 100; the pair with the interior node 14 is skipped.
  int a = make_hex_grid_part(1, 2, 2, 2);
  PART* p = Parts[a];
  inpart_alloc(a, NODEID, 0, p->nnode + 1, 0, 1);
  for (int n = 1; n <= p->nnode; ++n) p->nodeid[n] = n + 100;
  int pairs[] = {101, 103, 114, 107, 104, 104, 125, 119};
  Model_match_array = pairs;
  Model_num_matches = 4;
  create_border(a);
  ASSERT_EQ(p->border_match_set, 1);
  auto bnum = [&](int node) {
    for (int k = 1; k <= p->nbord_nodes; ++k)
      if (p->border_map[k] == node) return k;
    return 0;
  };
  EXPECT_EQ(p->border_match[bnum(1)], bnum(3));
  EXPECT_EQ(p->border_match[bnum(3)], -bnum(1));
  EXPECT_EQ(p->border_match[bnum(7)], 0) << "its partner 14 is interior";
  EXPECT_EQ(p->border_match[bnum(4)], bnum(4)) << "its own partner";
  EXPECT_EQ(p->border_match[bnum(25)], bnum(19));
  EXPECT_EQ(p->border_match[bnum(19)], -bnum(25));
  // With Shared_border_removal off the build records nothing.
  reset_part_store();
  Shared_border_removal = 0;
  a = make_hex_grid_part(1, 2, 2, 2);
  inpart_alloc(a, NODEID, 0, 28, 0, 1);
  for (int n = 1; n <= 27; ++n) Parts[a]->nodeid[n] = n + 100;
  create_border(a);
  EXPECT_EQ(Parts[a]->border_match_set, 0);
}

TEST_F(SharedBorder, StructuredBlocksPairTheirEndPlanes) {
  Model_ijk_match = 1;
  for (int d = 1; d <= 3; ++d) {
    SCOPED_TRACE(d);
    reset_part_store();
    const int range[3][3] = {{0, 2, 1}, {0, 3, 1}, {0, 4, 1}};  // 3 x 4 x 5 nodes
    int s = add_block_part(1, range, 1);
    PART* p = Parts[s];
    p->file_lab_num = 12;
    Model_ijk_array[12] = d;
    create_border(s);
    ASSERT_EQ(p->border_match_set, 1);
    const int ni = 3, nj = 4, nk = 5;
    std::vector<int> inv(static_cast<size_t>(p->nnode) + 1, 0);
    for (int k = 1; k <= p->nbord_nodes; ++k) inv[static_cast<size_t>(p->border_map[k])] = k;
    int pairs = 0;
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          int n = i + ni * (j - 1) + ni * nj * (k - 1);
          int lo = d == 1 ? i == 1 : d == 2 ? j == 1 : k == 1;
          if (!lo) continue;
          int m = d == 1 ? n + ni - 1 : d == 2 ? n + ni * (nj - 1) : n + ni * nj * (nk - 1);
          EXPECT_EQ(p->border_match[inv[static_cast<size_t>(n)]], inv[static_cast<size_t>(m)]) << n;
          EXPECT_EQ(p->border_match[inv[static_cast<size_t>(m)]], -inv[static_cast<size_t>(n)]) << m;
          ++pairs;
        }
    EXPECT_EQ(pairs, d == 1 ? nj * nk : d == 2 ? ni * nk : ni * nj);
  }
  // A label past the direction table records nothing.
  reset_part_store();
  const int range[3][3] = {{0, 2, 1}, {0, 2, 1}, {0, 2, 1}};
  int s = add_block_part(1, range, 1);
  Parts[s]->file_lab_num = 20000;
  create_border(s);
  EXPECT_EQ(Parts[s]->border_match_set, 0);
}

TEST_F(SharedBorder, PeriodicInstancesMeetTheirNeighbours) {
  // Three copies of a 2 x 2 x 2 block set apart in y; the match pairs tie each x = 0 node to the
  // x = 2 node of the same row, in node ids that every copy shares.
  std::vector<int> pairs;
  for (int k = 0; k <= 2; ++k)
    for (int j = 0; j <= 2; ++j) {
      pairs.push_back(hex_grid_node(2, 2, 0, j, k));
      pairs.push_back(hex_grid_node(2, 2, 2, j, k));
    }
  struct Case {
    const char* name;
    float angle;
    int quads[3];  // per instance after the removal
  };
  const float full = static_cast<float>(2.0 * M_PI / 3.0);
  const Case cases[] = {{"partial sector", 0.5f, {20, 16, 20}}, {"full turn", full, {16, 16, 16}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_part_store();
    Model_match_array = pairs.data();
    Model_num_matches = static_cast<int>(pairs.size() / 2);
    Kperio = KPERIO_ROTATE;
    Pasper[0] = c.angle;
    int slots[3];
    for (int i = 0; i < 3; ++i) {
      slots[i] = make_hex_block_at(10 + i, 2, 2, 2, 0, 10.0f * static_cast<float>(i), 0);
      PART* p = Parts[slots[i]];
      inpart_alloc(slots[i], NODEID, 0, p->nnode + 1, 0, 1);
      for (int n = 1; n <= p->nnode; ++n) p->nodeid[n] = n;
      p->pframe_instances = 3;
      p->pframe_instance = i;
    }
    EXPECT_EQ(refine({12, 10, 11}, 0), 0);  // sorted back into instance order
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Parts[slots[i]]->nbord[Qua04], c.quads[i]) << "instance " << i;
    EXPECT_EQ(rows_in_plane_x(slots[1], 0.0f), 0);
    EXPECT_EQ(rows_in_plane_x(slots[1], 2.0f), 0);
    EXPECT_EQ(rows_in_plane_x(slots[0], 0.0f), c.quads[0] == 20 ? 4 : 0);
    EXPECT_EQ(rows_in_plane_x(slots[2], 2.0f), c.quads[2] == 20 ? 4 : 0);
  }
}

TEST_F(SharedBorder, HashDigitsAreHeldWithinTwoAndFourteen) {
  struct Case {
    int asked, stored;
  };
  const Case cases[] = {{1, 2}, {20, 14}, {2, 2}, {14, 14}, {7, 7}, {-5, 2}};
  for (const Case& c : cases) {
    int v = c.asked;
    float_h_digits(&v, 1);
    EXPECT_EQ(v, c.asked) << "the value given is not written back";
    int now = 0;
    float_h_digits(&now, 0);
    EXPECT_EQ(now, c.stored);
  }
  int v = 9;
  float_h_digits(&v, 3);
  EXPECT_EQ(Float_hash_digits, 2);
}
