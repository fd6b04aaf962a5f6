// File variables: registration by name, the merge of model and measured data, constants of one
// and of several steps, complex variables, and the re-initialisation and release of the file
// information tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "model/vars.h"
#include "server/errors.h"
#include "support/varfixture.h"

using corvexa_test::reset_var_table;

namespace {

// Registers file variables through vars_merge_file and reads the results back from the global
// table Vars and its counters in Vsum. Tests go through the merge helper, take the slot it
// returns, and look at that slot's model and measured sections, whose real and imaginary records
// hold file names, constants and step tables. Calls meant to fail run inside quiet_fail so that
// their stderr text can be matched. The table is reset around each test, so the first registration
// lands in slot 1; within a test, slots and counters carry over from one call to the next.
class FileVars : public ::testing::Test {
 protected:
  void SetUp() override { reset_var_table(); }
  void TearDown() override { reset_var_table(); }

  // The name comes first here and the type second, while vars_merge_file takes the type first. The
  // defaults describe a variable without inline constants or an imaginary part; a non-null cpx
  // adds the imaginary record.
  static int merge(const char* name, int type, int origin, int vref, const char* fname = "data.var", int count = 0,
                   const float* values = nullptr, const FCPX* cpx = nullptr, int tset = 1, int fset = 1) {
    return vars_merge_file(type, name, origin, vref, tset, fset, fname, 0, count, values, cpx, 0, 0, 0);
  }
  // The call is passed as a callable, not as a result, because it must run after the capture has
  // begun. The text is the return value, so the call's own result comes back through rc.
  static std::string quiet_fail(int& rc, auto&& call) {
    testing::internal::CaptureStderr();
    rc = call();
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(FileVars, NamesAreCleanedAndFoundAgain) {
  // Outer blanks are dropped, while each inner blank, bracket or operator character becomes one
  // underscore, so "  inner name(x)  " ends in "_x_". A name of blanks alone registers as the
  // empty string.
  struct Case {
    const char* given;
    const char* registered;
  } const cases[] = {
      {"  inner name(x)  ", "inner_name_x_"},
      {"a!b#c$d*e+f-g/h[i]j^k@l", "a_b_c_d_e_f_g_h_i_j_k_l"},
      {"plain", "plain"},
      {"   ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    // Without this reset the second case would take slot 2 and the scalar count below would add up
    // over the cases.
    reset_var_table();
    int s = merge(c.given, SCALAR, VORIG_MODEL, PER_NODE);
    ASSERT_EQ(s, 1);
    EXPECT_STREQ(Vars[s]->name, c.registered);
    EXPECT_EQ(merge(c.given, SCALAR, VORIG_MODEL, PER_NODE), s) << "the same text finds the variable";
    EXPECT_EQ(merge(c.registered, SCALAR, VORIG_MODEL, PER_NODE), s) << "so does the cleaned name";
    // Three registrations under two spellings count as one scalar.
    EXPECT_EQ(Vsum.numfilsca, 1);
  }

  // A name longer than the record holds is cut to 79 characters, also after outer blanks.
  reset_var_table();
  std::string longname = "  " + std::string(120, 'q') + "  ";
  int s = merge(longname.c_str(), VECTOR, VORIG_MODEL, PER_NODE);
  ASSERT_EQ(s, 1);
  EXPECT_EQ(strlen(Vars[s]->name), static_cast<size_t>(VAR_NAME_LEN - 1));
  // The lookup has to trim and cut the name exactly as the registration did; comparing all 120
  // letters with the stored 79 would open a second slot.
  EXPECT_EQ(merge(longname.c_str(), VECTOR, VORIG_MODEL, PER_NODE), s);
}

TEST_F(FileVars, ModelAndMeasuredRegistrationsMergeIntoOneSlot) {
  // The step and file set numbers 3, 4 and 5, 6 all differ, so a swapped pair or a section
  // overwritten by the other shows up below.
  int s = merge("velocity", VECTOR, VORIG_MODEL, PER_NODE, "model.vel", 0, nullptr, nullptr, 3, 4);
  ASSERT_EQ(s, 1);
  EXPECT_EQ(merge("velocity", VECTOR, VORIG_MEASURED, PER_ELEM, "meas.vel", 0, nullptr, nullptr, 5, 6), s);
  const FVAR* v = Vars[s];
  // The origin is a bit mask: the second registration adds its bit and keeps the first.
  EXPECT_EQ(v->origin, static_cast<uint32_t>(VORIG_MODEL | VORIG_MEASURED));
  EXPECT_EQ(v->vref, static_cast<uint32_t>(PER_NODE)) << "the location given first stays";
  EXPECT_EQ(v->modl.r_info, 1u);
  EXPECT_EQ(v->meas.r_info, 1u);
  EXPECT_STREQ(v->modl.r->fname, "model.vel");
  EXPECT_STREQ(v->meas.r->fname, "meas.vel");
  EXPECT_EQ(v->modl.tset, 3u);
  EXPECT_EQ(v->modl.fset, 4u);
  EXPECT_EQ(v->meas.tset, 5u);
  EXPECT_EQ(v->meas.fset, 6u);
  EXPECT_EQ(Vsum.numfilvec, 1);
  EXPECT_EQ(Vsum.highest, 1);
}

TEST_F(FileVars, RefusedRegistrationsChangeNothing) {
  int s = merge("p", SCALAR, VORIG_MODEL, PER_NODE, "p.scl");
  ASSERT_EQ(s, 1);
  int rc = 0;
  // The name is already held by a scalar, so the vector request is refused before the type or the
  // file name is touched.
  std::string err = quiet_fail(rc, [] { return merge("p", VECTOR, VORIG_MODEL, PER_NODE, "other.vec"); });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(Cx_err, CXE_CHECK);
  EXPECT_NE(err.find("Variable type mis-match"), std::string::npos);
  EXPECT_EQ(Vars[s]->type, SCALAR);
  EXPECT_STREQ(Vars[s]->modl.r->fname, "p.scl");

  float one = 1.0f;
  // The location of a constant is checked before a slot is claimed, which is why the highest slot
  // stays 1.
  err = quiet_fail(rc, [&] { return merge("k", CONSTANT, VORIG_MODEL, PER_NODE, "", 1, &one); });
  EXPECT_EQ(rc, -1);
  EXPECT_NE(err.find("Constant variable references PER_CASE only"), std::string::npos);
  EXPECT_EQ(Vsum.highest, 1) << "no slot was taken";

  // Unlike the constant above, this type is refused only after slot 2 has been claimed.
  err = quiet_fail(rc, [] { return merge("odd", 2, VORIG_MODEL, PER_NODE); });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(Cx_err, CXE_UNDEF_TERM);
  EXPECT_NE(err.find("Invalid variable type"), std::string::npos);
  EXPECT_EQ(Vars[2]->used, 1u) << "a new record that fails at counting stays in use";
}

TEST_F(FileVars, ConstantsOverOneAndOverFourSteps) {
  // A single value is stored in vc_val and makes no list; several values go to vc_lis and set
  // VF_PER_STEP. The values used have exact binary forms, so they can be compared for equality.
  const float one = 7.5f;
  int a = merge("single", CONSTANT, VORIG_MODEL, PER_CASE, "", 1, &one);
  ASSERT_GT(a, 0);
  const FVIN* ra = Vars[a]->modl.r;
  EXPECT_EQ(ra->vc_val, 7.5f);
  EXPECT_EQ(ra->vf_flags & VF_PER_STEP, 0u);
  EXPECT_EQ(ra->vc_lis, nullptr);

  const float four[4] = {0.0f, 0.25f, 0.5f, 1.0f};
  int b = merge("per_step", CONSTANT, VORIG_MODEL, PER_CASE, "", 4, four);
  ASSERT_GT(b, a);
  // This pointer is read again after the next merge, which works because registering a known name
  // reuses its record.
  const FVIN* rb = Vars[b]->modl.r;
  EXPECT_NE(rb->vf_flags & VF_PER_STEP, 0u);
  ASSERT_NE(rb->vc_lis, nullptr);
  ASSERT_EQ(rb->vc_lis->n, 4);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(rb->vc_lis->a[k], four[k]);
  EXPECT_EQ(Vsum.numfilcon, 2);

  // The same constant registered again with one value clears the per-step bit.
  EXPECT_EQ(merge("per_step", CONSTANT, VORIG_MODEL, PER_CASE, "", 1, &one), b);
  EXPECT_EQ(rb->vf_flags & VF_PER_STEP, 0u);
  EXPECT_EQ(rb->vc_val, 7.5f);
  // The list object stays and only its length drops to 0, so vc_lis is still non-null here.
  EXPECT_EQ(rb->vc_lis->n, 0);
  EXPECT_EQ(Vsum.numfilcon, 2);

  // A complex constant fills its imaginary part from the complex record.
  float im[3] = {1, 2, 3};
  FCPX cpx{};
  cpx.count = 3;
  cpx.values = im;
  cpx.freq = 50.0f;
  int c = merge("cplx_const", CONSTANT, VORIG_MODEL, PER_CASE, "", 1, &one, &cpx);
  ASSERT_GT(c, b);
  const FSECT& s = Vars[c]->modl;
  EXPECT_EQ(s.i_info, 1u);
  EXPECT_EQ(s.freq, 50.0f);
  EXPECT_NE(s.i->vf_flags & VF_PER_STEP, 0u);
  ASSERT_EQ(s.i->vc_lis->n, 3);
  EXPECT_EQ(s.i->vc_lis->a[2], 3.0f);
}

TEST_F(FileVars, ComplexReRegistrationComparesTheKeptFrequency) {
  FCPX cpx{};
  snprintf(cpx.fname, sizeof cpx.fname, "%s", "disp.im");
  cpx.freq = 12.5f;
  int s = merge("disp", VECTOR, VORIG_MODEL, PER_NODE, "disp.re", 0, nullptr, &cpx);
  ASSERT_EQ(s, 1);
  EXPECT_EQ(Vars[s]->modl.freq, 12.5f);
  EXPECT_STREQ(Vars[s]->modl.i->fname, "disp.im");

  // An equal frequency lets the registration through, and it replaces both the real and the
  // imaginary file name.
  snprintf(cpx.fname, sizeof cpx.fname, "%s", "disp2.im");
  EXPECT_EQ(merge("disp", VECTOR, VORIG_MODEL, PER_NODE, "disp2.re", 0, nullptr, &cpx), s);
  EXPECT_EQ(Vars[s]->modl.freq, 12.5f) << "the same frequency is kept";
  EXPECT_STREQ(Vars[s]->modl.i->fname, "disp2.im");

  // The new 25.0 is compared with the 12.5 kept from the first registration, and the refusal comes
  // before "d3" can replace "disp2.re".
  cpx.freq = 25.0f;
  int rc = 0;
  std::string err = quiet_fail(rc, [&] { return merge("disp", VECTOR, VORIG_MODEL, PER_NODE, "d3", 0, nullptr, &cpx); });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(Cx_err, CXE_CHECK);
  EXPECT_NE(err.find("Existing frequency 12.500000 != 25.000000 assigned frequency"), std::string::npos) << err;
  EXPECT_STREQ(Vars[s]->modl.r->fname, "disp2.re") << "a refused registration leaves the record";

  // A section that was not complex before takes the frequency it is given.
  EXPECT_EQ(merge("disp", VECTOR, VORIG_MEASURED, PER_NODE, "m.re", 0, nullptr, &cpx), s);
  EXPECT_EQ(Vars[s]->meas.freq, 25.0f);
}

TEST_F(FileVars, SecondRegistrationEmptiesTheTablesAndKeepsTheirAllocation) {
  int s = merge("temp", SCALAR, VORIG_MODEL, PER_ELEM, "t1.scl");
  ASSERT_EQ(s, 1);
  FVIN* r = Vars[s]->modl.r;
  // What a reader's scan leaves: step offsets and two file parts with element-slot tables.
  r->vf_begoff = static_cast<int32_t*>(calloc(3, sizeof(int32_t)));
  r->vf_nbegoff = 3;
  r->vf_begoff[2] = 4096;
  // Four entries are allocated but only two are filled; vf_alparts holds the first number and
  // vf_nlparts the second.
  r->vf_lparts = static_cast<VFLPART*>(calloc(4, sizeof(VFLPART)));
  r->vf_alparts = 4;
  for (int k = 0; k < 2; ++k) {
    VFLPART& lp = r->vf_lparts[k];
    lp.fpart = k + 1;
    lp.found = 1;
    ASSERT_EQ(calloc_long_etyp_by_nsteps(&lp.deloff, Hex08, 3), 0);
    ASSERT_EQ(calloc_int_etyp_by_nsteps(&lp.any_fundef, 16, 3), 0);
    ASSERT_EQ(calloc_float_etyp_by_nsteps(&lp.fundef_val, 16, 3), 0);
    ASSERT_EQ(calloc_int_etyp_by_nsteps(&lp.n_partials, Tri03, 3), 0);
    // One non-zero mark goes into each table so that the clearing can be seen later.
    lp.deloff->a[Hex08][1] = 80;
    lp.any_fundef->a[16][0] = 1;
    lp.fundef_val->a[16][0] = -1.0f;
    lp.n_partials->a[Tri03][2] = 5;
  }
  r->vf_nlparts = 2;
  // An entry beyond the filled ones holds tables too: release must reach it.
  ASSERT_EQ(calloc_long_etyp_by_nsteps(&r->vf_lparts[3].deloff, Point, 2), 0);
  r->vf_flags = VF_PREPARED;

  // Both addresses are kept to tell a cleared table from one that was freed and made anew.
  int32_t* begoff = r->vf_begoff;
  int32_t* deloff = r->vf_lparts[0].deloff->a[Hex08];
  EXPECT_EQ(merge("temp", SCALAR, VORIG_MODEL, PER_ELEM, "t2.scl"), s);
  EXPECT_EQ(Vars[s]->modl.r, r);
  EXPECT_STREQ(r->fname, "t2.scl");
  EXPECT_EQ(r->vf_flags, 0u);
  EXPECT_EQ(r->vf_begoff, begoff);
  EXPECT_EQ(r->vf_begoff[2], 0);
  EXPECT_EQ(r->vf_nlparts, 0u);
  EXPECT_EQ(r->vf_lparts[0].deloff->a[Hex08], deloff);
  for (int k = 0; k < 2; ++k) {
    const VFLPART& lp = r->vf_lparts[k];
    EXPECT_EQ(lp.fpart, 0);
    EXPECT_EQ(lp.found, 0);
    EXPECT_EQ(lp.deloff->a[Hex08][1], 0);
    EXPECT_EQ(lp.any_fundef->a[16][0], 0);
    EXPECT_EQ(lp.fundef_val->a[16][0], 0.0f);
    EXPECT_EQ(lp.n_partials->a[Tri03][2], 0);
  }
  // Releasing the variable frees every table (the leak checker watches this).
  vars_free_one(s);
  EXPECT_EQ(Vars[s], nullptr);
}

TEST_F(FileVars, StepTablesAreMadeOnceAndGrowWhenMoreStepsAreAsked) {
  // The table pointer starts null, so the first call makes both the table of element slots and the
  // array for Qua04.
  VFLPART lp{};
  ASSERT_EQ(calloc_long_etyp_by_nsteps(&lp.deloff, Qua04, 4), 0);
  int32_t* first = lp.deloff->a[Qua04];
  first[3] = 99;
  EXPECT_EQ(calloc_long_etyp_by_nsteps(&lp.deloff, Qua04, 4), 0);
  EXPECT_EQ(lp.deloff->a[Qua04], first) << "asking again keeps the first array";
  // A request for fewer steps never shrinks the array: its length stays 4.
  EXPECT_EQ(calloc_long_etyp_by_nsteps(&lp.deloff, Qua04, 2), 0);
  EXPECT_EQ(lp.deloff->n[Qua04], 4);

  // Growing may move the array, so the pointer saved in first must not be used from here on.
  ASSERT_EQ(calloc_long_etyp_by_nsteps(&lp.deloff, Qua04, 9), 0);
  EXPECT_EQ(lp.deloff->n[Qua04], 9);
  EXPECT_EQ(lp.deloff->a[Qua04][3], 99) << "a longer set keeps the offsets already found";
  EXPECT_EQ(lp.deloff->a[Qua04][8], 0);

  int rc = 0;
  // DEFINED_TYPES1 is the table's length, so as an index it is one past the last slot.
  std::string err = quiet_fail(rc, [&] { return calloc_long_etyp_by_nsteps(&lp.deloff, DEFINED_TYPES1, 2); });
  EXPECT_NE(rc, 0) << "an element slot beyond the table is refused";

  Cx_err = 0;
  // With no table yet, the first allocation is the table of pointers, and that is what the message
  // names.
  Cx_alloc_fail_after = 1;
  err = quiet_fail(rc, [&] { return calloc_float_etyp_by_nsteps(&lp.fundef_val, 3, 5); });
  EXPECT_EQ(rc, CXE_MEMORY);
  EXPECT_NE(err.find("Callocing (float**) array by DEFINED_TYPES1 ptrs"), std::string::npos) << err;
  Cx_err = 0;
  // This succeeds without resetting Cx_alloc_fail_after: the injected failure is used up by the
  // call it hit.
  ASSERT_EQ(calloc_float_etyp_by_nsteps(&lp.fundef_val, 3, 5), 0);
  // The table exists now, so the first allocation is the array for slot 4 and the message changes
  // accordingly.
  Cx_alloc_fail_after = 1;
  err = quiet_fail(rc, [&] { return calloc_float_etyp_by_nsteps(&lp.fundef_val, 4, 5); });
  EXPECT_NE(err.find("Callocating (float*) array[etyp=4] by 5 n_tsteps"), std::string::npos) << err;

  // This lp hangs on no variable, so the test frees it itself. Tables that were never made are
  // null and skipped; the float table has a type of its own and needs a separate loop.
  for (auto* t : {lp.deloff, lp.any_fundef, lp.n_partials}) {
    if (!t) continue;
    for (int32_t* a : t->a) free(a);
    free(t);
  }
  if (lp.fundef_val) {
    for (float* a : lp.fundef_val->a) free(a);
    free(lp.fundef_val);
  }
}

TEST_F(FileVars, DeactivatingKeepsTheRecordsForReuse) {
  FCPX cpx{};
  int s = merge("c", SCALAR, VORIG_MODEL, PER_NODE, "c.re", 0, nullptr, &cpx);
  ASSERT_EQ(s, 1);
  FVIN* r = Vars[s]->modl.r;
  FVIN* i = Vars[s]->modl.i;
  // Only the r_info and i_info flags drop to 0. The records stay attached, and
  // vars_info_alloc_init switches the same ones on again instead of allocating.
  deact_all_var_info_ptr_flags(s);
  EXPECT_EQ(Vars[s]->modl.r_info, 0u);
  EXPECT_EQ(Vars[s]->modl.i_info, 0u);
  EXPECT_EQ(Vars[s]->modl.r, r);
  EXPECT_EQ(Vars[s]->modl.i, i);
  ASSERT_EQ(vars_info_alloc_init(s, 1, 0, 0), 1);
  EXPECT_EQ(Vars[s]->modl.r, r);
  EXPECT_EQ(Vars[s]->modl.i, i);
  EXPECT_EQ(Vars[s]->modl.i_info, 1u);
  deact_all_var_info_ptr_flags(250);   // a slot without a record is left alone

  Cx_alloc_fail_after = 1;
  FVIN* fresh = nullptr;
  int rc = 0;
  // A failed first allocation returns -1 and leaves the caller's pointer null.
  std::string err = quiet_fail(rc, [&] { return vinfo_alloc_init(&fresh, 0); });
  EXPECT_EQ(rc, -1);
  EXPECT_NE(err.find("Allocing (FVIN*) struct"), std::string::npos);
  EXPECT_EQ(fresh, nullptr);
}

}  // namespace
