// Grid clip on in-process hexa blocks with analytic variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "clip/grid.h"
#include "clipfixture.h"
#include "elements/search.h"
#include "partfixture.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "server/flags.h"
#include "server/hash.h"
#include "server/server.h"
#include "server/tempmem.h"

using namespace corvexa_test;

namespace {

// Checks build_plane_part, which lays a lattice of c by d points over a plane patch, keeps the
// points found inside the parents' hexas, and cuts lattice edges that leave the parents at their
// boundary. Full cells become quads and partly covered cells become quads and triangles. The tests
// read the result back from part GRID_ID and compare values with analytic fields. Two tests go
// below the builder: one calls set_grid_elem_values, the other make_grid_cell_elements, which
// first needs the shared node marks in TA.nid and the table of cut edges filled in.
constexpr int GRID_ID = 40;

// Interpolation in a hexa reproduces a linear function up to rounding, so the expected value at a
// node is this function at the node's coordinates. Adding c gives each component its own value,
// which would expose swapped components.
float linear(float x, float y, float z, int c) { return 1.0f + 2.0f * x - 3.0f * y + 0.5f * z + static_cast<float>(c); }

PART* grid_part() { return Part_cross[GRID_ID] == -1 ? nullptr : Parts[Part_cross[GRID_ID]]; }
int grid_slot() { return Part_cross[GRID_ID]; }

// The corner points come in by value because build_plane_part can write to the arrays it is given,
// as it does for a planar model.
void build(std::vector<int> parents, int c, int d, std::array<float, 3> p0, std::array<float, 3> p1,
           std::array<float, 3> p2, int realtime = 0, int var = 0) {
  build_plane_part(static_cast<int>(parents.size()), parents.data(), GRID_ID, c, d, p0.data(), p1.data(), p2.data(),
                   realtime, var);
}

// Conmany gives the corner count of the type, so only that many columns are read even if the rows
// are wider.
std::vector<int> row(const PART* p, int type, int e) {
  return std::vector<int>(p->ele_con[type][e], p->ele_con[type][e] + Conmany[type]);
}

using GridTest = ClipTest;

TEST_F(GridTest, LatticeInsideGivesQuadsWithExactLinearField) {
  int s = make_clip_block(1, 4, 4, 4, {0, 0, 0});
  int sv = add_node_var(s, SCALAR, linear);
  int vv = add_node_var(s, VECTOR, linear);
  int tv = add_node_var(s, TENSOR, linear);
  int ev = add_elem_var(s, SCALAR, [](int e, int) { return static_cast<float>(e); });
  // Four points along x at spacing 1 and five along y at spacing 0.75 give 4 * 5 = 20 nodes and 3
  // * 4 = 12 cells. Numbering runs along P0 to P1 first, so the node above node 1 is node 5.
  build({1}, 4, 5, {0.25f, 0.5f, 1.5f}, {3.25f, 0.5f, 1.5f}, {3.25f, 3.5f, 1.5f});
  PART* g = grid_part();
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->description, "Clip_grid");
  EXPECT_EQ(g->part_kind, 2);
  EXPECT_EQ(g->nnode, 20);
  EXPECT_EQ(g->ne[Qua04], 12);
  EXPECT_EQ(g->ne[Tri03], 0);
  EXPECT_EQ(g->twod, 1);
  EXPECT_EQ(row(g, Qua04, 0), (std::vector<int>{1, 2, 6, 5}));
  EXPECT_EQ(row(g, Qua04, 11), (std::vector<int>{15, 16, 20, 19}));
  // Node 1 at P0, node c at P1, node c*d at P2, node c*(d-1)+1 at P0 + (P2 - P1).
  EXPECT_FLOAT_EQ(g->coords[0][4], 3.25f);
  EXPECT_FLOAT_EQ(g->coords[1][20], 3.5f);
  EXPECT_FLOAT_EQ(g->coords[0][17], 0.25f);
  EXPECT_FLOAT_EQ(g->coords[1][17], 3.5f);
  for (int n = 1; n <= g->nnode; ++n) {
    float x = g->coords[0][n], y = g->coords[1][n], z = g->coords[2][n];
    EXPECT_NEAR(node_value(grid_slot(), sv, n, 0), linear(x, y, z, 0), 1e-4f) << n;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(node_value(grid_slot(), vv, n, c), linear(x, y, z, c), 1e-4f);
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(node_value(grid_slot(), tv, n, c), linear(x, y, z, c), 1e-4f);
    // A tensor node has nine components here: six are interpolated and the last three read as
    // zero.
    for (int c = 6; c < 9; ++c) EXPECT_EQ(node_value(grid_slot(), tv, n, c), 0.0f);
  }
  EXPECT_EQ(g->va[sv]->defined, 1);
  EXPECT_EQ(g->va[sv]->undef, 0);
  // Cell centres lie inside hexa i + 4 j + 16 (layer k = 1).
  for (int e = 0; e < g->ne[Qua04]; ++e) {
    float cx = 0, cy = 0;
    for (int k = 0; k < 4; ++k) {
      cx += g->coords[0][g->ele_con[Qua04][e][k]] / 4;
      cy += g->coords[1][g->ele_con[Qua04][e][k]] / 4;
    }
    // The block starts at 0 and its cells are unit cubes, so cutting off the fraction gives the
    // cell index. Quad 0 has its centre at (0.75, 0.875), which gives hexa 0 + 0 + 16.
    int i = static_cast<int>(cx), j = static_cast<int>(cy);
    EXPECT_FLOAT_EQ(elem_value(grid_slot(), ev, Qua04, e, 0), static_cast<float>(i + 4 * j + 16)) << e;
  }
}

