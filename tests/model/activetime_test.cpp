// Step and time conversion, moving the spans, the read step, cycles and the span settings the
// client sends. The command handlers run in-process against a socket-pair link.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "linkpair.h"
#include "model/activetime.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "tsetfixture.h"

using corvexa_test::LinkPair;
using corvexa_test::make_tset;
using corvexa_test::make_var;
using corvexa_test::reset_time_state;
using corvexa_test::tset_times;

namespace {

class ActiveTime : public ::testing::Test {
 protected:
  void SetUp() override { reset_time_state(); }
  void TearDown() override {
    // An allocation failure armed by a test is switched off first, so it cannot hit the reset or a
    // later test.
    Cx_alloc_fail_after = 0;
    reset_time_state();
  }
  // Model geometry span over the times with the given settings.
  void geometry(const std::vector<float>& times, int before, int between, int after) {
    // Set 1 serves as the model geometry set in these tests. For before and after, 0 makes the
    // time outside the steps undefined and 2 holds the end step. For between, 0 is undefined, 1
    // interpolates, 2 takes the nearest step, 3 the step to the left and 4 the step to the right.
    make_tset(1, times);
    Tym.modl_geom_span.before_def = before;
    Tym.modl_geom_span.between_def = between;
    Tym.modl_geom_span.after_def = after;
  }
};

// One time x under three span settings, with the step and time expected. When defined is false,
// step and time are not looked at.
struct ConvCase {
  int before, between, after;
  float x;
  bool defined;
  float step, time;
};

TEST_F(ActiveTime, StepConversionOverThreeSteps) {
  // The steps lie at times 0, 1 and 2, so a time and its fractional step are the same number. For
  // example, 1.7 has fraction 0.7 and setting 3 takes it back to step 1, while 1.2 goes up to step
  // 2 under setting 4.
  const ConvCase cases[] = {
      // Fractions at or below 0.01 and above 0.99 snap whatever the setting.
      {2, 1, 2, 1.005f, true, 1.0f, 1.0f},
      {2, 1, 2, 1.995f, true, 2.0f, 2.0f},
      {2, 0, 2, 1.005f, true, 1.0f, 1.0f},
      {2, 0, 2, 1.995f, true, 2.0f, 2.0f},
      {2, 3, 2, 0.996f, true, 1.0f, 1.0f},
      // In between, the setting decides.
      {2, 1, 2, 1.5f, true, 1.5f, 1.5f},
      {2, 2, 2, 1.5f, true, 2.0f, 2.0f},
      {2, 2, 2, 1.49f, true, 1.0f, 1.0f},
      {2, 3, 2, 1.7f, true, 1.0f, 1.0f},
      {2, 4, 2, 1.2f, true, 2.0f, 2.0f},
      {2, 0, 2, 1.5f, false, 0.0f, 0.0f},
      {2, 7, 2, 1.5f, false, 0.0f, 0.0f},
      // Outside the steps the time is clamped, not kept.
      {0, 1, 2, -1.0f, false, 0.0f, 0.0f},
      {2, 1, 2, -1.0f, true, 0.0f, 0.0f},
      {2, 1, 0, 3.0f, false, 0.0f, 0.0f},
      {2, 1, 2, 3.0f, true, 2.0f, 2.0f},
      // The ends themselves are always defined.
      {0, 1, 0, 0.0f, true, 0.0f, 0.0f},
      {0, 1, 0, 2.0f, true, 2.0f, 2.0f},
      // A time that is no number gives no step.
      {2, 1, 2, std::nanf(""), false, 0.0f, 0.0f},
  };
  for (const ConvCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "defs " << c.before << c.between << c.after << " x " << c.x);
    geometry({0.0f, 1.0f, 2.0f}, c.before, c.between, c.after);
    // A value no case expects, so an output that was not written shows up.
    float step = -7.0f;
    EXPECT_EQ(time_to_step(c.x, 0, 0, &step), c.defined ? 0 : UNDEF_TSTEP);
    // The same time is also put through the call that stores into the span; both ways must agree
    // on the step.
    set_tset_times(Tym.set[1], 0, 0, c.x);
    if (c.defined) {
      EXPECT_FLOAT_EQ(step, c.step);
      EXPECT_FLOAT_EQ(Tym.modl_geom_span.cur_step, c.step);
      EXPECT_FLOAT_EQ(Tym.modl_geom_span.cur_time, c.time);
    } else {
      // An undefined result is written as Undef_value, not left at the old number, in the output
      // as well as in the span.
      EXPECT_EQ(step, Undef_value);
      EXPECT_EQ(Tym.modl_geom_span.cur_step, Undef_value);
    }
  }
}

