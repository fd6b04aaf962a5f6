// Gradient and divergence workers on in-process meshes with linear fields.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "blockmesh.h"
#include "calc/pfunc.h"
#include "calcfixture.h"
#include "elemfixture.h"
#include "hexgrid.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/partdims.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/smooth.h"

namespace {

using corvexa_test::add_part_variable;
using Vec = std::array<double, 3>;
using Scalar = std::function<double(double, double, double)>;
using VecField = std::function<Vec(double, double, double)>;

// Builds meshes and fields in process, runs the gradient, divergence, normal and offset workers on
// them and compares with exact answers. A test makes a part, fills source variables through scalar
// or vector, and prepares a target with result. pf_grad and pf_div take the storage that st
// returns for a slot and variable, while pf_offset_variable takes variable indices. The fields are
// mostly linear, since their slope is the same everywhere and the wanted values follow by hand.
class GradFunc : public corvexa_test::WorkerTest {
 protected:
  static PVAR* st(int slot, int v) { return Parts[slot]->va[v]; }
  // The mean over the Conmany[t] nodes of the row, so midside nodes of quadratic types count as
  // well. ele_con holds one-based node numbers that index coords directly. A unit quad at the
  // origin gives (0.5, 0.5, 0), each corner adding a quarter of its coordinates.
  static Vec centroid(int slot, int t, int e) {
    PART* p = Parts[slot];
    Vec c{0, 0, 0};
    for (int i = 0; i < Conmany[t]; ++i)
      for (int d = 0; d < 3; ++d) c[d] += p->coords[d][p->ele_con[t][e][i]] / Conmany[t];
    return c;
  }
  // A scalar at the node coordinates (per node) or the element centroids (per element).
  static int scalar(int slot, int loc, const Scalar& f) {
    PART* p = Parts[slot];
    int v = add_part_variable(slot, 0, SCALAR, loc, [=](int n, int) {
      return loc == PER_NODE ? static_cast<float>(f(p->coords[0][n], p->coords[1][n], p->coords[2][n])) : 0.0f;
    });
    if (loc == PER_ELEM)
      for (int t = Tri03; t <= Hex20; ++t)
        for (int e = 0; e < p->ne[t]; ++e) {
          Vec c = centroid(slot, t, e);
          st(slot, v)->re->e[t][e][0] = static_cast<float>(f(c[0], c[1], c[2]));
        }
    return v;
  }
  static int vector(int slot, int loc, const VecField& f) {
    PART* p = Parts[slot];
    int v = add_part_variable(slot, 0, VECTOR, loc, [=](int n, int c) {
      return loc == PER_NODE ? static_cast<float>(f(p->coords[0][n], p->coords[1][n], p->coords[2][n])[c]) : 0.0f;
    });
    if (loc == PER_ELEM)
      for (int t = Tri03; t <= Hex20; ++t)
        for (int e = 0; e < p->ne[t]; ++e) {
          Vec c = centroid(slot, t, e);
          Vec val = f(c[0], c[1], c[2]);
          for (int d = 0; d < 3; ++d) st(slot, v)->re->e[t][e][d] = static_cast<float>(val[d]);
        }
    return v;
  }
  // The target starts at -7, which no test expects as a computed value, so entries a worker left
  // alone can be told apart. The variable's undef flag is cleared, so a flag found set afterwards
  // came from the worker.
  static int result(int slot, int type, int loc) {
    int v = add_part_variable(slot, 0, type, loc, [](int, int) { return -7.0f; });
    Vars[v]->undef = 0;
    return v;
  }
};

const Scalar Linear = [](double x, double y, double z) { return 2 * x + 3 * y - z; };
const VecField Position = [](double x, double y, double z) { return Vec{x, y, z}; };

void expect_node_vectors(int slot, PVAR* r, Vec want, const char* what, double tol = 1e-5) {
  for (int n = 1; n <= Parts[slot]->nnode; ++n)
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(r->rn->v[3 * n + d], want[d], tol) << what << " node " << n << " axis " << d;
}

// Exact comparison fits here because the undefined marker is stored as such, not computed. One
// differing component is enough to count the vector as defined.
bool is_undef_vector(const float* v) { return v[0] == Undef_vctr[0] && v[1] == Undef_vctr[1] && v[2] == Undef_vctr[2]; }

// nx x ny unit quads in z = 0, one extra node at (-1, 0, 0) joined to node 1 by a bar2.
int sheet_with_bar(int nx, int ny) {
  std::vector<std::vector<int>> rows;
  // Numbers run along x first, starting at 1: with nx = 3, node(2, 1) is 1 + 2 + 4 = 7.
  auto node = [&](int i, int j) { return 1 + i + (nx + 1) * j; };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) rows.push_back({node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)});
  const int grid = (nx + 1) * (ny + 1);
  int slot = corvexa_test::make_elem_part(1, grid + 1, Qua04, rows);
  // Coordinates are indexed by one-based node number, so grid + 1 nodes need grid + 2 entries: a 3
  // x 2 sheet has 12 grid nodes, 13 with the bar's end, and 14 entries.
  if (slot < 0 || inpart_alloc(slot, PCOORD, 0, 3, grid + 2, 1) != 1) return -1;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) {
      Parts[slot]->coords[0][node(i, j)] = static_cast<float>(i);
      Parts[slot]->coords[1][node(i, j)] = static_cast<float>(j);
      Parts[slot]->coords[2][node(i, j)] = 0.0f;
    }
  Parts[slot]->coords[0][grid + 1] = -1.0f;
  Parts[slot]->coords[1][grid + 1] = Parts[slot]->coords[2][grid + 1] = 0.0f;
  if (!corvexa_test::add_elements(slot, Bar02, {{grid + 1, 1}})) return -1;
  set_twod(slot);
  return slot;
}

