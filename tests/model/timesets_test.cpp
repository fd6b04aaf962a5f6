// Time-set records: creation, growth, release, free-set search, default step definitions and
// the set-up after a dataset's time information is read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/activetime.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "server/errors.h"
#include "tsetfixture.h"

using corvexa_test::make_tset;
using corvexa_test::make_var;
using corvexa_test::reset_time_state;
using corvexa_test::tset_times;

namespace {

// Every test here works on global state such as Tym and Geom_change, so the fixture resets it both
// before and after each one. Tests fill sets with make_tset, make an allocation or set-up call and
// read the outcome back from the globals.
class TimeSets : public ::testing::Test {
 protected:
  void SetUp() override { reset_time_state(); }
  void TearDown() override {
    // The failure countdown is cleared first, so a test that stopped with it still armed cannot
    // make an allocation fail during the reset or in a later test.
    Cx_alloc_fail_after = 0;
    reset_time_state();
  }
};

// One request to alloc_init_tsets, with the return code it must give; code 0 goes with an empty
// stderr.
struct IdCase {
  int id;
  int code;
  const char* detail;  // expected in the report, or null for none
};

// Valid ids run from 0 to 301, so 302 and -1 lie just outside on either side. A refused id must
// leave max_set unchanged. Trying 301 before 7 shows that a smaller id does not pull max_set down
// again.
TEST_F(TimeSets, AllocInitChecksTheIdRange) {
  const IdCase cases[] = {
      {302, 8, "Time set id(302) must be < MAX_SETS(302)"},
      {-1, 8, "Time set id(-1) must be < MAX_SETS(302)"},
      {301, 0, nullptr},
      {7, 0, nullptr},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.id);
    Cx_err = 0;
    const int max_before = Tym.max_set;
    testing::internal::CaptureStderr();
    EXPECT_EQ(alloc_init_tsets(c.id, TSET_GIVEN), c.code);
    std::string err = testing::internal::GetCapturedStderr();
    if (c.detail) {
      EXPECT_NE(err.find(c.detail), std::string::npos) << err;
      EXPECT_EQ(Tym.max_set, max_before);
    } else {
      EXPECT_EQ(err, "");
      ASSERT_NE(Tym.set[c.id], nullptr);
      EXPECT_EQ(Tym.set[c.id]->kind, TSET_GIVEN);
      EXPECT_EQ(Tym.set[c.id]->n_steps, 0);
      EXPECT_EQ(Tym.set[c.id]->cycles, 1);
      EXPECT_EQ(Tym.set[c.id]->fname_beg, 1);
      EXPECT_EQ(Tym.set[c.id]->fname_inc, 1);
      // For id 7 max_set is still 301 from the row before, so equality would be wrong here.
      EXPECT_GE(Tym.max_set, c.id);
    }
  }
  EXPECT_EQ(Tym.max_set, 301);
}

// For an existing geometry set, alloc_init_tsets returns 0 and changes nothing, even when another
// kind is asked for. For set 4 the same call resets the fields and keeps only the time array.
TEST_F(TimeSets, GeometrySetsAreKeptAndOthersReinitialised) {
  // As start-up leaves them: one step at 0.
  for (int id : {0, 1}) {
    ASSERT_NE(Tym.set[id], nullptr);
    EXPECT_EQ(Tym.set[id]->n_steps, 1);
    EXPECT_EQ(tset_times(id), std::vector<float>{0.0f});
  }
  // A geometry set a reader filled is left as it is by a second call.
  make_tset(1, {0.0f, 1.0f, 2.0f});
  // Any value but the default 1 will do; a reset would then show.
  Tym.set[1]->cycles = 3;
  EXPECT_EQ(alloc_init_tsets(1, TSET_COMPOSED), 0);
  EXPECT_EQ(Tym.set[1]->kind, TSET_GIVEN);
  EXPECT_EQ(Tym.set[1]->n_steps, 3);
  EXPECT_EQ(Tym.set[1]->cycles, 3);

  // Another set is re-initialised but keeps its arrays for reuse.
  TSET* ts = make_tset(4, {1.0f, 2.0f});
  ts->fname_beg = 5;
  ts->own_desc = 1;
  snprintf(ts->desc, TSET_DESC_LEN, "given");
  // The address tells reuse from a fresh allocation. After the reset n_steps is 0, but the
  // capacity is still 2, so reading sim_times[1] stays inside the array and finds the old 2.
  float* times = ts->sim_times;
  EXPECT_EQ(alloc_init_tsets(4, TSET_COMPOSED), 0);
  EXPECT_EQ(ts->kind, TSET_COMPOSED);
  EXPECT_EQ(ts->n_steps, 0);
  EXPECT_EQ(ts->fname_beg, 1);
  EXPECT_EQ(ts->own_desc, 0);
  EXPECT_STREQ(ts->desc, "");
  EXPECT_EQ(ts->sim_times, times);
  EXPECT_EQ(ts->sim_times_alloc, 2);
  EXPECT_EQ(ts->sim_times[1], 2.0f);
}

