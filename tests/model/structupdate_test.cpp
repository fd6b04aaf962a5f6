// "update struct parts" in-process: which active variables are reloaded after the reader gave the
// listed parts their new ranges. The calculator's test of derived variables and the plug-in
// reader's preparation (the first thing the reload of a file variable asks its format) are stood
// in for here, recording what the handler asks of them.
#include <gtest/gtest.h>

#include <vector>

#include "linkpair.h"
#include "partfixture.h"
#include "model/activetime.h"
#include "model/vars.h"
#include "reading/front.h"
#include "tsetfixture.h"

int update_structured_parts();

namespace {

int Computed_slot = -1;
std::vector<int> Reloaded;
std::vector<int> Computed_asked_type;

}  // namespace

// The calculator: a scalar, vector or tensor with a derived-variable definition.
int is_computed(int type, int v) {
  Computed_asked_type.push_back(type);
  return v == Computed_slot ? 1 : 0;
}

// The plug-in reader: prepares one file variable for its reload.
int prepuserd_fvar(int var, int /*measured*/, int /*imag*/, int /*step*/, int* all_comps) {
  Reloaded.push_back(var);
  *all_comps = 1;
  return 0;
}

namespace {

class StructUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    corvexa_test::reset_time_state();
    corvexa_test::reset_part_store();
    Data_format = 11;
    Computed_slot = -1;
    Reloaded.clear();
    Computed_asked_type.clear();
  }
  void TearDown() override {
    corvexa_test::reset_part_store();
    corvexa_test::reset_time_state();
    Data_format = 0;
  }
};

TEST_F(StructUpdate, DerivedVariablesAreNotReloadedFromFiles) {
  int file_var = corvexa_test::make_var(VORIG_MODEL, SCALAR, 1);
  int derived = corvexa_test::make_var(VORIG_COMPUTED, VECTOR, 1);
  ASSERT_GT(file_var, 0);
  ASSERT_GT(derived, 0);
  // the file variable has its model file; a dataset part carries it
  ASSERT_EQ(vars_info_alloc_init(file_var, 0, 0, 0), 1);
  Vars[file_var]->modl.tset = 1;
  snprintf(Vars[file_var]->modl.r->fname, VFIN_FNAME_LEN, "%s", "pressure");
  ASSERT_GE(corvexa_test::add_test_part(5, 4), 0);
  Vars[file_var]->active = 1;
  Vars[derived]->active = 1;
  Computed_slot = derived;
  int step = -1;
  float frac = 0.0f;
  ASSERT_EQ(get_current_tstep(0, 0, &step, &frac), 0) << "a model step is defined";

  corvexa_test::LinkPair link;
  ASSERT_TRUE(link.ok());
  link.send_int(1);
  link.send_ints({5});
  link.send_ints({1, 10, 2, 1, 1, 1, 1, 1, 1});
  update_structured_parts();
  EXPECT_EQ(link.recv_int(), 1);
  EXPECT_TRUE(link.drained());
  EXPECT_EQ(Reloaded, std::vector<int>{file_var});
  // The calculator is asked with each variable's type.
  EXPECT_EQ(Computed_asked_type, (std::vector<int>{SCALAR, VECTOR}));
}

}  // namespace
