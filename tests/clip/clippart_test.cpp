// The surface clip builder and the "clip" definitions in-process: the words each tool stores,
// box open sides, element-clip pairing (with a stand-in cutter), the field time, builds
// without parents, and a realtime build's triangle rows in one block against rows made wider.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "calc/compval.h"
#include "calcfixture.h"
#include "clip/clipcmd.h"
#include "clip/clippart.h"
#include "clipfixture.h"
#include "hexgrid.h"
#include "iso/isofield.h"
#include "linkpair.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"

using namespace corvexa_test;

namespace {

// Drives the surface clip builder by two routes: run_clip sends a request through an in-process
// link to clip_part_comm, and other tests call clip_part with the same values as arguments. Both
// routes leave their results in globals, the definition words in How_computed_parts and the
// geometry in Parts, reached through Part_cross, and the tests read them back from there. The
// fixture makes parent parts 1 and 2 and resets the calculation state, the iso caches and the
// field time before each test, because a cached field or an existing definition changes what the
// next build does.
constexpr int CLIP = 30;

// The defaults describe the plane x = 0.5 through three points, cut from part 1 into part CLIP, so
// a test sets only the fields its tool needs.
struct Request {
  int tool = 0, finite = 0, c1 = 0, c2 = 0;
  std::vector<float> p1{0.5f, 0, 0}, p2{0.5f, 1, 0}, p3{0.5f, 0, 1};
  float value = 0;  // radius or half angle
  std::vector<float> coeffs, radii, heights, open;
  int profile_part = 0, inside = 0;
  int mode = 1;
  std::vector<int> parents{1};
  std::vector<int> numbers{CLIP};
};

// Runs "clip" on the request; the handler reads it from an in-process link.
void run_clip(const Request& r) {
  LinkPair l;
  ASSERT_TRUE(l.ok());
  l.send_int(r.tool);
  l.send_int(r.finite);
  l.send_int(r.c1);
  l.send_int(r.c2);
  l.send_floats(r.p1);
  l.send_floats(r.p2);
  l.send_floats(r.p3);
  // The handler reads by position, so these tool-dependent groups must stay between the three
  // points and the mode, and go out only for the tools that read them. One value too many or too
  // few would shift every later read.
  if (r.tool == 3 || r.tool == 4 || r.tool == 5) l.send_float(r.value);
  if (r.tool == 8) l.send_floats(r.coeffs);
  if (r.tool == 6 || r.tool == 7) {
    l.send_floats(r.radii);
    l.send_floats(r.heights);
    l.send_int(r.profile_part);
  }
  if (r.tool == 15) {
    l.send_int(r.inside);
    l.send_floats(r.open);
  }
  l.send_int(r.mode);
  l.send_int(static_cast<int>(r.parents.size()));
  l.send_ints(r.parents);
  // Mode 1 announces no part numbers, yet the array still follows and supplies the one number a
  // surface clip makes.
  l.send_int(r.mode == 1 ? 0 : static_cast<int>(r.numbers.size()));
  l.send_ints(r.numbers);
  clip_part_comm();
  EXPECT_TRUE(l.drained()) << "\"clip\" sends nothing";
}

// Part_cross turns a part number into its slot in Parts. A negative slot means that no part has
// the number, which comes back as null.
PART* part_of(int id) { return Part_cross[id] >= 0 ? Parts[Part_cross[id]] : nullptr; }

class ClipPartTest : public ClipTest {
 protected:
  void SetUp() override {
    ClipTest::SetUp();
    reset_calc_state();
    for (int s = 0; s < ISO_CACHE_SLOTS; ++s) zero_out_iso_save_stuff(s);
    // Starting from the unset value lets a test tell a build that set the field time to 0 from one
    // that never touched it.
    Time11 = ISO_UNSET_F;
    Cx_err = 0;
    // The cells are unit cubes: part 1 covers 0 to 2 on each axis and part 2 starts at x = 3, so
    // the default plane cuts part 1 alone.
    ASSERT_GE(make_clip_block(1, 2, 2, 2, {0, 0, 0}), 0);
    ASSERT_GE(make_clip_block(2, 2, 2, 2, {3, 0, 0}), 0);
  }
  void TearDown() override {
    reset_calc_state();
    Cx_err = 0;
    ClipTest::TearDown();
  }
};

// The raw tool code is kept in w[4], while w[0] and part_kind hold a kind, which in these cases is
// the tool code plus one.
TEST_F(ClipPartTest, DefinitionWordsByTool) {
  struct Case {
    int tool;
    int def_kind, part_kind;
    const char* description;
    int word;     // the tool value's word (14 radius, 15 half angle), or 0
  };
  const Case cases[] = {
      {0, 1, 1, "Clip_plane", 0},  {3, 4, 4, "Clip_cylinder", 14}, {4, 5, 5, "Clip_cone", 15},
      {5, 6, 6, "Clip_sphere", 14}, {8, 9, 9, "Clip_general", 0},
  };
  int id = CLIP;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    Request r;
    r.tool = c.tool;
    // Each tool gets a fresh number because a surface clip redefined on an existing part keeps its
    // old geometry until a recompute, and the node check would then look at the previous tool's
    // cut.
    r.numbers = {id};
    if (c.tool == 3) r.p1 = {1, 1, 0}, r.p2 = {0, 0, 1}, r.value = 0.5f;
    if (c.tool == 4) r.p1 = {1, 1, -1}, r.p2 = {0, 0, 1}, r.value = 30.0f;
    if (c.tool == 5) r.p1 = {1, 1, 1}, r.value = 0.75f;
    if (c.tool == 8) r.coeffs = {1, 1, 1, 0, 0, 0, -2, -2, -2};  // a sphere about (1, 1, 1), 9 sent
    // The tenth value stands on the right of the equation: x^2 + y^2 + z^2 - 2x - 2y - 2z = -2.5
    // puts the squared distance from (1, 1, 1) at 3 - 2.5 = 0.5. That is a sphere of radius about
    // 0.71 inside the block. On the left it would give 5.5, a sphere beyond the block's corners
    // with no nodes.
    if (c.tool == 8) r.coeffs.push_back(-2.5f);
    run_clip(r);
    const CPART_DEF* d = How_computed_parts[id];
    ASSERT_NE(d, nullptr);
    PART* p = part_of(id);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(d->w[0], c.def_kind);
    EXPECT_EQ(p->part_kind, c.part_kind);
    EXPECT_STREQ(p->description, c.description);
    EXPECT_GT(p->nnode, 0);
    EXPECT_EQ(d->w[1], 1);
    EXPECT_EQ(d->parents[0], 1);
    EXPECT_EQ(d->w[4], c.tool);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(cpart_float(d, 21 + k), r.p1[static_cast<size_t>(k)]);
    if (c.word) {
      EXPECT_EQ(cpart_float(d, c.word), r.value);
    }
    if (c.tool == 8) {
      EXPECT_EQ(cpart_float(d, 39), -2.5f);
    }
    ++id;
  }
  EXPECT_EQ(Numcompp, 5);
  EXPECT_EQ(Computed_order_num, 5);
}

