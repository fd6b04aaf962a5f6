// Developed-surface kernel on in-process parts: vector mapping into the developed frame for every
// projection type on a cylinder node and a disk node, undeveloped normals of sheets, mixed and
// n-sided elements, the six projections with seam twins and pole copies, and the a-line store and
// lookups (reversed, radial pieces, widening, structured lines and refused lines).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "calc/compval.h"
#include "derived/devsurf.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "reading/fvar.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "support/elemfixture.h"
#include "support/meshfixture.h"
#include "support/partfixture.h"
#include "support/sheetfixture.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

using V3 = std::array<float, 3>;
const float ORIGIN[3] = {0, 0, 0};
const float ZAXIS[3] = {0, 0, 1};
const float XAXIS[3] = {1, 0, 0};
const float YAXIS[3] = {0, 1, 0};

class DevSurf : public ::testing::Test {
 protected:
  void SetUp() override {
    set_machine_tolerances();
    reset_part_store();
    reset_var_table();
    Dev_rmin = Dev_tmin = Dev_zmin = 0.0f;
  }
  void TearDown() override {
    aseg_free();
    reset_part_store();
    reset_var_table();
  }
};

// undev_coords of the part set from its coordinates.
void save_undev(int slot) {
  PART* p = Parts[slot];
  ASSERT_EQ(inpart_alloc(slot, UNDEV_COORDS, 0, 3, p->nnode + 1, 1), 1);
  for (int c = 0; c < 3; ++c)
    for (int i = 1; i <= p->nnode; ++i) p->undev_coords[c][i] = p->coords[c][i];
}

V3 snorm(int slot, int node) {
  const PART* p = Parts[slot];
  return {p->undev_snorms[0][node], p->undev_snorms[1][node], p->undev_snorms[2][node]};
}

V3 xyz(int slot, int node) {
  const PART* p = Parts[slot];
  return {p->coords[0][node], p->coords[1][node], p->coords[2][node]};
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A part of `nodes` nodes all at P with normal N, undev arrays filled, and a per-node vector
// variable holding `values`; returns the variable slot.
int vector_part(int client, const V3& P, const V3& N, const std::vector<V3>& values, int* slot) {
  const int n = static_cast<int>(values.size());
  std::vector<std::array<float, 3>> pts(static_cast<size_t>(n), P);
  *slot = add_sheet_part(client, pts, {});
  EXPECT_GE(*slot, 0);
  save_undev(*slot);
  PART* p = Parts[*slot];
  EXPECT_EQ(inpart_alloc(*slot, UNDEV_SNORMS, 0, 3, n + 1, 1), 1);
  for (int i = 1; i <= n; ++i)
    for (int c = 0; c < 3; ++c) p->undev_snorms[c][i] = N[static_cast<size_t>(c)];
  int v = add_file_var("v" + std::to_string(client), VECTOR, PER_NODE);
  EXPECT_GE(v, 1);
  EXPECT_EQ(inpvar_alloc(*slot, 0, v, PER_NODE, 1), 1);
  for (int i = 1; i <= n; ++i)
    for (int c = 0; c < 3; ++c) p->va[v]->rn->v[3 * i + c] = values[static_cast<size_t>(i - 1)][static_cast<size_t>(c)];
  return v;
}

V3 value(int slot, int v, int node) {
  const float* a = Parts[slot]->va[v]->rn->v + 3 * node;
  return {a[0], a[1], a[2]};
}

// A straight bar chain over the points, bars in point order; its slot.
int aline_part(int client, const std::vector<V3>& pts, bool reversed = false) {
  SheetSection bars{Bar02, {}};
  const int n = static_cast<int>(pts.size());
  if (!reversed)
    for (int i = 1; i < n; ++i) bars.rows.push_back({i, i + 1});
  else
    for (int i = n; i > 1; --i) bars.rows.push_back({i, i - 1});
  std::vector<std::array<float, 3>> xyzs(pts.begin(), pts.end());
  return add_sheet_part(client, xyzs, {bars}, 0);
}

struct MapCase {
  const char* what;
  int type;
  V3 normal;
  std::vector<V3> in, out;
};

TEST_F(DevSurf, VectorMappingRotatesIntoTheDevelopedFrame) {
  const V3 node{2, 0, 0};
  const std::vector<V3> axial_circ_radial = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
  const std::vector<MapCase> cases = {
      {"type 1 outward", PROJ_RTHETA_Z, {1, 0, 0}, axial_circ_radial, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}},
      {"type 1 inward", PROJ_RTHETA_Z, {-1, 0, 0}, axial_circ_radial, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}},
      {"type 0", PROJ_R_Z, {1, 0, 0}, axial_circ_radial, {{0, 1, 0}, {0, 0, -1}, {1, 0, 0}}},
      {"type 0 inward", PROJ_R_Z, {-1, 0, 0}, axial_circ_radial, {{0, 1, 0}, {0, 0, -1}, {1, 0, 0}}},
      {"type 3 outward", PROJ_M_THETA, {1, 0, 0}, axial_circ_radial, {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}},
      {"type 3 inward", PROJ_M_THETA, {-1, 0, 0}, axial_circ_radial, {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}},
      {"type 2", PROJ_S_RTHETA, {1, 0, 0}, axial_circ_radial, {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}},
      {"type 4", PROJ_S_R, {1, 0, 0}, axial_circ_radial, {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}}},
      {"disk type 5 up", PROJ_RTHETA_R, {0, 0, 1}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
      {"disk type 5 down", PROJ_RTHETA_R, {0, 0, -1}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
       {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}},
      {"zero normal type 0", PROJ_R_Z, {0, 0, 0}, {{1, 2, 3}}, {{0, 0, 0}}},
      {"zero normal type 1", PROJ_RTHETA_Z, {0, 0, 0}, {{1, 2, 3}}, {{0, 0, 0}}},
  };
  // an a-line in +z through the node for type 3
  const int aline = aline_part(900, {{2, 0, -1}, {2, 0, 0}, {2, 0, 1}});
  ASSERT_EQ(store_aline_coords(aline, ORIGIN, ZAXIS), 1);
  ASSERT_EQ(store_aline_dirvec(aline), 1);
  int client = 1;
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.what);
    int slot = -1;
    int v = vector_part(client++, node, c.normal, c.in, &slot);
    EXPECT_EQ(mapv_rev2plane(v, slot, aline, c.type, ORIGIN, ZAXIS), 0);
    for (size_t i = 0; i < c.in.size(); ++i) {
      V3 got = value(slot, v, static_cast<int>(i) + 1);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.out[i][k], 1e-6f) << "vector " << i << " component " << k;
    }
  }
}

