// The calculator command pattern on the speed and vector commands, run in-process against
// variables and parts built by hand, and the refusals through the real server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "calc/calccmd.h"
#include "calcfixture.h"
#include "iso/isosurf.h"
#include "linkpair.h"
#include "meshfixture.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "partfixture.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "support/harness.h"
#include "tsetfixture.h"

namespace {

// One command as the client sends it.
struct Request {
  std::vector<int> parts;
  std::vector<int> inputs;
  // Must match the handler under test: the velocity and merge requests carry a float after their
  // inputs, while the norm vector, rcyl and speed requests do not. A wrong setting shifts the
  // words that follow.
  bool with_float = false;
  float value = 0.0f;
  std::string name;  // empty: has_name 0
  int target = -1;
  int announced = -1;  // n sent before the array; -1: the array's size
};

// Queues the whole request before the handler runs, so one thread can play both client and server.
// The replies are collected afterwards up to the end of the link, so a comparison with Done or
// Refused also catches a reply too many or too few.
std::vector<int> run(int (*handler)(), const Request& r) {
  corvexa_test::LinkPair link;
  EXPECT_TRUE(link.ok());
  // Since -1 stands for the array's size, it cannot itself be sent as a count; the negative-count
  // case uses -3 for that reason.
  link.send_int(r.announced >= 0 || r.announced < -1 ? r.announced : static_cast<int>(r.parts.size()));
  link.send_ints(r.parts);
  for (int v : r.inputs) link.send_int(v);
  if (r.with_float) link.send_float(r.value);
  link.send_int(r.name.empty() ? 0 : 1);
  if (!r.name.empty()) link.send_string(r.name);
  link.send_int(r.target);
  handler();
  std::vector<int> replies;
  while (!link.drained()) replies.push_back(link.recv_int());
  return replies;
}

// The first 1 accepts the part count and the second the complete request; the third comes only
// after an accepted request.
const std::vector<int> Done = {1, 1, 1};
// The count was accepted but the request was not, so no third reply follows.
const std::vector<int> Refused = {1, -1};

class Commands : public ::testing::Test {
 protected:
  // The handlers work on global tables, so they are reset both here and in TearDown; otherwise
  // slots, parts or stored definitions of one test would show up in the next.
  void SetUp() override {
    measure_machine_tolerances();
    corvexa_test::reset_time_state();
    corvexa_test::reset_part_store();
    corvexa_test::reset_calc_state();
    Cx_err = 0;
    // The 1 is the part id that requests name in their part list; s_ is the slot that indexes
    // Parts. The two must not be mixed up.
    s_ = corvexa_test::add_mixed_part(1);
    ASSERT_GE(s_, 0);
  }
  void TearDown() override {
    corvexa_test::reset_calc_state();
    corvexa_test::reset_part_store();
    corvexa_test::reset_time_state();
    Cx_err = 0;
  }
  // Makes a variable with storage on the fixture's part only; a test with a second part has to
  // allocate there itself. The location goes into both vref and the allocation so that they agree.
  // EXPECT is used because ASSERT cannot be used in a function that returns a value.
  int file_var(int type, int loc = PER_NODE, bool active = true) {
    int v = corvexa_test::make_var(VORIG_MODEL, type, 1);
    EXPECT_GT(v, 0);
    // Storage is allocated for an inactive variable too, so a refusal in such a test comes from
    // this flag and not from missing values.
    Vars[v]->active = active ? 1 : 0;
    Vars[v]->vref = static_cast<uint32_t>(loc);
    EXPECT_EQ(inpvar_alloc(s_, 0, v, loc, 1), 1);
    return v;
  }
  // Nodes count from 1, so the values of node n start at floats * n: node 2 of a vector starts at
  // float 6. Pass 3 for a vector and 1 for a scalar.
  float* node(int v, int n, int floats) { return Parts[s_]->va[v]->rn->v + floats * n; }
  // The replies do not tell which slot was made, so tests give the result a distinct name and look
  // it up here. Slots start at 1, the first match wins, and -1 means none.
  int slot_named(const char* name) {
    for (int v = 1; v <= Vsum.highest; ++v)
      if (Vars[v] && strcmp(Vars[v]->name, name) == 0) return v;
    return -1;
  }
  int s_ = -1;
};

TEST_F(Commands, NormVectorIsComputedWhenNewAndRedefinedWithoutAWorker) {
  int src = file_var(VECTOR);
  // The vector (3, 4, 0) has length 5, which gives the expected 3 / 5 = 0.6 and 4 / 5 = 0.8.
  for (int n = 1; n <= 6; ++n) {
    node(src, n, 3)[0] = 3.0f;
    node(src, n, 3)[1] = 4.0f;
  }
  Vars[src]->modl.tset = 1;
  int before = Vsum.numactvec;
  EXPECT_EQ(run(compute_norm_vector, {{1}, {src}, false, 0, "  unit  ", -1}), Done);
  int v = slot_named("unit");
  ASSERT_GT(v, 0) << "the name is stored without its blanks";
  EXPECT_EQ(Vars[v]->type, VECTOR);
  EXPECT_EQ(Vars[v]->origin, static_cast<uint32_t>(VORIG_COMPUTED));
  EXPECT_EQ(Vars[v]->vref, static_cast<uint32_t>(PER_NODE));
  EXPECT_EQ(Vsum.numactvec, before + 1);
  EXPECT_FLOAT_EQ(node(v, 2, 3)[0], 0.6f);
  EXPECT_FLOAT_EQ(node(v, 2, 3)[1], 0.8f);
  const NCV_DEF* d = How_NCV_var[v];
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->kind, 57);
  // The vector source is kept in word 3 and the unused scalar words hold -1. Velocity puts its
  // density variable in word 0, and merge fills words 0 to 2.
  EXPECT_EQ(d->src[3], src);
  EXPECT_EQ(d->src[0], -1);
  ASSERT_EQ(d->npart, 1);
  EXPECT_EQ(d->part_ids[0], 1);
  // A new result must also enter the computed order, because re_compute below is driven by that
  // list.
  EXPECT_EQ(corvexa_test::order_items(), (std::vector<corvexa_test::Item>{{v, 1}}));
  // Redefined: no worker runs; the values follow at the next re-evaluation.
  for (int n = 1; n <= 6; ++n) {
    // The source becomes (0, 2, 0), whose unit vector is (0, 1, 0). A result still at 0.6
    // therefore proves that nothing was recomputed.
    node(src, n, 3)[0] = 0.0f;
    node(src, n, 3)[1] = 2.0f;
  }
  EXPECT_EQ(run(compute_norm_vector, {{1}, {src}, false, 0, "", v}), Done);
  EXPECT_FLOAT_EQ(node(v, 2, 3)[0], 0.6f);
  EXPECT_STREQ(Vars[v]->name, "") << "sent without a name";
  EXPECT_EQ(re_compute(Computed_order_num, Computed_order_array[0], 0), 1);
  EXPECT_FLOAT_EQ(node(v, 2, 3)[0], 0.0f);
  EXPECT_FLOAT_EQ(node(v, 2, 3)[1], 1.0f);
}

