// Speed, wall fluid shear, curl and maximum fluid shear on in-process meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "calc/pfunc.h"
#include "calcfixture.h"
#include "elemfixture.h"
#include "hexgrid.h"
#include "meshfixture.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/partdims.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "partfixture.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "tsetfixture.h"

namespace {

using corvexa_test::add_part_variable;
using Field = std::function<std::array<double, 3>(double x, double y, double z)>;

// Each helper that adds a variable returns its number, and st() turns that number into the storage
// record the pf_ calls take or the checks read. The field helpers read node coordinates and
// connectivity, so a part needs both before node_vector or elem_vector is called on it.
class MeshFunc : public corvexa_test::WorkerTest {
 protected:
  static PVAR* st(int slot, int v) { return Parts[slot]->va[v]; }
  // A per-node vector of the field at the node coordinates.
  static int node_vector(int slot, const Field& f) {
    PART* p = Parts[slot];
    // The generator runs per node and per component, so the whole field is evaluated for each
    // component and only entry c is kept. The part pointer and the field are captured by value, so
    // the lambda does not depend on this function's locals.
    return add_part_variable(slot, 0, VECTOR, PER_NODE, [=](int n, int c) {
      return static_cast<float>(f(p->coords[0][n], p->coords[1][n], p->coords[2][n])[c]);
    });
  }
  // A per-element vector of the field at the element centroids.
  static int elem_vector(int slot, const Field& f) {
    // The generator receives an index and a component but no element type, so it cannot tell row 0
    // of one type from row 0 of another. The variable is therefore created with zeros and filled
    // below, type by type.
    int v = add_part_variable(slot, 0, VECTOR, PER_ELEM, [](int, int) { return 0.0f; });
    PART* p = Parts[slot];
    for (int t = 0; t < DEFINED_TYPES; ++t)
      for (int e = 0; e < p->ne[t]; ++e) {
        // An n-sided row stores its own node count in entry 0 and its nodes after it. The other
        // types have a fixed count in Conmany and their nodes start at entry 0.
        int n = t == Nsided ? p->ele_con[t][e][0] : Conmany[t];
        const int32_t* row = t == Nsided ? p->ele_con[t][e] + 1 : p->ele_con[t][e];
        double c[3] = {0, 0, 0};
        // The centroid is the plain mean of all nodes in the row, mid-side nodes included. For a
        // unit hexa8 at the origin four of the eight nodes have x = 1, so x becomes 4 / 8 = 0.5.
        for (int i = 0; i < n; ++i)
          for (int d = 0; d < 3; ++d) c[d] += p->coords[d][row[i]] / n;
        auto val = f(c[0], c[1], c[2]);
        for (int d = 0; d < 3; ++d) st(slot, v)->re->e[t][e][d] = static_cast<float>(val[d]);
      }
    return v;
  }
  static int scalar(int slot, int loc, float value) {
    return add_part_variable(slot, 0, SCALAR, loc, [=](int, int) { return value; });
  }
  static int result(int slot, int type, int loc) {
    // The fill of -7 is a value no test expects from a calculation. A 0 found later was therefore
    // written by the call, and a -7 found later shows the entry was left untouched.
    int v = add_part_variable(slot, 0, type, loc, [](int, int) { return -7.0f; });
    // The variable's undefined flag starts clear, and tests that need undefined handling in the
    // result set it themselves before the call.
    Vars[v]->undef = 0;
    return v;
  }
};

// A rigid turn about z: the z curl is dx/dx - d(-y)/dy = 1 + 1 = 2 everywhere, while the strain
// du/dy + dv/dx = -1 + 1 is 0.
const Field Rotation = [](double x, double y, double) { return std::array<double, 3>{-y, x, 0}; };
const Field Uniform = [](double, double, double) { return std::array<double, 3>{1, 2, 3}; };
// The only derivative is du/dy = 1, so the strain du/dy + dv/dx is 1 and the expected shear is the
// viscosity itself.
const Field Shear = [](double, double y, double) { return std::array<double, 3>{y, 0, 0}; };

// A flat sheet of nx x ny unit quads (or each split into two tria3) in the xy plane.
int sheet(int client, int nx, int ny, bool triangles) {
  std::vector<std::vector<int>> rows;
  // Node numbers start at 1 and run along x first. For a 3 x 2 sheet node(0, 1) is 5 and node(3,
  // 2) is 12, which equals the node count computed below.
  auto node = [&](int i, int j) { return 1 + i + (nx + 1) * j; };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      if (triangles) {
        // Both triangles use the diagonal from (i, j) to (i + 1, j + 1) and run counter-clockwise,
        // like the quad, so every normal in the sheet points along +z.
        rows.push_back({node(i, j), node(i + 1, j), node(i + 1, j + 1)});
        rows.push_back({node(i, j), node(i + 1, j + 1), node(i, j + 1)});
      } else {
        rows.push_back({node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)});
      }
    }
  int nn = (nx + 1) * (ny + 1);
  int slot = corvexa_test::make_elem_part(client, nn, triangles ? Tri03 : Qua04, rows);
  // One extra entry is allocated because nodes count from 1 and entry 0 stays unused. The slot
  // test comes first so that a part that failed to build is never given coordinates.
  if (slot < 0 || inpart_alloc(slot, PCOORD, 0, 3, nn + 1, 1) != 1) return -1;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) {
      Parts[slot]->coords[0][node(i, j)] = static_cast<float>(i);
      Parts[slot]->coords[1][node(i, j)] = static_cast<float>(j);
      Parts[slot]->coords[2][node(i, j)] = 0.0f;
    }
  set_twod(slot);
  return slot;
}