TEST_F(GridTest, CountsBelowTwoCountAsTwo) {
  make_clip_block(1, 2, 2, 2, {0, 0, 0});
  for (auto [c, d] : {std::pair{1, 0}, std::pair{-5, 2}, std::pair{2, 1}}) {
    build({1}, c, d, {0.5f, 0.5f, 0.5f}, {1.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 0.5f});
    ASSERT_NE(grid_part(), nullptr);
    EXPECT_EQ(grid_part()->nnode, 4);
    EXPECT_EQ(grid_part()->ne[Qua04], 1);
  }
}

TEST_F(GridTest, NoExistingParentBuildsNothingAndKeepsTheOldPart) {
  build({7}, 3, 3, {0, 0, 0}, {1, 0, 0}, {1, 1, 0});
  EXPECT_EQ(Part_cross[GRID_ID], -1);
  make_clip_block(1, 2, 2, 2, {0, 0, 0});
  build({1}, 3, 3, {0.5f, 0.5f, 0.5f}, {1.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 0.5f});
  int nodes = grid_part()->nnode;
  // Neither parent exists, so the number keeps its old part instead of an emptied one.
  build({7, 8}, 5, 5, {0, 0, 0}, {1, 0, 0}, {1, 1, 0});
  EXPECT_EQ(grid_part()->nnode, nodes);
}

// A parent that exists but is missed by the lattice still yields a named part with zero counts,
// unlike a request whose parents do not exist.
TEST_F(GridTest, WhollyOutsideGivesEmptyNamedPart) {
  make_clip_block(1, 2, 2, 2, {0, 0, 0});
  build({1}, 3, 3, {5, 5, 5}, {6, 5, 5}, {6, 6, 5});
  PART* g = grid_part();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->nnode, 0);
  EXPECT_EQ(g->ne[Qua04], 0);
  EXPECT_EQ(g->ne[Tri03], 0);
  EXPECT_STREQ(g->description, "Clip_grid");
  EXPECT_EQ(g->part_kind, 2);
}

// The lattice's first column lies left of the block: three cut edges along the first direction.
TEST_F(GridTest, HalfCoveredLatticeCutsAtTheBoundary) {
  int s = make_clip_block(1, 2, 2, 1, {0, 0, 0});
  int sv = add_node_var(s, SCALAR, linear);
  // The columns fall at x = -0.5, 0.5 and 1.5, so only the first is outside. Three rows then give
  // 6 lattice nodes and 3 cut edges.
  build({1}, 3, 3, {-0.5f, 0.25f, 0.5f}, {1.5f, 0.25f, 0.5f}, {1.5f, 1.75f, 0.5f});
  PART* g = grid_part();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->nnode, 9);
  EXPECT_EQ(g->ne[Qua04], 4);
  EXPECT_EQ(g->ne[Tri03], 0);
  // Lattice nodes first (2, 3, 5, 6, 8, 9 -> 1..6), then the boundary nodes in cut-edge order.
  const float ys[3] = {0.25f, 1.0f, 1.75f};
  for (int b = 0; b < 3; ++b) {
    int n = 7 + b;
    // A cut ends on the inner side of the face at x = 0, at most Machine_Eps from it, so the node
    // still lies in a hexa and can take an interpolated value.
    EXPECT_GE(g->coords[0][n], 0.0f);
    EXPECT_LE(g->coords[0][n], Machine_Eps);
    EXPECT_FLOAT_EQ(g->coords[1][n], ys[b]);
    EXPECT_NEAR(node_value(grid_slot(), sv, n, 0), linear(g->coords[0][n], ys[b], 0.5f, 0), 1e-4f);
  }
  // Cell 0: K1 and K2 in -> (K1, K2, T, B).
  EXPECT_EQ(row(g, Qua04, 0), (std::vector<int>{1, 3, 8, 7}));
  // Cell 1 is wholly inside: its lattice corners 2, 3, 6, 5 become nodes 1, 2, 4, 3 once the
  // outside points are left out of the numbering.
  EXPECT_EQ(row(g, Qua04, 1), (std::vector<int>{1, 2, 4, 3}));
  // Node 8 is the top cut of cell 0 and the bottom cut of this cell. Sharing one node per cut edge
  // keeps neighbouring cells joined.
  EXPECT_EQ(row(g, Qua04, 2), (std::vector<int>{3, 5, 9, 8}));
}

