// "compute temporal mean" through the real server on a three-step Vesk dataset at times 0, 1
// and 3: a quad4 part and a part of one n-sided element, per-node sources on both and a
// per-element source on the quad, and per-node sources with an undefined node at step 0 or 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "casesession.h"
#include "casewriter.h"
#include "fieldcase.h"
#include "harness.h"
#include "stepcase.h"
#include "varfilewriter.h"
#include "veskwriter.h"

using namespace corvexa_test;

namespace {

constexpr float kUndef = -1.2345e-10f;  // the undefined value the server starts with
constexpr float kMarker = -999.0f;
const float kStepValue[3] = {1.0f, 3.0f, 5.0f};
constexpr int kQuadNodes = 4, kPentNodes = 5;

// Case variables in order (slots 1..4).
enum : int { V_P = 1, V_U0, V_U1, V_PE, V_COUNT = V_PE };

VeskModel model() {
  VeskModel m;
  VeskPart q;
  q.label = 1;
  q.desc = "quad";
  q.x = {0, 1, 1, 0};
  q.y = {0, 0, 1, 1};
  q.z = {0, 0, 0, 0};
  q.sections = {VeskSection{"quad4", {}, {1, 2, 3, 4}, {}}};
  VeskPart n;
  n.label = 2;
  n.desc = "pentagon";
  n.x = {2, 3, 3.5f, 3, 2};
  n.y = {0, 0, 0.5f, 1, 1};
  n.z = {0, 0, 0, 0, 0};
  n.sections = {VeskSection{"nsided", {}, {1, 2, 3, 4, 5}, {5}}};
  m.parts = {q, n};
  m.extents[1] = 3.5f;
  return m;
}

// A per-node Vesk file of one step: every node the step's value, node 1 of the quad part
// undefined when `undef_node1`.
VarFile node_file(int step, bool undef_node1) {
  VarFile f;
  f.vesk = true;
  for (int label : {1, 2}) {
    VarSection c;
    c.keyword = "coordinates";
    const int nn = label == 1 ? kQuadNodes : kPentNodes;
    for (int i = 0; i < nn; ++i) c.values.push_back(undef_node1 && label == 1 && i == 0 ? kMarker : kStepValue[step]);
    c.undef = undef_node1;
    c.marker = kMarker;
    f.parts.push_back(VarPart{label, {c}});
  }
  return f;
}

// Per element on the quad part (the files carry no per-element values of n-sided elements).
VarFile element_file(int step) {
  VarFile f;
  f.vesk = true;
  VarSection q;
  q.keyword = "quad4";
  q.values = {kStepValue[step]};
  f.parts = {VarPart{1, {q}}};
  return f;
}

class VeskTemporalMean : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("tempmean_vesk");
    StepDataset d;
    d.type_word = "vesk";
    for (int s = 0; s < 3; ++s) d.geometry_files.push_back(write_vesk(model(), WriteOptions{}));
    d.times = {0.0f, 1.0f, 3.0f};
    write_step_dataset(dir_, d);
    const WriteOptions o;
    CaseDescription c;
    c.third_word = "vesk";
    c.geometry.model = "g*.geo";
    c.geometry.model_tset = 1;
    c.geometry.model_coords_only = true;
    CaseTimeSet ts;
    ts.id = 1;
    ts.nsteps = 3;
    ts.start = 0;
    ts.increment = 1;
    ts.times = d.times;
    c.time_sets = {ts};
    struct Var {
      const char* type_ref;
      const char* name;
      VarFile (*file)(int);
    };
    const Var vars[] = {
        {"scalar per node", "p", [](int s) { return node_file(s, false); }},
        {"scalar per node", "u0", [](int s) { return node_file(s, s == 0); }},
        {"scalar per node", "u1", [](int s) { return node_file(s, s == 1); }},
        {"scalar per element", "pe", element_file},
    };
    for (const Var& v : vars) {
      for (int s = 0; s < 3; ++s)
        write_file(dir_ + "/" + v.name + std::to_string(s) + ".var", write_varfile(v.file(s), o));
      CaseVariable cv;
      cv.type_ref = v.type_ref;
      cv.tset = 1;
      cv.desc = v.name;
      cv.file = std::string(v.name) + "*.var";
      c.variables.push_back(cv);
    }
    write_file(dir_ + "/" + STEP_CASE_NAME, case_file_text(c));
    ASSERT_TRUE(s_.start());
    ASSERT_TRUE(open_step_dataset(s_, dir_));
    BuiltParts b = create_parts(s_, {1, 2});
    ASSERT_EQ(b.status, 0);
    ASSERT_EQ(b.clients, (std::vector<int>{1, 2}));
    for (int v = V_P; v <= V_COUNT; ++v) {
      s_.command("add scalar");
      s_.send_int(v);
      ASSERT_EQ(s_.recv_int(), 0) << v << s_.stderr_text();
    }
  }
  void TearDown() override {
    s_.command("Exit");
    EXPECT_EQ(s_.wait_exit(), 0);
  }

  // "compute temporal mean" over the parts; the slot from "get results" by the name given.
  std::vector<int> temporal_mean(const std::vector<int>& parts, int cls, int source, int first, int last,
                                 const std::string& name) {
    std::vector<int> r;
    s_.command("compute temporal mean");
    s_.send_int(static_cast<int>(parts.size()));
    r.push_back(s_.recv_int());
    s_.send_ints(parts);
    s_.send_int(cls);
    s_.send_int(source);
    r.push_back(s_.recv_int());
    if (r.back() != 1) return r;
    s_.send_int(first);
    s_.send_int(last);
    s_.send_int(1);
    s_.send_string(name);
    s_.send_int(-1);
    r.push_back(s_.recv_int());
    return r;
  }

  // The per-node values of a scalar on a part and the has-undefined flag the download gives.
  std::vector<float> node_values(int part, int var, int* undef = nullptr) {
    s_.command("load scalar parts");
    s_.send_int(1);
    s_.send_ints({part});
    s_.send_ints({3});
    s_.send_int(var);
    std::vector<int> vars = s_.recv_ints();
    s_.recv_ints();
    std::vector<int> counts = s_.recv_ints();
    std::vector<int> undefs = s_.recv_ints();
    s_.recv_ints();
    s_.recv_int();
    if (undef) *undef = undefs.empty() ? -1 : undefs[0];
    if (vars.size() != 1 || vars[0] == -1 || counts.empty() || counts[0] == 0) return {};
    return s_.recv_floats();
  }

  // The largest value of a scalar over the parts, as a constant.
  float max_of(const std::vector<int>& parts, int var) {
    s_.command("compute max variable");
    s_.send_int(static_cast<int>(parts.size()));
    EXPECT_EQ(s_.recv_int(), 1);
    s_.send_ints(parts);
    s_.send_int(var);
    s_.send_int(0);
    s_.send_int(0);
    s_.send_int(-1);
    s_.send_int(0);
    float value = s_.recv_float();
    EXPECT_EQ(s_.recv_int(), 1);
    return value;
  }

  std::string dir_;
  ServerSession s_;
};

}  // namespace