// When the record cannot be allocated, the slot stays null and max_set must stay below 9, so that
// it does not name a set that was never made.
TEST_F(TimeSets, AllocationFailuresAreReported) {
  testing::internal::CaptureStderr();
  // A value of n makes the nth allocation from here fail, so 1 hits the very next one.
  Cx_alloc_fail_after = 1;
  EXPECT_EQ(alloc_init_tsets(9, TSET_GIVEN), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Tym.set[9], nullptr);
  EXPECT_LT(Tym.max_set, 9);
  EXPECT_NE(err.find("D1CALLOC memory allocation failed."), std::string::npos) << err;
  EXPECT_NE(err.find("Allocing (TSET*) Tym.set[9]"), std::string::npos) << err;
}

// The capacity goes 3, 3, 8, 8: asking for 2 changes nothing, asking for 8 grows the array with
// its values kept, and the failed request for 1000 leaves both the capacity and the old array in
// place.
TEST_F(TimeSets, SimTimesGrowKeepingValuesAndAFailedGrowthKeepsTheOldCapacity) {
  TSET* ts = make_tset(3, {1.0f, 2.0f, 3.0f});
  ASSERT_NE(ts, nullptr);
  EXPECT_EQ(alloc_sim_times(3, 2), 0);  // already big enough
  EXPECT_EQ(ts->sim_times_alloc, 3);
  EXPECT_EQ(alloc_sim_times(3, 8), 0);
  EXPECT_EQ(ts->sim_times_alloc, 8);
  EXPECT_EQ(ts->sim_times[2], 3.0f);

  testing::internal::CaptureStderr();
  Cx_alloc_fail_after = 1;
  EXPECT_EQ(alloc_sim_times(3, 1000), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("D1REALLOC memory reallocation failed."), std::string::npos) << err;
  EXPECT_NE(err.find("Allocating (float*) Tym.set[3]->sim_times"), std::string::npos) << err;
  // The array was not grown, so the set must not claim the room.
  EXPECT_EQ(ts->sim_times_alloc, 8);
  EXPECT_EQ(ts->sim_times[0], 1.0f);
}

// alloc_fname_nums sizes the list from the set's n_steps, so it has to be called again once the
// step count has grown. Here 2 entries become 4 and the 42 at index 1 must survive.
TEST_F(TimeSets, FileNameNumbersFollowTheStepCount) {
  TSET* ts = make_tset(2, {0.0f, 1.0f});
  EXPECT_EQ(alloc_fname_nums(2), 0);
  ASSERT_NE(ts->fname_nums, nullptr);
  ts->fname_nums[1] = 42;
  // A reload that gives the set more steps gives its list room for them.
  make_tset(2, {0.0f, 1.0f, 2.0f, 3.0f});
  EXPECT_EQ(alloc_fname_nums(2), 0);
  // The write is itself a check: index 3 would lie past the end of a list still sized for two
  // steps.
  ts->fname_nums[3] = 7;
  EXPECT_EQ(ts->fname_nums[1], 42);
}

