// Surface-of-revolution clip field: profile ends and flat caps, fills of elements clear of the
// profile, line-part profiles, failures, and the parents' coordinates left bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "clip/clipfield.h"
#include "clip/revolution.h"
#include "iso/isofield.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "support/clipfieldfixture.h"
#include "support/isofixture.h"
#include "support/partfixture.h"

using namespace corvexa_test;

namespace {

// The helpers fix the axis to z through the origin. On sheets in the xz plane with x >= 0, the
// radius of a node is then its x, and the expected fields can be written directly in x and z.
class Revolution : public ClipFieldTest {
 protected:
  // Profile from arrays about the z axis through the origin.
  int revo(std::vector<int> parents, std::vector<float> r, std::vector<float> z, int keep = 0) {
    // The -1 and 0 before `keep` say that the profile comes from the arrays. revo_line passes a
    // count of 0, null arrays, the line part's id and 1 in their place.
    return revolution_clip_field(static_cast<int>(parents.size()), parents.data(), 0, 0, 1, 0, 0, 0,
                                 static_cast<int>(r.size()), r.data(), z.data(), -1, 0, keep);
  }
  int revo_line(std::vector<int> parents, int line, int keep = 0) {
    return revolution_clip_field(static_cast<int>(parents.size()), parents.data(), 0, 0, 1, 0, 0, 0, 0, nullptr,
                                 nullptr, line, 1, keep);
  }
  // The clip field is read from the shared variable slot Vfindex, so a later field call on the
  // same part replaces what an earlier one left. Tests copy field_values before they make the
  // second call.
  float node_field(int slot, int n) { return Parts[slot]->va[Vfindex]->rn->v[n]; }
  float x(int slot, int n) { return Parts[slot]->coords[0][n]; }
  float z(int slot, int n) { return Parts[slot]->coords[2][n]; }
};

TEST_F(Revolution, StraightProfileGivesSignedDistanceAndFillsInside) {
  const int s = make_xz_sheet(1, 1, 3, 2, 0, 10, 10);
  // This sheet lies wholly within radius 2, at distances 1.5 and 0.5 from the surface. Both must
  // read 1: a part that the surface does not cross is filled with the sign and carries no
  // distances.
  const int in = make_xz_sheet(2, 0.5f, 1.5f, 1, 3, 4, 1);
  const std::vector<float> before = coord_values(s);
  // The profile reaches from z = -1 to 11, past both ends of the sheet, so the handling of profile
  // ends does not enter into this test.
  ASSERT_EQ(revo({1, 2}, {2, 2}, {-1, 11}), 1);
  for (int n = 1; n <= Parts[s]->nnode; ++n) EXPECT_EQ(node_field(s, n), 2.0f - x(s, n)) << n;
  for (float v : field_values(in)) EXPECT_EQ(v, 1.0f);
  EXPECT_EQ(Type11[s], CLIP_FIELD_REVOLUTION);
  EXPECT_EQ(coord_values(s), before);
}

TEST_F(Revolution, AllFlatProfileIsThePlaneZ5) {
  const int s = make_xz_sheet(1, 0, 4, 4, 0, 10, 10);
  // Both points have z = 5, so there is no wall at all. The flat piece between r = 1 and r = 3
  // must act over the whole sheet from 0 to 4 as the plane z = 5.
  ASSERT_EQ(revo({1}, {1, 3}, {5, 5}), 1);
  for (int n = 1; n <= Parts[s]->nnode; ++n) {
    // The height above the plane is cut off at 1 either way: z = 3 gives -1, z = 5 gives 0, z = 6
    // gives 1.
    const float want = std::fmax(-1.0f, std::fmin(1.0f, z(s, n) - 5.0f));
    EXPECT_EQ(node_field(s, n), want) << "node at r " << x(s, n) << " z " << z(s, n);
  }
}

// The sign a cup profile must give: +1 inside (r < 4 above z = 5), -1 outside.
TEST_F(Revolution, FlatFirstSegmentCapsTheSurfaceWithoutASecondZeroSet) {
  const int s = make_xz_sheet(1, 0, 6, 6, 0, 10, 10);
  // The profile runs along the floor from (0, 5) to (4, 5) and then up the wall to (4, 8). The
  // wall counts as going on above 8, since the nodes up to z = 10 are judged by the same rule.
  ASSERT_EQ(revo({1}, {0, 4, 4}, {5, 5, 8}), 1);
  for (int n = 1; n <= Parts[s]->nnode; ++n) {
    const float r = x(s, n), zz = z(s, n), v = node_field(s, n);
    if (r == 4.0f && zz >= 5.0f) continue;  // on the wall
    if (zz == 5.0f && r <= 4.0f) continue;  // on the floor
    const bool inside = r < 4.0f && zz > 5.0f;
    EXPECT_EQ(v > 0.0f, inside) << "r " << r << " z " << zz << " value " << v;
    // A zero away from wall and floor would be a second surface, which a later cut at level 0
    // would follow.
    EXPECT_NE(v, 0.0f);
  }
  // An inward flat cap from the rim: below the cap is the positive side.
  const int t = make_xz_sheet(2, 0, 6, 6, 0, 10, 10);
  ASSERT_EQ(revo({2}, {4, 1, 1}, {5, 5, 8}), 1);
  for (int n = 1; n <= Parts[t]->nnode; ++n) {
    const float r = x(t, n), zz = z(t, n), v = node_field(t, n);
    // The rim runs inward from r = 4, yet nodes at z = 5 are skipped out to r = 6, because the
    // flat piece is continued outward as well.
    if ((r == 1.0f && zz >= 5.0f) || (zz == 5.0f && r >= 1.0f)) continue;
    const bool positive = zz < 5.0f || r < 1.0f;
    EXPECT_EQ(v > 0.0f, positive) << "r " << r << " z " << zz << " value " << v;
  }
}

TEST_F(Revolution, DescendingFirstSegmentIsExtendedRadially) {
  // Two equal sheets, one for each profile, so both fields exist side by side. The first profile
  // falls from (1, 6) to (2, 5.5); the second starts at (0, 6) already, which is where the first
  // must be moved.
  const int a = make_xz_sheet(1, 0, 4, 8, 0, 10, 20);
  const int b = make_xz_sheet(2, 0, 4, 8, 0, 10, 20);
  ASSERT_EQ(revo({1}, {1, 2, 2}, {6, 5.5f, 11}), 1);
  // Its first point moves to r = rmin = 0, height kept.
  ASSERT_EQ(revo({2}, {0, 2, 2}, {6, 5.5f, 11}), 1);
  EXPECT_EQ(field_values(a), field_values(b));
}

TEST_F(Revolution, ConstantRadiusHasTheCylindersZeroSet) {
  const int s = make_iso_lattice(1, Hex08, 6);  // nodes at integer points 0..6
  std::vector<float> before = coord_values(s);
  const int parents[1] = {1};
  float level = 0.0f;
  ASSERT_EQ(cyl_clip_field(1, parents, 2.5f, 0, 0, 1, 3, 3, 0, &level, CLIP_FIELD_CYLINDER, 1), 1);
  const std::vector<float> cyl = field_values(s);
  // With radius 2.5 no lattice node lies on the surface: squared distances from the axis are whole
  // numbers and 2.5 squared is 6.25. The sign comparison below therefore has no undecided nodes.
  const float r[2] = {2.5f, 2.5f}, zz[2] = {-1, 7};
  ASSERT_EQ(revolution_clip_field(1, parents, 0, 0, 1, 3, 3, 0, 2, r, zz, -1, 0, 0), 1);
  const std::vector<float> rev = field_values(s);
  for (size_t i = 0; i < rev.size(); ++i) {
    EXPECT_EQ(rev[i] > 0, cyl[i] > 0) << i;
    // Values near 1 or -1 may be fills or cut-off distances, so beyond this bound only the sign
    // has to agree with the cylinder. Closer in, both fields hold distances and must match.
    if (std::fabs(rev[i]) < 0.999f) {
      EXPECT_NEAR(rev[i], cyl[i], 1e-5f) << i;
    }
  }
  EXPECT_EQ(coord_values(s), before);
}

TEST_F(Revolution, LinePartProfileIndependentOfChainDirectionAndOfBeingAParent) {
  const int s = make_xz_sheet(1, 0, 4, 8, 0, 10, 10);
  // The same bent line, numbered from its lower end and from its upper end.
  const std::vector<Pt> up = {{2, 0, -1}, {2.5f, 0, 4}, {2, 0, 11}};
  const std::vector<Pt> down = {up[2], up[1], up[0]};
  make_points_part(10, up, Bar02, {{1, 2}, {2, 3}});
  make_points_part(11, down, Bar02, {{1, 2}, {2, 3}});
  ASSERT_EQ(revo_line({1}, 10), 1);
  const std::vector<float> forward = field_values(s);
  EXPECT_EQ(Type11[s], CLIP_FIELD_REVOLUTION_LINE);
  ASSERT_EQ(revo_line({1}, 11), 1);
  // Exact equality: the direction in which the line part is numbered must not change even the
  // rounding of the field.
  EXPECT_EQ(field_values(s), forward);
  // The same as arrays of (r, z).
  ASSERT_EQ(revo({1}, {2, 2.5f, 2}, {-1, 4, 11}), 1);
  EXPECT_EQ(field_values(s), forward);

  // A line part that is also a parent gives the field a separate copy gives.
  const int l = make_points_part(12, up, Bar02, {{1, 2}, {2, 3}});
  const int copy = make_points_part(13, up, Bar02, {{1, 2}, {2, 3}});
  const std::vector<float> before = coord_values(l);
  // Part 12 supplies the profile and receives a field in the same call. The result must equal the
  // one with the separate copy 13 as profile, so work on the parents must not disturb the profile
  // being read.
  ASSERT_EQ(revo_line({12, 1}, 12), 1);
  const std::vector<float> own = field_values(l);
  EXPECT_EQ(coord_values(l), before);
  ASSERT_EQ(revo_line({12, 1}, 13), 1);
  EXPECT_EQ(field_values(l), own);
  // Two empty fields would also compare equal; this makes sure there was something to compare.
  EXPECT_FALSE(own.empty());
  (void)copy;
}

TEST_F(Revolution, FailuresLeaveCoordinatesAndMarkTheCache) {
  const int s = make_xz_sheet(1, 0, 4, 4, 0, 10, 10);
  const std::vector<float> before = coord_values(s);
  struct Case {
    const char* what;
    std::function<int()> call;
    int cx_err;
    int type11;
  };
  const int quad_range[3][3] = {{0, 2, 1}, {0, 2, 1}, {0, 0, 1}};
  const int q = add_block_part(20, quad_range, 1);
  ASSERT_GE(q, 0);
  make_points_part(21, {{0, 0, 0}, {1, 0, 1}});  // no bars
  // Each failure still writes the field kind into Type11, so a cached field of another kind is not
  // taken as valid later. The last case gives no error code, just the printed line.
  const std::vector<Case> cases = {
      {"missing line part", [&] { return revo_line({1}, 99); }, CXE_UNDEF_TERM, CLIP_FIELD_REVOLUTION_LINE},
      {"line part without bars", [&] { return revo_line({1}, 21); }, CXE_BAR_PART, CLIP_FIELD_REVOLUTION_LINE},
      {"one profile point", [&] { return revo({1}, {2}, {5}); }, CXE_UNDEF_TERM, CLIP_FIELD_REVOLUTION},
      {"quad4 structured line part", [&] { return revo_line({1}, 20); }, 0, CLIP_FIELD_REVOLUTION_LINE},
  };
  for (const Case& c : cases) {
    Cx_err = 0;
    // -1 is none of the expected kinds, so finding the kind afterwards proves that the failing
    // call wrote it.
    Type11[s] = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.call(), -1) << c.what;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Cx_err, c.cx_err) << c.what;
    EXPECT_EQ(Type11[s], c.type11) << c.what;
    EXPECT_EQ(coord_values(s), before) << c.what;
    if (c.cx_err == 0) {
      EXPECT_EQ(out, "Revolution line part isn't valid\n");
    }
  }
  // A zero axis fails before anything is touched.
  Type11[s] = -1;
  const int one[1] = {1};
  const float r[2] = {1, 1}, zz[2] = {0, 1};
  // The axis is checked before the cache mark is written, hence Type11 stays -1 here, unlike in
  // the table above. Cx_err was left at 0 by the last case, so the code comes from this call.
  EXPECT_EQ(revolution_clip_field(1, one, 0, 0, 0, 0, 0, 0, 2, r, zz, -1, 0, 0), -1);
  EXPECT_EQ(Cx_err, CXE_UNDEF_TERM);
  EXPECT_EQ(Type11[s], -1);
}

