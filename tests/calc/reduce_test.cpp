// Minimum and maximum over a part, the moment about a point and the running sums of the
// temporal mean, on small parts built in-process.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "calc/reduce.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/flags.h"
#include "support/elemfixture.h"
#include "support/meshfixture.h"
#include "support/partfixture.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

constexpr int kClient = 3;

// A constant standing for the result: only its has-undefined flag is read.
int result_const(bool undef) {
  int r = add_file_var("result", CONSTANT, PER_CASE);
  Vars[r]->undef = undef ? 1 : 0;
  return r;
}

struct MinMax {
  float lo, hi;
};
MinMax minmax(int part, int result, int cls, int source, int comp) {
  MinMax m{0.0f, 0.0f};
  var_minmax_one_part(part, result, cls, source, comp, &m.lo, &m.hi);
  return m;
}

// Two nodes (3,4,0) and (0,0,-6) as a vector per node on a bar2.
int bar_part() { return make_element_part(kClient, Bar02, {{0, 0, 0}, {2, 0, 0}}); }

}  // namespace

class Reduce : public ElementTest {};

TEST_F(Reduce, MinMaxOfVectorComponentsAndScalars) {
  int s = bar_part();
  ASSERT_GE(s, 0);
  const float vals[2][3] = {{3, 4, 0}, {0, 0, -6}};
  int vec = add_part_variable(s, 0, VECTOR, PER_NODE, [&](int n, int c) { return vals[n - 1][c]; });
  int sca = add_part_variable(s, 0, SCALAR, PER_NODE, [](int n, int) { return n == 1 ? 2.5f : 2.5f; });
  int r = result_const(false);
  struct Case {
    int cls, source, comp;
    float lo, hi;
  };
  const float U = Undef_value;
  const Case cases[] = {
      {1, vec, 3, 5.0f, 6.0f},  {1, vec, 0, 0.0f, 3.0f}, {1, vec, 2, -6.0f, 0.0f}, {1, vec, 4, U, U},
      {2, vec, 0, U, U},        {0, sca, 0, 2.5f, 2.5f}, {1, sca, 0, U, U} /* a scalar read as a vector */,
      {0, vec, 0, U, U} /* and the other way round */,
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls * 100 + c.comp);
    MinMax m = minmax(kClient, r, c.cls, c.source, c.comp);
    EXPECT_EQ(m.lo, c.lo);
    EXPECT_EQ(m.hi, c.hi);
  }
  MinMax none = minmax(kClient + 1, r, 0, sca, 0);
  EXPECT_EQ(none.lo, U) << "a client number without a slot";
  int constant = add_file_var("c", CONSTANT, PER_CASE);
  EXPECT_EQ(minmax(kClient, r, 0, constant, 0).lo, U);
}

