// "update struct parts" in-process: which active variables are reloaded after the reader gave the
// listed parts their new ranges. Derived variables carry a real calculator definition; a reloaded
// file variable shows in its file record, which the plug-in reader's preparation marks for the step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "calc/compval.h"
#include "linkpair.h"
#include "partfixture.h"
#include "model/activetime.h"
#include "model/vars.h"
#include "reading/front.h"
#include "tsetfixture.h"

int update_structured_parts();

namespace {

class StructUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    corvexa_test::reset_time_state();
    corvexa_test::reset_part_store();
    Data_format = 11;
  }
  void TearDown() override {
    for (NCV_DEF*& d : How_NCV_var) {
      free(d);
      d = nullptr;
    }
    corvexa_test::reset_part_store();
    corvexa_test::reset_time_state();
    Data_format = 0;
  }
};

TEST_F(StructUpdate, DerivedVariablesAreNotReloadedFromFiles) {
  int file_var = corvexa_test::make_var(VORIG_MODEL, SCALAR, 1);
  int derived = corvexa_test::make_var(VORIG_COMPUTED, VECTOR, 1);
  int derived_tensor = corvexa_test::make_var(VORIG_COMPUTED, TENSOR, 1);
  ASSERT_GT(file_var, 0);
  ASSERT_GT(derived, 0);
  ASSERT_GT(derived_tensor, 0);
  // the file variable has its model file; a dataset part carries it
  ASSERT_EQ(vars_info_alloc_init(file_var, 0, 0, 0), 1);
  Vars[file_var]->modl.tset = 1;
  snprintf(Vars[file_var]->modl.r->fname, VFIN_FNAME_LEN, "%s", "pressure");
  ASSERT_GE(corvexa_test::add_test_part(5, 4), 0);
  Vars[file_var]->active = 1;
  Vars[derived]->active = 1;
  Vars[derived_tensor]->active = 1;
  allocate_new_variable(derived, VECTOR);
  allocate_new_variable(derived_tensor, TENSOR);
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
  // The calculator is asked with each variable's type: the vector and the tensor with a
  // definition are left to the re-evaluation.
  auto prepared = [step](int v) {
    const FVIN* info = Vars[v]->modl.r;
    return info && info->vf_begoff && info->vf_nbegoff > step && info->vf_begoff[step] == -1;
  };
  EXPECT_TRUE(prepared(file_var));
  EXPECT_FALSE(prepared(derived));
  EXPECT_FALSE(prepared(derived_tensor));
}

}  // namespace
