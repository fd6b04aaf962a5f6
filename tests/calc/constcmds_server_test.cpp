// The constant commands, "compute force", "compute flow rate" and the border integral through
// the real server on a unit square, a unit hexa8 cube and a bar: exact replies, the stored
// definitions read back with "load 1 constant" and "check nvc exists", and the per-element
// fields read back with the downloads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "casesession.h"
#include "fieldcase.h"
#include "harness.h"
#include "reducecase.h"
#include "model/vars.h"

using namespace corvexa_test;

namespace {

constexpr float kUndef = -1.2345e-10f;  // the undefined value the server starts with

// One reply of a constant command: the ints and floats in the order they came.
struct Reply {
  std::vector<float> words;
  bool operator==(const std::vector<float>& o) const { return words == o; }
};
std::ostream& operator<<(std::ostream& os, const Reply& r) {
  for (float w : r.words) os << w << ' ';
  return os;
}

class ConstCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("constcmds");
    write_reduce_dataset(dir_);
    ServerOptions o;
    o.allocation_limit_mb = 1024;  // a part count sizes nothing beyond the part table
    s_ = std::make_unique<ServerSession>(o);
    ASSERT_TRUE(s_->start());
    ASSERT_TRUE(open_reduce_dataset(*s_, dir_));
  }
  void TearDown() override {
    s_->command("Exit");
    EXPECT_EQ(s_->wait_exit(), 0);
  }

  void send_name(const std::string& name) {
    s_->send_int(name.empty() ? 0 : 1);
    if (!name.empty()) s_->send_string(name);
  }

  // Pattern form: n, 1, ids, then `inputs` sends the command's words; check: a check reply
  // comes after the inputs; name_after_check: the name comes after it.
  // announced: the part count sent, when it is not the number of ids.
  template <class Inputs>
  Reply pattern(const char* cmd, const std::vector<int>& ids, Inputs inputs, bool check, const std::string& name,
                int announced = -1) {
    ServerSession& s = *s_;
    Reply r;
    s.command(cmd);
    s.send_int(announced >= 0 ? announced : static_cast<int>(ids.size()));
    r.words.push_back(static_cast<float>(s.recv_int()));
    s.send_ints(ids);
    inputs();
    if (check) {
      r.words.push_back(static_cast<float>(s.recv_int()));
      if (r.words.back() != 1) return r;
    }
    send_name(name);
    r.words.push_back(s.recv_float());
    r.words.push_back(static_cast<float>(s.recv_int()));
    return r;
  }

  Reply measure(const char* cmd, const std::vector<int>& ids, const std::string& name = "", int target = -1,
                int announced = -1) {
    return pattern(cmd, ids, [&] { s_->send_int(target); }, false, name, announced);
  }
  Reply minmax(const char* cmd, const std::vector<int>& ids, int source, int selector, int comp,
               const std::string& name = "", int target = -1) {
    return pattern(
        cmd, ids,
        [&] {
          s_->send_int(source);
          s_->send_int(selector);
          s_->send_int(comp);
          s_->send_int(target);
        },
        false, name);
  }
  Reply flow(const std::vector<int>& ids, const std::vector<float>& normal, int vec, const std::string& name = "") {
    return pattern(
        "compute flow", ids,
        [&] {
          s_->send_int(-1);
          s_->send_floats(normal);
          s_->send_int(vec);
        },
        true, name);
  }
  Reply triple_comp(const char* cmd, const std::vector<int>& ids, const std::vector<float>& f, int comp, int source) {
    const bool moment = std::string(cmd) == "compute moment";
    return pattern(
        cmd, ids,
        [&] {
          s_->send_int(-1);
          if (moment)
            for (float x : f) s_->send_float(x);
          else
            s_->send_floats(f);
          s_->send_int(comp);
          s_->send_int(source);
        },
        true, "");
  }
  Reply mass_flux(const std::vector<int>& ids, int vel, int scalar, float dconst) {
    return pattern(
        "compute mass flux avg", ids,
        [&] {
          s_->send_int(-1);
          s_->send_floats({0, 0, 1});
          s_->send_int(vel);
          s_->send_int(scalar);
          s_->send_int(-1);
          s_->send_float(dconst);
        },
        true, "");
  }
  // List-first form: n, ids, 0 or 1, selector, source, [component], target, name, float, status.
  Reply list_first(const char* cmd, const std::vector<int>& ids, int selector, int source, int comp,
                   const std::string& name = "", int announced = -1) {
    ServerSession& s = *s_;
    Reply r;
    s.command(cmd);
    s.send_int(announced >= 0 ? announced : static_cast<int>(ids.size()));
    s.send_ints(ids);
    r.words.push_back(static_cast<float>(s.recv_int()));
    if (r.words.back() != 1) return r;
    s.send_int(selector);
    s.send_int(source);
    if (selector == 1) s.send_int(comp);
    s.send_int(-1);
    send_name(name);
    r.words.push_back(s.recv_float());
    r.words.push_back(static_cast<float>(s.recv_int()));
    return r;
  }
  // Name-first form of "compute norm_const".
  Reply norm_const(const std::vector<int>& ids, int pressure, int viscosity, float mu, int velocity,
                   const std::string& name = "") {
    ServerSession& s = *s_;
    Reply r;
    s.command("compute norm_const");
    s.send_int(static_cast<int>(ids.size()));
    send_name(name);
    s.send_int(-1);
    r.words.push_back(static_cast<float>(s.recv_int()));
    s.send_ints(ids);
    s.send_int(pressure);
    s.send_float(123.0f);  // not used
    s.send_int(viscosity);
    s.send_float(mu);
    s.send_int(velocity);
    r.words.push_back(static_cast<float>(s.recv_int()));
    if (r.words.back() != 1) return r;
    r.words.push_back(s.recv_float());
    r.words.push_back(static_cast<float>(s.recv_int()));
    return r;
  }

  // The constant of that name: its slot from "get results", then "load 1 constant".
  std::vector<float> load_constant(const std::string& name) {
    FieldEntry e = field_result(*s_, name);
    if (e.slot < 0) return {};
    s_->command("load 1 constant");
    s_->send_int(e.slot);
    int ok = s_->recv_int();
    if (ok != 1) return {static_cast<float>(ok)};
    return {1.0f, s_->recv_float()};
  }

  std::string dir_;
  std::unique_ptr<ServerSession> s_;
};

}  // namespace

