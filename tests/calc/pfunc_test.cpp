// Element values of variables and the point-wise vector workers on in-process meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "calc/pfunc.h"
#include "meshfixture.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "partfixture.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "tsetfixture.h"

namespace {

// Fixture that starts from an empty part store and time state and leaves them empty again, so part
// slots, variables and the error code do not pass from one test to the next.
class Workers : public ::testing::Test {
 protected:
  void SetUp() override {
    measure_machine_tolerances();
    corvexa_test::reset_time_state();
    corvexa_test::reset_part_store();
    Cx_err = 0;
  }
  void TearDown() override {
    corvexa_test::reset_part_store();
    corvexa_test::reset_time_state();
    Cx_err = 0;
  }
  // A variable of the type at the location with storage on the part slot.
  int var_on(int slot, int type, int loc, int origin = VORIG_MODEL) {
    // The part must exist already, because the storage is allocated on its slot. Location and type
    // decide the layout, and the returned number is valid for Vars and for the part's va table.
    int v = corvexa_test::make_var(origin, type, 1);
    EXPECT_GT(v, 0);
    Vars[v]->active = 1;
    Vars[v]->vref = static_cast<uint32_t>(loc);
    EXPECT_EQ(inpvar_alloc(slot, 0, v, loc, 1), 1);
    return v;
  }
  PVAR* st(int slot, int v) { return Parts[slot]->va[v]; }
  // Values lie node after node with the given number of floats each, and nodes count from 1: node
  // 2 of a vector starts at v[6].
  float* node(int slot, int v, int n, int floats) { return st(slot, v)->rn->v + floats * n; }
};

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(Workers, ElementValues) {
  int s = corvexa_test::add_mixed_part(1);
  ASSERT_GE(s, 0);
  PART* p = Parts[s];
  int sc = var_on(s, SCALAR, PER_NODE);
  int ve = var_on(s, VECTOR, PER_NODE);
  int te = var_on(s, TENSOR, PER_NODE);
  int el = var_on(s, SCALAR, PER_ELEM);
  int en = var_on(s, SCALAR, PER_NODE);
  // Changed after the allocation, so the storage stays per node while the variable claims the
  // per-element-node location.
  Vars[en]->vref = PER_ENOD;  // per element node: read through the nodes
  for (int n = 1; n <= 6; ++n) {
    *node(s, sc, n, 1) = static_cast<float>(n);
    *node(s, en, n, 1) = static_cast<float>(n);
    // The tens carry the node and the units the component; the tensor below uses hundreds for the
    // node. A mean over nodes therefore leaves the component readable: 26 is mean node 2.5,
    // component 1.
    for (int c = 0; c < 3; ++c) node(s, ve, n, 3)[c] = static_cast<float>(10 * n + c);
    for (int c = 0; c < 9; ++c) node(s, te, n, 9)[c] = static_cast<float>(100 * n + c);
  }
  // Indexed by element type, element row and component. The quad gets the undefined value, to show
  // that it is returned as stored.
  st(s, el)->re->e[Tri03][0][0] = 7.5f;
  st(s, el)->re->e[Qua04][0][0] = Undef_value;
  // Temporary storage takes its location from its TPV entry.
  PVAR tmp = *st(s, el);
  // The struct copy shares the element storage with the original, so 7.5 is expected again.
  // Because of the flag, vindx now names entry 2 of TPV and no longer a variable.
  tmp.vflags = PV_TEMPORARY;
  tmp.vindx = 2;
  TPV[2].vloc = PER_ELEM;
  // The mesh has a triangle on nodes 1, 2, 6, a quad on nodes 1 to 4 and a pentagon. With value n
  // at node n the triangle gives 9 / 3 = 3, and the pentagon divides its sum of 17 by its own 5
  // nodes. Coordinates need no variable, so pv is null there.
  struct Case {
    const char* what;
    PVAR* pv;
    int type, comp, kind;
    float want;
  } cases[] = {
      {"tria3 of 1, 2, 6", st(s, sc), Tri03, 0, EV_SCALAR, 3.0f},
      {"per element as stored", st(s, el), Tri03, 0, EV_SCALAR, 7.5f},
      {"per element undefined as stored", st(s, el), Qua04, 0, EV_SCALAR, Undef_value},
      {"temporary per element", &tmp, Tri03, 0, EV_SCALAR, 7.5f},
      {"per element node averaged", st(s, en), Tri03, 0, EV_SCALAR, 3.0f},
      {"n-sided over its own count", st(s, sc), Nsided, 0, EV_SCALAR, 17.0f / 5.0f},
      {"vector component", st(s, ve), Qua04, 1, EV_VECTOR, 26.0f},
      {"tensor component", st(s, te), Tri03, 5, EV_TENSOR, 305.0f},
      {"coordinates x of the quad", nullptr, Qua04, 0, EV_COORDS, 0.5f},
      {"coordinates y of the pentagon", nullptr, Nsided, 1, EV_COORDS, 0.4f},
      {"kind 12", st(s, sc), Tri03, 0, EV_ZERO, 0.0f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(parse_get_elem_var_value(p, c.pv, 0, c.type, c.comp, c.kind), c.want) << c.what;
  // One undefined node makes the element exactly undefined.
  *node(s, sc, 6, 1) = Undef_value;
  // Compared exactly, because callers recognise the undefined value by equality; a mean of it with
  // 1 and 2 would not do.
  EXPECT_EQ(parse_get_elem_var_value(p, st(s, sc), 0, Tri03, 0, EV_SCALAR), Undef_value);
  EXPECT_EQ(parse_get_elem_var_value(p, st(s, sc), 0, Qua04, 0, EV_SCALAR), 2.5f) << "node 6 is not in the quad";
  EXPECT_EQ(Cx_err, 0);
}

TEST_F(Workers, BlankedCellsGiveZeroAndTheReportOfTheirKind) {
  // 4 x 2 nodes, three quad cells; every node of cell 0 is blanked out.
  const int range[3][3] = {{0, 3, 1}, {0, 1, 1}, {0, 0, 1}};
  int s = corvexa_test::add_blanked_block(2, range, {1, 2, 5, 6});
  ASSERT_GE(s, 0);
  int buffer[8], n = 0, *nodes = nullptr;
  // The return value tells the cells apart: -1 for a cell with blanked nodes, 1 for one whose
  // nodes can be used.
  ASSERT_EQ(get_element_nodes(s, Qua04, 0, buffer, &n, &nodes), -1) << "cell 0 holds the blanked node";
  ASSERT_EQ(get_element_nodes(s, Qua04, 2, buffer, &n, &nodes), 1);
  int sc = var_on(s, SCALAR, PER_NODE);
  int ve = var_on(s, VECTOR, PER_NODE);
  int el = var_on(s, SCALAR, PER_ELEM);
  // Stored on the blanked cell itself, so the read near the end shows that a per-element value
  // does not depend on the nodes.
  st(s, el)->re->e[Qua04][0][0] = 4.0f;
  for (int k = 1; k <= Parts[s]->nnode; ++k) *node(s, sc, k, 1) = 2.0f;
  struct Case {
    PVAR* pv;
    int kind;
    const char* report;
    const char* detail;
  } cases[] = {
      {st(s, sc), EV_SCALAR, "W>", "for SCALAR"},
      {st(s, ve), EV_VECTOR, "E>", "for VECTOR"},
      {nullptr, EV_COORDS, "E>", "for COORDS"},
  };
  // The scalar kind reports a warning and the other two an error, yet all three set the same error
  // code and return 0.
  for (const Case& c : cases) {
    Cx_err = 0;
    testing::internal::CaptureStderr();
    float got = parse_get_elem_var_value(Parts[s], c.pv, 0, Qua04, 0, c.kind);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, 0.0f) << c.detail;
    EXPECT_EQ(Cx_err, CXE_BLANKED) << c.detail;
    EXPECT_NE(err.find(c.report), std::string::npos) << err;
    EXPECT_NE(err.find(c.detail), std::string::npos) << err;
  }
  Cx_err = 0;
  EXPECT_EQ(parse_get_elem_var_value(Parts[s], st(s, el), 0, Qua04, 0, EV_SCALAR), 4.0f) << "per element: no nodes read";
  // Cell 2 touches none of the blanked nodes, so it gives the plain mean of 2 and leaves the error
  // code at 0.
  EXPECT_EQ(parse_get_elem_var_value(Parts[s], st(s, sc), 2, Qua04, 0, EV_SCALAR), 2.0f);
  EXPECT_EQ(Cx_err, 0);
}

TEST_F(Workers, NormMergeAndRcylPerNode) {
  int s = corvexa_test::add_test_part(3, 4);
  // Four loose nodes and no elements are enough, as the workers run node by node when the result
  // is stored per node.
  ASSERT_GE(s, 0);
  PART* p = Parts[s];
  // Three axes with five entries each, entry 0 being left out because nodes count from 1.
  ASSERT_EQ(inpart_alloc(s, PCOORD, 0, 3, 5, 1), 1);
  // Chosen for their angle around the z axis: node 1 lies at 90 degrees, node 2 at 180, node 3 on
  // the axis itself, where no angle exists, and node 4 at 0.
  const float xyz[4][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 2}, {3, 0, 0}};
  for (int n = 1; n <= 4; ++n)
    for (int d = 0; d < 3; ++d) p->coords[d][n] = xyz[n - 1][d];
  int src = var_on(s, VECTOR, PER_NODE), x = var_on(s, SCALAR, PER_NODE), y = var_on(s, SCALAR, PER_NODE);
  int norm = var_on(s, VECTOR, PER_NODE, VORIG_COMPUTED), merge = var_on(s, VECTOR, PER_NODE, VORIG_COMPUTED),
      rcyl = var_on(s, VECTOR, PER_NODE, VORIG_COMPUTED);
  // Node 1 has length 5 and becomes (0.6, 0.8, 0). Node 2 is zero, and node 4 is so short that it
  // is treated as zero as well.
  const float vec[4][3] = {{3, 4, 0}, {0, 0, 0}, {1, 0, 0}, {1e-9f, 0, 0}};
  for (int n = 1; n <= 4; ++n) {
    for (int c = 0; c < 3; ++c) node(s, src, n, 3)[c] = n == 1 || n == 2 || n == 4 ? vec[n - 1][c] : vec[2][c];
    *node(s, x, n, 1) = static_cast<float>(n);
    *node(s, y, n, 1) = static_cast<float>(-n);
  }
  node(s, src, 1, 3)[0] = 1.0f;  // rcyl input at (0, 1, 0) is (1, 0, 0) ...
  node(s, src, 1, 3)[1] = 0.0f;
  testing::internal::CaptureStderr();
  // ... and the norm input at node 1 is (3, 4, 0): use a copy of the source for each worker.
  int nsrc = var_on(s, VECTOR, PER_NODE);
  for (int n = 1; n <= 4; ++n)
    for (int c = 0; c < 3; ++c) node(s, nsrc, n, 3)[c] = vec[n - 1][c];
  pf_norm_vector(nsrc, norm, p);
  std::string err = testing::internal::GetCapturedStderr();
  const float want_norm[4][3] = {{0.6f, 0.8f, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}};
  for (int n = 1; n <= 4; ++n)
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(node(s, norm, n, 3)[c], want_norm[n - 1][c]) << n << " " << c;
  // The two lines belong to nodes 2 and 4, the ones that got (0, 0, 0) instead of a division by
  // their length.
  EXPECT_EQ(count_of(err, "W:FUNIT3(pf_norm_vector):  Normalizing by 0 vector, 0 assigned."), 2)
      << "one line per zero or too short vector: " << err;
  EXPECT_EQ(st(s, norm)->defined, 1);

  // The third input is -1, which means no variable, so the constant 5 fills the z component at
  // each node.
  pf_merge(x, y, -1, merge, p, 5.0f);
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(node(s, merge, n, 3)[0], static_cast<float>(n));
    EXPECT_EQ(node(s, merge, n, 3)[1], static_cast<float>(-n));
    EXPECT_EQ(node(s, merge, n, 3)[2], 5.0f);
  }

