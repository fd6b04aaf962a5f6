// The time-change update through the real server on generated three-step case datasets:
// "active time" then "update result" brings coordinates (blended between steps), changing
// connectivity with its border, per-node values and per-step constants to the new time;
// "update_result_no_recompute" reloads values only.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "casesession.h"
#include "geomsession.h"
#include "harness.h"
#include "model/vars.h"
#include "reading/casefile.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "stepcase.h"
#include "veskwriter.h"

using namespace corvexa_test;

namespace {

constexpr int kScalarSlot = 1;
constexpr float kShift = 10.0f;            // x moves by this per step
constexpr int kHistoMax = 1000;            // histogram range 0..1000: bins 10 wide

// Part 1 a triangle on nodes 1-3, part 2 a quad on nodes 4-7, moved in x by kShift per step.
GeomModel moving_model(int step) {
  GeomModel m;
  const float base[7][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {3, 0}, {3, 1}, {2, 1}};
  for (const auto& b : base) {
    m.xyz.push_back(b[0] + kShift * static_cast<float>(step));
    m.xyz.push_back(b[1]);
    m.xyz.push_back(0.0f);
  }
  GeomPart t;
  t.label = 1;
  t.desc = "tri";
  t.sections = {ElemSection{"tria3", 3, {1}, {1, 2, 3}}};
  GeomPart q;
  q.label = 2;
  q.desc = "quad";
  q.sections = {ElemSection{"quad4", 4, {2}, {4, 5, 6, 7}}};
  m.parts = {t, q};
  return m;
}

// Node i of step s carries 100 s + 10 i + 5: one histogram bin per node and step.
float node_value(int step, int node) { return 100.0f * static_cast<float>(step) + 10.0f * static_cast<float>(node) + 5.0f; }

VarFile step_scalar(int step, int nnodes) {
  VarFile v;
  v.desc = "pressure step " + std::to_string(step);
  for (int i = 1; i <= nnodes; ++i) v.all_nodes.push_back(node_value(step, i));
  return v;
}

// A strip of n triangles on n + 2 nodes (zigzag), the connectivity of step n - 1.
GeomModel strip_model(int n) {
  GeomModel m;
  for (int j = 0; j < n + 2; ++j) {
    m.xyz.push_back(static_cast<float>(j / 2) + (j % 2 ? 0.5f : 0.0f));
    m.xyz.push_back(j % 2 ? 1.0f : 0.0f);
    m.xyz.push_back(0.0f);
  }
  GeomPart p;
  p.label = 1;
  p.desc = "strip";
  ElemSection s{"tria3", 3, {}, {}};
  for (int e = 1; e <= n; ++e) {
    s.ids.push_back(e);
    for (int k = 0; k < 3; ++k) s.conn.push_back(e + k);
  }
  p.sections = {s};
  m.parts = {p};
  return m;
}

// The histogram bins (width 10 over 0..1000) that hold values of the scalar, with their counts.
std::vector<std::pair<int, int>> scalar_bins(ServerSession& s) {
  s.command("histo static");
  s.send_int(kScalarSlot);
  s.send_int(0);
  s.send_floats({0.0f});
  s.send_floats({static_cast<float>(kHistoMax)});
  std::vector<int> counts = s.recv_ints();
  std::vector<std::pair<int, int>> bins;
  for (size_t b = 0; b < counts.size(); ++b)
    if (counts[b]) bins.emplace_back(static_cast<int>(b), counts[b]);
  return bins;
}

// The bins that values v(node) of nodes 1..n fall in, one count each.
std::vector<std::pair<int, int>> expected_bins(int n, float (*v)(int node, float t), float t) {
  std::vector<std::pair<int, int>> bins;
  for (int i = 1; i <= n; ++i) bins.emplace_back(static_cast<int>(std::floor(v(i, t) / 10.0f)), 1);
  std::sort(bins.begin(), bins.end());
  return bins;
}

// Values and x shifts blend linearly between steps; constants take the integer step.
float blended_value(int node, float t) {
  const int s = static_cast<int>(t);
  const float f = t - static_cast<float>(s);
  return f == 0.0f ? node_value(s, node) : (1 - f) * node_value(s, node) + f * node_value(s + 1, node);
}

// The slot the case reader gives a variable of the written case (the server's reader is the
// same code, so it hands out the same slots).
int variable_slot(const std::string& dir, const char* name) {
  snprintf(Data_path, FILENAME_BUF, "%s", dir.c_str());
  Data_format = 10;
  if (readcorvexa_casefile(STEP_CASE_NAME) != 1) return -1;
  for (int v = 1; v <= Vsum.highest; ++v)
    if (vars_record(v) && vars_record(v)->used && std::string(vars_record(v)->name) == name) return v;
  return -1;
}

class TimeUpdate : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir("timeupdate"); }

  void write_moving(const WriteOptions& o = WriteOptions{}) {
    StepDataset d;
    for (int s = 0; s < 3; ++s) {
      d.geometry.push_back(moving_model(s));
      d.scalar.push_back(step_scalar(s, 7));
    }
    d.constant = {7.0f, 8.0f, 9.0f};
    d.times = {0.0f, 1.0f, 2.0f};
    write_step_dataset(dir_, d, o);
  }

  // Opens the dataset, builds the given parts and activates the scalar.
  bool open(ServerSession& s, const std::vector<int>& labels) {
    if (!s.start() || !open_step_dataset(s, dir_)) return false;
    BuiltParts b = create_parts(s, labels);
    if (b.status != 0 || b.clients.size() != labels.size()) return false;
    clients_ = b.clients;
    s.command("add scalar");
    s.send_int(kScalarSlot);
    return s.recv_int() == 0;
  }

  void update(ServerSession& s, float t, const char* cmd = "update result") {
    set_active_time(s, t);
    s.command(cmd);
  }

  std::string dir_;
  std::vector<int> clients_;
};

}  // namespace