TEST_F(DevSurf, VectorMappingSkipsUndefinedNotesUnsupportedAndKeepsTheErrorCode) {
  int slot = -1;
  int v = vector_part(1, {2, 0, 0}, {1, 0, 0}, {{0, 1, 0}, {Undef_value, 5, 6}, {0, 0, 1}}, &slot);
  Vars[v]->undef = 1;
  for (int type : {6, -1}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(mapv_rev2plane(v, slot, 0, type, ORIGIN, ZAXIS), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "Unsupported PROJECTION_TYPE(" + std::to_string(type) + ")"), 2) << err;
    EXPECT_EQ(value(slot, v, 1), (V3{0, 1, 0}));
  }
  // undefined node kept; two calls rotate twice: circumferential -> (1,0,0) -> radial slot
  EXPECT_EQ(mapv_rev2plane(v, slot, 0, PROJ_RTHETA_Z, ORIGIN, ZAXIS), 0);
  EXPECT_EQ(value(slot, v, 2), (V3{Undef_value, 5, 6}));
  V3 once = value(slot, v, 1);
  EXPECT_NEAR(once[0], 1.0f, 1e-6f);
  EXPECT_EQ(mapv_rev2plane(v, slot, 0, PROJ_RTHETA_Z, ORIGIN, ZAXIS), 0);
  V3 twice = value(slot, v, 1);
  EXPECT_NEAR(twice[2], 1.0f, 1e-6f);  // (1,0,0) read as radial goes to Z
  // the result is the error code found on entry, untouched
  Cx_err = CXE_READ;
  EXPECT_EQ(mapv_rev2plane(v, slot, 0, PROJ_RTHETA_Z, ORIGIN, ZAXIS), CXE_READ);
  EXPECT_EQ(Cx_err, CXE_READ);
  Cx_err = 0;
}