TEST_F(GridTest, BoundaryNodesEndWithinEpsWhateverTheEdgeLength) {
  for (float width : {1.0f, 64.0f}) {
    reset_part_store();
    make_clip_block(1, 1, 1, 1, {0, 0, 0});
    // The left points lie a full width away from the right ones, at x = -0.5 or -63.5. A cut
    // narrowed to a fixed fraction of the edge would end 64 times coarser on the long one, so the
    // tolerance has to hold for the length itself.
    build({1}, 2, 2, {0.5f - width, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.75f, 0.5f});
    PART* g = grid_part();
    ASSERT_EQ(g->nnode, 4);
    for (int n = 3; n <= 4; ++n) {
      EXPECT_GE(g->coords[0][n], 0.0f);
      EXPECT_LE(g->coords[0][n], Machine_Eps);
    }
  }
}

// Parents A [0,1]^3 and B beyond its corner: a cell with K0 in A and K2 in B, its centre (1.2, 1.2)
// in B or in neither.
TEST_F(GridTest, DiagonalCellGivesQuadsOrTrianglesByItsCentre) {
  struct Case {
    double bx;
    int quads, trias;
  } cases[] = {{1.0, 2, 0}, {1.3, 0, 2}};
  for (const Case& k : cases) {
    reset_part_store();
    Search_global_time = -1.0f;
    make_clip_block(1, 1, 1, 1, {0, 0, 0});
    make_clip_block(2, 1, 1, 1, {k.bx, k.bx, 0});
    build({1, 2}, 2, 2, {0.7f, 0.7f, 0.5f}, {1.7f, 0.7f, 0.5f}, {1.7f, 1.7f, 0.5f});
    PART* g = grid_part();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->ne[Qua04], k.quads) << k.bx;
    EXPECT_EQ(g->ne[Tri03], k.trias) << k.bx;
    // Both shapes use the same six nodes: the two inside corners and one cut on each of the four
    // edges. The centre decides only whether two quads meet along the diagonal or two triangles
    // stay apart.
    EXPECT_EQ(g->nnode, 6);
  }
}

TEST_F(GridTest, SimpleGridAndRealtimeKeepOnlyFullQuadsAndIsolatedNodes) {
  make_clip_block(1, 1, 1, 1, {0, 0, 0});
  make_clip_block(2, 1, 1, 1, {1, 1, 0});
  for (int mode = 0; mode < 2; ++mode) {
    // The first pass sets SimpleGrid with an ordinary build, the second clears it and builds in
    // realtime. Either switch alone must suppress the boundary cuts.
    SimpleGrid = mode == 0 ? 1 : 0;
    build({1, 2}, 2, 2, {0.5f, 0.5f, 0.5f}, {1.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 0.5f}, mode, -1);
    PART* g = grid_part();
    EXPECT_EQ(g->ne[Qua04], 0);
    EXPECT_EQ(g->ne[Tri03], 0);
    EXPECT_EQ(g->nnode, 2);
  }
  SimpleGrid = 1;
  build({1, 2}, 3, 3, {0.25f, 0.25f, 0.5f}, {0.75f, 0.25f, 0.5f}, {0.75f, 1.75f, 0.5f});
  // The rows lie at y = 0.25, 1.0 and 1.75. The first two are in part 1, the second exactly on its
  // face, and the third is in neither part, so one row of two quads with six nodes remains.
  EXPECT_EQ(grid_part()->ne[Qua04], 2);
  EXPECT_EQ(grid_part()->nnode, 6);
}

