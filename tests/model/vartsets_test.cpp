// Time sets of derived variables: composition from operands, reuse of an equal set, sets from
// given times, and the per-time check against the operands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/activetime.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "tsetfixture.h"

using corvexa_test::make_tset;
using corvexa_test::make_var;
using corvexa_test::reset_time_state;
using corvexa_test::tset_times;

namespace {

// Each test starts with one known set: id 1, the model geometry's single step at time 0. Operand
// sets therefore take ids from 2 up, and the id numbers in the checks rest on that layout.
class VarTsets : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_time_state();
    make_tset(1, {0.0f});  // static model geometry
  }
  void TearDown() override {
    Cx_alloc_fail_after = 0;
    reset_time_state();
  }
  // A model-file variable on a new given set with these times.
  int operand(int id, const std::vector<float>& times, int side = 0) {
    make_tset(id, times);
    // A variable sits on one side only: the side it lacks gets set index -1, so a measured operand
    // passes -1 for the model and its id for the measured set.
    return side ? make_var(VORIG_MEASURED, SCALAR, -1, id) : make_var(VORIG_MODEL, SCALAR, id);
  }
  // Defaults as after reading the dataset.
  void set_up() { ASSERT_EQ(init_tset_spans(), 0); }
  // The scan runs to max_set inclusive and tests for null, since not every slot up to there need
  // hold a set. A slot that was given back has kind TSET_FREE and is not counted.
  int composed_sets_in_use() {
    int n = 0;
    for (int id = 0; id <= Tym.max_set; ++id)
      if (Tym.set[id] && Tym.set[id]->kind == TSET_COMPOSED) ++n;
    return n;
  }
};

struct ComposeCase {
  const char* what;
  std::vector<float> a, b;
  std::vector<float> expect;
  int reused;  // the operand set that equals the composition, or -1 for a new set
};

// The composition is the union of the operands' times, cut to the range that all of them cover.
// For {0, 2, 4} and {1, 3} the shared range is 1 to 3, so 0 and 4 drop out and {1, 2, 3} remain,
// although neither operand has all three.
TEST_F(VarTsets, ComposedTimesAreWhereEveryOperandHasAStep) {
  const ComposeCase cases[] = {
      {"finer second operand", {0, 1, 2}, {0, 0.5f, 1, 1.5f, 2}, {0, 0.5f, 1, 1.5f, 2}, 3},
      {"finer first operand", {0, 0.5f, 1, 1.5f, 2}, {0, 1, 2}, {0, 0.5f, 1, 1.5f, 2}, 2},
      {"overlapping ranges", {0, 1, 2}, {1, 2, 3}, {1, 2}, -1},
      {"interleaved", {0, 2, 4}, {1, 3}, {1, 2, 3}, -1},
      {"more times than either operand", {0, 2, 4}, {0, 1, 3, 4}, {0, 1, 2, 3, 4}, -1},
      {"disjoint ranges", {0, 1}, {5, 6}, {}, -1},
  };
  for (const ComposeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once for the whole loop, so each case clears the sets itself. Without this, sets
    // composed by an earlier case would still be there to be reused and the ids would no longer
    // start at 2.
    reset_time_state();
    make_tset(1, {0.0f});
    const int a = operand(2, c.a);
    const int b = operand(3, c.b);
    set_up();
    const int target = make_var(VORIG_COMPUTED, SCALAR, 0);
    const int ops[] = {a, b};
    EXPECT_EQ(compose_var_tset(0, 2, ops, target), 0);
    const int id = static_cast<int>(Vars[target]->modl.tset);
    ASSERT_NE(Tym.set[id], nullptr);
    if (c.reused >= 0) {
      EXPECT_EQ(id, c.reused);
      EXPECT_EQ(composed_sets_in_use(), 0);
    } else {
      // Ids 1 to 3 are held by the geometry and the two operands, so a set of its own must lie
      // above them.
      EXPECT_GT(id, 3);
      EXPECT_EQ(Tym.set[id]->kind, TSET_COMPOSED);
      EXPECT_EQ(Tym.set[id]->flags, TSET_MODEL | TSET_VAR);
    }
    // Disjoint ranges are not an error: the call returns 0 and the target gets a composed set with
    // no times at all.
    EXPECT_EQ(tset_times(id), c.expect);
    // The operands' sets are untouched.
    EXPECT_EQ(tset_times(2), c.a);
    EXPECT_EQ(tset_times(3), c.b);
  }
}

