// "compute_math": the exact exchange of every stage, in-process on a generated part with
// variables, and through the real server for constant expressions, names of a case dataset and
// refused texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calc/parse.h"
#include "calc/parse_seams.h"
#include "harness.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "server/ccp.h"
#include "server/flags.h"
#include "support/casesession.h"
#include "support/casewriter.h"
#include "support/datasetwriter.h"
#include "support/fixturefiles.h"
#include "support/linkpair.h"
#include "support/mathfixture.h"

using namespace corvexa_test;


namespace {

// Drives the expression command along two paths and compares the integers and floats it answers.
// The in-process tests queue a whole request in a link, call the handler directly and then inspect
// the global variable, part and definition tables it changed. The server tests send the same
// fields after the command word and can judge only by the replies. Several requests share one
// world or session, so a reply left unread would shift the comparisons that follow it.
constexpr int CLIENT = 1;

// Holds the fields in the order they go over the wire. Without a name, the name string is not sent
// at all, so has_name must agree with what the sender writes.
struct Request {
  std::vector<int> parts;
  std::string expr;
  int has_name = 1;
  std::string name;
  // With -1 the command makes a new variable; a variable number asks for that variable's
  // expression to be replaced.
  int target = -1;
  // In these requests 0 asks for a scalar, 1 for a vector and -1 for a constant. The reply carries
  // the class found for the expression, which can differ: "f*2" sent with 1 is answered with 0.
  int cls = 0;
};

// Sends the whole request before the handler runs (its replies wait in the link), then runs it.
struct Exchange {
  // Declared per exchange, so each request starts with an empty link and drained() speaks for that
  // request alone.
  LinkPair link;
  void run(const Request& r) {
    // A failed assertion returns from run() only; the calling test goes on to its own checks.
    ASSERT_TRUE(link.ok());
    link.send_int(static_cast<int>(r.parts.size()));
    // An empty list is announced by its count alone; no array message follows a zero.
    if (!r.parts.empty()) link.send_ints(r.parts);
    // The length passed includes the terminating NUL, hence size plus one; the name below follows
    // the same rule.
    ccsstr(link.client(), r.expr.c_str(), static_cast<int>(r.expr.size()) + 1);
    link.send_int(r.has_name);
    if (r.has_name) ccsstr(link.client(), r.name.c_str(), static_cast<int>(r.name.size()) + 1);
    link.send_int(r.target);
    link.send_int(r.cls);
    compute_equation();
  }
  std::vector<int> ints(int n) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) out.push_back(link.recv_int());
    return out;
  }
};

