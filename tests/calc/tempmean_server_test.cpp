// "compute temporal mean", "compute min variable", "compute max variable", "compute moment",
// "compute coef" and "compute force" through the real server on a three-step case dataset at times 0, 1 and 3, read back with
// "load scalar parts" and checked against the active time's values after every call.
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "casesession.h"
#include "casewriter.h"
#include "fieldcase.h"
#include "harness.h"
#include "model/vars.h"
#include "reading/casefile.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "stepcase.h"

using namespace corvexa_test;

namespace {

constexpr int kPressure = 1;  // the case's only variable
constexpr int kNodes = 4;
const float kStepValue[3] = {1.0f, 3.0f, 5.0f};

GeomModel plate() {
  GeomModel m;
  const float xy[kNodes][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (const auto& p : xy) {
    m.xyz.push_back(p[0]);
    m.xyz.push_back(p[1]);
    m.xyz.push_back(0.0f);
  }
  GeomPart q;
  q.label = 1;
  q.desc = "plate";
  q.sections = {ElemSection{"quad4", 4, {1}, {1, 2, 3, 4}}};
  m.parts = {q};
  return m;
}

class TemporalMean : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("tempmean");
    StepDataset d;
    for (int s = 0; s < 3; ++s) {
      d.geometry.push_back(plate());
      VarFile v;
      v.desc = "pressure step " + std::to_string(s);
      v.all_nodes.assign(kNodes, kStepValue[s]);
      d.scalar.push_back(v);
    }
    d.times = {0.0f, 1.0f, 3.0f};
    write_step_dataset(dir_, d);
    // The same case with a per-node vector "vel", every component the step's value.
    for (int st = 0; st < 3; ++st) {
      VarFile v;
      v.desc = "vel step " + std::to_string(st);
      v.components = 3;
      v.all_nodes.assign(3 * kNodes, kStepValue[st]);
      write_file(dir_ + "/v" + std::to_string(st) + ".var", write_varfile(v, WriteOptions{}));
    }
    CaseDescription c;
    c.geometry.model = "g*.geo";
    c.geometry.model_tset = 1;
    c.geometry.model_coords_only = true;
    CaseTimeSet ts;
    ts.nsteps = 3;
    ts.start = 0;
    ts.increment = 1;
    ts.times = d.times;
    c.time_sets = {ts};
    CaseVariable p;
    p.tset = 1;
    p.desc = "pressure";
    p.file = "p*.var";
    CaseVariable vel;
    vel.type_ref = "vector per node";
    vel.tset = 1;
    vel.desc = "vel";
    vel.file = "v*.var";
    c.variables = {p, vel};
    write_file(dir_ + "/" + STEP_CASE_NAME, case_file_text(c));
  }

  // The slot the server gives the first new variable: the case reader is the same code.
  int first_new_slot() {
    snprintf(Data_path, FILENAME_BUF, "%s", dir_.c_str());
    Data_format = 10;
    if (readcorvexa_casefile(STEP_CASE_NAME) != 1) return -1;
    return Vsum.highest + 1;
  }

  bool open(ServerSession& s) {
    if (!s.start() || !open_step_dataset(s, dir_)) return false;
    BuiltParts b = create_parts(s, {1});
    if (b.status != 0 || b.clients.size() != 1) return false;
    part_ = b.clients[0];
    s.command("add scalar");
    s.send_int(kPressure);
    return s.recv_int() == 0;
  }

  // The per-node values of a scalar on the part (entry 0 unused).
  std::vector<float> values(ServerSession& s, int var, const char* cmd = "load scalar parts") {
    const bool vec = std::string(cmd) == "load vector parts";
    s.command(cmd);
    s.send_int(1);
    s.send_ints({part_});
    s.send_ints({3});
    s.send_int(var);
    EXPECT_EQ(s.recv_ints(), std::vector<int>{var});
    s.recv_ints();
    s.recv_ints();
    s.recv_ints();
    s.recv_ints();
    EXPECT_EQ(s.recv_int(), 0);
    return vec ? s.recv_vectors() : s.recv_floats();
  }

