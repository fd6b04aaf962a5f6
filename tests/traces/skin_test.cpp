// Skin parts: storage, construction and the per-wedge variables, on in-memory parts.
#include "traces/skin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "elements/border.h"
#include "elements/elemmap.h"
#include "elements/search.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/server.h"
#include "support/borderfixture.h"
#include "support/elemfixture.h"
#include "support/meshfixture.h"
#include "support/partfixture.h"

using namespace corvexa_test;

namespace {

// Small parts are built in memory, skin code runs on them, and the tests check the resulting
// wedges, coordinates, normals and variable values. A skin over n surface nodes (part nodes plus
// one centre per quad) has 2n nodes: node i of the first layer is paired with node i + n of the
// second. A wedge row names three nodes of the first layer, then their partners, and the Bar02 row
// of the same index names the parent element. Array capacities are kept apart from the skin in
// Salloc, under the part's slot. The variable tests activate variables, allocate for them, build
// the skin and then fill the scratch values of one wedge at a time.
class SkinTest : public ElementTest {};

// A surface part of client `client` with these nodes and elements of one type.
int surface_part(int client, int type, const std::vector<Vec3>& nodes, const std::vector<std::vector<int>>& rows,
                 int twod) {
  int nn = static_cast<int>(nodes.size());
  int slot = add_test_part(client, nn);
  EXPECT_GE(slot, 0);
  PART* p = Parts[slot];
  // An empty node list skips the coordinate arrays altogether, which lets the same helper make a
  // part with no nodes.
  if (nn > 0) {
    // Node numbers start at 1, so n nodes need n + 1 entries and entry 0 stays unused: the four
    // nodes of a quad take five entries, with nodes[0] stored at 1.
    EXPECT_EQ(inpart_alloc(slot, PCOORD, 0, 3, nn + 1, 1), 1);
    for (int n = 1; n <= nn; ++n)
      for (int c = 0; c < 3; ++c) p->coords[c][n] = static_cast<float>(nodes[n - 1][c]);
  }
  EXPECT_TRUE(add_elements(slot, type, rows));
  p->twod = twod;
  return slot;
}

// The corners run counter-clockwise seen from +z, so the right-hand normal is (0, 0, 1). The
// expected heights and normals in the tests below depend on this order.
int unit_quad(int client, int twod = 1) {
  return surface_part(client, Qua04, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{1, 2, 3, 4}}, twod);
}

Vec3 xyz(const PART* s, int node) { return {s->coords[0][node], s->coords[1][node], s->coords[2][node]}; }
// The skin's own normal at a node, three floats each and indexed by node number: node 2 starts at
// float 6.
Vec3 field(const PART* s, int node) {
  const float* v = s->va[Vfindex]->rn->v + 3 * node;
  return {v[0], v[1], v[2]};
}

// The counters in Vsum have to agree with the active flags, so this is called once per variable; a
// second call would count it twice.
void activate(int v) {
  Vars[v]->active = 1;
  if (Vars[v]->type == SCALAR) ++Vsum.numactsca;
  if (Vars[v]->type == VECTOR) ++Vsum.numactvec;
  if (Vars[v]->type == TENSOR) ++Vsum.numactten;
}

// Unlike field(), this is indexed by the corner k (0 to 5) of the wedge filled last, not by node
// number. The next successful fill overwrites the values, so read or copy them first.
const float* scratch(int slot, int v, int k) {
  PART* s = Parts[slot]->skin;
  return s->va[v]->rn->v + k * var_type_floats(Vars[v]->type);
}

// ---- storage ---------------------------------------------------------------------------------

TEST_F(SkinTest, AllocReusesClearsAndGrowsToExactSize) {
  int slot = unit_quad(0);
  ASSERT_EQ(parts_skin_alloc(slot), 1);
  PART* s = Parts[slot]->skin;
  SALLOC* sa = Salloc[slot];
  ASSERT_EQ(skinpart_alloc(s, slot, ELECON, Pen06, 10, 6, 1), 1);
  EXPECT_EQ(sa->ele_con[Pen06], 10);
  // Fills each cell with a non-zero mark, so the check after the smaller request can tell cleared
  // cells from untouched ones.
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 6; ++c) s->ele_con[Pen06][r][c] = 7;
  // Fewer rows: reused, exactly rows x cols cleared, capacity kept.
  int** before = s->ele_con[Pen06];
  // Asking for 4 x 3 from a 10 x 6 array clears rows 0 to 3 in columns 0 to 2 and leaves the other
  // 48 cells at 7.
  ASSERT_EQ(skinpart_alloc(s, slot, ELECON, Pen06, 4, 3, 1), 1);
  EXPECT_EQ(s->ele_con[Pen06], before);
  EXPECT_EQ(sa->ele_con[Pen06], 10);
  // Reading all ten rows is valid although four were asked for, because the old array and its
  // capacity stay.
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 6; ++c) EXPECT_EQ(s->ele_con[Pen06][r][c], (r < 4 && c < 3) ? 0 : 7) << r << "," << c;

  struct Case {
    int zero;
    const char* what;
  } cases[] = {{0, "kept"}, {1, "zeroed"}};
  // Growing from 100 to 150 rows: without the zero flag the first 100 rows are carried over and
  // the 50 new ones are zero; with it all 150 are zero.
  for (const Case& k : cases) {
    ASSERT_EQ(skinpart_alloc(s, slot, ELECON, Hex08, 100, 6, 1), 1);
    // The smallest value written is 1, so a zero found later can't be a kept value. Row 2, column
    // 3 holds 24.
    for (int r = 0; r < 100; ++r)
      for (int c = 0; c < 6; ++c) s->ele_con[Hex08][r][c] = r * 10 + c + 1;
    ASSERT_EQ(skinpart_alloc(s, slot, ELECON, Hex08, 150, 6, k.zero), 1) << k.what;
    // The capacity is exactly the number of rows asked for, with no spare room added.
    EXPECT_EQ(sa->ele_con[Hex08], 150);
    for (int r = 0; r < 150; ++r)
      for (int c = 0; c < 6; ++c)
        EXPECT_EQ(s->ele_con[Hex08][r][c], (!k.zero && r < 100) ? r * 10 + c + 1 : 0) << k.what << r;
    // Releasing resets both pointer and capacity, so the second case starts from a fresh
    // allocation too.
    skinpart_dealloc(s, slot, ELECON, Hex08);
    EXPECT_EQ(sa->ele_con[Hex08], 0);
    EXPECT_EQ(s->ele_con[Hex08], nullptr);
  }
}