TEST_F(DevSurf, PoleCopyTakesItsPartnersFrameAndAxisNodesGetZero) {
  // node 1 on the axis (not a pole copy), node 2 a pole copy of partner node 3 at (2,0,0)
  int slot = -1;
  int v = vector_part(1, {0, 0, 0}, {1, 0, 0}, {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}}, &slot);
  PART* p = Parts[slot];
  p->undev_coords[0][3] = 2.0f;
  ASSERT_EQ(inpart_alloc(slot, UNDEV_VERTEX, 0, 2, 1, 1), 1);
  p->nundev_vertex = 1;
  p->undev_vertex[0][0] = 2;
  p->undev_vertex[1][0] = 3;
  EXPECT_EQ(mapv_rev2plane(v, slot, 0, PROJ_RTHETA_Z, ORIGIN, ZAXIS), 0);
  EXPECT_EQ(value(slot, v, 1), (V3{0, 0, 0}));
  V3 pole = value(slot, v, 2), partner = value(slot, v, 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(pole[k], partner[k]);
  EXPECT_NEAR(pole[0], 1.0f, 1e-6f);

  // a pole copy without a normal does not hold up the copies after it
  int s2 = -1;
  int w = vector_part(2, {0, 0, 0}, {1, 0, 0}, {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}}, &s2);
  PART* q = Parts[s2];
  q->undev_coords[0][4] = 2.0f;
  for (int c = 0; c < 3; ++c) q->undev_snorms[c][1] = 0.0f;
  ASSERT_EQ(inpart_alloc(s2, UNDEV_VERTEX, 0, 2, 2, 1), 1);
  q->nundev_vertex = 2;
  q->undev_vertex[0][0] = 1;
  q->undev_vertex[1][0] = 4;
  q->undev_vertex[0][1] = 3;
  q->undev_vertex[1][1] = 4;
  EXPECT_EQ(mapv_rev2plane(w, s2, 0, PROJ_RTHETA_Z, ORIGIN, ZAXIS), 0);
  EXPECT_EQ(value(s2, w, 1), (V3{0, 0, 0}));
  EXPECT_EQ(value(s2, w, 2), (V3{0, 0, 0}));  // on the axis, no copy
  EXPECT_NEAR(value(s2, w, 3)[0], 1.0f, 1e-6f);
}

TEST_F(DevSurf, LoadedVectorsOfADevelopedPartAreMappedByItsDefinition) {
  // a-line in +z at x = 2 (client 900), developed part client 5 of kind 19 with type 3
  const int aline = aline_part(900, {{2, 0, -1}, {2, 0, 0}, {2, 0, 1}});
  int slot = -1;
  int v = vector_part(5, {2, 0, 0}, {1, 0, 0}, {{0, 0, 1}, {0, 1, 0}}, &slot);
  Parts[slot]->part_kind = DEVSURF_PART_KIND;
  allocate_new_variable(5, -3);
  CPART_DEF* d = How_computed_parts[5];
  ASSERT_NE(d, nullptr);
  d->w[0] = DEVSURF_PART_KIND;
  d->w[4] = PROJ_M_THETA;
  d->w[5] = 900;
  for (int k = 0; k < 3; ++k) {
    cpart_set_float(d, 21 + k, ORIGIN[k]);
    cpart_set_float(d, 24 + k, ZAXIS[k]);
  }
  aseg_free();
  EXPECT_EQ(transform_fvar_vectors(Parts[slot], v, 0), 0);
  EXPECT_EQ(Aseg_line, aline);  // the a-line data rebuilt from the definition
  EXPECT_EQ(value(slot, v, 1), (V3{1, 0, 0}));
  EXPECT_EQ(value(slot, v, 2), (V3{0, 1, 0}));
  // a part of another kind is not mapped
  Parts[slot]->part_kind = 0;
  EXPECT_EQ(transform_fvar_vectors(Parts[slot], v, 0), 0);
  EXPECT_EQ(value(slot, v, 1), (V3{1, 0, 0}));
  delete_computed_part_def(5);
}

// ---- normals --------------------------------------------------------------------------------

TEST_F(DevSurf, NormalsOfSheetsAndSharedNodes) {
  // flat ccw quad4 sheet
  int sheet = add_quad_grid_part(1, 3, 2);
  save_undev(sheet);
  ASSERT_EQ(store_undev_snorms(sheet), 1);
  for (int i = 1; i <= Parts[sheet]->nnode; ++i) EXPECT_EQ(snorm(sheet, i), (V3{0, 0, 1})) << i;

  // node 1 shared by a +z and a +x triangle; node 6 by two opposite triangles; node 9 free;
  // nodes 10-12 a collinear triangle
  const std::vector<std::array<float, 3>> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {0, 0, 1}, {5, 5, 0},
                                                 {6, 5, 0}, {5, 6, 0}, {9, 9, 9}, {0, 0, 3}, {1, 0, 3}, {2, 0, 3}};
  int mixed = add_sheet_part(2, pts, {{Tri03, {{1, 2, 3}, {1, 4, 5}, {6, 7, 8}, {6, 8, 7}, {10, 11, 12}}}});
  save_undev(mixed);
  ASSERT_EQ(store_undev_snorms(mixed), 1);
  V3 n1 = snorm(mixed, 1);
  EXPECT_FLOAT_EQ(n1[0], 0.7071068f);
  EXPECT_EQ(n1[1], 0.0f);
  EXPECT_FLOAT_EQ(n1[2], 0.7071068f);
  EXPECT_EQ(snorm(mixed, 6), (V3{0, 0, 0}));
  EXPECT_EQ(snorm(mixed, 9), (V3{0, 0, 0}));
  for (int i : {10, 11, 12}) EXPECT_EQ(snorm(mixed, i), (V3{0, 0, 0})) << i;
  float n[3];
  EXPECT_EQ(undev_elem_normal(mixed, Tri03, 4, n), 1);
  EXPECT_EQ(undev_elem_normal(mixed, Tri03, 1, n), 0);
  EXPECT_EQ((V3{n[0], n[1], n[2]}), (V3{1, 0, 0}));
}

