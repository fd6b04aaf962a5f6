// Deletion of derived variables and constants, the part lists of derivations after a part is
// deleted, the values of computed and time constants, and the rebuild list of the active
// derived parts, driven in-process with the handlers on a link pair.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "calc/compval.h"
#include "calcfixture.h"
#include "linkpair.h"
#include "model/activetime.h"
#include "model/part.h"
#include "model/vars.h"
#include "partfixture.h"
#include "reading/front.h"
#include "results/valuedl.h"
#include "results/vardelete.h"
#include "results/varlists.h"
#include "tsetfixture.h"

using namespace corvexa_test;

namespace {

// The handlers work on process-wide tables such as Vars, Vsum and How_NCV_var, so the state is
// reset both before and after a test; what one test defines must not reach the next.
class VarDelete : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_time_state();
    reset_part_store();
    reset_calc_state();
    init_act_part();
  }
  void TearDown() override {
    reset_calc_state();
    reset_part_store();
    reset_time_state();
    init_act_part();
  }
  // Sets the active flag directly instead of going through an add handler, so a test that checks
  // the Vsum counters sets those itself. A failed make_var is reported with EXPECT because an
  // ASSERT cannot be used in a function that returns a value.
  int derived(int type) {
    int v = make_var(VORIG_COMPUTED, type, 1);
    EXPECT_GE(v, 1);
    Vars[v]->active = 1;
    return v;
  }
};

// Part rebuilds the fake builder saw, by their first parent.
std::vector<int> Rebuilt;
// The test on n keeps parents[0] from being read when a part has no parents.
int fake_extract(int n, int* parents, int*, int) {
  if (n > 0) Rebuilt.push_back(parents[0]);
  return 1;
}

}  // namespace

TEST_F(VarDelete, PartListsLoseEveryOccurrenceOfADeletedPart) {
  const int slot = add_test_part(7, 4);
  ASSERT_GE(slot, 0);
  const struct {
    std::vector<int> parts, want;
  } cases[] = {
      {{7, 3, 7, 7, 9, 7}, {3, 9}},  // four times
      {{7}, {}},
      {{1, 2}, {1, 2}},
      {{}, {}},
  };
  // The lists hold the client's part id 7, while update_NVC_lists is given the table slot that
  // add_test_part returned. Case i becomes variable i + 1, the index read back below.
  for (size_t i = 0; i < std::size(cases); ++i) define_var(static_cast<int>(i) + 1, 0, {}, cases[i].parts);
  update_NVC_lists(slot);
  // This call and the next must change nothing: the lists checked below are what the removal of id
  // 7 alone leaves.
  update_NVC_lists(-1);
  update_NVC_lists(MAXPART1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const NCV_DEF* d = How_NCV_var[i + 1];
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->npart, static_cast<int>(cases[i].want.size()));
    EXPECT_EQ(std::vector<int>(d->part_ids, d->part_ids + d->npart), cases[i].want);
  }
}