TEST_F(SkinTest, AllocEdgeCases) {
  int slot = unit_quad(0);
  ASSERT_EQ(parts_skin_alloc(slot), 1);
  PART* s = Parts[slot]->skin;
  SALLOC* sa = Salloc[slot];
  // A restored reference without capacity is not ours: allocated afresh.
  static int32_t foreign_cells[4];
  // These rows have static storage and never came from the allocator. Capacity, not a non-null
  // pointer, decides whether an array may be reused, so a zero capacity must lead to a new array.
  static int32_t* foreign_rows[1] = {foreign_cells};
  s->ele_con[Tri03] = foreign_rows;
  sa->ele_con[Tri03] = 0;
  ASSERT_EQ(skinpart_alloc(s, slot, ELECON, Tri03, 2, 3, 1), 1);
  EXPECT_NE(s->ele_con[Tri03], foreign_rows);
  EXPECT_EQ(sa->ele_con[Tri03], 2);
  // Absent arrays with a zero dimension are not made.
  EXPECT_EQ(skinpart_alloc(s, slot, ELECON, Tet04, 0, 4, 1), -1);
  // Which size counts nodes or rows depends on the array: it is the second one for coordinates and
  // the first one for connectivity and search elements.
  EXPECT_EQ(skinpart_alloc(s, slot, PCOORD, 0, 3, 0, 1), -1);
  EXPECT_EQ(skinpart_alloc(s, slot, SRCHG_A, 0, 0, 0, 1), -1);
  // The search arrays: made zeroed, reused untouched within capacity.
  ASSERT_EQ(skinpart_alloc(s, slot, SRCHG_A, 0, 5, 0, 1), 1);
  ASSERT_NE(s->srchg, nullptr);
  s->srchg->elems[2].index = 42;
  s->srchg->qxyz[1][4].hi = 9;
  // The zero flag is set here and 42 still survives: within capacity the search arrays are not
  // cleared, unlike connectivity, which is cleared on reuse.
  EXPECT_EQ(skinpart_alloc(s, slot, SRCHG_A, 0, 3, 0, 1), 1);
  EXPECT_EQ(s->srchg->elems[2].index, 42);
  // Growth from 5 to 8 elements has to carry over both the element records and the quantized
  // coordinates.
  EXPECT_EQ(skinpart_alloc(s, slot, SRCHG_A, 0, 8, 0, 0), 1);
  EXPECT_EQ(s->srchg->elems[2].index, 42);
  EXPECT_EQ(s->srchg->qxyz[1][4].hi, 9);
  EXPECT_EQ(sa->srchg_elems, 8);
  // A failed growth keeps the old array and its capacity.
  ASSERT_EQ(skinpart_alloc(s, slot, ELECON, Pen06, 3, 6, 1), 1);
  s->ele_con[Pen06][2][5] = 11;
  int** old = s->ele_con[Pen06];
  // Makes the allocation inside the coming growth fail. The skin still points at the old three
  // rows, so they must stay allocated with their contents and capacity unchanged.
  Cx_alloc_fail_after = 1;
  EXPECT_EQ(skinpart_alloc(s, slot, ELECON, Pen06, 30, 6, 0), -1);
  EXPECT_EQ(Cx_err, 1);
  EXPECT_EQ(s->ele_con[Pen06], old);
  EXPECT_EQ(sa->ele_con[Pen06], 3);
  EXPECT_EQ(s->ele_con[Pen06][2][5], 11);
  // Failure injection has to be off before the coordinate requests below, which are expected to
  // succeed.
  Cx_alloc_fail_after = 0;
  // Coordinates grow keeping their values.
  ASSERT_EQ(skinpart_alloc(s, slot, PCOORD, 0, 3, 4, 1), 1);
  s->coords[2][3] = 5.0f;
  ASSERT_EQ(skinpart_alloc(s, slot, PCOORD, 0, 3, 9, 0), 1);
  EXPECT_EQ(s->coords[2][3], 5.0f);
  EXPECT_EQ(sa->coords, 9);
  delete_skin_part(slot, nullptr);  // nothing happens
}