// A surface of revolution about z: rings of `segments` nodes at the (r, z) stations, quad4
// between rings (tria3 fans onto a station of r = 0), counter-clockwise seen from outside unless
// `inward`.
int revolved_part(int client, const std::vector<std::array<float, 2>>& stations, int segments, bool inward) {
  std::vector<std::array<float, 3>> pts;
  std::vector<int> first;
  for (const auto& st : stations) {
    first.push_back(static_cast<int>(pts.size()) + 1);
    const int n = st[0] == 0.0f ? 1 : segments;
    for (int k = 0; k < n; ++k) {
      const double a = 2 * 3.141592653589793 * k / segments;
      pts.push_back({static_cast<float>(st[0] * std::cos(a)), static_cast<float>(st[0] * std::sin(a)), st[1]});
    }
  }
  SheetSection quads{Qua04, {}}, trias{Tri03, {}};
  for (size_t s = 0; s + 1 < stations.size(); ++s)
    for (int k = 0; k < segments; ++k) {
      const int k1 = (k + 1) % segments;
      auto at = [&](size_t st, int j) { return stations[st][0] == 0.0f ? first[st] : first[st] + j; };
      std::vector<int> row;
      if (stations[s][0] == 0.0f) row = {at(s, 0), at(s + 1, k), at(s + 1, k1)};
      else if (stations[s + 1][0] == 0.0f) row = {at(s, k), at(s, k1), at(s + 1, 0)};
      else row = {at(s, k), at(s, k1), at(s + 1, k1), at(s + 1, k)};
      if (inward) std::reverse(row.begin(), row.end());
      (row.size() == 3 ? trias : quads).rows.push_back(row);
    }
  std::vector<SheetSection> sections;
  if (!quads.rows.empty()) sections.push_back(quads);
  if (!trias.rows.empty()) sections.push_back(trias);
  int slot = add_sheet_part(client, pts, sections, 2);
  save_undev(slot);
  return slot;
}

TEST_F(DevSurf, CylinderAndConeNormalsFeedTheMapping) {
  for (bool inward : {false, true}) {
    SCOPED_TRACE(inward ? "inward elements" : "outward elements");
    // cylinder of radius 2 from z = 0 to 2; node 9 of the middle ring sits at (2, 0, 1)
    int cyl = revolved_part(inward ? 2 : 1, {{2, 0}, {2, 1}, {2, 2}}, 8, inward);
    ASSERT_EQ(store_undev_snorms(cyl), 1);
    V3 n = snorm(cyl, 9);
    EXPECT_NEAR(n[0], inward ? -1.0f : 1.0f, 1e-6f);
    EXPECT_NEAR(n[1], 0.0f, 1e-6f);
    EXPECT_NEAR(n[2], 0.0f, 1e-6f);
    int v = add_file_var(inward ? "vin" : "vout", VECTOR, PER_NODE);
    ASSERT_EQ(inpvar_alloc(cyl, 0, v, PER_NODE, 1), 1);
    float* val = Parts[cyl]->va[v]->rn->v;
    val[27] = 0.0f, val[28] = 0.0f, val[29] = 1.0f;  // axial at node 9
    EXPECT_EQ(mapv_rev2plane(v, cyl, 0, PROJ_RTHETA_Z, ORIGIN, ZAXIS), 0);
    EXPECT_NEAR(value(cyl, v, 9)[1], 1.0f, 1e-6f);
    EXPECT_NEAR(value(cyl, v, 9)[0], 0.0f, 1e-6f);
  }
  // a cone from r = 2 at z = 0 to its apex at z = 2: the apex takes the mean of its fan, along
  // the axis
  int cone = revolved_part(3, {{2, 0}, {1, 1}, {0, 2}}, 8, false);
  ASSERT_EQ(store_undev_snorms(cone), 1);
  V3 apex = snorm(cone, Parts[cone]->nnode);
  EXPECT_NEAR(apex[0], 0.0f, 1e-6f);
  EXPECT_NEAR(apex[1], 0.0f, 1e-6f);
  EXPECT_NEAR(apex[2], 1.0f, 1e-6f);
  V3 side = snorm(cone, 9);  // (1, 0, 1): outward and up at 45 degrees
  EXPECT_NEAR(side[0], 0.7071068f, 1e-5f);
  EXPECT_NEAR(side[2], 0.7071068f, 1e-5f);
}