TEST_F(ActiveTime, OneStepSet) {
  // With a single step at time 3 there is no interval, so only the before and after settings
  // matter. Times -4 and 8 are held at step 0 when the settings are 2, and 2 and 4 are undefined
  // when they are 0.
  const ConvCase cases[] = {
      {2, 2, 2, -4.0f, true, 0.0f, 3.0f}, {2, 2, 2, 3.0f, true, 0.0f, 3.0f}, {2, 2, 2, 8.0f, true, 0.0f, 3.0f},
      {0, 2, 0, 3.0f, true, 0.0f, 3.0f},  {0, 2, 0, 2.0f, false, 0, 0},      {0, 2, 0, 4.0f, false, 0, 0},
  };
  for (const ConvCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "defs " << c.before << c.after << " x " << c.x);
    geometry({3.0f}, c.before, c.between, c.after);
    set_tset_times(Tym.set[1], 0, 0, c.x);
    if (c.defined) {
      EXPECT_EQ(Tym.modl_geom_span.cur_step, 0.0f);
      EXPECT_EQ(Tym.modl_geom_span.cur_time, 3.0f);
    } else {
      EXPECT_EQ(Tym.modl_geom_span.cur_step, Undef_value);
    }
  }
}

TEST_F(ActiveTime, UndefinedTimeIsAnErrorForTimeToStep) {
  geometry({0.0f, 1.0f}, 2, 1, 2);
  float step = 0.0f;
  testing::internal::CaptureStderr();
  // The result is the same code as for an ordinary undefined time, but here Cx_err is also set to
  // 14 and a message goes to stderr.
  EXPECT_EQ(time_to_step(Undef_value, 0, 0, &step), UNDEF_TSTEP);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Cx_err, 14);
  EXPECT_EQ(step, Undef_value);
  EXPECT_NE(err.find("Simulation time should NEVER be undefined here"), std::string::npos) << err;
}

TEST_F(ActiveTime, MovingEverySpan) {
  geometry({0.0f, 1.0f, 2.0f}, 2, 1, 2);
  TSET* var = make_tset(4, {0.0f, 10.0f});
  // Both flags are needed for the model span of this set to be moved as a variable's span.
  var->flags = TSET_MODEL | TSET_VAR;
  var->modl_span.before_def = var->modl_span.after_def = 2;
  var->modl_span.between_def = 1;
  TSET* other = make_tset(5, {0.0f, 10.0f});  // not flagged for a variable: not moved
  // A mark that shows whether the span was touched.
  other->modl_span.cur_step = 9.0f;

  testing::internal::CaptureStdout();
  EXPECT_EQ(set_active_time_backside(2.5f), 0);
  std::string out = testing::internal::GetCapturedStdout();
  // The line ends in a carriage return without a line feed, so the next time printed on a terminal
  // overwrites it.
  EXPECT_EQ(out, "                    ==>Time: 2.500000\r");
  // Time 2.5 lies past the last geometry step and is held at 2, while the variable's set reaches
  // 10 and gives 2.5 / 10 = 0.25.
  EXPECT_EQ(Tym.modl_geom_span.cur_step, 2.0f);
  EXPECT_EQ(Tym.modl_geom_span.cur_time, 2.0f);
  EXPECT_FLOAT_EQ(var->modl_span.cur_step, 0.25f);
  EXPECT_EQ(var->modl_span.cur_time, 2.5f);
  EXPECT_EQ(other->modl_span.cur_step, 9.0f);

  testing::internal::CaptureStdout();
  // The undefined time is printed and reported by the return code, and the spans keep their last
  // position.
  EXPECT_EQ(set_active_time_backside(Undef_value), UNDEF_TSTEP);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "                    ==>Time: Undefined\r");
  EXPECT_EQ(Tym.modl_geom_span.cur_time, 2.0f);  // nothing moved

  Tym.set[1]->n_steps = 0;  // no model geometry set in use
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The time is printed before the missing set is noticed. Time 1 would have put the variable at
  // step 0.1, so the 0.25 checked below shows that it was not moved.
  EXPECT_EQ(set_active_time_backside(1.0f), 14);
  std::string err = testing::internal::GetCapturedStderr();
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "                    ==>Time: 1.000000\r");
  EXPECT_NE(err.find("Undefined model-geometry time set"), std::string::npos) << err;
  EXPECT_FLOAT_EQ(var->modl_span.cur_step, 0.25f);
}

