// Isosurfaces of 40 x 40 x 40 structured blocks through the real server at 1, 2, 8 and 15 pool
// threads: nodes, polygons and variables are the same bit for bit. A cold surface of a block is
// cut while its iso-cell list is made; a second level of the same surface reuses that list. The
// levels take a curved field off and on its node values (cuts snapped to nodes at the seams of the
// pool's slices) and a coordinate plane through a layer of cell faces (shared faces kept once); an
// iblanked block takes the cell-by-cell walk with blanked cells left out.
#include <gtest/gtest.h>

#include <cmath>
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

constexpr int PLAIN = 1;    // block without iblanking
constexpr int BLANKED = 2;  // the same block, iblanked
constexpr int CELLS = 40;
constexpr int NODES = CELLS + 1;
constexpr int WAVE = 1;  // scalar per node

float wave(float x, float y, float z) {
  const float w = 0.4f;
  return std::sin(w * x) * std::cos(w * y) + std::sin(w * y) * std::cos(w * z) + std::sin(w * z) * std::cos(w * x);
}

GeomPart block(int label, bool blanked) {
  GeomPart p;
  p.label = label;
  p.desc = blanked ? "blanked" : "plain";
  p.has_block = true;
  GeomBlock& b = p.block;
  b.i = b.j = b.k = NODES;
  b.iblanked = blanked;
  for (int k = 0; k < NODES; ++k)
    for (int j = 0; j < NODES; ++j)
      for (int i = 0; i < NODES; ++i) {
        b.x.push_back(static_cast<float>(i));
        b.y.push_back(static_cast<float>(j));
        b.z.push_back(static_cast<float>(k));
        // Every 23rd node blanked: cells around it are left out or partly used.
        if (blanked) b.iblank.push_back((i + NODES * (j + NODES * k)) % 23 == 5 ? 0 : 1);
      }
  return p;
}

bool open_blocks(ServerSession& s, const std::string& dir) {
  GeomModel m;
  m.node_mode = "off";
  m.element_mode = "off";
  m.parts = {block(PLAIN, false), block(BLANKED, true)};
  const WriteOptions o;
  write_file(dir + "/b.geo", write_geometry(m, o));
  VarFile f;
  f.components = 1;
  for (int label : {PLAIN, BLANKED}) {
    VarSection sec;
    sec.keyword = "block";
    for (int k = 0; k < NODES; ++k)
      for (int j = 0; j < NODES; ++j)
        for (int i = 0; i < NODES; ++i)
          sec.values.push_back(wave(static_cast<float>(i), static_cast<float>(j), static_cast<float>(k)));
    f.parts.push_back(VarPart{label, {sec}});
  }
  write_file(dir + "/wave.var", write_varfile(f, o));
  CaseDescription d;
  d.geometry.model = "b.geo";
  d.variables = {case_var("scalar per node", "wave", "wave.var")};
  write_file(dir + "/b.case", case_file_text(d));
  if (!read_case_files(s, dir, "b.case", "b.geo")) {
    ADD_FAILURE() << "case not read";
    return false;
  }
  // The whole of each block; the blanked one shows its inside cells.
  const std::vector<int> all = {1, NODES, 1, 1, NODES, 1, 1, NODES, 1};
  if (create_block_parts(s, {{PLAIN, all, 2}, {BLANKED, all, 1}}).clients != std::vector<int>{PLAIN, BLANKED})
    return false;
  return activate_variables(s, {{"add scalar", WAVE}});
}

struct Surface {
  int parent;
  int kind;  // field kind of "isosurf": 0 the variable, 2 the x coordinate
  float level;
  float second;  // a second level of the same surface ("change iso value"), NAN none
};

using Got = SurfaceDownload;

std::vector<Got> surfaces(ServerSession& s, const Surface& c, int part) {
  send_isosurf(s, c.kind, c.kind == 0 ? WAVE : -1, c.level, {c.parent}, part);
  std::vector<Got> out{download_surface(s, part)};
  if (std::isnan(c.second)) return out;
  s.command("change iso value");
  s.send_float(c.second);
  s.send_int(part);
  s.send_int(1);  // redo: the part is made again at once
  out.push_back(download_surface(s, part));
  return out;
}

}  // namespace

TEST(IsoBlockPool, BlockSurfacesAreTheSameAtEveryPoolSize) {
  const Surface cases[] = {{PLAIN, 0, 0.1f, 0.37f}, {PLAIN, 0, 0.0f, NAN},   {PLAIN, 2, 20.0f, 7.5f},
                           {BLANKED, 0, 0.1f, 0.0f}, {BLANKED, 2, 20.0f, NAN}};
  std::vector<std::vector<Got>> want;
  for (const char* threads : {"1", "2", "8", "15"}) {
    SCOPED_TRACE(threads);
    const std::string dir = make_temp_dir("isoblockpool");
    ServerOptions o;
    o.workdir = dir;
    o.env = {{"CORVEXA7_MAX_THREADS", threads}};
    ServerSession s(o);
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(open_blocks(s, dir));
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(i);
      const std::vector<Got> g = surfaces(s, cases[i], 10 + static_cast<int>(i));
      ASSERT_TRUE(s.ok());
      if (want.size() <= i) {
        for (const Got& x : g) {
          ASSERT_GT(x.polys.size(), 1000u);
          ASSERT_EQ(x.values.size(), 1u);
          ASSERT_GT(x.values[0].size(), x.xyz.size() / 3) << "the wave at every node";
        }
        want.push_back(g);
        continue;
      }
      ASSERT_EQ(g.size(), want[i].size());
      for (size_t l = 0; l < g.size(); ++l) {
        EXPECT_TRUE(g[l].xyz == want[i][l].xyz) << "nodes, level " << l;
        EXPECT_TRUE(g[l].polys == want[i][l].polys) << "polygons, level " << l;
        EXPECT_TRUE(g[l].values == want[i][l].values) << "variables, level " << l;
      }
    }
    s.command("Exit");
    EXPECT_EQ(s.wait_exit(), 0);
  }
}