TEST_F(DevSurf, NormalsReachMidSideNodesAndNsidedFaces) {
  // a tria6 in z = 0 and a quad8 in x = 5 (normal +x), disjoint
  const std::vector<std::array<float, 3>> pts = {
      {0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},                              // tria6
      {5, 0, 0}, {5, 2, 0}, {5, 2, 2}, {5, 0, 2}, {5, 1, 0}, {5, 2, 1}, {5, 1, 2}, {5, 0, 1},        // quad8
      {0, 0, 7}, {1, 0, 7}, {2, 1, 7}, {1, 2, 7}, {0, 1, 7}};                                        // pentagon
  int slot = add_sheet_part(1, pts,
                            {{Tri06, {{1, 2, 3, 4, 5, 6}}},
                             {Qua08, {{7, 8, 9, 10, 11, 12, 13, 14}}},
                             {Nsided, {{19, 18, 17, 16, 15}}}});
  save_undev(slot);
  ASSERT_EQ(store_undev_snorms(slot), 1);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(snorm(slot, i), (V3{0, 0, 1})) << i;
  for (int i = 7; i <= 14; ++i) EXPECT_EQ(snorm(slot, i), (V3{1, 0, 0})) << i;
  float n[3];
  EXPECT_EQ(undev_poly_normal(slot, Nsided, 0, n), 0);
  EXPECT_EQ((V3{n[0], n[1], n[2]}), (V3{0, 0, -1}));  // clockwise from +z
  for (int i = 15; i <= 19; ++i) EXPECT_EQ(snorm(slot, i), (V3{0, 0, -1})) << i;
}

TEST_F(DevSurf, NormalsGrowForMoreNodesAndReuseForFewer) {
  int slot = add_quad_grid_part(1, 1, 1);
  save_undev(slot);
  ASSERT_EQ(store_undev_snorms(slot), 1);
  const int32_t* cap = palloc_word_of(Palloc[slot], UNDEV_SNORMS, 0);
  ASSERT_NE(cap, nullptr);
  EXPECT_EQ(*cap, 5);
  slot = add_quad_grid_part(1, 3, 3);  // same client: the part refilled with 16 nodes
  save_undev(slot);
  ASSERT_EQ(store_undev_snorms(slot), 1);
  EXPECT_EQ(*palloc_word_of(Palloc[slot], UNDEV_SNORMS, 0), 17);
  EXPECT_EQ(snorm(slot, 16), (V3{0, 0, 1}));
  float** before = Parts[slot]->undev_snorms;
  Parts[slot]->nnode = 4;
  ASSERT_EQ(store_undev_snorms(slot), 1);
  EXPECT_EQ(Parts[slot]->undev_snorms, before);
  EXPECT_EQ(*palloc_word_of(Palloc[slot], UNDEV_SNORMS, 0), 17);
}

// ---- projections ----------------------------------------------------------------------------

// A part over the points as its own parent: undev_coords from the points, the seam angles in
// the field variable.
int developed_part(int client, const std::vector<V3>& pts, const std::vector<float>& theta) {
  std::vector<std::array<float, 3>> xyzs(pts.begin(), pts.end());
  int slot = add_sheet_part(client, xyzs, {});
  save_undev(slot);
  EXPECT_EQ(inpvar_alloc_field(slot, 0, SCALAR, PER_NODE, nullptr, 1), 1);
  for (size_t i = 0; i < theta.size(); ++i) Parts[slot]->va[Vfindex]->rn->v[i + 1] = theta[i];
  return slot;
}