TEST_F(Commands, Velocity) {
  int mom = file_var(VECTOR), rho_el = file_var(SCALAR, PER_ELEM);
  for (int n = 1; n <= 6; ++n)
    for (int c = 0; c < 3; ++c) node(mom, n, 3)[c] = 4.0f;
  for (int t : {Tri03, Qua04, Nsided}) Parts[s_]->va[rho_el]->re->e[t][0][0] = 2.0f;
  int highest = Vsum.highest;
  // Density number -1 selects the constant, and dividing by 0 is refused. The same 0 is accepted
  // further down, where a density variable is given and the constant plays no part.
  EXPECT_EQ(run(compute_velocity, {{1}, {mom, -1}, true, 0.0f, "v0", -1}), Refused) << "density constant 0";
  EXPECT_EQ(Vsum.highest, highest) << "nothing was made";
  EXPECT_EQ(run(compute_velocity, {{1}, {mom, -1}, true, 2.0f, "half", -1}), Done);
  int v = slot_named("half");
  ASSERT_GT(v, 0);
  EXPECT_EQ(node(v, 3, 3)[1], 2.0f) << "momentum / 2";
  EXPECT_EQ(How_NCV_var[v]->fparm[0], 2.0f);
  EXPECT_EQ(How_NCV_var[v]->src[0], -1);
  EXPECT_EQ(How_NCV_var[v]->src[3], mom);
  EXPECT_EQ(How_NCV_var[v]->kind, 18);
  EXPECT_EQ(run(compute_velocity, {{1}, {mom, rho_el}, true, 0.0f, "per element", -1}), Done);
  int e = slot_named("per element");
  ASSERT_GT(e, 0);
  EXPECT_EQ(Vars[e]->vref, static_cast<uint32_t>(PER_ELEM)) << "the smaller location of the inputs";
  // Momentum is 4 at all six nodes, so the element's momentum is 4 as well, and 4 / 2 = 2.
  EXPECT_EQ(Parts[s_]->va[e]->re->e[Qua04][0][2], 2.0f);
  EXPECT_EQ(How_NCV_var[e]->src[0], rho_el);
  // A density number below -1 stands for the constant as well.
  EXPECT_EQ(run(compute_velocity, {{1}, {mom, -7}, true, 0.0f, "", -1}), Refused);
  // Re-evaluation from the stored words.
  for (int n = 1; n <= 6; ++n) node(mom, n, 3)[1] = 8.0f;
  // With component 1 of the momentum at 8, the constant gives 8 / 2 = 4 and the new element
  // density gives 8 / 4 = 2.
  for (int t : {Tri03, Qua04, Nsided}) Parts[s_]->va[rho_el]->re->e[t][0][0] = 4.0f;
  EXPECT_EQ(re_compute(Computed_order_num, Computed_order_array[0], 0), 1);
  EXPECT_EQ(node(v, 3, 3)[1], 4.0f) << "the constant 2 again";
  EXPECT_EQ(Parts[s_]->va[e]->re->e[Qua04][0][1], 2.0f) << "the per-element density again";
}

