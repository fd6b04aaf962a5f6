// Developed-surface builder on in-process parts: the frame, the pole copies of a cone apex (their
// sorted store and their place in the plane), the seam extents, a parent left whole, and the
// sorted store of copies and partners.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "clipfixture.h"
#include "derived/devclip.h"
#include "derived/devsurf.h"
#include "hexgrid.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/flags.h"

using namespace corvexa_test;

namespace {

constexpr int PARENT = 4;
constexpr int DEST = 9;
constexpr int RING = 12;

// A cone fan: apex (node 1) on the z axis at z = 1, a ring of radius 1 at z = 0 with node 2 on
// the seam direction x.
int make_cone() {
  std::vector<std::vector<int>> rows;
  for (int j = 0; j < RING; ++j) rows.push_back({1, 2 + j, 2 + (j + 1) % RING});
  const int slot = make_elem_part(PARENT, RING + 1, Tri03, rows);
  if (slot < 0 || inpart_alloc(slot, PCOORD, 0, 3, RING + 2, 1) != 1) return -1;
  PART* p = Parts[slot];
  p->twod = 2;
  p->coords[2][1] = 1.0f;
  for (int j = 0; j < RING; ++j) {
    const double a = 2.0 * M_PI * j / RING;
    p->coords[0][2 + j] = static_cast<float>(std::cos(a));
    p->coords[1][2 + j] = static_cast<float>(std::sin(a));
  }
  return slot;
}

using DevBuild = ClipTest;

TEST_F(DevBuild, ConeApexGetsSortedPoleCopiesPlacedOnTheAxisLine) {
  ASSERT_GE(make_cone(), 0);
  float origin[3] = {0, 0, 0}, axis[3] = {0, 0, 2}, seam[3] = {3, 0, 0};
  ASSERT_EQ(dev_surf_part(PARENT, DEST, -1, PROJ_R_Z, 1.0f, 1.0f, origin, axis, seam), 1);
  EXPECT_EQ(axis[2], 1.0f);  // made unit in place
  EXPECT_EQ(seam[0], 1.0f);
  EXPECT_FLOAT_EQ(Dev_rmin, 0.0f);
  EXPECT_EQ(Dev_tmin, 0.0f);
  EXPECT_FLOAT_EQ(Dev_zmin, 0.0f);
  const int slot = Part_cross[DEST];
  ASSERT_GE(slot, 0);
  const PART* p = Parts[slot];
  EXPECT_EQ(p->part_kind, DEVSURF_PART_KIND);
  EXPECT_EQ(std::string(p->description), DEVSURF_DESCRIPTION);
  EXPECT_EQ(p->file_lab_num, DEST);
  ASSERT_GT(p->nundev_vertex, 0);
  ASSERT_NE(p->undev_vertex, nullptr);
  for (int k = 1; k < p->nundev_vertex; ++k) EXPECT_LT(p->undev_vertex[0][k - 1], p->undev_vertex[0][k]);
  // Every copy sits at r = 0: X = -Dev_rmin, Y = its height; its undeveloped place is the apex.
  for (int k = 0; k < p->nundev_vertex; ++k) {
    const int c = p->undev_vertex[0][k];
    ASSERT_GE(c, 1);
    ASSERT_LE(c, p->nnode);
    EXPECT_FLOAT_EQ(p->coords[0][c], -Dev_rmin) << c;
    EXPECT_FLOAT_EQ(p->coords[1][c], 1.0f) << c;
    EXPECT_FLOAT_EQ(p->undev_coords[2][c], 1.0f) << c;
    EXPECT_GE(p->undev_vertex[1][k], 1);
  }
  // Ring nodes: X = r - rmin = 1, Y = 0, Z = 0 after development.
  for (int n = 2; n <= RING + 1; ++n) {
    EXPECT_FLOAT_EQ(p->coords[0][n], 1.0f) << n;
    EXPECT_FLOAT_EQ(p->coords[2][n], 0.0f) << n;
  }
  // Every triangle round the apex became a quad with two pole corners.
  EXPECT_EQ(p->ne[Qua04], RING);
  EXPECT_EQ(p->ne[Tri03], 0);
}

TEST_F(DevBuild, ParentLeftWholeIsADevelopedCopyWithoutCopies) {
  // A sector between 0.1 and 1.5 rad of a cylinder of radius 2.
  std::vector<std::vector<int>> rows = {{1, 2, 4, 3}};
  const int slot = make_elem_part(PARENT, 4, Qua04, rows);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(inpart_alloc(slot, PCOORD, 0, 3, 5, 1), 1);
  Parts[slot]->twod = 2;
  const float angles[2] = {0.1f, 1.5f};
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 2; ++i) {
      const int n = 1 + i + 2 * k;
      Parts[slot]->coords[0][n] = 2.0f * std::cos(angles[i]);
      Parts[slot]->coords[1][n] = 2.0f * std::sin(angles[i]);
      Parts[slot]->coords[2][n] = static_cast<float>(k);
    }
  float origin[3] = {0, 0, 0}, axis[3] = {0, 0, 1}, seam[3] = {1, 0, 0};
  ASSERT_EQ(dev_surf_part(PARENT, DEST, -1, PROJ_RTHETA_Z, 1.0f, 1.0f, origin, axis, seam), 1);
  const PART* p = Parts[Part_cross[DEST]];
  EXPECT_EQ(p->nnode, 4);
  EXPECT_EQ(p->nundev_vertex, 0);
  EXPECT_NEAR(Dev_tmin, 0.1f, 1e-6f);
  // The strip starts at 0: X = (theta - tmin) R.
  EXPECT_NEAR(p->coords[0][1], 0.0f, 1e-5f);
  EXPECT_NEAR(p->coords[0][2], 1.4f * 2.0f, 1e-5f);
  EXPECT_NEAR(p->coords[1][3], 1.0f, 1e-6f);
}