// The return value is only a status; the chosen id is left in Tym.cur_set. With 2 freed and 3 and
// 4 taken, the first search gives 2 and the second has to make set 5, which also raises max_set.
TEST_F(TimeSets, UnusedSetSearch) {
  for (int id = 2; id <= 4; ++id) make_tset(id, {0.0f});
  // Only the kind changes and the record stays allocated, so this covers reuse of a record, while
  // id 5 further down covers making a new one.
  Tym.set[2]->kind = TSET_FREE;
  EXPECT_EQ(get_unused_tset(TSET_COMPOSED), 0);
  EXPECT_EQ(Tym.cur_set, 2);
  EXPECT_EQ(Tym.set[2]->kind, TSET_COMPOSED);
  EXPECT_EQ(get_unused_tset(TSET_COMPOSED), 0);
  EXPECT_EQ(Tym.cur_set, 5);
  EXPECT_EQ(Tym.max_set, 5);
}

// An id with a null record looks unused, and 1 is the lowest such id here. The search must still
// pass over it and give 2, because 0 and 1 are reserved for geometry.
TEST_F(TimeSets, UnusedSetSearchNeverHandsOutAGeometryId) {
  free_tsets(0);  // the model geometry set 1 is gone, set 0 stays
  ASSERT_EQ(Tym.set[1], nullptr);
  EXPECT_EQ(get_unused_tset(TSET_COMPOSED), 0);
  EXPECT_EQ(Tym.cur_set, 2);
  EXPECT_EQ(Tym.set[1], nullptr);
}

// free_tsets(0) keeps set 0 with its times and puts the geometry ids back to 1 and 0, but leaves
// active_time alone. cur_set still reads 6 after set 6 is gone, so it is no proof that a set
// exists. free_tsets(1) releases set 0 as well.
TEST_F(TimeSets, FreeSetsKeepsSetZeroOnRequest) {
  make_tset(0, {0.5f, 1.5f});
  make_tset(6, {1.0f});
  // These values differ from the ones expected after the release, so each field that is reset
  // shows it; active_time is set to show the opposite.
  Tym.modl_geom_tset = 6;
  Tym.meas_geom_tset = 6;
  Tym.time_const_meas = 1;
  Tym.modl_geom_span.cur_time = 3.0f;
  Tym.active_time = 2.5f;
  free_tsets(0);
  ASSERT_NE(Tym.set[0], nullptr);
  EXPECT_EQ(tset_times(0), (std::vector<float>{0.5f, 1.5f}));
  EXPECT_EQ(Tym.set[6], nullptr);
  EXPECT_EQ(Tym.set[1], nullptr);
  EXPECT_EQ(Tym.cur_set, 6);
  EXPECT_EQ(Tym.modl_geom_tset, 1);
  EXPECT_EQ(Tym.meas_geom_tset, 0);
  EXPECT_EQ(Tym.time_const_meas, 0);
  EXPECT_EQ(Tym.modl_geom_span.cur_time, 0.0f);
  EXPECT_EQ(Tym.max_set, 0);
  EXPECT_EQ(Tym.active_time, 2.5f);
  free_tsets(1);
  EXPECT_EQ(Tym.set[0], nullptr);
}

// Slots 0 and -1 both stand for the geometry, and the second argument picks the model (0) or
// measured (1) side. Geometry spans live in Tym and are found whatever set is passed, even null. A
// variable's span lives inside its set, so slot 3 with a null set gives null.
TEST_F(TimeSets, LookupByVariableSlotAndSide) {
  make_tset(5, {0.0f, 1.0f});
  Tym.meas_geom_tset = 5;
  EXPECT_EQ(get_tset_index(0, 0), 1);
  EXPECT_EQ(get_tset_index(-1, 1), 5);
  EXPECT_EQ(get_tset_ptr(0, 1), Tym.set[5]);
  EXPECT_EQ(get_tset_nsteps(0, 1), 2);
  EXPECT_EQ(get_tspan_ptr(0, 0, Tym.set[5]), &Tym.modl_geom_span);
  EXPECT_EQ(get_tspan_ptr(0, 1, nullptr), &Tym.meas_geom_span);
  EXPECT_EQ(get_tspan_ptr(3, 1, Tym.set[5]), &Tym.set[5]->meas_span);
  EXPECT_EQ(get_tspan_ptr(3, 0, nullptr), nullptr);
}