// Builds a fresh world of four operands and one part for each test, and frees the definitions
// afterwards. Tests reach the operands through the variable numbers kept in the fixture.
class MathCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_math_world();
    f = add_math_var("f", SCALAR, PER_NODE);
    h = add_math_var("h", SCALAR, PER_NODE);
    U = add_math_var("U", VECTOR, PER_NODE);
    kk = add_math_var("kk", CONSTANT, PER_CASE);
    // Gives the constant operand a known value: "kk+1" must answer 5 and "kk^(-1)" must answer
    // 0.25.
    Vars[kk]->modl.r->vc_val = 4.0f;
    // Two triangles share four nodes. Node numbers start at 1, so the fill functions receive n
    // from 1 to 4 and f equals the node number.
    slot = add_math_part(CLIENT, 4, Tri03, {{1, 2, 3}, {1, 3, 4}});
    ASSERT_GE(slot, 0);
    fill_math_var(slot, f, [](int n, int) { return static_cast<float>(n); });
    fill_math_var(slot, h, [](int, int) { return 2.0f; });
    fill_math_var(slot, U, [](int n, int c) { return static_cast<float>(n + c); });
    PART* p = Parts[slot];
    // One more entry than there are nodes, because index 0 is not used by the 1-based node
    // numbers.
    ASSERT_EQ(inpart_alloc(slot, NODEID, 0, p->nnode + 1, 0, 1), 1);
    // Labels become 10 to 13, deliberately different from the node indices. "f[12]" therefore
    // reads node 3 and gives 3, while "f[99]" matches no node.
    for (int n = 1; n <= 4; ++n) p->nodeid[n] = 9 + n;
  }
  void TearDown() override {
    reset_math_world();
    // Takes each entry by reference so the table itself is cleared, and the next test finds no
    // dangling definition. The part list goes first because it is reached through the definition;
    // empty entries are harmless since free accepts null.
    for (NCV_DEF*& d : How_NCV_var) {
      if (d) free(d->part_ids);
      free(d);
      d = nullptr;
    }
  }
  // Returns the lowest numbered variable in use with this name, or -1. Released slots are passed
  // over, so a leftover name there does not count as a variable.
  int var_named(const std::string& name) {
    for (int v = 1; v <= Vsum.highest; ++v)
      if (Vars[v] && Vars[v]->used && name == Vars[v]->name) return v;
    return -1;
  }
  // Installs a definition listing the given parts for re-evaluation to use. The table owns the
  // result and TearDown frees it, so callers must not. Pointers taken earlier to this variable's
  // definition become invalid.
  MathNcvDef* make_def(int v, std::vector<int> parts) {
    if (How_NCV_var[v]) {
      // the command's own definition gives way to the test's
      free(How_NCV_var[v]->part_ids);
      free(How_NCV_var[v]);
    }
    auto* d = static_cast<NCV_DEF*>(calloc(1, sizeof(NCV_DEF)));
    d->kind = MATH_NCV_KIND;
    d->npart = static_cast<int>(parts.size());
    // The extra entry keeps the allocation nonzero for an empty part list, as used for constants.
    d->part_ids = static_cast<int32_t*>(calloc(parts.size() + 1, sizeof(int32_t)));
    for (size_t i = 0; i < parts.size(); ++i) d->part_ids[i] = parts[i];
    How_NCV_var[v] = d;
    return d;
  }
  int f = 0, h = 0, U = 0, kk = 0, slot = -1;
};