TEST_F(GradFunc, PerNodeExactOnLinearFields) {
  for (int type : {Tet04, Hex08, Hex20}) {
    fresh();
    int slot = corvexa_test::make_block_mesh(1, type, 3, 3, 3);
    ASSERT_GE(slot, 0) << type;
    int s = scalar(slot, PER_NODE, Linear);
    int g = result(slot, VECTOR, PER_NODE);
    ASSERT_EQ(pf_grad(slot, 0, st(slot, s), st(slot, g)), 0) << type;
    expect_node_vectors(slot, st(slot, g), {2, 3, -1}, "gradient");
    EXPECT_EQ(st(slot, g)->defined, 1);
    EXPECT_EQ(st(slot, g)->undef, 0);
    // The magnitude of a vector that keeps one sign is as linear as its component.
    int m = vector(slot, PER_NODE, [](double x, double y, double z) { return Vec{0, 2 * x + 3 * y - z + 10, 0}; });
    int gm = result(slot, VECTOR, PER_NODE);
    ASSERT_EQ(pf_grad(slot, 1, st(slot, m), st(slot, gm)), 0);
    expect_node_vectors(slot, st(slot, gm), {2, 3, -1}, "gradient of the magnitude", 2e-5);
    int x = vector(slot, PER_NODE, Position);
    int dv = result(slot, SCALAR, PER_NODE);
    ASSERT_EQ(pf_div(slot, st(slot, x), st(slot, dv)), 0);
    for (int n = 1; n <= Parts[slot]->nnode; ++n) EXPECT_NEAR(st(slot, dv)->rn->v[n], 3.0, 1e-5) << type << " node " << n;
    // Twice on the same storage: the same values.
    ASSERT_EQ(pf_grad(slot, 0, st(slot, s), st(slot, g)), 0);
    expect_node_vectors(slot, st(slot, g), {2, 3, -1}, "second gradient");
  }
}

