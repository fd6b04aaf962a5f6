// Feature-line builds on in-process parts: the drop rule, the walk order, bar3 edges, n-sided
// faces, collapsed and reversed faces, points first in the parent numbering, volume parts through
// their border, blanked structured cells, rebuilds and the buffer table's growth.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "derived/feature.h"
#include "model/part.h"
#include "model/structured.h"
#include "server/errors.h"
#include "support/hexgrid.h"
#include "support/meshfixture.h"
#include "support/partfixture.h"
#include "support/sheetfixture.h"

using namespace corvexa_test;

namespace {

// One feature row in part node numbers with its parent.
struct Row {
  // An index into the feature types, where 0 is a point, 1 a bar2 and 2 a bar3.
  int type;
  std::vector<int> nodes;
  int ptype, pelem;
  // Node order counts, so {2, 1} and {1, 2} differ and the tests also pin the direction in which
  // each edge is stored.
  bool operator==(const Row& o) const {
    return type == o.type && nodes == o.nodes && ptype == o.ptype && pelem == o.pelem;
  }
};
std::ostream& operator<<(std::ostream& os, const Row& r) {
  os << "{" << r.type << ": ";
  for (int n : r.nodes) os << n << " ";
  return os << "parent " << r.ptype << "/" << r.pelem << "}";
}

// Reads the rows back type by type. The stored connectivity refers to places in feature_map, which
// gives the part's node numbers, and the parent is unpacked from the row's number counted over all
// feature types.
std::vector<Row> feature_rows(int slot) {
  const PART* p = Parts[slot];
  std::vector<Row> out;
  if (p->nfeat_nodes <= 0) return out;
  for (int t = 0; t < NFEAT_TYPES; ++t)
    for (int r = 0; r < p->nfeat[t]; ++r) {
      // The parent starts as -1, so a row whose parent isn't filled in cannot pass for element 0.
      Row row{t, {}, -1, -1};
      for (int k = 0; k < Conmany[t]; ++k) row.nodes.push_back(p->feature_map[p->ele_con_feature[t][r][k]]);
      unpack_elem_feature_map(p, feature_elem_number(p, t, r), &row.ptype, &row.pelem);
      out.push_back(row);
    }
  return out;
}

const std::vector<std::array<float, 3>> UNIT_SQUARE = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

class Feature : public ::testing::Test {
 protected:
  void SetUp() override { reset_part_store(); }
  void TearDown() override { reset_part_store(); }
};

}  // namespace