TEST_F(VarTsets, ComposingTheSamePairTwiceGivesOneSet) {
  const int a = operand(2, {0, 1, 2});
  const int b = operand(3, {1, 2, 3});
  set_up();
  const int ops[] = {a, b};
  const int t1 = make_var(VORIG_COMPUTED, SCALAR, 0);
  ASSERT_EQ(compose_var_tset(0, 2, ops, t1), 0);
  const int first = static_cast<int>(Vars[t1]->modl.tset);
  const int t2 = make_var(VORIG_COMPUTED, SCALAR, 0);
  ASSERT_EQ(compose_var_tset(0, 2, ops, t2), 0);
  EXPECT_EQ(static_cast<int>(Vars[t2]->modl.tset), first);
  EXPECT_EQ(composed_sets_in_use(), 1);
  // The freed slot is taken again by the next composition.
  const int freed = Tym.cur_set;
  // The second composition was built in a slot of its own, found equal to the first and given up
  // again. cur_set still names that slot.
  EXPECT_NE(freed, first);
  EXPECT_EQ(Tym.set[freed]->kind, TSET_FREE);
  // Id 6 lies clear of both the first composition's slot and the freed one, so the freed slot is
  // still there for the next composition.
  const int c = operand(6, {0, 0.5f, 2});
  const int ops2[] = {a, c};
  const int t3 = make_var(VORIG_COMPUTED, SCALAR, 0);
  // Set 6 was made after the first set-up, so the span defaults have to be set up again before it
  // is composed.
  set_up();
  ASSERT_EQ(compose_var_tset(0, 2, ops2, t3), 0);
  EXPECT_EQ(static_cast<int>(Vars[t3]->modl.tset), freed);
  // {0, 1, 2} and {0, 0.5, 2} both cover 0 to 2, so the union is kept whole.
  EXPECT_EQ(tset_times(freed), (std::vector<float>{0, 0.5f, 1, 2}));
}

// When all operands stand on one set there is nothing to merge, and the target takes that set's id
// directly.
TEST_F(VarTsets, OneOperandOrOneSharedSetMakesNoNewSet) {
  const int a = operand(2, {0, 1, 2});
  const int b = make_var(VORIG_MODEL, SCALAR, 2);
  set_up();
  const int max_before = Tym.max_set;
  const int target = make_var(VORIG_COMPUTED, SCALAR, 0);
  const int one[] = {a};
  EXPECT_EQ(compose_var_tset(0, 1, one, target), 0);
  EXPECT_EQ(static_cast<int>(Vars[target]->modl.tset), 2);
  const int shared[] = {a, b, a};
  // Cleared so that the next check cannot pass on the 2 left by the call before.
  Vars[target]->modl.tset = 0;
  EXPECT_EQ(compose_var_tset(0, 3, shared, target), 0);
  EXPECT_EQ(static_cast<int>(Vars[target]->modl.tset), 2);
  // Coordinates as an operand stand for the model geometry's set.
  const int coords[] = {-1};
  EXPECT_EQ(compose_var_tset(0, 1, coords, target), 0);
  EXPECT_EQ(static_cast<int>(Vars[target]->modl.tset), 1);
  EXPECT_EQ(Tym.max_set, max_before);
}

