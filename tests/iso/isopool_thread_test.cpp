// Isosurfaces of a 40 x 40 x 40 hexa8 block through the real server at 1, 2, 8 and 15 pool
// threads: the nodes, polygons and variables of every surface are the same bit for bit. The
// levels take a curved field off and on its node values (cuts snapped to nodes at the slice
// seams) and a coordinate plane through a layer of cell faces (shared faces kept once); the
// realtime rebuild of a surface streams the same triangles and values.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/casesession.h"
#include "support/casewriter.h"
#include "support/datasetwriter.h"
#include "support/geomsession.h"
#include "support/isosession.h"
#include "support/realtimecase.h"
#include "support/varfilewriter.h"

using namespace corvexa_test;

namespace {

constexpr int BLOCK = 1;
constexpr int CELLS = 40;
constexpr int WAVE = 1;  // scalar per node
constexpr int CID = 2;   // scalar per element: the parent cell is kept
constexpr int VEL = 3;   // vector per node

float wave(float x, float y, float z) {
  const float w = 0.4f;
  return std::sin(w * x) * std::cos(w * y) + std::sin(w * y) * std::cos(w * z) + std::sin(w * z) * std::cos(w * x);
}

bool open_block(ServerSession& s, const std::string& dir) {
  GeomModel m;
  m.parts = {hexa_grid_part(m, BLOCK, CELLS, CELLS, CELLS)};
  const WriteOptions o;
  write_file(dir + "/b.geo", write_geometry(m, o));
  VarFile f, vel;
  f.components = 1;
  vel.components = 3;
  for (int n = 0; n < m.nnodes(); ++n) {
    const float x = m.xyz[3 * n], y = m.xyz[3 * n + 1], z = m.xyz[3 * n + 2];
    f.all_nodes.push_back(wave(x, y, z));
    for (float c : {y * z, -x, x + z}) vel.all_nodes.push_back(c);
  }
  VarSection sec;
  sec.keyword = "hexa8";
  for (int e = 0; e < m.parts[0].sections[0].count(); ++e) sec.values.push_back(static_cast<float>(e));
  VarFile cid;
  cid.components = 1;
  cid.parts = {{BLOCK, {sec}}};
  write_file(dir + "/wave.var", write_varfile(f, o));
  write_file(dir + "/cid.var", write_varfile(cid, o));
  write_file(dir + "/vel.var", write_varfile(vel, o));
  CaseDescription d;
  d.geometry.model = "b.geo";
  d.variables = {case_var("scalar per node", "wave", "wave.var"), case_var("scalar per element", "cid", "cid.var"),
                 case_var("vector per node", "vel", "vel.var")};
  write_file(dir + "/b.case", case_file_text(d));
  if (!read_case_files(s, dir, "b.case", "b.geo")) return false;
  if (create_parts(s, {BLOCK}).clients != std::vector<int>{BLOCK}) return false;
  return activate_variables(s, {{"add scalar", WAVE}, {"add scalar", CID}, {"add vector", VEL}});
}

struct Surface {
  int kind;      // field kind of "isosurf": 0 the variable, 2 the x coordinate
  float level;
};

using Got = SurfaceDownload;

Got surface(ServerSession& s, const Surface& c, int part) {
  send_isosurf(s, c.kind, c.kind == 0 ? WAVE : -1, c.level, {BLOCK}, part);
  return download_surface(s, part);
}

// "isofast_c" of part at a level, then "isofast_l" with the wave as the scalar: the counts and
// the stream, flattened.
std::vector<float> fast_surface(ServerSession& s, int part, float level) {
  s.command("isofast_c");
  s.send_int(part);
  s.send_float(level);
  if (s.recv_int() != 1) return {};
  s.command("isofast_l");
  s.send_int(part);
  s.send_int(WAVE);
  s.send_int(-1);
  const std::vector<int> counts = s.recv_ints();
  std::vector<float> out(counts.begin(), counts.end());
  if (counts.size() != 3 || counts[1] == 0) return out;
  const RealtimePart p = recv_realtime_part(s, 1);
  for (const std::vector<float>* row : {&p.x, &p.y, &p.z, &p.values}) out.insert(out.end(), row->begin(), row->end());
  out.insert(out.end(), p.conn.begin(), p.conn.end());
  return out;
}

}  // namespace

TEST(IsoPool, SurfacesOfABlockAreTheSameAtEveryPoolSize) {
  const Surface cases[] = {{0, 0.1f}, {0, 0.0f}, {0, 0.37f}, {2, 20.0f}, {2, 7.5f}};
  std::vector<Got> want;
  std::vector<std::vector<float>> fast;
  for (const char* threads : {"1", "2", "8", "15"}) {
    SCOPED_TRACE(threads);
    const std::string dir = make_temp_dir("isopool");
    ServerOptions o;
    o.workdir = dir;
    o.env = {{"CORVEXA7_MAX_THREADS", threads}};
    ServerSession s(o);
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(open_block(s, dir));
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(i);
      const Got g = surface(s, cases[i], 10 + static_cast<int>(i));
      ASSERT_TRUE(s.ok());
      if (want.size() <= i) {
        ASSERT_GT(g.polys.size(), 1000u);
        ASSERT_EQ(g.values.size(), 3u);
        want.push_back(g);
        continue;
      }
      EXPECT_TRUE(g.xyz == want[i].xyz) << "nodes";
      EXPECT_TRUE(g.polys == want[i].polys) << "polygons";
      EXPECT_TRUE(g.values == want[i].values) << "variables";
    }
    // The realtime drag of the first surface: fast mode, triangles only.
    for (float level : {0.2f, 0.0f}) {
      const std::vector<float> f = fast_surface(s, 10, level);
      ASSERT_TRUE(s.ok());
      if (fast.size() < 2) {
        ASSERT_GT(f.size(), 30000u);
        fast.push_back(f);
      } else {
        EXPECT_TRUE(f == fast[level == 0.0f]) << "fast surface at " << level;
      }
    }
    s.command("Exit");
    EXPECT_EQ(s.wait_exit(), 0);
  }
}
