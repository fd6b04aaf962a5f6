// The border integral of the viscous normal stress on part fixtures: the border rules of every
// face and edge type in both modes, the viscosity and undefined-value cases, the plane normal,
// and the borrowed pressure and velocity storage coming back bitwise on every return.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "calc/pfunc.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "support/blockmesh.h"
#include "support/borderfixture.h"
#include "support/elemfixture.h"

using namespace corvexa_test;

namespace {

class BorderIntegral : public ElementTest {};

using Maker = std::function<int()>;

struct Mesh {
  const char* name;
  Maker make;
  float measure;  // border area or length
};

int quad8_square() {
  return make_element_part(1, Qua08,
                           {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0, 0}, {1, 0.5, 0}, {0.5, 1, 0}, {0, 0.5, 0}});
}

const std::vector<Mesh>& meshes() {
  static const std::vector<Mesh> m = {
      {"hexa8", [] { return make_block_mesh(1, Hex08, 1, 1, 1); }, 6},
      {"tetra4", [] { return make_block_mesh(1, Tet04, 1, 1, 1); }, 6},
      {"tetra10", [] { return make_block_mesh(1, Tet10, 1, 1, 1); }, 6},
      {"hexa20", [] { return make_block_mesh(1, Hex20, 1, 1, 1); }, 6},
      {"penta6 and pyramids", [] { return make_solid_mix_part(1, 1, 1, 2); }, 10},
      {"quad4 square", [] { return make_top_surface(1, 1, 1, 0.0f); }, 4},
      {"quad8 square", quad8_square, 4},
  };
  return m;
}

int var_on(int slot, int type, int loc, const ValueFn& fn) {
  int v = add_part_variable(slot, 0, type, loc, fn);
  if (v > 0) Vars[v]->active = 1;
  return v;
}

// A result variable whose has-undefined flag gates the undefined tests.
int result_var(int slot, bool undef) {
  int v = var_on(slot, SCALAR, PER_NODE, [](int, int) { return 0.0f; });
  Vars[v]->undef = undef ? 1 : 0;
  return v;
}

// Every float of a storage record, nodes first then each type's rows.
std::vector<uint32_t> storage_bits(int slot, int v) {
  const PART* p = Parts[slot];
  const PVAR* s = p->va[v];
  const int nf = var_type_floats(Vars[v]->type);
  std::vector<uint32_t> out;
  auto put = [&](float x) {
    uint32_t b;
    memcpy(&b, &x, 4);
    out.push_back(b);
  };
  if (s->rn)
    for (int i = 0; i < nf * (p->nnode + 1); ++i) put(s->rn->v[i]);
  if (s->re)
    for (int t = 0; t < DEFINED_TYPES; ++t)
      for (int e = 0; e < p->ne[t] && s->re->e[t]; ++e)
        for (int c = 0; c < nf; ++c) put(s->re->e[t][e][c]);
  out.push_back(static_cast<uint32_t>(s->defined));
  out.push_back(static_cast<uint32_t>(s->undef));
  return out;
}

struct NormRun {
  int status;
  float value;
};
NormRun normc(int slot, int result, int p, int mu, int u, float mu_const) {
  float out = 99.0f;
  int st = pf_normc(Parts[slot], result, p, mu, u, mu_const, &out);
  return {st, out};
}

}  // namespace

TEST_F(BorderIntegral, UniformPressureAtRestOnEveryBorderType) {
  for (const Mesh& m : meshes()) {
    for (int loc : {PER_NODE, PER_ELEM}) {
      SCOPED_TRACE(std::string(m.name) + (loc == PER_NODE ? " per node" : " per element"));
      TearDown();
      SetUp();
      int slot = m.make();
      ASSERT_GE(slot, 0);
      int p = var_on(slot, SCALAR, loc, [](int, int) { return 2.0f; });
      int u = var_on(slot, VECTOR, loc, [](int, int) { return 0.0f; });
      int r = result_var(slot, false);
      NormRun a = normc(slot, r, p, -1, u, 1.0f);
      EXPECT_EQ(a.status, 0);
      EXPECT_NEAR(a.value, -2.0f * m.measure, 1e-5f);
      // Without viscosity the value is minus the integral of the pressure.
      NormRun b = normc(slot, r, p, -1, u, 0.0f);
      EXPECT_EQ(b.status, 0);
      EXPECT_NEAR(b.value, -2.0f * m.measure, 1e-5f);
      // A viscosity variable in place of the constant.
      int mu = var_on(slot, SCALAR, loc, [](int, int) { return 5.0f; });
      EXPECT_NEAR(normc(slot, r, p, mu, u, -1.0f).value, -2.0f * m.measure, 1e-5f);
    }
  }
}