TEST_F(SkinTest, MovedPartSkinIsGrownAndReleasedThroughItsNewSlot) {
  int first = unit_quad(0);
  int second = unit_quad(1);
  ASSERT_EQ(first, 0);
  ASSERT_EQ(second, 1);
  ASSERT_EQ(build_skin_part(second, 0), 0);
  int slot = -1;
  // Deleting the first part moves the second one down from slot 1 to slot 0, and its skin and
  // capacity record must move with it.
  delete_part(0, &slot);
  // Part_cross translates the old slot number into the new one.
  int moved = Part_cross[1];
  ASSERT_EQ(moved, 0);
  PART* s = Parts[moved]->skin;
  ASSERT_NE(s, nullptr);
  ASSERT_NE(Salloc[moved], nullptr);
  EXPECT_EQ(Salloc[moved]->ele_con[Pen06], 4);
  // Growth looks up the capacity through the new slot. The zero flag is off, so the four wedges
  // already built must survive.
  ASSERT_EQ(skinpart_alloc(s, moved, ELECON, Pen06, 40, 6, 0), 1);
  EXPECT_EQ(Salloc[moved]->ele_con[Pen06], 40);
  // Wedge 3 stands on nodes 4, 1 and 5, and the partner of node 5 in the second layer is 5 + 5 =
  // 10.
  EXPECT_EQ(s->ele_con[Pen06][3][5], 10);
  delete_skin_part(moved, s);
  // Cleared here so that the part keeps no pointer to the released skin.
  Parts[moved]->skin = nullptr;
  EXPECT_EQ(Salloc[moved], nullptr);
}

TEST_F(SkinTest, NeighbourMapAndSearchTakeSkinArraysThroughTheAllocator) {
  int slot = unit_quad(0);
  ASSERT_EQ(build_skin_part(slot, 0), 0);
  PART* s = Parts[slot]->skin;
  // The neighbour map is built on the skin as if it were an ordinary part; its four wedges give
  // both map arrays a capacity of 4.
  ASSERT_EQ(build_map(s, 1, 0), 1);
  EXPECT_EQ(Salloc[slot]->ele_map_c[Pen06], 4);
  EXPECT_EQ(Salloc[slot]->ele_map_t[Pen06], 4);
  // Wedge 0 (1,2,5) and wedge 1 (2,3,5) share the side on nodes 2 and 5.
  bool linked = false;
  // The map is indexed by side first and element second. The test accepts any side of wedge 0 that
  // leads to wedge 1, so it doesn't depend on how sides are numbered.
  for (int side = 0; side < Facen[Pen06]; ++side) linked |= s->ele_map_c[Pen06][side][0] == 1;
  EXPECT_TRUE(linked);
  ASSERT_EQ(init_search_global(s, 1), 1);
  EXPECT_EQ(Salloc[slot]->srchg_elems, 4);
  EXPECT_EQ(s->srchg->nelems, 4);
}

// ---- construction ----------------------------------------------------------------------------

TEST_F(SkinTest, PlanarUnitQuad) {
  int slot = unit_quad(0);
  ASSERT_EQ(build_skin_part(slot, 0), 0);
  PART* s = Parts[slot]->skin;
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->description, "Skin of internal 0");
  EXPECT_EQ(s->gui_part_num, slot);
  // Four corners and one centre make 5 surface nodes, doubled to 10 for the two layers.
  EXPECT_EQ(s->nnode, 10);
  EXPECT_EQ(s->ne[Pen06], 4);
  // The triangles exist only as the ends of wedges and are not counted as elements of the skin.
  EXPECT_EQ(s->ne[Tri03], 0);
  EXPECT_EQ(skin_mode(s), SKIN_MODE_SURFACE);
  EXPECT_EQ(skin_side(s), 1);
  EXPECT_EQ(skin_side_fixed(s), 0);
  // Each triangle takes one quad edge and the centre node 5, and keeps the winding of the quad so
  // that the normals agree.
  const int tris[4][3] = {{1, 2, 5}, {2, 3, 5}, {3, 4, 5}, {4, 1, 5}};
  for (int w = 0; w < 4; ++w) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(s->ele_con[Pen06][w][k], tris[w][k]);
      EXPECT_EQ(s->ele_con[Pen06][w][k + 3], tris[w][k] + 5);
    }
    EXPECT_EQ(s->ele_con[Bar02][w][0], Qua04);
    EXPECT_EQ(s->ele_con[Bar02][w][1], 0);
  }
  // The skin keeps the corners of each split quad, which is where the value of a centre node is
  // averaged from.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(s->ele_con[Qua04][0][k], k + 1);
  const Vec3 surface[5] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0}};
  for (int i = 1; i <= 5; ++i) {
    Vec3 lo = xyz(s, i), hi = xyz(s, i + 5);
    for (int d = 0; d < 2; ++d) {
      EXPECT_FLOAT_EQ(lo[d], surface[i - 1][d]);
      EXPECT_FLOAT_EQ(hi[d], surface[i - 1][d]);
    }
    // The surface lies midway between the layers: the second layer is offset along the normal and
    // the first one against it.
    EXPECT_FLOAT_EQ(lo[2], -0.5f);
    EXPECT_FLOAT_EQ(hi[2], 0.5f);
  }
  for (int i = 1; i <= 10; ++i) {
    Vec3 n = field(s, i);
    EXPECT_FLOAT_EQ(n[0], 0.0f);
    EXPECT_FLOAT_EQ(n[1], 0.0f);
    EXPECT_FLOAT_EQ(n[2], 1.0f);
  }
}

