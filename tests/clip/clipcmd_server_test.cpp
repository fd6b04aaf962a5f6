// Clip commands through the real server: surface clips by "clip", their tool moved by
// "change clip coords", realtime drags by "clipfast" and the rebuild from the stored definition,
// on hexa8 blocks of [0, 2]^3 (one block, and two with a gap).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "clip/sever.h"
#include "fieldcase.h"
#include "geomsession.h"
#include "realtimecase.h"
#include "stepcase.h"

using namespace corvexa_test;

namespace {

constexpr int CLIP = 10;  // client number of the clip part
using P3 = std::vector<float>;

// What "clip" sends; the tool-specific values only for their tools.
struct ClipCmd {
  int tool = 0, finite = 0, c1 = 0, c2 = 0;
  P3 p1{0, 0, 0}, p2{0, 0, 0}, p3{0, 0, 0};
  float radius = 0, half_angle = 0;
  std::vector<float> coeffs, radii, heights;
  int profile_part = 0, inside = 1;
  std::vector<float> open;
  int mode = 1;
  std::vector<int> parents{1};
  std::vector<int> numbers{CLIP};
};

struct Session {
  std::string dir;
  std::unique_ptr<ServerSession> s;
  // A session on an already written dataset: the step case of dir with part 1 built.
  explicit Session(const std::string& step_dir) : dir(step_dir) {
    ServerOptions o;
    o.workdir = dir;
    s = std::make_unique<ServerSession>(o);
    EXPECT_TRUE(s->start());
    EXPECT_TRUE(open_step_dataset(*s, dir));
    EXPECT_EQ(create_parts(*s, {1}).clients, std::vector<int>{1});
  }
  explicit Session(bool pipes = false, bool gap = false) {
    dir = make_temp_dir("clipcmd");
    ServerOptions o;
    o.workdir = dir;
    o.pipes = pipes;
    s = std::make_unique<ServerSession>(o);
    EXPECT_TRUE(s->start());
    GeomModel m;
    m.parts = {hexa_grid_part(m, 1, 2, 2, 2)};
    if (gap) m.parts.push_back(hexa_grid_part(m, 2, 2, 2, 2, 3.0f));  // x 3..5
    EXPECT_TRUE(open_case_dataset(*s, dir, m));
    std::vector<int> labels{1};
    if (gap) labels.push_back(2);
    EXPECT_EQ(create_parts(*s, labels).clients, labels);
  }
  // A session on the realtime dataset: the block (part 1) with its linear variables active.
  struct Realtime {};
  Session(Realtime, bool pipes) : dir(make_temp_dir("cliprt")), s(start_realtime_session(dir, pipes)) {}
  ~Session() {
    s->command("Exit");
    EXPECT_EQ(s->wait_exit(), 0);
  }
  void clip(const ClipCmd& c) {
    s->command("clip");
    s->send_int(c.tool);
    s->send_int(c.finite);
    s->send_int(c.c1);
    s->send_int(c.c2);
    s->send_floats(c.p1);
    s->send_floats(c.p2);
    s->send_floats(c.p3);
    if (c.tool == 3 || c.tool == 5) s->send_float(c.radius);
    if (c.tool == 4) s->send_float(c.half_angle);
    if (c.tool == 8) s->send_floats(c.coeffs);
    if (c.tool == 6 || c.tool == 7) {
      s->send_floats(c.radii);
      s->send_floats(c.heights);
      s->send_int(c.profile_part);
    }
    if (c.tool == 15) {
      s->send_int(c.inside);
      s->send_floats(c.open);
    }
    s->send_int(c.mode);
    s->send_int(static_cast<int>(c.parents.size()));
    s->send_ints(c.parents);
    s->send_int(c.mode == 1 ? 0 : static_cast<int>(c.numbers.size()));
    s->send_ints(c.numbers);
  }
  void change(const P3& p1, const P3& p2, const P3& p3, float value, int part, int redo) {
    s->command("change clip coords");
    s->send_floats(p1);
    s->send_floats(p2);
    s->send_floats(p3);
    s->send_float(value);
    s->send_int(part);
    s->send_int(redo);
  }
  // "clipfast": the first reply, then the counts and the stream when it came. The part's
  // coordinates as the stream sent them go to xyz (x row, y row, z row); the values of a
  // vector (components 3) are interleaved triples.
  struct Fast {
    int status = -1;
    std::vector<int> counts, conn;
    std::vector<float> xyz;
    int var_flag = -1;
    std::vector<float> values;
    RealtimePart part;
  };
  Fast fast(int part, std::vector<float> ten, int sv = -1, int vv = -1, int components = 1) {
    s->command("clipfast");
    s->send_int(part);
    s->send_floats(ten);
    s->send_int(sv);
    s->send_int(vv);
    Fast f;
    f.status = s->recv_int();
    if (f.status != 0) return f;
    f.counts = s->recv_ints();
    if (f.counts.size() == 3 && f.counts[1] != 0) {
      f.part = recv_realtime_part(*s, components);
      EXPECT_EQ(f.part.rows, 3);
      EXPECT_EQ(f.part.columns, f.counts[0]);
      for (const std::vector<float>* row : {&f.part.x, &f.part.y, &f.part.z}) f.xyz.insert(f.xyz.end(), row->begin(), row->end());
      f.conn = f.part.conn;
      EXPECT_EQ(static_cast<int>(f.conn.size()), f.counts[2]);
      f.var_flag = f.part.flag;
      f.values = f.part.values;
    }
    return f;
  }
  PartGeometry full(int part = CLIP) {
    Download d = loadp_many(*s, {part}, {3});
    EXPECT_EQ(d.parts.size(), 1u);
    return d.parts.empty() ? PartGeometry{} : d.parts[0];
  }
  // "execute dependency list" of the one part: rebuilt from its definition.
  void recompute(int part = CLIP) {
    s->command("execute dependency list");
    s->send_int(1);
    s->send_ints({part});
    s->send_ints({-3});
  }
  std::vector<int> order() {
    s->command("send computed order");
    const int n = s->recv_int();
    if (n <= 0) return {};
    std::vector<int> idx = s->recv_ints();
    s->recv_ints();
    return idx;
  }
};

bool all_near(const std::vector<float>& v, float x, float tol = 1e-6f) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [=](float a) { return std::fabs(a - x) <= tol; });
}