TEST_F(Revolution, KeepCacheAndNodesNoElementTakes) {
  // hexa20 lattice: only corners are taken; mid-side nodes (at halves) stay 0.
  const int s = make_iso_lattice(1, Hex20, 2);
  Type11[s] = 3;
  // A nonzero `keep` leaves the 3 in Type11 although the field itself is recomputed.
  ASSERT_EQ(revo({1}, {1.2f, 1.2f}, {-1, 3}, 1), 1);
  EXPECT_EQ(Type11[s], 3);
  const PART* p = Parts[s];
  int mid = 0;
  for (int n = 1; n <= p->nnode; ++n) {
    // Corners of this lattice have whole coordinates and mid-side nodes have a half in at least
    // one, so rounding down tells them apart without the connectivity.
    bool corner = true;
    for (int c = 0; c < 3; ++c) corner = corner && p->coords[c][n] == std::floor(p->coords[c][n]);
    if (!corner) {
      ++mid;
      EXPECT_EQ(node_field(s, n), 0.0f) << n;
    } else {
      // Corner radii are square roots of whole numbers and 1.2 squared is 1.44, so no corner falls
      // on the surface and a 0 there would mean it was skipped.
      EXPECT_NE(node_field(s, n), 0.0f) << n;
    }
  }
  EXPECT_GT(mid, 0);
  // Nodes of n-sided elements only, and a node no element refers to, hold 0.
  const int t = make_points_part(
      2, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {3, 0, 3}, {2, 0, 0}, {3, 0, 0}, {3, 0, 1}}, Qua04,
      {{1, 2, 3, 4}});
  // The row starts with its corner count 3, then nodes 6, 7 and 8. Node 5 belongs to no element,
  // and together these four must stay 0.
  ASSERT_TRUE(add_elements(t, Nsided, {{3, 6, 7, 8}}));
  ASSERT_EQ(revo({2}, {0.5f, 0.5f}, {0, 1}), 1);
  for (int n : {5, 6, 7, 8}) EXPECT_EQ(node_field(t, n), 0.0f) << n;
  // Node 2 is a quad corner at radius 1, which gives 0.5 - 1 = -0.5. It shows that the field was
  // computed on this part and the zeros above are not an untouched array.
  EXPECT_EQ(node_field(t, 2), -0.5f);
  // tetra10 takes its four corners only.
  const int u = make_iso_lattice(3, Tet10, 2);
  ASSERT_EQ(revo({3}, {1.2f, 1.2f}, {-1, 3}), 1);
  const PART* pu = Parts[u];
  for (int n = 1; n <= pu->nnode; ++n) {
    bool corner = true;
    for (int c = 0; c < 3; ++c) corner = corner && pu->coords[c][n] == std::floor(pu->coords[c][n]);
    if (!corner) {
      EXPECT_EQ(node_field(u, n), 0.0f) << n;
    }
  }
}

}  // namespace