TEST_F(ClipPartTest, ShortCoefficientAndProfileArraysAreZeroFilled) {
  Request r;
  r.tool = 6;
  r.c1 = 2;
  r.p1 = {1, 1, 0};
  r.p2 = {0, 0, 1};
  r.radii = {0.5f, 0.5f};
  r.heights = {-1, 3};
  run_clip(r);
  const CPART_DEF* d = How_computed_parts[CLIP];
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->w[0], 7);
  EXPECT_EQ(d->w[9], 2) << "profile point count";
  // The radii start at word 40 and the heights at word 50. Word 41 is therefore the second radius,
  // word 42 the first one not sent, and word 51 the second height, 3.
  EXPECT_EQ(cpart_float(d, 41), 0.5f);
  EXPECT_EQ(cpart_float(d, 42), 0.0f);
  EXPECT_EQ(cpart_float(d, 51), 3.0f);
  PART* p = part_of(CLIP);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->description, "Clip_revolution");
  // Equal radii at both profile points turn the revolution into a cylinder, so one distance from
  // the axis holds for all nodes. It also shows that p2 is the axis direction and not a second
  // point, since the axis stays vertical through (1, 1).
  for (int n = 1; n <= p->nnode; ++n)
    EXPECT_NEAR(std::hypot(p->coords[0][n] - 1, p->coords[1][n] - 1), 0.5f, 1e-5f);
  // A profile count beyond the arrays is refused whole.
  r.c1 = 11;
  r.numbers = {CLIP + 1};
  run_clip(r);
  EXPECT_EQ(How_computed_parts[CLIP + 1], nullptr);
  EXPECT_EQ(part_of(CLIP + 1), nullptr);
}