TEST_F(SkinTest, ClockwiseTriangleFacesDown) {
  // The edges (0, 1, 0) and (1, 0, 0) have the cross product (0, 0, -1), so the normal points down
  // and the second layer, nodes 4 to 6, ends up below the plane.
  int slot = surface_part(0, Tri03, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{1, 2, 3}}, 1);
  ASSERT_EQ(build_skin_part(slot, 0), 0);
  PART* s = Parts[slot]->skin;
  EXPECT_EQ(s->nnode, 6);
  EXPECT_EQ(s->ne[Pen06], 1);
  Vec3 n = field(s, 1);
  EXPECT_FLOAT_EQ(n[2], -1.0f);
  for (int i = 4; i <= 6; ++i) EXPECT_LT(xyz(s, i)[2], 0.0);
  for (int i = 1; i <= 3; ++i) EXPECT_GT(xyz(s, i)[2], 0.0);
}

TEST_F(SkinTest, PartsWithoutFacesOrNodes) {
  int bars = surface_part(0, Bar02, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{1, 2}, {2, 3}}, 1);
  ASSERT_EQ(build_skin_part(bars, 0), 0);
  // Bars give no faces and so no wedges, but their three nodes are still doubled to six.
  EXPECT_EQ(Parts[bars]->skin->nnode, 6);
  EXPECT_EQ(Parts[bars]->skin->ne[Pen06], 0);
  int empty = surface_part(1, Tri03, {}, {}, 2);
  ASSERT_EQ(build_skin_part(empty, 0), 0);
  EXPECT_EQ(Parts[empty]->skin->nnode, 0);
  EXPECT_EQ(Parts[empty]->skin->ne[Pen06], 0);
  // An invalid slot has its own code, 5, distinct from the 1 that reports a failed allocation.
  EXPECT_EQ(build_skin_part(-1, 0), 5);
}

TEST_F(SkinTest, RebuildOnlyWhenAsked) {
  int slot = unit_quad(0);
  ASSERT_EQ(build_skin_part(slot, 0), 0);
  PART* s = Parts[slot]->skin;
  // The changed mode serves as a marker: it survives if the skin is kept and falls back to the
  // surface mode if the skin is rebuilt.
  skin_mode(s) = SKIN_MODE_VOLUMES;
  Parts[slot]->coords[2][3] = 0.0f;
  // Node 2 moves from x = 1 to x = 2. The skin holds its own coordinates, so it shows 1 until a
  // rebuild is requested.
  for (int i = 1; i <= 4; ++i) Parts[slot]->coords[0][i] *= 2.0f;
  ASSERT_EQ(build_skin_part(slot, 0), 0);
  EXPECT_EQ(Parts[slot]->skin, s);
  EXPECT_EQ(skin_mode(s), SKIN_MODE_VOLUMES);
  EXPECT_FLOAT_EQ(xyz(s, 2)[0], 1.0f);
  ASSERT_EQ(build_skin_part(slot, 1), 0);
  // The pointer is read again because a rebuild may put a different record in its place.
  s = Parts[slot]->skin;
  EXPECT_EQ(skin_mode(s), SKIN_MODE_SURFACE);
  EXPECT_FLOAT_EQ(xyz(s, 2)[0], 2.0f);
}

// Half thickness of a curved skin at surface node i with a unit normal.
double half_thickness(const PART* s, int i, int n) {
  // Here n is the number of surface nodes, half of the skin's nnode. Half the distance equals the
  // offset because the layers lie equally far on either side of the surface.
  Vec3 a = xyz(s, i), b = xyz(s, i + n);
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2])) / 2;
}

TEST_F(SkinTest, FoldedGrooveShrinksByQuartersAndFlatKeepsThickness) {
  // A right-angled V-groove along y, long enough that the inner offset faces turn over at t0.
  std::vector<Vec3> nodes = {{-1, 0, 1}, {0, 0, 0}, {1, 0, 1}, {-1, 6, 1}, {0, 6, 0}, {1, 6, 1}};
  // Triangles add no centre nodes, so the surface has 6 nodes and 6 is the distance between
  // partners.
  int v = surface_part(0, Tri03, nodes, {{1, 2, 5}, {1, 5, 4}, {2, 3, 6}, {2, 6, 5}}, 2);
  ASSERT_EQ(build_skin_part(v, 0), 0);
  PART* s = Parts[v]->skin;
  ASSERT_EQ(s->ne[Pen06], 4);
  // t0 = mean extents (1 + 6 + 1) / 3.
  double t0 = static_cast<float>((1.0 + 6.0 + 1.0) / 3.0);
  double t = half_thickness(s, 2, 6);
  // Solves t = t0 * 0.75^k for k, the number of reductions. With t0 = 2.6667, k = 2 would give t =
  // 1.5. The checks want k to be whole and at least 1, within rounding.
  double k = std::log(t / t0) / std::log(0.75);
  EXPECT_GE(k, 0.999);
  EXPECT_NEAR(k, std::round(k), 1e-3);
  EXPECT_GT(t, Dtlimit_skin);
  // The reduction applies to the skin as a whole: all six nodes share one thickness, not just
  // those in the fold.
  for (int i = 1; i <= 6; ++i) EXPECT_NEAR(half_thickness(s, i, 6), t, 1e-5 * t0);

  int flat = unit_quad(1, 2);
  ASSERT_EQ(build_skin_part(flat, 0), 0);
  EXPECT_NEAR(half_thickness(Parts[flat]->skin, 1, 5), 0.5, 1e-6);
}

