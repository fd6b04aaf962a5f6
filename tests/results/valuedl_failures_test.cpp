// The value downloads in-process against a link pair: a scratch that cannot grow answers counts
// of 0 and keeps the exchange in step; the per-element sequences of a bar part.
#include <gtest/gtest.h>

#include <vector>

#include "hexgrid.h"
#include "linkpair.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "partfixture.h"
#include "results/valuedl.h"
#include "server/errors.h"
#include "server/tempmem.h"
#include "tsetfixture.h"

using namespace corvexa_test;

namespace {

class ValueFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_time_state();
    reset_part_store();
    Cx_alloc_fail_after = 0;
    ASSERT_TRUE(link_.ok());
    slot_ = make_elem_part(1, 3, Bar02, {{1, 2}, {2, 3}});
    ASSERT_GE(slot_, 0);
    ASSERT_EQ(inpart_alloc(slot_, PCOORD, 0, 3, 4, 1), 1);
    Parts[slot_]->twod = 1;
    v_ = make_var(VORIG_MODEL, SCALAR, 1);
    ASSERT_GE(v_, 1);
    Vars[v_]->vref = PER_ELEM;
    Vars[v_]->active = 1;
    ASSERT_EQ(inpvar_alloc(slot_, 0, v_, PER_ELEM, 1), 1);
    PVAR* pv = Parts[slot_]->va[v_];
    pv->defined = 1;
    pv->re->e[Bar02][0][0] = 7.0f;
    pv->re->e[Bar02][1][0] = 8.0f;
  }
  void TearDown() override {
    Cx_alloc_fail_after = 0;
    reset_part_store();
    reset_time_state();
  }
  void list_request(int mode) {
    link_.send_int(1);
    link_.send_ints({1});
    link_.send_ints({mode});
    link_.send_int(v_);
    EXPECT_EQ(download_scalar_parts(), 0);
  }
  LinkPair link_;
  int slot_ = -1, v_ = -1;
};

}  // namespace

TEST_F(ValueFailures, ElementValuesOfABarPart) {
  list_request(3);
  EXPECT_EQ(link_.recv_ints(), std::vector<int>{v_});
  EXPECT_EQ(link_.recv_ints(), std::vector<int>{3});
  EXPECT_EQ(link_.recv_ints(), std::vector<int>{2});
  link_.recv_ints();
  EXPECT_EQ(link_.recv_ints(), std::vector<int>{1});
  EXPECT_EQ(link_.recv_int(), 0);
  EXPECT_EQ(link_.recv_floats(), (std::vector<float>{7.0f, 8.0f}));
  EXPECT_TRUE(link_.drained());
  int count = 1;
  ASSERT_EQ(temp_alloc(T_SCLR, 3, 0, 1), 1);
  EXPECT_EQ(load_up_scalar_per_elem(slot_, 3, v_, &count, 0), 1);
  EXPECT_EQ(count, 3) << "appended after the given position";
  EXPECT_FLOAT_EQ(TA.sclr.p[1], 7.0f);
  EXPECT_FLOAT_EQ(TA.sclr.p[2], 8.0f);
  EXPECT_EQ(load_up_scalar_per_elem(slot_, 3, v_ + 40, &count, 0), -1);
  EXPECT_EQ(load_up_scalar_per_elem(-1, 3, v_, &count, 0), -1);
}

TEST_F(ValueFailures, ScratchThatCannotGrowAnswersZeroCounts) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    t_free(T_SCLR);
    Cx_alloc_fail_after = 1;
    testing::internal::CaptureStderr();
    list_request(3);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Allocating T_SCLR"), std::string::npos) << err;
    EXPECT_EQ(link_.recv_ints(), std::vector<int>{-1});
    link_.recv_ints();
    EXPECT_EQ(link_.recv_ints(), std::vector<int>{0});
    link_.recv_ints();
    link_.recv_ints();
    EXPECT_EQ(link_.recv_int(), 0);
    EXPECT_TRUE(link_.drained()) << "no values follow";

    t_free(T_SCLR);
    Cx_alloc_fail_after = 1;
    testing::internal::CaptureStderr();
    link_.send_int(1);
    link_.send_int(3);
    EXPECT_EQ(result_download(), 0);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Allocating T_SCLR per elem for normal part"), std::string::npos) << err;
    EXPECT_EQ(link_.recv_int(), 1);
    EXPECT_EQ(link_.recv_int(), 0) << "S";
    EXPECT_EQ(link_.recv_int(), 0) << "V";
    EXPECT_TRUE(link_.drained());
  }
  Cx_alloc_fail_after = 0;
  link_.send_int(1);
  link_.send_int(3);
  EXPECT_EQ(result_download(), 0);
  EXPECT_EQ(link_.recv_int(), 1);
  EXPECT_EQ(link_.recv_int(), 1);
  EXPECT_EQ(link_.recv_int(), v_);
  EXPECT_EQ(link_.recv_int(), 2);
  EXPECT_EQ(link_.recv_int(), 0);
  EXPECT_EQ(link_.recv_floats(), (std::vector<float>{7.0f, 8.0f}));
  EXPECT_EQ(link_.recv_int(), 0);
  EXPECT_TRUE(link_.drained());
}
