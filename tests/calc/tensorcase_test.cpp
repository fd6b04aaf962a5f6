// The tensor commands through the real server on a generated two-step case dataset: answers,
// values of the results at both steps, refusals and redefinition.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/fieldcase.h"
#include "support/harness.h"

using namespace corvexa_test;

namespace {

// One command: parts, the input list, an optional name and the target; the replies after it.
std::vector<int> send_list_command(ServerSession& s, const char* cmd, const std::vector<int>& parts,
                                   const std::vector<int>& list, const std::string& name, int target) {
  s.command(cmd);
  s.send_int(static_cast<int>(parts.size()));
  std::vector<int> replies{s.recv_int()};
  s.send_ints(parts);
  s.send_ints(list);
  s.send_int(name.empty() ? 0 : 1);
  if (!name.empty()) s.send_string(name);
  s.send_int(target);
  replies.push_back(s.recv_int());
  if (replies.back() == 1) replies.push_back(s.recv_int());
  return replies;
}

const std::vector<int> Done = {1, 1, 1};
const std::vector<int> Refused = {1, -1};

class TensorCase : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("tensorcase");
    write_field_dataset(dir_);
    for (const FieldVar& v : field_vars()) slots_.push_back(field_slot(dir_, v.name));
    ServerOptions o;
    o.workdir = dir_;
    s_ = std::make_unique<ServerSession>(o);
    ASSERT_TRUE(s_->start());
    ASSERT_TRUE(open_field_dataset(*s_, dir_)) << s_->stderr_text();
    for (const char* n : {"ts", "c11", "c22", "c33", "c12", "c13", "c23"})
      ASSERT_EQ(field_activate(*s_, slot(n), field_var(n).type_ref), 0) << n;
  }
  void TearDown() override {
    if (s_ && s_->ok()) {
      s_->command("Exit");
      EXPECT_EQ(s_->wait_exit(), 0);
    }
  }
  int slot(const char* name) {
    const std::vector<FieldVar>& all = field_vars();
    for (size_t i = 0; i < all.size(); ++i)
      if (std::string(all[i].name) == name) return slots_[i];
    return -1;
  }
  // The slot of a computed result, by its name.
  int named(const char* name) { return field_result(*s_, name).slot; }
  float at_node(int v, int part = kFieldHexa, int node = 1, bool vector = false, int comp = 0) {
    std::vector<float> x = field_node_values(*s_, part, v, vector);
    size_t k = vector ? 3 * static_cast<size_t>(node) + comp : static_cast<size_t>(node);
    return k < x.size() ? x[k] : NAN;
  }
  std::string dir_;
  std::vector<int> slots_;
  std::unique_ptr<ServerSession> s_;
};