ClipCmd plane_at(float x) {
  ClipCmd c;
  c.p1 = {x, 0, 0};
  c.p2 = {x, 1, 0};
  c.p3 = {x, 0, 1};
  return c;
}
std::vector<float> ten(const ClipCmd& c, float value = 0) {
  return {c.p1[0], c.p1[1], c.p1[2], c.p2[0], c.p2[1], c.p2[2], c.p3[0], c.p3[1], c.p3[2], value};
}
// Every polygon with the given corner count.
size_t polys_of(const PartGeometry& g, size_t corners) {
  auto p = g.polygons();
  return static_cast<size_t>(std::count_if(p.begin(), p.end(), [=](const auto& q) { return q.size() == corners; }));
}

void plane_drag(bool pipes) {
  Session a(pipes);
  a.clip(plane_at(0.5f));
  PartGeometry g = a.full();
  EXPECT_EQ(g.x.size(), 9u);
  EXPECT_TRUE(all_near(g.x, 0.5f));
  EXPECT_EQ(polys_of(g, 4), 4u) << "one n-sided polygon per cut cell";
  EXPECT_EQ(a.order(), std::vector<int>{CLIP});
  // The drag: the cached field cut at a shifted level, tria3 only.
  Session::Fast f = a.fast(CLIP, ten(plane_at(0.5f)));
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.counts, (std::vector<int>{10, 8, 24}));
  EXPECT_EQ(f.conn.size(), 24u);
  EXPECT_EQ(f.var_flag, 1) << "no variable";
  ASSERT_EQ(f.xyz.size(), 30u);
  EXPECT_TRUE(all_near(std::vector<float>(f.xyz.begin() + 1, f.xyz.begin() + 10), 0.5f));
  f = a.fast(CLIP, ten(plane_at(1.5f)));
  EXPECT_EQ(f.status, 0);
  g = a.full();
  EXPECT_EQ(g.x.size(), 9u);
  EXPECT_TRUE(all_near(g.x, 1.5f)) << "the fast part stays until the next rebuild";
  ASSERT_EQ(f.xyz.size(), 30u);
  EXPECT_TRUE(all_near(std::vector<float>(f.xyz.begin() + 1, f.xyz.begin() + 10), 1.5f));
  // The drag stored nothing: the recompute rebuilds at the defined plane.
  a.recompute();
  g = a.full();
  EXPECT_TRUE(all_near(g.x, 0.5f));
  EXPECT_EQ(polys_of(g, 4), 4u);
  EXPECT_TRUE(a.s->ok());
}