TEST_F(GradFunc, PerNodeOnSurfacesAndLines) {
  int slot = sheet_with_bar(3, 2);
  ASSERT_GE(slot, 0);
  int x = scalar(slot, PER_NODE, [](double x, double, double) { return x; });
  int g = result(slot, VECTOR, PER_NODE);
  ASSERT_EQ(pf_grad(slot, 0, st(slot, x), st(slot, g)), 0);
  // The bar's far end is the last node, number 13 here, and belongs to no quad. Bars give no
  // gradient, so it ends up undefined, while node 1, which the bar shares with a quad, keeps the
  // quad's value.
  const int bar_node = Parts[slot]->nnode;
  for (int n = 1; n < bar_node; ++n) {
    EXPECT_NEAR(st(slot, g)->rn->v[3 * n], 1.0, 1e-5) << n;
    EXPECT_NEAR(st(slot, g)->rn->v[3 * n + 1], 0.0, 1e-5) << n;
    EXPECT_NEAR(st(slot, g)->rn->v[3 * n + 2], 0.0, 1e-5) << n;
  }
  EXPECT_TRUE(is_undef_vector(st(slot, g)->rn->v + 3 * bar_node));
  EXPECT_EQ(st(slot, g)->undef, 1);
  int c = scalar(slot, PER_NODE, [](double, double, double) { return 4.5; });
  int gc = result(slot, VECTOR, PER_NODE);
  ASSERT_EQ(pf_grad(slot, 0, st(slot, c), st(slot, gc)), 0);
  for (int n = 1; n < bar_node; ++n)
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(st(slot, gc)->rn->v[3 * n + d], 0.0, 1e-6);
}

TEST_F(GradFunc, PerNodeUndefinedAndDegenerate) {
  // Node 1 undefined: the first hexa contributes to none of its nodes; node 1 belongs to it alone.
  int slot = corvexa_test::make_hex_grid_part(1, 2, 1, 1);
  int s = scalar(slot, PER_NODE, Linear);
  st(slot, s)->rn->v[1] = Undef_value;
  st(slot, s)->undef = 1;
  int g = result(slot, VECTOR, PER_NODE);
  ASSERT_EQ(pf_grad(slot, 0, st(slot, s), st(slot, g)), 0);
  EXPECT_TRUE(is_undef_vector(st(slot, g)->rn->v + 3 * 1));
  EXPECT_EQ(st(slot, g)->undef, 1);
  const int far = corvexa_test::hex_grid_node(2, 1, 2, 0, 0);
  EXPECT_NEAR(st(slot, g)->rn->v[3 * far], 2.0, 1e-5);
  // Node 2 is shared: it keeps the second hexa's exact value alone.
  EXPECT_NEAR(st(slot, g)->rn->v[3 * 2 + 1], 3.0, 1e-5);
  // Every source value undefined: every result value undefined.
  for (int n = 1; n <= Parts[slot]->nnode; ++n) st(slot, s)->rn->v[n] = Undef_value;
  ASSERT_EQ(pf_grad(slot, 0, st(slot, s), st(slot, g)), 0);
  for (int n = 1; n <= Parts[slot]->nnode; ++n) EXPECT_TRUE(is_undef_vector(st(slot, g)->rn->v + 3 * n)) << n;

  // A collapsed hexa on the top face of a block adds nothing to the block's exact gradient.
  fresh();
  slot = corvexa_test::make_hex_grid_part(1, 2, 2, 1);
  auto top = [](int i, int j) { return corvexa_test::hex_grid_node(2, 2, i, j, 1); };
  // The four lower nodes are repeated as the upper face, which leaves the hexa without thickness
  // or volume. It shares its nodes with proper cells, so a contribution from its singular mapping
  // would spoil their exact values.
  ASSERT_TRUE(corvexa_test::add_elements(
      slot, Hex08, {{top(0, 0), top(1, 0), top(1, 1), top(0, 1), top(0, 0), top(1, 0), top(1, 1), top(0, 1)}}));
  s = scalar(slot, PER_NODE, Linear);
  g = result(slot, VECTOR, PER_NODE);
  ASSERT_EQ(pf_grad(slot, 0, st(slot, s), st(slot, g)), 0);
  expect_node_vectors(slot, st(slot, g), {2, 3, -1}, "block with a collapsed hexa");
  int x = vector(slot, PER_NODE, Position);
  int dv = result(slot, SCALAR, PER_NODE);
  ASSERT_EQ(pf_div(slot, st(slot, x), st(slot, dv)), 0);
  for (int n = 1; n <= Parts[slot]->nnode; ++n) EXPECT_NEAR(st(slot, dv)->rn->v[n], 3.0, 1e-5) << n;
}