int one_element(int type) {
  std::vector<corvexa_test::Vec3> nodes = corvexa_test::place_element(type, corvexa_test::identity_map(), 0.0, nullptr);
  return corvexa_test::make_element_part(1, type, nodes);
}

void expect_vectors(int slot, PVAR* r, int loc, float x, float y, float z, const char* what, float tol = 2e-5f) {
  PART* p = Parts[slot];
  if (loc == PER_NODE) {
    for (int n = 1; n <= p->nnode; ++n) {
      // Vector storage is flat with three floats per node, and node 1 begins at index 3 because
      // the entry for node 0 is kept.
      const float* v = r->rn->v + 3 * n;
      EXPECT_NEAR(v[0], x, tol) << what << " node " << n;
      EXPECT_NEAR(v[1], y, tol) << what << " node " << n;
      EXPECT_NEAR(v[2], z, tol) << what << " node " << n;
    }
    return;
  }
  // Only the types from Tri03 to Hex20 in the type order are compared. A part with no elements in
  // that span passes without a single check, so callers must supply a mesh that has some.
  for (int t = Tri03; t <= Hex20; ++t)
    for (int e = 0; e < p->ne[t]; ++e) {
      const float* v = r->re->e[t][e];
      EXPECT_NEAR(v[0], x, tol) << what << " elem " << e;
      EXPECT_NEAR(v[1], y, tol) << what << " elem " << e;
      EXPECT_NEAR(v[2], z, tol) << what << " elem " << e;
    }
}

TEST_F(MeshFunc, CurlPerNodeOnEveryElementKind) {
  struct Case {
    const char* what;
    std::function<int()> make;
    bool pyramid;
  } cases[] = {
      {"hexa8 block", [] { return corvexa_test::make_hex_grid_part(1, 2, 2, 2); }, false},
      {"tetra4", [] { return one_element(Tet04); }, false},
      {"tetra10", [] { return one_element(Tet10); }, false},
      {"penta6", [] { return one_element(Pen06); }, false},
      {"penta15", [] { return one_element(Pen15); }, false},
      {"hexa20", [] { return one_element(Hex20); }, false},
      {"quad4 sheet", [] { return sheet(1, 3, 2, false); }, false},
      {"tria3 sheet", [] { return sheet(1, 3, 2, true); }, false},
      {"quad8", [] { return one_element(Qua08); }, false},
      {"tria6", [] { return one_element(Tri06); }, false},
  };
  for (const Case& c : cases) {
    fresh();
    int slot = c.make();
    ASSERT_GE(slot, 0) << c.what;
    // Rotation is linear in the coordinates, so its gradient is the same at every point. Corner,
    // border and mid-side nodes must all give (0, 0, 2), whatever the element type.
    int src = node_vector(slot, Rotation);
    int r = result(slot, VECTOR, PER_NODE);
    ASSERT_EQ(pf_curl(slot, st(slot, src), st(slot, r)), 0) << c.what;
    expect_vectors(slot, st(slot, r), PER_NODE, 0, 0, 2, c.what);
    EXPECT_EQ(st(slot, r)->defined, 1);
    // A constant field has no derivatives. As the result starts at -7, the zeros checked here also
    // prove that every node was written.
    int u = node_vector(slot, Uniform);
    int ru = result(slot, VECTOR, PER_NODE);
    ASSERT_EQ(pf_curl(slot, st(slot, u), st(slot, ru)), 0);
    expect_vectors(slot, st(slot, ru), PER_NODE, 0, 0, 0, c.what);
  }
  // The pyramid's apex has a degenerate Jacobian: it gets zero from the pyramid and still counts it.
  fresh();
  int slot = one_element(Pyr05);
  int src = node_vector(slot, Rotation);
  int r = result(slot, VECTOR, PER_NODE);
  ASSERT_EQ(pf_curl(slot, st(slot, src), st(slot, r)), 0);
  for (int n = 1; n <= 4; ++n) EXPECT_NEAR(st(slot, r)->rn->v[3 * n + 2], 2.0f, 2e-5f);
  EXPECT_EQ(st(slot, r)->rn->v[3 * 5 + 2], 0.0f);
}