TEST(ClipCommands, PlaneClipFastDragAndRecomputeOverTcp) { plane_drag(false); }
TEST(ClipCommands, PlaneClipFastDragAndRecomputeOverPipes) { plane_drag(true); }

float axis_distance(const PartGeometry& g, size_t i) { return std::hypot(g.x[i] - 1.0f, g.y[i] - 1.0f); }

TEST(ClipCommands, CylinderAndRadiusOnANewPart) {
  Session a;
  ClipCmd c;
  c.tool = 3;
  c.p1 = {1, 1, 0};
  c.p2 = {0, 0, 1};
  c.radius = 0.5f;
  a.clip(c);
  PartGeometry g = a.full();
  ASSERT_EQ(g.x.size(), 12u);
  for (size_t i = 0; i < g.x.size(); ++i) EXPECT_NEAR(axis_distance(g, i), 0.5f, 1e-5f);
  EXPECT_EQ(g.polygons().size() - polys_of(g, 3), 8u) << "8 polygons besides their triangles";
  c.radius = 0.25f;
  c.numbers = {11};
  a.clip(c);
  g = a.full(11);
  ASSERT_FALSE(g.x.empty());
  for (size_t i = 0; i < g.x.size(); ++i) EXPECT_NEAR(axis_distance(g, i), 0.25f, 1e-5f);
  // The cylinder's drag replaces its radius by the tool value.
  Session::Fast f = a.fast(11, {1, 1, 0, 0, 0, 1, 0, 0, 0, 0.75f});
  EXPECT_EQ(f.status, 0);
  g = a.full(11);
  ASSERT_FALSE(g.x.empty());
  for (size_t i = 0; i < g.x.size(); ++i) EXPECT_NEAR(axis_distance(g, i), 0.75f, 1e-5f);
  EXPECT_TRUE(a.s->ok());
}

TEST(ClipCommands, ChangeClipCoordsWithAndWithoutRedo) {
  Session a;
  a.clip(plane_at(0.5f));
  ClipCmd to = plane_at(1.25f);
  a.change(to.p1, to.p2, to.p3, 0, CLIP, 0);
  EXPECT_TRUE(all_near(a.full().x, 0.5f)) << "kept until the recompute";
  a.recompute();
  EXPECT_TRUE(all_near(a.full().x, 1.25f));
  to = plane_at(0.75f);
  a.change(to.p1, to.p2, to.p3, 0, CLIP, 1);
  EXPECT_TRUE(all_near(a.full().x, 0.75f)) << "rebuilt at once";
  // A model part has no clip definition: nothing moves, nothing is emptied.
  a.change(to.p1, to.p2, to.p3, 0, 1, 1);
  EXPECT_EQ(a.full(1).x.size(), 27u);
  EXPECT_TRUE(a.s->ok());
}

TEST(ClipCommands, ClipfastOnPartsWithoutASurfaceClip) {
  Session a;
  EXPECT_EQ(a.fast(CLIP, ten(plane_at(0.5f))).status, 1) << "no part";
  EXPECT_EQ(a.fast(1, ten(plane_at(0.5f))).status, 1) << "a model part";
  EXPECT_EQ(a.full(1).x.size(), 27u);
  // A drag outside the block builds no element: the counts and no stream.
  a.clip(plane_at(0.5f));
  Session::Fast f = a.fast(CLIP, ten(plane_at(5.0f)));
  EXPECT_EQ(f.status, 0);
  ASSERT_EQ(f.counts.size(), 3u);
  EXPECT_EQ(f.counts[1], 0);
  EXPECT_TRUE(a.s->quiet_for(0.2));
  EXPECT_TRUE(a.s->ok());
}

