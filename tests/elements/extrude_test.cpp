// Extrusion of bars and surface elements, element normals, areas and the planar-part normal.
#include <gtest/gtest.h>

#include <cmath>

#include "elements/extrude.h"
#include "elements/metric.h"
#include "model/part.h"
#include "ownformat/geom.h"
#include "server/server.h"
#include "support/partfixture.h"

namespace {

struct Elem {
  double x[21] = {}, y[21] = {}, z[21] = {};
  void set(int k, double a, double b, double c) {
    x[k] = a;
    y[k] = b;
    z[k] = c;
  }
};

double norm(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

class Extrude : public ::testing::Test {
 protected:
  void SetUp() override {
    measure_machine_tolerances();
    corvexa_test::reset_part_store();
    Zomp2d = 0;
  }
  void TearDown() override {
    Zomp2d = 1;
    corvexa_test::reset_part_store();
  }
};

TEST_F(Extrude, TriangleAreaAndWedgeOffsetByTheUnitNormal) {
  Elem e;
  e.set(1, 1, 0.2, 0.3);
  e.set(2, 0.1, 1.3, 0.2);
  e.set(3, 0, 0, 0.1);
  EXPECT_NEAR(calc_area(Tri03, e.x, e.y, e.z), 0.65238, 5e-6);
  double n[3];
  ASSERT_EQ(get_elem_normal(Tri03, e.x, e.y, e.z, n), 1);
  EXPECT_NEAR(norm(n), 1.0, 1e-6);
  // Perpendicular to both edges, right-handed over 1, 2, 3.
  const double a[3] = {e.x[2] - e.x[1], e.y[2] - e.y[1], e.z[2] - e.z[1]};
  const double b[3] = {e.x[3] - e.x[1], e.y[3] - e.y[1], e.z[3] - e.z[1]};
  EXPECT_NEAR(n[0] * a[0] + n[1] * a[1] + n[2] * a[2], 0, 1e-6);
  EXPECT_NEAR(n[0] * b[0] + n[1] * b[1] + n[2] * b[2], 0, 1e-6);
  const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  EXPECT_GT(n[0] * c[0] + n[1] * c[1] + n[2] * c[2], 0);
  EXPECT_NEAR(0.5 * norm(c), 0.65238, 5e-6);

  PART part{};
  Elem w;
  extrude_2d_elem(Tri03, e.x, e.y, e.z, w.x, w.y, w.z, &part);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(w.x[k], e.x[k]);
    EXPECT_NEAR(w.x[k + 3], e.x[k] + n[0], 1e-12);
    EXPECT_NEAR(w.y[k + 3], e.y[k] + n[1], 1e-12);
    EXPECT_NEAR(w.z[k + 3], e.z[k] + n[2], 1e-12);
  }
  EXPECT_EQ(part.plane_normal_set, 0);  // not a planar part: nothing stored
}

TEST_F(Extrude, NormalSkipsCollinearNodes) {
  Elem q;  // nodes 1, 2, 3 on the x axis, node 4 off it
  q.set(1, 0, 0, 0);
  q.set(2, 1, 0, 0);
  q.set(3, 2, 0, 0);
  q.set(4, 0, 0, 3);
  double n[3];
  ASSERT_EQ(get_elem_normal(Qua04, q.x, q.y, q.z, n), 1);
  EXPECT_NEAR(n[0], 0, 1e-7);
  EXPECT_NEAR(n[1], -1, 1e-7);  // x cross z
  EXPECT_NEAR(n[2], 0, 1e-7);

  Elem t;
  t.set(1, 0, 0, 0);
  t.set(2, 1, 1, 1);
  t.set(3, 3, 3, 3);
  EXPECT_EQ(get_elem_normal(Tri03, t.x, t.y, t.z, n), 0);
  EXPECT_LT(norm(n), 1e-6);
  Elem same;  // coincident nodes
  EXPECT_EQ(get_elem_normal(Tri06, same.x, same.y, same.z, n), 0);
  EXPECT_EQ(norm(n), 0.0);
  // Types without three nodes or outside the tables give no normal.
  for (int type : {Point, Bar02, Nsided, -1, 99}) {
    n[0] = 5;
    EXPECT_EQ(get_elem_normal(type, q.x, q.y, q.z, n), 0) << type;
    EXPECT_EQ(n[0], 0.0);
  }
}

TEST_F(Extrude, Zomp2dExtrudesAlongZ) {
  Zomp2d = 1;
  PART part{};
  part.twod = 1;
  Elem e;  // in the x-z plane, so its own normal would be along y
  e.set(1, 0, 0, 0);
  e.set(2, 1, 0, 0);
  e.set(3, 0, 0, 1);
  Elem w;
  extrude_2d_elem(Tri03, e.x, e.y, e.z, w.x, w.y, w.z, &part);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(w.x[k + 3], e.x[k]);
    EXPECT_EQ(w.y[k + 3], e.y[k]);
    EXPECT_EQ(w.z[k + 3], e.z[k] + 1);
  }
  EXPECT_EQ(part.plane_normal_set, 0);  // the part is neither read nor written
  double jac[6], inv[6], area;
  EXPECT_EQ(metric_3t(e.x, e.y, e.z, 0.2, 0.2, jac, inv, &area, METRIC_MODE_ALL, &part, 1, 0), -1);
  // An element of the x-y plane is fine.
  Elem f;
  f.set(1, 1, 0, 5);
  f.set(2, 0, 1, 5);
  f.set(3, 0, 0, 5);
  EXPECT_EQ(metric_3t(f.x, f.y, f.z, 0.2, 0.2, jac, inv, &area, METRIC_MODE_ALL, &part, 1, 0), 1);
  EXPECT_NEAR(area, 0.5, 1e-12);
}