TEST_F(ConstCommands, MeasuresOfParts) {
  struct Case {
    const char* cmd;
    std::vector<int> ids;
    float value;
  };
  const Case cases[] = {
      {"compute volume", {kReduceCube}, 1.0f},
      {"compute volume", {kReduceSquare}, 0.0f},
      {"compute area", {kReduceSquare}, 1.0f},
      {"compute area", {kReduceSquare, kReduceCube}, 1.0f},  // own faces only once one part has them
      {"compute length", {kReduceBar}, 2.0f},
      {"compute length", {kReduceBar, kReduceSquare}, 2.0f},
      {"compute volume", {77}, 0.0f},  // unknown ids are dropped: the empty sum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + std::to_string(c.ids[0]));
    EXPECT_EQ(measure(c.cmd, c.ids), (std::vector<float>{1, c.value, 1}));
  }
  // A named one keeps its definition and answers "load 1 constant", also after "update result".
  EXPECT_EQ(measure("compute volume", {kReduceCube}, "vol"), (std::vector<float>{1, 1, 1}));
  EXPECT_EQ(load_constant("vol"), (std::vector<float>{1, 1}));
  s_->command("update result");
  EXPECT_EQ(load_constant("vol"), (std::vector<float>{1, 1}));
  // An unnamed one keeps nothing.
  FieldEntry before = field_result(*s_, "vol");
  EXPECT_EQ(measure("compute area", {kReduceSquare}), (std::vector<float>{1, 1, 1}));
  s_->command("check nvc exists");
  s_->send_int(before.slot + 1);
  s_->send_int(0);
  EXPECT_EQ(s_->recv_int(), 0);
  EXPECT_EQ(s_->recv_int(), 0);
  // A redefinition runs no worker: the starting value.
  EXPECT_EQ(measure("compute volume", {kReduceCube}, "vol", before.slot), (std::vector<float>{1, 0, 1}));
  // A target that names no constant slot.
  EXPECT_EQ(measure("compute volume", {kReduceCube}, "bad", 300), (std::vector<float>{1, 0, -1}));
}

