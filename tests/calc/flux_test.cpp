// Flux through a part and the per-element flow rate on single elements, bar parts and a closed
// outward unit cube, with the element kernel checked against the analytic values.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "calc/reduce.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "support/blockmesh.h"
#include "support/elemfixture.h"
#include "support/partfixture.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

// First client number of a test. Tests that need several parts count up from it so that the
// numbers do not collide.
constexpr int kClient = 2;

// Adds a new constant on each call. Its undef flag is what tells the flux functions whether to
// skip elements with undefined input.
int result_var(bool undef) {
  int r = add_file_var("result", CONSTANT, PER_CASE);
  Vars[r]->undef = undef ? 1 : 0;
  return r;
}

// The plane normal s must hold three floats. It is taken by value so that a test can write it as a
// braced list.
float flux(int slot, int v, std::vector<float> s, bool undef = false) {
  return pf_flow(v, Parts[slot], result_var(undef), s.data());
}

// The same vector at every node or element; the callback picks the component from c and ignores
// the index.
int constant_vector(int slot, float x, float y, float z, int loc = PER_NODE) {
  return add_part_variable(slot, 0, VECTOR, loc, [=](int, int c) { return c == 0 ? x : c == 1 ? y : z; });
}

// Runs counter-clockwise seen from +z, so its normal is +z and its area 1.
const std::vector<Vec3> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

}  // namespace

class Flux : public ElementTest {};

TEST_F(Flux, SurfaceAndBarCases) {
  // For a bar the flux direction is the plane normal crossed with the bar: z cross x is +y, so
  // length 2 times velocity 3 gives 6. The plane normal is scaled to unit length first, so (0, 0,
  // 5) also gives 6. A plane normal along the bar has no cross product and gives 0. Volume
  // elements such as the hexa add nothing.
  struct Case {
    const char* what;
    int type;
    std::vector<Vec3> nodes;
    Vec3 v;
    std::vector<float> s;
    float want;
  };
  const Case cases[] = {
      {"square", Qua04, kSquare, {0, 0, 2}, {0, 0, 1}, 2.0f},
      {"reversed square", Qua04, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {0, 0, 2}, {0, 0, 1}, -2.0f},
      {"bar2", Bar02, {{0, 0, 0}, {2, 0, 0}}, {0, 3, 0}, {0, 0, 1}, 6.0f},
      {"bar2, long plane normal", Bar02, {{0, 0, 0}, {2, 0, 0}}, {0, 3, 0}, {0, 0, 5}, 6.0f},
      {"bar2, plane normal along the bar", Bar02, {{0, 0, 0}, {2, 0, 0}}, {0, 3, 0}, {1, 0, 0}, 0.0f},
      {"straight bar3", Bar03, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 3, 0}, {0, 0, 1}, 6.0f},
      {"flat quad8", Qua08,
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0, 0}, {1, 0.5, 0}, {0.5, 1, 0}, {0, 0.5, 0}},
       {0, 0, 2}, {0, 0, 1}, 2.0f},
      {"flat tria6", Tri06, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 0, 3}, {0, 0, 1}, 6.0f},
      {"hexa only", Hex08,
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
       {0, 0, 2}, {0, 0, 1}, 0.0f},
  };
  int client = kClient;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int s = make_element_part(client++, c.type, c.nodes);
    ASSERT_GE(s, 0);
    // With a constant vector, node and element storage must lead to the same flux.
    for (int loc : {PER_NODE, PER_ELEM}) {
      int v = constant_vector(s, static_cast<float>(c.v[0]), static_cast<float>(c.v[1]), static_cast<float>(c.v[2]), loc);
      EXPECT_NEAR(flux(s, v, c.s), c.want, 1e-5);
    }
  }
  // Two tria3 of the same orientation over the square.
  int t = make_element_part(client++, Tri03, kSquare);
  // The part starts with triangle 1-2-3, and 1-3-4 completes the square: twice area 0.5 times 2
  // gives 2.
  ASSERT_TRUE(add_elements(t, Tri03, {{1, 3, 4}}));
  EXPECT_FLOAT_EQ(flux(t, constant_vector(t, 0, 0, 2), {0, 0, 1}), 2.0f);
  // Bars beside a quad4: only the quad counts.
  int q = make_element_part(client++, Qua04, kSquare);
  // The bar alone would carry 3 through its length of 1, so counting it would turn the 2 into 5.
  ASSERT_TRUE(add_elements(q, Bar02, {{1, 2}}));
  EXPECT_FLOAT_EQ(flux(q, constant_vector(q, 0, 3, 2), {0, 0, 1}), 2.0f);
  // A scalar read as the vector computes nothing.
  int sc = add_part_variable(q, 0, SCALAR, PER_NODE, [](int, int) { return 1.0f; });
  EXPECT_EQ(flux(q, sc, {0, 0, 1}), 0.0f);
}