TEST_F(SkinTest, DirectionOfVolumeParts) {
  std::vector<Vec3> tet = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  int a = make_element_part(0, Tet04, tet);
  EXPECT_EQ(n_direction(a), -1);
  // Swapping the first two nodes mirrors the tetrahedron's node order, which turns the sign from
  // -1 to 1.
  int b = make_element_part(1, Tet04, {tet[1], tet[0], tet[2], tet[3]});
  EXPECT_EQ(n_direction(b), 1);
  int range[3][3] = {{0, 2, 1}, {0, 2, 1}, {0, 1, 1}};
  std::vector<int> all;
  for (int n = 1; n <= 18; ++n) all.push_back(n);
  // The block has 3 x 3 x 2 = 18 nodes and all are blanked, so no cell is left to judge the
  // direction from. The result falls back to 1 with a message.
  int blanked = add_blanked_block(2, range, all);
  ASSERT_GE(blanked, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(n_direction(blanked), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "PROB: Trouble determining direction for skin on part 2\n");
  // A surface part has no volume cells and takes the same fallback.
  int surface = unit_quad(3);
  testing::internal::CaptureStdout();
  EXPECT_EQ(n_direction(surface), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("PROB"), std::string::npos);
}

TEST_F(SkinTest, VolumeSkinNormalsFollowTheDirectionSign) {
  std::vector<Vec3> tet = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int swap = 0; swap < 2; ++swap) {
    std::vector<Vec3> nodes = tet;
    if (swap) std::swap(nodes[0], nodes[1]);
    int slot = make_element_part(swap, Tet04, nodes);
    // The sign is taken from the function instead of being fixed, so the check covers the relation
    // between direction and normals for both node orders.
    int sign = n_direction(slot);
    ASSERT_EQ(build_skin_part(slot, 0), 0);
    PART* p = Parts[slot];
    PART* s = p->skin;
    ASSERT_EQ(p->nbord_nodes, 4);
    ASSERT_EQ(s->ne[Pen06], 4);
    // Smoothed right-hand normals of the border faces, per border node.
    double sum[5][3] = {};
    for (int f = 0; f < p->nbord[Tri03]; ++f) {
      // Border faces use border node numbers; border_map turns them into part node numbers, needed
      // to reach the coordinates.
      const int* r = p->ele_con_border[Tri03][f];
      double e1[3], e2[3];
      for (int d = 0; d < 3; ++d) {
        e1[d] = p->coords[d][p->border_map[r[1]]] - p->coords[d][p->border_map[r[0]]];
        e2[d] = p->coords[d][p->border_map[r[2]]] - p->coords[d][p->border_map[r[0]]];
      }
      double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      // Each face adds its unit normal, so faces count equally whatever their area.
      for (int k = 0; k < 3; ++k)
        for (int d = 0; d < 3; ++d) sum[r[k]][d] += n[d] / len;
    }
    for (int b = 1; b <= 4; ++b) {
      double len = std::sqrt(sum[b][0] * sum[b][0] + sum[b][1] * sum[b][1] + sum[b][2] * sum[b][2]);
      Vec3 n = field(s, b);
      for (int d = 0; d < 3; ++d) EXPECT_NEAR(n[d], sign * sum[b][d] / len, 1e-5) << swap << " node " << b;
    }
    // Wedge parents are the tetrahedron.
    for (int w = 0; w < 4; ++w) {
      EXPECT_EQ(s->ele_con[Bar02][w][0], Tet04);
      EXPECT_EQ(s->ele_con[Bar02][w][1], 0);
    }
  }
}

// ---- variables -------------------------------------------------------------------------------

TEST_F(SkinTest, ModeChoiceOfTheSetUp) {
  int vol = make_hex_block_at(0, 2, 2, 2, 0, 0, 0);
  int surf = unit_quad(1);
  ASSERT_EQ(build_skin_part(vol, 0), 0);
  ASSERT_EQ(build_skin_part(surf, 0), 0);
  // A volume part reads its border at offset 0 and probes inside itself otherwise. A surface part
  // reads its own values at offset 0 and probes the volume parts otherwise.
  struct Case {
    int slot;
    float offset;
    int mode;
  } cases[] = {{vol, 0.0f, SKIN_MODE_BORDER}, {vol, 1e-3f, SKIN_MODE_OFFSET}, {surf, 0.0f, SKIN_MODE_SURFACE},
               {surf, 1e-3f, SKIN_MODE_VOLUMES}};
  for (const Case& c : cases) {
    // Reset so that the offset case has to build the neighbour map itself and can't pass on a map
    // left from an earlier case.
    Parts[vol]->map_built = 0;
    EXPECT_EQ(setup_for_skin_variables(1, &c.slot, c.offset, 2.5f), 0);
    EXPECT_EQ(skin_mode(Parts[c.slot]->skin), c.mode) << c.slot << " " << c.offset;
    EXPECT_FLOAT_EQ(skin_set_time(Parts[c.slot]->skin), 2.5f);
    if (c.mode == SKIN_MODE_OFFSET) {
      EXPECT_EQ(Parts[vol]->map_built, 1);
      EXPECT_NE(Parts[vol]->srchg, nullptr);
    }
  }
  EXPECT_EQ(Pmany3d, 1);
  EXPECT_EQ(Plist3d[0], vol);
  // No volume parts: a surface keeps mode 0 for any offset.
  int alone = unit_quad(2);
  // With this kind the part no longer counts as a volume, which the empty list of 3D parts
  // confirms below.
  Parts[vol]->part_kind = 14;
  ASSERT_EQ(build_skin_part(alone, 0), 0);
  EXPECT_EQ(setup_for_skin_variables(1, &alone, 0.5f, 0.0f), 0);
  EXPECT_EQ(skin_mode(Parts[alone]->skin), SKIN_MODE_SURFACE);
  EXPECT_EQ(Pmany3d, 0);
  // A listed part without a skin is skipped.
  int bare = unit_quad(3);
  EXPECT_EQ(setup_for_skin_variables(1, &bare, 0.5f, 0.0f), 0);
  EXPECT_EQ(Parts[bare]->skin, nullptr);
}

