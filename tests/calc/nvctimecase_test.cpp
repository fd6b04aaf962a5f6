// Math expressions with step operands on a generated case dataset of three steps, read through
// the case reader, the geometry summary, the part builder and the variable loading, with every
// value checked in the parts: the current step (also interpolated) comes from the loaded values;
// other steps come from the case format's node-value reader when it is linked in.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "calc/compval.h"
#include "calc/nvctime.h"
#include "harness.h"
#include "model/activetime.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "ownformat/geombuild.h"
#include "partfixture.h"
#include "reading/casefile.h"
#include "reading/datafile.h"
#include "reading/fileset.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/fvar.h"
#include "reading/qfiles.h"
#include "server/errors.h"
#include "server/flags.h"
#include "support/casesession.h"
#include "support/mathfixture.h"
#include "support/stepdataset.h"
#include "tsetfixture.h"

using namespace corvexa_test;

namespace {

constexpr int CLIENT = 1;

class StepCase : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("nvccase");
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    reset();
  }
  void TearDown() override {
    nvc_pointer_close();
    reset();
  }
  void reset() {
    free_math_records();
    reset_part_store();
    stop_corvexa_parts();
    free_q_files();
    free_all_t1file_sets();
    reset_time_state();
    vars_free_all();
    Computed_order_num = 0;
    for (NCV_DEF*& d : How_NCV_var) {
      if (d) free(d->part_ids);
      free(d);
      d = nullptr;
    }
    Data_format = DF_CASE;
    All_Local = 0;
    SwapBytes = 1;
    BinC = STORAGE_ASCII;
    Binc_set = Mbinc_set = 0;
    Geom_change = Mgeom_change = 0;
    Cx_err = 0;
  }
  // Reads the dataset and builds the plate as client part 1.
  bool open(bool one_file) {
    write_step_dataset(dir_, one_file);
    if (readcorvexa_casefile("steps.case") != 1) return false;
    set_active_time_backside(0.0f);
    if (corvexa_geometry_summary("plate.geo", 1, 0) != 0) return false;
    FILE* f = fopen((dir_ + "/plate.geo").c_str(), "rb");
    if (!f) return false;
    GeomStream gs(f, BinC, true);
    BuildRequest r;
    r.ulabels = {STEP_PLATE_LABEL};
    r.uclients = {CLIENT};
    int rc = create_corvexa_parts(r, 1, &gs, 0);
    fclose(f);
    stop_corvexa_parts();
    slot_ = Part_cross[CLIENT];
    return rc == 0 && slot_ >= 0;
  }
  // Moves to time t and reloads the file variables, as the time-change update does.
  void at_time(float t) {
    ASSERT_EQ(set_active_time_backside(t), 0);
    for (const char* n : {"qq", "ee", "vel"}) {
      int v = math_var_named(n);
      ASSERT_GT(v, 0) << n;
      ASSERT_EQ(act_fvar(v, FVAR_ALL_PARTS), 0) << n;
    }
  }
  float node(const char* name, int n, int comp = 0) { return math_node_value(slot_, math_var_named(name), n, comp); }
  float elem(const char* name, int e) { return math_elem_value(slot_, math_var_named(name), Qua04, e); }
  std::string dir_;
  int slot_ = -1;
};

TEST_P(StepCase, StepOperandsOfTheCurrentStepUseTheLoadedValues) {
  ASSERT_TRUE(open(GetParam())) << "dataset not read";
  at_time(2.0f);
  ASSERT_FLOAT_EQ(node("qq", 1), 3.0f);
  EXPECT_EQ(run_compute_math({CLIENT}, "qq{2}", "q2"), 0);
  EXPECT_EQ(run_compute_math({CLIENT}, "qq{2}*2", "q2x2"), 0);
  for (int n = 1; n <= STEP_PLATE_NODES; ++n) {
    EXPECT_FLOAT_EQ(node("q2", n), 3.0f) << n;
    EXPECT_FLOAT_EQ(node("q2x2", n), 6.0f) << n;
  }
  // Between steps the current step 1.5 counts as 1, with the loaded (interpolated) values.
  at_time(1.5f);
  // (the loading blends the two steps from files of their own; steps in one file load step 1)
  const bool blended = !GetParam();
  if (blended) {
    ASSERT_FLOAT_EQ(node("qq", 1), 2.5f);
  }
  EXPECT_EQ(run_compute_math({CLIENT}, "qq{1}", "q1"), 0);
  EXPECT_EQ(run_compute_math({CLIENT}, "vel{1}[z]", "vz1"), 0);
  for (int n = 1; n <= STEP_PLATE_NODES; ++n) {
    EXPECT_FLOAT_EQ(node("q1", n), node("qq", n)) << n;
    EXPECT_FLOAT_EQ(node("vz1", n), node("vel", n, 2)) << n;
    if (blended) {
      EXPECT_FLOAT_EQ(node("vz1", n), 0.5f * (step_vel(n, 2, 1) + step_vel(n, 2, 2))) << n;
    }
  }
  // The per-element scalar at its current step gives its element values.
  at_time(0.0f);
  EXPECT_EQ(run_compute_math({CLIENT}, "ee{0}", "e0"), 0);
  for (int e = 0; e < STEP_PLATE_QUADS; ++e) EXPECT_FLOAT_EQ(elem("e0", e), step_ee(e + 1, 0)) << e;
  // "qq-qq{0}" follows the time changes through the recompute order while step 0 is current.
  EXPECT_EQ(run_compute_math({CLIENT}, "qq-qq{0}", "dq"), 0);
  EXPECT_FLOAT_EQ(node("dq", 1), 0.0f);
  EXPECT_EQ(Nvc_initialised, 0);
}