TEST_F(Flux, UndefinedVectorsSkipTheirElements) {
  int s = make_element_part(kClient, Tri03, kSquare);
  ASSERT_TRUE(add_elements(s, Tri03, {{1, 3, 4}}));
  // Node 2 belongs to the first triangle only.
  int v = add_part_variable(s, 0, VECTOR, PER_NODE, [](int n, int c) {
    // Only the x component is marked undefined, and that is enough to skip the element when the
    // flag is set: the second triangle is left, 0.5 times 2. Without the flag the marker is used
    // as a plain number, but it is an x component and the normal is z, so the total stays 2.
    if (n == 2 && c == 0) return Undef_value;
    return c == 2 ? 2.0f : 0.0f;
  });
  EXPECT_FLOAT_EQ(flux(s, v, {0, 0, 1}, true), 1.0f);
  EXPECT_NEAR(flux(s, v, {0, 0, 1}, false), 2.0f, 1e-6);
}

TEST_F(Flux, ClosedUnitCube) {
  const std::vector<Vec3> corners = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                     {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  // Each face lists its corners so that its normal points out of the cube. One reversed face would
  // spoil the totals below.
  const std::vector<std::vector<int>> faces = {{1, 4, 3, 2}, {5, 6, 7, 8}, {1, 2, 6, 5},
                                               {4, 8, 7, 3}, {1, 5, 8, 4}, {2, 3, 7, 6}};
  int s = make_element_part(kClient, Qua04, corners);
  ASSERT_GE(s, 0);
  // The part is created with its first element on nodes 1-2-3-4, whose normal points into the
  // cube. Rewriting it as 1-4-3-2 turns it outward before the other five faces are added.
  for (int k = 0; k < 4; ++k) Parts[s]->ele_con[Qua04][0][k] = faces[0][k];
  ASSERT_TRUE(add_elements(s, Qua04, {faces.begin() + 1, faces.end()}));
  int xyz = add_part_variable(s, 0, VECTOR, PER_NODE,
                              [&](int n, int c) { return static_cast<float>(corners[n - 1][c]); });
  // By the divergence theorem the position vector gives 3 times the volume, so 3 here, and a
  // constant vector gives 0 on a closed surface.
  EXPECT_NEAR(flux(s, xyz, {0, 0, 1}), 3.0f, 1e-5);
  EXPECT_NEAR(flux(s, constant_vector(s, 1, -2, 3), {0, 0, 1}), 0.0f, 1e-5);
  // Flow rate per element times the unit areas adds up to the flux.
  int rate = add_part_variable(s, 0, SCALAR, PER_ELEM, [](int, int) { return 0.0f; });
  // Element e is face e, because the faces were added in list order. The position is linear, so
  // its value at the face centre gives the exact flux of that flat face.
  int xyz_el = add_part_variable(s, 0, VECTOR, PER_ELEM, [&](int e, int c) {
    // each face's centre
    double sum = 0;
    for (int k : faces[static_cast<size_t>(e)]) sum += corners[k - 1][c];
    return static_cast<float>(sum / 4);
  });
  const float d[3] = {0, 0, 1};
  EXPECT_EQ(pf_flow_rate(xyz_el, Parts[s], d, rate), 1);
  float total = 0;
  // Elements count from 0 and nodes from 1. Each face has area 1, so the plain sum of the rates is
  // already the flux.
  for (int e = 0; e < 6; ++e) total += Parts[s]->va[rate]->re->e[Qua04][e][0];
  EXPECT_NEAR(total, flux(s, xyz_el, {0, 0, 1}), 1e-5);
  EXPECT_NEAR(total, 3.0f, 1e-5);
}

TEST_F(Flux, FlowRatePerElementAndPerNode) {
  // The nodes run along y and then z, so the normal is +x and the velocity (1, 0, 0) gives a rate
  // of +1.
  const std::vector<Vec3> wall = {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}};
  int s = make_element_part(kClient, Qua04, wall);
  ASSERT_GE(s, 0);
  const float d[3] = {0, 0, 1};
  int v = constant_vector(s, 1, 0, 0, PER_ELEM);
  // The 9 is a value no correct rate here takes, so an element that was not written would show.
  int r = add_part_variable(s, 0, SCALAR, PER_ELEM, [](int, int) { return 9.0f; });
  pf_flow_rate(v, Parts[s], d, r);
  EXPECT_FLOAT_EQ(Parts[s]->va[r]->re->e[Qua04][0][0], 1.0f);
  // Swapping the second and fourth node reverses the direction around the quad, and with it the
  // normal.
  std::swap(Parts[s]->ele_con[Qua04][0][1], Parts[s]->ele_con[Qua04][0][3]);
  pf_flow_rate(v, Parts[s], d, r);
  EXPECT_FLOAT_EQ(Parts[s]->va[r]->re->e[Qua04][0][0], -1.0f) << "nodes in reverse order";
  // Per node, with a bar beside the quad: the bar's own node is reached by no used element.
  int p = make_element_part(kClient + 1, Qua04, {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {5, 5, 5}});
  // The bar joins node 4 to the far node 5. Bars are not used when the part has faces, so node 5
  // gets the undefined value and the part's variable is flagged as having undefined entries.
  ASSERT_TRUE(add_elements(p, Bar02, {{4, 5}}));
  int vn = constant_vector(p, 2, 0, 0);
  int rn = add_part_variable(p, 0, SCALAR, PER_NODE, [](int, int) { return 9.0f; });
  pf_flow_rate(vn, Parts[p], d, rn);
  const float* out = Parts[p]->va[rn]->rn->v;
  for (int n = 1; n <= 4; ++n) EXPECT_FLOAT_EQ(out[n], 2.0f);
  EXPECT_EQ(out[5], Undef_sclr);
  EXPECT_EQ(Parts[p]->va[rn]->undef, 1);
  // A bar part in z = 0: normal (0, 1, 0).
  int b = make_element_part(kClient + 2, Bar02, {{0, 0, 0}, {1, 0, 0}});
  int vb = constant_vector(b, 0, 2, 0, PER_ELEM);
  int rb = add_part_variable(b, 0, SCALAR, PER_ELEM, [](int, int) { return 9.0f; });
  // The direction is five units long, and the rate still comes out as 2: only its direction
  // matters.
  const float d5[3] = {0, 0, 5};
  pf_flow_rate(vb, Parts[b], d5, rb);
  EXPECT_FLOAT_EQ(Parts[b]->va[rb]->re->e[Bar02][0][0], 2.0f);
}