TEST_F(DevSurf, ProjectionsPlaceNodesByType) {
  const float half_pi = 1.5707964f;
  // cylinder R = 2: node 1 at 90 degrees, node 2 at -90 degrees, node 3 a seam twin at (2,0,1)
  int cyl = developed_part(1, {{0, 2, 1}, {0, -2, 1}, {2, 0, 1}}, {half_pi, -half_pi});
  Parts[cyl]->nnode = 3;
  const int twins[] = {3};
  Dev_tmin = 0.0f;
  Dev_zmin = 0.5f;
  // the field holds two parent nodes: the parent of two nodes, the twin beyond it
  int parent2 = developed_part(2, {{0, 2, 1}, {0, -2, 1}}, {half_pi, -half_pi});
  ASSERT_EQ(mapc_rev2plane(parent2, cyl, 0, 4, PROJ_RTHETA_Z, 3.0f, 2.0f, 2.0f, ORIGIN, XAXIS, YAXIS, ZAXIS, 0, nullptr,
                           1, twins, 0, nullptr, nullptr),
            1);
  EXPECT_EQ(xyz(cyl, 1), (V3{half_pi * 2.0f * 3.0f, 0.5f * 2.0f, 0.0f}));
  const float three_half = -half_pi + 6.2831855f;
  EXPECT_EQ(xyz(cyl, 2)[0], three_half * 2.0f * 3.0f);
  EXPECT_EQ(xyz(cyl, 3)[0], 2.0f * 6.2831855f * 3.0f);

  // type 0 ignores the scales
  Dev_rmin = 1.0f;
  Dev_zmin = 0.0f;
  int flat = developed_part(3, {{3, 0, 4}}, {0.0f});
  ASSERT_EQ(mapc_rev2plane(flat, flat, 0, 0, PROJ_R_Z, 2.0f, 2.0f, 0.0f, ORIGIN, XAXIS, YAXIS, ZAXIS, 0, nullptr, 0,
                           nullptr, 0, nullptr, nullptr),
            1);
  EXPECT_EQ(xyz(flat, 1), (V3{2.0f, 4.0f, 0.0f}));

  // type 5 on an annulus at z = 5 equals the one at z = 0
  const std::vector<V3> ring = {{1, 0, 0}, {0, 2, 0}, {-3, 0, 0}};
  std::vector<V3> lifted = ring;
  for (V3& q : lifted) q[2] = 5.0f;
  const std::vector<float> angles = {0.0f, half_pi, 3.1415927f};
  int low = developed_part(4, ring, angles), high = developed_part(5, lifted, angles);
  for (int s : {low, high})
    ASSERT_EQ(mapc_rev2plane(s, s, 0, 0, PROJ_RTHETA_R, 1.5f, 0.5f, 2.0f, ORIGIN, XAXIS, YAXIS, ZAXIS, 0, nullptr, 0,
                             nullptr, 0, nullptr, nullptr),
              1);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(xyz(low, i), xyz(high, i)) << i;
  EXPECT_EQ(xyz(low, 2)[1], (2.0f - 1.0f) * 0.5f);

  // type 7 keeps the 3-D position, one note per node
  int other = developed_part(6, ring, angles);
  testing::internal::CaptureStderr();
  ASSERT_EQ(mapc_rev2plane(other, other, 0, 0, 7, 1.0f, 1.0f, 1.0f, ORIGIN, XAXIS, YAXIS, ZAXIS, 0, nullptr, 0, nullptr,
                           0, nullptr, nullptr),
            1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, " NOTE:mapc_rtz2plane()\n   Unsupported PROJECTION_TYPE(7)\n"), 3);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(xyz(other, i), ring[static_cast<size_t>(i - 1)]);
}

TEST_F(DevSurf, PoleCopiesOfAConeApex) {
  // cone apex node 1 on the axis; its copy node 3 (a new node) takes the angle of partner node 2
  int parent = developed_part(1, {{0, 0, 2}, {1, 0, 0}}, {0.0f, 0.7f});
  int dev = developed_part(2, {{0, 0, 2}, {1, 0, 0}, {0, 0, 2}}, {0.0f, 0.7f, 0.0f});
  Dev_rmin = 0.5f;
  const int polar[] = {3}, partner[] = {2};
  ASSERT_EQ(mapc_rev2plane(parent, dev, 0, 0, PROJ_R_Z, 1.0f, 1.0f, 0.0f, ORIGIN, XAXIS, YAXIS, ZAXIS, 0, nullptr, 0,
                           nullptr, 1, polar, partner),
            1);
  EXPECT_EQ(xyz(dev, 3), (V3{-0.5f, 2.0f, 0.0f}));
  ASSERT_EQ(mapc_rev2plane(parent, dev, 0, 0, PROJ_RTHETA_Z, 1.0f, 1.0f, 2.0f, ORIGIN, XAXIS, YAXIS, ZAXIS, 0, nullptr,
                           0, nullptr, 1, polar, partner),
            1);
  EXPECT_EQ(xyz(dev, 3)[0], 0.7f * 2.0f * 1.0f);
  // a copy whose partner is a new node: the angle from the partner's position
  const int partner_new[] = {3};
  int dev2 = developed_part(3, {{0, 0, 2}, {1, 0, 0}, {0, 1, 0}, {0, 0, 2}}, {0.0f, 0.7f});
  const int polar2[] = {4};
  ASSERT_EQ(mapc_rev2plane(parent, dev2, 0, 0, PROJ_RTHETA_Z, 1.0f, 1.0f, 2.0f, ORIGIN, XAXIS, YAXIS, ZAXIS, 0,
                           nullptr, 0, nullptr, 1, polar2, partner_new),
            1);
  EXPECT_EQ(xyz(dev2, 4)[0], 1.5707964f * 2.0f);
}

