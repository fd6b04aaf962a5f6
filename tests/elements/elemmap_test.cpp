// Element neighbour map: shared faces and edges, what links and what does not, three elements on
// one side, collapsed elements naming themselves, n-sided sides, rebuilds in place, symmetry on
// random meshes, a block's boundary and linked pairs, and failed builds.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "elements/elemmap.h"
#include "model/part.h"
#include "server/errors.h"
#include "support/elemfixture.h"
#include "support/hexgrid.h"
#include "support/partfixture.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

// Builds tiny parts from hand-written connectivity, runs build_map on them and reads the two
// neighbour tables back through nb and nbt. An entry is the neighbour's index within its own type,
// with the type in the second table, and -1 in both means no neighbour. The tests also follow the
// map's life: build_map raises a flag, free_map lowers it, and really_free_map drops the arrays
// too. The part store and the allocation failure counter are global, so the fixture resets them
// around each test.
class ElemMap : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_part_store();
    Cx_err = 0;
  }
  void TearDown() override {
    reset_part_store();
    // A test that stops early at an ASSERT would otherwise leave the failure counter armed for the
    // next test.
    Cx_alloc_fail_after = 0;
  }
  // A part of `nnode` nodes (coordinates unused) with the given rows per type.
  int part(int nnode, const std::map<int, std::vector<std::vector<int>>>& rows) {
    // With the nodes all at the origin, sides can only be told apart by node numbers, never by
    // position.
    std::vector<Vec3> nodes(static_cast<size_t>(nnode), Vec3{0, 0, 0});
    int slot = make_element_part(1, Point, nodes);
    // The part is made as a Point part; zeroing that count leaves only the rows passed in.
    Parts[slot]->ne[Point] = 0;
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function
    // returning int.
    for (const auto& [type, r] : rows) EXPECT_TRUE(add_elements(slot, type, r));
    return slot;
  }
  // The index order is type, side, element, with the side before the element.
  static int nb(int slot, int t, int s, int e) { return Parts[slot]->ele_map_c[t][s][e]; }
  static int nbt(int slot, int t, int s, int e) { return Parts[slot]->ele_map_t[t][s][e]; }
};

TEST_F(ElemMap, TwoTetrasShareOneFace) {
  int slot = part(5, {{Tet04, {{1, 2, 3, 4}, {2, 3, 4, 5}}}});
  ASSERT_EQ(build_map(Parts[slot], 0, 0), 1);
  EXPECT_EQ(Parts[slot]->map_built, 1);
  // Face 1 of the first (nodes 2 3 4) is face 0 of the second (nodes 2 3 4).
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(nb(slot, Tet04, s, 0), s == 1 ? 1 : -1) << s;
    EXPECT_EQ(nbt(slot, Tet04, s, 0), s == 1 ? Tet04 : -1) << s;
    EXPECT_EQ(nb(slot, Tet04, s, 1), s == 0 ? 0 : -1) << s;
  }
}

TEST_F(ElemMap, LinearAndQuadraticLinkAcrossCornersButEdgesNeverMeetFaces) {
  // Side 0 of the Tri03 is 1-2 and that of the Tri06 is 2-1 with its own middle node, so only
  // corners count, in either direction. The quad has the same four nodes as the hexa's face 5, so
  // numbers alone would link them.
  int slot = part(12, {{Tri03, {{1, 2, 3}}}, {Tri06, {{2, 1, 4, 7, 8, 9}}}, {Qua04, {{5, 6, 10, 11}}},
                       {Hex08, {{5, 6, 10, 11, 12, 12, 12, 12}}}});
  ASSERT_EQ(build_map(Parts[slot], 0, 0), 1);
  EXPECT_EQ(nb(slot, Tri03, 0, 0), 0);
  EXPECT_EQ(nbt(slot, Tri03, 0, 0), Tri06);
  EXPECT_EQ(nb(slot, Tri06, 0, 0), 0);
  EXPECT_EQ(nbt(slot, Tri06, 0, 0), Tri03);
  for (int s = 0; s < 4; ++s) EXPECT_EQ(nb(slot, Qua04, s, 0), -1) << "quad4 side " << s;
  EXPECT_NE(nbt(slot, Hex08, 5, 0), Qua04);
}