TEST_F(BorderIntegral, NormalDerivativeOfTheNormalVelocity) {
  // u = (x, 0, 0): G11 = 1, so mu n.G.n is mu on the faces x = const and 0 on the others.
  struct Case {
    int nx;
    int loc;
    float mu;
    float value;
  };
  const Case cases[] = {{1, PER_NODE, 1, 2}, {1, PER_NODE, 3, 6}, {2, PER_NODE, 1, 8}, {2, PER_ELEM, 1, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nx * 10 + c.loc);
    TearDown();
    SetUp();
    int slot = make_block_mesh(1, Hex08, c.nx, c.nx, c.nx);
    ASSERT_GE(slot, 0);
    PART* part = Parts[slot];
    int p = var_on(slot, SCALAR, c.loc, [](int, int) { return 0.0f; });
    int u = var_on(slot, VECTOR, c.loc, [&](int i, int comp) {
      if (comp != 0) return 0.0f;
      if (c.loc == PER_NODE) return part->coords[0][i];
      float x = 0.0f;
      for (int k = 0; k < 8; ++k) x += part->coords[0][part->ele_con[Hex08][i][k]];
      return x / 8;
    });
    NormRun a = normc(slot, result_var(slot, false), p, -1, u, c.mu);
    EXPECT_EQ(a.status, 0);
    EXPECT_NEAR(a.value, c.value, 1e-4f);
  }
}

TEST_F(BorderIntegral, MidSideRulesUseTheMiddleNodes) {
  // tria6 faces per node: the corner values enter only the undefined tests.
  int slot = make_block_mesh(1, Tet10, 1, 1, 1);
  ASSERT_GE(slot, 0);
  PART* part = Parts[slot];
  auto is_corner = [&](int n) {
    for (int d = 0; d < 3; ++d) {
      const float x = part->coords[d][n];
      if (x != 0.0f && x != 1.0f) return false;
    }
    return true;
  };
  int p = var_on(slot, SCALAR, PER_NODE, [&](int n, int) { return is_corner(n) ? 7.0f + n : 2.0f; });
  int u = var_on(slot, VECTOR, PER_NODE, [](int, int) { return 0.0f; });
  EXPECT_NEAR(normc(slot, result_var(slot, false), p, -1, u, 1.0f).value, -12.0f, 1e-5f);
}

TEST_F(BorderIntegral, UndefinedValuesSkipTheElementsTheyTouch) {
  int slot = make_block_mesh(1, Hex08, 1, 1, 1);
  ASSERT_GE(slot, 0);
  int p = var_on(slot, SCALAR, PER_NODE, [](int n, int) { return n == 1 ? Undef_value : 2.0f; });
  int u = var_on(slot, VECTOR, PER_NODE, [](int, int) { return 0.0f; });
  // Node 1 is a corner of three faces.
  EXPECT_NEAR(normc(slot, result_var(slot, true), p, -1, u, 1.0f).value, -6.0f, 1e-5f);
  // No test: the undefined value enters as the number it is, about 0 at three face corners.
  EXPECT_NEAR(normc(slot, result_var(slot, false), p, -1, u, 1.0f).value, -10.5f, 1e-5f);
  // A negative viscosity entry is undefined and skips its faces even with the flag clear.
  int q = var_on(slot, SCALAR, PER_NODE, [](int, int) { return 2.0f; });
  int mu = var_on(slot, SCALAR, PER_NODE, [](int n, int) { return n == 1 ? -3.0f : 1.0f; });
  EXPECT_NEAR(normc(slot, result_var(slot, false), q, mu, u, 0.0f).value, -6.0f, 1e-5f);
  // Per element: the parent's undefined pressure.
  TearDown();
  SetUp();
  slot = make_block_mesh(1, Hex08, 2, 1, 1);
  ASSERT_GE(slot, 0);
  p = var_on(slot, SCALAR, PER_ELEM, [](int e, int) { return e == 0 ? Undef_value : 2.0f; });
  u = var_on(slot, VECTOR, PER_ELEM, [](int, int) { return 0.0f; });
  // The second cube's five border faces remain.
  EXPECT_NEAR(normc(slot, result_var(slot, true), p, -1, u, 1.0f).value, -10.0f, 1e-5f);
}