TEST_F(DevSurf, MThetaAlongAConeGenerator) {
  // cone about z: generator from (1,0,0) to (3,0,2), a-line along it given from the high end
  int aline = aline_part(900, {{3, 0, 2}, {2, 0, 1}, {1, 0, 0}});
  ASSERT_EQ(store_aline_coords(aline, ORIGIN, ZAXIS), 1);
  EXPECT_EQ(Aseg_indx[1], 3);  // walked from the low-z end
  int dev = developed_part(1, {{1.5f, 0, 0.5f}, {0, 2.5f, 1.5f}}, {0.0f, 1.5707964f});
  ASSERT_EQ(mapc_rev2plane(dev, dev, aline, 0, PROJ_M_THETA, 2.0f, 1.0f, 1.0f, ORIGIN, XAXIS, YAXIS, ZAXIS, 0,
                           nullptr, 0, nullptr, 0, nullptr, nullptr),
            1);
  const float seg = std::sqrt(2.0f);
  EXPECT_FLOAT_EQ(xyz(dev, 1)[0], 2.0f * 0.5f * seg);
  EXPECT_FLOAT_EQ(xyz(dev, 2)[0], 2.0f * 1.5f * seg);
  EXPECT_FLOAT_EQ(xyz(dev, 2)[1], 1.5707964f);
}

// ---- the a-line -----------------------------------------------------------------------------

float row(int slot, int r, int node) { return Parts[slot]->undev_coords[r][node]; }

TEST_F(DevSurf, ALineStoreOrdersMeasuresAndFindsRadialPieces) {
  // r, z by position: a climb, a radial piece at z = 1 (widened down over 0.99), a climb
  const std::vector<V3> pts = {{1, 0, 0}, {1, 0, 0.5f}, {1, 0, 0.99f}, {1, 0, 1},
                               {2, 0, 1}, {3, 0, 1},    {3, 0, 1.5f},  {3, 0, 2}};
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "bars from the high end" : "bars from the low end");
    // reversed: the same line numbered from its high end
    std::vector<V3> given = pts;
    if (reversed) given.assign(pts.rbegin(), pts.rend());
    int a = aline_part(900 + reversed, given, false);
    ASSERT_EQ(store_aline_coords(a, ORIGIN, ZAXIS), 1);
    auto node_at = [&](int pos) { return reversed ? 9 - pos : pos; };
    for (int k = 1; k <= 8; ++k) EXPECT_EQ(Aseg_indx[k], node_at(k)) << k;
    EXPECT_EQ(row(a, 1, node_at(1)), 0.0f);
    EXPECT_FLOAT_EQ(row(a, 1, node_at(8)), 4.0f);
    EXPECT_EQ(row(a, 0, node_at(6)), 3.0f);
    ASSERT_EQ(Aflat_num, 1);
    EXPECT_EQ(Aflat_seg[0].first, 2);
    EXPECT_EQ(Aflat_seg[0].last, 7);

    int n1 = 0, n2 = 0;
    get_aseg_indices(a, 2.5f, 1.0f, &n1, &n2);
    EXPECT_EQ(Aflat_hit, 1);
    EXPECT_EQ(n1, node_at(5));
    EXPECT_EQ(n2, node_at(6));
    EXPECT_FLOAT_EQ(get_aline_m(a, n1, n2, 2.5f, 1.0f), row(a, 1, node_at(5)) + 0.5f);
    float q[3];
    get_aline_point(a, n1, n2, 2.5f, 1.0f, q);
    EXPECT_EQ((V3{q[0], q[1], q[2]}), (V3{2.5f, 0, 1}));

    // below the lowest z: the first segment, m = 0
    get_aseg_indices(a, 1.0f, -1.0f, &n1, &n2);
    EXPECT_EQ(Aflat_hit, 0);
    EXPECT_EQ(n1, node_at(1));
    EXPECT_EQ(get_aline_m(a, n1, n2, 1.0f, -1.0f), 0.0f);
    // above the last z: the last segment
    get_aseg_indices(a, 3.0f, 9.0f, &n1, &n2);
    EXPECT_EQ(n2, node_at(8));
  }
  // the data describe the last line stored: a lookup on the other one finds nothing
  int n1 = -1, n2 = -1;
  EXPECT_EQ(Aseg_line, 1);
  get_aseg_indices(0, 2.5f, 1.0f, &n1, &n2);
  EXPECT_EQ(n1, 0);
  EXPECT_EQ(get_aline_m(0, n1, n2, 2.5f, 1.0f), 0.0f);
  EXPECT_EQ(store_aline_dirvec(0), -1);
}