TEST_F(MeshFunc, CurlPerElement) {
  struct Case {
    const char* what;
    std::function<int()> make;
    // Expected z curl as a mean over face neighbours. A pair across x or across y contributes 1
    // and a pair across z contributes 0. With one layer every pair gives 1. In 2x2x2 each element
    // has one neighbour per direction, so the mean is (1 + 1 + 0) / 3 = 2/3.
    float z;
  } cases[] = {
      {"one-layer hexa8", [] { return corvexa_test::make_hex_grid_part(1, 3, 3, 1); }, 1.0f},
      {"2x2x2 hexa8", [] { return corvexa_test::make_hex_grid_part(1, 2, 2, 2); }, 2.0f / 3.0f},
      {"quad4 sheet", [] { return sheet(1, 3, 2, false); }, 1.0f},
      {"tria3 sheet", [] { return sheet(1, 3, 2, true); }, 1.0f},
  };
  for (const Case& c : cases) {
    fresh();
    int slot = c.make();
    int src = elem_vector(slot, Rotation);
    int r = result(slot, VECTOR, PER_ELEM);
    ASSERT_EQ(pf_curl(slot, st(slot, src), st(slot, r)), 0) << c.what;
    expect_vectors(slot, st(slot, r), PER_ELEM, 0, 0, c.z, c.what);
    // The per-element curl of per-node values uses the element means.
    int srcn = node_vector(slot, Rotation);
    // The same expected value holds because the mean of a linear field over an element's nodes
    // equals the field at its centroid, which is what elem_vector stored.
    int rn = result(slot, VECTOR, PER_ELEM);
    ASSERT_EQ(pf_curl(slot, st(slot, srcn), st(slot, rn)), 0);
    expect_vectors(slot, st(slot, rn), PER_ELEM, 0, 0, c.z, c.what);
  }
}