  for (int n = 1; n <= 4; ++n) {
    node(s, src, n, 3)[0] = 1.0f;
    node(s, src, n, 3)[1] = 0.0f;
    node(s, src, n, 3)[2] = 0.5f;
  }
  pf_rcyl(src, rcyl, p);
  // The input (1, 0, 0.5) is turned into radial and tangential parts: x cos + y sin and y cos - x
  // sin. At 90 degrees that gives (0, -1), at 180 degrees (-1, 0). On the axis the vector comes
  // out as for angle 0, and z is passed through.
  const float want_rcyl[4][3] = {{0, -1, 0.5f}, {-1, 0, 0.5f}, {1, 0, 0.5f}, {1, 0, 0.5f}};
  for (int n = 1; n <= 4; ++n)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(node(s, rcyl, n, 3)[c], want_rcyl[n - 1][c], 1e-6) << n << " " << c;
}

TEST_F(Workers, RcylOnAnIblankedBlock) {
  const int range[3][3] = {{0, 3, 1}, {0, 1, 1}, {0, 0, 1}};
  int s = corvexa_test::add_blanked_block(4, range, {1, 2, 5, 6});
  ASSERT_GE(s, 0);
  int src = var_on(s, VECTOR, PER_NODE);
  // The source is per node and the result per element, so the worker has to take the mean vector
  // and the centre of each cell.
  int r = var_on(s, VECTOR, PER_ELEM, VORIG_COMPUTED);
  for (int n = 1; n <= Parts[s]->nnode; ++n) {
    node(s, src, n, 3)[0] = 0.0f;
    node(s, src, n, 3)[1] = 1.0f;
    node(s, src, n, 3)[2] = 2.0f;
  }
  // Cleared first, so the 1 checked below can only have been set by the worker.
  Vars[r]->undef = 0;
  pf_rcyl(src, r, Parts[s]);
  const float* blanked = st(s, r)->re->e[Qua04][0];
  const float* kept = st(s, r)->re->e[Qua04][2];
  for (int c = 0; c < 3; ++c) EXPECT_EQ(blanked[c], Undef_vctr[c]);
  EXPECT_EQ(st(s, r)->undef, 1);
  // The mark is needed on the variable as well as on the storage, since the undefined test of the
  // workers is armed through Vars.
  EXPECT_EQ(Vars[r]->undef, 1) << "the variable is marked as having undefined values";
  // Cell 2 has its centre at (2.5, 0.5, 0).
  double th = std::atan2(0.5, 2.5);
  // For the input (0, 1, 2) the radial part is sin and the tangential part cos of the centre's
  // angle: about 0.196 and 0.981.
  EXPECT_NEAR(kept[0], std::sin(th), 1e-6);
  EXPECT_NEAR(kept[1], std::cos(th), 1e-6);
  EXPECT_EQ(kept[2], 2.0f);
}