// One row holds the inputs that decide the defaults, then the expected definitions before, between
// and after the steps. Entry i of an allowed list is 1 when definition i may be chosen, so {0, 0,
// 1, 0, 0} permits definition 2 alone.
struct DefsCase {
  const char* what;
  int var, side, n_steps, change;
  int before, between, after;
  std::vector<int> between_allowed, outside_allowed;
};

// One step, or a static geometry, leaves only definition 2 between steps. With several steps the
// kind of change decides for the model geometry: 1 gives definition 1, and 2 gives definition 3. A
// variable with two steps gets 1 although change is 0, so the change flags do not hold variables
// back. Outside the steps the model side falls back on 2, and a measured side with several steps
// on 0.
TEST_F(TimeSets, DefaultStepDefinitions) {
  const DefsCase cases[] = {
      {"model geometry, coordinates change", 0, 0, 3, 1, 2, 1, 2, {0, 1, 1, 1, 1}, {0, 0, 1, 0, 0}},
      {"model geometry, one step", 0, 0, 1, 1, 2, 2, 2, {0, 0, 1, 0, 0}, {0, 0, 1, 0, 0}},
      {"model geometry, static", 0, 0, 3, 0, 2, 2, 2, {0, 0, 1, 0, 0}, {0, 0, 1, 0, 0}},
      {"model geometry, connectivity changes", 0, 0, 3, 2, 2, 3, 2, {0, 0, 0, 1, 0}, {0, 0, 1, 0, 0}},
      {"measured geometry, one step", 0, 1, 1, 2, 2, 2, 2, {0, 0, 1, 0, 0}, {0, 0, 1, 0, 0}},
      {"measured geometry, static", 0, 1, 4, 0, 2, 2, 2, {0, 0, 1, 0, 0}, {0, 0, 1, 0, 0}},
      {"measured geometry, moving", 0, 1, 4, 2, 0, 1, 0, {1, 1, 1, 1, 1}, {1, 0, 1, 0, 0}},
      {"model variable, one step", 1, 0, 1, 0, 2, 2, 2, {0, 0, 1, 0, 0}, {1, 0, 1, 0, 0}},
      {"model variable, many steps", 1, 0, 2, 0, 2, 1, 2, {1, 1, 1, 1, 1}, {1, 0, 1, 0, 0}},
      {"measured variable, one step", 1, 1, 1, 0, 2, 2, 2, {0, 0, 1, 0, 0}, {1, 0, 1, 0, 0}},
      {"measured variable, many steps", 1, 1, 2, 0, 0, 1, 0, {1, 1, 1, 1, 1}, {1, 0, 1, 0, 0}},
  };
  for (const DefsCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> times;
    for (int i = 0; i < c.n_steps; ++i) times.push_back(static_cast<float>(i));
    TSET* ts = make_tset(3, times);
    Geom_change = Mgeom_change = c.change;
    // The geometry spans are kept in Tym and not in set 3, so they are cleared here. Otherwise a
    // row for which nothing was written could pass on the values of the row before.
    Tym.modl_geom_span = Tym.meas_geom_span = TSPAN{};
    init_tspan_step_defs(c.var, c.side, ts);
    // The same choice as get_tspan_ptr makes: variable 0 reads the geometry spans in Tym, any
    // other the span of its side in the set.
    const TSPAN& sp = c.var == 0 ? (c.side ? Tym.meas_geom_span : Tym.modl_geom_span)
                                 : (c.side ? ts->meas_span : ts->modl_span);
    EXPECT_EQ(sp.before_def, c.before);
    EXPECT_EQ(sp.between_def, c.between);
    EXPECT_EQ(sp.after_def, c.after);
    EXPECT_EQ(std::vector<int>(sp.between_allowed, sp.between_allowed + 5), c.between_allowed);
    EXPECT_EQ(std::vector<int>(sp.outside_allowed, sp.outside_allowed + 5), c.outside_allowed);
  }
  // A set without steps gives no defaults.
  TSET* empty = make_tset(4, {});
  init_tspan_step_defs(1, 0, empty);
  // One step would give 2 here and several steps 1, so 0 means that nothing was written.
  EXPECT_EQ(empty->modl_span.between_def, 0);
}

