// The gas-dynamics commands, "compute plot3d scalar" and the standard-function placeholders
// through the real server on a generated two-step case dataset.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/fieldcase.h"
#include "support/harness.h"

using namespace corvexa_test;

namespace {


// The same reply patterns as for the in-process commands: part count, input check, computation.
const std::vector<int> Done = {1, 1, 1};
const std::vector<int> Refused = {1, -1};

// Each test gets its own dataset directory and server process. The helpers send one command each
// through command(), which returns the replies in order, and values are then fetched by the slot
// that field_result finds for a name. A helper must send exactly what its command reads, or both
// ends wait on each other.
class GasCase : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("gascase");
    write_field_dataset(dir_);
    ServerOptions o;
    o.workdir = dir_;
    s_ = std::make_unique<ServerSession>(o);
    ASSERT_TRUE(s_->start());
    ASSERT_TRUE(open_field_dataset(*s_, dir_)) << s_->stderr_text();
    // These are activated because the commands refuse inactive inputs; slots_ keeps the number of
    // each for slot().
    for (const char* n : {"rho", "energy", "vel", "rho2", "vel2", "pres", "energy_e", "gamma_e", "rho0"}) {
      slots_[n] = field_slot(dir_, n);
      ASSERT_EQ(field_activate(*s_, slots_[n], field_var(n).type_ref), 0) << n;
    }
    slots_["rn"] = field_slot(dir_, "rn");  // stays inactive
  }
  void TearDown() override {
    // Exit is sent only to a session that is still healthy, and the server must then end with
    // status 0. After a failed start there is nothing to shut down.
    if (s_ && s_->ok()) {
      s_->command("Exit");
      EXPECT_EQ(s_->wait_exit(), 0);
    }
  }
  int slot(const char* n) { return slots_[n]; }
  // The exchange of a pattern command whose inputs `send` writes.
  template <class Send>
  std::vector<int> command(const char* cmd, const std::vector<int>& parts, Send&& send, const std::string& name,
                           int target = -1, int code = 0) {
    // Unlike the in-process run(), this talks in step with the server: the reply to the part count
    // is read before the part numbers go out.
    ServerSession& s = *s_;
    s.command(cmd);
    // A function code goes ahead of the part count. Zero means the command takes none, so a
    // function numbered 0 cannot be asked for this way.
    if (code) s.send_int(code);
    s.send_int(static_cast<int>(parts.size()));
    std::vector<int> replies{s.recv_int()};
    s.send_ints(parts);
    send(s);
    s.send_int(name.empty() ? 0 : 1);
    if (!name.empty()) s.send_string(name);
    s.send_int(target);
    replies.push_back(s.recv_int());
    // The third reply exists only when the check passed; reading it after a refusal would wait for
    // something that is not sent.
    if (replies.back() == 1) replies.push_back(s.recv_int());
    return replies;
  }
  std::vector<int> pressure(int rho, int e, int g, float gc, float dc, const std::string& name, int target = -1) {
    return command("compute pressure", {1, 2}, [&](ServerSession& s) {
      for (int x : {rho, e, g, slot("vel")}) s.send_int(x);
      s.send_float(gc);
      s.send_float(dc);
    }, name, target);
  }
  std::vector<int> temp(float gas, const std::string& name, int target = -1) {
    return command("compute temp", {1, 2}, [&](ServerSession& s) {
      // The -1 makes the ratio come from the constant 1.4 sent next, and the final 0 is a density
      // constant that the density field makes irrelevant.
      for (int x : {slot("rho"), slot("energy"), -1, slot("vel")}) s.send_int(x);
      s.send_float(1.4f);
      s.send_float(gas);
      s.send_float(0.0f);
    }, name, target);
  }
  std::vector<int> kinenergy(int rho, const std::string& name, int target = -1) {
    return command("compute kinenergy", {1, 2}, [&](ServerSession& s) {
      s.send_int(rho);
      s.send_float(0.0f);
      s.send_int(slot("vel2"));
    }, name, target);
  }
  std::vector<int> tpressure(int rho, const std::string& name, int target = -1) {
    return command("compute tpressure", {1, 2}, [&](ServerSession& s) {
      s.send_int(slot("pres"));
      s.send_float(0.0f);
      s.send_int(rho);
      s.send_float(0.0f);
      s.send_int(slot("vel2"));
    }, name, target);
  }
  std::vector<int> plot3d(int code, int rho, const std::string& name, int target = -1) {
    return command("compute plot3d scalar", {1, 2}, [&](ServerSession& s) {
      // The vector goes first here and the density third, unlike in the pressure command, where
      // the density leads and the vector is last.
      for (int x : {slot("vel2"), slot("energy"), rho, -1}) s.send_int(x);
      for (float f : {1.4f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f}) s.send_float(f);
    }, name, target, code);
  }
  float node1(int v, int part = kFieldHexa) {
    std::vector<float> x = field_node_values(*s_, part, v, false);
    // Index 1 is the first node. When the part has no values for the variable, -12345 comes back
    // instead of reading past the end.
    return x.size() > 1 ? x[1] : -12345.0f;
  }
  int check(const std::vector<std::string>& names) {
    s_->command("check_plot3d_standard_functions");
    // No count is sent ahead of the names, so callers must give the number the server expects; the
    // tests here pass four.
    for (const std::string& n : names) s_->send_string(n);
    return s_->recv_int();
  }
  std::string dir_;
  std::map<std::string, int> slots_;
  std::unique_ptr<ServerSession> s_;
};