TEST_F(Workers, VelocityDensityAndUndefinedValues) {
  int s = corvexa_test::add_mixed_part(5);
  ASSERT_GE(s, 0);
  PART* p = Parts[s];
  int mom = var_on(s, VECTOR, PER_NODE), rho = var_on(s, SCALAR, PER_NODE), rho_el = var_on(s, SCALAR, PER_ELEM);
  int vel = var_on(s, VECTOR, PER_NODE, VORIG_COMPUTED), vel_el = var_on(s, VECTOR, PER_ELEM, VORIG_COMPUTED);
  for (int n = 1; n <= 6; ++n) {
    // With density 2 the expected velocity is simply n + c, for example 5 for node 3, component 2.
    for (int c = 0; c < 3; ++c) node(s, mom, n, 3)[c] = static_cast<float>(2 * (n + c));
    *node(s, rho, n, 1) = 2.0f;
  }
  st(s, rho_el)->re->e[Tri03][0][0] = 4.0f;
  st(s, rho_el)->re->e[Qua04][0][0] = 1.0f;
  st(s, rho_el)->re->e[Nsided][0][0] = 2.0f;
  // A constant density 0 is refused: nothing is written.
  for (int n = 1; n <= 6; ++n) node(s, vel, n, 3)[0] = -7.0f;
  testing::internal::CaptureStderr();
  // A negative density number selects the constant in the last argument, here 0. It is refused
  // before the loop over the nodes, so the markers of -7 stay and defined remains 0.
  pf_velocity(mom, -1, vel, p, 0.0f);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Unphysical data, Density value = 0."), std::string::npos) << err;
  EXPECT_EQ(Cx_err, CXE_CHECK);
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(node(s, vel, n, 3)[0], -7.0f);
  EXPECT_EQ(st(s, vel)->defined, 0);
  // An error left by an earlier step does not stop a worker whose own check passes.
  Cx_err = CXE_BLANKED;
  // -5 works as -1 did: the sign alone selects the constant. Momentum 2 * (n + c) over 2 gives
  // whole numbers, so the comparison can be exact.
  pf_velocity(mom, -5, vel, p, 2.0f);
  EXPECT_EQ(Cx_err, CXE_BLANKED) << "the earlier error is kept";
  for (int n = 1; n <= 6; ++n)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(node(s, vel, n, 3)[c], static_cast<float>(n + c)) << "momentum / 2";
  Cx_err = 0;
  // Armed test: an undefined density gives the undefined vector and marks the storage.
  Vars[vel]->undef = 1;
  *node(s, rho, 3, 1) = Undef_value;
  // The constant is 0 again but does not matter now, because a density variable is given. Node 3
  // comes out undefined and its neighbour node 4 still gets 8 / 2 = 4.
  pf_velocity(mom, rho, vel, p, 0.0f);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(node(s, vel, 3, 3)[c], Undef_vctr[c]);
  EXPECT_EQ(node(s, vel, 4, 3)[0], 4.0f);
  EXPECT_EQ(st(s, vel)->undef, 1);
  // Per element from a per-node momentum and a per-element density.
  pf_velocity(mom, rho_el, vel_el, p, 0.0f);
  // tria3 (1, 2, 6): mean momentum x = 2 * (1 + 2 + 6) / 3 = 6, density 4.
  EXPECT_FLOAT_EQ(st(s, vel_el)->re->e[Tri03][0][0], 1.5f);
  // Mean momentum x over nodes 1 to 4 is 2 * 2.5 = 5, divided by the density 1 stored on the quad.
  EXPECT_FLOAT_EQ(st(s, vel_el)->re->e[Qua04][0][0], 5.0f);
  EXPECT_EQ(st(s, vel_el)->defined, 1);
  EXPECT_EQ(Cx_err, 0);
  // Per element from per-node momentum and density: the element means of the element reads,
  // and an element with an undefined density node is undefined under the armed test.
  int vel_nn = var_on(s, VECTOR, PER_ELEM, VORIG_COMPUTED);
  // Arms the test for this result variable; the flag set on vel above does not cover it.
  Vars[vel_nn]->undef = 1;
  *node(s, rho, 3, 1) = 2.0f;
  *node(s, rho, 6, 1) = Undef_value;  // in the tria3 and the pentagon, not in the quad
  *node(s, rho, 4, 1) = 4.0f;
  pf_velocity(mom, rho, vel_nn, p, 0.0f);
  // Node 6 belongs to the triangle and the pentagon, so one undefined density makes all three
  // components of both undefined.
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(st(s, vel_nn)->re->e[Tri03][0][c], Undef_vctr[c]);
    EXPECT_EQ(st(s, vel_nn)->re->e[Nsided][0][c], Undef_vctr[c]);
    // The expected value is rebuilt from the element reads. For x the mean momentum is 5 and the
    // mean density (2 + 2 + 2 + 4) / 4 = 2.5, which gives 2.
    float m = parse_get_elem_var_value(p, st(s, mom), 0, Qua04, c, EV_VECTOR);
    float d = parse_get_elem_var_value(p, st(s, rho), 0, Qua04, 0, EV_SCALAR);
    // The division is done in double and narrowed once at the end. The exact comparison depends on
    // the worker computing in the same way.
    EXPECT_EQ(st(s, vel_nn)->re->e[Qua04][0][c], static_cast<float>(static_cast<double>(m) / d)) << c;
  }
  EXPECT_EQ(st(s, vel_nn)->undef, 1);
  EXPECT_EQ(st(s, vel_nn)->defined, 1);
}

