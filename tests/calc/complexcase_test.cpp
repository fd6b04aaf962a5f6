// The complex commands through the real server on a generated two-step case dataset: values of
// the results, their class and frequency in the variable lists, refusals and redefinition.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/fieldcase.h"
#include "support/harness.h"

using namespace corvexa_test;

namespace {

// One command: parts, the int inputs and an optional float, the name and the target.
std::vector<int> send_command(ServerSession& s, const char* cmd, const std::vector<int>& parts,
                              const std::vector<int>& ints, const float* value, const std::string& name,
                              int target) {
  s.command(cmd);
  s.send_int(static_cast<int>(parts.size()));
  // The reply to the part count is read before the part list is sent. The same order applies
  // below: all inputs go out before the second reply is awaited.
  std::vector<int> replies{s.recv_int()};
  s.send_ints(parts);
  for (int v : ints) s.send_int(v);
  if (value) s.send_float(*value);
  s.send_int(name.empty() ? 0 : 1);
  if (!name.empty()) s.send_string(name);
  s.send_int(target);
  replies.push_back(s.recv_int());
  // After a refusal no third reply comes, so waiting for one would block or take the answer of a
  // later command.
  if (replies.back() == 1) replies.push_back(s.recv_int());
  return replies;
}

const std::vector<int> Done = {1, 1, 1};
const std::vector<int> Refused = {1, -1};

// Each test gets its own dataset and server process, with the six source variables already
// activated.
class ComplexCase : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("complexcase");
    write_field_dataset(dir_);
    ServerOptions o;
    o.workdir = dir_;
    s_ = std::make_unique<ServerSession>(o);
    ASSERT_TRUE(s_->start());
    ASSERT_TRUE(open_field_dataset(*s_, dir_)) << s_->stderr_text();
    // The slots are looked up once and kept by name. A variable that a test wants to use as a
    // source has to be in this list.
    for (const char* n : {"zs", "zv", "ze", "rn", "re", "rho"}) {
      slots_[n] = field_slot(dir_, n);
      ASSERT_EQ(field_activate(*s_, slots_[n], field_var(n).type_ref), 0) << n;
    }
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped early, so the session may be absent or broken. A live
    // one must end with exit code 0.
    if (s_ && s_->ok()) {
      s_->command("Exit");
      EXPECT_EQ(s_->wait_exit(), 0);
    }
  }
  // Indexing the map adds a 0 for an unknown name, so pass only names from the list in SetUp.
  int slot(const char* n) { return slots_[n]; }
  // For commands with one source and no float, applied to both parts. A target of -1 makes a new
  // variable.
  std::vector<int> single(const char* cmd, const char* source, const char* name, int target = -1) {
    return send_command(*s_, cmd, {1, 2}, {slot(source)}, nullptr, name, target);
  }
  std::string dir_;
  std::map<std::string, int> slots_;
  std::unique_ptr<ServerSession> s_;
};