TEST_F(ClipPartTest, RevolutionByAProfileLinePart) {
  // A bar2 line at r = 0.5 from the axis through (1, 1, 0) along z.
  const int line = make_elem_part(5, 3, Bar02, {{1, 2}, {2, 3}});
  ASSERT_GE(line, 0);
  PART* l = Parts[line];
  ASSERT_EQ(l->nnode, 3);
  if (!l->coords) {
    // Nodes are numbered from 1, so three nodes need four columns and column 0 stays unused.
    ASSERT_EQ(inpart_alloc(line, PCOORD, 0, 3, 4, 1), 1);
  }
  for (int n = 1; n <= 3; ++n) {
    l->coords[0][n] = 1.5f;
    l->coords[1][n] = 1.0f;
    // The nodes sit at z = -1, 1 and 3, past the block's 0 to 2 at both ends, so the ends of the
    // profile do not limit the cut.
    l->coords[2][n] = -1.0f + 2.0f * static_cast<float>(n - 1);
  }
  Request r;
  r.tool = 7;
  r.p1 = {1, 1, 0};
  r.p2 = {0, 0, 1};
  r.radii = {};
  r.heights = {};
  r.profile_part = 5;
  run_clip(r);
  const CPART_DEF* d = How_computed_parts[CLIP];
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->w[0], 8);
  EXPECT_EQ(d->w[10], 5) << "the profile part";
  PART* p = part_of(CLIP);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->part_kind, 8) << "the definition's kind after \"clip\"";
  EXPECT_STREQ(p->description, "Clip_revolution");
  ASSERT_GT(p->nnode, 0);
  for (int n = 1; n <= p->nnode; ++n)
    EXPECT_NEAR(std::hypot(p->coords[0][n] - 1, p->coords[1][n] - 1), 0.5f, 1e-5f);
  re_compute_part(CLIP);
  EXPECT_EQ(part_of(CLIP)->part_kind, 7) << "the builder's kind after a rebuild";
}