  // Replies of "compute temporal mean" over the part.
  std::vector<int> temporal_mean(ServerSession& s, int cls, int source, int first, int last, const std::string& name) {
    std::vector<int> r;
    s.command("compute temporal mean");
    s.send_int(1);
    r.push_back(s.recv_int());
    s.send_ints({part_});
    s.send_int(cls);
    s.send_int(source);
    r.push_back(s.recv_int());
    if (r.back() != 1) return r;
    s.send_int(first);
    s.send_int(last);
    s.send_int(1);
    s.send_string(name);
    s.send_int(-1);
    r.push_back(s.recv_int());
    return r;
  }

  // "compute min variable" or "compute max variable" of the pressure over the part, a new
  // constant named `name` (none when empty); the value sent.
  float pressure_extreme(ServerSession& s, const char* cmd, const std::string& name) {
    s.command(cmd);
    s.send_int(1);
    EXPECT_EQ(s.recv_int(), 1);
    s.send_ints({part_});
    s.send_int(kPressure);
    s.send_int(0);
    s.send_int(0);
    s.send_int(-1);
    s.send_int(name.empty() ? 0 : 1);
    if (!name.empty()) s.send_string(name);
    float value = s.recv_float();
    EXPECT_EQ(s.recv_int(), 1);
    return value;
  }

  std::string dir_;
  int part_ = -1;
};

}  // namespace