TEST_F(GradFunc, RefusedSelectorWritesNothing) {
  int slot = corvexa_test::make_hex_grid_part(1, 1, 1, 1);
  int s = vector(slot, PER_NODE, Position);
  int g = result(slot, VECTOR, PER_NODE);
  // The refusal is reported both as the return value and in Cx_err, and the target is not touched:
  // the -7 filling and defined = 0 survive.
  EXPECT_EQ(pf_grad(slot, 2, st(slot, s), st(slot, g)), CXE_CONDITION);
  EXPECT_EQ(Cx_err, CXE_CONDITION);
  for (int n = 1; n <= Parts[slot]->nnode; ++n) EXPECT_EQ(st(slot, g)->rn->v[3 * n], -7.0f);
  EXPECT_EQ(st(slot, g)->defined, 0);
  Cx_err = 0;
}

TEST_F(GradFunc, PerElementAxisMeans) {
  // Cells are unit cubes, so the centroids of face neighbours lie 1 apart and the difference of
  // their values is the slope itself: for 2x + 3y - z, two cells adjacent in y differ by 3.
  int slot = corvexa_test::make_block_mesh(1, Hex08, 3, 3, 3);
  ASSERT_GE(slot, 0);
  PART* p = Parts[slot];
  struct Case {
    const char* what;
    Scalar f;
    Vec want;
  } cases[] = {
      {"x", [](double x, double, double) { return x; }, {1, 0, 0}},
      {"2x + 3y - z", Linear, {2, 3, -1}},
      {"constant", [](double, double, double) { return 7.0; }, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    int s = scalar(slot, PER_ELEM, c.f);
    int g = result(slot, VECTOR, PER_ELEM);
    ASSERT_EQ(pf_grad(slot, 0, st(slot, s), st(slot, g)), 0) << c.what;
    for (int e = 0; e < p->ne[Hex08]; ++e)
      for (int d = 0; d < 3; ++d) EXPECT_NEAR(st(slot, g)->re->e[Hex08][e][d], c.want[d], 1e-5) << c.what << " " << e;
  }
  int x = vector(slot, PER_ELEM, Position);
  int dv = result(slot, SCALAR, PER_ELEM);
  ASSERT_EQ(pf_div(slot, st(slot, x), st(slot, dv)), 0);
  for (int e = 0; e < p->ne[Hex08]; ++e) EXPECT_NEAR(st(slot, dv)->re->e[Hex08][e][0], 3.0, 1e-5) << e;
  // The per-element gradient of per-node values uses the element means.
  int sn = scalar(slot, PER_NODE, Linear);
  // Node values feed an element result here. The mean of a linear field over a cube's corners
  // equals the field at its centroid, so the same slopes are expected.
  int gn = result(slot, VECTOR, PER_ELEM);
  ASSERT_EQ(pf_grad(slot, 0, st(slot, sn), st(slot, gn)), 0);
  for (int e = 0; e < p->ne[Hex08]; ++e) EXPECT_NEAR(st(slot, gn)->re->e[Hex08][e][1], 3.0, 1e-5) << e;
}

TEST_F(GradFunc, PerElementUndefined) {
  // An undefined element is undefined; its neighbours still use their other neighbours.
  int slot = corvexa_test::make_hex_grid_part(1, 3, 1, 1);
  int s = scalar(slot, PER_ELEM, [](double x, double, double) { return x; });
  st(slot, s)->re->e[Hex08][0][0] = Undef_value;
  st(slot, s)->undef = 1;
  int g = result(slot, VECTOR, PER_ELEM);
  ASSERT_EQ(pf_grad(slot, 0, st(slot, s), st(slot, g)), 0);
  EXPECT_TRUE(is_undef_vector(st(slot, g)->re->e[Hex08][0]));
  EXPECT_NEAR(st(slot, g)->re->e[Hex08][1][0], 1.0, 1e-5);
  EXPECT_EQ(st(slot, g)->undef, 1);
  int x = vector(slot, PER_ELEM, Position);
  // One undefined component, here x of cell 2, makes that cell's divergence undefined. The row of
  // three cells has neighbours in x alone, so y and z add nothing and cell 1 gets 1, not 3.
  st(slot, x)->re->e[Hex08][2][0] = Undef_value;
  int dv = result(slot, SCALAR, PER_ELEM);
  ASSERT_EQ(pf_div(slot, st(slot, x), st(slot, dv)), 0);
  EXPECT_EQ(st(slot, dv)->re->e[Hex08][2][0], Undef_sclr);
  EXPECT_NEAR(st(slot, dv)->re->e[Hex08][1][0], 1.0, 1e-5);  // only the x neighbour 0 is left

  // One element alone has no neighbour; a bar is undefined.
  fresh();
  slot = sheet_with_bar(1, 1);
  s = scalar(slot, PER_ELEM, [](double x, double, double) { return x; });
  g = result(slot, VECTOR, PER_ELEM);
  ASSERT_EQ(pf_grad(slot, 0, st(slot, s), st(slot, g)), 0);
  EXPECT_TRUE(is_undef_vector(st(slot, g)->re->e[Qua04][0]));
  EXPECT_TRUE(is_undef_vector(st(slot, g)->re->e[Bar02][0]));
  EXPECT_EQ(st(slot, g)->undef, 1);
}

}  // namespace