TEST_F(ComplexCase, ResultsOfTheSevenCommands) {
  ServerSession& s = *s_;
  EXPECT_EQ(single("compute modulus", "zs", "mod"), Done) << s.stderr_text();
  EXPECT_EQ(single("compute modulus", "zv", "vmod"), Done);
  EXPECT_EQ(single("compute argument", "zs", "arg"), Done);
  EXPECT_EQ(single("compute real", "zs", "re_zs"), Done);
  EXPECT_EQ(single("compute imag", "zs", "im_zs"), Done);
  EXPECT_EQ(single("compute conjugate", "zs", "conj"), Done);
  // A named constant is needed because send_command takes the optional float by pointer, with null
  // meaning none.
  const float angle = 90.0f;
  EXPECT_EQ(send_command(s, "compute transient_response", {1, 2}, {slot("zs")}, &angle, "resp", -1), Done);
  const float freq = 50.0f;
  EXPECT_EQ(send_command(s, "compute complex", {1, 2}, {slot("rn"), slot("rho")}, &freq, "made", -1), Done);
  EXPECT_EQ(send_command(s, "compute complex", {1, 2}, {slot("rn"), slot("re")}, &freq, "", -1), Refused)
      << "inputs at two locations";
  EXPECT_EQ(single("compute real", "rn", ""), Refused) << "not complex";
  EXPECT_EQ(single("compute conjugate", "zs", "", slot("rn")), Refused) << "a real target";

  // The list is read once, after the last command, and its slots serve for both steps.
  std::vector<FieldEntry> all = field_results(s);
  // Returns a copy. An unknown name gives slot -1 instead of a stray entry.
  auto entry = [&](const std::string& n) {
    for (const FieldEntry& e : all)
      if (e.name == n) return e;
    FieldEntry none;
    none.slot = -1;
    return none;
  };
  EXPECT_EQ(entry("vmod").cls, 1) << "listed among the vectors";
  EXPECT_FALSE(entry("vmod").complex);
  EXPECT_TRUE(entry("conj").complex);
  EXPECT_EQ(entry("conj").cls, 0);
  EXPECT_TRUE(entry("made").complex);
  EXPECT_FLOAT_EQ(entry("made").freq, kFieldFrequency);
  EXPECT_EQ(entry("mod").origin, entry("arg").origin);
  // Step 0 is read as it stands, and later steps are reached through field_update. Source values
  // grow by the factor f = step + 1, so the modulus of zs is 5 and then 10, while its argument
  // stays at 53.13 degrees because both parts scale alike.
  for (int step = 0; step < kFieldSteps; ++step) {
    SCOPED_TRACE(step);
    if (step > 0) field_update(s, 1.0f);
    const float f = static_cast<float>(step + 1);
    for (int part : {kFieldHexa, kFieldQuad}) {
      std::vector<float> mod = field_node_values(s, part, entry("mod").slot, false);
      ASSERT_GE(mod.size(), 2u);
      // Index 0 is skipped because node values start at index 1.
      for (size_t n = 1; n < mod.size(); ++n) EXPECT_FLOAT_EQ(mod[n], 5.0f * f) << n;
    }
    EXPECT_NEAR(field_node_values(s, kFieldHexa, entry("arg").slot, false)[3], 53.1301f, 1e-4f);
    EXPECT_NEAR(field_node_values(s, kFieldQuad, entry("resp").slot, false)[2], -4.0f * f, 1e-5f);
    EXPECT_FLOAT_EQ(field_node_values(s, kFieldHexa, entry("re_zs").slot, false)[1], 3.0f * f);
    EXPECT_FLOAT_EQ(field_node_values(s, kFieldHexa, entry("im_zs").slot, false)[1], 4.0f * f);
    std::vector<float> vmod = field_node_values(s, kFieldHexa, entry("vmod").slot, true);
    ASSERT_GE(vmod.size(), 6u);
    // Vectors hold three floats per node, so node 1 occupies indices 3 to 5.
    EXPECT_FLOAT_EQ(vmod[3], 5.0f * f);
    EXPECT_FLOAT_EQ(vmod[4], f);
    EXPECT_FLOAT_EQ(vmod[5], f);
    std::vector<float> im;
    // The imaginary values come back through the last argument. Its size is checked before use,
    // since a real download would leave nothing to index.
    std::vector<float> re = field_node_values(s, kFieldHexa, entry("conj").slot, false, &im);
    ASSERT_GE(im.size(), 2u) << "a complex download";
    EXPECT_FLOAT_EQ(re[1], 3.0f * f);
    EXPECT_FLOAT_EQ(im[1], -4.0f * f);
    re = field_node_values(s, kFieldQuad, entry("made").slot, false, &im);
    ASSERT_GE(im.size(), 2u);
    // Real part from rn, 7 * f, and imaginary part from rho, f.
    EXPECT_FLOAT_EQ(re[1], 7.0f * f);
    EXPECT_FLOAT_EQ(im[1], f);
  }
  ASSERT_TRUE(s.ok());
}

// Redefining the slot from real to imaginary leaves the 3 of the first step in place. The update
// then evaluates the new definition at the second step, giving 4 * 2 = 8.
TEST_F(ComplexCase, AnExistingTargetFollowsAtTheNextUpdate) {
  ServerSession& s = *s_;
  EXPECT_EQ(single("compute real", "zs", "part"), Done);
  const int v = field_result(s, "part").slot;
  ASSERT_GT(v, 0);
  EXPECT_EQ(single("compute imag", "zs", "", v), Done);
  EXPECT_FLOAT_EQ(field_node_values(s, kFieldHexa, v, false)[1], 3.0f) << "only redefined";
  field_update(s, 1.0f);
  EXPECT_FLOAT_EQ(field_node_values(s, kFieldHexa, v, false)[1], 8.0f);
  // The per-element complex scalar gives per-element results.
  EXPECT_EQ(single("compute modulus", "ze", "emod"), Done);
  FieldEntry e = field_result(s, "emod");
  EXPECT_EQ(e.vref, 1);
  ASSERT_TRUE(s.ok());
}

}  // namespace