TEST_F(ActiveTime, ReadStepAndFraction) {
  geometry({0.0f, 1.0f, 2.0f, 3.0f, 4.0f}, 2, 1, 2);
  struct {
    float cur;
    int rc, step;
    float fraction;
  } cases[] = {{2.995f, 0, 3, 0.0f}, {2.5f, 0, 2, 0.5f}, {0.0f, 0, 0, 0.0f}, {Undef_value, UNDEF_TSTEP, 0, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cur);
    // The step is set directly, without a time conversion, to test the splitting alone.
    Tym.modl_geom_span.cur_step = c.cur;
    int step = -1;
    float f = -1.0f;
    EXPECT_EQ(get_current_tstep(0, 0, &step, &f), c.rc);
    // For an undefined span both outputs are set to 0, so the return code is the one sign that
    // they mean nothing.
    EXPECT_EQ(step, c.step);
    EXPECT_NEAR(f, c.fraction, 1e-6);
  }
}

TEST_F(ActiveTime, StepToTimeAndBeginTimes) {
  // Uneven times tell interpolation in time from plain step counting: step 1.25 is 2 + 0.25 * (6 -
  // 2) = 3.
  geometry({0.0f, 2.0f, 6.0f}, 2, 1, 0);
  EXPECT_FLOAT_EQ(step_to_time(0.5f, 0, 0), 1.0f);
  EXPECT_FLOAT_EQ(step_to_time(1.25f, 0, 0), 3.0f);
  EXPECT_FLOAT_EQ(step_to_time(2.0f, 0, 0), 6.0f);
  std::vector<float> t = {-1.0f, 1.0f, 5.97f, 9.0f};
  // The times are rewritten in place by going to a step and back. 5.97 is step 1 + 3.97 / 4 =
  // 1.9925, above the 0.99 limit, so it becomes 6. 9 lies after the last step, where the setting 0
  // makes it undefined.
  adjust_begtime(t.data(), 0, 4);
  EXPECT_EQ(t[0], 0.0f);  // clamped to the first step
  EXPECT_EQ(t[1], 1.0f);
  EXPECT_EQ(t[2], 6.0f);  // snapped onto the step
  EXPECT_EQ(t[3], Undef_value);
}

TEST_F(ActiveTime, UndefinedRegions) {
  geometry({0.0f, 1.0f}, 2, 1, 2);
  TSET* var = make_tset(3, {0.0f, 1.0f});
  (void)var;
  Tym.meas_geom_span.before_def = 0;
  // The second argument picks the model span (0) or the measured one (1). The third picks the
  // region, -1 before the steps and 0 between them; the answer 1 means undefined there.
  EXPECT_EQ(undef_time_span(0, 0, -1), 0);
  EXPECT_EQ(undef_time_span(0, 1, -1), 1);
  EXPECT_EQ(undef_time_span(0, 1, 0), 1);  // between_def 0 as well
  Tym.meas_geom_span.between_def = 1;
  EXPECT_EQ(undef_time_span(0, 1, 0), 0);
  EXPECT_EQ(undef_time_span(0, 0, 5), 0);
}