TEST_F(Feature, TwoTrianglesDropTheirFlatSharedEdgeAndKeepWalkOrder) {
  struct Case {
    float angle;
    // The expected rows are grouped by the lower node of each edge, then by face. At angle 0, node
    // 1 has {1, 3}, {2, 1} and {1, 4}, node 2 has {3, 2} and node 3 has {4, 3}. At 30 degrees the
    // shared edge {1, 3} goes, as its faces lie flat; a limit of 0 keeps it.
    std::vector<Row> rows;
  } cases[] = {
      {30.0f, {{1, {2, 1}, 3, 0}, {1, {1, 4}, 3, 1}, {1, {3, 2}, 3, 0}, {1, {4, 3}, 3, 1}}},
      {0.0f, {{1, {1, 3}, 3, 0}, {1, {2, 1}, 3, 0}, {1, {1, 4}, 3, 1}, {1, {3, 2}, 3, 0}, {1, {4, 3}, 3, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    reset_part_store();
    int slot = add_sheet_part(1, UNIT_SQUARE, {{Tri03, {{1, 2, 3}, {1, 3, 4}}}});
    ASSERT_GE(slot, 0);
    EXPECT_EQ(create_feature(slot, c.angle, -1, 0.0f), 1);
    EXPECT_EQ(feature_rows(slot), c.rows);
    const PART* p = Parts[slot];
    EXPECT_EQ(p->nfeat_nodes, 4);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(p->feature_map[k], k);
    EXPECT_EQ(p->nfeat[0], 0);
    EXPECT_EQ(p->feature_angle, c.angle);
  }
}

TEST_F(Feature, FaceShapesGiveTheirEdges) {
  std::vector<std::array<float, 3>> ten;
  for (int k = 0; k < 10; ++k) ten.push_back({static_cast<float>(k % 5), static_cast<float>(k / 5), 0.0f});
  // The edges at node 1 come first, including the closing one from 10; the loop adds the other
  // eight.
  std::vector<Row> nsided_rows = {{1, {1, 2}, 15, 0}, {1, {10, 1}, 15, 0}};
  for (int k = 2; k <= 9; ++k) nsided_rows.push_back({1, {k, k + 1}, 15, 0});
  struct Case {
    const char* name;
    std::vector<std::array<float, 3>> xyz;
    std::vector<SheetSection> sections;
    // In the repeated-node case the second quad's closing pair is 5, 5, so its walk ends before
    // giving an edge. Edge {5, 2} then belongs to one face and stays. In the reversed case the two
    // normals point opposite ways, and the shared edge must still count as flat.
    std::vector<Row> rows;
  } cases[] = {
      {"tria6 gives bar3 corner, middle, corner",
       {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
       {{Tri06, {{1, 2, 3, 4, 5, 6}}}},
       {{2, {1, 6, 3}, 4, 0}, {2, {2, 4, 1}, 4, 0}, {2, {3, 5, 2}, 4, 0}}},
      {"quad8 gives bar3",
       {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}},
       {{Qua08, {{1, 2, 3, 4, 5, 6, 7, 8}}}},
       {{2, {1, 8, 4}, 6, 0}, {2, {2, 5, 1}, 6, 0}, {2, {3, 6, 2}, 6, 0}, {2, {4, 7, 3}, 6, 0}}},
      {"ten-node n-sided face closes back to its first node", ten,
       {{Nsided, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}}}, nsided_rows},
      {"a repeated node stops the face's walk, the neighbour's edge stays",
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}},
       {{Qua04, {{1, 2, 5, 4}, {5, 2, 3, 5}}}},
       {{1, {1, 4}, 5, 0}, {1, {2, 1}, 5, 0}, {1, {5, 2}, 5, 0}, {1, {4, 5}, 5, 0}}},
      {"a face stored reversed in a flat sheet makes no feature edge", UNIT_SQUARE,
       {{Tri03, {{1, 2, 3}, {1, 4, 3}}}},
       {{1, {2, 1}, 3, 0}, {1, {4, 1}, 3, 1}, {1, {3, 2}, 3, 0}, {1, {3, 4}, 3, 1}}},
      {"points come first, the bars after them",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 0}},
       {{Point, {{4}}}, {Tri03, {{1, 2, 3}}}},
       {{0, {4}, 0, 0}, {1, {1, 3}, 3, 0}, {1, {2, 1}, 3, 0}, {1, {3, 2}, 3, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_part_store();
    int slot = add_sheet_part(1, c.xyz, c.sections);
    ASSERT_GE(slot, 0);
    create_feature(slot, 30.0f, -1, 0.0f);
    EXPECT_EQ(feature_rows(slot), c.rows);
  }
}

TEST_F(Feature, HexaWithoutBorderGetsItsBorderFirstAndKeepsTheNinetyDegreeEdges) {
  int slot = make_hex_grid_part(1, 1, 1, 1);
  ASSERT_GE(slot, 0);
  PART* p = Parts[slot];
  // Without a border at the start, the 8 border nodes found after the call show that the build
  // made it.
  ASSERT_EQ(p->nbord_nodes, 0);
  EXPECT_EQ(create_feature(slot, 90.0f, -1, 0.0f), 1);
  EXPECT_EQ(p->nbord_nodes, 8);
  EXPECT_EQ(p->nfeat[1], 12);
  EXPECT_EQ(p->nfeat_nodes, 8);
  // Storing each edge with its lower node first makes both directions equal, so a size of 12
  // proves that no edge came twice.
  std::set<std::pair<int, int>> edges;
  for (const Row& r : feature_rows(slot)) {
    // Parents are reported as the hexa itself, not as the border faces the lines were found on.
    EXPECT_EQ(r.ptype, Hex08);
    EXPECT_EQ(r.pelem, 0);
    edges.insert({std::min(r.nodes[0], r.nodes[1]), std::max(r.nodes[0], r.nodes[1])});
  }
  EXPECT_EQ(edges.size(), 12u);
  // Above the right angle nothing stays, and the part has no representation.
  EXPECT_EQ(create_feature(slot, 91.0f, -1, 0.0f), 0);
  EXPECT_EQ(p->nfeat_nodes, 0);
  EXPECT_EQ(p->nfeat[1], 0);
  EXPECT_EQ(p->feature_angle, 91.0f);
}

TEST_F(Feature, BlankedCellsAddNoEdges) {
  // 4 x 4 nodes, the corner cell's nodes blanked: that cell is out, its neighbours are cut.
  const int range[3][3] = {{0, 3, 1}, {0, 3, 1}, {0, 0, 1}};
  int slot = add_blanked_block(1, range, {1, 2, 5, 6});
  ASSERT_GE(slot, 0);
  create_feature(slot, 30.0f, -1, 0.0f);
  // The expected set: edges of exactly one usable cell.
  std::map<std::pair<int, int>, int> uses;
  std::set<int> usable;
  for (int c = 0; c < Parts[slot]->ncells; ++c) {
    int n[8];
    if (structured_cell_nodes(slot, Qua04, c, n, 0) != 1) continue;
    usable.insert(c);
    for (int k = 0; k < 4; ++k) {
      // (k + 3) % 4 is the corner before k, so k = 0 pairs corner 0 with corner 3.
      int a = n[(k + 3) % 4], b = n[k];  // the walk's order: (0, 3), (3, 2), (2, 1), (1, 0)
      if (a == b) break;
      ++uses[{std::min(a, b), std::max(a, b)}];
    }
  }
  ASSERT_LT(usable.size(), 9u);
  std::set<std::pair<int, int>> want, got;
  for (const auto& [e, k] : uses)
    if (k == 1) want.insert(e);
  for (const Row& r : feature_rows(slot)) {
    EXPECT_EQ(r.ptype, Qua04);
    EXPECT_TRUE(usable.count(r.pelem)) << r;
    got.insert({std::min(r.nodes[0], r.nodes[1]), std::max(r.nodes[0], r.nodes[1])});
  }
  EXPECT_EQ(got, want);
  // The set hides repeated edges, so the row count is compared as well.
  EXPECT_EQ(static_cast<size_t>(Parts[slot]->nfeat[1]), want.size());
}

TEST_F(Feature, FoldAtTheAngleStaysAndBelowItGoes) {
  // Two triangles folded along (1, 3) by 90 degrees.
  std::vector<std::array<float, 3>> xyz = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  struct Case {
    // The sheet has four outer edges and the fold. The fold stays while its 90 degrees reach the
    // limit, equality included, so 5 bars become 4 at 90.5.
    float angle;
    int bars;
  } cases[] = {{89.0f, 5}, {90.0f, 5}, {90.5f, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    reset_part_store();
    int slot = add_sheet_part(1, xyz, {{Tri03, {{1, 2, 3}, {1, 3, 4}}}}, 2);
    create_feature(slot, c.angle, -1, 0.0f);
    EXPECT_EQ(Parts[slot]->nfeat[1], c.bars);
  }
}

TEST_F(Feature, RebuildReusesTheArraysAndAFailedBuildLeavesNoRepresentation) {
  int slot = add_quad_grid_part(1, 6, 5);
  ASSERT_GE(slot, 0);
  create_feature(slot, 0.0f, -1, 0.0f);
  // At angle 0 each grid edge stays: 6 rows of 6 along one direction and 7 columns of 5 along the
  // other, 71 in all.
  EXPECT_EQ(Parts[slot]->nfeat[1], 6 * 6 + 5 * 7);
  create_feature(slot, 30.0f, -1, 0.0f);
  EXPECT_EQ(Parts[slot]->nfeat[1], 2 * (6 + 5));
  // The outline is a closed loop, so it has as many nodes as bars.
  EXPECT_EQ(Parts[slot]->nfeat_nodes, 2 * (6 + 5));
  // Every allocation of a fresh build failing in turn: the part ends with a representation or
  // with none, and never with one half made.
  for (int k = 1; k <= 12; ++k) {
    SCOPED_TRACE(k);
    reset_part_store();
    // Buffers kept from the previous round would spare the build its allocations, and the failure
    // would not reach them one after another.
    fbt_release();
    slot = add_quad_grid_part(1, 6, 5);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Armed after the mesh exists, so that the failure falls in the feature build and not in the
    // fixture.
    Cx_alloc_fail_after = k;
    int rc = create_feature(slot, 30.0f, -1, 0.0f);
    // A build with fewer than k allocations leaves the counter armed, so it's cleared before
    // anything else allocates.
    Cx_alloc_fail_after = 0;
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    const PART* p = Parts[slot];
    if (rc == 1) {
      EXPECT_EQ(p->nfeat[1], 22);
      EXPECT_EQ(p->nfeat_nodes, 22);
    } else {
      EXPECT_EQ(p->nfeat_nodes, 0);
      EXPECT_EQ(p->nfeat[0] + p->nfeat[1] + p->nfeat[2], 0);
    }
  }
  Cx_err = 0;
}

TEST(FeatureBuffer, GrowthKeepsOrZeroesAndRefusesWhatItCannotServe) {
  fbt_release();
  ASSERT_EQ(fbt_alloc(FBT_FLAG, 0, 4, 1), 1);
  for (int k = 0; k < 4; ++k) FB.F_flag.p[k] = k + 1;
  // Growing without the clear flag keeps the four old values and sets the new entries 4 to 7 to
  // zero.
  ASSERT_EQ(fbt_alloc(FBT_FLAG, 0, 8, 0), 1);
  EXPECT_EQ(FB.F_flag.p[3], 4);
  EXPECT_EQ(FB.F_flag.p[7], 0);
  // A request for fewer entries than the array holds doesn't shrink it.
  ASSERT_EQ(fbt_alloc(FBT_FLAG, 0, 2, 1), 1);
  EXPECT_EQ(FB.F_flag.p[1], 0);
  EXPECT_EQ(FB.F_flag.p[3], 4);  // only the first count entries are cleared
  ASSERT_EQ(fbt_alloc(FBT_REGNORM, 2, 3, 1), 1);
  FB.F_regnorm[2].p[2][1] = 5.0f;
  ASSERT_EQ(fbt_alloc(FBT_REGNORM, 2, 10, 0), 1);
  EXPECT_EQ(FB.F_regnorm[2].p[2][1], 5.0f);
  EXPECT_EQ(FB.F_regnorm[2].p[9][2], 0.0f);
  // A failed growth keeps the old array and its capacity.
  testing::internal::CaptureStderr();
  Cx_alloc_fail_after = 1;
  EXPECT_EQ(fbt_alloc(FBT_FLAG, 0, 100, 0), -1);
  // The recorded capacity must stay at 8 along with the array; were it raised to 100, later
  // requests would take room that isn't there.
  EXPECT_EQ(FB.F_flag.n, 8);
  EXPECT_EQ(FB.F_flag.p[3], 4);
  EXPECT_EQ(fbt_alloc(FBT_FLAG, 0, 0, 0), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ReAllocating (type*) memory"), std::string::npos);
  EXPECT_NE(err.find("Allocating zero memory"), std::string::npos);
  EXPECT_NE(err.find("feature"), std::string::npos);
  // An unknown table or an index outside a table's range returns 0, which keeps it apart from the
  // -1 of a failed allocation.
  EXPECT_EQ(fbt_alloc(7, 0, 4, 0), 0);
  EXPECT_EQ(fbt_alloc(FBT_BORDNORM, 4, 4, 0), 0);
  Cx_alloc_fail_after = 0;
  Cx_err = 0;
}

TEST_F(Feature, RowsOutsideThePartAndAMissingDisplacementAreTakenSafely) {
  // Node 99 isn't among the sheet's four, so the middle triangle is left out. The last one is
  // still reported as parent 2, since skipped rows keep their numbers.
  int slot = add_sheet_part(1, UNIT_SQUARE, {{Tri03, {{1, 2, 3}, {1, 3, 99}, {1, 3, 4}}}});
  ASSERT_GE(slot, 0);
  // An n-sided row that claims more nodes than its row holds.
  ASSERT_EQ(inpart_alloc(slot, ELECON, Nsided, 1, 4, 1), 1);
  int32_t* r = Parts[slot]->ele_con[Nsided][0];
  r[0] = 40;
  r[1] = 1;
  r[2] = 2;
  r[3] = 3;
  Parts[slot]->ne[Nsided] = 1;
  // A factor without a per-node vector behind it: the normals come from the coordinates.
  EXPECT_EQ(create_feature(slot, 30.0f, 7, 2.5f), 1);
  std::vector<Row> want = {{1, {2, 1}, 3, 0}, {1, {1, 4}, 3, 2}, {1, {3, 2}, 3, 0}, {1, {4, 3}, 3, 2}};
  EXPECT_EQ(feature_rows(slot), want);
  // The settings are stored as passed, even though variable 7 couldn't be used for this build.
  EXPECT_EQ(Parts[slot]->feature_var, 7);
  EXPECT_EQ(Parts[slot]->feature_factor, 2.5f);
  // In n-sided mode only the n-sided row is walked, and it gives nothing.
  Parts[slot]->nsided_on = 1;
  EXPECT_EQ(create_feature(slot, 30.0f, -1, 0.0f), 0);
  EXPECT_EQ(Parts[slot]->nfeat_nodes, 0);
}