TEST_F(Reduce, MinMaxUndefinedFlagAndElementSources) {
  int s = add_mixed_part(kClient);
  ASSERT_GE(s, 0);
  // Nodes 1..6: an undefined x at node 2 with y and z defined.
  int vec = add_part_variable(s, 0, VECTOR, PER_NODE, [](int n, int c) {
    if (n == 2) return c == 0 ? Undef_value : 100.0f;
    return static_cast<float>(n * 10 + c);
  });
  MinMax skip = minmax(kClient, result_const(true), 1, vec, 1);
  EXPECT_EQ(skip.lo, 11.0f);
  EXPECT_EQ(skip.hi, 61.0f) << "node 2's y is not counted";
  MinMax raw = minmax(kClient, result_const(false), 1, vec, 0);
  EXPECT_EQ(raw.lo, Undef_value) << "the flag clear counts the stored value as a number";
  EXPECT_EQ(raw.hi, 60.0f);
  // Per element: the n-sided pentagon is not visited; tria3 is element 0, quad4 element 1.
  int el = add_part_variable(s, 0, SCALAR, PER_ELEM, [](int e, int) { return e == 2 ? -50.0f : 7.0f + e; });
  MinMax e = minmax(kClient, result_const(false), 0, el, 0);
  EXPECT_EQ(e.lo, 7.0f);
  EXPECT_EQ(e.hi, 8.0f);
  // Ties keep the first value: equal values give that value.
  int flat = add_part_variable(s, 0, SCALAR, PER_NODE, [](int, int) { return 4.0f; });
  EXPECT_EQ(minmax(kClient, result_const(false), 0, flat, 0).lo, 4.0f);
  // A per-element source on a part of only n-sided elements.
  int only = make_element_part(kClient + 1, Nsided, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  if (only >= 0 && Parts[only]->ne[Nsided] == 1) {
    int ns = add_part_variable(only, 0, SCALAR, PER_ELEM, [](int, int) { return 1.0f; });
    EXPECT_EQ(minmax(kClient + 1, result_const(false), 0, ns, 0).lo, Undef_value);
  }
  // All undefined with the flag set.
  int undef = add_part_variable(s, 0, SCALAR, PER_NODE, [](int, int) { return Undef_value; });
  EXPECT_EQ(minmax(kClient, result_const(true), 0, undef, 0).hi, Undef_value);
}

TEST_F(Reduce, MomentAboutAPoint) {
  struct Out {
    float m[3];
  };
  auto moment = [](int v, int slot, int r, std::vector<float> pt) {
    Out o{{-1, -1, -1}};
    pf_moment(v, Parts[slot], r, &o.m[0], &o.m[1], &o.m[2], pt.data());
    return o;
  };
  // A force (0,0,1) at node (1,0,0).
  int s = make_element_part(kClient, Bar02, {{1, 0, 0}, {1, 0, 0}});
  ASSERT_GE(s, 0);
  int f = add_part_variable(s, 0, VECTOR, PER_NODE, [](int n, int c) { return n == 1 && c == 2 ? 1.0f : 0.0f; });
  int r = result_const(false);
  Out a = moment(f, s, r, {0, 0, 0});
  EXPECT_FLOAT_EQ(a.m[0], 0.0f);
  EXPECT_FLOAT_EQ(a.m[1], -1.0f);
  EXPECT_FLOAT_EQ(a.m[2], 0.0f);
  Out self = moment(f, s, r, {1, 0, 0});
  for (float x : self.m) EXPECT_EQ(x, 0.0f);
  // Equal and opposite forces at one place.
  int opp = add_part_variable(s, 0, VECTOR, PER_NODE, [](int n, int c) { return c == 2 ? (n == 1 ? 1.0f : -1.0f) : 0.0f; });
  for (float x : moment(opp, s, r, {0, 0, 0}).m) EXPECT_EQ(x, 0.0f);
  // Undefined x: skipped with the flag, a number without it.
  int und = add_part_variable(s, 0, VECTOR, PER_NODE, [](int n, int c) {
    if (n == 2) return c == 0 ? Undef_value : c == 2 ? 1.0f : 0.0f;
    return c == 2 ? 1.0f : 0.0f;
  });
  EXPECT_FLOAT_EQ(moment(und, s, result_const(true), {0, 0, 0}).m[1], -1.0f);
  EXPECT_FLOAT_EQ(moment(und, s, result_const(false), {0, 0, 0}).m[1], -2.0f);
  // A per-element force (0,1,0) on the bar from (0,0,0) to (2,0,0) acts at (1,0,0).
  int b = make_element_part(kClient + 1, Bar02, {{0, 0, 0}, {2, 0, 0}});
  int fe = add_part_variable(b, 0, VECTOR, PER_ELEM, [](int, int c) { return c == 1 ? 1.0f : 0.0f; });
  Out e = moment(fe, b, r, {0, 0, 0});
  EXPECT_FLOAT_EQ(e.m[0], 0.0f);
  EXPECT_FLOAT_EQ(e.m[1], 0.0f);
  EXPECT_FLOAT_EQ(e.m[2], 1.0f);
  // A scalar taken as the force computes nothing.
  int sc = add_part_variable(b, 0, SCALAR, PER_NODE, [](int, int) { return 1.0f; });
  for (float x : moment(sc, b, r, {5, 5, 5}).m) EXPECT_EQ(x, 0.0f);
}

TEST_F(Reduce, MomentSkipsBlankedCells) {
  // 4 x 2 nodes, three quad cells; every node of cell 0 is blanked out.
  const int range[3][3] = {{0, 3, 1}, {0, 1, 1}, {0, 0, 1}};
  int s = add_blanked_block(kClient, range, {1, 2, 5, 6});
  ASSERT_GE(s, 0);
  int fe = add_part_variable(s, 0, VECTOR, PER_ELEM, [](int, int c) { return c == 1 ? 1.0f : 0.0f; });
  float m[3];
  const float pt[3] = {0, 0, 0};
  pf_moment(fe, Parts[s], result_const(false), &m[0], &m[1], &m[2], pt);
  // Cells 0 and 1 hold blanked nodes; cell 2, centred at x = 2.5, adds (Q - C) x F = (0, 0, 2.5).
  EXPECT_FLOAT_EQ(m[2], 2.5f);
}

// The running sums equal, bit for bit, the sums over a full table of contributions.
TEST_F(Reduce, TemporalMeanSumsMatchTheTable) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> val(-100.0f, 100.0f);
  std::uniform_real_distribution<float> step(0.0f, 2.0f);
  for (int floats : {1, 3})
    for (bool skip : {false, true}) {
      const int steps = 12, values = 40;
      std::vector<float> times(steps);
      for (int s = 1; s < steps; ++s) times[s] = times[s - 1] + (s == 5 ? 0.0f : step(rng));
      std::vector<float> v(static_cast<size_t>(steps) * values * 3);
      for (float& x : v) x = rng() % 9 == 0 ? Undef_value : val(rng);
      auto at = [&](int s, int e) { return &v[(static_cast<size_t>(s) * values + e) * 3]; };
      for (int e = 0; e < values; ++e) {
        // The table: one contribution per interval and component.
        std::vector<float> table(static_cast<size_t>(steps - 1) * 3);
        float total = 0.0f;
        for (int k = 0; k < steps - 1; ++k) {
          float dt = times[k + 1] - times[k];
          total += dt;
          const float* lo = at(k, e);
          const float* up = at(k + 1, e);
          bool undef = skip && (lo[0] == Undef_value || up[0] == Undef_value);
          for (int c = 0; c < floats; ++c)
            table[k * 3 + c] = undef ? Undef_value : static_cast<float>(static_cast<double>(up[c] + lo[c]) * 0.5 * dt);
        }
        float want[3] = {0, 0, 0};
        float div = 0.0f;
        for (int k = 0; k < steps - 1; ++k) {
          if (skip && table[k * 3] == Undef_value) continue;
          for (int c = 0; c < floats; ++c) want[c] += table[k * 3 + c];
          div += skip ? times[k + 1] - times[k] : 0.0f;
        }
        if (!skip) div = total;
        TMEAN_SUM acc{{0, 0, 0}, 0.0f};
        for (int k = 0; k < steps - 1; ++k) temp_mean_add(&acc, floats, at(k, e), at(k + 1, e), times[k + 1] - times[k], skip);
        float got[3] = {0, 0, 0};
        bool defined = temp_mean_value(&acc, floats, got);
        ASSERT_EQ(defined, div != 0.0f);
        for (int c = 0; c < floats && defined; ++c) EXPECT_EQ(got[c], want[c] / div) << e << " " << c;
      }
    }
}
