// Surface traces through the real server: flows on an open cylinder, across two planar parts
// sharing an edge and on the border of a hexa block, the limits set by the client, seeds off
// the skins, both directions, and the time a request moves and restores.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>

#include "support/harness.h"
#include "support/tracecase.h"

using namespace corvexa_test;

namespace {

class SurfaceTraces : public ::testing::Test {
 protected:
  void open(const TraceCase& c, const std::vector<int>& active) {
    dir_ = make_temp_dir("surftrace");
    write_trace_case(dir_, c);
    ASSERT_TRUE(s_.start());
    clients_ = open_trace_case(s_, dir_, c, active);
    ASSERT_FALSE(clients_.empty());
  }
  TraceRequestMsg request(std::vector<float> seeds, std::vector<float> times) {
    TraceRequestMsg r;
    r.seeds = std::move(seeds);
    r.start_times = std::move(times);
    r.parts = clients_;
    r.surface = 1;
    r.max_time = 1e6f;
    return r;
  }
  // Sends the request and reads its whole reply; ns and nv from the header.
  SurfaceStream run(const TraceRequestMsg& r) {
    send_traces(s_, r);
    TraceHeader h = recv_trace_header(s_);
    return recv_surface_traces(s_, static_cast<int>(h.scalars.size()), static_cast<int>(h.vectors.size()));
  }
  void set_int(const char* command, int v) {
    s_.command(command);
    s_.send_int(v);
  }
  void expect_alive() {
    s_.command("add scalar");
    s_.send_int(TRACE_XX);
    EXPECT_EQ(s_.recv_int(), 0);
  }
  std::string dir_;
  ServerSession s_;
  std::vector<int> clients_;
};

// The points of a one-pass stream in order: a later chunk begins with the row the previous one
// ended with (moved onto the edge when the trace crossed one there).
std::vector<std::array<float, 3>> distinct_points(const SurfaceStream& st) {
  std::vector<std::array<float, 3>> out;
  for (size_t c = 0; c < st.chunks.size(); ++c)
    for (int i = c == 0 ? 0 : 1; i < st.chunks[c].n; ++i) {
      const float* p = &st.chunks[c].pts[3 * i];
      out.push_back({p[0], p[1], p[2]});
    }
  return out;
}

// A seed on facet 0 of the cylinder, a quarter of the way from its first edge, at height z.
std::vector<float> cylinder_seed(float z) {
  double a = 2.0 * 3.141592653589793 / CYLINDER_FACETS;
  return {static_cast<float>(0.75 + 0.25 * std::cos(a)), static_cast<float>(0.25 * std::sin(a)), z};
}

TEST_F(SurfaceTraces, CirclingFlowStaysOnTheCylinderUntilThePointLimit) {
  TraceCase c;
  c.shape = Shape::Cylinder;
  c.flow = Flow::Rotation;
  open(c, {TRACE_VEL});
  for (int limit : {0, 100}) {
    if (limit) set_int("max_skin_segs", limit);
    SurfaceStream st = run(request(cylinder_seed(0.3f), {0.0f}));
    ASSERT_TRUE(st.ended);
    ASSERT_EQ(st.results.size(), 1u);
    EXPECT_EQ(st.results[0], std::make_pair(0, 0));
    std::vector<std::array<float, 3>> pts = distinct_points(st);
    ASSERT_GT(pts.size(), 50u);
    EXPECT_LE(pts.size(), limit ? 101u : 2001u);
    if (!limit) {
      EXPECT_GT(pts.size(), 1500u) << "ends on the point limit, not earlier";
    }
    double turned = 0.0, last = std::atan2(pts[0][1], pts[0][0]);
    for (const auto& p : pts) {
      EXPECT_NEAR(p[2], 0.3f, 1e-3);
      EXPECT_NEAR(std::hypot(p[0], p[1]), 1.0, 0.01);
      double a = std::atan2(p[1], p[0]), da = a - last;
      if (da < -3.141592653589793) da += 2 * 3.141592653589793;
      EXPECT_GE(da, -1e-6) << "the angle grows";
      turned += da;
      last = a;
    }
    EXPECT_GT(turned, limit ? 0.1 : 2 * 3.141592653589793);
    for (const TraceRecord& ch : st.chunks)
      for (int i = 0; i < ch.n; ++i) {
        const float* n = &ch.ribs[3 * i];
        const float* p = &ch.pts[3 * i];
        double r = std::hypot(p[0], p[1]);
        EXPECT_GT((n[0] * p[0] + n[1] * p[1]) / r, 0.98) << "normal radial and outward";
        EXPECT_NEAR(n[2], 0.0f, 1e-4);
      }
  }
}

TEST_F(SurfaceTraces, RunsOffTheSurfaceAtTheTopEdge) {
  TraceCase c;
  c.shape = Shape::Cylinder;
  c.flow = Flow::AlongZ;
  open(c, {TRACE_VEL, TRACE_XX});
  SurfaceStream st = run(request(cylinder_seed(0.3f), {0.0f}));
  ASSERT_TRUE(st.ended);
  ASSERT_EQ(st.results.size(), 1u);
  EXPECT_EQ(st.results[0], std::make_pair(0, 0));
  ASSERT_FALSE(st.chunks.empty());
  const TraceRecord& k = st.chunks.back();
  EXPECT_NEAR(k.pts[3 * (k.n - 1) + 2], 1.0f, 1e-4);
  std::vector<float> seed = cylinder_seed(0.3f);
  for (const TraceRecord& ch : st.chunks)
    for (int i = 0; i < ch.n; ++i) {
      EXPECT_NEAR(ch.pts[3 * i], seed[0], 1e-4);
      EXPECT_NEAR(ch.scalars[0][i], ch.pts[3 * i], 1e-4) << "the listed scalar x";
      EXPECT_NEAR(ch.times[i], ch.pts[3 * i + 2] - 0.3f, 1e-3) << "unit speed";
    }
}

TEST_F(SurfaceTraces, PassesOntoTheSecondPartAndBothDirections) {
  TraceCase c;
  c.shape = Shape::TwoPlanes;
  open(c, {TRACE_VEL});
  // Forward from part 1 onto part 2, ending at its far edge.
  SurfaceStream st = run(request({0.5f, 0.3f, 0.0f}, {0.0f}));
  ASSERT_TRUE(st.ended);
  ASSERT_EQ(st.results.size(), 1u);
  EXPECT_EQ(st.results[0], std::make_pair(0, 0));
  std::vector<std::array<float, 3>> pts = distinct_points(st);
  ASSERT_GT(pts.size(), 3u);
  EXPECT_NEAR(pts.back()[0], 2.0f, 1e-4);
  for (const auto& p : pts) {
    EXPECT_NEAR(p[1], 0.3f, 1e-5);
    EXPECT_NEAR(p[2], 0.0f, 1e-5);
  }
  // Both directions from part 2: the forward chunks begin at the seed, the backward ones go back
  // across the shared edge without the seed row; one index and result.
  TraceRequestMsg r = request({1.5f, 0.3f, 0.0f}, {0.0f});
  r.direction = 2;
  st = run(r);
  ASSERT_TRUE(st.ended);
  ASSERT_EQ(st.results.size(), 1u);
  EXPECT_EQ(st.results[0], std::make_pair(0, 0));
  ASSERT_GE(st.chunks.size(), 2u);
  EXPECT_FLOAT_EQ(st.chunks[0].pts[0], 1.5f);
  EXPECT_FLOAT_EQ(st.chunks[0].times[0], 0.0f);
  const TraceRecord& back = st.chunks.back();
  EXPECT_LT(back.pts[0], 1.5f);
  EXPECT_LT(back.times[0], 0.0f);
  EXPECT_NEAR(back.pts[3 * (back.n - 1)], 0.0f, 1e-4);
  for (int i = 1; i < back.n; ++i) EXPECT_LT(back.times[i], back.times[i - 1]);
}

TEST_F(SurfaceTraces, StopsAtTheFirstWedgeSideWhenAsked) {
  TraceCase c;
  c.shape = Shape::TwoPlanes;
  open(c, {TRACE_VEL});
  set_int("trace_stop_element", 1);
  set_int("trace_stop_numele", 1);
  SurfaceStream st = run(request({0.5f, 0.3f, 0.0f}, {0.0f}));
  ASSERT_TRUE(st.ended);
  ASSERT_EQ(st.results.size(), 1u);
  EXPECT_EQ(st.results[0].second, 0);
  ASSERT_EQ(st.chunks.size(), 1u);
  const TraceRecord& k = st.chunks[0];
  // The seed's wedge stands on (0, 0), (1, 0) and the centre: its side towards +x is x + y = 1.
  EXPECT_NEAR(k.pts[3 * (k.n - 1)], 0.7f, 1e-4);
  EXPECT_NEAR(k.pts[3 * (k.n - 1) + 1], 0.3f, 1e-5);
}

struct SpeedCase {
  Flow flow;
  float vel_min;  // < 0: the default
};
class MinimumSpeed : public SurfaceTraces, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(MinimumSpeed, EndsWithMinusOne) {
  const SpeedCase& k = GetParam();
  TraceCase c;
  c.shape = Shape::TwoPlanes;
  c.flow = k.flow;
  open(c, {TRACE_VEL});
  if (k.vel_min >= 0) {
    s_.command("velocity min");
    s_.send_float(k.vel_min);
  }
  SurfaceStream st = run(request({0.5f, 0.3f, 0.0f}, {0.0f}));
  ASSERT_TRUE(st.ended);
  ASSERT_EQ(st.results.size(), 1u);
  EXPECT_EQ(st.results[0], std::make_pair(0, -1));
  if (k.flow != Flow::Still) return;
  // The seed, and the step that did not move it.
  ASSERT_EQ(st.chunks.size(), 1u);
  ASSERT_EQ(st.chunks[0].n, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FLOAT_EQ(st.chunks[0].pts[3 * i], 0.5f);
    EXPECT_FLOAT_EQ(st.chunks[0].pts[3 * i + 1], 0.3f);
  }
}

INSTANTIATE_TEST_SUITE_P(Flows, MinimumSpeed,
                         ::testing::Values(SpeedCase{Flow::Still, -1.0f}, SpeedCase{Flow::Uniform, 2.0f}));

TEST_F(SurfaceTraces, SeedsOffTheSkinsAndKindOne) {
  TraceCase c;
  c.shape = Shape::TwoPlanes;
  open(c, {TRACE_VEL});
  SurfaceStream st = run(request({5.0f, 5.0f, 0.0f, 0.5f, 0.3f, 0.0f}, {0.0f, 0.0f}));
  ASSERT_TRUE(st.ended);
  ASSERT_EQ(st.results.size(), 2u);
  EXPECT_EQ(st.results[0], std::make_pair(0, -2));
  EXPECT_EQ(st.results[1], std::make_pair(1, 0));
  for (const TraceRecord& ch : st.chunks) EXPECT_EQ(ch.seed, 1);
  // Kind 1: the header, then nothing; the next command answers.
  TraceRequestMsg r = request({0.5f, 0.3f, 0.0f}, {0.0f});
  r.kind = 1;
  send_traces(s_, r);
  recv_trace_header(s_);
  EXPECT_TRUE(s_.quiet_for(0.2));
  expect_alive();
}

TEST_F(SurfaceTraces, PartsWithoutTheVelocity) {
  TraceCase c;
  c.shape = Shape::TwoPlanes;
  open(c, {TRACE_XX});
  SurfaceStream st = run(request({0.5f, 0.3f, 0.0f, 1.5f, 0.3f, 0.0f}, {0.0f, 0.0f}));
  ASSERT_TRUE(st.ended);
  EXPECT_TRUE(st.chunks.empty());
  ASSERT_EQ(st.results.size(), 2u);
  for (const auto& res : st.results) EXPECT_EQ(res.second, -2);
}

TEST_F(SurfaceTraces, BorderOfABlockFollowsEachSeedsTimeAndRestoresIt) {
  TraceCase c;
  c.flow = Flow::Shear;
  c.times = {0.0f, 1.0f};
  open(c, {TRACE_VEL, TRACE_TT});
  TraceRequestMsg r = request({2.5f, 0.3f, 0.0f, 2.5f, 0.3f, 0.0f}, {1.0f, 0.0f});
  r.max_time = 0.5f;
  SurfaceStream st = run(r);
  ASSERT_TRUE(st.ended);
  ASSERT_EQ(st.results.size(), 2u);
  // The seed of time 0 goes first.
  EXPECT_EQ(st.results[0], std::make_pair(1, 0));
  EXPECT_EQ(st.results[1], std::make_pair(0, 0));
  std::set<int> seen;
  for (const TraceRecord& ch : st.chunks) {
    seen.insert(ch.seed);
    float t = ch.seed == 0 ? 1.0f : 0.0f;
    for (int i = 0; i < ch.n; ++i) {
      EXPECT_FLOAT_EQ(ch.scalars[0][i], t) << ch.seed;
      // On the bottom face, the wedges at its edges lean over them.
      EXPECT_NEAR(ch.pts[3 * i + 2], 0.0f, 0.05);
      EXPECT_GE(ch.pts[3 * i], 2.5f);
      if (ch.seed == 1) {
        EXPECT_NEAR(ch.pts[3 * i + 1], 0.3f, 1e-4) << "velocity (1, 0, 0)";
      }
    }
  }
  EXPECT_EQ(seen, (std::set<int>{0, 1}));
  // A fast trace listing the scalar sees the time from before the request.
  s_.command("fast_trace_start");
  s_.send_int(1);
  s_.send_float(0.0f);
  s_.send_int(TRACE_VEL);
  for (int k = 0; k < 3; ++k) s_.send_float(1.0f);
  s_.send_int(4);
  for (float f : {5.0f, 30.0f, 90.0f, 0.5f}) s_.send_float(f);
  s_.send_int(0);
  s_.send_int(1);
  s_.send_ints({clients_[0]});
  s_.send_int(TRACE_TT);
  s_.send_int(-1);
  EXPECT_TRUE(s_.quiet_for(0.2));
  s_.command("ftrace");
  s_.send_int(1);
  s_.send_int(3);
  for (float f : {0.5f, 0.5f, 0.5f}) s_.send_float(f);
  StreamResult f = recv_streamlines(s_, 1, 0, false, 1);
  ASSERT_TRUE(f.ended);
  ASSERT_EQ(f.passes.size(), 1u);
  ASSERT_GT(f.passes[0].n, 1);
  for (float v : f.passes[0].scalars[0]) EXPECT_FLOAT_EQ(v, 0.0f);
}

TEST_F(SurfaceTraces, VelocityOffsetSamplesTheFlowInsideTheBlock) {
  // (z, 0, 0) vanishes on the block's bottom face and is 0.5 at half a unit above it.
  TraceCase c;
  c.ny = 3;
  c.flow = Flow::Layer;
  open(c, {TRACE_VEL});
  TraceRequestMsg r = request({2.3f, 1.3f, 0.0f}, {0.0f});
  r.max_time = 4.0f;
  SurfaceStream st = run(r);
  ASSERT_TRUE(st.ended);
  ASSERT_EQ(st.results.size(), 1u);
  EXPECT_EQ(st.results[0].second, -1) << "no speed on the surface itself";
  r.velocity_offset = 0.5f;
  st = run(r);
  ASSERT_TRUE(st.ended);
  ASSERT_EQ(st.results.size(), 1u);
  EXPECT_EQ(st.results[0].second, 0);
  std::vector<std::array<float, 3>> pts = distinct_points(st);
  ASSERT_GT(pts.size(), 3u);
  // The last step may pass the time limit.
  const TraceRecord& last = st.chunks.back();
  float t = last.times[last.n - 1];
  EXPECT_GE(t, 4.0f);
  EXPECT_NEAR(pts.back()[0], 2.3f + 0.5f * t, 1e-3) << "speed 0.5";
  for (const auto& p : pts) {
    EXPECT_NEAR(p[1], 1.3f, 1e-4);
    EXPECT_NEAR(p[2], 0.0f, 1e-4);
  }
}

TEST_F(SurfaceTraces, ValuesFollowTheRowsAcrossChunksOfBothPasses) {
  // Short steps: each pass sends several chunks, each later one beginning with the row the
  // previous one ended with; every row carries the x found where it lies.
  TraceCase c;
  c.shape = Shape::TwoPlanes;
  open(c, {TRACE_VEL, TRACE_XX});
  TraceRequestMsg r = request({1.5f, 0.3f, 0.0f}, {0.0f});
  r.direction = 2;
  r.steps_per_element = 400;
  set_int("max_skin_segs", 100000);
  SurfaceStream st = run(r);
  ASSERT_TRUE(st.ended);
  ASSERT_EQ(st.results.size(), 1u);
  int forward = 0, backward = 0;
  for (const TraceRecord& ch : st.chunks) {
    ++(ch.times[ch.n - 1] >= 0.0f ? forward : backward);
    for (int i = 0; i < ch.n; ++i) {
      EXPECT_NEAR(ch.scalars[0][i], ch.pts[3 * i], 1e-5) << "row " << i << " of " << ch.n;
      EXPECT_NEAR(ch.ribs[3 * i + 2], 1.0f, 1e-6) << "normal";
    }
  }
  EXPECT_GE(forward, 2);
  EXPECT_GE(backward, 2);
}

}  // namespace