TEST_F(SkinTest, SurfaceValuesCentreNodesAndTangentVelocity) {
  int slot = unit_quad(0);
  // Entry 0 is a filler because nodes count from 1. The centre gets the mean (1 + 2 + 3 + 6) / 4 =
  // 3.
  const float corner[5] = {0, 1, 2, 3, 6};
  int sc = add_part_variable(slot, 0, SCALAR, PER_NODE, [&](int n, int) { return corner[n]; });
  int el = add_part_variable(slot, 0, SCALAR, PER_ELEM, [](int e, int) { return 40.0f + e; });
  int vel = add_part_variable(slot, 0, VECTOR, PER_NODE, [](int n, int c) { return c == 1 ? (n == 1 ? 1e-9f : 0.0f) : 1.0f; });
  int enod = add_part_variable(slot, 0, VECTOR, PER_ENOD, [](int, int) { return 1.0f; });
  for (int v : {sc, el, vel, enod}) activate(v);
  // Comes after the activation, since this allocation is made for the active variables, and before
  // any wedge is filled.
  ASSERT_EQ(onetime_alloc_for_skin_variables(), 0);
  ASSERT_EQ(build_skin_part(slot, 0), 0);
  int hp = -1, he = -1, ht = -1;
  // A vector stored per element node is refused with -1; the same call with a per-node vector
  // succeeds.
  EXPECT_EQ(tangent_skin_vectors(slot, enod, 0, &hp, &he, &ht, 0.0f), -1);
  ASSERT_EQ(tangent_skin_vectors(slot, vel, 0, &hp, &he, &ht, 0.0f), 1);
  // Wedge 0 stands on nodes 1, 2 and the centre 5.
  const float want[3] = {1, 2, 3};
  for (int k = 0; k < 3; ++k) {
    // Corners k and k + 3 get the same value, so a scalar doesn't vary through the thickness of
    // the skin.
    EXPECT_FLOAT_EQ(*scratch(slot, sc, k), want[k]);
    EXPECT_FLOAT_EQ(*scratch(slot, sc, k + 3), want[k]);
  }
  // An element variable gives one value per wedge, taken from the parent: 40 + 0 for element 0.
  EXPECT_FLOAT_EQ(Parts[slot]->skin->va[el]->re->e[Pen06][0][0], 40.0f);
  // (1, 1e-9, 1) on the plane z = 0 becomes (1, 0, 0) at all six nodes.
  for (int k = 0; k < 6; ++k) {
    // The part along the normal is removed, and the leftover 1e-9 at node 1 must become exactly
    // zero, so y and z are compared without tolerance.
    const float* v = scratch(slot, vel, k);
    EXPECT_FLOAT_EQ(v[0], 1.0f) << k;
    EXPECT_EQ(v[1], 0.0f) << k;
    EXPECT_EQ(v[2], 0.0f) << k;
  }
  EXPECT_EQ(tangent_skin_vectors(slot, vel, 4, &hp, &he, &ht, 0.0f), -1);  // no such wedge
}

TEST_F(SkinTest, BorderValuesThroughTheBorderMap) {
  int slot = make_hex_block_at(0, 1, 1, 1, 0, 0, 0);
  int sc = add_part_variable(slot, 0, SCALAR, PER_NODE, [](int n, int) { return 10.0f * n; });
  int vel = add_part_variable(slot, 0, VECTOR, PER_NODE, [](int, int c) { return c + 1.0f; });
  activate(sc);
  activate(vel);
  ASSERT_EQ(onetime_alloc_for_skin_variables(), 0);
  ASSERT_EQ(build_skin_part(slot, 0), 0);
  ASSERT_EQ(setup_for_skin_variables(1, &slot, 0.0f, 0.0f), 0);
  PART* p = Parts[slot];
  PART* s = p->skin;
  ASSERT_EQ(skin_mode(s), SKIN_MODE_BORDER);
  // One hexahedron has six quad faces, each split into four triangles, which gives 24 wedges.
  ASSERT_EQ(s->ne[Pen06], 24);
  int hp = -1, he = -1, ht = -1;
  for (int w = 0; w < s->ne[Pen06]; ++w) {
    ASSERT_EQ(tangent_skin_vectors(slot, vel, w, &hp, &he, &ht, 0.0f), 1);
    for (int k = 0; k < 3; ++k) {
      int a = s->ele_con[Pen06][w][k];
      float expect;
      // Numbers up to nbord_nodes are border nodes and map straight to part nodes; higher ones are
      // centres.
      if (a <= p->nbord_nodes) {
        expect = 10.0f * p->border_map[a];
      } else {
        // Centres follow the border nodes in quad order. With 8 border nodes, node 9 belongs to
        // quad row 0 and node 14 to row 5. The corners in that row are border numbers as well, so
        // they go through border_map.
        const int* q = s->ele_con[Qua04][a - p->nbord_nodes - 1];
        expect = 0.0f;
        for (int j = 0; j < 4; ++j) expect += 10.0f * p->border_map[q[j]];
        expect *= 0.25f;
      }
      EXPECT_FLOAT_EQ(*scratch(slot, sc, k), expect) << w << " " << k;
    }
  }
}

// Affine test field.
float f_of(const float* P) { return P[0] + 2 * P[1] + 3 * P[2]; }

