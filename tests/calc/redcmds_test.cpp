// The constant commands "compute moment", "compute flow", "compute min variable" and "compute
// flow rate" in-process over a client link pair: the exchange, the folding over parts, the
// definition words and the re-evaluation rows.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "calc/calccmd.h"
#include "calc/compval.h"
#include "calcfixture.h"
#include "linkpair.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "support/elemfixture.h"
#include "support/varfixture.h"

// The commands run on the test's own thread, so a test queues the complete request on a LinkPair,
// calls the command and then reads the replies in order. The expected figures are worked out by
// hand on one-node parts and unit squares. Where a name is sent, the test looks the new constant
// or variable up by it and inspects its How_NCV_var entry. Most tests then change a source value
// in Parts and call re_compute, which must reach the new result from the stored definition. These
// tables are global, so the fixture resets them around a test.
int compute_moment();
int compute_flow();
int compute_min_variable();
int compute_flow_rate();

using namespace corvexa_test;

namespace {

// The tests re-evaluate row 0 of Computed_order_array, which is the command just run only if no
// earlier test left a row behind. The state is therefore cleared after the base set-up and again,
// in reverse order, before the base tear-down.
class RedCommands : public ElementTest {
 protected:
  void SetUp() override {
    ElementTest::SetUp();
    reset_calc_state();
  }
  void TearDown() override {
    reset_calc_state();
    ElementTest::TearDown();
  }
};

// Searches from 1, skipping empty slots and entries not in use before it compares names. The first
// match wins; -1 means no such name, and callers accept only results above 0.
int named(const char* name) {
  for (int v = 1; v <= Vsum.highest; ++v)
    if (Vars[v] && Vars[v]->used && strcmp(Vars[v]->name, name) == 0) return v;
  return -1;
}

}  // namespace

TEST_F(RedCommands, MomentOverTwoPartsAndItsRow) {
  // One node per part: a force (0, 3, -2) at (1, 0, 0) and at (0, 1, 0).
  int a = make_element_part(1, Point, {{1, 0, 0}});
  int b = make_element_part(2, Point, {{0, 1, 0}});
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // r x F about the origin: (0, 2, 3) on part a.
  int fa = add_part_variable(a, 0, VECTOR, PER_NODE, [](int, int c) { return c == 0 ? 0.0f : c == 1 ? 3.0f : -2.0f; });
  Vars[fa]->active = 1;
  // The same variable on part b: r = (0,1,0), r x F = (Fz, 0, -Fx) = (-2, 0, 0).
  ASSERT_EQ(inpvar_alloc(b, 0, fa, PER_NODE, 1), 1);
  float* vb = Parts[b]->va[fa]->rn->v;
  // Node numbers start at 1 and a vector takes three floats, so component c of node n is at 3 * n
  // + c. Node 1 fills 3 to 5.
  vb[3] = 0.0f;
  vb[4] = 3.0f;
  vb[5] = -2.0f;
  LinkPair link;
  ASSERT_TRUE(link.ok());
  link.send_int(2);
  link.send_ints({1, 2});
  link.send_int(-1);
  for (float x : {0.0f, 0.0f, 0.0f}) link.send_float(x);
  link.send_int(2);  // z
  link.send_int(fa);
  link.send_int(1);
  link.send_string("mz");
  compute_moment();
  EXPECT_EQ(link.recv_int(), 1);
  EXPECT_EQ(link.recv_int(), 1) << "the check";
  EXPECT_FLOAT_EQ(link.recv_float(), 3.0f) << "(0,2,3) + (-2,0,0), z";
  EXPECT_EQ(link.recv_int(), 1);
  int v = named("mz");
  ASSERT_GT(v, 0);
  const NCV_DEF* d = How_NCV_var[v];
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->kind, 58);
  EXPECT_EQ(d->src[3], fa);
  EXPECT_EQ(d->comp, 2);
  EXPECT_EQ(d->npart, 2);
  // Re-evaluated from the stored words after the force changes.
  vb[5] = -4.0f;
  EXPECT_EQ(re_compute(Computed_order_num, Computed_order_array[0], 0), 1);
  EXPECT_FLOAT_EQ(How_NCV_var[v]->const_value, 3.0f) << "z of part b stays 0";
  // Changing the stored component from z to x shows that the definition is read afresh. With Fz
  // now -4 on part b, x is 0 from part a plus 1 * -4 from part b.
  How_NCV_var[v]->comp = 0;
  EXPECT_EQ(re_compute(Computed_order_num, Computed_order_array[0], 0), 1);
  EXPECT_FLOAT_EQ(How_NCV_var[v]->const_value, -4.0f);
}