// The coefficient is the integral of the scalar times the unit normal, so it is a vector: 2 over
// the unit square gives (0, 0, 2), and 1 over the triangle of area 0.5 gives (0, 0, 0.5). Bars
// take their normal from d crossed with the bar, as for the flux.
TEST_F(Flux, CoefficientCases) {
  struct Case {
    const char* what;
    int type;
    std::vector<Vec3> nodes;
    float phi;
    std::vector<float> d;
    Vec3 want;
  };
  const Case cases[] = {
      {"square", Qua04, kSquare, 2, {0, 0, 1}, {0, 0, 2}},
      {"reversed square", Qua04, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, 2, {0, 0, 1}, {0, 0, -2}},
      {"triangle", Tri03, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1, {0, 0, 1}, {0, 0, 0.5}},
      {"bar2", Bar02, {{0, 0, 0}, {1, 0, 0}}, 1, {0, 0, 1}, {0, 1, 0}},
      {"bar2, long d", Bar02, {{0, 0, 0}, {1, 0, 0}}, 1, {0, 0, 5}, {0, 1, 0}},
      {"bar2 along d", Bar02, {{0, 0, 0}, {1, 0, 0}}, 1, {1, 0, 0}, {0, 0, 0}},
      {"straight bar3", Bar03, {{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}}, 1, {0, 0, 1}, {0, 1, 0}},
      {"flat quad8", Qua08,
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0, 0}, {1, 0.5, 0}, {0.5, 1, 0}, {0, 0.5, 0}},
       2, {0, 0, 1}, {0, 0, 2}},
  };
  int client = kClient;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int s = make_element_part(client++, c.type, c.nodes);
    ASSERT_GE(s, 0);
    for (int loc : {PER_NODE, PER_ELEM}) {
      int phi = add_part_variable(s, 0, SCALAR, loc, [&](int, int) { return c.phi; });
      float o[3];
      pf_coeff(phi, Parts[s], result_var(false), &o[0], &o[1], &o[2], c.d.data());
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(o[k], c.want[k], 1e-6) << k;
    }
  }
  // The triangle beside the square: (0, 0, 1.5).
  int t = make_element_part(client++, Qua04, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, -1, 0}});
  // The order 1-5-2 makes this triangle face +z like the square, so the areas 1 and 0.5 add up
  // instead of cancelling.
  ASSERT_TRUE(add_elements(t, Tri03, {{1, 5, 2}}));
  int one = add_part_variable(t, 0, SCALAR, PER_NODE, [](int, int) { return 1.0f; });
  float o[3];
  const float d[3] = {0, 0, 1};
  pf_coeff(one, Parts[t], result_var(false), &o[0], &o[1], &o[2], d);
  EXPECT_FLOAT_EQ(o[2], 1.5f);
}