TEST_F(Workers, VelocityOnAHexaFromNodeValues) {
  int s = corvexa_test::add_test_part(9, 8);
  ASSERT_GE(s, 0);
  // Room for two elements of eight nodes. The count in ne is set separately below, after the
  // connectivity has been filled.
  ASSERT_EQ(inpart_alloc(s, ELECON, Hex08, 2, 8, 1), 1);
  for (int k = 0; k < 8; ++k) {
    Parts[s]->ele_con[Hex08][0][k] = k + 1;
    // The second element lists the same nodes backwards, so both must give the same means whatever
    // the order of the nodes.
    Parts[s]->ele_con[Hex08][1][k] = 8 - k;
  }
  Parts[s]->ne[Hex08] = 2;
  int mom = var_on(s, VECTOR, PER_NODE), rho = var_on(s, SCALAR, PER_NODE);
  int vel = var_on(s, VECTOR, PER_ELEM, VORIG_COMPUTED);
  for (int n = 1; n <= 8; ++n) {
    node(s, mom, n, 3)[0] = static_cast<float>(n);
    node(s, mom, n, 3)[1] = n == 5 ? Undef_value : 1.0f;  // only the first component is tested
    node(s, mom, n, 3)[2] = 3.0f;
    *node(s, rho, n, 1) = 2.0f;
  }
  Vars[vel]->undef = 1;
  pf_velocity(mom, rho, vel, Parts[s], 0.0f);
  for (int e = 0; e < 2; ++e) {
    const float* v = st(s, vel)->re->e[Hex08][e];
    // The mean of 1 to 8 is 4.5, and 4.5 / 2 = 2.25.
    EXPECT_EQ(v[0], 2.25f);
    // One undefined node makes the element's y mean exactly Undef_value, which is then divided by
    // the density like an ordinary number. As the x component is defined, the element is not
    // marked and undef stays 0 below.
    EXPECT_EQ(v[1], static_cast<float>(static_cast<double>(Undef_value) / 2.0)) << "an untested component";
    EXPECT_EQ(v[2], 1.5f);
  }
  EXPECT_EQ(st(s, vel)->undef, 0);
}