TEST_F(ClipPartTest, BoxOpenSidesAndModeStoredAsSurfaceClip) {
  Request r;
  r.tool = 15;
  r.mode = 4;
  r.p1 = {0, 0, 0};
  r.p2 = {1, 1, 1};
  r.open = {1, 0, 0, 0, 0, 1};
  // A value other than 0 and 1 shows that the flag is reduced to 0 or 1 before it is stored.
  r.inside = 7;
  run_clip(r);
  const CPART_DEF* d = How_computed_parts[CLIP];
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->w[0], 25);
  EXPECT_EQ(d->w[6], 1) << "inside flag as the first tool count";
  // An open side is stored by putting Undef_value in place of its bound. The flags run over the
  // minimum x, y, z and then the maximum x, y, z, so flags 0 and 5 open the lower x side (word 21)
  // and the upper z side (word 26).
  const float want[6] = {Undef_value, 0, 0, 1, 1, Undef_value};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(cpart_float(d, 21 + k), want[k]) << k;
  PART* p = part_of(CLIP);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->description, "Clip_box");
  // Of the eight unit hexas, one column in x, one in y and both layers in z remain: 1 * 1 * 2 = 2.
  EXPECT_EQ(p->ne[Hex08], 2) << "x <= 1, y in [0, 1], z >= 0";
  // Short open-side flags are zero-filled; the inside flag 0 selects outside.
  r.open = {1};
  r.inside = 0;
  r.numbers = {CLIP + 1};
  run_clip(r);
  d = How_computed_parts[CLIP + 1];
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->w[6], 0);
  EXPECT_EQ(cpart_float(d, 21), Undef_value);
  EXPECT_EQ(cpart_float(d, 26), 1.0f);
}

// A second request on the same number rewrites the definition in place and changes the part's kind
// at once, but not its geometry. Words of the earlier tool survive, so a word such as 14 means
// something only together with the kind in w[0].
TEST_F(ClipPartTest, RedefinitionKeepsWhatTheToolDoesNotStore) {
  Request r;
  r.tool = 3;
  r.p1 = {1, 1, 0};
  r.p2 = {0, 0, 1};
  r.value = 0.5f;
  run_clip(r);
  r.tool = 0;
  r.p1 = {0.5f, 0, 0};
  r.p2 = {0.5f, 1, 0};
  r.p3 = {0.5f, 0, 1};
  run_clip(r);
  const CPART_DEF* d = How_computed_parts[CLIP];
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->w[0], 1);
  EXPECT_EQ(cpart_float(d, 14), 0.5f) << "the plane leaves the radius";
  EXPECT_EQ(Numcompp, 1);
  EXPECT_EQ(part_of(CLIP)->part_kind, 1);
  // The part still holds the cylinder: an existing surface clip waits for the recompute.
  re_compute_part(CLIP);
  PART* p = part_of(CLIP);
  for (int n = 1; n <= p->nnode; ++n) EXPECT_NEAR(p->coords[0][n], 0.5f, 1e-6f);
}

// Stand-in cutter: records its calls and makes an empty part of the new number.
struct CutCall {
  int mode, parent, id, tool;
};
std::vector<CutCall> Cuts;
// Returns 0 for success and 1 when no part could be made. It has to make a real part, because the
// count of computed parts and the check for an existing number both depend on one being there.
int fake_clipper(float*, float*, float*, int mode, int, int* parents, int id, int tool, float, float, int, float*,
                 float*, float*, int) {
  Cuts.push_back({mode, parents[0], id, tool});
  const int s = make_clip_block(id, 1, 1, 1, {0, 0, 0});
  return s >= 0 ? 0 : 1;
}

TEST_F(ClipPartTest, ElementClipsPairByReceivedIndex) {
  Cuts.clear();
  Part_builders.clipper = fake_clipper;
  Request r;
  r.mode = 3;
  // No part has number 7. Its place in the list still uses up number 22, so parent 2 keeps number
  // 23; dropping 7 before pairing would have given parent 2 the number 22.
  r.parents = {1, 7, 2};
  r.numbers = {21, 22, 23};
  run_clip(r);
  ASSERT_EQ(Cuts.size(), 2u);
  EXPECT_EQ(Cuts[0].parent, 1);
  EXPECT_EQ(Cuts[0].id, 21);
  EXPECT_EQ(Cuts[1].parent, 2);
  EXPECT_EQ(Cuts[1].id, 23);
  EXPECT_EQ(Cuts[1].mode, 3);
  EXPECT_EQ(How_computed_parts[22], nullptr);
  for (int id : {21, 23}) {
    const CPART_DEF* d = How_computed_parts[id];
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->w[0], 21);
    EXPECT_EQ(d->w[1], 1);
    EXPECT_EQ(d->parents[0], id == 21 ? 1 : 2);
    EXPECT_EQ(d->w[5], 3) << "the clip mode";
    EXPECT_EQ(d->w[6], id == 21 ? 1 : 2);
    EXPECT_EQ(d->w[7], id);
  }
  EXPECT_EQ(Numcompp, 2);
  // An existing number is not cut again; its definition is refreshed.
  r.mode = 4;
  // Parent 1 now has no number at its index, so it is passed over: no cut is made and the count of
  // computed parts stays at 2.
  r.parents = {2, 1};
  r.numbers = {23};
  run_clip(r);
  EXPECT_EQ(Cuts.size(), 2u);
  EXPECT_EQ(How_computed_parts[23]->w[5], 4);
  EXPECT_EQ(Numcompp, 2);
}