TEST_F(Extrude, PlanarPartNormalIsReusedThenRecomputedAfterEmptying) {
  const int slot = corvexa_test::add_test_part(3, 0);
  ASSERT_GE(slot, 0);
  PART* p = Parts[slot];
  p->twod = 1;
  // A triangle in the plane x + y + z = 1, counter-clockwise seen from the +(1,1,1) side.
  Elem a;
  a.set(1, 1, 0, 0);
  a.set(2, 0, 1, 0);
  a.set(3, 0, 0, 1);
  Elem w;
  extrude_2d_elem(Tri03, a.x, a.y, a.z, w.x, w.y, w.z, p);
  ASSERT_EQ(p->plane_normal_set, 1);
  const double s = 1 / std::sqrt(3.0);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(p->plane_normal[c], s, 1e-6);
  // The reversed element of the same plane is extruded along the stored normal, not its own.
  Elem b;
  b.set(1, 0.5, 0.5, 0);
  b.set(2, 0.5, 0, 0.5);
  b.set(3, 0, 0.5, 0.5);
  extrude_2d_elem(Tri03, b.x, b.y, b.z, w.x, w.y, w.z, p);
  EXPECT_NEAR(w.x[4] - b.x[1], p->plane_normal[0], 1e-12);
  EXPECT_NEAR(w.z[6] - b.z[3], p->plane_normal[2], 1e-12);
  double own[3];
  get_elem_normal(Tri03, b.x, b.y, b.z, own);
  EXPECT_NEAR(own[0], -s, 1e-6);

  // A degenerate element stores nothing in a part without a normal.
  int got = -1;
  zero_part(3, &got);
  ASSERT_EQ(got, slot);
  EXPECT_EQ(p->plane_normal_set, 0);
  p->twod = 1;
  Elem line;
  line.set(1, 0, 0, 0);
  line.set(2, 1, 0, 0);
  line.set(3, 2, 0, 0);
  extrude_2d_elem(Tri03, line.x, line.y, line.z, w.x, w.y, w.z, p);
  EXPECT_EQ(p->plane_normal_set, 0);
  // Emptied: the next element's own normal is taken and stored.
  extrude_2d_elem(Tri03, b.x, b.y, b.z, w.x, w.y, w.z, p);
  ASSERT_EQ(p->plane_normal_set, 1);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(p->plane_normal[c], -s, 1e-6);
  double got_normal[3];
  EXPECT_EQ(part_plane_normal(p, got_normal), 1);
  EXPECT_EQ(got_normal[2], p->plane_normal[2]);
}

