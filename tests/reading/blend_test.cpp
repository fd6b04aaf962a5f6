// A time between two steps through the real server, on a static geometry: the values blend the
// two steps whether each step has its file or all steps share one, and the variable's
// description line stays that of the step the time lies in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "casesession.h"
#include "casewriter.h"
#include "datasetwriter.h"
#include "fieldcase.h"
#include "geomsession.h"
#include "harness.h"
#include "stepdataset.h"
#include "varfilewriter.h"

using namespace corvexa_test;

namespace {

constexpr int kSlotQq = 1;                      // the case file's first variable
constexpr int kCommentLines = 311;              // "send strings" sends every line
constexpr int kLineOfQq = 10 + kSlotQq;         // variable lines follow ten geometry lines

std::vector<std::string> send_strings(ServerSession& s) {
  std::vector<std::string> lines;
  s.command("send strings");
  for (int i = 0; i < kCommentLines && s.ok(); ++i) lines.push_back(s.recv_int() ? s.recv_string() : "");
  return lines;
}

// The step dataset's plate and "qq", the geometry static and every step of "qq" in one file.
void write_static_one_file(const std::string& dir) {
  GeomModel m;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) add_node(m, static_cast<float>(i), static_cast<float>(j), 0.0f);
  m.parts = {section_part(STEP_PLATE_LABEL, "plate", {section(5, {1, 2, 5, 4, 2, 3, 6, 5})})};
  // a static geometry of a case of one-file steps shares the variable's file set, markers and all
  WriteOptions g;
  g.format_record = false;
  const std::string geo = write_geometry(m, g);
  write_file(dir + "/plate.geo", multistep_file({geo, geo, geo}, false, true).bytes);
  std::vector<std::string> steps;
  for (int s = 0; s < STEP_DATASET_STEPS; ++s) {
    VarFile f;
    f.desc = "step " + std::to_string(s);
    for (int n = 1; n <= STEP_PLATE_NODES; ++n) f.all_nodes.push_back(step_qq(n, s));
    steps.push_back(write_varfile(f, WriteOptions{}));
  }
  write_file(dir + "/qq.var", multistep_file(steps, false, true).bytes);
  CaseDescription d;
  CaseTimeSet ts;
  ts.nsteps = STEP_DATASET_STEPS;
  for (int s = 0; s < STEP_DATASET_STEPS; ++s) ts.times.push_back(static_cast<float>(s));
  d.time_sets = {ts};
  d.geometry.model = "plate.geo";
  CaseVariable v = file_variable("scalar per node", "qq", "qq.var");
  v.tset = 1;
  v.fset = 1;
  d.variables = {v};
  d.trailer = {"FILE", "file set: 1", "number of steps: 3"};
  write_file(dir + "/steps.case", case_file_text(d));
}

// Starts a server on the step dataset in dir and builds its plate part.
void open_plate(ServerSession& s, const std::string& dir, int* part) {
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(read_case_files(s, dir, "steps.case", "plate.geo")) << s.stderr_text();
  BuiltParts b = create_parts(s, {STEP_PLATE_LABEL});
  ASSERT_EQ(b.clients.size(), 1u);
  *part = b.clients[0];
}

class Blend : public ::testing::TestWithParam<bool> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Files, Blend, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "one_file" : "file_per_step"; });