TEST_F(ClipPartTest, ElementClipWithoutTheCutterRecordsTheDefinition) {
  // With no cutter installed the handler still writes the definition, but the count goes up only
  // for a definition whose part exists.
  Part_builders.clipper = nullptr;
  Request r;
  r.mode = 4;
  r.numbers = {21};
  run_clip(r);
  EXPECT_EQ(part_of(21), nullptr);
  ASSERT_NE(How_computed_parts[21], nullptr);
  EXPECT_EQ(How_computed_parts[21]->w[0], 21);
  EXPECT_EQ(Numcompp, 0) << "no part was made";
}

TEST_F(ClipPartTest, FieldTimeAndBuildsWithoutParents) {
  float p1[3] = {0.5f, 0, 0}, p2[3] = {0.5f, 1, 0}, p3[3] = {0.5f, 0, 1};
  float ten[10] = {};
  int none = -1;
  // No parent: the field time advances, nothing is generated or named.
  clip_part(0, &none, CLIP, 0, 0, 0, 0, p1, p2, p3, 0, 0, ten, ten, 0, ten, 0, 0, 0);
  EXPECT_EQ(part_of(CLIP), nullptr);
  // The time was unset before the call, so 0 shows that clip_part sets it even when there is no
  // parent to cut.
  EXPECT_EQ(Time11, 0.0f);
  // A grid leaves the field time alone; a code outside the table does nothing at all.
  Time11 = 5.0f;
  int parents[1] = {1};
  clip_part(1, parents, CLIP, 1, 0, 3, 3, p1, p2, p3, 0, 0, ten, ten, 0, ten, 0, 0, 0);
  EXPECT_EQ(Time11, 5.0f);
  ASSERT_NE(part_of(CLIP), nullptr);
  EXPECT_STREQ(part_of(CLIP)->description, "Clip_grid");
  clip_part(1, parents, CLIP + 1, 12, 0, 0, 0, p1, p2, p3, 0, 0, ten, ten, 0, ten, 0, 0, 0);
  EXPECT_EQ(part_of(CLIP + 1), nullptr);
  EXPECT_EQ(Time11, 5.0f);
}

TEST_F(ClipPartTest, ShiftedLevelOnTheCachedField) {
  float p1[3] = {0, 0, 0.25f}, p2[3] = {1, 0, 0.25f}, p3[3] = {0, 1, 0.25f};
  float ten[10] = {};
  int parents[1] = {1};
  clip_part(1, parents, CLIP, 0, 0, 0, 0, p1, p2, p3, 0, 0, ten, ten, 0, ten, 0, 0, 0);
  const float before = Parts[Part_cross[1]]->va[Vfindex]->rn->v[1];
  // Moving all three points by the same 1.5 keeps the plane's normal, so only the level changes
  // and the node field computed for z = 0.25 can serve again.
  p1[2] = p2[2] = p3[2] = 1.75f;
  clip_part(1, parents, CLIP, 0, 0, 0, 0, p1, p2, p3, 0, 0, ten, ten, 0, ten, 0, 0, 0);
  EXPECT_EQ(Parts[Part_cross[1]]->va[Vfindex]->rn->v[1], before) << "the parallel plane kept the field";
  PART* p = part_of(CLIP);
  ASSERT_NE(p, nullptr);
  // The plane crosses the 3 * 3 vertical edges of the block once each, which gives nine nodes.
  EXPECT_EQ(p->nnode, 9);
  for (int n = 1; n <= p->nnode; ++n) EXPECT_NEAR(p->coords[2][n], 1.75f, 1e-6f);
  EXPECT_EQ(p->part_kind, 1);
}