TEST_F(GridTest, PlanarModelMovesTheLattice) {
  make_clip_block(1, 2, 2, 2, {0, 0, 0});
  Zomp2d = 1;
  Zomp2d_zval = 1.5f;
  std::array<float, 3> p0{0.5f, 0.5f, 7}, p1{1.5f, 0.5f, -3}, p2{1.5f, 1.5f, 9};
  // Called without the build helper, because the new z is written back into the caller's corner
  // arrays and the helper would hand over copies.
  build_plane_part(1, std::vector<int>{1}.data(), GRID_ID, 2, 2, p0.data(), p1.data(), p2.data(), 0, 0);
  EXPECT_EQ(p0[2], 1.5f);
  EXPECT_EQ(p2[2], 1.5f);
  PART* g = grid_part();
  ASSERT_EQ(g->nnode, 4);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(g->coords[2][n], 1.5f);
}

TEST_F(GridTest, MissingOrUndefinedSourceValuesRaiseTheFlag) {
  int a = make_clip_block(1, 1, 1, 1, {0, 0, 0});
  int b = make_clip_block(2, 1, 1, 1, {1, 0, 0});
  int v = add_node_var(a, SCALAR, linear);
  build({1, 2}, 3, 2, {0.25f, 0.5f, 0.5f}, {1.75f, 0.5f, 0.5f}, {1.75f, 0.75f, 0.5f});
  PART* g = grid_part();
  ASSERT_EQ(g->nnode, 6);
  EXPECT_NEAR(node_value(grid_slot(), v, 1, 0), linear(0.25f, 0.5f, 0.5f, 0), 1e-4f);
  // Node 3 at x = 1.75 lies in part 2, which has no values for the variable. The variable still
  // counts as defined through part 1, and the undef flag records the gap.
  EXPECT_EQ(node_value(grid_slot(), v, 3, 0), Undef_value);
  EXPECT_EQ(g->va[v]->defined, 1);
  EXPECT_EQ(g->va[v]->undef, 1);
  // A parent holding an undefined value passes it on with the flag.
  fill_node_var(b, v, [](float, float, float, int) { return Undef_value; });
  build({2}, 2, 2, {1.25f, 0.5f, 0.5f}, {1.75f, 0.5f, 0.5f}, {1.75f, 0.75f, 0.5f});
  EXPECT_EQ(node_value(grid_slot(), v, 1, 0), Undef_value);
  EXPECT_EQ(grid_part()->va[v]->undef, 1);
}

TEST_F(GridTest, UnlocatedElementGetsUndefinedValues) {
  int a = make_clip_block(1, 1, 1, 1, {0, 0, 0});
  int ev = add_elem_var(a, VECTOR, [](int, int c) { return 5.0f + c; });
  build({1}, 2, 2, {0.25f, 0.25f, 0.5f}, {0.75f, 0.25f, 0.5f}, {0.75f, 0.75f, 0.5f});
  int s = grid_slot();
  EXPECT_EQ(elem_value(s, ev, Qua04, 0, 1), 6.0f);
  // Cleared first so that the check below can see the call itself raise the flag.
  Parts[s]->va[ev]->undef = 0;
  set_grid_elem_values(0, 0, -1, -1, -1, nullptr, s, 0, Qua04);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(elem_value(s, ev, Qua04, 0, c), Undef_value);
  EXPECT_EQ(Parts[s]->va[ev]->undef, 1);
}