TEST_P(StepCase, OtherStepsComeFromTheVariableFiles) {
  ASSERT_TRUE(open(GetParam())) << "dataset not read";
  at_time(2.0f);
  EXPECT_EQ(run_compute_math({CLIENT}, "qq{0}", "q0"), 0);
  EXPECT_EQ(run_compute_math({CLIENT}, "qq-qq{0}", "dq"), 0);
  EXPECT_EQ(run_compute_math({CLIENT}, "vel{1}[z]", "vz1"), 0);
  EXPECT_EQ(run_compute_math({CLIENT}, "ee{0}", "e0"), 0);
  for (int n = 1; n <= STEP_PLATE_NODES; ++n) {
    EXPECT_FLOAT_EQ(node("q0", n), 1.0f) << n;
    EXPECT_FLOAT_EQ(node("dq", n), 2.0f) << n;
    EXPECT_FLOAT_EQ(node("vz1", n), step_vel(n, 2, 1)) << n;
  }
  for (int e = 0; e < STEP_PLATE_QUADS; ++e) EXPECT_FLOAT_EQ(elem("e0", e), step_ee(e + 1, 0)) << e;
  for (float t : {0.0f, 1.0f, 2.0f}) {
    at_time(t);
    ASSERT_EQ(re_compute(Computed_order_num, &Computed_order_array[0][0], 0), 1);
    EXPECT_FLOAT_EQ(node("dq", 1), t) << t;
  }
}

// Through the real server: the exchange of step operands on the dataset, for the current step,
// another step (whose reader may be absent), a step past the time set and a per-element operand.
TEST_P(StepCase, StepOperandsThroughTheRealServer) {
  write_step_dataset(dir_, GetParam());
  ServerSession s;
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(read_case_files(s, dir_, "steps.case", "plate.geo")) << s.stderr_text();
  ASSERT_EQ(create_parts(s, {STEP_PLATE_LABEL}).clients, (std::vector<int>{CLIENT})) << s.stderr_text();
  // the case file's variables take the slots 1 (qq), 2 (ee), 3 (vel)
  const std::pair<const char*, int> adds[] = {{"add scalar", 1}, {"add scalar", 2}, {"add vector", 3}};
  for (const auto& [cmd, slot] : adds) {
    s.command(cmd);
    s.send_int(slot);
    EXPECT_EQ(s.recv_int(), 0) << cmd << " " << slot;
  }
  auto compute = [&](const std::string& expr, const std::string& name, int cls, int n) {
    s.command("compute_math");
    s.send_int(1);
    s.send_ints({CLIENT});
    s.send_string(expr);
    s.send_int(1);
    s.send_string(name);
    s.send_int(-1);
    s.send_int(cls);
    std::vector<int> out;
    for (int i = 0; i < n; ++i) out.push_back(s.recv_int());
    return out;
  };
  const std::vector<int> made_scalar{1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(compute("qq{0}", "q0", 0, 13), made_scalar);
  EXPECT_EQ(compute("qq-qq{2}", "dq", 0, 13), made_scalar);
  EXPECT_EQ(compute("vel{1}[z]+ee{0}", "mix", 0, 13).back(), 0);
  EXPECT_EQ(compute("vel{2}*2", "v2", 1, 13).back(), 0);
  EXPECT_EQ(compute("qq{9}", "q9", 0, 5), (std::vector<int>{1, 0, 0, 0, 26})) << "past the time set";
  EXPECT_EQ(compute("qq{1}*2", "again", 0, 13), made_scalar) << "the link stays in step";
  ASSERT_TRUE(s.ok());
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(FilesPerStepAndOneFile, StepCase, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "OneFile" : "FilePerStep"; });

}  // namespace