TEST(ClipCommands, ClipRequestsThatMakeNothing) {
  Session a;
  // Every parent missing: no part, no definition.
  ClipCmd c = plane_at(0.5f);
  c.parents = {7, 8};
  a.clip(c);
  EXPECT_TRUE(a.order().empty());
  EXPECT_EQ(a.fast(CLIP, ten(c)).status, 1);
  // Mode 2 and a tool code outside the table.
  c = plane_at(0.5f);
  c.mode = 2;
  a.clip(c);
  c.mode = 1;
  c.tool = 11;
  a.clip(c);
  EXPECT_TRUE(a.order().empty());
  // Malformed arrays: P1 of 2 floats, 11 coefficients, a second clip part number.
  c = plane_at(0.5f);
  c.p1 = {0.5f, 0};
  a.clip(c);
  c = ClipCmd{};
  c.tool = 8;
  c.coeffs = std::vector<float>(11, 1.0f);
  a.clip(c);
  c = plane_at(0.5f);
  c.numbers = {CLIP, 12};
  a.clip(c);
  EXPECT_TRUE(a.order().empty()) << "each request was read whole and changed nothing";
  EXPECT_TRUE(a.s->quiet_for(0.2)) << "\"clip\" never replies";
  EXPECT_TRUE(a.s->ok());
}

TEST(ClipCommands, ModeOneOnAnExistingPartWaitsForTheRecompute) {
  Session a;
  a.clip(plane_at(0.5f));
  ClipCmd c = plane_at(1.5f);
  a.clip(c);
  EXPECT_TRUE(all_near(a.full().x, 0.5f));
  a.recompute();
  EXPECT_TRUE(all_near(a.full().x, 1.5f));
  EXPECT_EQ(a.order(), std::vector<int>{CLIP}) << "one item for the part";
  EXPECT_TRUE(a.s->ok());
}

// Grid of 3 x 3 samples on the plane z over [0, 2]^2: 4 quad4 cells.
ClipCmd grid_at(float z) {
  ClipCmd g;
  g.tool = 1;
  g.c1 = 3;
  g.c2 = 3;
  g.p1 = {0, 0, z};
  g.p2 = {2, 0, z};
  g.p3 = {2, 2, z};
  return g;
}

TEST(ClipCommands, GridLineAndBox) {
  Session a(false, true);
  ClipCmd g = grid_at(1.0f);
  a.clip(g);
  PartGeometry pg = a.full();
  EXPECT_EQ(pg.x.size(), 9u);
  EXPECT_EQ(polys_of(pg, 4), 4u);
  Session::Fast f = a.fast(CLIP, ten(g));
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.counts, (std::vector<int>{10, 4, 16})) << "quad4, 4 nodes per element";
  ASSERT_EQ(f.part.z.size(), 10u);
  EXPECT_TRUE(all_near(std::vector<float>(f.part.z.begin() + 1, f.part.z.end()), 1.0f)) << "the grid's plane";
  // Line of 6 samples from (0.1, 1, 1) to (4.9, 1, 1) across the gap.
  ClipCmd l;
  l.tool = 2;
  l.c1 = 6;
  l.p1 = {0.1f, 1, 1};
  l.p2 = {4.9f, 1, 1};
  l.parents = {1, 2};
  l.numbers = {11};
  a.clip(l);
  PartGeometry pl = a.full(11);
  EXPECT_FALSE(pl.x.empty());
  EXPECT_TRUE(all_near(pl.y, 1.0f));
  f = a.fast(11, ten(l));
  EXPECT_EQ(f.status, 0);
  ASSERT_EQ(f.counts.size(), 3u);
  EXPECT_EQ(f.counts[2], 2 * f.counts[1]) << "bar2, 2 nodes per element";
  EXPECT_GT(f.counts[1], 0);
  ASSERT_EQ(f.part.y.size(), static_cast<size_t>(f.counts[0]));
  EXPECT_TRUE(all_near(std::vector<float>(f.part.y.begin() + 1, f.part.y.end()), 1.0f)) << "on the line";
  // Box with clip mode 3 is still a surface clip; x open below, so x <= 1 of both blocks.
  ClipCmd b;
  b.tool = 15;
  b.mode = 3;
  b.p1 = {0, 0, 0};
  b.p2 = {1, 2, 2};
  b.open = {1, 0, 0, 0, 0, 0};
  b.parents = {1, 2};
  b.numbers = {12};
  a.clip(b);
  PartExtents e = part_extents(*a.s, 12);
  EXPECT_EQ(e.status, 0);
  ASSERT_EQ(e.box.size(), 6u);
  EXPECT_FLOAT_EQ(e.box[0], 0.0f);
  EXPECT_FLOAT_EQ(e.box[1], 1.0f);
  EXPECT_EQ(e.nodes, 18) << "the 4 hexa8 of x <= 1";
  // The definition keeps the open side: the recompute makes the same part.
  a.recompute(12);
  EXPECT_EQ(part_extents(*a.s, 12).nodes, 18);
  f = a.fast(12, {0, 0, 0, 1, 2, 2, 0, 0, 0, 0});
  EXPECT_EQ(f.status, 0);
  ASSERT_EQ(f.counts.size(), 3u);
  EXPECT_EQ(f.counts[1], 0) << "a box of hexa8 sends no tria3";
  EXPECT_TRUE(a.s->ok());
}