TEST_F(VarDelete, DerivedVariablesLoseDefinitionOrderAndSlot) {
  const int s = derived(SCALAR), u = derived(VECTOR), c = derived(CONSTANT);
  const int file = make_var(VORIG_MODEL, SCALAR, 1);
  for (int v : {s, u, c}) define_var(v, 0, {}, {1, 2});
  // The second number is 0 for scalars, 1 for the vector and -1 for the constant. The file scalar
  // stands among the derived ones to show that it keeps its place.
  set_order({{s, 0}, {file, 0}, {u, 1}, {c, -1}});
  Vsum.numactsca = Vsum.numactvec = Vsum.numactcon = 1;
  Vsum.numcmpsca = Vsum.numcmpvec = Vsum.numcmpcon = 1;
  // The steps build on each other: each order is the whole list expected after that step and all
  // earlier ones.
  const struct {
    int (*handler)();
    int v;
    std::vector<Item> order;
  } steps[] = {{delete_vector, s, {{s, 0}, {file, 0}, {u, 1}, {c, -1}}},  // a scalar slot: nothing
               {delete_scalar, s, {{file, 0}, {u, 1}, {c, -1}}},
               {delete_vector, u, {{file, 0}, {c, -1}}},
               {delete_constant, c, {{file, 0}}}};
  for (const auto& st : steps) {
    LinkPair link;
    ASSERT_TRUE(link.ok());
    // The number is sent first because the handler runs on this same thread and reads it from the
    // link.
    link.send_int(st.v);
    st.handler();
    EXPECT_EQ(order_items(), st.order);
    EXPECT_TRUE(link.drained()) << "no reply";
  }
  for (int v : {s, u, c}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(How_NCV_var[v], nullptr);
    EXPECT_EQ(Vars[v]->used, 0u) << "the slot is free again";
    EXPECT_EQ(Vars[v]->active, 0u);
  }
  // Each counter started at 1, so each sum was 3. A decrement by the mismatched first step would
  // leave -1 here.
  EXPECT_EQ(Vsum.numactsca + Vsum.numactvec + Vsum.numactcon, 0);
  EXPECT_EQ(Vsum.numcmpsca + Vsum.numcmpvec + Vsum.numcmpcon, 0);
  EXPECT_EQ(vars_assign_unused(0, 0), s) << "the next derived variable takes the first freed slot";
}

TEST_F(VarDelete, ConstantValuesOfComputedAndTimeConstants) {
  const int c = derived(CONSTANT);
  // Undoes the flag set by derived, so that the activation by add_constant below can be seen.
  Vars[c]->active = 0;
  NCV_DEF* d = define_var(c, 0, {}, {});
  d->const_value = 4.25f;
  {
    LinkPair link;
    link.send_int(c);
    download_1_constant();
    ASSERT_EQ(link.recv_int(), 1);
    EXPECT_FLOAT_EQ(link.recv_float(), 4.25f);
  }
  EXPECT_EQ(add_constant(c, 0, 0, 1), 0);
  EXPECT_EQ(Vars[c]->active, 1u) << "a computed constant is only activated";
  // the time constant reports the span's current time; other constants keep their value
  const int t = make_var(VORIG_MODEL, CONSTANT, 1);
  snprintf(Vars[t]->name, VAR_NAME_LEN, "%s", "Analysis_Time");
  set_tspan_cur_time(t, 0, 3.5f);
  const int k = make_var(VORIG_MODEL, CONSTANT, 1);
  snprintf(Vars[k]->name, VAR_NAME_LEN, "%s", "k");
  for (int format : {0, 5, 8}) {
    SCOPED_TRACE(format);
    Data_format = format;
    float value = -1.0f;
    EXPECT_EQ(read_a_constant(t, 0, 0, &value), 0);
    EXPECT_FLOAT_EQ(value, 3.5f);
    // Without this the 3.5 read from the time constant would still be here, and an untouched value
    // could not be told from a written one.
    value = -1.0f;
    EXPECT_EQ(read_a_constant(k, 0, 0, &value), 0);
    EXPECT_FLOAT_EQ(value, -1.0f);
  }
  // The loop ends with the global at 8, which must not stay for later tests.
  Data_format = 10;
}

TEST_F(VarDelete, RebuildListTakesActiveDerivedPartsOnly) {
  Part_builders.extract_part = fake_extract;
  const struct {
    int client, kind;
    bool active;
  } parts[] = {{1, 0, true}, {2, 20, true}, {3, 12, true}, {4, 20, false}, {5, 20, true}};
  for (const auto& p : parts) {
    int s = add_test_part(p.client, 4);
    ASSERT_GE(s, 0);
    Parts[s]->part_kind = p.kind;
    // The parent is 100 plus the client id, so parts 2 and 5, the active ones of kind 20, show up
    // as 102 and 105.
    define_part(p.client, p.kind, {100 + p.client});
    if (!p.active) {
      LinkPair link;
      link.send_int(p.client);
      link.send_int(0);
      active_part();
    }
  }
  Rebuilt.clear();
  EXPECT_EQ(recompute_active_computed_parts(), 1);
  EXPECT_EQ(Rebuilt, (std::vector<int>{102, 105}));
}