// Cycles --------------------------------------------------------------------------------------

TEST_F(ActiveTime, CyclesRepeatTheFirstCycle) {
  make_tset(1, {0.0f, 1.0f, 2.0f, 3.0f});
  {
    LinkPair link;
    link.send_int(3);
    // The command reads the number of cycles from the link.
    EXPECT_EQ(set_num_time_cycles(), 0);
    EXPECT_TRUE(link.drained());  // no reply
  }
  EXPECT_EQ(Tym.set[1]->cycles, 3);
  // The last step of one cycle is the first of the next, so 4 steps are 3 intervals and 3 cycles
  // give 3 * 3 + 1 = 10 steps.
  EXPECT_EQ(tset_times(1), (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  std::vector<int> wrapped;
  for (int s = 0; s < 10; ++s) wrapped.push_back(cycle_step(0, 0, s));
  // Steps wrap by the 3 intervals, so step 3 reads the data of step 0 and not that of the last
  // given step.
  EXPECT_EQ(wrapped, (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 1, 2, 0}));
  // The read step wraps as well.
  Tym.modl_geom_span.cur_step = 7.0f;
  int step = -1;
  float f;
  EXPECT_EQ(get_current_tstep(0, 0, &step, &f), 0);
  // Step 7 is the second step of the third cycle: 7 - 2 * 3 = 1.
  EXPECT_EQ(step, 1);

  // Going to 2 cycles rebuilds from the first cycle's steps.
  {
    LinkPair link;
    link.send_int(2);
    set_num_time_cycles();
  }
  // 2 * 3 + 1 = 7 steps. Building on the 10 repeated steps instead of the first cycle would give
  // more.
  EXPECT_EQ(tset_times(1), (std::vector<float>{0, 1, 2, 3, 4, 5, 6}));
}

TEST_F(ActiveTime, CyclesLeaveSetsWithoutStepsAndNonGivenSetsAlone) {
  // Set 1 has one step (static geometry), 3 has none, 4 is composed.
  make_tset(3, {});
  TSET* composed = make_tset(4, {0.0f, 1.0f}, TSET_COMPOSED);
  {
    LinkPair link;
    link.send_int(4);
    set_num_time_cycles();
  }
  EXPECT_EQ(Tym.set[1]->n_steps, 1);
  EXPECT_EQ(Tym.set[1]->cycles, 4);
  // One step makes a cycle without intervals, so wrapping cannot divide by their number; every
  // step reads step 0.
  for (int s = 0; s < 6; ++s) EXPECT_EQ(cycle_step(0, 0, s), 0);
  EXPECT_EQ(Tym.set[3]->n_steps, 0);
  EXPECT_EQ(Tym.set[3]->cycles, 1);
  // A composed set keeps both its cycle count and its steps.
  EXPECT_EQ(composed->cycles, 1);
  EXPECT_EQ(composed->n_steps, 2);
  // Zero or negative counts change nothing.
  for (int c : {0, -3}) {
    LinkPair link;
    link.send_int(c);
    set_num_time_cycles();
    // The count of 4 comes from the command above; a refused number leaves it in place.
    EXPECT_EQ(Tym.set[1]->cycles, 4);
  }
}

TEST_F(ActiveTime, CyclesThatCannotGrowTheTimesLeaveTheSetConsistent) {
  make_tset(1, {0.0f, 1.0f});
  LinkPair link;
  link.send_int(5);
  testing::internal::CaptureStderr();
  // Armed after the set and the link are ready, so the failure falls on the command and not on the
  // preparation. Five cycles of 2 steps would need 1 * 5 + 1 = 6 times.
  Cx_alloc_fail_after = 1;
  EXPECT_EQ(set_num_time_cycles(), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Setting sim-time array to 5 cycles"), std::string::npos) << err;
  // Steps and cycles must go on matching the times actually held: a raised count over the old
  // array would let later reads run past its end.
  EXPECT_EQ(Tym.set[1]->n_steps, 2);
  EXPECT_EQ(Tym.set[1]->cycles, 1);
  EXPECT_GE(Tym.set[1]->sim_times_alloc, Tym.set[1]->n_steps);
}

// Span settings from the client -------------------------------------------------------------

TEST_F(ActiveTime, TimespanInfoChoosesTheSpanByFlags) {
  TSET* ts = make_tset(3, {0.0f, 1.0f});
  LinkPair link;
  // The number of entries. Each entry is a set id, the flags and an array of three settings:
  // before, between and after.
  link.send_int(6);
  // model geometry
  link.send_int(99);
  // The geometry flags choose the span by themselves, so the id 99 sent with them does not matter.
  link.send_int(TSET_MODEL | TSET_GEOM);
  link.send_ints({0, 3, 0});
  // measured geometry: the set id is not looked at
  link.send_int(250);
  link.send_int(TSET_MEAS | TSET_GEOM);
  link.send_ints({1, 4, 1});
  // set 3, model and measured variable spans
  link.send_int(3);
  link.send_int(TSET_MODEL | TSET_VAR);
  link.send_ints({2, 2, 2});
  link.send_int(3);
  link.send_int(TSET_MEAS | TSET_VAR);
  link.send_ints({0, 1, 0});
  // no span flags: the previous entry's span again
  link.send_int(0);
  link.send_int(0);
  // Flags 0 fall back to the measured span of set 3 from the entry before, so 4, 4, 4 replaces the
  // 0, 1, 0 just stored there.
  link.send_ints({4, 4, 4});
  // a set id that names no set is skipped
  link.send_int(400);
  link.send_int(TSET_MODEL | TSET_VAR);
  // The settings of a skipped entry must still be read, or they would be taken for the next
  // command.
  link.send_ints({3, 3, 3});
  EXPECT_EQ(receive_timespan_info(), 0);
  EXPECT_TRUE(link.drained());
  auto defs = [](const TSPAN& s) { return std::vector<int>{s.before_def, s.between_def, s.after_def}; };
  EXPECT_EQ(defs(Tym.modl_geom_span), (std::vector<int>{0, 3, 0}));
  EXPECT_EQ(defs(Tym.meas_geom_span), (std::vector<int>{1, 4, 1}));
  EXPECT_EQ(defs(ts->modl_span), (std::vector<int>{2, 2, 2}));
  EXPECT_EQ(defs(ts->meas_span), (std::vector<int>{4, 4, 4}));
}

TEST_F(ActiveTime, TimespanInfoRefusesALongArrayAndStaysInStep) {
  LinkPair link;
  link.send_int(2);
  link.send_int(1);
  link.send_int(TSET_MODEL | TSET_GEOM);
  // Six numbers where three fit. They are taken off the link without being stored, so the next
  // entry starts at its own set id.
  link.send_ints({0, 0, 0, 0, 0, 0});  // too long: refused and drained
  link.send_int(1);
  link.send_int(TSET_MODEL | TSET_GEOM);
  link.send_ints({2, 4, 2});
  testing::internal::CaptureStderr();
  receive_timespan_info();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(link.drained());
  // The value 4 comes from the second entry, which shows that reading went on after the refusal.
  EXPECT_EQ(Tym.modl_geom_span.between_def, 4);
}

TEST_F(ActiveTime, TimespanInfoStopsWhenTheLinkBreaks) {
  // Kept on the heap so that the link can be closed by the delete before the command runs.
  auto* link = new LinkPair;
  link->send_int(1000000000);  // then the client goes away
  link->send_int(1);
  delete link;
  testing::internal::CaptureStderr();
  // With a thousand million entries announced, the loop has to end at the first failed read and
  // not run through the count.
  EXPECT_EQ(receive_timespan_info(), -1);
  testing::internal::GetCapturedStderr();
}


// Variables over a changing geometry --------------------------------------------------------------

TEST_F(ActiveTime, VariableIsNotBlendedAcrossAConnectivityStep) {
  // Setting 3 holds the geometry at the step to the left, so at time 1.2 it is at step 1.
  geometry({0.0f, 1.0f, 2.0f}, 2, 3, 2);
  Geom_change = 2;
  // The variable has steps at times 0, 2 and 4, so its first interval spans the geometry step at
  // time 1. Blending across it would mix values from two different connectivities.
  TSET* var = make_tset(2, {0.0f, 2.0f, 4.0f});
  var->flags = TSET_MODEL | TSET_VAR;
  var->modl_span.before_def = var->modl_span.after_def = 2;
  var->modl_span.between_def = 1;
  struct {
    float x;
    float geom_step;
    bool defined;
    float step, time;
  } cases[] = {
      {1.2f, 1.0f, false, 0, 0},  // the variable's interval 0..2 holds the geometry step at 1
      {2.0f, 2.0f, true, 1.0f, 2.0f},
      {3.0f, 2.0f, true, 1.5f, 3.0f},  // past the geometry's last step: blending is fine
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    testing::internal::CaptureStdout();
    ASSERT_EQ(set_active_time_backside(c.x), 0);
    testing::internal::GetCapturedStdout();
    // The geometry stays defined in each case; just the variable loses its step at 1.2.
    EXPECT_EQ(Tym.modl_geom_span.cur_step, c.geom_step);
    if (c.defined) {
      EXPECT_FLOAT_EQ(var->modl_span.cur_step, c.step);
      EXPECT_FLOAT_EQ(var->modl_span.cur_time, c.time);
    } else {
      EXPECT_EQ(var->modl_span.cur_step, Undef_value);
    }
  }
}

TEST_F(ActiveTime, MeasuredVariableIsUndefinedWhereItsGeometryIs) {
  make_tset(1, {0.0f});
  make_tset(4, {1.0f, 2.0f});
  Tym.meas_geom_tset = 4;
  // The measured geometry exists from time 1 to 2 and is undefined outside, while its variable has
  // steps from 0 to 3 and holds its ends.
  Tym.meas_geom_span.before_def = 0;
  Tym.meas_geom_span.between_def = 1;
  Tym.meas_geom_span.after_def = 0;
  TSET* var = make_tset(5, {0.0f, 1.0f, 2.0f, 3.0f});
  var->flags = TSET_MEAS | TSET_VAR;
  var->meas_span.before_def = var->meas_span.after_def = 2;
  var->meas_span.between_def = 1;
  testing::internal::CaptureStdout();
  set_active_time_backside(0.5f);
  // By its own set the variable would be at step 0.5, but at that time there is no measured
  // geometry to carry it.
  EXPECT_EQ(var->meas_span.cur_step, Undef_value);
  set_active_time_backside(1.5f);
  EXPECT_FLOAT_EQ(var->meas_span.cur_step, 1.5f);
  testing::internal::GetCapturedStdout();
}

// Commands with variables -----------------------------------------------------------------------

class TimeCommands : public ActiveTime {
 protected:
  // Model geometry 0..2, a model variable on set 2, a measured variable on set 3 and the
  // measured geometry on set 4.
  void dataset(bool meas_named) {
    make_tset(1, {0.0f, 1.0f, 2.0f});
    // The last arguments are the time sets: the model variable uses set 2, and the measured one
    // below has no model set (-1) and uses set 3.
    model_var = make_var(VORIG_MODEL, SCALAR, 2);
    make_tset(2, {0.0f, 10.0f});
    make_tset(3, {0.0f, 5.0f});
    meas_var = make_var(VORIG_MEASURED, SCALAR, -1, 3);
    make_tset(4, {0.0f, 5.0f});
    Tym.meas_geom_tset = 4;
    // The measured geometry counts as present when it has a name. Without one the replies leave
    // out the measured sets, although the sets themselves exist.
    if (meas_named) snprintf(Meas_geom_name, sizeof Meas_geom_name, "particles.mgeo");
    // Run last, since it sets up the spans from the sets and variables made above. A test that
    // wants other span settings must change them after calling dataset.
    ASSERT_EQ(init_tset_spans(), 0);
  }
  int model_var = -1, meas_var = -1;
};

TEST_F(TimeCommands, ActiveTimeRepliesEverySetInUse) {
  dataset(false);
  LinkPair link;
  link.send_float(5.0f);
  testing::internal::CaptureStdout();
  EXPECT_EQ(set_active_time(), 0);
  std::string out = testing::internal::GetCapturedStdout();
  // The command adds a line feed to the line that the span mover prints.
  EXPECT_EQ(out, "                    ==>Time: 5.000000\r\n");
  EXPECT_EQ(Tym.active_time, 5.0f);
  // The reply holds the number of sets, the model geometry set and its time, then the measured
  // geometry set, with a time only if there is one. After that each set sends its id, a flag for
  // model use and a flag for measured use, each followed by a time when it is 1.
  EXPECT_EQ(link.recv_int(), 5);  // sets 0 to 4
  EXPECT_EQ(link.recv_int(), 1);
  EXPECT_EQ(link.recv_float(), 2.0f);  // clamped to the last geometry step
  EXPECT_EQ(link.recv_int(), -1);      // no measured geometry named
  struct {
    int id, m_used;
    float time;
  } expect[] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 5.0f}, {3, 0, 0}, {4, 0, 0}};
  for (const auto& e : expect) {
    SCOPED_TRACE(e.id);
    EXPECT_EQ(link.recv_int(), e.id);
    EXPECT_EQ(link.recv_int(), e.m_used);
    // No time is sent after a flag of 0, so a read here without the test would take the next
    // number as a time.
    if (e.m_used) {
      EXPECT_EQ(link.recv_float(), e.time);
    }
    EXPECT_EQ(link.recv_int(), 0);  // measured use is not reported without a measured geometry
  }
  EXPECT_TRUE(link.drained());
}