TEST_F(ClipPartTest, FailedLevelListBuildsNothing) {
  float p1[3] = {0.5f, 0, 0}, p2[3] = {0.5f, 1, 0}, p3[3] = {0.5f, 0, 1};
  float ten[10] = {};
  int parents[1] = {1};
  Cx_alloc_fail_after = 1;
  EXPECT_EQ(clip_part(1, parents, CLIP, 0, 0, 0, 0, p1, p2, p3, 0, 0, ten, ten, 0, ten, 0, 0, 0), -1);
  // The switch is a global, so it goes back to 0 before the checks; left set, it could fail an
  // allocation in a later test.
  Cx_alloc_fail_after = 0;
  EXPECT_EQ(Cx_err, 1);
  EXPECT_EQ(part_of(CLIP), nullptr);
}

// Rows of a realtime sphere clip, which cuts cells into polygons of three to six corners, written
// into one block of rows three wide and, for the same clip, row by row into rows made wider: the
// same triangles, corners in the same order.
TEST_F(ClipPartTest, RealtimeTrianglesInOneBlockMatchTheRowByRowWrite) {
  ASSERT_GE(make_clip_block(3, 7, 7, 7, {0, 0, 0}), 0);
  // The sphere spans 0.6 to 6.0 in x, 0.9 to 6.3 in y and 0.75 to 6.15 in z, so it lies wholly
  // inside the block of 7 cells a side.
  float centre[3] = {3.3f, 3.6f, 3.45f}, none[3] = {0, 0, 0};
  float ten[10] = {};
  int parents[1] = {3};
  auto build = [&](int id) {
    clip_part(1, parents, id, CLIP_TOOL_SPHERE, 0, 0, 0, centre, none, none, 2.7f, 0, ten, ten, 0, ten, 0, 1, -1);
    return part_of(id);
  };
  constexpr int WIDE = CLIP + 1;
  const PART* flat = build(CLIP);
  ASSERT_NE(flat, nullptr);
  ASSERT_EQ(flat->ele_con_cols[Tri03], 3);
  const int ne = flat->ne[Tri03];
  ASSERT_GT(ne, 100);
  // Copying 3 * ne values from row 0 onward relies on rows that lie back to back, which is why the
  // width of 3 is asserted first.
  std::vector<int32_t> want(flat->ele_con[Tri03][0], flat->ele_con[Tri03][0] + 3 * static_cast<size_t>(ne));
  ASSERT_NE(build(WIDE), nullptr);
  // The part must exist before its rows can be widened, hence one build before this call and one
  // after it. The second build has to reuse the rows of five; had it gone back to three, the
  // comparison would run the same write twice.
  ASSERT_EQ(inpart_alloc(Part_cross[WIDE], ELECON, Tri03, ne, 5, 1), 1);
  const PART* wide = build(WIDE);
  ASSERT_EQ(wide->ele_con_cols[Tri03], 5) << "the rebuild must keep the wider rows";
  ASSERT_EQ(wide->ne[Tri03], ne);
  ASSERT_EQ(wide->nnode, flat->nnode);
  for (int t = 0; t < ne; ++t)
    for (int j = 0; j < 3; ++j)
      ASSERT_EQ(wide->ele_con[Tri03][t][j], want[3 * static_cast<size_t>(t) + j]) << "triangle " << t << " corner " << j;
}

}  // namespace