namespace {

// Quads in z = 0, counter-clockwise from +z, with a collinear tria3, a bar2 and a hexa8 beside.
int mixed_surface() {
  std::vector<std::vector<int>> quads = {{1, 2, 3, 4}, {2, 5, 6, 3}};
  int slot = corvexa_test::make_elem_part(1, 14, Qua04, quads);
  if (slot < 0 || inpart_alloc(slot, PCOORD, 0, 3, 15, 1) != 1) return -1;
  // Row n - 1 holds node n. Nodes 1 to 7 lie in z = 0, and nodes 8 to 14 form the separate hexa
  // above, whose last corner repeats node 11.
  const float xyz[14][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}, {3, 0, 0},
                            {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0, 0, 2}, {1, 0, 2}, {1, 1, 2}};
  for (int n = 1; n <= 14; ++n)
    for (int d = 0; d < 3; ++d) Parts[slot]->coords[d][n] = xyz[n - 1][d];
  // Nodes 1, 2 and 7 have x = 0, 1 and 3 on one line, so the tria3's edges have a zero cross
  // product and it has no normal.
  if (!corvexa_test::add_elements(slot, Tri03, {{1, 2, 7}}) || !corvexa_test::add_elements(slot, Bar02, {{1, 7}}) ||
      !corvexa_test::add_elements(slot, Hex08, {{8, 9, 10, 11, 12, 13, 14, 11}}))
    return -1;
  return slot;
}

