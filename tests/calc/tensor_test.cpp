// Tensor workers on a hexa grid, per node and per element, against analytic cases; random
// symmetric tensors against the characteristic cubic; and the tensor commands in-process with
// their definitions and re-evaluation rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "calc/calccmd.h"
#include "calc/compval.h"
#include "calc/pfunc.h"
#include "calcfixture.h"
#include "elemfixture.h"
#include "hexgrid.h"
#include "linkpair.h"
#include "partfixture.h"
#include "tsetfixture.h"
#include "calc/eigen.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"

using corvexa_test::add_part_variable;

namespace {

// These index the nine floats of a Tensor9, so T12 = 3 is the fourth entry of the order listed
// below.
constexpr int T22 = 1, T12 = 3, T13 = 4;  // tensor positions the checks read
using Tensor9 = std::vector<float>;  // T11 T22 T33 T12 T13 T23 T21 T31 T32

// Calls the pf_ workers directly on one part, with no request or reply involved. A test adds
// source variables, adds a result variable whose storage holds a marker, runs the worker with a
// form number and an input list, then reads the result's floats and the two flags kept per part.
class TensorWorkers : public corvexa_test::WorkerTest {
 protected:
  void SetUp() override {
    WorkerTest::SetUp();
    // The grid has two hexa elements side by side along x, which the averaging test relies on.
    slot_ = corvexa_test::make_hex_grid_part(1, 2, 1, 1);
    ASSERT_GE(slot_, 0);
  }
  PART* part() { return Parts[slot_]; }
  // Every node gets the same nine values, so an element's nodal mean equals them and one expected
  // number serves both locations. The component count has to be set by hand: 6 has the workers
  // take the tensor as symmetric, 9 as asymmetric, and 0 stands for no recorded count.
  int tensor(const Tensor9& t, int loc, int ncomp) {
    int v = add_part_variable(slot_, 0, TENSOR, loc, [t](int, int c) { return t[static_cast<size_t>(c)]; });
    Vars[v]->ncomp = ncomp;
    return v;
  }
  int scalar(float value, int loc) {
    return add_part_variable(slot_, 0, SCALAR, loc, [value](int, int) { return value; });
  }
  // A result variable with its storage cleared to a marker.
  int result(int type, int loc, bool armed) {
    // A worker that writes nothing leaves -7 behind, which none of the expected results equals.
    int v = add_part_variable(slot_, 0, type, loc, [](int, int) { return -7.0f; });
    Vars[v]->origin = VORIG_COMPUTED;
    // The flag on the result variable decides whether a worker looks for undefined inputs or
    // calculates with them as plain numbers.
    Vars[v]->undef = armed ? 1 : 0;
    // Both part flags start at 0, so a 1 found afterwards was set by the worker.
    part()->va[v]->defined = 0;
    part()->va[v]->undef = 0;
    return v;
  }
  // The result's floats at node 1 or at the first hexa element.
  const float* first(int v, int loc, int floats) {
    PVAR* pv = part()->va[v];
    // Node storage counts from 1, so the record of node 0 is skipped; element storage counts from
    // 0.
    return loc == PER_NODE ? pv->rn->v + floats : pv->re->e[Hex08][0];
  }
  int slot_ = -1;
};

using Worker = void (*)(int, const int*, int, PART*);
// The form number says how the list is read: 1 is a tensor alone, 2 a tensor and an eigenvalue
// number, 3 a tensor with row and column, and 6 means six scalar components. The list is passed as
// it stands, without padding to six entries.
int run_list(int form, const std::vector<int>& list, int v, PART* p, int (*w)(int, const int*, int, PART*)) {
  return w(form, list.data(), v, p);
}

// Pure shear of 10 has the principal values 10, 0 and -10, hence 10 * sqrt(3) for von Mises and 20
// for Tresca. The symmetric determinant is 2*3*4 - 4*1*1 = 20. The asymmetric one is 1 - 2*1 = -1
// with T12 = 2 and T21 = 1; read as symmetric, T21 is taken from T12 and it becomes 1 - 2*2 = -3.
TEST_F(TensorWorkers, ScalarValuesOfTensorsAndComponents) {
  struct Case {
    const char* what;
    Tensor9 t;
    int ncomp;
    Worker worker;
    float want;
  } cases[] = {
      {"von Mises of T11 alone", {100, 0, 0, 0, 0, 0, 0, 0, 0}, 6, pf_von_mises, 100.0f},
      {"Tresca of T11 alone", {100, 0, 0, 0, 0, 0, 0, 0, 0}, 6, pf_tresca, 100.0f},
      {"von Mises of pure shear", {0, 0, 0, 10, 0, 0, 0, 0, 0}, 6, pf_von_mises, 17.320508f},
      {"Tresca of pure shear", {0, 0, 0, 10, 0, 0, 0, 0, 0}, 6, pf_tresca, 20.0f},
      {"symmetric determinant", {2, 3, 4, 1, 0, 0, 0, 0, 0}, 6, pf_determinant, 20.0f},
      {"asymmetric determinant", {1, 1, 1, 2, 0, 0, 1, 3, 0}, 9, pf_determinant, -1.0f},
      {"the same nine values as symmetric", {1, 1, 1, 2, 0, 0, 1, 3, 0}, 6, pf_determinant, -3.0f},
      {"von Mises of a general tensor", {1, 2, 3, 0.5f, 0.25f, -1, 0, 0, 0}, 6, pf_von_mises, 0.0f},
  };
  for (int loc : {PER_NODE, PER_ELEM}) {
    for (const Case& c : cases) {
      // Each case gets its own part and variables, so no value or flag carries over from the case
      // before.
      fresh();
      slot_ = corvexa_test::make_hex_grid_part(1, 2, 1, 1);
      int t = tensor(c.t, PER_NODE, c.ncomp);
      int r = result(SCALAR, loc, false);
      int list[6] = {t, -1, -1, -1, -1, -1};
      c.worker(1, list, r, part());
      float want = c.want;
      // A wanted value of 0 in the table means "work it out here". For the general tensor I1 = 6
      // and I2 = 11 - 0.25 - 0.0625 - 1 = 9.6875, which gives sqrt(36 - 29.0625), about 2.634.
      if (want == 0.0f) {  // from the invariants: sqrt(I1^2 - 3 I2)
        const Tensor9& a = c.t;
        double i1 = a[0] + a[1] + a[2];
        double i2 = a[0] * a[1] + a[1] * a[2] + a[2] * a[0] - a[3] * a[3] - a[4] * a[4] - a[5] * a[5];
        want = static_cast<float>(std::sqrt(i1 * i1 - 3 * i2));
      }
      EXPECT_NEAR(first(r, loc, 1)[0], want, 1e-4f * std::fabs(want) + 1e-5f) << c.what << " loc " << loc;
      EXPECT_EQ(part()->va[r]->defined, 1) << c.what;
    }
  }
}

TEST_F(TensorWorkers, ComponentFormAndTensorAssembly) {
  for (int loc : {PER_NODE, PER_ELEM}) {
    fresh();
    slot_ = corvexa_test::make_hex_grid_part(1, 2, 1, 1);
    int s = scalar(-4.0f, loc);
    int vm = result(SCALAR, loc, false), tr = result(SCALAR, loc, false), det = result(SCALAR, loc, false);
    // In component form the six entries are the scalars for T11, T22, T33, T12, T13 and T23, and
    // -1 marks one that is absent and counts as 0. Here only T11 = -4 is given, so von Mises and
    // Tresca yield its magnitude and the determinant is 0.
    int list[6] = {s, -1, -1, -1, -1, -1};
    pf_von_mises(6, list, vm, part());
    pf_tresca(6, list, tr, part());
    pf_determinant(6, list, det, part());
    EXPECT_FLOAT_EQ(first(vm, loc, 1)[0], 4.0f) << "|a|";
    EXPECT_FLOAT_EQ(first(tr, loc, 1)[0], 4.0f);
    EXPECT_FLOAT_EQ(first(det, loc, 1)[0], 0.0f);
    // Six scalars assembled; positions 6 to 8 are not written.
    int c[6];
    // Each scalar holds its own position plus one, so a component stored in the wrong place shows
    // up as a wrong number.
    for (int j = 0; j < 6; ++j) c[j] = scalar(static_cast<float>(j + 1), loc);
    int t = result(TENSOR, loc, false);
    EXPECT_EQ(pf_tensor(6, c, t, part()), 0);
    const float* out = first(t, loc, 9);
    for (int j = 0; j < 6; ++j) EXPECT_FLOAT_EQ(out[j], static_cast<float>(j + 1)) << j;
    for (int j = 6; j < 9; ++j) EXPECT_FLOAT_EQ(out[j], -7.0f) << j;
  }
}

TEST_F(TensorWorkers, ComponentsAndEigenpairs) {
  // Each value spells its own row and column, so the number read back tells which component was
  // picked.
  int asym = tensor({11, 22, 33, 12, 13, 23, 21, 31, 32}, PER_NODE, 9);
  struct Pick {
    int row, col;
    // Row and column are taken without regard to order: (2,1) gives 12, not 21, even though this
    // tensor has nine components. An index outside 1 to 3 counts as 3, so (0,0) reads T33 and
    // (7,2) reads T23.
    float want;
  } picks[] = {{1, 1, 11}, {2, 1, 12}, {1, 2, 12}, {3, 1, 13}, {2, 3, 23}, {0, 0, 33}, {7, 2, 23}, {2, 2, 22}};
  for (int loc : {PER_NODE, PER_ELEM}) {
    for (const Pick& k : picks) {
      int r = result(SCALAR, loc, false);
      EXPECT_EQ(run_list(3, {asym, k.row, k.col}, r, part(), pf_tensor_component), 0);
      EXPECT_FLOAT_EQ(first(r, loc, 1)[0], k.want) << k.row << "," << k.col;
    }
  }
  struct Eig {
    Tensor9 t;
    float values[3];
    // Vectors are listed in the order of their eigenvalues, largest first. For the diagonal 1, 3,
    // 2 that is y, z, x. With the repeated value 2 the axes keep their own order, and the signs
    // are compared as well.
    float vectors[3][3];
  } eigs[] = {
      {{1, 3, 2, 0, 0, 0, 0, 0, 0}, {3, 2, 1}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}},
      {{2, 2, 1, 0, 0, 0, 0, 0, 0}, {2, 2, 1}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
  };
  for (const Eig& e : eigs) {
    int t = tensor(e.t, PER_NODE, 6);
    for (int loc : {PER_NODE, PER_ELEM})
      for (int which = 1; which <= 3; ++which) {
        int val = result(SCALAR, loc, false), vec = result(VECTOR, loc, false);
        run_list(2, {t, which}, val, part(), pf_eigenvalue);
        run_list(2, {t, which}, vec, part(), pf_eigenvector);
        EXPECT_FLOAT_EQ(first(val, loc, 1)[0], e.values[which - 1]) << which;
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(first(vec, loc, 3)[k], e.vectors[which - 1][k]) << which;
      }
  }
  // An eigenvalue number outside 1 to 3 writes nothing.
  int t = tensor({1, 2, 3, 0, 0, 0, 0, 0, 0}, PER_NODE, 6);
  int val = result(SCALAR, PER_NODE, false);
  // Both calls share one result, so the marker surviving to the end shows that neither of them
  // wrote.
  run_list(2, {t, 4}, val, part(), pf_eigenvalue);
  run_list(2, {t, 0}, val, part(), pf_eigenvalue);
  EXPECT_FLOAT_EQ(first(val, PER_NODE, 1)[0], -7.0f);
  EXPECT_EQ(part()->va[val]->defined, 0);
}

TEST_F(TensorWorkers, UndefinedInputs) {
  const float u = Undef_value;
  // Only T11 is undefined. The component case asks for T22, which is a valid 1, and still expects
  // an undefined result: one undefined component spoils the whole tensor at that point.
  int t = tensor({u, 1, 2, 3, 0, 0, 0, 0, 0}, PER_NODE, 6);
  struct Case {
    const char* what;
    // Some workers return int and others void, so a row fills exactly one of the two pointers and
    // the loop calls the one that is set.
    int (*w)(int, const int*, int, PART*);
    Worker v;
    int type;
    std::vector<int> list;
    int form;
  } cases[] = {
      {"von Mises", nullptr, pf_von_mises, SCALAR, {t}, 1},
      {"Tresca", nullptr, pf_tresca, SCALAR, {t}, 1},
      {"determinant", nullptr, pf_determinant, SCALAR, {t}, 1},
      {"component", pf_tensor_component, nullptr, SCALAR, {t, 2, 2}, 3},
      {"eigenvalue", pf_eigenvalue, nullptr, SCALAR, {t, 1}, 2},
      {"eigenvector", pf_eigenvector, nullptr, VECTOR, {t, 1}, 2},
  };
  for (int loc : {PER_NODE, PER_ELEM}) {
    for (const Case& c : cases) {
      // The input stays the same in both passes; only the result variable's flag changes.
      for (bool armed : {true, false}) {
        int r = result(c.type, loc, armed);
        std::vector<int> list = c.list;
        list.resize(6, -1);
        if (c.w)
          c.w(c.form, list.data(), r, part());
        else
          c.v(c.form, list.data(), r, part());
        const float* out = first(r, loc, c.type == VECTOR ? 3 : 1);
        // With every point undefined the part's defined flag stays 0 while its undef flag is
        // raised. Unarmed, the same input is an ordinary small number and the flags come out the
        // other way round.
        if (armed) {
          EXPECT_EQ(out[0], u) << c.what << " loc " << loc;
          EXPECT_EQ(part()->va[r]->undef, 1) << c.what;
          EXPECT_EQ(part()->va[r]->defined, 0) << c.what;
        } else {
          EXPECT_EQ(part()->va[r]->defined, 1) << c.what << ": used as a number";
          EXPECT_EQ(part()->va[r]->undef, 0) << c.what;
        }
      }
    }
  }
  // An undefined T22 scalar makes the whole assembled tensor undefined, with 0 in 6 to 8.
  int c[6];
  for (int j = 0; j < 6; ++j) c[j] = scalar(j == 1 ? u : 5.0f, PER_NODE);
  int r = result(TENSOR, PER_NODE, true);
  pf_tensor(6, c, r, part());
  const float* out = first(r, PER_NODE, 9);
  for (int j = 0; j < 9; ++j) EXPECT_EQ(out[j], Undef_tnsr[j]) << j;
  // This differs from the workers above, which leave the defined flag at 0 when no point has a
  // value.
  EXPECT_EQ(part()->va[r]->defined, 1) << "every point counts as defined";
  EXPECT_EQ(part()->va[r]->undef, 1);
}

TEST_F(TensorWorkers, ElementResultsAverageTheNodalComponents) {
  // T12 = x at the nodes: the hexa at 0..1 has the mean T12 0.5, the one at 1..2 1.5.
  PART* p = part();
  // Four nodes of each hexa lie on its lower x face and four on its upper one, so the means are (0
  // + 1) / 2 and (1 + 2) / 2. Von Mises of a lone shear component is sqrt(3) times it, about 0.866
  // and 2.598.
  int t = add_part_variable(slot_, 0, TENSOR, PER_NODE, [p](int n, int c) { return c == T12 ? p->coords[0][n] : 0.0f; });
  Vars[t]->ncomp = 6;
  int r = result(SCALAR, PER_ELEM, false);
  int list[6] = {t, -1, -1, -1, -1, -1};
  pf_von_mises(1, list, r, p);
  EXPECT_NEAR(p->va[r]->re->e[Hex08][0][0], 0.5f * std::sqrt(3.0f), 1e-5f) << "of the averaged tensor";
  EXPECT_NEAR(p->va[r]->re->e[Hex08][1][0], 1.5f * std::sqrt(3.0f), 1e-5f);
  // A result per element node gets nothing.
  int en = result(SCALAR, PER_ENOD, true);
  pf_von_mises(1, list, en, p);
  EXPECT_EQ(p->va[en]->defined, 0);
  EXPECT_EQ(p->va[en]->undef, 0);
  // A determinant in tensor form of a tensor without a component count writes nothing.
  int t0 = tensor({2, 3, 4, 1, 0, 0, 0, 0, 0}, PER_NODE, 0);
  int d = result(SCALAR, PER_NODE, false);
  int l0[6] = {t0, -1, -1, -1, -1, -1};
  pf_determinant(1, l0, d, p);
  EXPECT_EQ(p->va[d]->defined, 0);
  EXPECT_FLOAT_EQ(first(d, PER_NODE, 1)[0], -7.0f);
}

// Eigenvalues against the roots of det(T - x I) = 0 solved here, and T v = x v.
TEST_F(TensorWorkers, RandomSymmetricTensorsAgainstTheCubic) {
  // The fixed seed yields the same tensors on every run, so the index printed with a failure can
  // be reproduced.
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> u(-10.0f, 10.0f);
  for (int i = 0; i < 1000; ++i) {
    float c[6];
    for (float& x : c) x = u(rng);
    double a = c[0], b = c[1], cc = c[2], d = c[3], e = c[4], f = c[5];
    // x^3 - I1 x^2 + I2 x - I3 = 0, by the trigonometric form for three real roots.
    double i1 = a + b + cc;
    double i2 = a * b + b * cc + cc * a - d * d - e * e - f * f;
    double i3 = a * b * cc + 2 * d * e * f - a * f * f - b * e * e - cc * d * d;
    // Substituting x = y + I1/3 removes the square term and leaves y^3 = p*y + q. For a symmetric
    // tensor p is positive unless the tensor is a multiple of the identity, so the square root
    // below is real. With eigenvalues 3, 2, 1: I1 = 6, I2 = 11, I3 = 6, so p = 1, q = 0, m =
    // 1.1547 and theta = 30 degrees, and the three cosines give 2 + 1, 2 + 0 and 2 - 1.
    double p = i1 * i1 / 3 - i2;
    double q = 2 * i1 * i1 * i1 / 27 - i1 * i2 / 3 + i3;
    double m = 2 * std::sqrt(p / 3);
    // Rounding can push the quotient just past 1 or -1 when two roots nearly coincide, and acos
    // would then return NaN.
    double arg = std::fmax(-1.0, std::fmin(1.0, 3 * q / (p * m)));
    double theta = std::acos(arg) / 3;
    double roots[3];
    for (int k = 0; k < 3; ++k) roots[k] = i1 / 3 + m * std::cos(theta - 2 * M_PI * k / 3);
    // Largest first, the order in which eigen() is expected to deliver its values.
    std::sort(roots, roots + 3, [](double x, double y) { return x > y; });
    // eigen() counts from 1, so row 0 and column 0 are padding.
    float mat[4][4] = {}, vals[4], vecs[4][4];
    mat[1][1] = c[0];
    mat[2][2] = c[1];
    mat[3][3] = c[2];
    mat[1][2] = mat[2][1] = c[3];
    mat[1][3] = mat[3][1] = c[4];
    mat[2][3] = mat[3][2] = c[5];
    // A separate copy of the input, so the check of T v = x v does not depend on what eigen()
    // leaves in mat.
    const float full[3][3] = {{c[0], c[3], c[4]}, {c[3], c[1], c[5]}, {c[4], c[5], c[2]}};
    int nrot = 0;
    eigen(mat, vals, vecs, &nrot);
    // After sorting, the eigenvalue of greatest magnitude is at one end of the list. Tolerances
    // are relative to it because eigen() works in single precision.
    double scale = std::fmax(std::fabs(roots[0]), std::fabs(roots[2]));
    for (int k = 1; k <= 3; ++k) {
      EXPECT_NEAR(vals[k], roots[k - 1], 1e-4 * scale) << i;
      double len = 0;
      // Eigenvectors are the columns: the component comes first and the eigenvalue number second.
      for (int r = 1; r <= 3; ++r) len += static_cast<double>(vecs[r][k]) * vecs[r][k];
      EXPECT_NEAR(len, 1.0, 1e-5) << i;
      for (int r = 0; r < 3; ++r) {
        double tv = 0;
        for (int s = 0; s < 3; ++s) tv += full[r][s] * static_cast<double>(vecs[s + 1][k]);
        EXPECT_NEAR(tv, vals[k] * static_cast<double>(vecs[r + 1][k]), 1e-4 * scale) << i;
      }
    }
  }
}

// ---- Commands in-process ----

std::string& last_stderr() {
  static std::string text;
  return text;
}

// The fields are sent in this order. An empty name sends only a 0 flag, and a target of -1 asks
// for a new variable, while a slot number redefines that variable.
struct Request {
  std::vector<int> parts;
  std::vector<int> list;
  std::string name;
  int target = -1;
};

// Sends the whole request before calling the handler, which runs in this same process and reads it
// from the link. Replies are collected only after it returns, so their number shows how far it
// got.
std::vector<int> run(int (*handler)(), const Request& r) {
  corvexa_test::LinkPair link;
  EXPECT_TRUE(link.ok());
  link.send_int(static_cast<int>(r.parts.size()));
  link.send_ints(r.parts);
  link.send_ints(r.list);
  link.send_int(r.name.empty() ? 0 : 1);
  if (!r.name.empty()) link.send_string(r.name);
  link.send_int(r.target);
  testing::internal::CaptureStderr();
  handler();
  last_stderr() = testing::internal::GetCapturedStderr();
  std::vector<int> replies;
  while (!link.drained()) replies.push_back(link.recv_int());
  return replies;
}

// The replies answer the part count, the input list and the finished result in turn. A refused
// list therefore ends the exchange after two.
const std::vector<int> Done = {1, 1, 1};
const std::vector<int> Refused = {1, -1};

// Runs the command handlers in-process and checks what they leave behind: the new variable, its
// definition in How_NCV_var, and its values once re_compute has worked from that definition.
class TensorCommands : public corvexa_test::CommandTest {
 protected:
  // Node numbers start at 1, and floats must match the variable's type: 1 for a scalar, 3 for a
  // vector, 9 for a tensor.
  float* node(int v, int n, int floats) { return Parts[slot_]->va[v]->rn->v + floats * n; }
  // Six components by default; tests pass 9 or 0 to get a tensor that some commands must refuse.
  int symm(const Tensor9& t, int ncomp = 6, int loc = PER_NODE) {
    int v = var(TENSOR, loc, [t](int, int c) { return t[static_cast<size_t>(c)]; });
    Vars[v]->ncomp = ncomp;
    return v;
  }
  int sc(float value, int loc = PER_NODE, bool active = true) {
    return var(SCALAR, loc, [value](int, int) { return value; }, active);
  }
};

TEST_F(TensorCommands, VonMisesFormsWordsAndRedefinition) {
  int t = symm({0, 0, 0, 10, 0, 0, 0, 0, 0});
  Vars[t]->modl.tset = 1;
  EXPECT_EQ(run(compute_von_mises, {{1}, {t}, "vm", -1}), Done);
  int v = named("vm");
  ASSERT_GT(v, 0);
  EXPECT_EQ(Vars[v]->type, SCALAR);
  EXPECT_EQ(Vars[v]->vref, static_cast<uint32_t>(PER_NODE));
  EXPECT_EQ(Vars[v]->modl.tset, 1u) << "the tensor's time set";
  EXPECT_NEAR(node(v, 3, 1)[0], 17.3205f, 1e-4f);
  const NCV_DEF* d = How_NCV_var[v];
  ASSERT_NE(d, nullptr);
  // The definition is what re-evaluation works from: kind names the calculation, comp holds the
  // form, and src holds the inputs filled up to six with -1.
  EXPECT_EQ(d->kind, 68);
  EXPECT_EQ(d->comp, 1);
  EXPECT_EQ(std::vector<int>(d->src, d->src + 6), (std::vector<int>{t, -1, -1, -1, -1, -1}));
  // The values follow the tensor at the next re-evaluation.
  for (int n = 1; n <= Parts[slot_]->nnode; ++n) node(t, n, 9)[T12] = 20.0f;
  EXPECT_EQ(re_compute(Computed_order_num, Computed_order_array[0], 0), 1);
  EXPECT_NEAR(node(v, 3, 1)[0], 34.641f, 1e-3f);
  // Redefined in component form: no worker runs, the words change.
  int s = sc(5.0f);
  EXPECT_EQ(run(compute_von_mises, {{1}, {s, -1, -1, -1, -1, -1}, "", v}), Done);
  EXPECT_EQ(How_NCV_var[v]->comp, 6);
  EXPECT_EQ(How_NCV_var[v]->src[0], s);
  EXPECT_NEAR(node(v, 3, 1)[0], 34.641f, 1e-3f) << "an existing target is only redefined";
  EXPECT_EQ(re_compute(Computed_order_num, Computed_order_array[0], 0), 1);
  // T11 = 5 is the only component present, so von Mises equals it.
  EXPECT_FLOAT_EQ(node(v, 3, 1)[0], 5.0f);
  // Inactive, the tensor is refused with no second try in component form.
  Vars[t]->active = 0;
  EXPECT_EQ(run(compute_von_mises, {{1}, {t}, "", -1}), Refused);
}

TEST_F(TensorCommands, ChecksOfTheInputList) {
  int symmetric = symm({1, 2, 3, 0, 0, 0, 0, 0, 0});
  // Nine components are accepted by the determinant but refused by von Mises, which wants a
  // symmetric tensor.
  int asym = symm({1, 1, 1, 2, 0, 0, 1, 3, 0}, 9);
  int none = symm({1, 1, 1, 2, 0, 0, 1, 3, 0}, 0);
  int s = sc(2.0f), s_elem = sc(3.0f, PER_ELEM), idle = sc(1.0f, PER_NODE, false);
  int vec = var(VECTOR, PER_NODE, [](int, int) { return 1.0f; });
  struct Case {
    const char* what;
    int (*handler)();
    std::vector<int> list;
    bool passes;
  } cases[] = {
      {"von Mises of a scalar and five -1", compute_von_mises, {s, -1, -1, -1, -1, -1}, true},
      {"Tresca of a scalar and five -1", compute_tresca, {s, -1, -1, -1, -1, -1}, true},
      {"determinant of an asymmetric tensor", compute_determinant, {asym}, true},
      {"von Mises of an asymmetric tensor", compute_von_mises, {asym}, false},
      {"von Mises of a tensor without a count", compute_von_mises, {none}, false},
      {"an entry of 0", compute_von_mises, {s, 0, -1, -1, -1, -1}, false},
      {"an entry below -1", compute_tresca, {s, -2, -1, -1, -1, -1}, false},
      {"a vector entry", compute_von_mises, {vec, -1, -1, -1, -1, -1}, false},
      {"an inactive scalar", compute_tensor, {s, idle, -1, -1, -1, -1}, false},
      {"a tensor among the components", compute_tensor, {s, symmetric, -1, -1, -1, -1}, false},
      {"a component at another location", compute_von_mises, {s, s_elem, -1, -1, -1, -1}, false},
      {"a list longer than six", compute_von_mises, {s, -1, -1, -1, -1, -1, -1}, false},
      {"a short list counts the rest as -1", compute_tresca, {s}, true},
      {"tensor component of a scalar", compute_tensor_component, {s, 1, 1}, false},
      {"tensor component with a long list", compute_tensor_component, {symmetric, 1, 1, 1}, false},
      {"eigenvalue 3", compute_eigenvalue, {symmetric, 3}, true},
      {"eigenvalue 0", compute_eigenvalue, {symmetric, 0}, false},
      {"eigenvalue 4", compute_eigenvalue, {symmetric, 4}, false},
      {"eigenvector of no number", compute_eigenvector, {symmetric}, false},
      {"eigenvector 1", compute_eigenvector, {symmetric, 1}, true},
  };
  for (const Case& c : cases) {
    // Read again for each case, because accepted requests add variables as the loop goes on. A
    // refused one must leave both the highest slot and the computing order as they were.
    int highest = Vsum.highest, order = Computed_order_num;
    std::vector<int> got = run(c.handler, {{1}, c.list, "", -1});
    EXPECT_EQ(got, c.passes ? Done : Refused) << c.what;
    if (!c.passes) {
      EXPECT_EQ(Vsum.highest, highest) << c.what;
      EXPECT_EQ(Computed_order_num, order) << c.what;
    }
  }
}

TEST_F(TensorCommands, ComposedTensorAndTheOtherWords) {
  int c[6];
  const float values[6] = {2, 3, 4, 1, 0, 0};
  // Together the scalars form a matrix with the diagonal 2, 3, 4 and T12 = 1, whose determinant is
  // 24 - 4 = 20.
  for (int j = 0; j < 6; ++j) c[j] = sc(values[j]);
  Vars[c[2]]->undef = 1;
  int tensors = Vsum.numactten;
  // T13 is passed as absent although its scalar exists, and the assembled tensor must hold 0
  // there.
  EXPECT_EQ(run(compute_tensor, {{1}, {c[0], c[1], c[2], c[3], -1, c[5]}, "tt", -1}), Done);
  int t = named("tt");
  ASSERT_GT(t, 0);
  EXPECT_EQ(Vars[t]->type, TENSOR);
  EXPECT_EQ(Vars[t]->ncomp, 0) << "no count recorded";
  EXPECT_EQ(Vars[t]->undef, 1) << "an accepted input may hold undefined values";
  EXPECT_EQ(Vsum.numactten, tensors + 1);
  EXPECT_EQ(How_NCV_var[t]->kind, 70);
  EXPECT_EQ(How_NCV_var[t]->comp, 6);
  EXPECT_EQ(std::vector<int>(How_NCV_var[t]->src, How_NCV_var[t]->src + 6),
            (std::vector<int>{c[0], c[1], c[2], c[3], -1, c[5]}));
  EXPECT_FLOAT_EQ(node(t, 2, 9)[T22], 3.0f);
  EXPECT_FLOAT_EQ(node(t, 2, 9)[T13], 0.0f);
  // Von Mises refuses the made tensor in tensor form; the determinant takes... no count: nothing.
  EXPECT_EQ(run(compute_von_mises, {{1}, {t}, "", -1}), Refused);
  EXPECT_EQ(run(compute_determinant, {{1}, {c[0], c[1], c[2], c[3], c[4], c[5]}, "det", -1}), Done);
  EXPECT_FLOAT_EQ(node(named("det"), 4, 1)[0], 20.0f);
  // Component, eigenvalue and eigenvector words.
  EXPECT_EQ(run(compute_tensor_component, {{1}, {t, 2, 1}, "t12", -1}), Done);
  int k = named("t12");
  EXPECT_EQ(How_NCV_var[k]->kind, 71);
  EXPECT_EQ(How_NCV_var[k]->src[0], t);
  // Row goes into comp and column into selector. Row 2, column 1 reads T12, which is 1.
  EXPECT_EQ(How_NCV_var[k]->comp, 2);
  EXPECT_EQ(How_NCV_var[k]->selector, 1);
  EXPECT_FLOAT_EQ(node(k, 1, 1)[0], 1.0f);
  EXPECT_EQ(run(compute_eigenvector, {{1}, {t, 1}, "ev", -1}), Done);
  int ev = named("ev");
  EXPECT_EQ(Vars[ev]->type, VECTOR);
  EXPECT_EQ(How_NCV_var[ev]->kind, 74);
  // For an eigenvector the tensor sits in src[3] rather than src[0], and comp holds the eigenvalue
  // number.
  EXPECT_EQ(How_NCV_var[ev]->src[3], t);
  EXPECT_EQ(How_NCV_var[ev]->src[0], -1);
  EXPECT_EQ(How_NCV_var[ev]->comp, 1);
  // The x-y block has the eigenvalues (5 + sqrt(5)) / 2 and (5 - sqrt(5)) / 2, about 3.618 and
  // 1.382, both below 4. The absolute value is taken because an eigenvector may point either way.
  EXPECT_FLOAT_EQ(std::fabs(node(ev, 1, 3)[2]), 1.0f) << "the largest eigenvalue 4 lies along z";
  EXPECT_EQ(run(compute_eigenvalue, {{1}, {t, 1}, "e1", -1}), Done);
  int e1 = named("e1");
  EXPECT_EQ(How_NCV_var[e1]->kind, 73);
  EXPECT_EQ(How_NCV_var[e1]->comp, 1);
  EXPECT_FLOAT_EQ(node(e1, 1, 1)[0], 4.0f);
  // Every variable re-evaluates from its words after the scalars change.
  for (int n = 1; n <= Parts[slot_]->nnode; ++n) *node(c[3], n, 1) = 7.0f;
  // The component "t12" reads the assembled tensor, so the tensor has to be recomputed before it
  // for the 7 to arrive there.
  EXPECT_EQ(re_compute(Computed_order_num, Computed_order_array[0], 0), 1);
  EXPECT_FLOAT_EQ(node(t, 5, 9)[T12], 7.0f);
  EXPECT_FLOAT_EQ(node(k, 5, 1)[0], 7.0f);
  // 24 - 196 = -172, taken directly from the scalars and not through the assembled tensor.
  EXPECT_FLOAT_EQ(node(named("det"), 5, 1)[0], 2 * 3 * 4 - 4 * 49.0f);
}

TEST_F(TensorCommands, AnAbsurdPartCountIsRefusedAtOnce) {
  corvexa_test::LinkPair link;
  ASSERT_TRUE(link.ok());
  // Only the count is sent, one above the limit, so the handler has to refuse before it reads a
  // part list.
  link.send_int(CALC_PART_LIST_MAX + 1);
  int highest = Vsum.highest;
  compute_von_mises();
  EXPECT_EQ(link.recv_int(), -1);
  EXPECT_TRUE(link.drained()) << "nothing more is read or sent";
  EXPECT_EQ(Vsum.highest, highest);
}

TEST_F(TensorCommands, AllComponentsAbsentFailsTheTimeSetAndCompanionsStay) {
  int highest = Vsum.highest, order = Computed_order_num;
  // The list itself passes, hence the second 1. The failure comes later, when the result's time
  // set is composed from no inputs at all, and by then the variable's slot has been taken.
  EXPECT_EQ(run(compute_tensor, {{1}, {-1, -1, -1, -1, -1, -1}, "none", -1}), (std::vector<int>{1, 1, -1}));
  const std::string err = last_stderr();
  EXPECT_NE(err.find("Invalid (int) n_list = 0 number"), std::string::npos) << err;
  EXPECT_NE(err.find("Composing variable time set"), std::string::npos) << err;
  EXPECT_NE(err.find("compute_tensor"), std::string::npos) << err;
  EXPECT_GT(Vsum.highest, highest) << "the slot stays taken";
  EXPECT_EQ(Computed_order_num, order) << "outside the order";
  // Clears the error state so the expected failure above does not carry into the next request.
  Cx_err = 0;
  // A companion target is neither turned nor computed; it takes the definition.
  int t = symm({3, 0, 0, 0, 0, 0, 0, 0, 0});
  int comp = corvexa_test::make_var(VORIG_COMPANION, SCALAR, 1);
  Vars[comp]->active = 0;
  // The storage is allocated here so that the value can be read back below. Had the request been
  // computed, node 1 would hold 3, the von Mises value of T11 = 3 alone.
  ASSERT_EQ(inpvar_alloc(slot_, 0, comp, PER_NODE, 1), 1);
  EXPECT_EQ(run(compute_von_mises, {{1}, {t}, "", comp}), Done);
  EXPECT_EQ(Vars[comp]->origin, static_cast<uint32_t>(VORIG_COMPANION));
  EXPECT_FLOAT_EQ(node(comp, 1, 1)[0], 0.0f) << "not computed";
  ASSERT_NE(How_NCV_var[comp], nullptr);
  EXPECT_EQ(How_NCV_var[comp]->kind, 68);
}

}  // namespace