TEST_F(MeshFunc, CurlUndefinedRules) {
  // One undefined node value removes that element's contributions from all its nodes.
  int slot = corvexa_test::make_hex_grid_part(1, 2, 1, 1);
  int src = node_vector(slot, Rotation);
  // Only the x component is overwritten, so this also checks that one undefined component is
  // enough to make the whole vector undefined.
  st(slot, src)->rn->v[3 * 1] = Undef_value;
  st(slot, src)->undef = 1;
  int r = result(slot, VECTOR, PER_NODE);
  ASSERT_EQ(pf_curl(slot, st(slot, src), st(slot, r)), 0);
  // Node 1 belongs to the first hexa only; nodes 3 (x = 2) to the second only.
  EXPECT_EQ(st(slot, r)->rn->v[3 * 1], Undef_vctr[0]);
  EXPECT_EQ(st(slot, r)->undef, 1);
  EXPECT_NEAR(st(slot, r)->rn->v[3 * 3 + 2], 2.0f, 1e-5f);
  // Bars and points are undefined per element; nodes used only by bars per node.
  fresh();
  // The three coordinate entries per node are allocated for 4 nodes on the next line, since
  // numbering starts at 1 and entry 0 is unused.
  slot = corvexa_test::make_elem_part(1, 3, Bar02, {{1, 2}, {2, 3}});
  ASSERT_EQ(inpart_alloc(slot, PCOORD, 0, 3, 4, 1), 1);
  for (int n = 1; n <= 3; ++n) Parts[slot]->coords[0][n] = static_cast<float>(n);
  src = node_vector(slot, Rotation);
  r = result(slot, VECTOR, PER_NODE);
  ASSERT_EQ(pf_curl(slot, st(slot, src), st(slot, r)), 0);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(st(slot, r)->rn->v[3 * n], Undef_vctr[0]);
  int re = result(slot, VECTOR, PER_ELEM);
  testing::internal::CaptureStderr();
  EXPECT_NE(pf_curl(slot, st(slot, src), st(slot, re)), 0);  // nothing in the range
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Allocating T_NID for count"), std::string::npos);
  // Cx_err is global and outlives the call, so whatever the expected failure left there is cleared
  // before the next part is built.
  Cx_err = 0;
  // A structured block of bar cells: undefined at once.
  fresh();
  // Each row is first, last and step. The first direction has nodes 1 to 4, hence three cells, and
  // the other two have no extent, which is why the cells are bars.
  const int range[3][3] = {{1, 4, 1}, {1, 1, 1}, {1, 1, 1}};
  slot = corvexa_test::add_block_part(1, range, 1);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(Parts[slot]->cell_type, Bar02);
  src = node_vector(slot, Rotation);
  re = result(slot, VECTOR, PER_ELEM);
  // Unlike the unstructured bars above, the per-element call succeeds here and marks every cell
  // undefined instead of returning an error.
  ASSERT_EQ(pf_curl(slot, st(slot, src), st(slot, re)), 0);
  for (int e = 0; e < Parts[slot]->ncells; ++e) EXPECT_EQ(st(slot, re)->re->e[Bar02][e][0], Undef_vctr[0]);
  EXPECT_EQ(st(slot, re)->undef, 1);
  r = result(slot, VECTOR, PER_NODE);
  ASSERT_EQ(pf_curl(slot, st(slot, src), st(slot, r)), 0);
  for (int n = 1; n <= Parts[slot]->nnode; ++n) EXPECT_EQ(st(slot, r)->rn->v[3 * n], Undef_vctr[0]);
}

// A hexa8 and a penta6 of equal index share a face; a second hexa sits on top of the first.
// The shared face counts once for each: the first hexa's mean is that of two pairs.
TEST_F(MeshFunc, CurlMixedFaceCountedOnce) {
  std::vector<corvexa_test::Vec3> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1},
                                         {1, 1, 1}, {0, 1, 1}, {0, 0, 2}, {1, 0, 2}, {1, 1, 2}, {0, 1, 2},
                                         {2, 0, 0}, {2, 0, 1}};
  int slot = corvexa_test::make_element_part(1, Hex08, pts);
  ASSERT_GE(slot, 0);
  // The part is made for its 14 nodes. Resetting the count drops the hexa that came with it, so
  // the two hexas added next become rows 0 and 1, as the later check on the count confirms.
  Parts[slot]->ne[Hex08] = 0;
  ASSERT_TRUE(corvexa_test::add_elements(slot, Hex08, {{1, 2, 3, 4, 5, 6, 7, 8}, {5, 6, 7, 8, 9, 10, 11, 12}}));
  // The penta shares nodes 2, 3, 7 and 6 with the first hexa, and both are row 0 of their type, so
  // only the type tells them apart. Counting that face twice would give the hexa (1 + 1 + 0) / 3 =
  // 2/3 instead of 0.5.
  ASSERT_TRUE(corvexa_test::add_elements(slot, Pen06, {{2, 13, 3, 6, 14, 7}}));
  ASSERT_EQ(Parts[slot]->ne[Hex08], 2);
  int src = elem_vector(slot, Rotation);
  int r = result(slot, VECTOR, PER_ELEM);
  ASSERT_EQ(pf_curl(slot, st(slot, src), st(slot, r)), 0);
  EXPECT_NEAR(st(slot, r)->re->e[Hex08][0][2], 0.5f, 1e-5f);   // penta pair (0,0,1), top pair 0
  EXPECT_NEAR(st(slot, r)->re->e[Pen06][0][2], 1.0f, 1e-5f);
  EXPECT_NEAR(st(slot, r)->re->e[Hex08][1][2], 0.0f, 1e-5f);
}