TEST_F(Commands, MergeAndCompanionTargets) {
  int x = file_var(SCALAR), y = file_var(SCALAR), idle = file_var(SCALAR, PER_NODE, false);
  for (int n = 1; n <= 6; ++n) {
    *node(x, n, 1) = static_cast<float>(n);
    *node(y, n, 1) = 10.0f;
  }
  EXPECT_EQ(run(compute_merge, {{1}, {x, y, -1}, true, 0.0f, "xy", -1}), Done);
  int m = slot_named("xy");
  ASSERT_GT(m, 0);
  // Node 4 takes 4 from x and 10 from y; the third source is -1, so that component becomes 0.
  EXPECT_EQ(node(m, 4, 3)[0], 4.0f);
  EXPECT_EQ(node(m, 4, 3)[1], 10.0f);
  EXPECT_EQ(node(m, 4, 3)[2], 0.0f);
  EXPECT_EQ(How_NCV_var[m]->kind, 8);
  EXPECT_EQ(std::vector<int>(How_NCV_var[m]->src, How_NCV_var[m]->src + 3), (std::vector<int>{x, y, -1}));
  EXPECT_EQ(run(compute_merge, {{1}, {x, y, idle}, true, 0.0f, "", -1}), Refused) << "an inactive z";
  // Re-evaluated from its words; with a source gone inactive its values are cleared.
  for (int n = 1; n <= 6; ++n) *node(y, n, 1) = 20.0f;
  EXPECT_EQ(re_compute(Computed_order_num, Computed_order_array[0], 0), 1);
  EXPECT_EQ(node(m, 4, 3)[1], 20.0f);
  // One inactive source clears the whole result, the x component included, and re_compute still
  // returns 1.
  Vars[y]->active = 0;
  EXPECT_EQ(re_compute(Computed_order_num, Computed_order_array[0], 0), 1);
  EXPECT_EQ(node(m, 4, 3)[0], 0.0f);
  EXPECT_EQ(node(m, 4, 3)[1], 0.0f);
  Vars[y]->active = 1;
  // Redefined by another command: the words it does not set stay.
  int vsrc = file_var(VECTOR);
  // A marker that a unit vector cannot contain: if a worker ran on the existing target, the 9
  // would be gone.
  node(m, 4, 3)[0] = 9.0f;
  EXPECT_EQ(run(compute_norm_vector, {{1}, {vsrc}, false, 0, "", m}), Done);
  EXPECT_EQ(How_NCV_var[m]->kind, 57);
  EXPECT_EQ(How_NCV_var[m]->src[3], vsrc);
  EXPECT_EQ(std::vector<int>(How_NCV_var[m]->src, How_NCV_var[m]->src + 3), (std::vector<int>{x, y, -1}));
  EXPECT_EQ(node(m, 4, 3)[0], 9.0f) << "no worker for an existing target";

  // A companion placeholder: rcyl leaves it one, norm vector turns and computes it.
  int src = file_var(VECTOR);
  for (int n = 1; n <= 6; ++n) node(src, n, 3)[2] = 5.0f;
  // The placeholder is set up by hand: companion origin, inactive, and counted in numcmpvec. The
  // counter has to be raised before the baselines are taken, because the conversion is expected to
  // lower it by one.
  int comp = corvexa_test::make_var(VORIG_COMPANION, VECTOR, 1);
  Vars[comp]->active = 0;
  ++Vsum.numcmpvec;
  int companions = Vsum.numcmpvec, active = Vsum.numactvec;
  EXPECT_EQ(run(compute_rcyl, {{1}, {src}, false, 0, "", comp}), Done);
  EXPECT_EQ(Vars[comp]->origin, static_cast<uint32_t>(VORIG_COMPANION));
  EXPECT_EQ(node(comp, 2, 3)[2], 0.0f) << "nothing computed";
  // Unlike a target that is already computed, a companion is filled at once: (0, 0, 5) becomes (0,
  // 0, 1). It also moves from the companion count to the active count.
  EXPECT_EQ(run(compute_norm_vector, {{1}, {src}, false, 0, "", comp}), Done);
  EXPECT_EQ(Vars[comp]->origin, static_cast<uint32_t>(VORIG_COMPUTED));
  EXPECT_EQ(Vars[comp]->active, 1u);
  EXPECT_EQ(Vsum.numcmpvec, companions - 1);
  EXPECT_EQ(Vsum.numactvec, active + 1);
  EXPECT_EQ(node(comp, 2, 3)[2], 1.0f) << "computed at once";
}