TEST_F(RedCommands, FlowAndMinimumConstants) {
  int s = make_element_part(1, Qua04, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  ASSERT_GE(s, 0);
  int vel = add_part_variable(s, 0, VECTOR, PER_NODE, [](int n, int c) { return c == 2 ? 2.0f * n : 0.0f; });
  Vars[vel]->active = 1;
  {
    LinkPair link;
    link.send_int(1);
    link.send_ints({1});
    link.send_int(-1);
    link.send_floats({0, 0, 1});
    link.send_int(vel);
    link.send_int(1);
    link.send_string("q");
    compute_flow();
    EXPECT_EQ(link.recv_int(), 1);
    EXPECT_EQ(link.recv_int(), 1);
    EXPECT_FLOAT_EQ(link.recv_float(), 5.0f) << "the mean z of 2, 4, 6, 8";
    EXPECT_EQ(link.recv_int(), 1);
  }
  int q = named("q");
  ASSERT_GT(q, 0);
  EXPECT_EQ(How_NCV_var[q]->kind, 3);
  EXPECT_EQ(How_NCV_var[q]->fparm[2], 1.0f);
  // Index 5 is z of node 1. Raising it from 2 to 6 makes the mean (6 + 4 + 6 + 8) / 4 = 6, and it
  // moves the minimum requested below from 2 at node 1 to 4 at node 2.
  Parts[s]->va[vel]->rn->v[3 * 1 + 2] = 6.0f;
  EXPECT_EQ(re_compute(Computed_order_num, Computed_order_array[0], 0), 1);
  EXPECT_FLOAT_EQ(How_NCV_var[q]->const_value, 6.0f);
  {
    // Minimum of z without a name: the value goes out, no definition is kept.
    LinkPair link;
    link.send_int(1);
    link.send_ints({1});
    link.send_int(vel);
    link.send_int(1);
    link.send_int(2);
    link.send_int(-1);
    // A 0 stands where a named request sends 1 and then the name, so no string follows.
    link.send_int(0);
    compute_min_variable();
    EXPECT_EQ(link.recv_int(), 1);
    EXPECT_FLOAT_EQ(link.recv_float(), 4.0f);
    EXPECT_EQ(link.recv_int(), 1);
    EXPECT_TRUE(link.drained());
  }
}

TEST_F(RedCommands, FlowRateVariable) {
  int s = make_element_part(1, Qua04, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  int vel = add_part_variable(s, 0, VECTOR, PER_ELEM, [](int, int c) { return c == 2 ? 3.0f : 0.0f; });
  Vars[vel]->active = 1;
  LinkPair link;
  link.send_int(1);
  link.send_ints({1});
  link.send_int(vel);
  link.send_int(1);
  link.send_string("rate");
  link.send_int(-1);
  link.send_floats({0, 0, 1});
  compute_flow_rate();
  EXPECT_EQ(link.recv_int(), 1);
  EXPECT_EQ(link.recv_int(), 1);
  EXPECT_EQ(link.recv_int(), 1);
  int r = named("rate");
  ASSERT_GT(r, 0);
  EXPECT_EQ(Vars[r]->vref, static_cast<uint32_t>(PER_ELEM));
  EXPECT_FLOAT_EQ(Parts[s]->va[r]->re->e[Qua04][0][0], 3.0f);
  EXPECT_EQ(How_NCV_var[r]->kind, 56);
  // A velocity against the given direction must come out negative, so the rate keeps its sign.
  Parts[s]->va[vel]->re->e[Qua04][0][2] = -1.0f;
  EXPECT_EQ(re_compute(Computed_order_num, Computed_order_array[0], 0), 1);
  EXPECT_FLOAT_EQ(Parts[s]->va[r]->re->e[Qua04][0][0], -1.0f);
}

int compute_mass_flux_avg();

TEST_F(RedCommands, MassFluxAverageOverTwoParts) {
  const std::vector<Vec3> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  int a = make_element_part(1, Qua04, square);
  int b = make_element_part(2, Qua04, square);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Part 1: velocity z 1, scalar 2; part 2: velocity z 3, scalar 3 (density 1 throughout).
  int vel = add_part_variable(a, 0, VECTOR, PER_NODE, [](int, int c) { return c == 2 ? 1.0f : 0.0f; });
  int phi = add_part_variable(a, 0, SCALAR, PER_NODE, [](int, int) { return 2.0f; });
  for (int v : {vel, phi}) {
    Vars[v]->active = 1;
    ASSERT_EQ(inpvar_alloc(b, 0, v, PER_NODE, 1), 1);
  }
  for (int n = 1; n <= 4; ++n) {
    Parts[b]->va[vel]->rn->v[3 * n + 2] = 3.0f;
    Parts[b]->va[phi]->rn->v[n] = 3.0f;
  }
  auto run = [&](float dconst) {
    LinkPair link;
    link.send_int(2);
    link.send_ints({1, 2});
    link.send_int(-1);
    link.send_floats({0, 0, 1});
    link.send_int(vel);
    link.send_int(phi);
    link.send_int(-1);
    link.send_float(dconst);
    link.send_int(1);
    link.send_string("mfa");
    compute_mass_flux_avg();
    std::vector<float> out;
    out.push_back(static_cast<float>(link.recv_int()));
    out.push_back(static_cast<float>(link.recv_int()));
    // No value follows a refusal, so reading on would wait for data that is not sent.
    if (out.back() != 1) return out;
    out.push_back(link.recv_float());
    out.push_back(static_cast<float>(link.recv_int()));
    return out;
  };
  EXPECT_EQ(run(0.0f), (std::vector<float>{1, -1})) << "a density constant of 0 is refused";
  // The parts carry fluxes 1 and 3, so the average is (1 * 2 + 3 * 3) / (1 + 3) = 11 / 4 = 2.75.
  // The plain mean of 2 and 3 would be 2.5, so the sums must be folded over the parts before the
  // division.
  EXPECT_EQ(run(1.0f), (std::vector<float>{1, 1, 2.75f, 1}));
  int v = named("mfa");
  ASSERT_GT(v, 0);
  EXPECT_EQ(How_NCV_var[v]->kind, 75);
  EXPECT_EQ(How_NCV_var[v]->src[1], -1);
  EXPECT_EQ(How_NCV_var[v]->fparm[3], 1.0f);
  EXPECT_EQ(re_compute(Computed_order_num, Computed_order_array[0], 0), 1);
  EXPECT_FLOAT_EQ(How_NCV_var[v]->const_value, 2.75f);
  EXPECT_EQ(Parts[b]->va[vel]->rn->v[3 * 2 + 2], 3.0f) << "the velocity is put back";
}

int compute_spatial_mean();

TEST_F(RedCommands, ListFirstFormTakesTheWholeArrayOnEveryPath) {
  int s = make_element_part(1, Qua04, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  ASSERT_GE(s, 0);
  int x = add_part_variable(s, 0, SCALAR, PER_NODE, [](int n, int) { return n == 2 || n == 3 ? 1.0f : 0.0f; });
  struct Case {
    const char* what;
    // The announced count, kept apart from ids so that the two can disagree.
    int n;
    std::vector<int> ids;
    int fail_after;  // the allocation that fails, 0 none
    // A single entry also tells the loop that the exchange ends after the list, so nothing more is
    // sent.
    std::vector<float> reply;
  };
  const std::vector<Case> cases = {
      {"one usable part", 1, {1}, 0, {1, 0.5f, 1}},
      {"unknown ids only", 2, {7, -4}, 0, {0}},
      {"the received array cannot be had", 1, {1}, 1, {0}},
      {"the kept copy cannot be had", 1, {1}, 2, {0}},
      {"more ids than announced", 1, {1, 1}, 0, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LinkPair link;
    ASSERT_TRUE(link.ok());
    link.send_int(c.n);
    link.send_ints(c.ids);
    if (c.reply.size() > 1) {
      link.send_int(0);  // scalar
      link.send_int(x);
      link.send_int(-1);
      link.send_int(0);
    }
    // Set right before the call and cleared right after it, so that the failure falls inside the
    // command and does not carry over into the next case.
    Cx_alloc_fail_after = c.fail_after;
    compute_spatial_mean();
    Cx_alloc_fail_after = 0;
    std::vector<float> got = {static_cast<float>(link.recv_int())};
    if (got[0] == 1) {
      got.push_back(link.recv_float());
      got.push_back(static_cast<float>(link.recv_int()));
    }
    EXPECT_EQ(got, c.reply);
    // Checked after a failure too: ids left unread in the stream would be taken for the next
    // message.
    EXPECT_TRUE(link.drained());
  }
}
