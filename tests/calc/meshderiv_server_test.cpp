// The mesh-derivative commands through the real server on a hexa block in a rotating flow: the
// viscosity and density arguments of the shear commands, a companion target of curl and
// vorticity, and offset values on the block's border, seen in the listed variables of a trace
// and their values along it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "support/stepcase.h"
#include "support/tracecase.h"

using namespace corvexa_test;

namespace {

class MeshCommandsOnData : public ::testing::Test {
 protected:
  void SetUp() override {
    TraceCase c;
    c.flow = Flow::Rotation;
    c.constant = true;
    dir_ = make_temp_dir("shearcmds");
    write_trace_case(dir_, c);
    ASSERT_TRUE(s_.start());
    clients_ = open_trace_case(s_, dir_, c, {TRACE_VEL, TRACE_TT, TRACE_XX});
    ASSERT_FALSE(clients_.empty());
  }
  // One calculator command on the block: ints, then floats, then ints, the name and the target;
  // every reply up to the last.
  // target_first: the target follows the ints, before the name.
  std::vector<int> calc(const char* cmd, const std::vector<int>& ints, const std::vector<float>& floats,
                        const std::vector<int>& ints_after, const std::string& name, int target = -1,
                        bool target_first = false) {
    std::vector<int> replies;
    s_.command(cmd);
    s_.send_int(1);
    replies.push_back(s_.recv_int());
    if (replies.back() != 1) return replies;
    s_.send_ints({clients_[0]});
    for (int v : ints) s_.send_int(v);
    for (float f : floats) s_.send_float(f);
    for (int v : ints_after) s_.send_int(v);
    if (target_first) s_.send_int(target);
    s_.send_int(1);
    s_.send_string(name);
    if (!target_first) s_.send_int(target);
    for (int k = 0; k < 2; ++k) {
      replies.push_back(s_.recv_int());
      if (replies.back() != 1) break;
    }
    return replies;
  }
  // A streamline from one point of the block: the listed vectors and scalars, and the one pass.
  TraceRecord trace(std::vector<int>* vectors, std::vector<int>* scalars = nullptr) {
    TraceRequestMsg r;
    r.seeds = {5.0f, 0.5f, 0.5f};
    r.start_times = {0.0f};
    r.parts = clients_;
    r.max_time = 0.05f;
    send_traces(s_, r);
    TraceHeader h = recv_trace_header(s_);
    if (vectors) *vectors = h.vectors;
    if (scalars) *scalars = h.scalars;
    StreamResult st = recv_streamlines(s_, static_cast<int>(h.scalars.size()), static_cast<int>(h.vectors.size()),
                                       true, 1);
    EXPECT_TRUE(st.ended);
    return st.passes.empty() ? TraceRecord{} : st.passes[0];
  }
  std::string dir_;
  ServerSession s_;
  std::vector<int> clients_;
};

const std::vector<int> DONE = {1, 1, 1}, REFUSED = {1, -1};

TEST_F(MeshCommandsOnData, MaxFluidShearDensityAndViscosity) {
  struct Case {
    const char* what;
    int density;
    float mu, density_const;
    std::vector<int> want;
  } cases[] = {
      {"constants", -1, 2.0f, 1.0f, DONE},
      {"density constant 0", -1, 2.0f, 0.0f, REFUSED},
      {"negative laminar viscosity", -1, -1.0f, 1.0f, REFUSED},
      {"a density variable stands for the constant", TRACE_XX, 2.0f, 0.0f, DONE},
      {"a density naming a constant", TRACE_CC, 2.0f, 1.0f, REFUSED},
  };
  int n = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(calc("compute max_fluid_shear", {TRACE_VEL, c.density, TRACE_TT, TRACE_XX}, {c.mu, c.density_const}, {},
                   "ms" + std::to_string(n++)),
              c.want)
        << c.what;
  }
}