TEST(ClipCommands, FinitePlane) {
  Session a;
  ClipCmd c;
  c.finite = 1;
  c.p1 = {0, 0, 0.5f};
  c.p2 = {1, 0, 0.5f};
  c.p3 = {1, 1, 0.5f};
  a.clip(c);
  PartGeometry g = a.full();
  ASSERT_FALSE(g.x.empty());
  EXPECT_TRUE(all_near(g.z, 0.5f));
  for (size_t i = 0; i < g.x.size(); ++i) {
    EXPECT_LE(g.x[i], 1.0f + 1e-6f);
    EXPECT_LE(g.y[i], 1.0f + 1e-6f);
  }
  // Realtime: the triangles beside the window are rejected, the nodes kept.
  Session::Fast f = a.fast(CLIP, ten(c));
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.counts, (std::vector<int>{10, 2, 6}));
  EXPECT_EQ(f.var_flag, 1);
  EXPECT_TRUE(a.s->ok());
}

TEST(ClipCommands, ElementClipsPairParentsWithTheirOwnNumbers) {
  Session a(false, true);
  ClipCmd c = plane_at(1.0f);
  c.mode = 3;
  c.parents = {1, 7, 2};
  c.numbers = {21, 22, 23};
  a.clip(c);
  std::vector<int> ord = a.order();
  std::sort(ord.begin(), ord.end());
  EXPECT_EQ(ord, (std::vector<int>{21, 23})) << "the missing parent's number is not used";
  EXPECT_FALSE(a.full(21).x.empty());
  // A shorter number list leaves the later parents without a clip.
  c.parents = {1, 2};
  c.numbers = {24};
  a.clip(c);
  ord = a.order();
  EXPECT_EQ(std::count(ord.begin(), ord.end(), 24), 1);
  EXPECT_EQ(ord.size(), 3u);
  // An element clip is not dragged.
  EXPECT_EQ(a.fast(21, ten(c)).status, 1);
  EXPECT_TRUE(a.s->ok());
}

std::string description(ServerSession& s, int part) {
  s.command("part info one");
  s.send_int(part);
  if (s.recv_int() < 0) return "<none>";
  return s.recv_string();
}

TEST(ClipCommands, PartDescriptions) {
  Session a;
  a.clip(plane_at(0.5f));
  ClipCmd c;
  c.tool = 5;
  c.p1 = {1, 1, 1};
  c.radius = 0.6f;
  c.numbers = {11};
  a.clip(c);
  EXPECT_EQ(description(*a.s, CLIP), "Clip_plane");
  EXPECT_EQ(description(*a.s, 11), "Clip_sphere");
  EXPECT_TRUE(a.s->ok());
}