TEST_F(Extrude, BarSideDirections) {
  struct {
    double p2[3];
    double d[3];
  } cases[] = {{{1, 0, 0}, {0, 0, 1}},
               {{0, 1, 0.5}, {1, 0, 0}},
               {{2, 1, 0.5}, {0, -0.5 / std::sqrt(1.25), 1 / std::sqrt(1.25)}}};
  for (auto& c : cases) {
    Elem b, h;
    b.set(2, c.p2[0], c.p2[1], c.p2[2]);
    extrude_bar_elem(Bar02, b.x, b.y, b.z, h.x, h.y, h.z);
    // Quad (P1, P1 + d, P2 + d, P2) on hexa nodes 1-4.
    EXPECT_NEAR(h.x[2], c.d[0], 1e-12);
    EXPECT_NEAR(h.y[2], c.d[1], 1e-12);
    EXPECT_NEAR(h.z[2], c.d[2], 1e-12);
    EXPECT_NEAR(h.x[3], c.p2[0] + c.d[0], 1e-12);
    EXPECT_NEAR(h.z[3], c.p2[2] + c.d[2], 1e-12);
    EXPECT_EQ(h.x[4], c.p2[0]);
    EXPECT_EQ(h.y[4], c.p2[1]);
    // The far face is one unit away along the quad's normal, perpendicular to bar and d.
    const double o[3] = {h.x[5] - h.x[1], h.y[5] - h.y[1], h.z[5] - h.z[1]};
    EXPECT_NEAR(norm(o), 1.0, 1e-6);
    EXPECT_NEAR(o[0] * c.p2[0] + o[1] * c.p2[1] + o[2] * c.p2[2], 0, 1e-6);
    EXPECT_NEAR(o[0] * c.d[0] + o[1] * c.d[1] + o[2] * c.d[2], 0, 1e-6);
    for (int k = 1; k <= 4; ++k) EXPECT_NEAR(h.y[k + 4] - h.y[k], o[1], 1e-12);
  }
}

TEST_F(Extrude, Bar3QuadMidEdgeNodes) {
  Elem b, h;
  b.set(1, 0, 0, 0);
  b.set(2, 1, 0.5, 0);
  b.set(3, 2, 0, 0);
  extrude_bar_elem(Bar03, b.x, b.y, b.z, h.x, h.y, h.z);
  const double corners[4][3] = {{0, 0, 0}, {0, 0, 1}, {2, 0, 1}, {2, 0, 0}};
  const double mids[4][3] = {{0, 0, 0.5}, {1, 0.5, 1}, {2, 0, 0.5}, {1, 0.5, 0}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(h.x[k + 1], corners[k][0], 1e-12);
    EXPECT_NEAR(h.z[k + 1], corners[k][2], 1e-12);
    EXPECT_NEAR(h.x[k + 9], mids[k][0], 1e-12);
    EXPECT_NEAR(h.y[k + 9], mids[k][1], 1e-12);
    EXPECT_NEAR(h.z[k + 9], mids[k][2], 1e-12);
  }
  // Vertical edge middles halfway between the faces.
  for (int k = 1; k <= 4; ++k) EXPECT_NEAR(h.y[16 + k], 0.5 * (h.y[k] + h.y[k + 4]), 1e-12);
}