TEST_F(ConstCommands, MinimumMaximumMeanAndIntegrals) {
  EXPECT_EQ(minmax("compute min variable", {kReduceSquare}, RV_X, 0, 0), (std::vector<float>{1, 0, 1}));
  EXPECT_EQ(minmax("compute max variable", {kReduceSquare}, RV_X, 0, 0), (std::vector<float>{1, 1, 1}));
  EXPECT_EQ(minmax("compute max variable", {kReduceBar, kReduceSquare}, RV_X, 0, 0), (std::vector<float>{1, 2, 1}));
  EXPECT_EQ(minmax("compute max variable", {kReduceSquare}, RV_VY, 1, 3), (std::vector<float>{1, 3, 1}));
  // A source in no use, or a selector other than 0 and 1: the starting value and -1.
  EXPECT_EQ(minmax("compute min variable", {kReduceSquare}, 99, 0, 0), (std::vector<float>{1, kUndef, -1}));
  EXPECT_EQ(minmax("compute max variable", {kReduceSquare}, RV_X, 2, 0), (std::vector<float>{1, kUndef, -1}));
  // A redefinition sends the starting value.
  ASSERT_EQ(minmax("compute min variable", {kReduceSquare}, RV_X, 0, 0, "xmin"), (std::vector<float>{1, 0, 1}));
  const int xmin = field_result(*s_, "xmin").slot;
  EXPECT_EQ(minmax("compute min variable", {kReduceSquare}, RV_X, 0, 0, "xmin", xmin),
            (std::vector<float>{1, kUndef, 1}));

  EXPECT_EQ(list_first("spatial mean", {kReduceCube}, 0, RV_X, -1), (std::vector<float>{1, 0.5f, 1}));
  EXPECT_EQ(list_first("surface integral", {kReduceSquare}, 0, RV_X, -1), (std::vector<float>{1, 0.5f, 1}));
  EXPECT_EQ(list_first("volume integral", {kReduceCube}, 1, RV_W, 2), (std::vector<float>{1, 2, 1}));
  EXPECT_EQ(list_first("line integral", {kReduceBar}, 1, RV_VY, 3, "li"), (std::vector<float>{1, 6, 1}));
  EXPECT_EQ(load_constant("li"), (std::vector<float>{1, 6}));
  // No usable part: the single int 0, and the link stays in step.
  EXPECT_EQ(list_first("spatial mean", {77, -3}, 0, RV_X, -1), (std::vector<float>{0}));
  EXPECT_EQ(list_first("line integral", {kReduceBar}, 0, 99, -1), (std::vector<float>{1, 0, -1}));
  EXPECT_EQ(list_first("spatial mean", {kReduceCube}, 0, RV_X, -1), (std::vector<float>{1, 0.5f, 1}));
}