// Equal neighbours are refused just like falling ones. The report puts the later index and its
// value first, so steps 1 and 2, both at time 1, read t[2:1]={1,1}.
TEST_F(TimeSets, SetUpRejectsTimesThatDoNotIncrease) {
  make_tset(1, {0.0f, 1.0f, 1.0f});
  testing::internal::CaptureStderr();
  EXPECT_EQ(init_tset_spans(), 10);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Descending/duplicate ordered time values: t[2:1]={1,1}"), std::string::npos) << err;
  EXPECT_NE(err.find("verify_increasing_times"), std::string::npos) << err;
}

// What the reader leaves behind for set 1, followed by what the set-up must make of it.
struct ChangeCase {
  const char* name;
  std::vector<float> times;
  int preset;  // Geom_change the reader left
  int change;  // Geom_change after the set-up
  int between_def;
  int between_allowed_interp;
};

// The file name and the step count can overrule the reader. Without a '*' run, or with a single
// step, a change of 2 drops to 0. With a '*' run and three steps, 0 rises to 2 but 1 stays. The
// default between steps follows from the result: 2 for no change, 3 for a change of 2, and 1 for a
// change of 1.
TEST_F(TimeSets, SetUpDecidesTheModelGeometryChange) {
  const ChangeCase cases[] = {
      {"geo.geo", {0.0f, 1.0f, 2.0f}, 2, 0, 2, 0},      // one file for every step
      {"geo.****", {0.0f}, 2, 0, 2, 0},                 // one step
      {"geo.****", {0.0f, 1.0f, 2.0f}, 0, 2, 3, 0},     // a file per step
      {"geo.****", {0.0f, 1.0f, 2.0f}, 1, 1, 1, 1},     // coordinates only stays
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " preset " + std::to_string(c.preset));
    reset_time_state();
    Data_format = 10;
    snprintf(Modl_geom_name, sizeof Modl_geom_name, "%s", c.name);
    make_tset(1, c.times);
    Geom_change = c.preset;
    ASSERT_EQ(init_tset_spans(), 0);
    EXPECT_EQ(Geom_change, c.change);
    EXPECT_EQ(Tym.set[1]->flags, TSET_MODEL | TSET_GEOM);
    EXPECT_EQ(Tym.modl_geom_span.before_def, 2);
    EXPECT_EQ(Tym.modl_geom_span.after_def, 2);
    EXPECT_EQ(Tym.modl_geom_span.between_def, c.between_def);
    EXPECT_EQ(Tym.modl_geom_span.between_allowed[1], c.between_allowed_interp);
    EXPECT_EQ(Tym.modl_geom_span.outside_allowed[0], 0);
    EXPECT_STREQ(Tym.set[1]->desc, "T1: Mod-Geo");
    // These rows have no variables, so the time constant names none and stays on the model side.
    EXPECT_EQ(Tym.time_const_modl_var, 0);
    EXPECT_EQ(Tym.time_const_meas, 0);
  }
}

// One layout of file set 3 and the change that must remain of the reader's 2.
struct SingleFileCase {
  const char* what;
  int fset;       // model geometry file set, 0 none
  int borrowed;
  int nfiles, nrows;
  int change;
};