TEST_F(TimeUpdate, CoordinatesAndValuesFollowTheActiveTime) {
  const WriteOptions storages[] = {WriteOptions{}, WriteOptions{.storage = Storage::CBinary},
                                   WriteOptions{.storage = Storage::FortranBinary}};
  for (const WriteOptions& o : storages) {
    SCOPED_TRACE(static_cast<int>(o.storage));
    write_moving(o);
    ASSERT_EQ(variable_slot(dir_, "pressure"), kScalarSlot);
    ASSERT_GT(variable_slot(dir_, "load"), kScalarSlot);
    ServerSession s;
    ASSERT_TRUE(open(s, {1, 2}));
    // step 2, back to a blend of steps 0 and 1, a whole step, and the first step again
    for (float t : {2.0f, 0.5f, 1.0f, 0.0f, 1.5f}) {
      SCOPED_TRACE(t);
      update(s, t);
      Download d = loadp_many(s, clients_, {3, 3});
      ASSERT_EQ(d.parts.size(), 2u);
      ASSERT_GE(d.parts[0].x.size(), 3u);
      ASSERT_GE(d.parts[1].x.size(), 4u);
      const float shift = kShift * t;
      const std::vector<float>& x1 = d.parts[0].x;
      const std::vector<float>& x2 = d.parts[1].x;
      EXPECT_FLOAT_EQ(x1[x1.size() - 2], 1.0f + shift) << "triangle node 2";
      EXPECT_FLOAT_EQ(x2[x2.size() - 4], 2.0f + shift) << "quad node 1";
      EXPECT_EQ(scalar_bins(s), expected_bins(7, blended_value, t));
    }
    EXPECT_EQ(s.stderr_text().find("changing model and/or measured geometry"), std::string::npos);
    s.command("Exit");
    EXPECT_EQ(s.wait_exit(), 0);
  }
}