// Two steps of the 2 x 2 x 2 block, the second moved by 0.25 along x, with the per-node scalar
// "pressure" equal to x at both steps.
std::string moving_block_dataset() {
  const std::string dir = make_temp_dir("clipsteps");
  StepDataset d;
  for (int st = 0; st < 2; ++st) {
    const float dx = 0.25f * static_cast<float>(st);
    GeomModel m;
    m.parts.push_back(hexa_grid_part(m, 1, 2, 2, 2, dx));
    d.geometry.push_back(m);
    VarFile v;
    for (int n = 0; n < 27; ++n) v.all_nodes.push_back(static_cast<float>(n % 3) + dx);
    d.scalar.push_back(v);
  }
  d.times = {0.0f, 1.0f};
  write_step_dataset(dir, d);
  return dir;
}

TEST(ClipCommands, ClipsFollowAMovingGeometryAndCarryItsVariables) {
  Session a(moving_block_dataset());
  const FieldEntry p = field_result(*a.s, "pressure");
  ASSERT_GE(p.slot, 0);
  EXPECT_EQ(field_activate(*a.s, p.slot, "scalar per node"), 0);
  a.clip(plane_at(0.5f));
  ClipCmd c = plane_at(1.0f);
  c.numbers = {11};
  a.clip(c);  // the cached field at a shifted level
  for (int part : {CLIP, 11}) {
    const float want = part == CLIP ? 0.5f : 1.0f;
    EXPECT_TRUE(all_near(a.full(part).x, want)) << part;
    std::vector<float> v = field_node_values(*a.s, part, p.slot, false);
    ASSERT_EQ(v.size(), 10u) << "entry 0 and 9 nodes";
    EXPECT_TRUE(all_near(std::vector<float>(v.begin() + 1, v.end()), want, 1e-5f));
  }
  // The geometry moved: both fields are recomputed on the new coordinates, not reused.
  field_update(*a.s, 1.0f);
  for (int part : {CLIP, 11}) {
    const float want = part == CLIP ? 0.5f : 1.0f;
    PartGeometry g = a.full(part);
    EXPECT_EQ(g.x.size(), 9u);
    EXPECT_TRUE(all_near(g.x, want)) << part;
    std::vector<float> v = field_node_values(*a.s, part, p.slot, false);
    ASSERT_EQ(v.size(), 10u);
    EXPECT_TRUE(all_near(std::vector<float>(v.begin() + 1, v.end()), want, 1e-5f));
  }
  // A drag carries the chosen variable only; the stream sends its node values.
  Session::Fast f = a.fast(CLIP, ten(plane_at(1.5f)), p.slot);
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.var_flag, 0);
  ASSERT_EQ(f.values.size(), 10u);
  EXPECT_TRUE(all_near(std::vector<float>(f.values.begin() + 1, f.values.end()), 1.5f, 1e-5f));
  EXPECT_TRUE(a.s->ok());
}

// Every streamed node (entries 1 on) checked by f(node entry).
template <class F>
void each_node(const Session::Fast& f, F check) {
  for (size_t n = 1; n < f.part.x.size(); ++n) check(n);
}

