// "update struct parts" in-process: which active variables are reloaded after the reader gave the
// listed parts their new ranges. Derived variables carry a real calculator definition; the reload
// of a file variable is stood in for here, recording what the handler asks of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "calc/compval.h"
#include "linkpair.h"
#include "model/activetime.h"
#include "model/vars.h"
#include "reading/front.h"
#include "tsetfixture.h"

int update_structured_parts();

namespace {

std::vector<int> Reloaded;

}  // namespace

// The variable-loading layer: reloads one active file variable.
int act_fvar(int v, int /*flag*/) {
  Reloaded.push_back(v);
  return 0;
}

namespace {

class StructUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    corvexa_test::reset_time_state();
    Data_format = 0;
    Reloaded.clear();
  }
  void TearDown() override {
    for (NCV_DEF*& d : How_NCV_var) {
      free(d);
      d = nullptr;
    }
    corvexa_test::reset_time_state();
  }
};

TEST_F(StructUpdate, DerivedVariablesAreNotReloadedFromFiles) {
  int file_var = corvexa_test::make_var(VORIG_MODEL, SCALAR, 1);
  int derived = corvexa_test::make_var(VORIG_COMPUTED, VECTOR, 1);
  int derived_tensor = corvexa_test::make_var(VORIG_COMPUTED, TENSOR, 1);
  ASSERT_GT(file_var, 0);
  ASSERT_GT(derived, 0);
  ASSERT_GT(derived_tensor, 0);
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
  EXPECT_EQ(Reloaded, std::vector<int>{file_var});
}

}  // namespace