TEST_F(Commands, PartListsAndSpeed) {
  int big = corvexa_test::add_test_part(2, 40);
  ASSERT_GE(big, 0);
  int src = file_var(VECTOR);
  // file_var allocated the source on the first part only, and the speed request below names both.
  ASSERT_EQ(inpvar_alloc(big, 0, src, PER_NODE, 1), 1);
  EXPECT_EQ(run(compute_speed, {{}, {src}, false, 0, "none", -1}), Done) << "an empty list is no error";
  int e = slot_named("none");
  ASSERT_GT(e, 0);
  EXPECT_EQ(How_NCV_var[e]->npart, 0);
  EXPECT_EQ(How_NCV_var[e]->kind, 13);
  EXPECT_EQ(Vars[e]->type, SCALAR);
  // No part has the id 77 or -4, so both are dropped without an error; the remaining 1 and 2 are
  // then reordered by size.
  EXPECT_EQ(run(compute_speed, {{77, 1, 2, -4}, {src}, false, 0, "speed", -1}), Done);
  int v = slot_named("speed");
  ASSERT_GT(v, 0);
  std::vector<int> kept(How_NCV_var[v]->part_ids, How_NCV_var[v]->part_ids + How_NCV_var[v]->npart);
  EXPECT_EQ(kept, (std::vector<int>{2, 1})) << "largest part first";
  EXPECT_NE(Parts[big]->va[v], nullptr) << "storage on every kept part";
  Vars[src]->active = 0;
  EXPECT_EQ(run(compute_speed, {{1}, {src}, false, 0, "", -1}), Refused) << "an inactive source";
}

TEST_F(Commands, RefusedRequestsChangeNothing) {
  int src = file_var(VECTOR);
  int scalar = file_var(SCALAR);
  // Clearing used leaves a slot within the table that is not in use, which a target must not name.
  int freed = corvexa_test::make_var(VORIG_COMPUTED, VECTOR, 1);
  Vars[freed]->used = 0;
  std::string long_name(300, 'n');
  struct Case {
    const char* what;
    Request r;
    // Kept per case because a refused count ends the exchange with a single -1, while the later
    // checks answer 1 first and then -1.
    std::vector<int> want;
  } cases[] = {
      {"a negative count", {{}, {src}, false, 0, "", -1, -3}, {-1}},
      {"more parts than announced", {{1, 1, 1}, {src}, false, 0, "", -1, 1}, Refused},
      {"a name longer than its buffer", {{1}, {src}, false, 0, long_name, -1}, Refused},
      {"target 0", {{1}, {src}, false, 0, "", 0}, Refused},
      {"target 300", {{1}, {src}, false, 0, "", 300}, Refused},
      {"a free slot", {{1}, {src}, false, 0, "", freed}, Refused},
      {"a target of another class", {{1}, {src}, false, 0, "", scalar}, Refused},
      {"a source outside the table", {{1}, {9999}, false, 0, "", -1}, Refused},
      {"a negative source", {{1}, {-1}, false, 0, "", -1}, Refused},
  };
  for (const Case& c : cases) {
    // The baseline is taken anew for each case, so a request that did change something is reported
    // under its own label.
    int highest = Vsum.highest, order = Computed_order_num, active = Vsum.numactvec;
    EXPECT_EQ(run(compute_norm_vector, c.r), c.want) << c.what;
    EXPECT_EQ(Vsum.highest, highest) << c.what;
    EXPECT_EQ(Computed_order_num, order) << c.what;
    EXPECT_EQ(Vsum.numactvec, active) << c.what;
  }
  // A long name is cut to the name field.
  EXPECT_EQ(run(compute_norm_vector, {{1}, {src}, false, 0, std::string(200, 'a'), -1}), Done);
  // Two limits apply: 300 characters are refused outright, while 200 are accepted and stored as
  // the first 79.
  EXPECT_EQ(slot_named(std::string(79, 'a').c_str()) > 0, true);
}