TEST_F(Extrude, QuadraticNodeConstruction) {
  Elem t;  // tria6 with arbitrary distinct nodes
  for (int k = 1; k <= 8; ++k) t.set(k, k, 10 * k, 100 * k);
  const double o[3] = {0.5, -1, 2};
  Elem w;
  extrude_elem_nodes(Tri06, t.x, t.y, t.z, w.x, w.y, w.z, o);
  const int from6[15] = {1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6, 1, 2, 3};
  const double f6[15] = {0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0.5, 0.5, 0.5};
  for (int k = 0; k < 15; ++k) {
    EXPECT_EQ(w.x[k + 1], t.x[from6[k]] + f6[k] * o[0]) << k + 1;
    EXPECT_EQ(w.z[k + 1], t.z[from6[k]] + f6[k] * o[2]) << k + 1;
  }
  extrude_elem_nodes(Qua08, t.x, t.y, t.z, w.x, w.y, w.z, o);
  const int from8[20] = {1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 8, 1, 2, 3, 4};
  for (int k = 0; k < 20; ++k) {
    const double f = k < 4 || (k >= 8 && k < 12) ? 0 : k >= 16 ? 0.5 : 1;
    EXPECT_EQ(w.y[k + 1], t.y[from8[k]] + f * o[1]) << k + 1;
  }
  Elem untouched;
  extrude_elem_nodes(Hex08, t.x, t.y, t.z, untouched.x, untouched.y, untouched.z, o);
  extrude_bar_elem(Tri03, t.x, t.y, t.z, untouched.x, untouched.y, untouched.z);
  for (int k = 0; k < 21; ++k) EXPECT_EQ(untouched.x[k], 0);
}

TEST_F(Extrude, AreasOfStraightAndWarpedElements) {
  Elem t6;  // straight-edged tria6
  t6.set(1, 2, 0, 1);
  t6.set(2, 0, 3, 1);
  t6.set(3, 0, 0, 2);
  const int e6[3][2] = {{1, 2}, {2, 3}, {3, 1}};
  for (int k = 0; k < 3; ++k)
    t6.set(4 + k, 0.5 * (t6.x[e6[k][0]] + t6.x[e6[k][1]]), 0.5 * (t6.y[e6[k][0]] + t6.y[e6[k][1]]),
           0.5 * (t6.z[e6[k][0]] + t6.z[e6[k][1]]));
  EXPECT_NEAR(calc_area(Tri06, t6.x, t6.y, t6.z), calc_area(Tri03, t6.x, t6.y, t6.z), 1e-12);

  Elem q8;  // straight-edged quad8, a general quadrilateral
  q8.set(1, 0, 0, 0);
  q8.set(2, 0.5, 2, 0);
  q8.set(3, 3, 2.5, 0);
  q8.set(4, 2, -0.5, 0);
  const int e8[4][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}};
  for (int k = 0; k < 4; ++k)
    q8.set(5 + k, 0.5 * (q8.x[e8[k][0]] + q8.x[e8[k][1]]), 0.5 * (q8.y[e8[k][0]] + q8.y[e8[k][1]]), 0);
  const double a4 = calc_area(Qua04, q8.x, q8.y, q8.z);
  EXPECT_NEAR(calc_area(Qua08, q8.x, q8.y, q8.z), a4, 1e-12);
  // Shoelace area of the same polygon.
  double sh = 0;
  for (int k = 1; k <= 4; ++k) {
    const int n = k % 4 + 1;
    sh += q8.x[k] * q8.y[n] - q8.x[n] * q8.y[k];
  }
  EXPECT_NEAR(a4, 0.5 * std::fabs(sh), 1e-12);

  Elem w;  // warped quad4: triangles (1, 2, 3) and (1, 3, 4), each with its own magnitude
  w.set(1, 0, 0, 0);
  w.set(2, 1, 0, 0);
  w.set(3, 1, 1, 1);
  w.set(4, 0, 1, 0);
  EXPECT_NEAR(calc_area(Qua04, w.x, w.y, w.z), 0.5 * std::sqrt(2.0) + 0.5 * std::sqrt(2.0), 1e-12);
  EXPECT_EQ(calc_area(Hex08, w.x, w.y, w.z), 0.0);
}

}  // namespace