TEST_F(MeshFunc, CurlNsidedPairsFromTheirOwnMap) {
  int slot = corvexa_test::add_mixed_part(1);
  ASSERT_GE(slot, 0);
  Parts[slot]->nsided_on = 1;
  int src = elem_vector(slot, Rotation);
  int r = result(slot, VECTOR, PER_ELEM);
  ASSERT_EQ(pf_curl(slot, st(slot, src), st(slot, r)), 0);
  // The lone n-sided element has no n-sided neighbour; the tria3 and quad4 pair.
  EXPECT_EQ(st(slot, r)->re->e[Nsided][0][0], Undef_vctr[0]);
  EXPECT_NEAR(st(slot, r)->re->e[Tri03][0][2], 1.0f, 1e-5f);
  EXPECT_NEAR(st(slot, r)->re->e[Qua04][0][2], 1.0f, 1e-5f);
}

TEST_F(MeshFunc, MaxFluidShear) {
  struct Case {
    const char* what;
    std::function<int()> make;
    int loc;
    // With viscosity 2 and strain 1 the base value is 2. At k = 1 and eps = 1 the k-epsilon term
    // 0.09 * density * k * k / eps adds 0.09, giving 2.09. For eps = 1e-17 that term must be left
    // out, or it would swamp the result. Per element, only neighbours across y contribute 2: one
    // of two gives 1, one of three gives 2/3.
    float k, eps, want;
  } cases[] = {
      {"per node", [] { return corvexa_test::make_hex_grid_part(1, 2, 2, 2); }, PER_NODE, 0, 1, 2.0f},
      {"per node, k = 1", [] { return corvexa_test::make_hex_grid_part(1, 2, 2, 2); }, PER_NODE, 1, 1, 2.09f},
      {"per node, eps tiny", [] { return corvexa_test::make_hex_grid_part(1, 2, 2, 2); }, PER_NODE, 1, 1e-17f, 2.0f},
      {"per node, quad sheet", [] { return sheet(1, 3, 2, false); }, PER_NODE, 0, 1, 2.0f},
      {"one layer", [] { return corvexa_test::make_hex_grid_part(1, 2, 2, 1); }, PER_ELEM, 0, 1, 1.0f},
      {"2x2x2", [] { return corvexa_test::make_hex_grid_part(1, 2, 2, 2); }, PER_ELEM, 0, 1, 2.0f / 3.0f},
  };
  for (const Case& c : cases) {
    fresh();
    int slot = c.make();
    int v = node_vector(slot, Shear);
    int k = scalar(slot, PER_NODE, c.k);
    int eps = scalar(slot, PER_NODE, c.eps);
    int r = result(slot, SCALAR, c.loc);
    // The -1 stands for no viscosity variable, so the constant 2 applies. The outcome is read from
    // Cx_err, not from a return value.
    pf_max_fluid_shear(r, -1, v, k, eps, 2.0f, Parts[slot], 1.0f);
    EXPECT_EQ(Cx_err, 0) << c.what;
    PART* p = Parts[slot];
    if (c.loc == PER_NODE) {
      for (int n = 1; n <= p->nnode; ++n) EXPECT_NEAR(st(slot, r)->rn->v[n], c.want, 1e-5f) << c.what << n;
    } else {
      for (int t = 0; t < DEFINED_TYPES; ++t)
        for (int e = 0; e < p->ne[t]; ++e) EXPECT_NEAR(st(slot, r)->re->e[t][e][0], c.want, 1e-5f) << c.what << e;
    }
  }
  // Inside a larger block an element has six neighbours, two along y: mu / 3.
  fresh();
  int slot = corvexa_test::make_hex_grid_part(1, 3, 3, 3);
  int v = node_vector(slot, Shear);
  int r = result(slot, SCALAR, PER_ELEM);
  pf_max_fluid_shear(r, -1, v, scalar(slot, PER_NODE, 0), scalar(slot, PER_NODE, 1), 2.0f, Parts[slot], 1.0f);
  // Element 13 is the centre of the 27, at 1 + 3 * 1 + 9 * 1. Its two neighbours across y give 2
  // each and the other four give 0, so the mean is 4 / 6.
  EXPECT_NEAR(st(slot, r)->re->e[Hex08][13][0], 2.0f / 3.0f, 1e-5f);
  // A rigid rotation has no strain.
  fresh();
  slot = corvexa_test::make_hex_grid_part(1, 2, 2, 2);
  v = node_vector(slot, Rotation);
  r = result(slot, SCALAR, PER_NODE);
  pf_max_fluid_shear(r, -1, v, scalar(slot, PER_NODE, 0), scalar(slot, PER_NODE, 1), 2.0f, Parts[slot], 1.0f);
  for (int n = 1; n <= Parts[slot]->nnode; ++n) EXPECT_NEAR(st(slot, r)->rn->v[n], 0.0f, 1e-5f);
  // A refused density: the result stays cleared, Cx_err 11 stays for the caller.
  fresh();
  slot = corvexa_test::make_hex_grid_part(1, 1, 1, 1);
  v = node_vector(slot, Shear);
  r = result(slot, SCALAR, PER_NODE);
  testing::internal::CaptureStderr();
  pf_max_fluid_shear(r, -1, v, scalar(slot, PER_NODE, 0), scalar(slot, PER_NODE, 1), 2.0f, Parts[slot], 0.0f);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Cx_err, 11);
  EXPECT_NE(err.find("Unphysical data, Density value = 0."), std::string::npos);
  // The result was filled with -7, so these zeros show that the call clears its output even when
  // it refuses the density.
  for (int n = 1; n <= Parts[slot]->nnode; ++n) EXPECT_EQ(st(slot, r)->rn->v[n], 0.0f);
  Cx_err = 0;
}

