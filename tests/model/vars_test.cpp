// Variable table: slot choice and reuse, the slot limit, growth failures, list rebuild, constant
// value lists, the transient-time constant and the field variable.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "model/timesets.h"
#include "support/tsetfixture.h"
#include "support/varfixture.h"

using corvexa_test::add_file_var;
using corvexa_test::reset_var_table;

namespace {

// Vars and Vsum are global, so each test starts and ends with an empty table, in which Vars is
// null until a slot is asked for. Tests get bare slots from vars_assign_unused, or described ones
// through vars_merge_file and add_file_var.
class VarsTable : public ::testing::Test {
 protected:
  void SetUp() override { reset_var_table(); }
  void TearDown() override { reset_var_table(); }
};

TEST_F(VarsTable, FirstRequestMakesTenEntriesAndNeverSlotZero) {
  ASSERT_EQ(Vars, nullptr);
  // The first argument asks for the i part and the second picks the measured side, so 0 and 0 give
  // a record with modl.r alone.
  int s = vars_assign_unused(0, 0);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(Vsum.alloc, 10);
  EXPECT_EQ(Vsum.highest, 1);
  ASSERT_NE(Vars[1], nullptr);
  EXPECT_EQ(Vars[1]->used, 0u);
  EXPECT_EQ(Vars[1]->modl.r_info, 1u);
  EXPECT_NE(Vars[1]->modl.r, nullptr);
  EXPECT_EQ(Vars[1]->modl.i, nullptr);
}

// A slot counts as free until the caller sets used, so two requests in a row give the same one.
// With slots 1 to 3 taken and 2 given up, the next request returns 2 and highest stays 3.
TEST_F(VarsTable, UnmarkedSlotIsReturnedAgainAndFreedSlotIsReused) {
  int a = vars_assign_unused(0, 0);
  EXPECT_EQ(vars_assign_unused(0, 0), a) << "a slot not marked used is handed out again";
  Vars[a]->used = 1;
  int b = vars_assign_unused(1, 0);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(Vars[b]->modl.i_info, 1u);
  Vars[b]->used = 1;
  int c = vars_assign_unused(0, 1);
  Vars[c]->used = 1;
  EXPECT_EQ(Vars[c]->meas.r_info, 1u);
  EXPECT_EQ(Vars[c]->modl.r_info, 0u);

  Vars[b]->used = 0;
  EXPECT_EQ(vars_assign_unused(0, 0), b) << "the lowest free slot comes before highest + 1";
  EXPECT_EQ(Vsum.highest, c);

  // A slot whose record was released is reused and gets a record again.
  Vars[b]->used = 1;
  // Clearing used leaves the record in place, while vars_free_one removes it. Either way the slot
  // can be handed out again.
  vars_free_one(a);
  ASSERT_EQ(Vars[a], nullptr);
  EXPECT_EQ(vars_assign_unused(0, 0), a);
  EXPECT_NE(Vars[a], nullptr);
  EXPECT_EQ(Vsum.highest, c);
}

// The limit applies to the slot number and not to the capacity. Slot 0 takes an entry too, so 300
// variables need 301 entries, and growth in tens may leave some spare. Those spare entries must
// not be handed out.
TEST_F(VarsTable, ThreeHundredVariablesAcceptedThe301stRefused) {
  for (int k = 1; k <= MAX_MAXVARS; ++k) ASSERT_EQ(add_file_var("v" + std::to_string(k), SCALAR, PER_NODE), k);
  EXPECT_GE(Vsum.alloc, 301);
  EXPECT_LE(Vsum.alloc, 310);
  EXPECT_EQ(Vsum.numfilsca, MAX_MAXVARS);

  testing::internal::CaptureStderr();
  EXPECT_EQ(add_file_var("one_too_many", SCALAR, PER_NODE), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Cx_err, CXE_MAXDIM);
  EXPECT_NE(err.find("Increase MAX_MAXVARS"), std::string::npos) << err;
  EXPECT_EQ(Vsum.highest, MAX_MAXVARS) << "a refused slot is not taken";
  EXPECT_EQ(Vsum.numfilsca, MAX_MAXVARS);

  // Whatever the capacity, 301 stays refused; freeing a slot makes room again.
  testing::internal::CaptureStderr();
  EXPECT_EQ(vars_alloc_slot(301, 1), -1);
  testing::internal::GetCapturedStderr();
  Vars[17]->used = 0;
  EXPECT_EQ(add_file_var("one_too_many", SCALAR, PER_NODE), 17);
}

// Vsum.alloc is the bound for all the arrays of the table, so it may only move on once every one
// of them has grown. After each failure it must still say 20, with the records at their old
// addresses.
TEST_F(VarsTable, FailedGrowthKeepsTheTableAndItsRecords) {
  for (int k = 1; k <= 10; ++k) ASSERT_EQ(add_file_var("g" + std::to_string(k), VECTOR, PER_ELEM), k);
  // Ten variables plus slot 0 make 11 entries, one more than the first 10, so the table has
  // already grown once.
  ASSERT_EQ(Vsum.alloc, 20);
  FVAR* before = Vars[10];

  // Each of the five arrays of the table in turn fails to grow from 20 to 30.
  for (int fail = 1; fail <= 5; ++fail) {
    SCOPED_TRACE(fail);
    Cx_alloc_fail_after = fail;
    testing::internal::CaptureStderr();
    // Slot 25 lies beyond the 20 entries, which forces the growth to 30.
    EXPECT_EQ(vars_alloc_slot(25, 0), -1);
    testing::internal::GetCapturedStderr();
    Cx_alloc_fail_after = 0;
    EXPECT_EQ(Cx_err, CXE_MEMORY);
    ASSERT_NE(Vars, nullptr);
    EXPECT_NE(Vsum.conlis, nullptr);
    EXPECT_NE(Vsum.tenlis, nullptr);
    EXPECT_EQ(Vsum.alloc, 20);
    EXPECT_EQ(Vars[10], before);
    EXPECT_STREQ(Vars[10]->name, "g10");
  }
  // The same request now succeeds, so the five failures left the table fit to grow; entries that
  // were added start out null.
  EXPECT_EQ(vars_alloc_slot(25, 0), 1);
  EXPECT_EQ(Vsum.alloc, 30);
  EXPECT_STREQ(Vars[1]->name, "g1");
  EXPECT_EQ(Vars[20], nullptr);
}

// Types are mixed and two variables are inactive. Each list takes the active slots of its type in
// rising order: the scalars in slots 2 and 5 give {2, 5}, while v1 and c2 are left out.
TEST_F(VarsTable, ListRebuildOrdersActiveSlotsByType) {
  struct Def {
    const char* name;
    int type;
    int vref;
    bool active;
  } const defs[] = {
      {"c1", CONSTANT, PER_CASE, true}, {"s1", SCALAR, PER_NODE, true}, {"v1", VECTOR, PER_NODE, false},
      {"t1", TENSOR, PER_ELEM, true},   {"s2", SCALAR, PER_ELEM, true}, {"v2", VECTOR, PER_ELEM, true},
      {"c2", CONSTANT, PER_CASE, false},
  };
  std::vector<int> slots;
  for (const Def& d : defs) {
    float one = 1.0f;
    int s = vars_merge_file(d.type, d.name, VORIG_MODEL, d.vref, 1, 1, "f", 0, 1, &one, nullptr, 0, 0, 0);
    ASSERT_GT(s, 0);
    Vars[s]->active = d.active;
    slots.push_back(s);
  }
  // active was written directly above, so the counts have to be set by hand; the rebuild compares
  // them with the lengths of the lists it makes.
  Vsum.numactcon = 1;
  Vsum.numactsca = 2;
  Vsum.numactvec = 1;
  Vsum.numactten = 1;
  ASSERT_EQ(vars_cinch_into_lists(0), 1);
  ASSERT_EQ(Vsum.numliscon, 1);
  EXPECT_EQ(Vsum.conlis[0], slots[0]);
  ASSERT_EQ(Vsum.numlissca, 2);
  EXPECT_EQ(Vsum.scalis[0], slots[1]);
  EXPECT_EQ(Vsum.scalis[1], slots[4]);
  ASSERT_EQ(Vsum.numlisvec, 1);
  EXPECT_EQ(Vsum.veclis[0], slots[5]);
  ASSERT_EQ(Vsum.numlisten, 1);
  EXPECT_EQ(Vsum.tenlis[0], slots[3]);
}

// Each row sets one active variable against a count of 0. The rebuild returns -1 and names the
// pair that differs, but it does not empty the lists, so their lengths still add up to 1.
TEST_F(VarsTable, ListRebuildReportsTheFirstCountMismatch) {
  struct Case {
    int type;
    int vref;
    const char* detail;
  } const cases[] = {
      {CONSTANT, PER_CASE, "Vsum.numliscon != Vsum.numactcon"},
      {SCALAR, PER_NODE, "Vsum.numlissca != Vsum.numactsca"},
      {VECTOR, PER_NODE, "Vsum.numlisvec != Vsum.numactvec"},
      {TENSOR, PER_NODE, "Vsum.numlisten != Vsum.numactten"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    reset_var_table();
    float one = 1.0f;
    int s = vars_merge_file(c.type, "x", VORIG_MODEL, c.vref, 1, 1, "f", 0, 1, &one, nullptr, 0, 0, 0);
    ASSERT_GT(s, 0);
    Vars[s]->active = 1;   // active but not counted
    testing::internal::CaptureStderr();
    EXPECT_EQ(vars_cinch_into_lists(0), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Cx_err, CXE_COMPARE);
    EXPECT_NE(err.find(c.detail), std::string::npos) << err;
    EXPECT_EQ(Vsum.numliscon + Vsum.numlissca + Vsum.numlisvec + Vsum.numlisten, 1) << "lists stay as built";
  }
}

TEST_F(VarsTable, ListRebuildRefusesBadDirectiveAndBadType) {
  ASSERT_EQ(add_file_var("s", SCALAR, PER_NODE), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vars_cinch_into_lists(1), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Cx_err, CXE_UNDEF_TERM);
  EXPECT_NE(err.find("Invalid cinch directive of variable lists"), std::string::npos);
  EXPECT_NE(err.find("cinch_type:vars_cinch_into_lists"), std::string::npos);

  // The rebuild lists active slots only, so the slot is made active for its bad type to matter.
  Vars[1]->active = 1;
  Vars[1]->type = 2;
  testing::internal::CaptureStderr();
  EXPECT_EQ(vars_cinch_into_lists(0), -1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Invalid variable type"), std::string::npos);
  EXPECT_NE(err.find("Vars->type:vars_cinch_into_lists"), std::string::npos);
}

// nalloc does not shrink: after 8 values and then 5, n is 5 and nalloc still 8. That is why a[5]
// can be read and holds the 6 of the first list.
TEST_F(VarsTable, ConstantListKeepsItsLargestAllocation) {
  FVIN* info = nullptr;
  ASSERT_EQ(vinfo_alloc_init(&info, 0), 1);
  const float eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const float five[5] = {9, 8, 7, 6, 5};
  EXPECT_EQ(alloc_assign_const_var_lis(0, 8, eight, info), 0);
  EXPECT_EQ(info->vc_lis->nalloc, 8);
  EXPECT_EQ(alloc_assign_const_var_lis(0, 5, five, info), 0);
  EXPECT_EQ(info->vc_lis->nalloc, 8);
  EXPECT_EQ(info->vc_lis->n, 5);
  EXPECT_EQ(info->vc_lis->a[4], 5.0f);
  EXPECT_EQ(info->vc_lis->a[5], 6.0f) << "entries beyond n are left alone";

  // A failed growth keeps the list and its values.
  float* kept = info->vc_lis->a;
  std::vector<float> twelve(12, 3.0f);
  // Twelve values exceed the capacity of 8, so this call has to allocate and meets the failure; a
  // shorter list would fit without it.
  Cx_alloc_fail_after = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(alloc_assign_const_var_lis(0, 12, twelve.data(), info), CXE_MEMORY);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Allocating (float*) constant-variable list"), std::string::npos);
  EXPECT_EQ(info->vc_lis->a, kept);
  EXPECT_EQ(info->vc_lis->nalloc, 8);
  EXPECT_EQ(info->vc_lis->a[0], 9.0f);
  // The address of the pointer is passed so that the caller's own copy becomes null.
  vinfo_free(&info);
  EXPECT_EQ(info, nullptr);
}

// The return value 1 reports success and not that a variable was made. Only highest and numfilcon
// show that the second call added nothing.
TEST_F(VarsTable, TimeConstantIsAddedOnce) {
  ASSERT_EQ(add_file_var("p", SCALAR, PER_NODE), 1);
  EXPECT_EQ(vars_add_time_const(), 1);
  EXPECT_EQ(Vsum.highest, 2);
  const FVAR* t = Vars[2];
  EXPECT_STREQ(t->name, "Analysis_Time");
  EXPECT_EQ(t->type, CONSTANT);
  EXPECT_EQ(t->used, 1u);
  EXPECT_EQ(t->active, 0u);
  EXPECT_EQ(t->vref, static_cast<uint32_t>(PER_CASE));
  EXPECT_EQ(t->origin & VORIG_MODEL, static_cast<uint32_t>(VORIG_MODEL));
  EXPECT_NE(t->modl.r->vf_flags & VF_PER_STEP, 0u);
  EXPECT_EQ(Vsum.numfilcon, 1);

  EXPECT_EQ(vars_add_time_const(), 1);
  EXPECT_EQ(Vsum.highest, 2);
  EXPECT_EQ(Vsum.numfilcon, 1);

  reset_var_table();
  // The name alone decides: even a per-node scalar with this prefix keeps the constant from being
  // made.
  ASSERT_EQ(add_file_var("Analysis_Time_2", SCALAR, PER_NODE), 1);
  EXPECT_EQ(vars_add_time_const(), 1);
  EXPECT_EQ(Vsum.highest, 1) << "a name beginning with the 13 characters counts";
}

// time_const_meas picks the side, and that side's variable number picks the set. A slot number
// leads to the variable's set 7, while 0 falls back on the geometry set of the same side. The
// origin follows the side as well.
TEST_F(VarsTable, TimeConstantFollowsTheChosenSide) {
  struct Case {
    int meas;
    bool from_var;   // the choice names a variable instead of the geometry
    uint32_t origin;
  } const cases[] = {{0, false, VORIG_MODEL}, {0, true, VORIG_MODEL}, {1, false, VORIG_MEASURED}, {1, true, VORIG_MEASURED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meas * 2 + c.from_var);
    reset_var_table();
    corvexa_test::reset_time_state();
    ASSERT_NE(corvexa_test::make_tset(7, {0.0f, 1.0f, 2.0f}), nullptr);
    int v = vars_merge_file(SCALAR, "drv", c.meas ? VORIG_MEASURED : VORIG_MODEL, PER_NODE, 7, 1, "d", 0, 0, nullptr,
                            nullptr, 0, 0, 0);
    // The variable must land in slot 1, since the constant is read from slot 2 below.
    ASSERT_EQ(v, 1);
    Tym.time_const_meas = c.meas;
    Tym.time_const_meas_var = c.meas && c.from_var ? v : 0;
    Tym.time_const_modl_var = !c.meas && c.from_var ? v : 0;
    ASSERT_EQ(vars_add_time_const(), 1);
    const FVAR* t = Vars[2];
    EXPECT_EQ(t->origin, c.origin);
    uint32_t want = c.from_var ? 7u : static_cast<uint32_t>(c.meas ? Tym.meas_geom_tset : Tym.modl_geom_tset);
    EXPECT_EQ(c.meas ? t->meas.tset : t->modl.tset, want);
  }
  // The fixture resets only the variable table, so the time state changed here is put back by
  // hand.
  corvexa_test::reset_time_state();
}

// The field variable lives in slot 0 and each merge rewrites the same record, so f stays valid
// through the refusals and the later change to a scalar.
TEST_F(VarsTable, FieldVariableDescriptionAndRefusals) {
  ASSERT_EQ(vars_merge_field(VECTOR, PER_ELEM, nullptr), Vfindex);
  const FVAR* f = Vars[Vfindex];
  EXPECT_STREQ(f->name, "Field Variable");
  EXPECT_EQ(f->origin, static_cast<uint32_t>(VORIG_FIELD));
  EXPECT_EQ(f->type, VECTOR);
  EXPECT_EQ(f->vref, static_cast<uint32_t>(PER_ELEM));
  EXPECT_EQ(f->used, 1u);
  EXPECT_EQ(Vsum.highest, 0) << "slot 0 is not counted among the dataset's slots";

  // A constant type and a PER_CASE reference are each refused alone and together. The earlier
  // vector on elements must survive, so the check has to come before any field is written.
  struct Bad {
    int type;
    int vref;
  } const bad[] = {{CONSTANT, PER_NODE}, {SCALAR, PER_CASE}, {CONSTANT, PER_CASE}};
  for (const Bad& b : bad) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(vars_merge_field(b.type, b.vref, nullptr), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Cx_err, CXE_CHECK);
    EXPECT_NE(err.find("Constant and PER_CASE are invalid field options"), std::string::npos);
    EXPECT_EQ(f->type, VECTOR);
    EXPECT_EQ(f->vref, static_cast<uint32_t>(PER_ELEM));
  }

  FCPX cpx{};
  cpx.freq = 2.5f;
  ASSERT_EQ(vars_merge_field(SCALAR, PER_NODE, &cpx), Vfindex);
  EXPECT_EQ(f->modl.freq, 2.5f);
  EXPECT_EQ(f->modl.i_info, 1u);
  EXPECT_EQ(f->type, SCALAR);
}

// Releasing slot 5 leaves highest at 12, so a loop up to highest must expect null records.
// vars_free has to cope with that gap and with the field variable in slot 0.
TEST_F(VarsTable, FreeReleasesEverySlot) {
  for (int k = 1; k <= 12; ++k) ASSERT_GT(add_file_var("f" + std::to_string(k), SCALAR, PER_NODE), 0);
  ASSERT_EQ(vars_merge_field(SCALAR, PER_NODE, nullptr), 0);
  vars_free_one(5);
  EXPECT_EQ(Vars[5], nullptr);
  EXPECT_EQ(Vsum.highest, 12);
  vars_free();
  EXPECT_EQ(Vars, nullptr);
  EXPECT_EQ(Vsum.alloc, 0);
  EXPECT_EQ(Vsum.highest, 0);
  EXPECT_EQ(vars_assign_unused(0, 0), 1) << "the table can be made again";
}

}  // namespace

// Both ways of releasing the variables must put the column marks back to -1, not 0. The values are
// written by hand so that the reset shows; a mark left standing would carry over to the next
// dataset.
TEST_F(VarsTable, ReleasingEveryVariableForgetsTheFileSetColumns) {
  ASSERT_GT(vars_assign_unused(0, 0), 0);
  Vsum.maxfilvar = 3;
  Vsum.maxmeavar = 2;
  vars_free_all();
  EXPECT_EQ(Vsum.maxfilvar, -1);
  EXPECT_EQ(Vsum.maxmeavar, -1);
  Vsum.maxfilvar = 1;
  vars_free();
  EXPECT_EQ(Vsum.maxfilvar, -1);
}