TEST_F(Flux, ForceFromAPressure) {
  const std::vector<Vec3> tri = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // Node values lie in one flat array, three floats per node with node 0 unused, while element
  // values are indexed by type and element. For node values the type is ignored.
  auto vec_at = [](int slot, int v, int loc, int type, int idx) {
    const PVAR* pv = Parts[slot]->va[v];
    return loc == PER_NODE ? pv->rn->v + 3 * idx : pv->re->e[type][idx];
  };
  // Per element 2.0 over the area 0.5: (0, 0, 1); per node each node gets a third.
  int s = make_element_part(kClient, Tri03, tri);
  ASSERT_GE(s, 0);
  for (int loc : {PER_ELEM, PER_NODE}) {
    int p = add_part_variable(s, 0, SCALAR, loc, [](int, int) { return 2.0f; });
    // The 7 must be overwritten: the force is the result, not something added to what was there.
    int f = add_part_variable(s, 0, VECTOR, loc, [](int, int) { return 7.0f; });
    EXPECT_EQ(pf_force(p, Parts[s], f), 1);
    if (loc == PER_ELEM) {
      EXPECT_FLOAT_EQ(vec_at(s, f, loc, Tri03, 0)[2], 1.0f);
      EXPECT_FLOAT_EQ(vec_at(s, f, loc, Tri03, 0)[0], 0.0f);
    } else {
      // The element's force of 1 is shared equally among its three nodes.
      for (int n = 1; n <= 3; ++n) EXPECT_FLOAT_EQ(vec_at(s, f, loc, 0, n)[2], 1.0f / 3.0f);
    }
  }
  // Reversed order: -1. A linear pressure 0, 3, 6 integrates to 1.5 at the centroid.
  int r = make_element_part(kClient + 1, Tri03, {tri[0], tri[2], tri[1]});
  int pr = add_part_variable(r, 0, SCALAR, PER_ELEM, [](int, int) { return 2.0f; });
  int fr = add_part_variable(r, 0, VECTOR, PER_ELEM, [](int, int) { return 0.0f; });
  pf_force(pr, Parts[r], fr);
  EXPECT_FLOAT_EQ(vec_at(r, fr, PER_ELEM, Tri03, 0)[2], -1.0f);
  // The mean of 0, 3 and 6 is 3, and times the area 0.5 this gives 1.5.
  int lin = add_part_variable(s, 0, SCALAR, PER_NODE, [](int n, int) { return 3.0f * (n - 1); });
  EXPECT_NEAR(scalar_surf_integral_one_elem(kClient, lin, Tri03, 0, 0), 1.5f, 1e-5);
  // A collinear tria3 is skipped and keeps its cleared force.
  int c = make_element_part(kClient + 2, Tri03, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  int pc = add_part_variable(c, 0, SCALAR, PER_ELEM, [](int, int) { return 2.0f; });
  int fc = add_part_variable(c, 0, VECTOR, PER_ELEM, [](int, int) { return 5.0f; });
  pf_force(pc, Parts[c], fc);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(vec_at(c, fc, PER_ELEM, Tri03, 0)[k], 0.0f);
  // An undefined element pressure with the flag set gives the undefined vector.
  int pu = add_part_variable(r, 0, SCALAR, PER_ELEM, [](int, int) { return Undef_value; });
  // Both the pressure and the force variable carry the flag here. The part's own flag on the
  // result is then set as well, so later readers know that undefined values are present.
  Vars[pu]->undef = 1;
  int fu = add_part_variable(r, 0, VECTOR, PER_ELEM, [](int, int) { return 0.0f; });
  Vars[fu]->undef = 1;
  pf_force(pu, Parts[r], fu);
  EXPECT_EQ(vec_at(r, fu, PER_ELEM, Tri03, 0)[0], Undef_vctr[0]);
  EXPECT_EQ(Parts[r]->va[fu]->undef, 1);
}

TEST_F(Flux, ForceAndCoefficientOnTheClosedCube) {
  const std::vector<Vec3> corners = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                     {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  const std::vector<std::vector<int>> faces = {{1, 4, 3, 2}, {5, 6, 7, 8}, {1, 2, 6, 5},
                                               {4, 8, 7, 3}, {1, 5, 8, 4}, {2, 3, 7, 6}};
  int s = make_element_part(kClient, Qua04, corners);
  for (int k = 0; k < 4; ++k) Parts[s]->ele_con[Qua04][0][k] = faces[0][k];
  ASSERT_TRUE(add_elements(s, Qua04, {faces.begin() + 1, faces.end()}));
  // Pressure equal to z: the top face gives (0, 0, 1), the bottom 0, and opposite sides cancel.
  // This matches the gradient times the volume.
  int pz = add_part_variable(s, 0, SCALAR, PER_NODE, [&](int n, int) { return static_cast<float>(corners[n - 1][2]); });
  float c[3];
  const float d[3] = {0, 0, 1};
  pf_coeff(pz, Parts[s], result_var(false), &c[0], &c[1], &c[2], d);
  EXPECT_NEAR(c[0], 0.0f, 1e-5);
  EXPECT_NEAR(c[1], 0.0f, 1e-5);
  EXPECT_NEAR(c[2], 1.0f, 1e-5);
  int f = add_part_variable(s, 0, VECTOR, PER_NODE, [](int, int) { return 0.0f; });
  pf_force(pz, Parts[s], f);
  // Adding the force over all nodes must return the coefficient, so sharing it out among nodes
  // loses nothing even where three faces meet.
  float sum[3] = {0, 0, 0};
  for (int n = 1; n <= 8; ++n)
    for (int k = 0; k < 3; ++k) sum[k] += Parts[s]->va[f]->rn->v[3 * n + k];
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(sum[k], c[k], 1e-5) << k;
}

TEST_F(Flux, MassFluxAverage) {
  int s = make_element_part(kClient, Qua04, kSquare);
  ASSERT_GE(s, 0);
  // Only the z component crosses the square, so the x component of 0.5 must not change the
  // average.
  int vel = constant_vector(s, 0.5f, 0, 2);
  int tangent = constant_vector(s, 1, 0, 0);
  int three = add_part_variable(s, 0, SCALAR, PER_NODE, [](int, int) { return 3.0f; });
  int r = result_var(false);
  const float d[3] = {0, 0, 1};
  float avg = -1;
  // With -1 before it, the constant 1.5 is the density. It scales the mass flux and the weighted
  // scalar alike, so the average of a constant 3 stays 3.
  EXPECT_EQ(pf_mass_flux_avg(s, vel, three, -1, 1.5f, r, &avg, d), 0);
  EXPECT_FLOAT_EQ(avg, 3.0f);
  EXPECT_EQ(pf_mass_flux_avg(s, tangent, three, -1, 1.5f, r, &avg, d), 0);
  // A velocity along the surface gives a mass flux of 0; the average is then set to 0 rather than
  // divided by it.
  EXPECT_EQ(avg, 0.0f) << "no mass flux";
  // A density must be greater than 0. Otherwise the call returns 11, sets Cx_err to the same code
  // and leaves the output alone.
  for (float bad : {0.0f, -1.0f}) {
    avg = 9.0f;
    EXPECT_EQ(pf_mass_flux_avg(s, vel, three, -1, bad, r, &avg, d), 11);
    EXPECT_EQ(avg, 9.0f) << "nothing written";
    EXPECT_EQ(Cx_err, 11);
  }
  Cx_err = 0;  // the density check hands on a pending error code
  // A per-node velocity with a per-element scalar: the element means, and the velocity as before.
  int vn = add_part_variable(s, 0, VECTOR, PER_NODE, [](int n, int c) { return c == 2 ? static_cast<float>(n) : 0.1f; });
  int se = add_part_variable(s, 0, SCALAR, PER_ELEM, [](int, int) { return 4.0f; });
  // Fifteen floats cover the unused node 0 and the four nodes. Values, counters and location are
  // all compared, because the call must leave its input variable as it found it.
  std::vector<float> before(Parts[s]->va[vn]->rn->v, Parts[s]->va[vn]->rn->v + 15);
  const int defined = Parts[s]->va[vn]->defined, undef = Parts[s]->va[vn]->undef;
  float fm = 0, fs = 0;
  EXPECT_EQ(pf_mass_fluxes(s, vn, se, -1, 2.0f, r, d, &fm, &fs), 0);
  EXPECT_FLOAT_EQ(fm, 2.0f * 2.5f) << "density times the mean z";
  EXPECT_FLOAT_EQ(fs, 4.0f * fm);
  EXPECT_EQ(std::vector<float>(Parts[s]->va[vn]->rn->v, Parts[s]->va[vn]->rn->v + 15), before);
  EXPECT_EQ(Parts[s]->va[vn]->defined, defined);
  EXPECT_EQ(Parts[s]->va[vn]->undef, undef);
  EXPECT_EQ(Vars[vn]->vref, static_cast<uint32_t>(PER_NODE));
  // A scalar given as the velocity computes nothing.
  EXPECT_EQ(pf_mass_fluxes(s, three, three, -1, 1.0f, r, d, &fm, &fs), 0);
  // The 5 from the call above must be replaced by 0, not left in place.
  EXPECT_EQ(fm, 0.0f);
}

TEST_F(Flux, ClosedCubeOfEveryFaceType) {
  for (int type : {Tri03, Qua04, Tri06, Qua08}) {
    SCOPED_TRACE(type);
    // Each face type starts from empty tables, so the same client number can be used again and no
    // part of the previous type remains.
    TearDown();
    SetUp();
    int s = make_cube_surface(kClient, type);
    ASSERT_GE(s, 0);
    PART* p = Parts[s];
    // Positions are stored one component per array, with nodes counted from 1.
    auto at = [p](int n, int c) { return p->coords[c][n]; };
    int xyz = add_part_variable(s, 0, VECTOR, PER_NODE, at);
    EXPECT_NEAR(flux(s, xyz, {0, 0, 1}), 3.0f, 1e-5);
    EXPECT_NEAR(flux(s, constant_vector(s, 1, -2, 3), {0, 0, 1}), 0.0f, 1e-5);
    // Coefficient of p = z, and the summed force of the same pressure.
    int pz = add_part_variable(s, 0, SCALAR, PER_NODE, [p](int n, int) { return p->coords[2][n]; });
    float c[3];
    const float d[3] = {0, 0, 1};
    pf_coeff(pz, p, result_var(false), &c[0], &c[1], &c[2], d);
    EXPECT_NEAR(c[0], 0.0f, 1e-5);
    EXPECT_NEAR(c[1], 0.0f, 1e-5);
    EXPECT_NEAR(c[2], 1.0f, 1e-5);
    int f = add_part_variable(s, 0, VECTOR, PER_NODE, [](int, int) { return 0.0f; });
    pf_force(pz, p, f);
    float sum[3] = {0, 0, 0};
    for (int n = 1; n <= p->nnode; ++n)
      for (int k = 0; k < 3; ++k) sum[k] += p->va[f]->rn->v[3 * n + k];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(sum[k], c[k], 1e-5) << k;
    // Per-element flow rates times the element areas add up to the flux.
    const int ne = p->ne[type];
    // The mean over all nodes of a flat element, midside nodes included, is its centre here, where
    // the linear position field takes its mean value.
    int xyz_el = add_part_variable(s, 0, VECTOR, PER_ELEM, [p, type](int e, int k) {
      float sum = 0.0f;
      for (int q = 0; q < Conmany[type]; ++q) sum += p->coords[k][p->ele_con[type][e][q]];
      return sum / static_cast<float>(Conmany[type]);
    });
    int rate = add_part_variable(s, 0, SCALAR, PER_ELEM, [](int, int) { return 0.0f; });
    EXPECT_EQ(pf_flow_rate(xyz_el, p, d, rate), 1);
    // Triangles split each unit face in two, so their rates weigh half; quads cover a whole face.
    const float area = type == Tri03 || type == Tri06 ? 0.5f : 1.0f;
    float total = 0;
    for (int e = 0; e < ne; ++e) total += p->va[rate]->re->e[type][e][0] * area;
    EXPECT_NEAR(total, flux(s, xyz_el, {0, 0, 1}), 1e-5);
  }
}

// A warped, jittered quad4 plate with collapsed corners and undefined vectors at some nodes: the
// total is the sum of the element kernel's fluxes in element order, to the last bit, with and
// without skipping the undefined elements, for counts that do and do not fill whole steps of
// four elements.
TEST_F(Flux, Quad4PlateSumsTheKernelsFluxesInOrder) {
  // The fixed seed gives the same plate on each run with a given library.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> jit(-0.3, 0.3), val(-2.0, 2.0);
  // The sizes give 89 x 90 = 8010 elements, two more than a multiple of four; 64 x 91 = 5824, an
  // exact multiple; and 3 x 1 = 3, fewer than one step of four.
  for (int nx : {89, 64, 3}) {
    const int ny = nx == 3 ? 1 : 91 - (nx % 2);
    SCOPED_TRACE(::testing::Message() << nx << " x " << ny);
    // The client number is used again for each size, so the previous part and its variables must
    // go first.
    reset_part_store();
    reset_var_table();
    std::vector<Vec3> pts;
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i)
        pts.push_back({i + jit(rng), j + jit(rng), 0.05 * ((i * 7 + j * 3) % 11) + jit(rng)});
    // Collapsed corners: a few nodes moved onto a neighbour, so some corner normals vanish.
    for (size_t k = 5; k + 1 < pts.size(); k += 37) pts[k] = pts[k + 1];
    std::vector<std::vector<int>> rows;
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        // Nodes count from 1 and a row holds nx + 1 of them. With nx = 3 the first element is 1,
        // 2, 6, 5.
        const int n = j * (nx + 1) + i + 1;
        rows.push_back({n, n + 1, n + nx + 2, n + nx + 1});
      }
    int slot = make_element_part(kClient, Qua04, pts);
    ASSERT_GE(slot, 0);
    PART* p = Parts[slot];
    // Drops the element the part was created with, so that element 0 is the first row of the list.
    p->ne[Qua04] = 0;
    ASSERT_TRUE(add_elements(slot, Qua04, rows));
    std::vector<float> node_vals(3 * (pts.size() + 1));
    for (float& f : node_vals) f = static_cast<float>(val(rng));
    // Only the x component is marked. On the 3 x 1 plate this is node 3, which belongs to the
    // second and third elements, so only the first is left when undefined elements are skipped.
    for (size_t n = 3; n <= pts.size(); n += 53) node_vals[3 * n] = Undef_value;
    int v = add_part_variable(slot, 0, VECTOR, PER_NODE, [&](int n, int c) { return node_vals[3 * n + c]; });
    ASSERT_GE(v, 0);
    const float normal[3] = {0, 0, 1};
    for (bool undef : {false, true}) {
      // Floating-point addition depends on its order, so the expected total is built one element
      // at a time in double precision, as the tested function must do.
      double want = 0.0;
      for (int e = 0; e < p->ne[Qua04]; ++e) {
        double xyz[8][3], vec[8][3];
        bool skipped = false;
        for (int i = 0; i < 4; ++i) {
          const int node = p->ele_con[Qua04][e][i];
          for (int k = 0; k < 3; ++k) {
            xyz[i][k] = p->coords[k][node];
            vec[i][k] = p->va[v]->rn->v[3 * node + k];
          }
          // The first component alone decides, and only when the flag is set. Otherwise the marker
          // goes into the sum as an ordinary number.
          skipped = skipped || (undef && vec[i][0] == Undef_value);
        }
        ELEM_FLUX f;
        // The flux is read only when elem_flux reports success; a skipped element or one it turns
        // down adds 0.
        want += !skipped && elem_flux(Qua04, xyz, vec, normal, &f) ? f.flux : 0.0;
      }
      const double got = pf_flow_total(v, p, result_var(undef), normal);
      // Comparing the bytes allows no tolerance, so a different summing order or a sum in single
      // precision would fail.
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " " << want;
      // The single-precision function must be the same total, rounded once at the end.
      EXPECT_EQ(pf_flow(v, p, result_var(undef), normal), static_cast<float>(want));
    }
  }
}