TEST_F(ElemMap, ThreeTrianglesOnAnEdgeLinkTheFirstTwo) {
  // All three triangles own edge 1-2. The first two in element order pair up, and the third is
  // left with -1 rather than replacing a link already made.
  int slot = part(5, {{Tri03, {{1, 2, 3}, {2, 1, 4}, {1, 2, 5}}}});
  ASSERT_EQ(build_map(Parts[slot], 0, 0), 1);
  EXPECT_EQ(nb(slot, Tri03, 0, 0), 1);
  EXPECT_EQ(nb(slot, Tri03, 0, 1), 0);
  EXPECT_EQ(nb(slot, Tri03, 0, 2), -1);
}

TEST_F(ElemMap, CollapsedHexaNamesItself) {
  // Faces 4 (5 6 7 8) and 5 (1 2 3 4) share the three smallest node numbers 1 2 3.
  int slot = part(4, {{Hex08, {{1, 2, 3, 4, 1, 2, 3, 3}}}});
  ASSERT_EQ(build_map(Parts[slot], 0, 0), 1);
  EXPECT_EQ(nb(slot, Hex08, 4, 0), 0);
  EXPECT_EQ(nb(slot, Hex08, 5, 0), 0);
}

TEST_F(ElemMap, PartWithoutSidesIsBuiltWithoutArrays) {
  int slot = part(3, {{Bar02, {{1, 2}, {2, 3}}}});
  ASSERT_EQ(build_map(Parts[slot], 0, 0), 1);
  EXPECT_EQ(Parts[slot]->map_built, 1);
  // A raised map_built does not promise arrays: the two bars share node 2 but have no sides to
  // map.
  for (int t = 0; t < DEFINED_TYPES; ++t) EXPECT_EQ(Parts[slot]->ele_map_c[t], nullptr) << t;
}

TEST_F(ElemMap, CurrentMapIsKeptAndAStaleOneRebuiltInPlace) {
  int slot = part(5, {{Tet04, {{1, 2, 3, 4}, {2, 3, 4, 5}}}});
  PART* p = Parts[slot];
  ASSERT_EQ(build_map(p, 0, 0), 1);
  int32_t** arrays = p->ele_map_c[Tet04];
  // The true value here is -1, so a surviving 77 shows that the second call returned without
  // rebuilding.
  p->ele_map_c[Tet04][2][0] = 77;
  ASSERT_EQ(build_map(p, 0, 0), 1);
  EXPECT_EQ(p->ele_map_c[Tet04][2][0], 77) << "a current map is not rebuilt";
  // Only the flag goes down and the arrays stay, so the rebuild has to overwrite old entries: the
  // 77 must turn back into -1.
  free_map(p);
  EXPECT_EQ(p->map_built, 0);
  ASSERT_EQ(build_map(p, 0, 0), 1);
  EXPECT_EQ(p->ele_map_c[Tet04], arrays) << "rebuilt in the same arrays";
  EXPECT_EQ(p->ele_map_c[Tet04][2][0], -1);
  really_free_map(p);
  EXPECT_EQ(p->map_built, 0);
  EXPECT_EQ(p->ele_map_c[Tet04], nullptr);
  ASSERT_EQ(build_map(p, 0, 0), 1);
  EXPECT_EQ(nb(slot, Tet04, 1, 0), 1);
}