TEST_F(VeskTemporalMean, PerNodeAndPerElementOnQuadAndNSidedParts) {
  const std::vector<int> done = {1, 1, 1};
  ASSERT_EQ(temporal_mean({1, 2}, 0, V_P, 0, 2, "pm"), done);
  const int pm = field_result(s_, "pm").slot;
  for (int part : {1, 2}) {
    SCOPED_TRACE(part);
    std::vector<float> v = node_values(part, pm);
    ASSERT_EQ(v.size(), static_cast<size_t>((part == 1 ? kQuadNodes : kPentNodes) + 1));
    for (size_t n = 1; n < v.size(); ++n) EXPECT_FLOAT_EQ(v[n], 10.0f / 3.0f);
  }
  // Per element: the quad part; the n-sided part holds no values of the source and is passed over.
  ASSERT_EQ(temporal_mean({1, 2}, 0, V_PE, 0, 2, "em"), done);
  const int em = field_result(s_, "em").slot;
  EXPECT_FLOAT_EQ(max_of({1}, em), 10.0f / 3.0f);
  EXPECT_FLOAT_EQ(max_of({1, 2}, em), 10.0f / 3.0f);
  // Class 2 computes nothing.
  EXPECT_EQ(temporal_mean({1, 2}, 2, V_P, 0, 2, "c2"), (std::vector<int>{1, -1}));
  // The source is back at the active time.
  std::vector<float> p = node_values(1, V_P);
  ASSERT_EQ(p.size(), static_cast<size_t>(kQuadNodes + 1));
  EXPECT_EQ(p[1], kStepValue[0]);
}

TEST_F(VeskTemporalMean, UndefinedValuesLeaveTheirIntervalsOut) {
  const std::vector<int> done = {1, 1, 1};
  // Undefined at step 0: only the interval 1..3 counts at node 1.
  ASSERT_EQ(temporal_mean({1}, 0, V_U0, 0, 2, "m0"), done);
  const int m0 = field_result(s_, "m0").slot;
  std::vector<float> a = node_values(1, m0);
  ASSERT_EQ(a.size(), static_cast<size_t>(kQuadNodes + 1));
  EXPECT_FLOAT_EQ(a[1], 4.0f);
  EXPECT_FLOAT_EQ(a[2], 10.0f / 3.0f);
  // Undefined at step 1: both intervals are out, node 1 stays undefined. The source's flag is
  // raised once that step has been loaded.
  for (float t : {1.0f, 0.0f}) {
    set_active_time(s_, t);
    s_.command("update result");
  }
  ASSERT_EQ(temporal_mean({1}, 0, V_U1, 0, 2, "m1"), done);
  const int m1 = field_result(s_, "m1").slot;
  int undef = 0;
  std::vector<float> b = node_values(1, m1, &undef);
  ASSERT_EQ(b.size(), static_cast<size_t>(kQuadNodes + 1));
  EXPECT_EQ(b[1], kUndef);
  EXPECT_FLOAT_EQ(b[2], 10.0f / 3.0f);
  EXPECT_EQ(undef, 1);
}