TEST_F(TemporalMean, TrapezoidOverTheRangeAndBackToTheActiveTime) {
  ServerSession s;
  ASSERT_TRUE(open(s));
  const std::vector<int> done = {1, 1, 1};
  struct Case {
    int first, last;
    float mean;
  };
  // (1 + 3) / 2 * 1 + (3 + 5) / 2 * 2 over 3; a clamped range; single steps copy the first.
  const Case cases[] = {{0, 2, 10.0f / 3.0f}, {-5, 9, 10.0f / 3.0f}, {1, 1, 3.0f}, {2, 0, 5.0f}, {1, 2, 4.0f}};
  int var = first_new_slot() - 1;
  ASSERT_GT(var, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first * 10 + c.last);
    ASSERT_EQ(temporal_mean(s, 0, kPressure, c.first, c.last, "tm"), done);
    ++var;
    std::vector<float> v = values(s, var);
    ASSERT_EQ(v.size(), static_cast<size_t>(kNodes + 1));
    for (int n = 1; n <= kNodes; ++n) EXPECT_FLOAT_EQ(v[n], c.mean);
    std::vector<float> p = values(s, kPressure);
    ASSERT_EQ(p.size(), static_cast<size_t>(kNodes + 1));
    EXPECT_EQ(p[1], kStepValue[0]) << "the active time's values again";
  }
  // A class that does not match the source is refused at the check.
  EXPECT_EQ(temporal_mean(s, 1, kPressure, 0, 2, "bad"), (std::vector<int>{1, -1}));
  EXPECT_EQ(temporal_mean(s, 2, kPressure, 0, 2, "bad"), (std::vector<int>{1, -1}));

  // A step that cannot be read: -1, and the values are those of the active time again.
  ASSERT_EQ(unlink((dir_ + "/p1.var").c_str()), 0);
  EXPECT_EQ(temporal_mean(s, 0, kPressure, 0, 2, "lost"), (std::vector<int>{1, 1, -1}));
  std::vector<float> p = values(s, kPressure);
  ASSERT_EQ(p.size(), static_cast<size_t>(kNodes + 1));
  EXPECT_EQ(p[1], kStepValue[0]);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(TemporalMean, MinMaxAndMomentConstants) {
  ServerSession s;
  ASSERT_TRUE(open(s));
  auto minmax = [&](const char* cmd) { return pressure_extreme(s, cmd, "m"); };
  EXPECT_EQ(minmax("compute min variable"), 1.0f);
  EXPECT_EQ(minmax("compute max variable"), 1.0f);
  // A moment with a scalar as the force is refused at its check.
  s.command("compute moment");
  s.send_int(1);
  EXPECT_EQ(s.recv_int(), 1);
  s.send_ints({part_});
  s.send_int(-1);
  for (float x : {0.0f, 0.0f, 0.0f}) s.send_float(x);
  s.send_int(1);
  s.send_int(-5);
  EXPECT_EQ(s.recv_int(), -1);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(TemporalMean, CoefficientAndForceOfThePressure) {
  ServerSession s;
  ASSERT_TRUE(open(s));
  // The pressure is 1 at step 0 on the unit square z = 0, counter-clockwise seen from +z.
  for (int comp : {2, 0}) {
    s.command("compute coef");
    s.send_int(1);
    EXPECT_EQ(s.recv_int(), 1);
    s.send_ints({part_});
    s.send_int(-1);
    s.send_floats({0.0f, 0.0f, 1.0f});
    s.send_int(comp);
    s.send_int(kPressure);
    EXPECT_EQ(s.recv_int(), 1);
    s.send_int(1);
    s.send_string("cz");
    EXPECT_FLOAT_EQ(s.recv_float(), comp == 2 ? 1.0f : 0.0f);
    EXPECT_EQ(s.recv_int(), 1);
  }
  const int force = first_new_slot() + 2;  // after the two coefficients
  s.command("compute force");
  s.send_int(1);
  EXPECT_EQ(s.recv_int(), 1);
  s.send_ints({part_});
  EXPECT_EQ(s.recv_int(), 1) << "the part has surface elements";
  s.send_int(kPressure);
  s.send_int(1);
  s.send_string("force");
  s.send_int(-1);
  EXPECT_EQ(s.recv_int(), 1);
  EXPECT_EQ(s.recv_int(), 1);
  // Per node: each of the four nodes takes a quarter of (0, 0, 1).
  std::vector<float> f = values(s, force, "load vector parts");
  ASSERT_EQ(f.size(), static_cast<size_t>(3 * (kNodes + 1)));
  for (int n = 1; n <= kNodes; ++n) {
    EXPECT_FLOAT_EQ(f[3 * n + 2], 0.25f) << n;
    EXPECT_FLOAT_EQ(f[3 * n], 0.0f);
  }
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(TemporalMean, VectorBetweenStepsReloadsTheFirstStep) {
  constexpr int kVel = 2;
  ServerSession s;
  ASSERT_TRUE(open(s));
  s.command("add vector");
  s.send_int(kVel);
  ASSERT_EQ(s.recv_int(), 0);
  // Time 2.0 is step 1.5: the loaded vector is the blend 4 of steps 1 and 2.
  set_active_time(s, 2.0f);
  s.command("update result");
  std::vector<float> blend = values(s, kVel, "load vector parts");
  ASSERT_EQ(blend.size(), static_cast<size_t>(3 * (kNodes + 1)));
  EXPECT_FLOAT_EQ(blend[3], 4.0f);
  const int mean = first_new_slot();
  ASSERT_EQ(temporal_mean(s, 1, kVel, 1, 2, "vmean"), (std::vector<int>{1, 1, 1}));
  std::vector<float> m = values(s, mean, "load vector parts");
  ASSERT_EQ(m.size(), static_cast<size_t>(3 * (kNodes + 1)));
  for (int n = 1; n <= kNodes; ++n)
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(m[3 * n + c], 4.0f) << "(3 + 5) / 2, not (4 + 5) / 2";
  std::vector<float> after = values(s, kVel, "load vector parts");
  ASSERT_EQ(after.size(), blend.size());
  EXPECT_FLOAT_EQ(after[3], 4.0f) << "back at the active time";
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(TemporalMean, NamedConstantsFollowTheActiveTime) {
  ServerSession s;
  ASSERT_TRUE(open(s));
  // A named maximum and an unnamed minimum of the pressure at step 0.
  auto minmax = [&](const char* cmd, const std::string& name) { return pressure_extreme(s, cmd, name); };
  EXPECT_EQ(minmax("compute max variable", "pmax"), kStepValue[0]);
  EXPECT_EQ(minmax("compute min variable", ""), kStepValue[0]);
  const int pmax = field_result(s, "pmax").slot;
  ASSERT_GT(pmax, 0);
  auto load = [&](int v) {
    s.command("load 1 constant");
    s.send_int(v);
    int ok = s.recv_int();
    return ok == 1 ? s.recv_float() : -1.0f;
  };
  for (int step : {1, 2, 0}) {
    SCOPED_TRACE(step);
    set_active_time(s, step == 2 ? 3.0f : static_cast<float>(step));
    s.command("update result");
    EXPECT_EQ(load(pmax), kStepValue[step]);
  }
  // The unnamed one kept no definition.
  s.command("check nvc exists");
  s.send_int(pmax + 1);
  s.send_int(0);
  EXPECT_EQ(s.recv_int(), 0);
  EXPECT_EQ(s.recv_int(), 0);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

namespace {

// A strip of 2 x 19 nodes whose values differ at every node and step, at uneven times: enough
// nodes for the wide lanes and a remainder.
constexpr int kStripNodes = 38;
const std::vector<float> kStripTimes = {0.0f, 0.3f, 1.1f, 1.25f, 4.0f};

// The value as the step's file holds it (six significant digits).
float strip_value(int node, int step) {
  const double x = (0.37 * node - 7.0) * (step * step + 1) + 1e-3 / node;
  char text[32];
  const int len = snprintf(text, sizeof text, "%.5e", x);
  float v = 0.0f;
  std::from_chars(text, text + len, v);
  return v;
}

class TemporalMeanBits : public TemporalMean {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("tempmean_bits");
    GeomModel m;
    for (int n = 0; n < kStripNodes; ++n) {
      m.xyz.push_back(static_cast<float>(n / 2));
      m.xyz.push_back(static_cast<float>(n % 2));
      m.xyz.push_back(0.0f);
    }
    GeomPart q;
    q.label = 1;
    q.desc = "strip";
    ElemSection quads{"quad4", 4, {}, {}};
    for (int c = 0; c + 1 < kStripNodes / 2; ++c) {
      quads.ids.push_back(c + 1);
      quads.conn.insert(quads.conn.end(), {2 * c + 1, 2 * c + 3, 2 * c + 4, 2 * c + 2});
    }
    q.sections = {quads};
    m.parts = {q};
    StepDataset d;
    d.times = kStripTimes;
    for (size_t st = 0; st < kStripTimes.size(); ++st) {
      d.geometry.push_back(m);
      VarFile v;
      v.desc = "pressure step " + std::to_string(st);
      for (int n = 1; n <= kStripNodes; ++n) v.all_nodes.push_back(strip_value(n, static_cast<int>(st)));
      d.scalar.push_back(v);
    }
    write_step_dataset(dir_, d);
  }
};

}  // namespace

// Each node's mean is, bit for bit, the sum over the intervals of its contribution
// (upper + lower) * 0.5 * dt rounded to float, over the sum of the intervals.
TEST_F(TemporalMeanBits, EveryNodeIsTheIntervalFormulaBitForBit) {
  ServerSession s;
  ASSERT_TRUE(open(s));
  int var = first_new_slot() - 1;
  ASSERT_GT(var, 0);
  const std::vector<int> done = {1, 1, 1};
  for (const auto& [first, last] : std::vector<std::pair<int, int>>{{0, 4}, {0, 1}, {1, 3}, {3, 4}, {2, 2}}) {
    SCOPED_TRACE(std::to_string(first) + ".." + std::to_string(last));
    ASSERT_EQ(temporal_mean(s, 0, kPressure, first, last, "tm"), done);
    ++var;
    std::vector<float> v = values(s, var);
    ASSERT_EQ(v.size(), static_cast<size_t>(kStripNodes + 1));
    for (int n = 1; n <= kStripNodes; ++n) {
      float sum = 0.0f, divisor = 0.0f;
      for (int k = first; k < last; ++k) {
        const float dt = kStripTimes[k + 1] - kStripTimes[k];
        sum += static_cast<float>(static_cast<double>(strip_value(n, k + 1) + strip_value(n, k)) * 0.5 * dt);
        divisor += dt;
      }
      const float want = first == last ? strip_value(n, first) : sum / divisor;
      EXPECT_EQ(std::bit_cast<uint32_t>(v[n]), std::bit_cast<uint32_t>(want)) << "node " << n;
    }
  }
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}