void drag_carrying_variables(bool pipes) {
  Session a(Session::Realtime{}, pipes);
  a.clip(plane_at(0.5f));
  const std::vector<float> at = ten(plane_at(1.25f));
  // Per-node scalar and vector: the values of each streamed node's own coordinates.
  Session::Fast f = a.fast(CLIP, at, kRtTemp);
  EXPECT_EQ(f.counts, (std::vector<int>{10, 8, 24}));
  EXPECT_EQ(f.var_flag, 0);
  ASSERT_EQ(f.values.size(), 10u);
  each_node(f, [&](size_t n) {
    EXPECT_FLOAT_EQ(f.part.x[n], 1.25f);
    EXPECT_NEAR(f.values[n], rt_temp(f.part.x[n], f.part.y[n], f.part.z[n]), 1e-5f) << n;
  });
  f = a.fast(CLIP, at, -1, kRtNodeVel, 3);
  EXPECT_EQ(f.var_flag, 0);
  ASSERT_EQ(f.values.size(), 30u);
  each_node(f, [&](size_t n) {
    const auto want = rt_node_vel(f.part.x[n], f.part.y[n], f.part.z[n]);
    for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(f.values[3 * n + c], want[c], 1e-5f) << n << " " << c;
  });
  // Per-element vector: one per triangle, the centre of the cell the triangle lies in.
  f = a.fast(CLIP, at, -1, kRtCellVel, 3);
  EXPECT_EQ(f.var_flag, 0);
  ASSERT_EQ(f.values.size(), 24u);
  std::vector<std::vector<int>> tris = realtime_elements(f.part, 3);
  ASSERT_EQ(tris.size(), 8u);
  for (size_t e = 0; e < tris.size(); ++e) {
    float cy = 0, cz = 0;
    for (int n : tris[e]) {
      cy += f.part.y[static_cast<size_t>(n)] / 3;
      cz += f.part.z[static_cast<size_t>(n)] / 3;
    }
    EXPECT_FLOAT_EQ(f.values[3 * e], 1.5f) << e;
    EXPECT_FLOAT_EQ(f.values[3 * e + 1], std::floor(cy) + 0.5f) << e;
    EXPECT_FLOAT_EQ(f.values[3 * e + 2], std::floor(cz) + 0.5f) << e;
  }
  // A tensor: flag 1 and nothing more; the link stays in step.
  f = a.fast(CLIP, at, kRtStress);
  EXPECT_EQ(f.counts, (std::vector<int>{10, 8, 24}));
  EXPECT_EQ(f.var_flag, 1);
  EXPECT_TRUE(a.s->quiet_for(0.2));

  // Grid dragged from z = 1 to z = 0.75: quad4 rows, the scalar at every sample.
  ClipCmd g = grid_at(1.0f);
  g.numbers = {11};
  a.clip(g);
  f = a.fast(11, ten(grid_at(0.75f)), kRtTemp);
  EXPECT_EQ(f.counts, (std::vector<int>{10, 4, 16}));
  EXPECT_EQ(f.var_flag, 0);
  ASSERT_EQ(f.values.size(), 10u);
  each_node(f, [&](size_t n) {
    EXPECT_FLOAT_EQ(f.part.z[n], 0.75f);
    EXPECT_NEAR(f.values[n], rt_temp(f.part.x[n], f.part.y[n], 0.75f), 1e-5f) << n;
  });
  for (const auto& q : realtime_elements(f.part, 4))
    for (int n : q) {
      EXPECT_GE(n, 1);
      EXPECT_LE(n, 9);
    }

  // Line of 5 samples along y = 0.75, z = 0.5: bar2 rows and the scalar at every sample.
  ClipCmd l;
  l.tool = 2;
  l.c1 = 5;
  l.p1 = {0.2f, 0.75f, 0.5f};
  l.p2 = {1.8f, 0.75f, 0.5f};
  l.numbers = {12};
  a.clip(l);
  f = a.fast(12, ten(l), kRtTemp);
  ASSERT_EQ(f.counts.size(), 3u);
  EXPECT_EQ(f.counts[0], 6);
  EXPECT_EQ(f.counts[1], 4);
  EXPECT_EQ(f.counts[2], 8);
  EXPECT_EQ(f.var_flag, 0);
  ASSERT_EQ(f.values.size(), 6u);
  each_node(f, [&](size_t n) {
    EXPECT_FLOAT_EQ(f.part.y[n], 0.75f);
    EXPECT_FLOAT_EQ(f.part.z[n], 0.5f);
    EXPECT_NEAR(f.values[n], rt_temp(f.part.x[n], 0.75f, 0.5f), 1e-5f) << n;
  });
  // The next command still answers.
  EXPECT_EQ(a.fast(CLIP, at).counts, (std::vector<int>{10, 8, 24}));
  EXPECT_TRUE(a.s->ok());
}

TEST(ClipCommands, ClipfastCarriesTheChosenVariableOverTcp) { drag_carrying_variables(false); }
TEST(ClipCommands, ClipfastCarriesTheChosenVariableOverPipes) { drag_carrying_variables(true); }

}  // namespace