// Every row of the case table on one cell with boundary nodes 5 (B), 6 (R), 7 (T), 8 (L).
TEST_F(GridTest, CaseTableRowsInListedOrder) {
  // A plain block stands in for the grid part, since the cell routine needs only a slot with room
  // for its quads and triangles.
  int slot = make_clip_block(GRID_ID, 1, 1, 1, {0, 0, 0});
  PART* p = Parts[slot];
  ASSERT_EQ(inpart_alloc(slot, ELECON, Qua04, 2, 4, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, ELECON, Tri03, 2, 3, 1), 1);
  ASSERT_EQ(temp_alloc(T_NID, 9, 0, 1), 1);
  // B joins K0 and K1, R joins K1 and K2, T joins K3 and K2, and L joins K0 and K3.
  const int B = 5, R = 6, T = 7, L = 8;
  struct Case {
    // The marks go round the cell as K0, K1, K2, K3, whereas the lattice numbers run row by row,
    // so the third mark belongs to node 4 and the fourth to node 3.
    int in[4];
    int diag;
    std::vector<std::vector<int>> quads, trias;
  } cases[] = {
      {{0, 0, 0, 0}, 0, {}, {}},
      {{1, 1, 1, 1}, 0, {{1, 2, 4, 3}}, {}},
      {{1, 0, 0, 0}, 0, {}, {{1, B, L}}},
      {{0, 1, 0, 0}, 0, {}, {{2, B, R}}},
      {{0, 0, 1, 0}, 0, {}, {{4, T, R}}},
      {{0, 0, 0, 1}, 0, {}, {{3, L, T}}},
      {{0, 1, 1, 1}, 0, {{2, 4, L, B}}, {{4, 3, L}}},
      {{1, 0, 1, 1}, 0, {{4, 3, B, R}}, {{3, 1, B}}},
      {{1, 1, 0, 1}, 0, {{3, 1, R, T}}, {{1, 2, R}}},
      {{1, 1, 1, 0}, 0, {{1, 2, T, L}}, {{2, 4, T}}},
      {{1, 1, 0, 0}, 0, {{1, 2, R, L}}, {}},
      {{0, 1, 1, 0}, 0, {{2, 4, T, B}}, {}},
      {{0, 0, 1, 1}, 0, {{4, 3, L, R}}, {}},
      {{1, 0, 0, 1}, 0, {{3, 1, B, T}}, {}},
      {{0, 1, 0, 1}, 1, {{2, 3, L, B}, {3, 2, R, T}}, {}},
      {{0, 1, 0, 1}, 0, {}, {{2, R, B}, {3, L, T}}},
      {{1, 0, 1, 0}, 1, {{1, 4, T, L}, {4, 1, B, R}}, {}},
      {{1, 0, 1, 0}, 0, {}, {{1, B, L}, {4, T, R}}},
  };
  // Lattice corners of cell 0 with c = 2: K0 1, K1 2, K2 4, K3 3.
  const int K[4] = {1, 2, 4, 3};
  for (const Case& k : cases) {
    // A new table for each case keeps edges entered by the previous one from being found.
    ASSERT_NE(init_hash_table(0, 4, 4), nullptr);
    for (int i = 0; i < 4; ++i) TA.nid.p[K[i]] = k.in[i];
    auto edge = [&](int a, int b, int node) {
      // The smaller end comes first, so an edge has one key whichever way round it is named.
      int lo = std::min(a, b), hi = std::max(a, b);
      hash_for_sever(lo, 1, &node, hi);
    };
    // All four edges get a node, even those the case does not cut; a row that used one it should
    // not would show in the comparison.
    edge(1, 2, B);
    edge(2, 4, R);
    edge(3, 4, T);
    edge(1, 3, L);
    uint8_t diag = static_cast<uint8_t>(k.diag);
    GRID_BUILD g{};
    g.slot = slot;
    g.c = 2;
    g.d = 2;
    // The centre result matters only when two opposite corners are inside. With corners 1 and 4
    // in, a 1 gives the quads 1, 4, T, L and 4, 1, B, R, and a 0 gives the triangles 1, B, L and
    // 4, T, R.
    g.diag = &diag;
    g.ndiag = 1;
    int nq = 0, nt = 0;
    int64_t next = 0;
    make_grid_cell_elements(&g, 0, &nq, &nt, &next);
    ASSERT_EQ(nq, static_cast<int>(k.quads.size()));
    ASSERT_EQ(nt, static_cast<int>(k.trias.size()));
    // Rows are compared in stored order, so a rotated or reversed corner list fails even if it has
    // the right nodes.
    for (int e = 0; e < nq; ++e) EXPECT_EQ(row(p, Qua04, e), k.quads[e]);
    for (int e = 0; e < nt; ++e) EXPECT_EQ(row(p, Tri03, e), k.trias[e]);
  }
}

TEST_F(GridTest, RealtimeCarriesOnlyTheGivenVariable) {
  int s = make_clip_block(1, 2, 2, 2, {0, 0, 0});
  int v1 = add_node_var(s, SCALAR, linear);
  int v2 = add_node_var(s, VECTOR, linear);
  build({1}, 3, 3, {0.5f, 0.5f, 0.5f}, {1.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 0.5f});
  EXPECT_EQ(grid_part()->va[v2]->defined, 1);
  // The lattice moves to z = 0.6, and the values v2 got at 0.5 no longer belong to these nodes. A
  // realtime build must therefore mark v2 as not defined instead of leaving the old state.
  build({1}, 3, 3, {0.5f, 0.5f, 0.6f}, {1.5f, 0.5f, 0.6f}, {1.5f, 1.5f, 0.6f}, 1, v1);
  PART* g = grid_part();
  EXPECT_EQ(g->va[v1]->defined, 1);
  EXPECT_EQ(g->va[v2]->defined, 0);
  EXPECT_NEAR(node_value(grid_slot(), v1, 5, 0), linear(1.0f, 1.0f, 0.6f, 0), 1e-4f);
}

}  // namespace