// Each part holds a single element: its one per-element value is the minimum and the maximum.
TEST_F(ConstCommands, PerElementExtremesOfOneElementParts) {
  for (int part : {kReduceSquare, kReduceCube, kReduceBar}) {
    SCOPED_TRACE(part);
    EXPECT_EQ(minmax("compute min variable", {part}, RV_PE, 0, 0), (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(minmax("compute max variable", {part}, RV_P2E, 0, 0), (std::vector<float>{1, 2, 1}));
  }
  EXPECT_EQ(minmax("compute max variable", {kReduceSquare}, RV_UXE, 1, 0), (std::vector<float>{1, 0.5f, 1}));
}

TEST_F(ConstCommands, FlowCoefficientMomentAndMassFlux) {
  EXPECT_EQ(flow({kReduceSquare}, {0, 0, 1}, RV_W), (std::vector<float>{1, 1, 2, 1}));
  EXPECT_EQ(flow({kReduceBar}, {0, 0, 1}, RV_VY), (std::vector<float>{1, 1, 6, 1}));
  EXPECT_EQ(flow({kReduceSquare}, {0, 0, 1}, 99), (std::vector<float>{1, -1})) << "refused at the check";
  EXPECT_EQ(flow({kReduceSquare}, {0, 0, 1}, RV_OFF), (std::vector<float>{1, -1})) << "an inactive vector";
  // A longer plane normal is drained and refused; a shorter one is padded with 0.
  EXPECT_EQ(flow({kReduceBar}, {0, 0, 1, 7}, RV_VY), (std::vector<float>{1, -1}));
  EXPECT_EQ(flow({kReduceSquare}, {0}, RV_W), (std::vector<float>{1, 1, 2, 1}));

  for (int comp = 0; comp < 3; ++comp) {
    const float moment[3] = {2, -2, 0};
    EXPECT_EQ(triple_comp("compute moment", {kReduceSquare}, {0, 0, 0}, comp, RV_FZ),
              (std::vector<float>{1, 1, moment[comp], 1}));
    const float coef[3] = {0, 0, 3};
    EXPECT_EQ(triple_comp("compute coef", {kReduceSquare}, {0, 0, 1}, comp, RV_S3),
              (std::vector<float>{1, 1, coef[comp], 1}));
  }
  // A component outside 0-2: the float 0 and -1, so the client stays in step.
  EXPECT_EQ(triple_comp("compute moment", {kReduceSquare}, {0, 0, 0}, 3, RV_FZ), (std::vector<float>{1, 1, 0, -1}));
  EXPECT_EQ(triple_comp("compute coef", {kReduceSquare}, {0, 0, 1}, -1, RV_S3), (std::vector<float>{1, 1, 0, -1}));

  EXPECT_EQ(mass_flux({kReduceSquare}, RV_W, RV_S3, 1.0f), (std::vector<float>{1, 1, 3, 1}));
  EXPECT_EQ(mass_flux({kReduceSquare}, RV_VT, RV_S3, 1.0f), (std::vector<float>{1, 1, 0, 1}));
  EXPECT_EQ(mass_flux({kReduceSquare}, RV_W, RV_S3, 0.0f), (std::vector<float>{1, -1}));
}

TEST_F(ConstCommands, ForceAndFlowRateFields) {
  ServerSession& s = *s_;
  const int first_new = RV_OFF + 1;
  // Force of the per-element pressure 1 on the square: (0, 0, 1) on its element.
  s.command("compute force");
  s.send_int(2);
  EXPECT_EQ(s.recv_int(), 1);
  s.send_ints({kReduceSquare, kReduceBar});
  EXPECT_EQ(s.recv_int(), 1);
  s.send_int(RV_PE);
  send_name("force");
  s.send_int(-1);
  EXPECT_EQ(s.recv_int(), 1);
  EXPECT_EQ(s.recv_int(), 1);
  const FieldEntry force = field_result(s, "force");
  EXPECT_EQ(force.slot, first_new);
  EXPECT_EQ(force.vref, PER_ELEM) << "as the pressure";
  // Read back in the server: the mean of its z over the square's one element, and of x.
  EXPECT_EQ(list_first("spatial mean", {kReduceSquare}, 1, force.slot, 2), (std::vector<float>{1, 1, 1}));
  EXPECT_EQ(list_first("spatial mean", {kReduceSquare}, 1, force.slot, 0), (std::vector<float>{1, 0, 1}));
  // The cube alone has no surface elements.
  s.command("compute force");
  s.send_int(1);
  EXPECT_EQ(s.recv_int(), 1);
  s.send_ints({kReduceCube});
  EXPECT_EQ(s.recv_int(), -1);

  // Flow rate of (0, 0, 2) through the square: 2 at every node.
  s.command("compute flow rate");
  s.send_int(1);
  EXPECT_EQ(s.recv_int(), 1);
  s.send_ints({kReduceSquare});
  s.send_int(RV_W);
  send_name("rate");
  s.send_int(-1);
  s.send_floats({0, 0, 1});
  EXPECT_EQ(s.recv_int(), 1);
  EXPECT_EQ(s.recv_int(), 1);
  const FieldEntry rate = field_result(s, "rate");
  EXPECT_EQ(rate.vref, PER_NODE);
  std::vector<float> r = field_node_values(s, kReduceSquare, rate.slot, false);
  ASSERT_EQ(r.size(), 5u);
  for (int n = 1; n <= 4; ++n) EXPECT_FLOAT_EQ(r[n], 2.0f);
  // The plane normal: a shorter array is padded with 0, a longer one drained and refused.
  for (const auto& [normal, reply] : {std::pair<std::vector<float>, int>{{0}, 1}, {{0, 0, 1, 5}, -1}}) {
    s.command("compute flow rate");
    s.send_int(1);
    EXPECT_EQ(s.recv_int(), 1);
    s.send_ints({kReduceSquare});
    s.send_int(RV_W);
    send_name("");
    s.send_int(-1);
    s.send_floats(normal);
    EXPECT_EQ(s.recv_int(), reply) << normal.size();
    if (reply == 1) {
      EXPECT_EQ(s.recv_int(), 1);
    }
  }
  // An inactive vector: refused after the name, the target and the plane normal.
  s.command("compute flow rate");
  s.send_int(1);
  EXPECT_EQ(s.recv_int(), 1);
  s.send_ints({kReduceSquare});
  s.send_int(RV_OFF);
  send_name("off");
  s.send_int(-1);
  s.send_floats({0, 0, 1});
  EXPECT_EQ(s.recv_int(), -1);
  EXPECT_EQ(measure("compute area", {kReduceSquare}), (std::vector<float>{1, 1, 1})) << "still in step";
}

// A part count above what the part table holds sizes nothing beyond it: the ids that came are
// used, in every list form.
TEST_F(ConstCommands, PartCountsPastThePartTableSizeNothing) {
  ServerSession& s = *s_;
  for (int n : {2147483647, 5001}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(measure("compute volume", {kReduceCube}, "", -1, n), (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(list_first("spatial mean", {kReduceCube}, 0, RV_X, -1, "", n), (std::vector<float>{1, 0.5f, 1}));

    s.command("compute force");
    s.send_int(n);
    ASSERT_EQ(s.recv_int(), 1);
    s.send_ints({kReduceSquare});
    ASSERT_EQ(s.recv_int(), 1);
    s.send_int(RV_PE);
    send_name("");
    s.send_int(-1);
    EXPECT_EQ(s.recv_int(), 1);
    EXPECT_EQ(s.recv_int(), 1);

    s.command("compute temporal mean");
    s.send_int(n);
    ASSERT_EQ(s.recv_int(), 1);
    s.send_ints({kReduceSquare});
    s.send_int(0);
    s.send_int(RV_X);
    ASSERT_EQ(s.recv_int(), 1);
    s.send_int(0);
    s.send_int(0);
    send_name("");
    s.send_int(-1);
    EXPECT_EQ(s.recv_int(), 1);
  }
  EXPECT_EQ(measure("compute area", {kReduceSquare}), (std::vector<float>{1, 1, 1})) << "still in step";
}

TEST_F(ConstCommands, BorderIntegralOfTheCube) {
  // p = 2 at rest: -2 x the six faces; u = (x, 0, 0) with p = 0: mu n.G.n over x = 0 and 1.
  EXPECT_EQ(norm_const({kReduceCube}, RV_P2, -1, 1.0f, RV_U0, "nc"), (std::vector<float>{1, 1, -12, 1}));
  EXPECT_EQ(load_constant("nc"), (std::vector<float>{1, -12}));
  s_->command("update result");
  EXPECT_EQ(load_constant("nc"), (std::vector<float>{1, -12}));
  EXPECT_EQ(norm_const({kReduceCube}, RV_ZERO, -1, 1.0f, RV_UX), (std::vector<float>{1, 1, 2, 1}));
  EXPECT_EQ(norm_const({kReduceCube}, RV_P2, -1, 0.0f, RV_UX), (std::vector<float>{1, 1, -12, 1}));
  // The square's border edges: -2 x its perimeter.
  EXPECT_EQ(norm_const({kReduceSquare}, RV_P2, -1, 1.0f, RV_U0), (std::vector<float>{1, 1, -8, 1}));
  EXPECT_EQ(norm_const({kReduceBar}, RV_P2, -1, 1.0f, RV_U0), (std::vector<float>{1, 1, 0, 1}));
  // A negative viscosity constant fails the worker.
  EXPECT_EQ(norm_const({kReduceCube}, RV_P2, -1, -1.0f, RV_U0), (std::vector<float>{1, 1, 0, -1}));
  // A pressure stored per element beside a per-node velocity is refused by the worker.
  EXPECT_EQ(norm_const({kReduceCube}, RV_P2E, -1, 1.0f, RV_U0), (std::vector<float>{1, 1, 0, -1}));
  // Sources not in use are refused at the check.
  EXPECT_EQ(norm_const({kReduceCube}, 99, -1, 1.0f, RV_U0), (std::vector<float>{1, -1}));
  EXPECT_EQ(measure("compute volume", {kReduceCube}), (std::vector<float>{1, 1, 1})) << "still in step";
}