TEST_F(MeshFunc, Speed) {
  int slot = corvexa_test::add_mixed_part(1);
  ASSERT_GE(slot, 0);
  ASSERT_TRUE(corvexa_test::add_elements(slot, Bar02, {{1, 2}}));
  ASSERT_TRUE(corvexa_test::add_elements(slot, Point, {{5}}));
  int v = add_part_variable(slot, 0, VECTOR, PER_NODE, [](int, int c) { return c == 0 ? 3.0f : c == 1 ? 4.0f : 0.0f; });
  int rn = result(slot, SCALAR, PER_NODE);
  int re = result(slot, SCALAR, PER_ELEM);
  EXPECT_EQ(pf_speed(Parts[slot], v, rn), 1);
  EXPECT_EQ(pf_speed(Parts[slot], v, re), 1);
  PART* p = Parts[slot];
  for (int n = 1; n <= p->nnode; ++n) EXPECT_FLOAT_EQ(st(slot, rn)->rn->v[n], 5.0f);
  int seen = 0;
  for (int t = 0; t < DEFINED_TYPES; ++t)
    for (int e = 0; e < p->ne[t]; ++e, ++seen) EXPECT_FLOAT_EQ(st(slot, re)->re->e[t][e][0], 5.0f) << t;
  // One tria3, one quad4 and one n-sided element from the mixed part, plus the bar and the point
  // added above. The count keeps the loop from passing by visiting too few elements.
  EXPECT_EQ(seen, 5);
  // Undefined x component with the flag set.
  st(slot, v)->rn->v[3 * 2] = Undef_value;
  // The flag is set on the result variable, not on the velocity, and the call is repeated into the
  // same storage, so node 2 changes from 5 to undefined.
  Vars[rn]->undef = 1;
  pf_speed(Parts[slot], v, rn);
  EXPECT_EQ(st(slot, rn)->rn->v[2], Undef_sclr);
  EXPECT_EQ(st(slot, rn)->undef, 1);
}