TEST_F(SkinTest, OffsetProbesInsideTheVolumePart) {
  int slot = make_hex_block_at(0, 2, 2, 2, 0, 0, 0);
  int sc = add_part_variable(slot, 0, SCALAR, PER_NODE, [&](int n, int) {
    // Reads slot 0 directly, so the block must be the first part made. The field is affine, so
    // interpolation inside a cell reproduces it up to rounding at any probe point.
    float P[3] = {Parts[0]->coords[0][n], Parts[0]->coords[1][n], Parts[0]->coords[2][n]};
    return f_of(P);
  });
  int vel = add_part_variable(slot, 0, VECTOR, PER_NODE, [](int, int c) { return c + 1.0f; });
  activate(sc);
  activate(vel);
  ASSERT_EQ(onetime_alloc_for_skin_variables(), 0);
  ASSERT_EQ(build_skin_part(slot, 0), 0);
  ASSERT_EQ(setup_for_skin_variables(1, &slot, -0.25f, 0.0f), 0);
  PART* s = Parts[slot]->skin;
  ASSERT_EQ(skin_mode(s), SKIN_MODE_OFFSET);
  int hp = -1, he = -1, ht = -1;
  for (int w = 0; w < s->ne[Pen06]; ++w) {
    ASSERT_EQ(tangent_skin_vectors(slot, vel, w, &hp, &he, &ht, -0.25f), 1);
    for (int k = 0; k < 3; ++k) {
      int a = s->ele_con[Pen06][w][k];
      float P[3];
      // The expected probe starts midway between the layers and moves by 0.25 along the stored
      // normal, although the offset passed in is -0.25: for this volume part a negative offset
      // goes along +normal.
      for (int d = 0; d < 3; ++d)
        P[d] = s->va[Vfindex]->rn->v[3 * a + d] * 0.25f + (s->coords[d][a] + s->coords[d][a + s->nnode / 2]) * 0.5f;
      EXPECT_NEAR(*scratch(slot, sc, k), f_of(P), 1e-4) << w << " " << k;
    }
  }
  // Still -1 if no probe had hit a cell, so this shows that the values came from a search.
  EXPECT_NE(hp, -1);
  // Probe points outside the part keep the values of the last filled wedge.
  float kept[3];
  // Copied out because the next call works on the same scratch.
  for (int k = 0; k < 3; ++k) kept[k] = *scratch(slot, sc, k);
  // An offset of 50 lies far outside the block, yet the call returns 1: that result doesn't tell a
  // hit from a miss.
  ASSERT_EQ(tangent_skin_vectors(slot, vel, 0, &hp, &he, &ht, 50.0f), 1);
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(*scratch(slot, sc, k), kept[k]);
}

TEST_F(SkinTest, OffsetProbesInVolumesFindTheirSide) {
  // A volume below the quad: the first probe along +normal misses, the other side hits.
  int vol = make_hex_block_at(0, 2, 2, 2, -0.5f, -0.5f, -2.0f);
  int surf = unit_quad(1);
  auto fn = [](int slot) {
    return [slot](int n, int) {
      float P[3] = {Parts[slot]->coords[0][n], Parts[slot]->coords[1][n], Parts[slot]->coords[2][n]};
      return f_of(P);
    };
  };
  int sc = add_part_variable(vol, 0, SCALAR, PER_NODE, fn(vol));
  // The surface gets storage for the variable but no values from this test; what is checked below
  // comes from the volume.
  ASSERT_EQ(inpvar_alloc(surf, 0, sc, PER_NODE, 1), 1);
  int vel = add_part_variable(vol, 0, VECTOR, PER_NODE, [](int, int c) { return c + 1.0f; });
  ASSERT_EQ(inpvar_alloc(surf, 0, vel, PER_NODE, 1), 1);
  activate(sc);
  activate(vel);
  ASSERT_EQ(onetime_alloc_for_skin_variables(), 0);
  ASSERT_EQ(build_skin_part(surf, 0), 0);
  ASSERT_EQ(setup_for_skin_variables(1, &surf, 0.25f, 0.0f), 0);
  PART* s = Parts[surf]->skin;
  ASSERT_EQ(skin_mode(s), SKIN_MODE_VOLUMES);
  int hp = -1, he = -1, ht = -1;
  ASSERT_EQ(tangent_skin_vectors(surf, vel, 0, &hp, &he, &ht, 0.25f), 1);
  // The hit on the far side switches the sign to -1 and fixes it, so the side is settled once for
  // this offset.
  EXPECT_EQ(skin_side(s), -1);
  EXPECT_EQ(skin_side_fixed(s), 1);
  for (int k = 0; k < 3; ++k) {
    int a = s->ele_con[Pen06][0][k];
    // The quad lies in z = 0, so the probe on the other side sits at z = -0.25.
    float P[3] = {s->coords[0][a], s->coords[1][a], -0.25f};
    EXPECT_NEAR(*scratch(surf, sc, k), f_of(P), 1e-4) << k;
  }
  // A new offset resets the side to +1, not fixed; probes that find nothing leave it so.
  skin_refill(s) = 1;
  // At offset 100 both sides miss. The pending refill is still carried out and its flag cleared,
  // and the call still returns 1.
  ASSERT_EQ(tangent_skin_vectors(surf, vel, 1, &hp, &he, &ht, 100.0f), 1);
  EXPECT_EQ(skin_refill(s), 0);
  EXPECT_EQ(skin_side(s), 1);
  EXPECT_EQ(skin_side_fixed(s), 0);
}

}  // namespace