TEST_F(ElemMap, NsidedSides) {
  // A hexagon 1..6 and a quadrilateral 6 1 7 8 share the hexagon's side 5 (nodes 6 and 1).
  int slot = part(8, {});
  PART* p = Parts[slot];
  // An n-sided row starts with its node count, followed by the nodes. Side k joins nodes k and k +
  // 1 counted from 0, and the last side closes the ring.
  ASSERT_EQ(inpart_alloc(slot, ELECON, Nsided, 2, NSIDED_WIDTH, 1), 1);
  p->ne[Nsided] = 2;
  const int hex[] = {6, 1, 2, 3, 4, 5, 6}, quad[] = {4, 6, 1, 7, 8};
  for (int k = 0; k < 7; ++k) p->ele_con[Nsided][0][k] = hex[k];
  for (int k = 0; k < 5; ++k) p->ele_con[Nsided][1][k] = quad[k];
  // The last argument selects the n-sided map, which has its own built flag.
  ASSERT_EQ(build_map(p, 0, 1), 1);
  EXPECT_EQ(p->nsided_map_built, 1);
  EXPECT_EQ(p->map_built, 0) << "the other map is not touched";
  EXPECT_EQ(nb(slot, Nsided, 5, 0), 1);
  EXPECT_EQ(nb(slot, Nsided, 0, 1), 0);
  // Rows past the hexagon's six sides must still be filled with -1, or a reader would take
  // leftovers for links.
  for (int s = 6; s < NSIDED_MAP_ROWS; ++s) EXPECT_EQ(nb(slot, Nsided, s, 0), -1) << s;
}

// Rows wider than the map: sides past the thirteenth are not mapped and nothing past the map's
// rows is written.
TEST_F(ElemMap, FifteenSidedElementMapsThirteenSides) {
  int slot = part(16, {});
  PART* p = Parts[slot];
  // A width of 16 holds the count and fifteen nodes, more than the map has rows for.
  ASSERT_EQ(inpart_alloc(slot, ELECON, Nsided, 2, 16, 1), 1);
  p->ne[Nsided] = 2;
  p->ele_con[Nsided][0][0] = 15;
  for (int k = 1; k <= 15; ++k) p->ele_con[Nsided][0][k] = k;
  // A triangle on the fifteen-gon's last side (15, 1), then on its side 12 (13, 14).
  const int tri_last[] = {3, 15, 1, 16};
  for (int k = 0; k < 4; ++k) p->ele_con[Nsided][1][k] = tri_last[k];
  ASSERT_EQ(build_map(p, 0, 1), 1);
  EXPECT_EQ(p->ele_map_c_rows[Nsided], NSIDED_MAP_ROWS);
  for (int s = 0; s < NSIDED_MAP_ROWS; ++s) EXPECT_EQ(nb(slot, Nsided, s, 0), -1) << s;
  EXPECT_EQ(nb(slot, Nsided, 0, 1), -1) << "the fifteen-gon's side 14 is not mapped";
  // Its side 12 is.
  p->ele_con[Nsided][1][1] = 13;
  p->ele_con[Nsided][1][2] = 14;
  // Editing the connectivity does not lower the built flag. Without this call build_map would keep
  // the old map and the new link on side 12 would not appear.
  free_map(p);
  ASSERT_EQ(build_map(p, 0, 1), 1);
  EXPECT_EQ(nb(slot, Nsided, 12, 0), 1);
}

TEST_F(ElemMap, HexaBlockBoundaryAndLinkedPairs) {
  for (int n : {1, 2, 4}) {
    // Each pass makes part 1 again, so the previous grid has to go first.
    reset_part_store();
    int slot = make_hex_grid_part(1, n, n, n);
    ASSERT_EQ(build_map(Parts[slot], 0, 0), 1);
    int boundary = 0, linked = 0;
    for (int e = 0; e < n * n * n; ++e)
      for (int s = 0; s < 6; ++s) {
        int o = nb(slot, Hex08, s, e);
        if (o == -1) {
          ++boundary;
          continue;
        }
        ++linked;
        // Symmetric: the neighbour names this element on one of its sides.
        bool back = false;
        for (int q = 0; q < 6; ++q) back |= nb(slot, Hex08, q, o) == e;
        EXPECT_TRUE(back) << e << " side " << s;
      }
    EXPECT_EQ(boundary, 6 * n * n) << n;
    // An inner face is counted once from either element, hence the halving. For n = 2 the 8 hexas
    // have 48 sides: 24 on the boundary and 24 linked, which is 12 pairs = 3 * 4 * 1.
    EXPECT_EQ(linked / 2, 3 * n * n * (n - 1)) << n;
  }
}