TEST_F(MeshFunc, WallShear) {
  // Flat quad sheet, v = (1, 2, 3), mu = 2: 6 everywhere.
  for (int loc : {PER_NODE, PER_ELEM}) {
    fresh();
    int slot = sheet(1, 3, 2, false);
    int v = add_part_variable(slot, 0, VECTOR, PER_NODE, [](int, int c) { return static_cast<float>(c + 1); });
    int r = result(slot, SCALAR, loc);
    // The expected 6 is the viscosity 2 times 3, the component of (1, 2, 3) along the sheet normal
    // (0, 0, 1).
    EXPECT_EQ(pf_fluidshear(v, r, -1, Parts[slot], 2.0f), 0);
    PART* p = Parts[slot];
    if (loc == PER_NODE)
      for (int n = 1; n <= p->nnode; ++n) EXPECT_NEAR(st(slot, r)->rn->v[n], 6.0f, 1e-5f);
    else
      for (int e = 0; e < p->ne[Qua04]; ++e) EXPECT_NEAR(st(slot, r)->re->e[Qua04][e][0], 6.0f, 1e-5f);
    // Viscosity as a field.
    int mu = scalar(slot, loc, 2.0f);
    int r2 = result(slot, SCALAR, loc);
    // The constant passed here is 0, so a result of 6 can only come from the viscosity field.
    EXPECT_EQ(pf_fluidshear(v, r2, mu, Parts[slot], 0.0f), 0);
    if (loc == PER_NODE) {
      EXPECT_NEAR(st(slot, r2)->rn->v[1], 6.0f, 1e-5f);
    } else {
      EXPECT_NEAR(st(slot, r2)->re->e[Qua04][0][0], 6.0f, 1e-5f);
    }
  }
  // A node on no surface element, and a node between opposite normals: 0.
  fresh();
  int slot = corvexa_test::make_elem_part(1, 7, Qua04, {{1, 2, 3, 4}, {2, 5, 6, 3}});
  ASSERT_EQ(inpart_alloc(slot, PCOORD, 0, 3, 8, 1), 1);
  const float xy[7][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0}, {2, 1}, {3, 3}};
  for (int n = 1; n <= 7; ++n) {
    Parts[slot]->coords[0][n] = xy[n - 1][0];
    Parts[slot]->coords[1][n] = xy[n - 1][1];
  }
  // The second quad's order is reversed: its normal is (0, 0, -1).
  int32_t* row = Parts[slot]->ele_con[Qua04][1];
  // Nodes 2, 3, 6, 5 lie at (1, 0), (1, 1), (2, 1), (2, 0), which is clockwise seen from +z. Nodes
  // 2 and 3 now sit between two opposite normals that cancel, while node 1 keeps the first quad's
  // normal alone.
  row[0] = 2, row[1] = 3, row[2] = 6, row[3] = 5;
  ASSERT_TRUE(corvexa_test::add_elements(slot, Bar02, {{6, 7}}));
  set_twod(slot);
  int v = add_part_variable(slot, 0, VECTOR, PER_NODE, [](int, int c) { return static_cast<float>(c + 1); });
  int r = result(slot, SCALAR, PER_NODE);
  EXPECT_EQ(pf_fluidshear(v, r, -1, Parts[slot], 2.0f), 0);
  EXPECT_NEAR(st(slot, r)->rn->v[1], 6.0f, 1e-5f);
  EXPECT_EQ(st(slot, r)->rn->v[2], 0.0f);
  EXPECT_EQ(st(slot, r)->rn->v[7], 0.0f);
  // Per element the bar is undefined rather than stale.
  int re = result(slot, SCALAR, PER_ELEM);
  EXPECT_EQ(pf_fluidshear(v, re, -1, Parts[slot], 2.0f), 0);
  EXPECT_EQ(st(slot, re)->re->e[Bar02][0][0], Undef_sclr);
  // The reversed normal would give 2 * -3 = -6, so the positive 6 shows that the sign of the
  // normal does not reach the result.
  EXPECT_NEAR(st(slot, re)->re->e[Qua04][1][0], 6.0f, 1e-5f);
  // An undefined viscosity node gives Undef_sclr.
  int mu = scalar(slot, PER_NODE, 2.0f);
  st(slot, mu)->rn->v[1] = Undef_value;
  int ru = result(slot, SCALAR, PER_NODE);
  Vars[ru]->undef = 1;
  EXPECT_EQ(pf_fluidshear(v, ru, mu, Parts[slot], 0.0f), 0);
  EXPECT_EQ(st(slot, ru)->rn->v[1], Undef_sclr);
  // Node 4 lies on the same quad as node 1 but keeps its value: an undefined viscosity affects its
  // own node and does not spread through the element.
  EXPECT_NEAR(st(slot, ru)->rn->v[4], 6.0f, 1e-5f);
  // Negative viscosity: the constant and per-node texts with a full stop, the element scan without.
  struct Refusal {
    int loc;
    bool field;
    const char* detail;
  } refusals[] = {{PER_NODE, false, "Viscosity < 0.:"}, {PER_NODE, true, "Viscosity < 0.:"},
                  {PER_ELEM, true, "Viscosity < 0:"}};
  for (const Refusal& f : refusals) {
    // Without a field the variable number is -1, so the negative constant passed to the call is
    // what gets refused.
    int m = f.field ? scalar(slot, f.loc, -1.0f) : -1;
    int rr = result(slot, SCALAR, f.loc);
    Cx_err = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(pf_fluidshear(v, rr, m, Parts[slot], -1.0f), 11);
    std::string err = testing::internal::GetCapturedStderr();
    // The colon is part of the searched text, so "0.:" and "0:" cannot match each other and each
    // case proves which check refused.
    EXPECT_NE(err.find(f.detail), std::string::npos) << err;
    Cx_err = 0;
  }
  // A 3D part: 5 and nothing written.
  fresh();
  slot = corvexa_test::make_hex_grid_part(1, 1, 1, 1);
  set_twod(slot);
  v = node_vector(slot, Uniform);
  r = result(slot, SCALAR, PER_NODE);
  EXPECT_EQ(pf_fluidshear(v, r, -1, Parts[slot], 2.0f), 5);
  EXPECT_EQ(st(slot, r)->rn->v[1], -7.0f);
}