namespace {

// Every allocation of a build failing in turn: the build reports 1 (record or storage) or leaves
// a whole skin or an empty one, never half of one.
TEST_F(SkinTest, FailedAllocationsLeaveNoHalfBuiltSkin) {
  for (int n = 1; n <= 40; ++n) {
    // Each round starts from an empty store, since the round before left its part there.
    reset_part_store();
    int slot = unit_quad(0);
    // Set after the quad is made, so that the count covers allocations of the build and not of the
    // test's own set-up.
    Cx_alloc_fail_after = n;
    testing::internal::CaptureStderr();
    int rc = build_skin_part(slot, 0);
    (void)testing::internal::GetCapturedStderr();
    // Switched off before any checks run, and on the path that skips them too.
    Cx_alloc_fail_after = 0;
    PART* s = Parts[slot]->skin;
    // Code 1 is a reported failure and ends the round. Code 0 promises a consistent skin, either
    // 10 nodes with 4 wedges or none of both.
    if (rc == 1) continue;
    ASSERT_EQ(rc, 0) << n;
    ASSERT_NE(s, nullptr);
    bool whole = s->nnode == 10 && s->ne[Pen06] == 4;
    bool empty = s->nnode == 0 && s->ne[Pen06] == 0;
    EXPECT_TRUE(whole || empty) << n << ": nnode " << s->nnode << " wedges " << s->ne[Pen06];
    EXPECT_EQ(s->ne[Tri03], 0) << n;
  }
}

}  // namespace

namespace {

// Triangles come first in type order, then each quad split around the next centre node.
TEST_F(SkinTest, MixedSurfaceTablesFollowTheTriangleOrder) {
  std::vector<Vec3> nodes = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 0, 0}};
  int slot = surface_part(0, Qua04, nodes, {{1, 2, 5, 4}, {2, 3, 6, 5}}, 1);
  // Added after the quads, yet its wedge is expected first: the order follows the element type,
  // not the order of adding.
  ASSERT_TRUE(add_elements(slot, Tri03, {{3, 7, 6}}));
  ASSERT_EQ(build_skin_part(slot, 0), 0);
  PART* s = Parts[slot]->skin;
  const int n = 9;  // 7 nodes and 2 centres
  ASSERT_EQ(s->nnode, 2 * n);
  // One wedge for the triangle and four for each of the two quads.
  ASSERT_EQ(s->ne[Pen06], 9);
  const int want[9][3] = {{3, 7, 6}, {1, 2, 8}, {2, 5, 8}, {5, 4, 8}, {4, 1, 8},
                          {2, 3, 9}, {3, 6, 9}, {6, 5, 9}, {5, 2, 9}};
  const int parent[9][2] = {{Tri03, 0}, {Qua04, 0}, {Qua04, 0}, {Qua04, 0}, {Qua04, 0},
                            {Qua04, 1}, {Qua04, 1}, {Qua04, 1}, {Qua04, 1}};
  for (int w = 0; w < 9; ++w)
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(s->ele_con[Pen06][w][k], want[w][k]) << w;
      EXPECT_EQ(s->ele_con[Pen06][w][k + 3], want[w][k] + n) << w;
      // The parent rows have two columns, type and index, while the triangles have three.
      if (k < 2) {
        EXPECT_EQ(s->ele_con[Bar02][w][k], parent[w][k]) << w;
      }
    }
  const int corners[2][4] = {{1, 2, 5, 4}, {2, 3, 6, 5}};
  for (int q = 0; q < 2; ++q)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s->ele_con[Qua04][q][k], corners[q][k]);
  // Node 9 is the centre of the second quad, with x = (1 + 2 + 2 + 1) / 4 = 1.5. Its partner is
  // node 18, and on this flat sheet it shares x and y.
  EXPECT_FLOAT_EQ(xyz(s, 9)[0], 1.5f);
  EXPECT_FLOAT_EQ(xyz(s, 9 + n)[1], 0.5f);
}

}  // namespace

namespace {

// A structured sheet splits its shown cells in cell order, parent {Qua04, cell}.
TEST_F(SkinTest, StructuredSheetSplitsItsCells) {
  int range[3][3] = {{0, 2, 1}, {0, 1, 1}, {0, 0, 1}};
  int slot = add_block_part(0, range, 1);
  ASSERT_GE(slot, 0);
  PART* p = Parts[slot];
  p->twod = 1;
  ASSERT_EQ(p->nshown, 2);
  ASSERT_EQ(build_skin_part(slot, 0), 0);
  PART* s = p->skin;
  // The sheet has 3 x 2 = 6 nodes and two cell centres, doubled for the two layers to 16.
  EXPECT_EQ(s->nnode, 2 * (6 + 2));
  ASSERT_EQ(s->ne[Pen06], 8);
  for (int w = 0; w < 8; ++w) {
    EXPECT_EQ(s->ele_con[Bar02][w][0], Qua04);
    // Four wedges per cell: wedges 0 to 3 belong to cell 0 with centre node 7, wedges 4 to 7 to
    // cell 1 with centre node 8.
    EXPECT_EQ(s->ele_con[Bar02][w][1], w / 4);
    EXPECT_EQ(s->ele_con[Pen06][w][2], 7 + w / 4);
  }
  // Centre of cell 1 spans x 1..2, y 0..1.
  EXPECT_FLOAT_EQ(xyz(s, 8)[0], 1.5f);
  EXPECT_FLOAT_EQ(xyz(s, 8)[1], 0.5f);
}

}  // namespace
