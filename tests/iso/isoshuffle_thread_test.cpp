// Isosurfaces of a hexa8 block whose elements are listed in shuffled order, through the real
// server at 1, 2, 8 and 15 pool threads: the nodes and polygons are the same bit for bit. With
// the cells out of order most cut nodes are keyed by cells of several pool slices, so the seams
// chain through more than two slices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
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
constexpr int CELLS = 30;
constexpr int WAVE = 1;

bool open_shuffled_block(ServerSession& s, const std::string& dir) {
  GeomModel m;
  m.parts = {hexa_grid_part(m, BLOCK, CELLS, CELLS, CELLS)};
  ElemSection& sec = m.parts[0].sections[0];
  const int n = sec.count(), per = sec.nodes_per;
  std::vector<int> order(static_cast<size_t>(n));
  for (int e = 0; e < n; ++e) order[e] = e;
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  std::vector<int> conn;
  for (int e : order) conn.insert(conn.end(), sec.conn.begin() + e * per, sec.conn.begin() + (e + 1) * per);
  sec.conn = conn;
  const WriteOptions o;
  write_file(dir + "/b.geo", write_geometry(m, o));
  VarFile f;
  f.components = 1;
  const float w = 0.5f;
  for (int v = 0; v < m.nnodes(); ++v) {
    const float x = m.xyz[3 * v], y = m.xyz[3 * v + 1], z = m.xyz[3 * v + 2];
    f.all_nodes.push_back(std::sin(w * x) * std::cos(w * y) + std::sin(w * y) * std::cos(w * z) +
                          std::sin(w * z) * std::cos(w * x));
  }
  write_file(dir + "/wave.var", write_varfile(f, o));
  CaseDescription d;
  d.geometry.model = "b.geo";
  d.variables = {case_var("scalar per node", "wave", "wave.var")};
  write_file(dir + "/b.case", case_file_text(d));
  if (!read_case_files(s, dir, "b.case", "b.geo")) return false;
  if (create_parts(s, {BLOCK}).clients != std::vector<int>{BLOCK}) return false;
  return activate_variables(s, {{"add scalar", WAVE}});
}

struct Got {
  std::vector<float> xyz;
  std::vector<std::vector<int>> polys;
};

Got surface(ServerSession& s, float level, int part) {
  send_isosurf(s, 0, WAVE, level, {BLOCK}, part);
  Got g;
  Download d = loadp_many(s, {part}, {3});
  if (d.parts.size() != 1) return g;
  const PartGeometry& p = d.parts[0];
  for (const std::vector<float>* row : {&p.x, &p.y, &p.z}) g.xyz.insert(g.xyz.end(), row->begin(), row->end());
  g.polys = p.polygons();
  return g;
}

}  // namespace

TEST(IsoShuffle, SurfacesOfShuffledCellsAreTheSameAtEveryPoolSize) {
  // Levels off the node values; the later ones are cut from the resident list.
  const float levels[] = {0.1f, 0.37f, -0.23f, 0.1f};
  std::vector<Got> want;
  for (const char* threads : {"1", "2", "8", "15"}) {
    SCOPED_TRACE(threads);
    const std::string dir = make_temp_dir("isoshuffle");
    ServerOptions o;
    o.workdir = dir;
    o.env = {{"CORVEXA7_MAX_THREADS", threads}};
    ServerSession s(o);
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(open_shuffled_block(s, dir));
    for (size_t i = 0; i < std::size(levels); ++i) {
      SCOPED_TRACE(i);
      const Got g = surface(s, levels[i], 10 + static_cast<int>(i));
      ASSERT_TRUE(s.ok());
      if (want.size() <= i) {
        ASSERT_GT(g.polys.size(), 1000u);
        want.push_back(g);
        continue;
      }
      EXPECT_TRUE(g.xyz == want[i].xyz) << "nodes";
      EXPECT_TRUE(g.polys == want[i].polys) << "polygons";
    }
    s.command("Exit");
    EXPECT_EQ(s.wait_exit(), 0);
  }
}