TEST_F(GasCase, ValuesAtBothStepsAndRefusals) {
  ServerSession& s = *s_;
  EXPECT_EQ(pressure(slot("rho"), slot("energy"), -1, 1.4f, 0.0f, "p"), Done) << s.stderr_text();
  EXPECT_EQ(temp(0.4f, "T"), Done);
  EXPECT_EQ(kinenergy(slot("rho2"), "ke"), Done);
  EXPECT_EQ(tpressure(slot("rho2"), "p0"), Done);
  EXPECT_EQ(plot3d(50, slot("rho2"), "dyn"), Done);
  // The slots are looked up once and reused after the step change, so the variables must keep them
  // when they are re-evaluated.
  const int p = field_result(s, "p").slot, t = field_result(s, "T").slot, ke = field_result(s, "ke").slot,
            p0 = field_result(s, "p0").slot, dyn = field_result(s, "dyn").slot;
  for (int step = 0; step < kFieldSteps; ++step) {
    SCOPED_TRACE(step);
    // No command is repeated for the second step: moving the time must itself bring the computed
    // variables up to date.
    if (step > 0) field_update(s, 1.0f);
    const float f = static_cast<float>(step + 1);
    for (int part : {kFieldHexa, kFieldQuad}) {
      // At the second step f is 2, so the pressure is 0.4 * 2 * (5 - 0.5) = 3.6, the temperature
      // 4.5, the kinetic energy 100 and the total pressure 2 + 100 = 102.
      EXPECT_NEAR(node1(p, part), 0.4f * f * (2.5f * f - 0.5f), 1e-5f);
      EXPECT_NEAR(node1(t, part), 2.5f * f - 0.5f, 1e-5f);
      EXPECT_FLOAT_EQ(node1(ke, part), 25.0f * f * f);
      EXPECT_FLOAT_EQ(node1(p0, part), f + 25.0f * f * f);
      EXPECT_NEAR(node1(dyn, part), 25.0f * f * f, 1e-4f);
    }
  }
  // Refusals at the check.
  EXPECT_EQ(pressure(-1, slot("energy"), -1, 1.4f, 0.0f, ""), Refused) << "density constant 0";
  EXPECT_EQ(pressure(slot("rho"), slot("energy"), -1, 0.9f, 0.0f, ""), Refused) << "ratio constant 0.9";
  EXPECT_EQ(temp(0.0f, ""), Refused) << "R 0";
  EXPECT_EQ(kinenergy(slot("rn"), ""), Refused) << "inactive density";
  EXPECT_EQ(tpressure(slot("rn"), ""), Refused) << "inactive density";
  EXPECT_EQ(plot3d(99, slot("rho2"), ""), Refused) << "code 99";
  // Ratio 1 passes the command; the worker reports and writes nothing.
  EXPECT_EQ(pressure(slot("rho"), slot("energy"), -1, 1.0f, 0.0f, "p1"), Done);
  EXPECT_NE(s.stderr_text().find("Unphysical data, Ratio of Specific Heats <= 1."), std::string::npos);
  const float unwritten = node1(field_result(s, "p1").slot);
  // Both outcomes count as unwritten: zeros from storage that was set up, or the marker node1()
  // gives when no values arrive.
  EXPECT_TRUE(unwritten == 0.0f || unwritten == -12345.0f) << unwritten;
  // Locations: a per-element energy makes the result per element, a per-element ratio does not.
  EXPECT_EQ(pressure(slot("rho"), slot("energy_e"), -1, 1.4f, 0.0f, "pe"), Done);
  EXPECT_EQ(pressure(slot("rho"), slot("energy"), slot("gamma_e"), 0.0f, 0.0f, "pg"), Done);
  // In these replies 1 stands for per element and 4 for per node.
  EXPECT_EQ(field_result(s, "pe").vref, 1);
  EXPECT_EQ(field_result(s, "pg").vref, 4);
  ASSERT_TRUE(s.ok());
}

TEST_F(GasCase, AFailingPartStopsThePlot3dFunction) {
  ServerSession& s = *s_;
  // rho0 is 0 on the quad part, the second one processed (the larger hexa comes first).
  const size_t known = field_results(s).size();
  // The inputs pass the check, so the failure shows up in the third reply and not as a refusal.
  EXPECT_EQ(plot3d(50, slot("rho0"), "bad"), (std::vector<int>{1, 1, -1}));
  std::vector<FieldEntry> all = field_results(s);
  // The variable made for the function stays behind after the failure, so the list grows by one.
  ASSERT_EQ(all.size(), known + 1);
  int bad = -1;
  for (const FieldEntry& e : all)
    if (e.origin == 1) bad = e.slot;  // the only computed variable; it got no name either
  ASSERT_GT(bad, 0);
  EXPECT_NEAR(node1(bad, kFieldHexa), 12.5f, 1e-5f) << "the first part keeps its values";
  s.command("check nvc exists");
  s.send_int(bad);
  s.send_int(0);
  // Two replies belong to this query, and both have to be read before the session is used again.
  EXPECT_EQ(s.recv_int(), 0);
  EXPECT_EQ(s.recv_int(), 0);
  ASSERT_TRUE(s.ok());
}