TEST_F(BorderIntegral, RefusalsAndTheStorageComesBackBitwise) {
  int slot = make_block_mesh(1, Hex08, 2, 1, 1);
  ASSERT_GE(slot, 0);
  ASSERT_TRUE(add_elements(slot, Point, {{1}, {5}}));
  for (int loc : {PER_NODE, PER_ELEM}) {
    SCOPED_TRACE(loc);
    int p = var_on(slot, SCALAR, loc, [](int i, int) { return 0.25f * static_cast<float>(i); });
    int u = var_on(slot, VECTOR, loc, [](int i, int c) { return c == 1 ? Undef_value : 0.5f * static_cast<float>(i + c); });
    Vars[u]->undef = 1;
    Parts[slot]->va[u]->undef = 1;
    const std::vector<uint32_t> p0 = storage_bits(slot, p), u0 = storage_bits(slot, u);
    const int p_flag = Vars[p]->undef;
    const int r = result_var(slot, true);
    NormRun ok = normc(slot, r, p, -1, u, 1.0f);
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(storage_bits(slot, p), p0);
    EXPECT_EQ(storage_bits(slot, u), u0);
    EXPECT_EQ(Vars[p]->undef, p_flag);
    // A negative viscosity constant: 11, no value, the storage as it was.
    Cx_err = 0;
    NormRun neg = normc(slot, r, p, -1, u, -1.0f);
    EXPECT_EQ(neg.status, CXE_CHECK);
    EXPECT_EQ(neg.value, 99.0f);
    EXPECT_EQ(storage_bits(slot, p), p0);
    EXPECT_EQ(storage_bits(slot, u), u0);
    Cx_err = 0;
  }
  // A pressure not stored where the velocity is, or a per-element viscosity beside per-node
  // values: refused before anything is borrowed.
  int pe = var_on(slot, SCALAR, PER_ELEM, [](int, int) { return 1.0f; });
  int un = var_on(slot, VECTOR, PER_NODE, [](int, int) { return 0.0f; });
  int pn = var_on(slot, SCALAR, PER_NODE, [](int, int) { return 1.0f; });
  EXPECT_EQ(normc(slot, 0, pe, -1, un, 1.0f).status, CXE_CONDITION);
  Cx_err = 0;
  EXPECT_EQ(normc(slot, 0, pn, pe, un, 1.0f).status, CXE_CONDITION);
  Cx_err = 0;
  // A viscosity number not in use and active stands for the constant.
  Vars[pe]->active = 0;
  EXPECT_NEAR(normc(slot, 0, pn, pe, un, 1.0f).value, -10.0f, 1e-5f);
}

TEST_F(BorderIntegral, PartsWithoutBorderFacesGiveZero) {
  int bars = make_element_part(1, Bar02, {{0, 0, 0}, {2, 0, 0}});
  ASSERT_GE(bars, 0);
  int p = var_on(bars, SCALAR, PER_NODE, [](int, int) { return 2.0f; });
  int u = var_on(bars, VECTOR, PER_NODE, [](int, int) { return 0.0f; });
  NormRun r = normc(bars, 0, p, -1, u, 1.0f);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.value, 0.0f);
}

TEST_F(BorderIntegral, PlaneNormalOfTheBorderBars) {
  int slot = make_top_surface(1, 2, 1, 0.0f);
  ASSERT_GE(slot, 0);
  float out = 0.0f;
  int p = var_on(slot, SCALAR, PER_NODE, [](int, int) { return 1.0f; });
  int u = var_on(slot, VECTOR, PER_NODE, [](int, int) { return 0.0f; });
  ASSERT_EQ(pf_normc(Parts[slot], 0, p, -1, u, 1.0f, &out), 0);  // builds the border
  EXPECT_NEAR(out, -6.0f, 1e-5f);
  double n[3] = {7, 7, 7};
  get_border_plane_normal(Parts[slot], n);
  EXPECT_NEAR(n[0], 0.0, 1e-12);
  EXPECT_NEAR(n[1], 0.0, 1e-12);
  EXPECT_NEAR(std::fabs(n[2]), 1.0, 1e-12);
  // Border bars all on one line give (0, 0, 1): the first bar's nodes with every later node.
  PART* part = Parts[slot];
  for (int b = 1; b <= part->nbord_nodes; ++b) part->coords[1][part->border_map[b]] = 0.0f;
  double m[3] = {7, 7, 7};
  get_border_plane_normal(part, m);
  EXPECT_EQ(m[0], 0.0);
  EXPECT_EQ(m[1], 0.0);
  EXPECT_EQ(m[2], 1.0);
  // A part without border bars leaves the output alone.
  int cube = make_block_mesh(2, Hex08, 1, 1, 1);
  ASSERT_GE(cube, 0);
  double k[3] = {7, 7, 7};
  get_border_plane_normal(Parts[cube], k);
  EXPECT_EQ(k[0], 7.0);
}