TEST_F(DevBuild, FrameAndRefusals) {
  float seam[3] = {0, 2, 0}, y[3], axis[3] = {0, 0, 5};
  ASSERT_EQ(orthogonalize_axes(seam, y, axis), 1);
  EXPECT_EQ(y[0], -1.0f);
  EXPECT_EQ(y[1], 0.0f);
  EXPECT_EQ(y[2], 0.0f);
  float along[3] = {0, 0, 1}, axis2[3] = {0, 0, 1};
  EXPECT_EQ(orthogonalize_axes(along, y, axis2), -1);
  float zero[3] = {0, 0, 0}, axis3[3] = {0, 0, 1};
  EXPECT_EQ(orthogonalize_axes(zero, y, axis3), -1);
  EXPECT_EQ(dev_gen_quadric(), -1);
  // No parent, and a type-3 surface whose a-line has no part: -1, nothing made.
  float o[3] = {0, 0, 0}, a[3] = {0, 0, 1}, s[3] = {1, 0, 0};
  EXPECT_EQ(dev_surf_part(PARENT, DEST, -1, PROJ_R_Z, 1, 1, o, a, s), -1);
  ASSERT_GE(make_cone(), 0);
  EXPECT_EQ(dev_surf_part(PARENT, DEST, 40, PROJ_M_THETA, 1, 1, o, a, s), -1);
  EXPECT_LT(Part_cross[DEST], 0);
}

TEST_F(DevBuild, CopiesAreSortedWithTheirPartners) {
  const int slot = make_elem_part(PARENT, 3, Tri03, {{1, 2, 3}});
  ASSERT_GE(slot, 0);
  int copies[5] = {9, 4, 7, 4, 5}, partners[5] = {1, 2, 3, 6, 8};
  ASSERT_EQ(store_undev_vertex(slot, 5, copies, partners), 1);
  const PART* p = Parts[slot];
  ASSERT_EQ(p->nundev_vertex, 5);
  const int want_c[5] = {4, 4, 5, 7, 9}, want_p[5] = {2, 6, 8, 3, 1};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(p->undev_vertex[0][k], want_c[k]);
    EXPECT_EQ(p->undev_vertex[1][k], want_p[k]);
    EXPECT_EQ(copies[k], want_c[k]);
  }
  ASSERT_EQ(store_undev_vertex(slot, 0, nullptr, nullptr), 1);
  EXPECT_EQ(p->nundev_vertex, 0);
}

TEST_F(DevBuild, RebuildWhoseALineIsGoneKeepsTheLastBuild) {
  ASSERT_GE(make_cone(), 0);
  // The a-line: the cone's generator in the plane of the seam, as a chain of two bars.
  constexpr int ALINE = 30;
  const int a = make_elem_part(ALINE, 3, Bar02, {{1, 2}, {2, 3}});
  ASSERT_GE(a, 0);
  ASSERT_EQ(inpart_alloc(a, PCOORD, 0, 3, 4, 1), 1);
  const float pts[3][3] = {{1, 0, 0}, {0.5f, 0, 0.5f}, {0, 0, 1}};
  for (int n = 1; n <= 3; ++n)
    for (int c = 0; c < 3; ++c) Parts[a]->coords[c][n] = pts[n - 1][c];
  float o[3] = {0, 0, 0}, ax[3] = {0, 0, 1}, s[3] = {1, 0, 0};
  ASSERT_EQ(dev_surf_part(PARENT, DEST, ALINE, PROJ_M_THETA, 1, 1, o, ax, s), 1);
  const int slot = Part_cross[DEST];
  const int nodes = Parts[slot]->nnode;
  EXPECT_EQ(Aseg_indx, nullptr) << "freed at the end of the build";
  Part_cross[ALINE] = -1;
  EXPECT_EQ(dev_surf_part(PARENT, DEST, ALINE, PROJ_M_THETA, 1, 1, o, ax, s), -1);
  Part_cross[ALINE] = a;  // for the store's clean-up
  EXPECT_EQ(Part_cross[DEST], slot);
  EXPECT_EQ(Parts[slot]->nnode, nodes);
  EXPECT_EQ(Parts[slot]->part_kind, DEVSURF_PART_KIND);
}

}  // namespace