TEST_F(GradFunc, ElementNormals) {
  int slot = mixed_surface();
  ASSERT_GE(slot, 0);
  int v = result(slot, VECTOR, PER_ELEM);
  compute_part_elem_normals(v, Parts[slot], slot);
  PVAR* r = st(slot, v);
  for (int e = 0; e < 2; ++e) {
    EXPECT_NEAR(r->re->e[Qua04][e][0], 0.0f, 1e-6f) << e;
    EXPECT_NEAR(r->re->e[Qua04][e][1], 0.0f, 1e-6f) << e;
    EXPECT_NEAR(r->re->e[Qua04][e][2], 1.0f, 1e-6f) << e;
  }
  EXPECT_TRUE(is_undef_vector(r->re->e[Tri03][0]));
  // A single element without a normal raises the flag on the part's storage and on the variable,
  // though the result still counts as defined.
  EXPECT_EQ(r->undef, 1);
  EXPECT_EQ(r->defined, 1);
  EXPECT_EQ(Vars[v]->undef, 1);
  for (int d = 0; d < 3; ++d) {
    EXPECT_EQ(r->re->e[Bar02][0][d], -7.0f);
    EXPECT_EQ(r->re->e[Hex08][0][d], -7.0f);
  }
}

}  // namespace

namespace {

TEST_F(GradFunc, OffsetValuesFromTheSurface) {
  int surface = corvexa_test::make_top_surface(2, 3, 3, 3.0f);
  ASSERT_GE(surface, 0);
  int r = result(surface, SCALAR, PER_NODE);
  // No volume part in the model: 5 and nothing written.
  int lone = scalar(surface, PER_NODE, Linear);
  EXPECT_EQ(pf_offset_variable(Parts[surface], lone, 0.5f, r), 5);
  for (int n = 1; n <= 16; ++n) EXPECT_EQ(st(surface, r)->rn->v[n], -7.0f);

  int block = corvexa_test::make_block_mesh(1, Hex08, 3, 3, 3);
  ASSERT_GE(block, 0);
  ASSERT_EQ(Parts[block]->twod, 0);
  int s = scalar(block, PER_NODE, Linear);
  // The first moved point lies above the block: the direction turns and every node is found
  // 0.5 inside, where the interpolation of the linear field is exact.
  EXPECT_EQ(pf_offset_variable(Parts[surface], s, 0.5f, r), 0);
  PART* p = Parts[surface];
  for (int n = 1; n <= 16; ++n)
    EXPECT_NEAR(st(surface, r)->rn->v[n], 2 * p->coords[0][n] + 3 * p->coords[1][n] - 2.5f, 1e-4) << n;
  EXPECT_EQ(st(surface, r)->defined, 1);
  // Beyond the block's thickness nothing is found and the values stay.
  for (int n = 1; n <= 16; ++n) st(surface, r)->rn->v[n] = -7.0f;
  // The block is 3 thick, so an offset of 4 leads out of the far side. Finding no point is still a
  // success: the call returns 0, in contrast to the 5 for a model without a volume part.
  EXPECT_EQ(pf_offset_variable(Parts[surface], s, 4.0f, r), 0);
  for (int n = 1; n <= 16; ++n) EXPECT_EQ(st(surface, r)->rn->v[n], -7.0f) << n;
}

TEST_F(GradFunc, OffsetValuesOnAVolumeBorder) {
  // 3 x 3 x 3 right-handed hexa8 cells: each border node moves 0.5 along its mean face normal
  // turned into the block, where the linear field is interpolated exactly; interior nodes stay.
  // The quad8 faces of a hexa20 block are not walked.
  struct Case {
    int type;
    bool walked;
  } cases[] = {{Hex08, true}, {Hex20, false}};
  for (const Case& c : cases) {
    // SetUp and TearDown are called by hand around each case, so the second block is not built
    // beside the first.
    SetUp();
    int block = corvexa_test::make_block_mesh(1, c.type, 3, 3, 3);
    ASSERT_GE(block, 0);
    PART* p = Parts[block];
    int s = scalar(block, PER_NODE, Linear);
    int r = result(block, SCALAR, PER_NODE);
    EXPECT_EQ(pf_offset_variable(p, s, 0.5f, r), 0);
    smooth_end();
    int border = 0;
    for (int n = 1; n <= p->nnode; ++n) {
      double o[3], len = 0;
      for (int d = 0; d < 3; ++d) {
        float x = p->coords[d][n];
        // The outward direction is read off the position: -1 on a low face, 1 on a high face, 0
        // between. Exact comparison works because the border coordinates 0 and 3 are exact in
        // float. Corner (3, 3, 3) collects (1, 1, 1) with len = 3, the sum of its three face
        // normals.
        o[d] = x == 0.0f ? -1.0 : x == 3.0f ? 1.0 : 0.0;
        len += o[d] * o[d];
      }
      float got = st(block, r)->rn->v[n];
      if (len == 0 || !c.walked) {
        EXPECT_EQ(got, -7.0f) << "interior node " << n;
        continue;
      }
      ++border;
      double q[3];
      // Dividing by sqrt(len) makes the step 0.5 long in whichever direction. Corner (3, 3, 3)
      // moves to about 2.711 on each axis and gets about 10.845; face node (3, 1, 1) moves to
      // (2.5, 1, 1) and gets 7.
      for (int d = 0; d < 3; ++d) q[d] = p->coords[d][n] - 0.5 * o[d] / std::sqrt(len);
      EXPECT_NEAR(got, Linear(q[0], q[1], q[2]), 1e-4) << "type " << c.type << " node " << n;
    }
    if (c.walked) {
      // A block of 4 x 4 x 4 nodes has 2 x 2 x 2 inside, which leaves 56 on the border. The count
      // shows that the value check above really covered them.
      EXPECT_EQ(border, 64 - 8);
    }
    // A source the block does not hold writes nothing.
    int elsewhere = add_part_variable(corvexa_test::make_top_surface(2, 3, 3, 3.0f), 0, SCALAR, PER_NODE,
                                      [](int, int) { return 1.0f; });
    for (int n = 1; n <= p->nnode; ++n) st(block, r)->rn->v[n] = -7.0f;
    EXPECT_EQ(pf_offset_variable(p, elsewhere, 0.5f, r), 0);
    smooth_end();
    for (int n = 1; n <= p->nnode; ++n) EXPECT_EQ(st(block, r)->rn->v[n], -7.0f);
    TearDown();
  }
}

// The function returns 1 with a unit normal that follows the right-hand order of the points, or -1
// with the normal left as it was. Collinear leading points are no failure if a later one leaves
// the line: in the second case (1, 0, 0) crossed with (0, 0, 1) gives (0, -1, 0).
TEST_F(GradFunc, PlaneNormal) {
  struct Case {
    const char* what;
    std::vector<std::array<float, 3>> pts;
    int want;
    std::array<float, 3> normal;
  } cases[] = {
      {"counter-clockwise square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1, {0, 0, 1}},
      {"first triple collinear", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 0, 1}}, 1, {0, -1, 0}},
      {"all on one line", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, -1, {9, 9, 9}},
      {"legs of 0.001", {{0, 0, 0}, {0.001f, 0, 0}, {0, 0.001f, 0}}, -1, {9, 9, 9}},
      {"two points", {{0, 0, 0}, {1, 0, 0}}, -1, {9, 9, 9}},
  };
  for (const Case& c : cases) {
    float xyz[3][21] = {};
    for (size_t k = 0; k < c.pts.size(); ++k)
      for (int a = 0; a < 3; ++a) xyz[a][k] = c.pts[k][a];
    // The 9s are not a unit vector, so a failing call that wrote a normal would be noticed. Legs
    // of 0.001 fail although the points are not collinear: their cross product is just 0.001 *
    // 0.001 = 1e-6 long.
    float n[3] = {9, 9, 9};
    EXPECT_EQ(get_plane_normal(static_cast<int>(c.pts.size()), xyz, n), c.want) << c.what;
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(n[a], c.normal[a], 1e-6f) << c.what;
  }
}

}  // namespace