TEST_F(Workers, MissingStorageWritesNothing) {
  int s = corvexa_test::add_mixed_part(6);
  ASSERT_GE(s, 0);
  PART* p = Parts[s];
  int src = var_on(s, VECTOR, PER_NODE);
  int elsrc = var_on(s, VECTOR, PER_ELEM);
  int res = var_on(s, VECTOR, PER_NODE, VORIG_COMPUTED);
  int absent = corvexa_test::make_var(VORIG_COMPUTED, VECTOR, 1);  // no storage on the part
  Vars[absent]->vref = PER_NODE;
  // Markers: if one of the calls wrote a result after all, the 9 would be gone.
  for (int n = 1; n <= 6; ++n) node(s, res, n, 3)[0] = 9.0f;
  // These four have a result variable without storage on the part, and the merge has no stored
  // inputs either. They must return without touching anything.
  pf_norm_vector(src, absent, p);
  pf_rcyl(src, absent, p);
  pf_merge(absent, absent, -1, absent, p, 1.0f);
  pf_velocity(src, -1, absent, p, 1.0f);
  // Inputs absent, or stored per element only while the result is per node.
  pf_norm_vector(absent, res, p);
  // An element value has no single node to go to, so a per-node result cannot be filled from it
  // and the worker leaves it as it was.
  pf_norm_vector(elsrc, res, p);
  pf_velocity(absent, -1, res, p, 1.0f);
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(node(s, res, n, 3)[0], 9.0f);
  EXPECT_EQ(st(s, res)->defined, 0);
  // Without a velocity there is nothing to multiply, and the return value is still 0, so 0 does
  // not tell that a result was written.
  EXPECT_EQ(pf_momentum(s, nullptr, 1.0f, nullptr, st(s, res)), 0);
}