// Runs the cases in one world, each on its own link. A named request's replies begin with the list
// status, the name status and, as the fourth integer, whether the text compiled. The fifth is 1 or
// a step error such as 26; the seventh is the class, the eighth the number of parts sent, and the
// ninth tells whether labels occur. An unnamed request lacks the name status, so its later replies
// move up by one.
TEST_F(MathCommand, RepliesOfEveryStage) {
  struct Case {
    const char* what;
    Request req;
    std::vector<int> replies;  // ints, in order; the exchange ends there
  };
  // One character past the limit, so the refusal shows the exact boundary.
  const std::string long_name(80, 'n');
  // A well-formed sum of 253 characters: only its length can cause the refusal.
  const std::string long_text = std::string(251, '1') + "+1";
  const std::vector<Case> cases = {
      {"named scalar", {{CLIENT}, "f*2", 1, "twice"}, {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0}},
      {"named vector", {{CLIENT}, "U+f", 1, "shifted", -1, 1}, {1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0}},
      {"unnamed scalar", {{CLIENT}, "f*2", 0, ""}, {1, 0, 0, 1, 0, 0, 1, 0, 0}},
      {"empty name", {{CLIENT}, "f*2", 1, ""}, {1, 0, 0, 0, 1, 0, 0, 1, 0, 0}},
      {"class mismatch", {{CLIENT}, "f*2", 1, "m", h, 1}, {1, 0, 0, 0, 1, 0, 0, 1, 0, 0}},
      {"scalar without parts", {{}, "f*2", 1, "np"}, {1, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
      {"label without parts", {{}, "f[12]", 1, "lab", -1, -1}, {1, 0, 0, 0, 1, 0, -1, 0, 1, 0}},
      {"name of a constant used", {{CLIENT}, "kk*2", 1, "kk"}, {1, 1}},
      {"name over 79 characters", {{CLIENT}, "f*2", 1, long_name}, {1, 1}},
      {"text over 251 characters", {{CLIENT}, long_text, 1, "long"}, {1, 0, 0, 1}},
      {"syntax", {{CLIENT}, "f h", 1, "syn"}, {1, 0, 0, 1}},
      {"step out of range", {{CLIENT}, "f{7}", 1, "st"}, {1, 0, 0, 0, 26}},
      {"step whose file does not open", {{CLIENT}, "f{1}", 1, "st2"}, {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0}},
      {"vector label without component", {{CLIENT}, "U[12]", 1, "vl"}, {1, 0, 0, 0, 1, 0, -1, 1, 1, 15}},
      {"malformed operator", {{CLIENT}, "f+-h", 1, "mo", -1, -1}, {1, 0, 0, 0, 1, 0, -1, 1, 0, 0, 18}},
      {"cross of a sum", {{CLIENT}, "cross(U+U,U)", 1, "cr", -1, 1}, {1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 21}},
      {"label not found", {{CLIENT}, "f[99]", 1, "nf", -1, -1}, {1, 0, 0, 0, 1, 0, -1, 1, 1, 0, 0, 0, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exchange x;
    x.run(c.req);
    EXPECT_EQ(x.ints(static_cast<int>(c.replies.size())), c.replies);
    // Comparing a fixed number of integers would miss extra ones; an empty link proves that the
    // exchange stopped where the case says.
    EXPECT_TRUE(x.link.drained());
  }
  // Only the named scalar and vector were made.
  EXPECT_GT(var_named("twice"), 0);
  EXPECT_GT(var_named("shifted"), 0);
  for (const char* none : {"np", "m", "lab", "syn", "st", "mo", "cr"}) EXPECT_EQ(var_named(none), -1) << none;
  // A step whose file does not open still makes the variable; its values could not be read.
  const int st2 = var_named("st2");
  ASSERT_GT(st2, 0);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(math_node_value(slot, st2, n), 0.0f) << n;
}

TEST_F(MathCommand, NewVariablesAreComputedAtOnce) {
  // Taken before the command so the counters can be checked as increments, whatever the fixture
  // already added.
  const int scalars = Vsum.numextsca, active = Vsum.numactsca;
  Exchange x;
  // The part count answered is still 2, since it counts the numbers sent, not the parts found. The
  // label adds node 3's value everywhere: node 1 gets 2*1+3 = 5 and node 4 gets 2*4+3 = 11.
  x.run({{CLIENT, 4321}, "f*2+f[12]", 1, "twice"});  // an unknown part number is skipped
  EXPECT_EQ(x.ints(13), (std::vector<int>{1, 0, 0, 0, 1, 0, 0, 2, 1, 0, 0, 0, 0}));
  int v = var_named("twice");
  ASSERT_GT(v, 0);
  EXPECT_EQ(Vars[v]->type, SCALAR);
  EXPECT_EQ(Vars[v]->origin, static_cast<uint32_t>(VORIG_COMPUTED));
  EXPECT_EQ(Vars[v]->vref, static_cast<uint32_t>(PER_NODE));
  EXPECT_EQ(Vars[v]->used, 1u);
  EXPECT_EQ(Vars[v]->active, 1u);
  EXPECT_EQ(Vsum.numextsca, scalars + 1);
  EXPECT_EQ(Vsum.numactsca, active + 1);
  for (int n = 1; n <= 4; ++n) EXPECT_FLOAT_EQ(math_node_value(slot, v, n), 2.0f * n + 3.0f);
  EXPECT_EQ(Parts[slot]->va[v]->defined, 1);
  EXPECT_EQ(Parts[slot]->va[v]->undef, 0);
  int rs = find_math_function_slot(SCALAR, v);
  ASSERT_GE(rs, 0);
  EXPECT_EQ(How_NCV_math[rs]->result_loc, PER_NODE);
  EXPECT_EQ(How_NCV_math[rs]->time_indep, 0);

  // Undefined results flag the storage.
  Exchange y;
  // Node 1 takes the root of -2 and becomes undefined, while node 4 takes the root of 1. One
  // undefined node is enough to flag the part's storage, yet the final status stays 0.
  y.run({{CLIENT}, "sqrt(f-3)", 1, "root"});
  EXPECT_EQ(y.ints(13).back(), 0);
  int r = var_named("root");
  EXPECT_EQ(math_node_value(slot, r, 1), Undef_value);
  EXPECT_FLOAT_EQ(math_node_value(slot, r, 4), 1.0f);
  EXPECT_EQ(Parts[slot]->va[r]->undef, 1);

  // Default names carry the slot.
  Exchange z;
  z.run({{}, "kk+1", 1, "", -1, -1});
  EXPECT_EQ(z.ints(13), (std::vector<int>{1, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0, 0, 0}));
  EXPECT_FLOAT_EQ(z.link.recv_float(), 5.0f);
  // The new constant took the highest variable number, and that number is the suffix of its
  // default name.
  int k = var_named("math_constant_" + std::to_string(Vsum.highest));
  ASSERT_GT(k, 0);
  EXPECT_EQ(Vars[k]->type, CONSTANT);
}

// Checks constants with and without a name. After the integers comes one float, and an undefined
// result such as 1/0 is sent as the undefined value with success statuses, not as an error.
TEST_F(MathCommand, ConstantExpressions) {
  struct Case {
    const char* expr;
    int has_name;
    float value;  // NaN: the undefined value
  };
  const std::vector<Case> cases = {
      {"2*PI", 0, 6.283186f}, {"1/0", 0, NAN}, {"kk^(-1)", 0, 0.25f}, {"2*PI", 1, 6.283186f},
      {"(-8)^(1/3)", 1, NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    Exchange x;
    x.run({{}, c.expr, c.has_name, "kc"});
    std::vector<int> want = {1};
    // Only a named request is answered with a name status, which makes 13 integers instead of 12.
    if (c.has_name) want.push_back(0);
    std::vector<int> rest = {0, 0, 1, 0, -1, 0, 0, 0, 0, 0, 0};
    want.insert(want.end(), rest.begin(), rest.end());
    EXPECT_EQ(x.ints(static_cast<int>(want.size())), want);
    float got = x.link.recv_float();
    // NaN serves purely as a marker in the table; it equals nothing, itself included, so the
    // undefined value needs its own comparison.
    if (std::isnan(c.value))
      EXPECT_EQ(got, Undef_value);
    else
      EXPECT_FLOAT_EQ(got, c.value);
    EXPECT_TRUE(x.link.drained());
  }
  // Unnamed commands keep nothing.
  int kept = 0;
  for (const NCV_MATH* rec : How_NCV_math) kept += rec != nullptr;
  // The two named cases leave one record each, although both use the name "kc".
  EXPECT_EQ(kept, 2);
}

TEST_F(MathCommand, OperandWithoutCurrentStepMarksTheStorageUndefined) {
  // Removes the current step from the geometry's time set, so the operands have no values to read.
  // The replies still report success; only the storage flags reveal it.
  Tym.set[Tym.modl_geom_tset]->modl_span.cur_step = Undef_value;
  Exchange x;
  x.run({{CLIENT}, "f*2", 1, "later"});
  EXPECT_EQ(x.ints(13), (std::vector<int>{1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0}));
  int v = var_named("later");
  ASSERT_GT(v, 0);
  EXPECT_EQ(Parts[slot]->va[v]->defined, 0);
  EXPECT_EQ(Parts[slot]->va[v]->undef, 1);
}

// Follows one scalar and one constant through failed and successful redefinitions. Changing an
// operand and calling re_compute_math shows which expression is in force at that point.
TEST_F(MathCommand, RedefinitionReplacesTheExpressionOnlyWhenItCompiles) {
  Exchange x;
  x.run({{CLIENT}, "f*2", 1, "g2"});
  EXPECT_EQ(x.ints(13).back(), 0);
  int v = var_named("g2");
  ASSERT_GT(v, 0);
  make_def(v, {CLIENT});
  int rs = find_math_function_slot(SCALAR, v);
  // A copy, so the later comparison does not depend on the record staying unchanged.
  std::string text = How_NCV_math[rs]->text;

  // A failed redefinition keeps the old expression for the next re-evaluation.
  Exchange bad;
  bad.run({{CLIENT}, "sqrt(f)h", 1, "g2", v, SCALAR});
  EXPECT_EQ(bad.ints(11).back(), 18);
  // Node 1 now tells the expressions apart: "f*2" gives 20 and "f*3" gives 30.
  Parts[slot]->va[f]->rn->v[1] = 10.0f;
  EXPECT_EQ(re_compute_math(SCALAR, v, 0), 1);
  EXPECT_FLOAT_EQ(math_node_value(slot, v, 1), 20.0f);

  // A good one replaces it in place and keeps the record's text; the command computes nothing.
  Exchange good;
  // A redefinition ends after 12 integers, one fewer than a creation. Node 1 therefore still holds
  // 20 until the re-evaluation below makes it 30.
  good.run({{CLIENT}, "f*3", 1, "g2", v, SCALAR});
  EXPECT_EQ(good.ints(12), (std::vector<int>{1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_TRUE(good.link.drained());
  EXPECT_EQ(find_math_function_slot(SCALAR, v), rs);
  // The record keeps "f*2" while evaluation uses "f*3", so this text must not be read as the
  // expression in force.
  EXPECT_EQ(How_NCV_math[rs]->text, text);
  EXPECT_FLOAT_EQ(math_node_value(slot, v, 1), 20.0f);
  EXPECT_EQ(re_compute_math(SCALAR, v, 0), 1);
  EXPECT_FLOAT_EQ(math_node_value(slot, v, 1), 30.0f);

  // A redefined constant answers its current value.
  Exchange k;
  k.run({{}, "3*2", 1, "k6", -1, -1});
  EXPECT_EQ(k.ints(13).back(), 0);
  EXPECT_FLOAT_EQ(k.link.recv_float(), 6.0f);
  int kv = var_named("k6");
  MathNcvDef* d = make_def(kv, {});
  // The redefinition answers the value stored in the definition, here 6. The new expression's 10
  // appears only after re_compute_math.
  d->const_value = 6.0f;
  Exchange k2;
  k2.run({{}, "5*2", 1, "k6", kv, -1});
  EXPECT_EQ(k2.ints(12).back(), 0);
  EXPECT_FLOAT_EQ(k2.link.recv_float(), 6.0f);
  EXPECT_EQ(re_compute_math(CONSTANT, kv, 1), 1);
  EXPECT_FLOAT_EQ(d->const_value, 10.0f);

  // A target that names no variable gets 20.
  Exchange t;
  t.run({{CLIENT}, "f*3", 1, "x", 250, SCALAR});
  EXPECT_EQ(t.ints(12).back(), 20);
}

TEST_F(MathCommand, TheRecomputeOrderReevaluatesExpressions) {
  // The order list is global, so it is emptied before and after the test; the checks below rely on
  // the new variable being entry 0.
  Computed_order_num = 0;
  Exchange x;
  x.run({{CLIENT}, "f*2", 1, "g2"});
  EXPECT_EQ(x.ints(13).back(), 0);
  int v = var_named("g2");
  ASSERT_GT(v, 0);
  ASSERT_EQ(Computed_order_num, 1);
  // The first row holds variable numbers and the second their classes, with one column per
  // computed variable.
  EXPECT_EQ(Computed_order_array[0][0], v);
  EXPECT_EQ(Computed_order_array[1][0], SCALAR);
  const MathNcvDef* d = math_ncv_def(v);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->kind, MATH_NCV_KIND);
  ASSERT_EQ(d->npart, 1);
  EXPECT_EQ(d->part_ids[0], CLIENT);

  // Values follow the operands at a time change.
  Parts[slot]->va[f]->rn->v[1] = 10.0f;
  // The last argument is 0 for a time change and 1 for a recomputation on demand, which also
  // covers constants made of numbers only.
  EXPECT_EQ(re_compute(Computed_order_num, &Computed_order_array[0][0], 0), 1);
  EXPECT_FLOAT_EQ(math_node_value(slot, v, 1), 20.0f);

  // A constant of numbers only keeps its value at a time change and is recomputed on demand.
  Exchange k;
  k.run({{}, "2*3", 1, "six", -1, -1});
  EXPECT_EQ(k.ints(13).back(), 0);
  EXPECT_FLOAT_EQ(k.link.recv_float(), 6.0f);
  int kv = var_named("six");
  MathNcvDef* kd = math_ncv_def(kv);
  ASSERT_NE(kd, nullptr);
  EXPECT_EQ(kd->math_const, 1);
  EXPECT_FLOAT_EQ(kd->const_value, 6.0f);
  // A deliberately wrong value makes a skipped recomputation visible: it stays 0 after the time
  // change and returns to 6 on demand.
  kd->const_value = 0.0f;
  EXPECT_EQ(re_compute(Computed_order_num, &Computed_order_array[0][0], 0), 1);
  EXPECT_FLOAT_EQ(kd->const_value, 0.0f);
  EXPECT_EQ(re_compute(Computed_order_num, &Computed_order_array[0][0], 1), 1);
  EXPECT_FLOAT_EQ(kd->const_value, 6.0f);
  Computed_order_num = 0;
}

// ---- through the real server ----------------------------------------------------------------

void send_request(ServerSession& s, const Request& r) {
  s.command("compute_math");
  s.send_int(static_cast<int>(r.parts.size()));
  if (!r.parts.empty()) s.send_ints(r.parts);
  s.send_string(r.expr);
  s.send_int(r.has_name);
  if (r.has_name) s.send_string(r.name);
  s.send_int(r.target);
  s.send_int(r.cls);
}

std::vector<int> recv_ints(ServerSession& s, int n) {
  std::vector<int> out;
  for (int i = 0; i < n; ++i) out.push_back(s.recv_int());
  return out;
}

// Keeps a single session through accepted, refused and malformed requests. Each later request
// answered correctly also shows that the one before it was read to its end.
TEST(MathCommandServer, ConstantExpressionsAndRefusedTexts) {
  ServerSession s;
  ASSERT_TRUE(s.start());
  send_request(s, {{}, "2*PI", 0, ""});
  EXPECT_EQ(recv_ints(s, 12), (std::vector<int>{1, 0, 0, 1, 0, -1, 0, 0, 0, 0, 0, 0}));
  EXPECT_FLOAT_EQ(s.recv_float(), 6.283186f);
  send_request(s, {{}, "1/0", 0, ""});
  EXPECT_EQ(recv_ints(s, 12), (std::vector<int>{1, 0, 0, 1, 0, -1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(s.recv_float(), DEFAULT_UNDEF_VALUE);
  send_request(s, {{}, "sqrt(2)*(1+3", 0, ""});
  // The missing parenthesis is reported as 9 in the last integer, and no float follows, so none
  // may be read here.
  EXPECT_EQ(recv_ints(s, 10), (std::vector<int>{1, 0, 0, 1, 0, -1, 0, 0, 0, 9}));
  // Texts longer than the buffers are refused; the link stays in step.
  send_request(s, {{}, std::string(600, '1'), 1, "big"});
  EXPECT_EQ(recv_ints(s, 4), (std::vector<int>{1, 0, 0, 1}));
  send_request(s, {{}, "1", 1, std::string(300, 'n')});
  EXPECT_EQ(recv_ints(s, 2), (std::vector<int>{1, 1}));
  send_request(s, {{}, "unknown_name*2", 0, ""});
  EXPECT_EQ(recv_ints(s, 3), (std::vector<int>{1, 0, 1}));
  // Malformed part lists: a negative count is an empty list; a count past the part numbers is
  // refused at once; an array longer than announced is drained and the list is empty.
  s.command("compute_math");
  // No array follows a negative count. This request is sent by hand because send_request derives
  // the count from the list and could not produce the mismatch.
  s.send_int(-5);
  EXPECT_EQ(s.recv_int(), 1);
  s.send_string("2*2");
  s.send_int(0);
  s.send_int(-1);
  s.send_int(-1);
  EXPECT_EQ(recv_ints(s, 11), (std::vector<int>{0, 0, 1, 0, -1, 0, 0, 0, 0, 0, 0}));
  EXPECT_FLOAT_EQ(s.recv_float(), 4.0f);
  s.command("compute_math");
  // The -1 ends the command. Nothing more of the request may be sent, as the server would take it
  // for the next command.
  s.send_int(6000);
  EXPECT_EQ(s.recv_int(), -1);
  s.command("compute_math");
  s.send_int(1);
  EXPECT_EQ(s.recv_int(), 1);
  // Three numbers arrive where one was announced. The zero part count in the replies shows that
  // the list was emptied, not cut to its first entry.
  s.send_ints({1, 2, 3});
  s.send_string("3*2");
  s.send_int(0);
  s.send_int(-1);
  s.send_int(-1);
  EXPECT_EQ(recv_ints(s, 11), (std::vector<int>{0, 0, 1, 0, -1, 0, 0, 0, 0, 0, 0}));
  EXPECT_FLOAT_EQ(s.recv_float(), 6.0f);
  // A named constant is kept and answers its value.
  send_request(s, {{}, "3*(2+1)", 1, "nine", -1, -1});
  EXPECT_EQ(recv_ints(s, 13), (std::vector<int>{1, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0, 0, 0}));
  EXPECT_FLOAT_EQ(s.recv_float(), 9.0f);
  send_request(s, {{}, "2*PI", 0, ""});
  // Repeats the first expression after a named constant was kept, to show that an unnamed request
  // is still answered with 12 integers and its own value.
  EXPECT_EQ(recv_ints(s, 12).size(), 12u);
  EXPECT_FLOAT_EQ(s.recv_float(), 6.283186f);
  ASSERT_TRUE(s.ok());
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST(MathCommandServer, ExpressionsOnThePartsOfADataset) {
  std::string dir = make_temp_dir("mathcmd");
  ServerOptions o;
  o.workdir = dir;
  ServerSession s(o);
  ASSERT_TRUE(s.start());
  // Opening the dataset needs the case reader; without it the test is skipped, not failed.
  if (!open_case_dataset(s, dir, model_two_parts_7_and_3())) GTEST_SKIP() << "case reader not linked in";
  ASSERT_EQ(create_parts(s, {3, 7}).clients, (std::vector<int>{3, 7})) << s.stderr_text();
  // A named scalar and a named vector on both parts.
  send_request(s, {{3, 7}, "Coordinates[x]*2", 1, "twice_x"});
  EXPECT_EQ(recv_ints(s, 13), (std::vector<int>{1, 0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 0}));
  // Doubling and subtracting the coordinates gives a vector, so the request asks for class 1 and
  // the seventh reply confirms it.
  send_request(s, {{3, 7}, "Coordinates*2-Coordinates", 1, "same", -1, 1});
  EXPECT_EQ(recv_ints(s, 13), (std::vector<int>{1, 0, 0, 0, 1, 0, 1, 2, 0, 0, 0, 0, 0}));
  // A labelled coordinate on the listed parts: node 3 lies at (1, 1, 0.5).
  send_request(s, {{7}, "Coordinates[y][3]*2+Coordinates[z][3]", 0, ""});
  EXPECT_EQ(recv_ints(s, 12), (std::vector<int>{1, 0, 0, 1, 0, -1, 1, 1, 0, 0, 0, 0}));
  EXPECT_FLOAT_EQ(s.recv_float(), 2.5f);
  // A label no listed part carries.
  send_request(s, {{7, 3}, "Coordinates[x][99]", 0, ""});
  // The part and label checks pass first; the failed lookup is reported only in the last integer,
  // and no float follows.
  EXPECT_EQ(recv_ints(s, 12), (std::vector<int>{1, 0, 0, 1, 0, -1, 2, 1, 0, 0, 0, 12}));
  // A step of the coordinates is refused.
  send_request(s, {{7}, "Coordinates{0}[x]", 1, "c0"});
  EXPECT_EQ(recv_ints(s, 5), (std::vector<int>{1, 0, 0, 0, 25}));
  ASSERT_TRUE(s.ok());
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

// Uses names read from a case file without creating any part, so the exchanges end before values
// would be needed.
TEST(MathCommandServer, NamesOfACaseDataset) {
  TempDir dir;
  CaseDescription d;
  d.geometry.model = "mesh.geo";
  // Two steps, at times 0 and 1, which puts the later request for step 5 out of range. The
  // variable below refers to this set by its number 1.
  d.time_sets = {CaseTimeSet{1, "", 2, -1, -1, {}, {0.0f, 1.0f}}};
  CaseVariable p;
  p.tset = 1;
  p.desc = "pressure";
  p.file = "p*.scl";
  CaseVariable g;
  g.type_ref = "constant per case";
  g.desc = "gravity";
  g.values = {9.5f};
  d.variables = {p, g};
  dir.write("run.case", case_file_text(d));
  // A header and a part number are enough here: the requests below never reach node values.
  dir.write("mesh.geo", "model\ngeometry\nnode id given\nelement id given\npart\n1\n");
  for (const char* f : {"p1.scl", "p2.scl"}) dir.write(f, "scalar\n");

  ServerSession s;
  ASSERT_TRUE(s.start());
  s.command("set data type");
  s.send_int(10);
  s.command("set file path");
  s.send_string(dir.path());
  s.command("read casefile");
  s.send_string("run.case");
  ASSERT_EQ(s.recv_int(), 1) << s.stderr_text();
  // The two strings that follow the status must be taken off the link, or they would stand in
  // front of the next command's replies.
  s.recv_string();
  s.recv_string();
  // A scalar expression without parts stops after the four ints of its class.
  send_request(s, {{}, "pressure*2", 1, "p2"});
  EXPECT_EQ(recv_ints(s, 10), (std::vector<int>{1, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
  // The name of a constant the text uses is refused.
  send_request(s, {{}, "gravity*2", 1, "gravity"});
  EXPECT_EQ(recv_ints(s, 2), (std::vector<int>{1, 1}));
  // A step of the dataset is accepted by the syntax and checked against the time set.
  send_request(s, {{}, "pressure{5}", 1, "p5"});
  // The fourth integer is 0 because the text compiles; the fifth carries 26 because the time set
  // has no such step.
  EXPECT_EQ(recv_ints(s, 5), (std::vector<int>{1, 0, 0, 0, 26}));
  // An unnamed scalar stops after its class.
  send_request(s, {{1}, "pressure+pressure", 0, ""});
  EXPECT_EQ(recv_ints(s, 9), (std::vector<int>{1, 0, 0, 1, 0, 0, 1, 0, 0}));
  ASSERT_TRUE(s.ok());
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
