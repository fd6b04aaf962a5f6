// The realtime isosurface drag through the real server: "isosurf" on a 2 x 2 x 2 hexa8 block of
// [0, 2]^3 carrying linear variables, then "isofast_c" and "isofast_l" with no variable, each
// scalar and vector per node and per element, and a tensor; the streamed coordinates,
// triangles and values are checked against the counts and the geometry, over TCP and pipes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "geomsession.h"
#include "isosession.h"
#include "realtimecase.h"

using namespace corvexa_test;

namespace {

constexpr int ISO = 10;  // client number of the isosurface part
constexpr float TOL = 1e-5f;

struct Session {
  bool pipes;
  std::unique_ptr<ServerSession> s;
  explicit Session(bool use_pipes) : pipes(use_pipes), s(start_realtime_session(make_temp_dir("isofast"), pipes)) {}
  ~Session() {
    s->command("Exit");
    EXPECT_EQ(s->wait_exit(), 0);
  }
  // "isosurf" of field kind `fkind` (2: the x coordinate; 0: the variable) at a level.
  void isosurf(int fkind, int var, float level, int part = ISO) { send_isosurf(*s, fkind, var, level, {kRtBlock}, part); }
  void fast_change(float level, int part = ISO) {
    s->command("isofast_c");
    s->send_int(part);
    s->send_float(level);
    EXPECT_EQ(s->recv_int(), 1);
  }
  // "isofast_l": the counts, and the stream when they announce triangles.
  struct Load {
    std::vector<int> counts;
    RealtimePart part;
  };
  Load load(int sv, int vv, int components, int part = ISO) {
    s->command("isofast_l");
    s->send_int(part);
    s->send_int(sv);
    s->send_int(vv);
    Load l;
    l.counts = s->recv_ints();
    if (l.counts.size() == 3 && l.counts[1] != 0) l.part = recv_realtime_part(*s, components);
    return l;
  }
};

// The stream agrees with its counts: 3 rows of counts[0] entries, 3 node numbers per triangle
// in 1..nnode, and every node on the plane x = level.
void expect_plane_stream(const Session::Load& l, float level) {
  ASSERT_EQ(l.counts.size(), 3u);
  const RealtimePart& p = l.part;
  EXPECT_EQ(p.rows, 3);
  EXPECT_EQ(p.columns, l.counts[0]);
  ASSERT_EQ(p.x.size(), static_cast<size_t>(l.counts[0]));
  EXPECT_EQ(l.counts[2], 3 * l.counts[1]);
  ASSERT_EQ(p.conn.size(), static_cast<size_t>(l.counts[2]));
  for (int n : p.conn) {
    EXPECT_GE(n, 1);
    EXPECT_LT(n, l.counts[0]);
  }
  for (size_t n = 1; n < p.x.size(); ++n) {
    EXPECT_EQ(p.x[n], level) << "node " << n;
    EXPECT_GE(p.y[n], 0.0f);
    EXPECT_LE(p.y[n], 2.0f);
  }
}

float total_area(const RealtimePart& p) {
  float a = 0;
  for (const auto& t : realtime_elements(p, 3)) a += realtime_triangle_area(p, t);
  return a;
}

// Centre of the unit cell that holds a triangle's centroid (y and z; x is on the plane).
std::array<float, 3> cell_centre(const RealtimePart& p, const std::vector<int>& t, float level) {
  std::array<float, 3> c{level, 0, 0};
  for (int a = 1; a < 3; ++a) {
    const std::vector<float>& row = a == 1 ? p.y : p.z;
    const float m = (row[static_cast<size_t>(t[0])] + row[static_cast<size_t>(t[1])] + row[static_cast<size_t>(t[2])]) / 3;
    c[static_cast<size_t>(a)] = std::floor(m) + 0.5f;
  }
  return c;
}

// "isofast_c" to the plane x = level, then "isofast_l" without a variable: the counts, a plane
// stream of that area and the flag 1 alone.
void drag_plane(Session& a, float level, const std::vector<int>& counts, float area) {
  a.fast_change(level);
  Session::Load l = a.load(-1, -1, 0);
  EXPECT_EQ(l.counts, counts);
  expect_plane_stream(l, level);
  EXPECT_NEAR(total_area(l.part), area, TOL);
  EXPECT_EQ(l.part.flag, 1);
  EXPECT_TRUE(l.part.values.empty());
}

void drag_with_every_variable(bool pipes) {
  Session a(pipes);
  a.isosurf(2, -1, 0.5f);
  drag_plane(a, 1.5f, {10, 8, 24}, 4.0f);  // the triangles tile the 2 x 2 section

  // Per-node scalar: entry 0 first, then each node's value of its own coordinates.
  Session::Load l = a.load(kRtTemp, -1, 1);
  expect_plane_stream(l, 1.5f);
  EXPECT_EQ(l.part.flag, 0);
  ASSERT_EQ(l.part.values.size(), 10u);
  for (size_t n = 1; n < 10; ++n) EXPECT_NEAR(l.part.values[n], rt_temp(l.part.x[n], l.part.y[n], l.part.z[n]), TOL);

  // Per-node vector, in the link's vector framing.
  l = a.load(-1, kRtNodeVel, 3);
  expect_plane_stream(l, 1.5f);
  EXPECT_EQ(l.part.flag, 0);
  ASSERT_EQ(l.part.values.size(), 30u);
  for (size_t n = 1; n < 10; ++n) {
    const auto want = rt_node_vel(l.part.x[n], l.part.y[n], l.part.z[n]);
    for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(l.part.values[3 * n + c], want[c], TOL) << n << " " << c;
  }

  // Per-element vector: each triangle carries the centre of the cell it was cut from.
  l = a.load(-1, kRtCellVel, 3);
  expect_plane_stream(l, 1.5f);
  EXPECT_EQ(l.part.flag, 0);
  ASSERT_EQ(l.part.values.size(), 24u) << "one vector per triangle";
  std::vector<std::vector<int>> tris = realtime_elements(l.part, 3);
  for (size_t e = 0; e < tris.size(); ++e) {
    const auto want = cell_centre(l.part, tris[e], 1.5f);
    for (size_t c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(l.part.values[3 * e + c], want[c]) << e << " " << c;
  }

  // Per-element scalar, through the scalar choice; the vector choice is then ignored.
  l = a.load(kRtCellId, kRtCellVel, 1);
  expect_plane_stream(l, 1.5f);
  EXPECT_EQ(l.part.flag, 0);
  ASSERT_EQ(l.part.values.size(), 8u);
  tris = realtime_elements(l.part, 3);
  for (size_t e = 0; e < tris.size(); ++e) {
    const auto c = cell_centre(l.part, tris[e], 1.5f);
    EXPECT_FLOAT_EQ(l.part.values[e], rt_cell_id(c[0], c[1], c[2])) << e;
  }

  // A tensor is no scalar or vector: flag 1 and nothing after it.
  l = a.load(kRtStress, -1, 1);
  expect_plane_stream(l, 1.5f);
  EXPECT_EQ(l.part.flag, 1);
  EXPECT_TRUE(a.s->quiet_for(0.2));
  // The link is still in step: the next command answers.
  drag_plane(a, 0.5f, {10, 8, 24}, 4.0f);
  EXPECT_TRUE(a.s->ok());
}

TEST(IsoFast, DragWithEveryVariableOverTcp) { drag_with_every_variable(false); }
TEST(IsoFast, DragWithEveryVariableOverPipes) { drag_with_every_variable(true); }

TEST(IsoFast, NodePlaneAndIsoVariable) {
  Session a(false);
  // x = 1 runs through the middle nodes: both neighbouring cells give their triangles.
  a.isosurf(2, -1, 0.5f);
  drag_plane(a, 1.0f, {10, 16, 48}, 8.0f);
  // An isosurface of the scalar itself: the iso variable carries the level exactly.
  a.isosurf(0, kRtTemp, 4.3f, 11);
  a.fast_change(3.7f, 11);
  Session::Load l = a.load(kRtTemp, -1, 1, 11);
  ASSERT_EQ(l.counts.size(), 3u);
  ASSERT_GT(l.counts[1], 0);
  EXPECT_EQ(l.part.flag, 0);
  ASSERT_EQ(l.part.values.size(), static_cast<size_t>(l.counts[0]));
  for (size_t n = 1; n < l.part.values.size(); ++n) {
    EXPECT_EQ(l.part.values[n], 3.7f) << n;
    EXPECT_NEAR(rt_temp(l.part.x[n], l.part.y[n], l.part.z[n]), 3.7f, TOL) << "the node lies on the level";
  }
  EXPECT_TRUE(a.s->ok());
}

TEST(IsoFast, EmptyAndMissingPartsSendTheCountsOnly) {
  Session a(false);
  a.isosurf(2, -1, 0.5f);
  a.fast_change(5.0f);
  EXPECT_EQ(a.load(kRtTemp, -1, 1).counts, (std::vector<int>{1, 0, 0})) << "no triangle, so no stream";
  EXPECT_TRUE(a.s->quiet_for(0.2));
  EXPECT_EQ(a.load(-1, -1, 0, 42).counts, (std::vector<int>{0, 0, 0})) << "no part";
  EXPECT_TRUE(a.s->quiet_for(0.2));
  a.fast_change(0.5f);
  EXPECT_EQ(a.load(-1, -1, 0).counts, (std::vector<int>{10, 8, 24}));
  EXPECT_TRUE(a.s->ok());
}

}  // namespace
