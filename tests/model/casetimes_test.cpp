// Time sets made by reading a generated case file, then moved and cycled by the time commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "linkpair.h"
#include "model/activetime.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "reading/casefile.h"
#include "reading/filename.h"
#include "server/errors.h"
#include "server/flags.h"
#include "tsetfixture.h"

using corvexa_test::LinkPair;
using corvexa_test::make_temp_dir;
using corvexa_test::reset_time_state;
using corvexa_test::tset_times;
using corvexa_test::write_file;

namespace {

// A model geometry of four steps, one file per step, and a scalar on its own three steps.
const char* const Case_text =
    "FORMAT\n"
    "type: corvexa\n"
    "GEOMETRY\n"
    "model: 1 geo.****\n"
    "VARIABLE\n"
    "scalar per node: 2 pressure pres.****\n"
    "TIME\n"
    "time set: 1\n"
    "number of steps: 4\n"
    "time values: 0 1 2 3\n"
    "time set: 2\n"
    "number of steps: 3\n"
    "time values: 0.5 1.5\n"
    "2.5\n";

class CaseTimes : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_time_state();
    Data_format = 10;
    const std::string dir = make_temp_dir("casetimes");
    write_file(dir + "/data.case", Case_text);
    // The dataset file list looks at every step's file.
    for (int i = 1; i <= 4; ++i) write_file(dir + "/geo.000" + std::to_string(i), "geometry\n");
    for (int i = 1; i <= 3; ++i) write_file(dir + "/pres.000" + std::to_string(i), "pressure\n");
    char saved[FILENAME_BUF];
    which_path(saved, 0);
    snprintf(Data_path, sizeof Data_path, "%s", dir.c_str());
    testing::internal::CaptureStderr();
    const int rc = readcorvexa_casefile("data.case");
    const std::string err = testing::internal::GetCapturedStderr();
    snprintf(Data_path, sizeof Data_path, "%s", saved);
    ASSERT_EQ(rc, 1) << err;
    for (int v = 1; v <= Vsum.highest; ++v)
      if (Vars[v] && std::string(Vars[v]->name) == "pressure") pressure_ = v;
    ASSERT_GT(pressure_, 0);
  }
  void TearDown() override { reset_time_state(); }
  int pressure_ = -1;
};

TEST_F(CaseTimes, SetUpAfterReading) {
  EXPECT_EQ(Geom_change, 2);
  EXPECT_EQ(tset_times(1), (std::vector<float>{0, 1, 2, 3}));
  EXPECT_EQ(tset_times(2), (std::vector<float>{0.5f, 1.5f, 2.5f}));
  EXPECT_STREQ(Tym.set[1]->desc, "T1: Mod-Geo");
  EXPECT_STREQ(Tym.set[2]->desc, "T2: Mod-Var");
  // A geometry that changes drives the transient-time constant on its own set.
  int tc = -1;
  for (int v = 1; v <= Vsum.highest; ++v)
    if (Vars[v] && std::string(Vars[v]->name) == "Analysis_Time") tc = v;
  ASSERT_GT(tc, 0);
  EXPECT_EQ(static_cast<int>(Vars[tc]->modl.tset), 1);
  EXPECT_EQ(Tym.modl_geom_span.between_def, 3);
  EXPECT_EQ(static_cast<int>(Vars[pressure_]->modl.tset), 2);
}

TEST_F(CaseTimes, VariableIsNotBlendedAcrossAGeometryStep) {
  LinkPair link;
  link.send_float(1.2f);
  testing::internal::CaptureStdout();
  set_active_time();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Tym.modl_geom_span.cur_step, 1.0f);
  EXPECT_EQ(get_tspan_cur_step(pressure_, 0), Undef_value);
  int step;
  float fraction;
  EXPECT_EQ(get_current_tstep(pressure_, 0, &step, &fraction), UNDEF_TSTEP);
  EXPECT_EQ(get_current_tstep(0, 0, &step, &fraction), 0);
  EXPECT_EQ(step, 1);
}

TEST_F(CaseTimes, FourStepsGivenThreeCycles) {
  {
    LinkPair link;
    link.send_int(3);
    set_num_time_cycles();
  }
  EXPECT_EQ(tset_times(1), (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(tset_times(2), (std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f}));
  // Time 7 is step 7 of the geometry, read as step 1 of its first cycle.
  LinkPair link;
  link.send_float(7.0f);
  testing::internal::CaptureStdout();
  set_active_time();
  testing::internal::GetCapturedStdout();
  int step;
  float fraction;
  ASSERT_EQ(get_current_tstep(0, 0, &step, &fraction), 0);
  EXPECT_EQ(step, 1);
  // The cycled times pass the next set-up.
  EXPECT_EQ(init_tset_spans(), 0);
}

}  // namespace
