// Plane, cylinder, cone, sphere and quadric clip fields: values, cache entries, reuse at a
// shifted level, what forces a recomputation, degenerate tools.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "clip/clipfield.h"
#include "iso/isofield.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "reading/geomnames.h"
#include "server/errors.h"
#include "server/server.h"
#include "support/clipfieldfixture.h"

using namespace corvexa_test;

namespace {

class ClipField : public ClipFieldTest {
 protected:
  // A column of nodes at x = y = 0 plus corners, z from -5 to 5 in unit steps.
  int column(int client) {
    std::vector<Pt> pts;
    for (int k = -5; k <= 5; ++k) pts.push_back({0.5f, -0.25f, static_cast<float>(k)});
    return make_points_part(client, pts);
  }
  float* field(int slot) { return Parts[slot]->va[Vfindex]->rn->v; }
  int plane(std::vector<int> parents, Pt a, Pt b, Pt c, std::vector<float>* levels, int force = 0) {
    levels->assign(parents.size(), 0.0f);
    return planar_clip_field(static_cast<int>(parents.size()), parents.data(), a.data(), b.data(), c.data(),
                             levels->data(), CLIP_FIELD_PLANE, force);
  }
};

TEST_F(ClipField, PlaneFieldAndItsParallelMoves) {
  const int s = column(1);
  std::vector<float> lv;
  ASSERT_EQ(plane({1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, &lv), 1);
  for (int n = 1; n <= 11; ++n) EXPECT_EQ(field(s)[n], Parts[s]->coords[2][n] * 0.2f) << n;
  EXPECT_EQ(field(s)[6], 0.0f);
  EXPECT_EQ(Type11[s], CLIP_FIELD_PLANE);
  EXPECT_EQ(Var11[s], -1);
  EXPECT_EQ(Xaxz11[s], 0.2f);
  EXPECT_EQ(Xaxy11[s], 3.0f);
  EXPECT_EQ(Xaxx11[s], 1.0f);
  EXPECT_EQ(D11[s], 0.0f);
  EXPECT_EQ(Nz11[s], 1.0f);
  EXPECT_EQ(Reload11[s], 1);
  EXPECT_EQ(lv[0], 0.0f);

  // Parallel plane through z = 2: the cached field at level 0.4, nothing computed.
  field(s)[1] = 999.0f;
  ASSERT_EQ(plane({1}, {0, 0, 2}, {1, 0, 2}, {0, 1, 2}, &lv), 1);
  EXPECT_EQ(lv[0], 2.0f * 0.2f);
  EXPECT_EQ(Reload11[s], 0);
  EXPECT_EQ(field(s)[1], 999.0f);
  // The same plane with coefficients four times larger: k = 1/4 brings it to the cached scale.
  ASSERT_EQ(plane({1}, {0, 0, 2}, {2, 0, 2}, {0, 2, 2}, &lv), 1);
  EXPECT_EQ(lv[0], 2.0f * 0.2f);
  // The chain keeps measuring against the first plane.
  ASSERT_EQ(plane({1}, {0, 0, -1}, {1, 0, -1}, {0, 1, -1}, &lv), 1);
  EXPECT_EQ(lv[0], -1.0f * 0.2f);
  // The same plane again: level 0 and no computation; forced: recomputed at level 0.
  ASSERT_EQ(plane({1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, &lv), 1);
  EXPECT_EQ(lv[0], 0.0f);
  EXPECT_EQ(Reload11[s], 0);
  EXPECT_EQ(field(s)[1], 999.0f);
  ASSERT_EQ(plane({1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, &lv, 1), 1);
  EXPECT_EQ(lv[0], 0.0f);
  EXPECT_EQ(Reload11[s], 1);
  EXPECT_EQ(field(s)[1], -1.0f);

  // P2 and P3 swapped: opposite normal, recomputed with the opposite sign.
  ASSERT_EQ(plane({1}, {0, 0, 2}, {0, 1, 2}, {1, 0, 2}, &lv), 1);
  EXPECT_EQ(lv[0], 0.0f);
  EXPECT_EQ(Reload11[s], 1);
  EXPECT_EQ(Nz11[s], -1.0f);
  EXPECT_EQ(Xaxx11[s], -1.0f);
  for (int n = 1; n <= 11; ++n) {
    const float z = Parts[s]->coords[2][n];
    EXPECT_EQ(field(s)[n], static_cast<float>(-(z - 2.0)) * static_cast<float>(1.0 / 7.0)) << n;
  }
}

TEST_F(ClipField, PlaneScaleSnapsTinyValuesAndSurvivesAFlatPart) {
  const int s = make_points_part(1, {{0, 0, -5}, {0, 0, 5}, {0, 0, 1e-8f}, {0, 0, 1e-6f}, {0, 0, -1e-7f}});
  std::vector<float> lv;
  ASSERT_EQ(plane({1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, &lv), 1);
  EXPECT_EQ(field(s)[3], 0.0f);
  EXPECT_FALSE(std::signbit(field(s)[3]));
  EXPECT_EQ(field(s)[4], 1e-6f * 0.2f);
  EXPECT_EQ(field(s)[5], 0.0f);
  EXPECT_EQ(field(s)[2], 1.0f);

  // A part lying in the plane: scale 1 and a zero field.
  const int f = make_points_part(2, {{0, 0, 0}, {3, 4, 0}, {-1, 2, 0}});
  ASSERT_EQ(plane({2}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, &lv), 1);
  EXPECT_EQ(Xaxz11[f], 1.0f);
  for (float v : field_values(f)) EXPECT_EQ(v, 0.0f);
}

TEST_F(ClipField, DominantAxisTiesGoToTheLaterAxis) {
  const int s = column(1);
  std::vector<float> lv;
  // Normal (1, 1, 0): A ties with B, B wins.
  ASSERT_EQ(plane({1}, {0, 0, 0}, {0, 0, 1}, {1, -1, 0}, &lv), 1);
  EXPECT_EQ(Xaxy11[s], 2.0f);
  // Normal (1, 1, 1) (times -1 by point order or not): C wins.
  ASSERT_EQ(plane({1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, &lv, 1), 1);
  EXPECT_EQ(Xaxy11[s], 3.0f);
  EXPECT_EQ(std::fabs(Xaxx11[s]), 1.0f);
}

TEST_F(ClipField, MissingPartsAndDegenerateTools) {
  const int s = column(1);
  std::vector<float> lv;
  ASSERT_EQ(plane({1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, &lv), 1);
  // An entry without a part keeps its level; the next entry's level still lands in its place.
  ASSERT_EQ(plane({77, 1}, {0, 0, 2}, {1, 0, 2}, {0, 1, 2}, &lv), 1);
  EXPECT_EQ(lv[0], 0.0f);
  EXPECT_EQ(lv[1], 2.0f * 0.2f);

  struct Case {
    const char* what;
    std::function<int(float*)> call;
  };
  const int one[1] = {1};
  const std::vector<Case> cases = {
      {"collinear plane points",
       [&](float* l) {
         const float a[3] = {0, 0, 0}, b[3] = {1, 1, 1}, c[3] = {2, 2, 2};
         return planar_clip_field(1, one, a, b, c, l, CLIP_FIELD_PLANE, 1);
       }},
      {"cylinder zero axis",
       [&](float* l) { return cyl_clip_field(1, one, 1, 0, 0, 0, 0, 0, 0, l, CLIP_FIELD_CYLINDER, 1); }},
      {"cone zero axis", [&](float* l) { return cone_clip_field(1, one, 30, 0, 0, 0, 0, 0, 0, l, CLIP_FIELD_CONE, 1); }},
  };
  for (const Case& c : cases) {
    Reload11[s] = 5;
    field(s)[1] = 123.0f;
    Cx_err = 0;
    float l = 0.0f;
    EXPECT_EQ(c.call(&l), -1) << c.what;
    EXPECT_EQ(Cx_err, CXE_UNDEF_TERM) << c.what;
    EXPECT_EQ(Reload11[s], 5) << c.what;
    EXPECT_EQ(Type11[s], CLIP_FIELD_PLANE) << c.what;
    EXPECT_EQ(field(s)[1], 123.0f) << c.what;
  }
}

TEST_F(ClipField, SphereCylinderAndConeFieldsAndTheirFamilies) {
  const std::vector<Pt> pts = {{0, 0, 5}, {0, 0, -5}, {3, 4, 1}, {1, 2, 2}, {0, 0, 0}, {-2, 1, -3}};
  const int s = make_points_part(1, pts);
  const int one[1] = {1};
  float l = 0.0f;

  ASSERT_EQ(sphere_clip_field(1, one, 3, 0, 0, 0, &l, CLIP_FIELD_SPHERE, 0), 1);
  for (size_t i = 0; i < pts.size(); ++i) {
    const float d = std::sqrt(pts[i][0] * pts[i][0] + pts[i][1] * pts[i][1] + pts[i][2] * pts[i][2]);
    EXPECT_FLOAT_EQ(field(s)[i + 1], 3.0f - d);
  }
  EXPECT_EQ(D11[s], 3.0f);
  ASSERT_EQ(sphere_clip_field(1, one, 2, 0, 0, 0, &l, CLIP_FIELD_SPHERE, 0), 1);
  EXPECT_EQ(l, 1.0f);
  EXPECT_EQ(Reload11[s], 0);
  l = 0.0f;
  ASSERT_EQ(sphere_clip_field(1, one, 2, 0, std::nextafter(0.0f, 1.0f), 0, &l, CLIP_FIELD_SPHERE, 0), 1);
  EXPECT_EQ(l, 0.0f);
  EXPECT_EQ(Reload11[s], 1);

  ASSERT_EQ(cyl_clip_field(1, one, 2, 0, 0, 1, 0, 0, 0, &l, CLIP_FIELD_CYLINDER, 0), 1);
  EXPECT_EQ(Type11[s], CLIP_FIELD_CYLINDER);
  for (size_t i = 0; i < pts.size(); ++i)
    EXPECT_NEAR(field(s)[i + 1], 2.0f - std::hypot(pts[i][0], pts[i][1]), 1e-5f);
  ASSERT_EQ(cyl_clip_field(1, one, 1.5f, 0, 0, 1, 0, 0, 0, &l, CLIP_FIELD_CYLINDER, 0), 1);
  EXPECT_EQ(l, 0.5f);
  EXPECT_EQ(Reload11[s], 0);
  // The same direction at another length is the same family; the opposite one is not.
  l = 0.0f;
  ASSERT_EQ(cyl_clip_field(1, one, 1.0f, 0, 0, 4, 0, 0, 0, &l, CLIP_FIELD_CYLINDER, 0), 1);
  EXPECT_EQ(l, 1.0f);
  EXPECT_EQ(Reload11[s], 0);
  l = 0.0f;
  ASSERT_EQ(cyl_clip_field(1, one, 1.0f, 0, 0, -1, 0, 0, 0, &l, CLIP_FIELD_CYLINDER, 0), 1);
  EXPECT_EQ(Reload11[s], 1);
  EXPECT_EQ(l, 0.0f);
  // A long axis along x first, then the unit x axis: the normalised test tells them apart from
  // the cached z family and matches them with each other.
  ASSERT_EQ(cyl_clip_field(1, one, 2, 9, 0, 0, 0, 0, 0, &l, CLIP_FIELD_CYLINDER, 0), 1);
  EXPECT_EQ(Reload11[s], 1);
  ASSERT_EQ(cyl_clip_field(1, one, 1, 1, 0, 0, 0, 0, 0, &l, CLIP_FIELD_CYLINDER, 0), 1);
  EXPECT_EQ(Reload11[s], 0);
  EXPECT_EQ(l, 1.0f);
  // A new origin recomputes.
  l = 0.0f;
  ASSERT_EQ(cyl_clip_field(1, one, 1, 1, 0, 0, 0, 0, 1, &l, CLIP_FIELD_CYLINDER, 0), 1);
  EXPECT_EQ(Reload11[s], 1);
  EXPECT_EQ(l, 0.0f);

  // A slanted axis through an offset origin: radius minus the distance from the line.
  const float o[3] = {1, 2, 3}, a[3] = {1, 1, 1};
  ASSERT_EQ(cyl_clip_field(1, one, 2, a[0], a[1], a[2], o[0], o[1], o[2], &l, CLIP_FIELD_CYLINDER, 1), 1);
  for (size_t i = 0; i < pts.size(); ++i) {
    double d[3], t = 0;
    for (int c = 0; c < 3; ++c) d[c] = pts[i][c] - o[c], t += d[c] / std::sqrt(3.0);
    double q = 0;
    for (int c = 0; c < 3; ++c) q += std::pow(d[c] - t / std::sqrt(3.0), 2);
    EXPECT_NEAR(field(s)[i + 1], 2.0 - std::sqrt(q), 1e-4) << i;
  }

  ASSERT_EQ(cone_clip_field(1, one, 30, 0, 0, 1, 0, 0, 0, &l, CLIP_FIELD_CONE, 0), 1);
  EXPECT_NEAR(field(s)[1], 30.0f, 1e-4f);
  EXPECT_NEAR(field(s)[2], -150.0f, 1e-4f);
  EXPECT_NEAR(field(s)[3], 30.0f - std::atan2(5.0f, 1.0f) * 180.0f / 3.14159265f, 1e-3f);
  ASSERT_EQ(cone_clip_field(1, one, 20, 0, 0, 2, 0, 0, 0, &l, CLIP_FIELD_CONE, 0), 1);
  EXPECT_EQ(l, 10.0f);
  EXPECT_EQ(Reload11[s], 0);
  // Opening downwards from the apex (0, 0, 5): the origin lies ahead on the axis, (0, 0, -5) too.
  ASSERT_EQ(cone_clip_field(1, one, 30, 0, 0, -1, 0, 0, 5, &l, CLIP_FIELD_CONE, 0), 1);
  EXPECT_EQ(Reload11[s], 1);
  EXPECT_NEAR(field(s)[5], 30.0f, 1e-4f);
  EXPECT_NEAR(field(s)[2], 30.0f, 1e-4f);
}

TEST_F(ClipField, QuadricAlwaysRecomputesAndTouchesOnlyItsKind) {
  const std::vector<Pt> pts = {{0, 0, 0}, {2, 0, 0}, {1, 2, 3}, {-1.5f, 0.5f, 2}};
  const int s = make_points_part(1, pts);
  const int one[1] = {1};
  const float c[QUADRIC_COEFFS] = {1, 1, 1, 0, 0, 0, 0, 0, 0, 4};
  Var11[s] = 7;
  Reload11[s] = 3;
  ASSERT_EQ(general_clip_field(1, one, c), 1);
  for (size_t i = 0; i < pts.size(); ++i)
    EXPECT_EQ(field(s)[i + 1], pts[i][0] * pts[i][0] + pts[i][1] * pts[i][1] + pts[i][2] * pts[i][2] - 4.0f);
  EXPECT_EQ(Type11[s], CLIP_FIELD_QUADRIC);
  EXPECT_EQ(Var11[s], 7);
  EXPECT_EQ(Reload11[s], 3);
  field(s)[1] = 55.0f;
  ASSERT_EQ(general_clip_field(1, one, c), 1);
  EXPECT_EQ(field(s)[1], -4.0f);
  // Every term in its place.
  const float all[QUADRIC_COEFFS] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(general_clip_field(1, one, all), 1);
  const float x = 1, y = 2, z = 3;
  EXPECT_EQ(field(s)[3], x * x + 2 * y * y + 3 * z * z + 4 * x * y + 5 * y * z + 6 * x * z + 7 * x + 8 * y + 9 * z - 10);
}

TEST_F(ClipField, TimeMovesForceOnlyWhenTheGeometryChanges) {
  const int a = column(1);
  const int b = column(2);
  std::vector<float> lv;
  ASSERT_EQ(plane({1, 2}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, &lv), 1);
  // Parent a's field dates from another time.
  Time11_part[a] = 123.0f;
  ASSERT_EQ(plane({1, 2}, {0, 0, 2}, {1, 0, 2}, {0, 1, 2}, &lv), 1);
  EXPECT_EQ(Reload11[a], 0) << "static geometry: the cache decides";
  EXPECT_EQ(lv[0], 2.0f * 0.2f);
  Geom_change = 1;
  Time11_part[a] = 123.0f;
  ASSERT_EQ(plane({1, 2}, {0, 0, 2}, {1, 0, 2}, {0, 1, 2}, &lv), 1);
  EXPECT_EQ(Reload11[a], 1);
  EXPECT_EQ(lv[0], 0.0f);
  EXPECT_EQ(Reload11[b], 0) << "b's own time did not move";
  EXPECT_EQ(lv[1], 2.0f * 0.2f);
  // The time is recorded: the next request reuses a's new field.
  ASSERT_EQ(plane({1, 2}, {0, 0, 3}, {1, 0, 3}, {0, 1, 3}, &lv), 1);
  EXPECT_EQ(Reload11[a], 0);
}

TEST_F(ClipField, PartWithoutNodesGetsACacheEntry) {
  const int s = make_points_part(1, {});
  const int one[1] = {1};
  float l = 0.0f;
  ASSERT_EQ(sphere_clip_field(1, one, 3, 0, 0, 0, &l, CLIP_FIELD_SPHERE, 0), 1);
  EXPECT_EQ(Type11[s], CLIP_FIELD_SPHERE);
  EXPECT_EQ(D11[s], 3.0f);
}

}  // namespace