TEST_F(Commands, ListFilters) {
  const int range[3][3] = {{0, 1, 1}, {0, 1, 1}, {0, 1, 1}};
  int hexa = corvexa_test::add_block_part(8, range, 1);
  ASSERT_GE(hexa, 0);
  int ids[3] = {8, 1, 99};
  int n = 2;
  // Part 8 holds a hexahedron and is removed; part 1 moves to the front and the vacated entry
  // becomes -1. The 99 lies beyond the count of 2.
  cull_non_2d_from_plist(&n, ids);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], -1);
  // The scratch part's entry of a variable is dropped, not released.
  Use_maxpart1 = 1;
  int made = parts_alloc(SCRATCH_SLOT);
  // Put back before the assertion, so that a failed allocation cannot leave the flag set for later
  // tests.
  Use_maxpart1 = 0;
  ASSERT_EQ(made, 1);
  int v = file_var(SCALAR);
  // The marker lives on the stack, so releasing it would be invalid; the entry may only be set to
  // null, and that must happen before the part is freed.
  PVAR marker{};
  Parts[SCRATCH_SLOT]->va[v] = &marker;
  check_phantom_part(v);
  EXPECT_EQ(Parts[SCRATCH_SLOT]->va[v], nullptr);
  // Numbers outside the variable table have to be ignored without indexing it.
  check_phantom_part(-1);
  check_phantom_part(100000);
  parts_free_one_p(SCRATCH_SLOT);
}

}  // namespace

// Through the real server: with no variables every source is refused, and malformed requests
// leave the link in step.
TEST(VectorCommands, RefusalsThroughTheServer) {
  corvexa_test::ServerSession s;
  ASSERT_TRUE(s.start());
  struct Case {
    const char* what;
    const char* cmd;
    std::vector<int> parts;
    std::vector<int> inputs;
    bool with_float;
    std::vector<int> want;
  } cases[] = {
      {"velocity with the density constant 0", "compute velocity", {}, {3, -1}, true, {1, -1}},
      {"norm vector of no variable", "compute norm vector", {}, {3}, false, {1, -1}},
      {"merge of no variables", "compute merge", {1}, {1, 2, -1}, true, {1, -1}},
      {"rcyl of no variable", "compute rcyl", {}, {1}, false, {1, -1}},
      {"speed of no variable", "compute speed", {2}, {1}, false, {1, -1}},
  };
  for (const Case& c : cases) {
    s.command(c.cmd);
    s.send_int(static_cast<int>(c.parts.size()));
    // The count is answered before the array is sent, so the client waits here instead of queueing
    // the whole request as run() does.
    EXPECT_EQ(s.recv_int(), c.want[0]) << c.what;
    s.send_ints(c.parts);
    for (int v : c.inputs) s.send_int(v);
    if (c.with_float) s.send_float(0.0f);
    s.send_int(1);
    s.send_string("name");
    s.send_int(-1);
    EXPECT_EQ(s.recv_int(), c.want[1]) << c.what;
  }
  // An oversized part array is refused; the next command answers.
  s.command("compute norm vector");
  s.send_int(1);
  EXPECT_EQ(s.recv_int(), 1);
  // Only 1 part was announced. The refusal comes after the source, name flag and target, so the
  // server has to read past all 5000 entries to find them.
  s.send_ints(std::vector<int>(5000, 1));
  s.send_int(1);
  s.send_int(0);
  s.send_int(-1);
  EXPECT_EQ(s.recv_int(), -1);
  s.command("send computed order");
  // The 0 shows that nothing was computed, and a correct answer at all shows that no words of the
  // refused request were left to be taken as a command.
  EXPECT_EQ(s.recv_int(), 0);
  s.command("compute speed");
  // A negative count ends the command at once, so nothing more may be sent for it.
  s.send_int(-1);
  EXPECT_EQ(s.recv_int(), -1) << "a negative count";
  s.command("send computed order");
  EXPECT_EQ(s.recv_int(), 0);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}