TEST_F(Workers, MomentumFromStorage) {
  int s = corvexa_test::add_mixed_part(7);
  ASSERT_GE(s, 0);
  int rho = var_on(s, SCALAR, PER_NODE), vel = var_on(s, VECTOR, PER_NODE), res = var_on(s, VECTOR, PER_ELEM);
  for (int n = 1; n <= 6; ++n) {
    *node(s, rho, n, 1) = 3.0f;
    for (int c = 0; c < 3; ++c) node(s, vel, n, 3)[c] = static_cast<float>(c + 1);
  }
  // Takes the storage records directly instead of variable numbers. The 0 constant has no effect
  // because a density record is passed.
  EXPECT_EQ(pf_momentum(s, st(s, rho), 0.0f, st(s, vel), st(s, res)), 0);
  // Density and velocity are the same at all nodes, so each element type must give 3, 6 and 9
  // whatever its node count.
  for (int t : {Tri03, Qua04, Nsided})
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(st(s, res)->re->e[t][0][c], 3.0f * static_cast<float>(c + 1));
  // A constant density that is undefined arms the test.
  EXPECT_EQ(pf_momentum(s, nullptr, Undef_value, st(s, vel), st(s, res)), 0);
  // The call before left 3 in this place, so the undefined value must come from the second call.
  EXPECT_EQ(st(s, res)->re->e[Tri03][0][0], Undef_vctr[0]);
}

}  // namespace