TEST_F(GasCase, StandardFunctionPlaceholders) {
  ServerSession& s = *s_;
  // The last name, none, is accepted as a placeholder, while an unknown name in the second place
  // makes the next check fail.
  EXPECT_EQ(check({"rho", "energy", "vel", "none"}), 1);
  EXPECT_EQ(check({"rho", "nothing", "vel", "none"}), 0);
  EXPECT_EQ(check({"constant_value", "x", "vel", "none"}), 1) << "every scalar counts";
  EXPECT_EQ(check({"rn", "energy", "vel", "none"}), 1) << "an inactive variable counts";
  EXPECT_EQ(check({std::string(100, 'r'), "energy", "vel", "none"}), 0) << "a long name matches nothing";
  auto companions = [&](int cls) {
    int n = 0;
    // The whole condition is evaluated before the addition, so each match adds 1. Class 0 is
    // scalar and class 1 is vector.
    for (const FieldEntry& e : field_results(s)) n += e.origin == 2 && e.cls == cls;
    return n;
  };
  const size_t before = field_results(s).size();
  // The dataset already brings companions of its own, so the counts below are taken as differences
  // from these.
  const int scalars0 = companions(0), vectors0 = companions(1);  // those of the complex variables
  // The command sends no reply, so its effect is read from the variable list afterwards.
  auto extend = [&](int first, const std::vector<int>& list) {
    s.command("extend_plot3d_standard_functions");
    s.send_int(first);
    s.send_ints(list);
  };
  extend(9999, {slot("rho")});
  EXPECT_EQ(field_results(s).size(), before) << "a first number naming no variable adds nothing";
  extend(slot("rho"), {slot("rho"), slot("energy"), slot("vel")});
  std::vector<FieldEntry> all = field_results(s);
  // The 28 new placeholders are 26 scalars and 2 vectors.
  ASSERT_EQ(all.size(), before + 28);
  EXPECT_EQ(companions(0) - scalars0, 26);
  EXPECT_EQ(companions(1) - vectors0, 2);
  extend(slot("rho"), {slot("rho")});
  EXPECT_EQ(field_results(s).size(), before + 28) << "extending again adds nothing";
  extend(slot("rho"), {1, 2, 3, 4, 5});
  EXPECT_EQ(field_results(s).size(), before + 28) << "a list too long adds nothing";
  // Kinetic energy leaves a companion target one; pressure and the functions turn it.
  const int speed = field_result(s, "Speed").slot, pres = field_result(s, "Pres").slot,
            dynam = field_result(s, "PresDynam").slot;
  // The target is the placeholder's slot, and no name is sent with it.
  EXPECT_EQ(kinenergy(slot("rho2"), "", speed), Done);
  EXPECT_EQ(pressure(slot("rho"), slot("energy"), -1, 1.4f, 0.0f, "Pres", pres), Done);
  EXPECT_EQ(plot3d(50, slot("rho2"), "PresDynam", dynam), Done);
  all = field_results(s);
  for (const FieldEntry& e : all) {
    if (e.slot == pres || e.slot == dynam) {
      EXPECT_EQ(e.origin, 1) << e.name;
    }
    if (e.slot == speed) {
      EXPECT_EQ(e.origin, 2) << e.name;
    }
  }
  EXPECT_NEAR(node1(pres), 0.8f, 1e-6f) << "turned and computed at once";
  EXPECT_NEAR(node1(dynam), 25.0f, 1e-5f);
  // Contracting frees the remaining placeholders' slots.
  s.command("contract_plot3d_standard_functions");
  all = field_results(s);
  int left = 0;
  for (const FieldEntry& e : all) left += e.origin == 2;
  // No starting count is subtracted here, so the companions that were there before extending must
  // be gone too.
  EXPECT_EQ(left, 0);
  EXPECT_EQ(kinenergy(slot("rho2"), "fresh"), Done);
  EXPECT_LT(field_result(s, "fresh").slot, pres) << "takes a freed slot";
  // Names in use are skipped: "Mach", and the computed "Pres" and "PresDynam".
  EXPECT_EQ(kinenergy(slot("rho2"), "Mach"), Done);
  const size_t now = field_results(s).size();
  extend(slot("rho"), {slot("rho")});
  // Of the 28 names three are taken, Mach, Pres and PresDynam, which leaves 25 to add.
  EXPECT_EQ(field_results(s).size(), now + 25);
  EXPECT_EQ(field_result(s, "Speed").origin, 2) << "added again";
  ASSERT_TRUE(s.ok());
}

}  // namespace