TEST_F(MeshCommandsOnData, FluidShearViscosity) {
  // A per-element viscosity from the per-node x, listed after the dataset's scalars.
  ASSERT_EQ(calc("compute elem from node", {TRACE_XX}, {}, {}, "xe", -1, true), DONE);
  std::vector<int> scalars;
  trace(nullptr, &scalars);
  ASSERT_EQ(scalars.size(), 3u);
  const int per_element = scalars[2];
  ASSERT_GT(per_element, TRACE_CC);
  struct Case {
    const char* what;
    int viscosity;
    std::vector<int> want;
  } cases[] = {
      {"the constant alone", -1, DONE},
      {"a per-node viscosity", TRACE_XX, DONE},
      {"a per-element viscosity", per_element, DONE},
      {"a viscosity naming a constant", TRACE_CC, REFUSED},
  };
  int n = 0;
  for (const Case& c : cases)
    EXPECT_EQ(calc("compute fluidshear", {c.viscosity}, {2.0f}, {TRACE_VEL}, "ws" + std::to_string(n++)), c.want)
        << c.what;
}

TEST_F(MeshCommandsOnData, CurlLeavesACompanionTargetAndVorticityTurnsIt) {
  // The standard-function placeholders follow the dataset's variables (its constant and the
  // analysis time last); "Vorticity" is the last of the 28.
  s_.command("extend_plot3d_standard_functions");
  s_.send_int(TRACE_VEL);
  s_.send_ints({TRACE_VEL});
  const int vorticity = TRACE_CC + 1 + 28;
  std::vector<int> vectors;
  trace(&vectors);
  EXPECT_EQ(vectors, std::vector<int>{TRACE_VEL}) << "companions are not active";
  EXPECT_EQ(calc("compute curl", {TRACE_VEL}, {}, {}, "c", vorticity), DONE);
  trace(&vectors);
  EXPECT_EQ(vectors, std::vector<int>{TRACE_VEL}) << "curl takes the companion as it is";
  EXPECT_EQ(calc("compute vorticity", {TRACE_VEL}, {}, {}, "w", vorticity), DONE);
  TraceRecord p = trace(&vectors);
  ASSERT_EQ(vectors, (std::vector<int>{TRACE_VEL, vorticity})) << "vorticity turns it into a computed vector";
  ASSERT_GT(p.n, 1);
  ASSERT_EQ(p.vectors.size(), 2u);
  // The curl of (-y, x, 0) is (0, 0, 2), computed at once.
  for (int i = 0; i < p.n; ++i) {
    EXPECT_NEAR(p.vectors[1][3 * i], 0.0f, 1e-4);
    EXPECT_NEAR(p.vectors[1][3 * i + 1], 0.0f, 1e-4);
    EXPECT_NEAR(p.vectors[1][3 * i + 2], 2.0f, 1e-4);
  }
}

TEST_F(MeshCommandsOnData, OffsetOnTheBlocksBorderStaysAfterATimeChange) {
  // Every node of the 10 x 1 x 1 block lies on its border and moves 0.5 along its mean face
  // normal into the block: away from the block's ends the moved point keeps its x.
  EXPECT_EQ(calc("compute offset var", {TRACE_XX}, {0.5f}, {}, "off"), DONE);
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<int> vectors, scalars;
    TraceRecord p = trace(&vectors, &scalars);
    ASSERT_EQ(scalars.size(), 3u);
    ASSERT_EQ(p.scalars.size(), 3u);
    ASSERT_GT(p.n, 1);
    for (int i = 0; i < p.n; ++i) {
      ASSERT_GT(p.pts[3 * i], 1.0f);
      ASSERT_LT(p.pts[3 * i], 9.0f);
      EXPECT_NEAR(p.scalars[2][i], p.pts[3 * i], 1e-4) << "pass " << pass;
    }
    set_active_time(s_, 1.0f);
    s_.command("update result");
  }
}

}  // namespace