TEST_P(Blend, ValuesBlendAndTheDescriptionStaysTheCurrentSteps) {
  const std::string dir = make_temp_dir("blend");
  if (GetParam())
    write_static_one_file(dir);
  else
    write_step_dataset(dir, false);
  ServerSession s;
  int part = -1;
  ASSERT_NO_FATAL_FAILURE(open_plate(s, dir, &part));
  s.command("add scalar");
  s.send_int(kSlotQq);
  ASSERT_EQ(s.recv_int(), 0);
  for (float t : {0.5f, 2.0f, 1.5f, 1.25f, 0.0f}) {
    SCOPED_TRACE(t);
    field_update(s, t);
    const int step = static_cast<int>(t);
    const float frac = t - static_cast<float>(step);
    std::vector<float> v = field_node_values(s, part, kSlotQq, false);
    ASSERT_EQ(v.size(), static_cast<size_t>(STEP_PLATE_NODES + 1)) << s.stderr_text();
    const float want = step_qq(1, step) + (frac > 0 ? frac * (step_qq(1, step + 1) - step_qq(1, step)) : 0.0f);
    for (int n = 1; n <= STEP_PLATE_NODES; ++n) EXPECT_FLOAT_EQ(v[static_cast<size_t>(n)], want) << n;
    // the line is read when a step is first indexed to be loaded; the next step of a blend is
    // indexed too, and keeps its line to itself
    if (!GetParam() && (t == 0.5f || t == 2.0f)) {
      EXPECT_EQ(send_strings(s)[kLineOfQq], "step " + std::to_string(step));
    }
  }
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

// A math variable of a variable that changes in time is evaluated anew at every time change:
// a scalar, a vector and a per-element result.
TEST(MathOverTime, ExpressionsFollowTheTime) {
  const std::string dir = make_temp_dir("mathtime");
  write_step_dataset(dir, false);
  ServerSession s;
  int part = -1;
  ASSERT_NO_FATAL_FAILURE(open_plate(s, dir, &part));
  const std::pair<const char*, int> adds[] = {{"add scalar", 1}, {"add scalar", 2}, {"add vector", 3}};
  for (const auto& [cmd, slot] : adds) {
    s.command(cmd);
    s.send_int(slot);
    ASSERT_EQ(s.recv_int(), 0) << cmd;
  }
  auto compute = [&](const std::string& expr, const std::string& name, int cls) {
    s.command("compute_math");
    s.send_int(1);
    s.send_ints({part});
    s.send_string(expr);
    s.send_int(1);
    s.send_string(name);
    s.send_int(-1);
    s.send_int(cls);
    std::vector<int> out;
    for (int i = 0; i < 13; ++i) out.push_back(s.recv_int());
    return out.back();
  };
  ASSERT_EQ(compute("qq*2", "twice", 0), 0);
  ASSERT_EQ(compute("ee+1", "eplus", 0), 0);
  ASSERT_EQ(compute("vel*2", "vtwice", 1), 0);
  const int twice = field_result(s, "twice").slot, eplus = field_result(s, "eplus").slot,
            vtwice = field_result(s, "vtwice").slot;
  for (int step : {2, 1, 0}) {
    SCOPED_TRACE(step);
    field_update(s, static_cast<float>(step));
    std::vector<float> v = field_node_values(s, part, twice, false);
    ASSERT_EQ(v.size(), static_cast<size_t>(STEP_PLATE_NODES + 1));
    for (int n = 1; n <= STEP_PLATE_NODES; ++n) EXPECT_FLOAT_EQ(v[static_cast<size_t>(n)], 2.0f * step_qq(n, step));
    std::vector<float> vv = field_node_values(s, part, vtwice, true);
    ASSERT_EQ(vv.size(), static_cast<size_t>(3 * (STEP_PLATE_NODES + 1)));
    for (int n = 1; n <= STEP_PLATE_NODES; ++n)
      for (int c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ(vv[static_cast<size_t>(3 * n + c)], 2.0f * step_vel(n, c, step));
    s.command("load scalar parts");
    s.send_int(1);
    s.send_ints({part});
    s.send_ints({3});
    s.send_int(eplus);
    s.recv_ints();
    s.recv_ints();
    const std::vector<int> counts = s.recv_ints();
    s.recv_ints();
    s.recv_ints();
    s.recv_int();
    ASSERT_EQ(counts, std::vector<int>{STEP_PLATE_QUADS});
    EXPECT_EQ(s.recv_floats(), (std::vector<float>{step_ee(1, step) + 1, step_ee(2, step) + 1}));
  }
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

// All steps in one file, the geometry's steps too, so its connectivity may change at every step:
// a variable is never blended across such a step and takes the step the time lies in, also when
// that step is the one already loaded before the parts were rebuilt.
TEST(NoBlendAcrossConnectivity, OneFileStepsTakeTheEarlierStep) {
  const std::string dir = make_temp_dir("blend_conn");
  write_step_dataset(dir, true);
  ServerSession s;
  int part = -1;
  ASSERT_NO_FATAL_FAILURE(open_plate(s, dir, &part));
  s.command("add scalar");
  s.send_int(kSlotQq);
  ASSERT_EQ(s.recv_int(), 0);
  for (float t : {0.5f, 0.0f, 1.5f, 1.0f, 2.0f, 1.75f}) {
    SCOPED_TRACE(t);
    field_update(s, t);
    std::vector<float> v = field_node_values(s, part, kSlotQq, false);
    ASSERT_EQ(v.size(), static_cast<size_t>(STEP_PLATE_NODES + 1)) << s.stderr_text();
    const int step = static_cast<int>(t);
    for (int n = 1; n <= STEP_PLATE_NODES; ++n) EXPECT_FLOAT_EQ(v[static_cast<size_t>(n)], step_qq(n, step)) << n;
  }
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}