TEST_F(TimeCommands, ActiveTimeSendsUndefinedForASpanWithoutStep) {
  dataset(true);
  // Set 3 ends at time 5, so time 7 is now undefined for the measured variable. The measured
  // geometry on set 4 still holds its last step, 5.
  Tym.set[3]->meas_span.after_def = 0;
  LinkPair link;
  link.send_float(7.0f);
  testing::internal::CaptureStdout();
  set_active_time();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(link.recv_int(), 5);
  EXPECT_EQ(link.recv_int(), 1);
  EXPECT_EQ(link.recv_float(), 2.0f);
  EXPECT_EQ(link.recv_int(), 4);
  EXPECT_EQ(link.recv_float(), 5.0f);
  for (int id = 0; id <= 4; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(link.recv_int(), id);
    const int m = link.recv_int();
    EXPECT_EQ(m, id == 2 ? 1 : 0);
    if (m) {
      EXPECT_EQ(link.recv_float(), 7.0f);
    }
    const int e = link.recv_int();
    EXPECT_EQ(e, id == 3 ? 1 : 0);
    if (e) {
      // The time is sent even when undefined, with Undef_value in its place, so the layout of the
      // reply depends on the flags alone.
      EXPECT_EQ(link.recv_float(), Undef_value);
    }
  }
  EXPECT_TRUE(link.drained());
}

