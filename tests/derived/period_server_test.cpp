// "periodicity" and "check match" through the real server on a generated two-step case dataset
// whose geometry moves at step 1 (coordinates only, or the whole geometry): rotation copies with their downloaded positions and values,
// the repeated definition, the copies following the member over "active time" and "update
// result", the member's deletion, and the match file found under the data path.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fieldcase.h"
#include "geomsession.h"
#include "stepcase.h"

using namespace corvexa_test;

namespace {

constexpr int SCALAR_SLOT = 1, VECTOR_SLOT = 2;

// The blade triangle, moved along x by `shift`.
GeomModel blade(float shift) {
  GeomModel m;
  for (float v : {1.0f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f}) m.xyz.push_back(v);
  for (size_t i = 0; i < m.xyz.size(); i += 3) m.xyz[i] += shift;
  GeomPart p;
  p.label = 1;
  p.desc = "blade";
  p.sections = {ElemSection{"tria3", 3, {1}, {1, 2, 3}}};
  m.parts = {p};
  return m;
}

VarFile values(int components, float first) {
  VarFile v;
  for (int i = 1; i <= 3; ++i)
    for (int c = 0; c < components; ++c) v.all_nodes.push_back(c == 0 ? first + static_cast<float>(i) : 0.0f);
  v.components = components;
  return v;
}

std::vector<int> periodicity(ServerSession& s, int member, int N, float step, int first_id) {
  s.command("periodicity");
  s.send_int(0);
  s.send_int(N);
  s.send_int(1);
  s.send_int(1);
  s.send_ints({member});
  for (float v : {0.0f, 0.0f, 0.0f, step, 0.0f, 0.0f, 0.0f}) s.send_float(v);
  s.send_floats({1, 0, 0});
  s.send_floats({0, 1, 0});
  s.send_floats({0, 0, 1});
  s.send_ints({0, 0, 0, 0, 0, 0, 0});
  std::vector<int> ids;
  for (int k = 1; k < N; ++k) ids.push_back(first_id + k - 1);
  s.send_int(N - 1);
  s.send_ints(ids);
  std::vector<int> replies;
  for (int k = 0; k < N; ++k) replies.push_back(s.recv_int());
  return replies;
}

// First node of a part as downloaded.
std::vector<float> first_node(ServerSession& s, int part) {
  Download d = loadp_many(s, {part}, {3});
  if (d.parts.empty() || d.parts[0].x.empty()) return {};
  return {d.parts[0].x[0], d.parts[0].y[0], d.parts[0].z[0]};
}

void expect_near(const std::vector<float>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << "component " << i;
}

class PeriodicServer : public ::testing::TestWithParam<bool> {};

// Coordinates only (the copies' nodes moved) or whole geometry changing (the copies remade).
TEST_P(PeriodicServer, RotationCopiesFollowTheMemberOverTime) {
  const std::string dir = make_temp_dir("periodic");
  StepDataset d;
  d.coords_only = GetParam();
  d.geometry = {blade(0.0f), blade(1.0f)};
  d.scalar = {values(1, 10.0f), values(1, 20.0f)};
  d.vector = {values(3, 0.0f), values(3, 0.0f)};  // (i, 0, 0) at node i
  d.times = {0.0f, 1.0f};
  write_step_dataset(dir, d);
  write_file(dir + "/blade.per", "rotation 30.0\n1 2\n");

  ServerSession s;
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(open_step_dataset(s, dir));
  BuiltParts b = create_parts(s, {1});
  ASSERT_EQ(b.clients.size(), 1u);
  const int member = b.clients[0];
  ASSERT_EQ(field_activate(s, SCALAR_SLOT, "scalar per node"), 0);
  ASSERT_EQ(field_activate(s, VECTOR_SLOT, "vector per node"), 0);

  EXPECT_EQ(periodicity(s, member, 12, 30.0f, 101), std::vector<int>(12, 0));
  const double pi = 3.141592653589793;
  for (int k : {1, 3, 11}) {
    SCOPED_TRACE(k);
    const double a = k * pi / 6;
    expect_near(first_node(s, 100 + k), {std::cos(a), std::sin(a), 0.0});
    std::vector<float> v = field_node_values(s, 100 + k, VECTOR_SLOT, true);
    ASSERT_EQ(v.size(), 12u);  // entry 0, then nodes 1-3
    expect_near({v[6], v[7], v[8]}, {2 * std::cos(a), 2 * std::sin(a), 0.0});
    EXPECT_EQ(field_node_values(s, 100 + k, SCALAR_SLOT, false), (std::vector<float>{0, 11, 12, 13}));
  }
  std::vector<int> again(12, 2);
  again[0] = 0;
  EXPECT_EQ(periodicity(s, member, 12, 30.0f, 101), again);

  // the member moves by 1 along x at step 1: every copy moves with it
  set_active_time(s, 1.0f);
  s.command("update result");
  expect_near(first_node(s, member), {2.0, 0.0, 0.0});
  expect_near(first_node(s, 103), {0.0, 2.0, 0.0});
  expect_near(first_node(s, 101), {2 * std::cos(pi / 6), 2 * std::sin(pi / 6), 0.0});
  EXPECT_EQ(field_node_values(s, 101, SCALAR_SLOT, false), (std::vector<float>{0, 21, 22, 23}));
  std::vector<float> v = field_node_values(s, 101, VECTOR_SLOT, true);
  ASSERT_EQ(v.size(), 12u);
  expect_near({v[9], v[10], v[11]}, {3 * std::cos(pi / 6), 3 * std::sin(pi / 6), 0.0});

  // once the member is deleted its copies stay where they were
  s.command("delete");
  s.send_int(member);
  set_active_time(s, 0.0f);
  s.command("update result");
  expect_near(first_node(s, 103), {0.0, 2.0, 0.0});

  // the match file, named relative to the data path
  s.command("check match");
  s.send_string("blade.per");
  s.send_int(1);
  for (int k = 0; k < 4; ++k) s.send_float(0.0f);
  std::vector<int> flags;
  for (int k = 0; k < 5; ++k) flags.push_back(s.recv_int());
  std::vector<float> steps;
  for (int k = 0; k < 4; ++k) steps.push_back(s.recv_float());
  EXPECT_EQ(flags, (std::vector<int>{0, 0, 0, 0, 1}));
  EXPECT_EQ(steps, (std::vector<float>{0, 0, 0, 30}));

  // a frame of one instance sends nothing: the next command is answered
  s.command("periodicity");
  for (int v : {0, 1, 1, 1}) s.send_int(v);
  s.send_ints({103});
  EXPECT_EQ(periodicity(s, 103, 2, 90.0f, 300), (std::vector<int>{0, 0}));
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0) << s.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(Geometry, PeriodicServer, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "CoordsOnly" : "Changing"; });

}  // namespace