// Random tetra meshes (a hexa grid split into tetras) give symmetric maps with matching sides.
TEST_F(ElemMap, RandomMeshesAreSymmetric) {
  std::mt19937 rng(31);
  // The six tetras fan out from corner 7, two on each of the three hexa faces that do not contain
  // it.
  const int split[6][4] = {{0, 1, 3, 7}, {0, 1, 5, 7}, {0, 4, 5, 7}, {1, 2, 3, 7}, {1, 2, 6, 7}, {1, 5, 6, 7}};
  int nx = 3, ny = 3, nz = 2;
  int slot = make_hex_grid_part(1, nx, ny, nz);
  PART* p = Parts[slot];
  std::vector<std::vector<int>> tets, tris;
  for (int e = 0; e < p->ne[Hex08]; ++e)
    for (const auto& s : split) {
      if (rng() % 5 == 0) continue;  // holes make inner boundaries
      tets.push_back({p->ele_con[Hex08][e][s[0]], p->ele_con[Hex08][e][s[1]], p->ele_con[Hex08][e][s[2]],
                      p->ele_con[Hex08][e][s[3]]});
      if (rng() % 3 == 0) tris.push_back({tets.back()[0], tets.back()[1], tets.back()[2]});
    }
  // The hexas stay in the part beside the tetras cut from them, so a neighbour may be of another
  // type and the check back must compare type as well as index.
  ASSERT_TRUE(add_elements(slot, Tet04, tets));
  ASSERT_TRUE(add_elements(slot, Tri03, tris));
  ASSERT_EQ(build_map(p, 0, 0), 1);
  for (int t : {Tet04, Hex08, Tri03})
    for (int e = 0; e < p->ne[t]; ++e)
      for (int s = 0; s < Facen[t]; ++s) {
        int o = nb(slot, t, s, e), ot = nbt(slot, t, s, e);
        if (o == -1) {
          EXPECT_EQ(ot, -1);
          continue;
        }
        bool back = false;
        for (int q = 0; q < Facen[ot]; ++q) back |= nb(slot, ot, q, o) == e && nbt(slot, ot, q, o) == t;
        EXPECT_TRUE(back) << Canbe[t].name << " " << e << " side " << s;
        EXPECT_EQ(t >= Beg3D, ot >= Beg3D) << "edges and faces never link";
      }
}

TEST_F(ElemMap, FailedBuildIsReportedAndRetried) {
  int slot = part(5, {{Tet04, {{1, 2, 3, 4}, {2, 3, 4, 5}}}});
  PART* p = Parts[slot];
  int failures = 0;
  for (int fail = 1; fail <= 3; ++fail) {
    // Dropping the arrays makes each pass allocate afresh, so the armed failure has something to
    // hit.
    free_map(p);
    really_free_map(p);
    Cx_alloc_fail_after = fail;
    testing::internal::CaptureStderr();
    int rc = build_map(p, 0, 0);
    std::string err = testing::internal::GetCapturedStderr();
    // Disarmed before the retry below, which has to succeed.
    Cx_alloc_fail_after = 0;
    if (rc == 1) continue;  // this allocation was not on the build's path
    ++failures;
    EXPECT_EQ(rc, -1);
    // The flag must stay down after a failure, or the next call would take a half-built map for a
    // current one.
    EXPECT_EQ(p->map_built, 0) << fail;
    EXPECT_NE(err.find("build_map"), std::string::npos) << err;
    ASSERT_EQ(build_map(p, 0, 0), 1) << "the next call builds";
    EXPECT_EQ(nb(slot, Tet04, 1, 0), 1);
  }
  // Without this the test would pass even if no armed failure ever reached the build.
  EXPECT_GT(failures, 0);
}

}  // namespace