TEST_F(TensorCase, ValuesAtBothSteps) {
  ServerSession& s = *s_;
  const int ts = slot("ts");
  ASSERT_GT(ts, 0);
  EXPECT_EQ(send_list_command(s, "compute von mises", {1, 2}, {ts}, "vm", -1), Done) << s.stderr_text();
  const int vm = named("vm");
  EXPECT_EQ(send_list_command(s, "compute tresca", {1, 2}, {ts}, "tr", -1), Done);
  const int tr = named("tr");
  std::vector<int> comps = {slot("c11"), slot("c22"), slot("c33"), slot("c12"), slot("c13"), slot("c23")};
  EXPECT_EQ(send_list_command(s, "compute determinant", {1, 2}, comps, "det", -1), Done);
  const int det = named("det");
  EXPECT_EQ(send_list_command(s, "compute tensor", {1, 2}, comps, "made", -1), Done);
  const int made = named("made");
  EXPECT_EQ(send_list_command(s, "compute von mises", {1}, {made}, "", -1), Refused) << "no component count";
  EXPECT_EQ(send_list_command(s, "compute von mises", {1, 2}, comps, "vmc", -1), Done) << "its six scalars";
  const int vmc = named("vmc");
  EXPECT_EQ(send_list_command(s, "compute eigenvalue", {1, 2}, {made, 1}, "e1", -1), Done);
  const int e1 = named("e1");
  EXPECT_EQ(send_list_command(s, "compute eigenvector", {1, 2}, {ts, 1}, "ev1", -1), Done);
  const int ev1 = named("ev1");
  EXPECT_EQ(send_list_command(s, "compute tensor component", {2}, {made, 2, 1}, "t12", -1), Done);
  const int t12 = named("t12");
  for (int step = 0; step < kFieldSteps; ++step) {
    SCOPED_TRACE(step);
    if (step > 0) field_update(s, static_cast<float>(step));
    const float f = static_cast<float>(step + 1);
    for (int part : {kFieldHexa, kFieldQuad}) {
      EXPECT_NEAR(at_node(vm, part), 17.3205f * f, 1e-3f * f);
      EXPECT_NEAR(at_node(tr, part), 20.0f * f, 1e-4f * f);
    }
    // det of (2 f, 3, 4, 1, 0, 0): 24 f - 4
    EXPECT_NEAR(at_node(det, kFieldQuad, 3), 24.0f * f - 4.0f, 1e-4f);
    // eigenvalues of [[2f, 1, 0], [1, 3, 0], [0, 0, 4]]: the largest
    const double a = 2.0 * f, lam = std::max(4.0, 0.5 * (a + 3 + std::sqrt((a - 3) * (a - 3) + 4)));
    EXPECT_NEAR(at_node(e1, kFieldHexa, 5), lam, 1e-4);
    // pure shear in x-y: the largest eigenvalue's axis is (1, 1, 0) / sqrt 2, up to its sign
    EXPECT_NEAR(std::fabs(at_node(ev1, kFieldHexa, 2, true, 0)), std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(at_node(ev1, kFieldHexa, 2, true, 2), 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(at_node(t12, kFieldQuad, 1), 1.0f);
    // von Mises of (2f, 3, 4, 1, 0, 0): sqrt(I1^2 - 3 I2)
    const double i1 = a + 7, i2 = a * 3 + 12 + 4 * a - 1;
    EXPECT_NEAR(at_node(vmc, kFieldHexa, 6), std::sqrt(i1 * i1 - 3 * i2), 1e-4);
  }
  ASSERT_TRUE(s.ok());
}

TEST_F(TensorCase, AnswersOfTheChecks) {
  ServerSession& s = *s_;
  const int ts = slot("ts"), c11 = slot("c11"), vel = slot("vel");
  // An inactive symmetric tensor, an entry of 0, a vector entry.
  EXPECT_EQ(send_list_command(s, "compute von mises", {1}, {slot("rn")}, "", -1), Refused) << "inactive scalar";
  EXPECT_EQ(send_list_command(s, "compute von mises", {1}, {c11, 0, -1, -1, -1, -1}, "", -1), Refused);
  EXPECT_EQ(send_list_command(s, "compute von mises", {1}, {vel, -1, -1, -1, -1, -1}, "", -1), Refused);
  EXPECT_EQ(send_list_command(s, "compute von mises", {1}, {slot("te")}, "", -1), Refused) << "inactive tensor";
  EXPECT_EQ(send_list_command(s, "compute tresca", {1}, {c11, -1, -1, -1, -1, -1}, "one", -1), Done);
  const int one = named("one");
  EXPECT_FLOAT_EQ(at_node(one, kFieldHexa, 4), 2.0f) << "|T11|";
  // All six entries -1: the time set cannot be composed.
  EXPECT_EQ(send_list_command(s, "compute tensor", {1}, {-1, -1, -1, -1, -1, -1}, "", -1), (std::vector<int>{1, 1, -1}));
  const std::string err = s.stderr_text();
  EXPECT_NE(err.find("Invalid (int) n_list = 0 number"), std::string::npos);
  EXPECT_NE(err.find("Composing variable time set"), std::string::npos);
  // A list longer than the command's buffer is drained and refused; the link stays in step.
  EXPECT_EQ(send_list_command(s, "compute eigenvalue", {1}, {ts, 1, 1, 1, 1, 1, 1, 1}, "", -1), Refused);
  EXPECT_EQ(send_list_command(s, "compute eigenvalue", {1}, {ts, 7}, "", -1), Refused) << "eigenvalue 7";
  // An existing target is only redefined; the values follow at the next update.
  EXPECT_EQ(send_list_command(s, "compute von mises", {1}, {c11, -1, -1, -1, -1, -1}, "", one), Done);
  EXPECT_FLOAT_EQ(at_node(one, kFieldHexa, 4), 2.0f);
  field_update(s, 1.0f);
  EXPECT_FLOAT_EQ(at_node(one, kFieldHexa, 4), 4.0f);
  ASSERT_TRUE(s.ok());
}

}  // namespace