TEST_F(TimeCommands, ActiveTimeWithTheUndefinedTimeRepliesNoSets) {
  dataset(false);
  LinkPair link;
  link.send_float(Undef_value);
  testing::internal::CaptureStdout();
  set_active_time();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("==>Time: Undefined\r"), std::string::npos);
  // A count of 0 is the whole reply; no geometry entry follows it.
  EXPECT_EQ(link.recv_int(), 0);
  EXPECT_TRUE(link.drained());
}

TEST_F(TimeCommands, GetTimeStepsListsTheSetsInUse) {
  dataset(true);
  Tym.set[2]->modl_span.between_def = 3;  // restored by the set-up the command runs
  LinkPair link;
  // One answer for the model geometry, one for the measured geometry and one each for sets 1 to 4.
  // The ones ask for the details of the model geometry and of set 2.
  for (int want : {1, 0, 0, 1, 0, 0}) link.send_int(want);
  ASSERT_EQ(get_time_steps(), 0);
  EXPECT_EQ(link.recv_int(), 1);
  EXPECT_EQ(link.recv_int(), 4);  // sets 1 to 4; set 0 serves nothing now
  // model geometry, wanted
  EXPECT_EQ(link.recv_int(), 1);
  EXPECT_EQ(link.recv_string(), "T1: Mod-Geo");
  EXPECT_EQ(link.recv_int(), 3);
  EXPECT_EQ(link.recv_floats(), (std::vector<float>{0, 1, 2}));
  EXPECT_EQ(link.recv_ints(), (std::vector<int>{2, 2, 2, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}));
  // The number is read to stay in step with the reply; its value is not checked.
  link.recv_float();
  // measured geometry, not wanted: nothing else
  EXPECT_EQ(link.recv_int(), 4);
  // set 1: the model geometry again, used by no variable
  EXPECT_EQ(link.recv_int(), 1);
  // After the set's own data come two marks, for model and for measured variables, and settings
  // follow a mark that is 1.
  EXPECT_EQ(link.recv_int(), 0);
  EXPECT_EQ(link.recv_int(), 0);
  // set 2: the model variable, wanted
  EXPECT_EQ(link.recv_int(), 2);
  EXPECT_EQ(link.recv_string(), "T2: Mod-Var");
  EXPECT_EQ(link.recv_int(), 2);
  EXPECT_EQ(link.recv_floats(), (std::vector<float>{0, 10}));
  EXPECT_EQ(link.recv_int(), 1);
  EXPECT_EQ(link.recv_ints(), (std::vector<int>{2, 1, 2, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1}));
  link.recv_float();
  EXPECT_EQ(link.recv_int(), 0);
  // set 3: the measured variable
  EXPECT_EQ(link.recv_int(), 3);
  // Set 3 was not asked for, so its name and times are missing, but the settings of its measured
  // variable are still sent.
  EXPECT_EQ(link.recv_int(), 0);
  EXPECT_EQ(link.recv_int(), 1);
  EXPECT_EQ(link.recv_ints(), (std::vector<int>{0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1}));
  link.recv_float();
  // set 4: the measured geometry again
  EXPECT_EQ(link.recv_int(), 4);
  EXPECT_EQ(link.recv_int(), 0);
  EXPECT_EQ(link.recv_int(), 0);
  EXPECT_TRUE(link.drained());
  // The 3 stored before the command is back to 1, so span settings made earlier do not survive
  // this command.
  EXPECT_EQ(Tym.set[2]->modl_span.between_def, 1);
}

TEST_F(TimeCommands, NvcTimesetIdOfAVariable) {
  dataset(false);
  struct {
    // Slot 0, a negative slot and slots beyond the variable made here each give -1.
    int slot, id;
  } cases[] = {{model_var, 2}, {0, -1}, {-3, -1}, {299, -1}, {100000, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    LinkPair link;
    link.send_int(c.slot);
    send_nvc_tset_id();
    EXPECT_EQ(link.recv_int(), c.id);
    // A bad slot gets exactly one number too, so the client can read the reply without knowing
    // whether the slot was good.
    EXPECT_TRUE(link.drained());
  }
}

}  // namespace