// With single_file on, a name without a '*' run does not yet mean a static geometry. The change
// stays 2 only if the geometry has a file set of its own with several rows: one file with 3 rows
// is enough, one file with 1 row is not, and 3 rows borrowed from a variable give 0.
TEST_F(TimeSets, SetUpDecidesTheChangeOfAGeometryInFilesOfSeveralSteps) {
  const SingleFileCase cases[] = {
      {"no geometry file set", 0, 0, 0, 0, 0},
      {"file set of a variable", 3, 1, 2, 3, 0},
      {"one file of one step", 3, 0, 1, 1, 0},
      {"one file of three steps", 3, 0, 1, 3, 2},
      {"three files", 3, 0, 3, 3, 2},
  };
  for (const SingleFileCase& c : cases) {
    SCOPED_TRACE(c.what);
    reset_time_state();
    Data_format = 10;
    snprintf(Modl_geom_name, sizeof Modl_geom_name, "model.geo");  // no '*' run: the file set decides
    make_tset(1, {0.0f, 1.0f, 2.0f});
    // File set 3 exists in every row, so the first row also shows that it is ignored while
    // modl_geom_set is 0.
    ASSERT_EQ(alloc_init_t1file_set(3, 1), 0);
    T1file.single_file = 1;
    T1file.modl_geom_set = c.fset;
    T1file.modl_geom_borrowed = c.borrowed;
    ASSERT_EQ(alloc_t1file_rows(3, c.nrows), 0);
    T1file.set[3]->nfiles = c.nfiles;
    // Starting from 2 means that a 0 afterwards is the decision of the set-up and not a leftover.
    Geom_change = 2;
    ASSERT_EQ(init_tset_spans(), 0);
    EXPECT_EQ(Geom_change, c.change);
  }
}

TEST_F(TimeSets, SetUpGivesAMissingModelGeometrySetOneStep) {
  free_tsets(0);
  ASSERT_EQ(init_tset_spans(), 0);
  ASSERT_NE(Tym.set[1], nullptr);
  EXPECT_EQ(tset_times(1), std::vector<float>{0.0f});
  // A geometry set whose reader named a step count but gave no times gets an array.
  reset_time_state();
  TSET* mg = Tym.set[1];
  // The pointer and the capacity are cleared along with the array, so that no later growth or
  // release touches the freed memory.
  free(mg->sim_times);
  mg->sim_times = nullptr;
  mg->sim_times_alloc = 0;
  // The set now claims a step with no array behind it; the set-up has to allocate one before it
  // reads or writes a time.
  mg->n_steps = 1;
  mg->sim_times_alloc = 0;
  ASSERT_EQ(init_tset_spans(), 0);
  ASSERT_NE(mg->sim_times, nullptr);
  EXPECT_GE(mg->sim_times_alloc, 1);
  EXPECT_EQ(mg->sim_times[0], 0.0f);
  EXPECT_STREQ(mg->desc, "T1: Mod-Geo");
}

// A static geometry does not keep its own time: the 5 given here becomes 0. When there are
// variables it moves to their first time instead.
TEST_F(TimeSets, StaticGeometryWithoutVariablesStandsAtTimeZero) {
  Data_format = 10;
  snprintf(Modl_geom_name, sizeof Modl_geom_name, "static.geo");
  make_tset(1, {5.0f});
  ASSERT_EQ(init_tset_spans(), 0);
  EXPECT_EQ(tset_times(1), std::vector<float>{0.0f});
}

// The measured set begins at 1, after the model's only time 0, so Mgeom_change goes from 0 to 2.
// The span then gets the defaults of a moving measured geometry, 0 before the steps and 1 between
// them.
TEST_F(TimeSets, MeasuredGeometry) {
  Data_format = 10;
  snprintf(Modl_geom_name, sizeof Modl_geom_name, "model.geo");
  make_tset(1, {0.0f});
  // A measured set after the model range's first time changes even when the reader said not.
  make_tset(2, {1.0f, 2.0f, 3.0f});
  Tym.meas_geom_tset = 2;
  Mgeom_change = 0;
  snprintf(Meas_geom_name, sizeof Meas_geom_name, "particles.mgeo");
  ASSERT_EQ(init_tset_spans(), 0);
  EXPECT_EQ(Mgeom_change, 2);
  EXPECT_EQ(Tym.set[2]->flags, TSET_MEAS | TSET_GEOM);
  EXPECT_STREQ(Tym.set[2]->desc, "T2: Mea-Geo");
  EXPECT_EQ(Tym.meas_geom_span.before_def, 0);
  EXPECT_EQ(Tym.meas_geom_span.between_def, 1);
  // A changing measured geometry over a static model drives the time constant.
  EXPECT_EQ(Tym.time_const_meas, 1);
  // A 0 here means that the time constant follows the measured geometry itself and not a variable.
  EXPECT_EQ(Tym.time_const_meas_var, 0);
}