TEST_F(TimeUpdate, ValueDownloadAndConstantAtTheNewStep) {
  write_moving();
  ServerSession s;
  ASSERT_TRUE(open(s, {1}));
  const int kConstSlot = variable_slot(dir_, "load");
  ASSERT_GT(kConstSlot, 0);
  struct Case {
    float time;
    float node1;   // value of node 1
    float constant;
  };
  // constants are not blended: at 0.5 the constant keeps step 0's value
  const Case cases[] = {{2.0f, node_value(2, 1), 9.0f}, {0.5f, blended_value(1, 0.5f), 7.0f}, {1.0f, node_value(1, 1), 8.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    update(s, c.time);
    s.command("load scalar parts");
    s.send_int(1);
    s.send_ints({clients_[0]});
    s.send_ints({3});
    s.send_int(kScalarSlot);
    EXPECT_EQ(s.recv_ints(), std::vector<int>{kScalarSlot});
    s.recv_ints();
    EXPECT_EQ(s.recv_ints(), std::vector<int>{4});
    s.recv_ints();
    s.recv_ints();
    EXPECT_EQ(s.recv_int(), 0);
    std::vector<float> v = s.recv_floats();
    ASSERT_EQ(v.size(), 4u);
    EXPECT_FLOAT_EQ(v[1], c.node1);
    s.command("load 1 constant");
    s.send_int(kConstSlot);
    ASSERT_EQ(s.recv_int(), 1);
    EXPECT_FLOAT_EQ(s.recv_float(), c.constant);
  }
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(TimeUpdate, InactivePartKeepsItsCoordinates) {
  write_moving();
  ServerSession s;
  ASSERT_TRUE(open(s, {1, 2}));
  s.command("active part");
  s.send_int(clients_[1]);
  s.send_int(0);
  update(s, 2.0f);
  Download d = loadp_many(s, clients_, {3, 3});
  ASSERT_GE(d.parts[1].x.size(), 4u);
  EXPECT_FLOAT_EQ(d.parts[0].x[d.parts[0].x.size() - 2], 1.0f + 2 * kShift);
  EXPECT_FLOAT_EQ(d.parts[1].x[d.parts[1].x.size() - 4], 2.0f) << "inactive: still step 0";
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(TimeUpdate, ChangingConnectivityDownloadsTheNewRowsAndBorder) {
  StepDataset d;
  d.coords_only = false;
  for (int st = 0; st < 3; ++st) {
    d.geometry.push_back(strip_model(st + 1));
    d.scalar.push_back(step_scalar(st, st + 3));
  }
  d.times = {0.0f, 1.0f, 2.0f};
  write_step_dataset(dir_, d);
  ServerSession s;
  ASSERT_TRUE(open(s, {1}));
  // Mode 1 first at step 0, so the border is built before the rows change under it.
  Download before = loadp_many(s, clients_, {1});
  ASSERT_EQ(before.nodes.size(), 1u);
  EXPECT_EQ(before.polys[0], 3) << "one triangle: three border edges";
  for (int st : {2, 1, 0, 2}) {
    SCOPED_TRACE(st);
    update(s, static_cast<float>(st));
    const int n = st + 1;  // triangles of the step
    Download full = loadp_many(s, clients_, {3});
    ASSERT_EQ(full.nodes.size(), 1u);
    EXPECT_EQ(full.polys[0], n);
    EXPECT_EQ(static_cast<int>(full.parts[0].polygons().size()), n);
    Download border = loadp_many(s, clients_, {1});
    ASSERT_EQ(border.nodes.size(), 1u);
    EXPECT_EQ(border.polys[0], n + 2) << "the outline of the new strip";
    EXPECT_EQ(static_cast<int>(border.parts[0].polygons().size()), n + 2);
    EXPECT_EQ(scalar_bins(s), expected_bins(n + 2, [](int node, float t) { return node_value(static_cast<int>(t), node); },
                                            static_cast<float>(st)));
  }
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(TimeUpdate, ReloadWithoutRecomputeReadsValuesOnly) {
  write_moving();
  ServerSession s;
  ASSERT_TRUE(open(s, {1, 2}));
  update(s, 2.0f, "update_result_no_recompute");
  EXPECT_EQ(scalar_bins(s), expected_bins(7, blended_value, 2.0f)) << "the scalar is at step 2";
  Download d = loadp_many(s, clients_, {3, 3});
  ASSERT_GE(d.parts[0].x.size(), 3u);
  EXPECT_FLOAT_EQ(d.parts[0].x[d.parts[0].x.size() - 2], 1.0f) << "no geometry re-read";
  const int slot = variable_slot(dir_, "load");
  ASSERT_GT(slot, 0);
  s.command("load 1 constant");
  s.send_int(slot);
  ASSERT_EQ(s.recv_int(), 1);
  const float first = s.recv_float();  // read (and activated) at step 2
  update(s, 0.0f, "update_result_no_recompute");
  s.command("load 1 constant");
  s.send_int(slot);
  ASSERT_EQ(s.recv_int(), 1);
  EXPECT_FLOAT_EQ(s.recv_float(), first) << "file constants keep their value";
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(TimeUpdate, MissingStepGeometryStopsTheUpdateBeforeTheValues) {
  for (bool coords_only : {true, false}) {
    SCOPED_TRACE(coords_only);
    StepDataset d;
    d.coords_only = coords_only;
    for (int st = 0; st < 3; ++st) {
      d.geometry.push_back(moving_model(st));
      d.scalar.push_back(step_scalar(st, 7));
    }
    d.times = {0.0f, 1.0f, 2.0f};
    write_step_dataset(dir_, d);
    ServerSession s;
    ASSERT_TRUE(open(s, {1, 2}));
    ASSERT_EQ(unlink((dir_ + "/g2.geo").c_str()), 0);
    update(s, 2.0f);
    // reported, and nothing reloaded: the values are still those of step 0
    EXPECT_EQ(scalar_bins(s), expected_bins(7, blended_value, 0.0f));
    EXPECT_NE(s.stderr_text().find("changing model and/or measured geometry"), std::string::npos);
    // a later good step goes through
    update(s, 1.0f);
    EXPECT_EQ(scalar_bins(s), expected_bins(7, blended_value, 1.0f));
    Download g = loadp_many(s, clients_, {3, 3});
    ASSERT_GE(g.parts[0].x.size(), 3u);
    EXPECT_FLOAT_EQ(g.parts[0].x[g.parts[0].x.size() - 2], 1.0f + kShift);
    s.command("Exit");
    EXPECT_EQ(s.wait_exit(), 0);
  }
}

// The Vesk variant of the own format: part 1 a strip of n triangles, moved in x by kShift per
// step.
VeskModel vesk_strip(int n, float shift) {
  VeskModel m;
  VeskPart p;
  p.label = 1;
  p.desc = "vesk strip";
  for (int j = 0; j < n + 2; ++j) {
    p.x.push_back(static_cast<float>(j / 2) + (j % 2 ? 0.5f : 0.0f) + shift);
    p.y.push_back(j % 2 ? 1.0f : 0.0f);
    p.z.push_back(0.0f);
  }
  VeskSection s{"tria3", {}, {}, {}};
  for (int e = 1; e <= n; ++e) {
    s.ids.push_back(e);
    s.conn.insert(s.conn.end(), {e, e + 1, e + 2});
  }
  p.sections = {s};
  m.parts = {p};
  return m;
}

TEST_F(TimeUpdate, VeskGeometryFollowsTheActiveTime) {
  struct Case {
    bool coords_only;
    int triangles[3];  // per step
  };
  for (const Case& c : {Case{true, {2, 2, 2}}, Case{false, {1, 3, 2}}}) {
    SCOPED_TRACE(c.coords_only);
    StepDataset d;
    d.coords_only = c.coords_only;
    d.type_word = "vesk";
    for (int st = 0; st < 3; ++st)
      d.geometry_files.push_back(write_vesk(vesk_strip(c.triangles[st], kShift * static_cast<float>(st)), WriteOptions{}));
    d.times = {0.0f, 1.0f, 2.0f};
    write_step_dataset(dir_, d);
    ServerSession s;
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(open_step_dataset(s, dir_));
    BuiltParts b = create_parts(s, {1});
    ASSERT_EQ(b.status, 0);
    ASSERT_EQ(b.clients.size(), 1u);
    for (int st : {2, 1, 0}) {
      SCOPED_TRACE(st);
      update(s, static_cast<float>(st));
      Download g = loadp_many(s, b.clients, {3});
      ASSERT_EQ(g.polys.size(), 1u);
      const int n = c.triangles[st];
      EXPECT_EQ(g.polys[0], n);
      ASSERT_GE(g.parts[0].x.size(), static_cast<size_t>(n + 2));
      EXPECT_FLOAT_EQ(g.parts[0].x.back(), static_cast<float>((n + 1) / 2) + ((n + 1) % 2 ? 0.5f : 0.0f) + kShift * static_cast<float>(st))
          << "last node of the strip";
    }
    EXPECT_EQ(s.stderr_text().find("changing model and/or measured geometry"), std::string::npos);
    s.command("Exit");
    EXPECT_EQ(s.wait_exit(), 0);
  }
}