TEST_F(VarTsets, TargetsAndOperandCounts) {
  const int constant = make_var(VORIG_COMPUTED, CONSTANT, 0);
  // The 9 is a marker that has to be overwritten. A constant is accepted with no operands and a
  // null list, while the scalar below is refused with a count of 0.
  Vars[constant]->modl.tset = 9;
  EXPECT_EQ(compose_var_tset(0, 0, nullptr, constant), 0);
  EXPECT_EQ(static_cast<int>(Vars[constant]->modl.tset), 1);  // the model geometry's set

  const int scalar = make_var(VORIG_COMPUTED, SCALAR, 0);
  struct {
    int target, n;
    const char* detail;
  } cases[] = {
      {scalar, 0, "Invalid (int) n_list = 0 number"},
      {0, 1, "Invalid variable index = 0 number"},
      {-2, 1, "Invalid variable index = -2 number"},
  };
  const int ops[] = {scalar};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    // The error state left by one case must not carry over into the next.
    Cx_err = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(compose_var_tset(0, c.n, ops, c.target), 14);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.detail), std::string::npos) << err;
  }
}

TEST_F(VarTsets, TheComposedSpanStandsAtTheActiveTime) {
  const int a = operand(2, {0, 1, 2});
  const int b = operand(3, {0, 0.5f, 1, 1.5f, 2});
  set_up();
  // Time 0.75 lies halfway between step 1 (0.5) and step 2 (1.0) of the composed times, which
  // gives the current step 1.5 expected below.
  Tym.active_time = 0.75f;
  const int target = make_var(VORIG_COMPUTED, SCALAR, 0);
  const int ops[] = {a, b};
  ASSERT_EQ(compose_var_tset(0, 2, ops, target), 0);
  TSET* ts = Tym.set[Vars[target]->modl.tset];
  EXPECT_EQ(ts->modl_span.between_def, 1);  // a variable's defaults
  EXPECT_FLOAT_EQ(ts->modl_span.cur_step, 1.5f);
  EXPECT_FLOAT_EQ(ts->modl_span.cur_time, 0.75f);
}

TEST_F(VarTsets, MeasuredSide) {
  const int a = operand(2, {0, 1, 2}, 1);
  const int b = operand(3, {1, 2, 3}, 1);
  set_up();
  // The target has a measured side only. Its model index is -1 and its measured index starts at 0,
  // to be filled in by the call.
  const int target = make_var(VORIG_COMPUTED | VORIG_MEASURED, SCALAR, -1, 0);
  const int ops[] = {a, b};
  ASSERT_EQ(compose_var_tset(1, 2, ops, target), 0);
  const int id = static_cast<int>(Vars[target]->meas.tset);
  EXPECT_EQ(Tym.set[id]->flags, TSET_MEAS | TSET_VAR);
  EXPECT_EQ(tset_times(id), (std::vector<float>{1, 2}));
  EXPECT_EQ(Tym.set[id]->meas_span.before_def, 0);  // a measured variable's defaults
}

// The answer depends on the operands other than self. At 0.5 the first operand (0 to 2) has a
// value and the second (1 to 3) has none, so asking for the first gives UNDEF_TSTEP and asking for
// the second gives 0. At 1.5 both have one.
TEST_F(VarTsets, CheckTimeToStepLeavesTheGeometrySpanAsItWas) {
  const int a = operand(2, {0, 1, 2});
  const int b = operand(3, {1, 2, 3});
  set_up();
  Tym.modl_geom_span.cur_step = 0.0f;
  // No set here has a step at 42, so a geometry span that was moved and not put back shows up.
  Tym.modl_geom_span.cur_time = 42.0f;
  const TSPAN before = Tym.modl_geom_span;
  const int ops[] = {a, b};
  struct {
    int self;
    float x;
    int rc;
  } cases[] = {{a, 0.5f, UNDEF_TSTEP}, {b, 0.5f, 0}, {a, 1.5f, 0}, {b, 2.5f, UNDEF_TSTEP}, {a, 2.5f, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "self " << c.self << " x " << c.x);
    EXPECT_EQ(check_time_to_step(0, 2, ops, c.self, c.x), c.rc);
    EXPECT_EQ(Tym.modl_geom_span.cur_time, before.cur_time);
    EXPECT_EQ(Tym.modl_geom_span.between_def, before.between_def);
    EXPECT_EQ(Tym.modl_geom_span.before_def, before.before_def);
  }
  // The operands' own settings are restored too.
  EXPECT_EQ(Tym.set[2]->modl_span.before_def, 2);
  // With no operands nothing can be undefined, so even a time beyond every set gives 0.
  EXPECT_EQ(check_time_to_step(0, 0, nullptr, 0, 100.0f), 0);
}