// With a measured geometry named and its id still 0, the set-up points the id at set 1. Both
// geometries then share one record, so its flags combine both sides and the label names both.
TEST_F(TimeSets, MeasuredGeometryTakesTheModelSetWhenItHasNoneOfItsOwn) {
  snprintf(Meas_geom_name, sizeof Meas_geom_name, "particles.mgeo");
  make_tset(1, {0.0f, 1.0f});
  ASSERT_EQ(Tym.meas_geom_tset, 0);  // set 0 still has the one step of the connection
  ASSERT_EQ(init_tset_spans(), 0);
  EXPECT_EQ(Tym.meas_geom_tset, 1);
  EXPECT_EQ(Tym.set[1]->flags, TSET_MODEL | TSET_MEAS | TSET_GEOM);
  EXPECT_STREQ(Tym.set[1]->desc, "T1: Mod-Mea-Geo");
}

// own_desc protects the text from the set-up, which would otherwise write a label such as "T1:
// Mod-Geo" over it.
TEST_F(TimeSets, LabelsKeepAGivenDescription) {
  TSET* ts = Tym.set[1];
  snprintf(ts->desc, TSET_DESC_LEN, "from the case");
  ts->own_desc = 1;
  ASSERT_EQ(init_tset_spans(), 0);
  EXPECT_STREQ(ts->desc, "from the case");
  // The measured geometry set is not labelled while no measured geometry is named.
  EXPECT_STREQ(Tym.set[0]->desc, "T0: ");
}


// Set-up with variables -------------------------------------------------------------------------

int find_var(const char* name) {
  // The search starts at 1 because slot 0 is kept for the field variable. The null test must come
  // first: a released slot has no record although highest still covers it.
  for (int v = 1; v <= Vsum.highest; ++v)
    if (Vars[v] && Vars[v]->used && strcmp(Vars[v]->name, name) == 0) return v;
  return -1;
}

// The geometry's time 5 gives way to 1, the first time in the variable's set. As the geometry does
// not change, the variable drives the time constant, and Analysis_Time is tied to set 2.
TEST_F(TimeSets, StaticGeometryStandsAtTheStartOfTheVariables) {
  Data_format = 10;
  snprintf(Modl_geom_name, sizeof Modl_geom_name, "static.geo");
  make_tset(1, {5.0f});
  make_tset(2, {1.0f, 2.0f, 3.0f, 4.0f});
  const int v = make_var(VORIG_MODEL, SCALAR, 2);
  ASSERT_EQ(init_tset_spans(), 0);
  EXPECT_EQ(Geom_change, 0);
  EXPECT_EQ(tset_times(1), std::vector<float>{1.0f});
  EXPECT_EQ(Tym.set[2]->flags, TSET_MODEL | TSET_VAR);
  EXPECT_STREQ(Tym.set[2]->desc, "T2: Mod-Var");
  EXPECT_EQ(Tym.set[2]->modl_span.between_def, 1);
  EXPECT_EQ(Tym.time_const_modl_var, v);
  // The transient-time constant follows the variable's set.
  const int tc = find_var("Analysis_Time");
  ASSERT_GT(tc, 0);
  EXPECT_EQ(Vars[tc]->type, CONSTANT);
  EXPECT_EQ(static_cast<int>(Vars[tc]->modl.tset), 2);
  // A second set-up adds no second constant.
  ASSERT_EQ(init_tset_spans(), 0);
  // tc was the highest slot after the first set-up, so an unchanged highest means that no slot was
  // added.
  EXPECT_EQ(Vsum.highest, tc);
}