// Structured blocks: hexa8 cells per node and per element through the face neighbours.
TEST_F(MeshFunc, StructuredBlocks) {
  const int range[3][3] = {{1, 3, 1}, {1, 3, 1}, {1, 3, 1}};  // 2 x 2 x 2 cells
  int slot = corvexa_test::add_block_part(1, range, 1);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(Parts[slot]->cell_type, Hex08);
  int src = node_vector(slot, Rotation);
  int r = result(slot, VECTOR, PER_NODE);
  ASSERT_EQ(pf_curl(slot, st(slot, src), st(slot, r)), 0);
  expect_vectors(slot, st(slot, r), PER_NODE, 0, 0, 2, "structured per node");
  int re = result(slot, VECTOR, PER_ELEM);
  ASSERT_EQ(pf_curl(slot, st(slot, src), st(slot, re)), 0);
  // The same 2/3 as for the unstructured 2x2x2 mesh: every cell has one neighbour in each
  // direction, and the one across z adds 0 to the mean.
  for (int e = 0; e < Parts[slot]->ncells; ++e) EXPECT_NEAR(st(slot, re)->re->e[Hex08][e][2], 2.0f / 3.0f, 1e-5f);
  int vel = node_vector(slot, Shear);
  int ms = result(slot, SCALAR, PER_ELEM);
  pf_max_fluid_shear(ms, -1, vel, scalar(slot, PER_NODE, 0), scalar(slot, PER_NODE, 1), 2.0f, Parts[slot], 1.0f);
  EXPECT_EQ(Cx_err, 0);
  // Of each cell's three neighbours only the one across y sees a velocity change, so the mean is
  // (0 + 2 + 0) / 3.
  for (int e = 0; e < Parts[slot]->ncells; ++e) EXPECT_NEAR(st(slot, ms)->re->e[Hex08][e][0], 2.0f / 3.0f, 1e-5f);
}

// With n-sided elements the per-element maximum shear covers them only; the other surface rows
// become undefined rather than stale.
TEST_F(MeshFunc, MaxShearNsidedPart) {
  int slot = corvexa_test::add_mixed_part(1);
  ASSERT_GE(slot, 0);
  Parts[slot]->nsided_on = 1;
  int vel = node_vector(slot, Shear);
  int ms = result(slot, SCALAR, PER_ELEM);
  pf_max_fluid_shear(ms, -1, vel, scalar(slot, PER_NODE, 0), scalar(slot, PER_NODE, 1), 2.0f, Parts[slot], 1.0f);
  // No element gets a value in this part, yet Cx_err stays 0: having no neighbour counts as
  // undefined, not as a failure.
  EXPECT_EQ(Cx_err, 0);
  EXPECT_EQ(st(slot, ms)->re->e[Tri03][0][0], Undef_sclr);
  EXPECT_EQ(st(slot, ms)->re->e[Qua04][0][0], Undef_sclr);
  EXPECT_EQ(st(slot, ms)->re->e[Nsided][0][0], Undef_sclr) << "no n-sided neighbour";
  EXPECT_EQ(st(slot, ms)->undef, 1);
}

}  // namespace
