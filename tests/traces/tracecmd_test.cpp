// The trace commands through the real server: refusals, seeds dropped by their start time, the
// listed-variable header, start-time groups, pathlines through the steps, and the fast traces.
#include <gtest/gtest.h>

#include <cmath>

#include "support/harness.h"
#include "support/tracecase.h"

using namespace corvexa_test;

namespace {

class TraceCommands : public ::testing::Test {
 protected:
  void open(const TraceCase& c, const std::vector<int>& active) {
    dir_ = make_temp_dir("traces");
    write_trace_case(dir_, c);
    ASSERT_TRUE(s_.start());
    clients_ = open_trace_case(s_, dir_, c, active);
    ASSERT_FALSE(clients_.empty());
  }
  void expect_refused() {
    EXPECT_EQ(s_.recv_int(), 0);
    EXPECT_EQ(s_.recv_int(), 0);
    EXPECT_EQ(s_.recv_int(), -1);
  }
  // The next command still answers.
  void expect_alive() {
    s_.command("velocity min");
    s_.send_float(0.5f);
    s_.command("add scalar");
    s_.send_int(TRACE_XX);
    EXPECT_EQ(s_.recv_int(), 0);
  }
  std::string dir_;
  ServerSession s_;
  std::vector<int> clients_;
};

TEST_F(TraceCommands, UniformFlowForwardStreamline) {
  open(TraceCase{}, {TRACE_VEL});
  TraceRequestMsg r;
  r.seeds = {0.5f, 0.5f, 0.5f};
  r.start_times = {0.0f};
  r.parts = {clients_[0]};
  send_traces(s_, r);
  TraceHeader h = recv_trace_header(s_);
  EXPECT_TRUE(h.scalars.empty());
  ASSERT_EQ(h.vectors, std::vector<int>{TRACE_VEL});
  StreamResult st = recv_streamlines(s_, 0, 1, true, 1);
  ASSERT_TRUE(st.ended);
  ASSERT_EQ(st.passes.size(), 1u);
  ASSERT_EQ(st.results.size(), 1u);
  EXPECT_EQ(st.results[0], std::make_pair(0, 0));
  const TraceRecord& p = st.passes[0];
  ASSERT_GT(p.n, 2);
  EXPECT_NEAR(p.pts[3 * (p.n - 1)], 10.0f, 1e-5);
  EXPECT_NEAR(p.times[p.n - 1], 9.5f, 1e-4);
  for (int i = 0; i < p.n; ++i) {
    EXPECT_NEAR(p.pts[3 * i + 1], 0.5f, 1e-5);
    EXPECT_NEAR(p.vectors[0][3 * i], 1.0f, 1e-6);
  }
}

}  // namespace