TEST_F(VarTsets, FromGivenTimes) {
  const int target = make_var(VORIG_COMPUTED, SCALAR, 0);
  const float times[] = {0.0f, 2.0f, 4.0f};
  ASSERT_EQ(from_case_compose_var_tset(0, 3, times, target), 0);
  const int id = static_cast<int>(Vars[target]->modl.tset);
  EXPECT_EQ(tset_times(id), (std::vector<float>{0, 2, 4}));
  EXPECT_EQ(Tym.set[id]->kind, TSET_COMPOSED);
  // The same times again reuse that set.
  const int other = make_var(VORIG_COMPUTED, SCALAR, 0);
  ASSERT_EQ(from_case_compose_var_tset(0, 3, times, other), 0);
  EXPECT_EQ(static_cast<int>(Vars[other]->modl.tset), id);
  EXPECT_EQ(composed_sets_in_use(), 1);
}

TEST_F(VarTsets, FromGivenTimesRefusesBadInput) {
  const int target = make_var(VORIG_COMPUTED, SCALAR, 0);
  // The target starts on set 1, so a refused call that still changed it would be seen.
  Vars[target]->modl.tset = 1;
  // Equal neighbours are refused like descending ones. The message names the later index first:
  // t[2:1] are the values at 2 and 1.
  const float unsorted[] = {0.0f, 1.0f, 1.0f};
  const float one[] = {3.0f};
  struct {
    int n;
    const float* times;
    int target, code;
    const char* detail;
  } cases[] = {
      {3, unsorted, target, 10, "Descending/duplicate ordered time values: t[2:1]={1,1}"},
      {0, one, target, 14, "Invalid number of time steps = 0 number"},
      {1, one, 0, 14, "Invalid variable index = 0 number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    Cx_err = 0;
    const int max_before = Tym.max_set;
    testing::internal::CaptureStderr();
    EXPECT_EQ(from_case_compose_var_tset(0, c.n, c.times, c.target), c.code);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.detail), std::string::npos) << err;
    EXPECT_EQ(Tym.max_set, max_before);  // no set taken
    EXPECT_EQ(static_cast<int>(Vars[target]->modl.tset), 1);
  }
  // The next set-up is not poisoned.
  Cx_err = 0;
  EXPECT_EQ(init_tset_spans(), 0);
}

// The times shared by the operands are 0 and 1, which is set 2 again. The call still fails,
// because the composition needs a slot to be built in before it can be compared with existing
// sets.
TEST_F(VarTsets, CompositionFailsCleanlyWhenNoSetIsLeft) {
  const int a = operand(2, {0, 1});
  const int b = operand(3, {0, 2});
  set_up();
  // Fills every slot from 4 to the last, so that the next id would be MAX_SETS itself.
  for (int id = 4; id < MAX_SETS; ++id) make_tset(id, {0.0f});
  const int target = make_var(VORIG_COMPUTED, SCALAR, 0);
  const int ops[] = {a, b};
  testing::internal::CaptureStderr();
  EXPECT_EQ(compose_var_tset(0, 2, ops, target), 8);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Time set id(302) must be < MAX_SETS(302)"), std::string::npos) << err;
  EXPECT_EQ(static_cast<int>(Vars[target]->modl.tset), 2);  // operand 0's set, as given last
}

}  // namespace