// Geometry and variable have one step each, so there is no course of time to follow and find_var
// returns -1.
TEST_F(TimeSets, StaticDatasetGetsNoTimeConstant) {
  Data_format = 10;
  snprintf(Modl_geom_name, sizeof Modl_geom_name, "model.geo");
  make_tset(1, {0.0f});
  make_tset(2, {0.0f});
  make_var(VORIG_MODEL, SCALAR, 2);
  ASSERT_EQ(init_tset_spans(), 0);
  EXPECT_EQ(find_var("Analysis_Time"), -1);
  EXPECT_EQ(Tym.modl_geom_span.between_def, 2);
  EXPECT_EQ(std::vector<int>(Tym.modl_geom_span.between_allowed, Tym.modl_geom_span.between_allowed + 5),
            (std::vector<int>{0, 0, 1, 0, 0}));
  EXPECT_EQ(Tym.set[2]->modl_span.outside_allowed[0], 1);  // a variable may be made undefined outside
}

// Set 7 serves only the measured side, so modl_span keeps its cleared 0. Both geometries have a
// single step, which leaves the variable to drive the time constant through set 7.
TEST_F(TimeSets, MeasuredVariablesAndTheirLabels) {
  snprintf(Meas_geom_name, sizeof Meas_geom_name, "particles.mgeo");
  make_tset(1, {0.0f});
  make_tset(5, {0.0f});
  Tym.meas_geom_tset = 5;
  make_tset(7, {0.0f, 1.0f, 2.0f});
  const int m = make_var(VORIG_MEASURED, SCALAR, -1, 7);
  ASSERT_EQ(init_tset_spans(), 0);
  EXPECT_EQ(Tym.set[7]->flags, TSET_MEAS | TSET_VAR);
  EXPECT_STREQ(Tym.set[7]->desc, "T7: Mea-Var");
  EXPECT_EQ(Tym.set[7]->meas_span.before_def, 0);  // measured data is undefined outside by default
  EXPECT_EQ(Tym.set[7]->modl_span.between_def, 0);
  EXPECT_EQ(Tym.time_const_meas, 1);
  EXPECT_EQ(Tym.time_const_meas_var, m);
  const int tc = find_var("Analysis_Time");
  ASSERT_GT(tc, 0);
  EXPECT_EQ(static_cast<int>(Vars[tc]->meas.tset), 7);
}

// The variable starts on set 0, the measured geometry's id before the set-up. When that id moves
// to 1 the variable has to move with it, or it would stay on a set with one step while its
// geometry has two.
TEST_F(TimeSets, MeasuredVariablesFollowWhenTheMeasuredGeometryTakesTheModelSet) {
  snprintf(Meas_geom_name, sizeof Meas_geom_name, "particles.mgeo");
  make_tset(1, {0.0f, 1.0f});
  const int m = make_var(VORIG_MEASURED, SCALAR, -1, 0);
  ASSERT_EQ(init_tset_spans(), 0);
  EXPECT_EQ(Tym.meas_geom_tset, 1);
  EXPECT_EQ(static_cast<int>(Vars[m]->meas.tset), 1);
}

TEST_F(TimeSets, ASharedVariableSetIsSetUpOnceAndAFailureStopsAtTheBadSet) {
  make_tset(2, {0.0f, 1.0f});
  make_var(VORIG_MODEL, SCALAR, 2);
  make_var(VORIG_COMPUTED, SCALAR, 2);
  ASSERT_EQ(init_tset_spans(), 0);
  // The client's choice lasts until the next set-up.
  Tym.set[2]->modl_span.between_def = 3;
  ASSERT_EQ(init_tset_spans(), 0);
  EXPECT_EQ(Tym.set[2]->modl_span.between_def, 1);

  // No variable uses set 4, yet its falling times stop the set-up: the check does not depend on a
  // set being in use.
  make_tset(4, {3.0f, 2.0f});
  // A non-zero value is loaded so that the 0 read afterwards proves set 2 was reached. The stop at
  // set 4 then keeps the flags from being filled in again.
  Tym.set[2]->flags = TSET_MODEL | TSET_VAR;
  testing::internal::CaptureStderr();
  EXPECT_EQ(init_tset_spans(), 10);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("t[1:0]={2,3}"), std::string::npos) << err;
  EXPECT_EQ(Tym.set[2]->flags, 0);  // checked before the bad set
}

}  // namespace