TEST_F(DevSurf, ALineWideningStopsBeyondTheRelativeStep) {
  // z(3) differs from the run's z by 0.0195 of it: above 0.019, the run is not widened past it
  int a = aline_part(900, {{1, 0, 0}, {1, 0, 0.5f}, {1, 0, 0.9805f}, {1, 0, 1}, {2, 0, 1}, {3, 0, 2}});
  ASSERT_EQ(store_aline_coords(a, ORIGIN, ZAXIS), 1);
  ASSERT_EQ(Aflat_num, 1);
  EXPECT_EQ(Aflat_seg[0].first, 3);
  EXPECT_EQ(Aflat_seg[0].last, 6);
  // many radial pieces: the run table grows
  std::vector<V3> stairs;
  for (int s = 0; s < 150; ++s) {
    stairs.push_back({static_cast<float>(1 + 2 * s), 0, static_cast<float>(10 * s)});
    stairs.push_back({static_cast<float>(2 + 2 * s), 0, static_cast<float>(10 * s)});
  }
  int b = aline_part(901, stairs);
  ASSERT_EQ(store_aline_coords(b, ORIGIN, ZAXIS), 1);
  EXPECT_EQ(Aflat_num, 150);
  EXPECT_EQ(static_cast<int>(Aflat_seg.size()), 150);
}

TEST_F(DevSurf, ALineThetaAndDirections) {
  int a = aline_part(900, {{2, 0, 0}, {2, 0, 1}, {2, 0, 1}});
  ASSERT_EQ(store_aline_coords(a, ORIGIN, ZAXIS), 1);
  testing::internal::CaptureStderr();
  ASSERT_EQ(store_aline_dirvec(a), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("\nW:FUNIT3(d):  Normalizing by 0 vector, 0 assigned.\n"), std::string::npos);
  EXPECT_EQ(snorm(a, 1), (V3{0, 0, 1}));
  EXPECT_EQ(snorm(a, 3), (V3{0, 0, 0}));  // the last node repeats the zero-length segment

  const float F[3] = {0, 0, 0.5f};
  const float ahead[3] = {0, 3, 0.5f}, behind[3] = {0, -3, 0.5f};
  EXPECT_FLOAT_EQ(get_aline_theta(a, 1, 2, 0.0f, 0.5f, ahead, F, ZAXIS), 1.5707964f);
  EXPECT_FLOAT_EQ(get_aline_theta(a, 1, 2, 0.0f, 0.5f, behind, F, ZAXIS), -1.5707964f);
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_aline_theta(a, 1, 2, 0.0f, 0.5f, F, F, ZAXIS), static_cast<float>(std::acos(0.0)));
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("W:FUNIT3(qp)"), std::string::npos);
}

TEST_F(DevSurf, ALinesThatAreNotOneChainAreRefused) {
  // three nodes, one bar
  const std::vector<std::array<float, 3>> pts = {{1, 0, 0}, {1, 0, 1}, {1, 0, 2}};
  int a = add_sheet_part(900, pts, {{Bar02, {{1, 2}}}}, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(store_aline_coords(a, ORIGIN, ZAXIS), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Cx_err, CXE_CONDITION);
  Cx_err = 0;

  // a structured line along z; then the same with a blanked node in the middle
  const int range[3][3] = {{0, 4, 1}, {0, 0, 1}, {0, 0, 1}};
  int s = add_block_part(901, range, 1);
  ASSERT_GE(s, 0);
  for (int i = 1; i <= Parts[s]->nnode; ++i) {
    Parts[s]->coords[2][i] = static_cast<float>(5 - i);  // high z first
    Parts[s]->coords[0][i] = 1.0f;
  }
  ASSERT_EQ(store_aline_coords(s, ORIGIN, ZAXIS), 1);
  EXPECT_EQ(Aseg_indx[1], 5);
  EXPECT_EQ(Aseg_indx[5], 1);
  EXPECT_FLOAT_EQ(row(s, 1, 1), 4.0f);

  int blanked = add_blanked_block(902, range, {3});
  testing::internal::CaptureStderr();
  EXPECT_EQ(store_aline_coords(blanked, ORIGIN, ZAXIS), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Cx_err, CXE_CONDITION);
  Cx_err = 0;
}

}  // namespace
