// Mesh-plus-results datasets after their results scan: single node values at a step (scalars,
// weighted and magnitude vectors, line starts, P1 mid-side nodes, a session that survives other
// reads), coordinates that follow the time, and the archive section saved and restored in
// memory with its checks.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "model/activetime.h"
#include "model/part.h"
#include "model/vars.h"
#include "query/grab.h"
#include "readers/n3sread.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "reading/matchfile.h"
#include "results/varlists.h"
#include "server/errors.h"
#include "support/harness.h"
#include "support/geomsession.h"
#include "support/n3sload.h"
#include "support/readerkit.h"
#include "support/n3swriter.h"
#include "support/partfixture.h"
#include "support/tsetfixture.h"

using namespace corvexa_test;

namespace {

N3sSection sec(int kind, const std::string& name, const char* word, int group, int loc,
               std::vector<std::vector<float>> steps) {
  N3sSection s;
  s.kind = kind, s.name = name, s.word = word, s.group = group, s.loc = loc, s.steps = std::move(steps);
  return s;
}

// Ten nodes on eight tria3 (node i at (i, 2i, 0)); P at step s is 10 s + i, U (kinds 5, 6) is
// (i, 2i), V (kinds 7..9) is (1, 2, 2)(s + 1), and x (kind 23) is i + 100 s, z (kind 25) 5 s.
class N3sAfterScan : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_part_store();
    reset_time_state();
    vars_free_all();
    dir_ = make_temp_dir("n3snv");
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    mesh_.type = "tri3";
    for (int i = 1; i <= 10; ++i) {
      N3sNode n;
      n.x = static_cast<float>(i), n.y = 2.0f * i, n.z = 0.0f;
      mesh_.nodes.push_back(n);
    }
    for (int i = 1; i <= 8; ++i) mesh_.elements.push_back({0, {i, i + 1, i + 2}});
    res_.ntyp = 13, res_.dim = 2, res_.nump1 = res_.nump2 = 10, res_.nelem = 8, res_.nscal = 1, res_.nvect = 2;
    res_.times = {0.0f, 1.0f};
    std::vector<std::vector<float>> p(2), ux(2), uy(2), v1(2), v2(2), x(2), z(2);
    for (int s = 0; s < 2; ++s)
      for (int i = 1; i <= 10; ++i) {
        p[s].push_back(10.0f * s + i);
        ux[s].push_back(static_cast<float>(i));
        uy[s].push_back(2.0f * i);
        v1[s].push_back(1.0f * (s + 1));
        v2[s].push_back(2.0f * (s + 1));
        x[s].push_back(i + 100.0f * s);
        z[s].push_back(5.0f * s);
      }
    res_.sections = {sec(4, "P", "SCALAIRE", 0, 2, p),        sec(5, "U", "VECTEUR", 1, 2, ux),
                     sec(6, "Uy", "VECTEUR", 1, 2, uy),      sec(7, "V", "VECTEUR", 2, 2, v1),
                     sec(8, "Vy", "VECTEUR", 2, 2, v2),      sec(9, "Vz", "VECTEUR", 2, 2, v2),
                     sec(23, "X", "SCALAIRE", 0, 2, x),       sec(25, "Z", "SCALAIRE", 0, 2, z)};
  }
  void TearDown() override {
    null_n3sr(1);
    reset_part_store();
    vars_free_all();
    reset_time_state();
    n3s_release_mesh();
    P1.clear();
  }
  // Reads the header and mesh as the geometry hook does, then scans the results.
  void load() {
    write_file(dir_ + "/r.res", n3s_results(res_));
    write_file(dir_ + "/m.mesh", n3s_mesh(mesh_));
    ASSERT_TRUE(n3s_load_files(dir_ + "/r.res", dir_ + "/m.mesh"));
    N3s_mesh_loaded = 1;
    N3s_mesh_parked = 0;
    snprintf(N3s_resu_name, sizeof N3s_resu_name, "r.res");
    ASSERT_EQ(readn3s_resu(""), 0);
  }
  static int slot_of(const char* name) {
    for (int v = 1; v <= Vsum.highest; ++v)
      if (Vars[v] && Vars[v]->used && strcmp(Vars[v]->name, name) == 0) return v;
    return -1;
  }
  std::string dir_;
  N3sMesh mesh_;
  N3sResults res_;
};

TEST_F(N3sAfterScan, NodeValuesAtSteps) {
  load();
  const int p = slot_of("P"), u = slot_of("U"), v = slot_of("V");
  ASSERT_GT(p, 0);
  ASSERT_GT(u, 0);
  ASSERT_GT(v, 0);
  int was = -1;
  ASSERT_NE(open_n3s_resufile(&was), nullptr);
  EXPECT_EQ(was, 0);
  EXPECT_NE(open_n3s_resufile(&was), nullptr);
  EXPECT_EQ(was, 1);
  struct Case {
    int node, slot;
    float wx, wy, wz;
    int step;
    float want;
  } cases[] = {
      {8, p, 0, 0, 0, 1, 18.0f},  {9, p, 0, 0, 0, 1, 19.0f},  // node 9 starts the second line
      {10, p, 0, 0, 0, 0, 10.0f}, {1, p, 0, 0, 0, 0, 1.0f},
      {3, u, 0, 1, 0, 0, 6.0f},   {3, u, 1, 0, 0, 1, 3.0f},
      {3, u, 0, 0, 0, 0, std::sqrt(45.0f)},                   // x and y only
      {4, v, 0, 0, 0, 1, 6.0f},   {4, v, 0, 0, 1, 0, 2.0f},
      {0, p, 0, 0, 0, 0, 0.0f},   {11, p, 0, 0, 0, 0, 0.0f},  // outside the nodes
      {1, 299, 0, 0, 0, 0, 0.0f},                              // a slot without a row
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(get_n3s_node_value(c.node, c.slot, c.wx, c.wy, c.wz, c.step, nullptr), c.want) << c.node << " " << c.slot;
  // a load in between reads through its own handle: the session's next value is right
  std::vector<float> all(11, 0.0f);
  ASSERT_EQ(readn3s_scal(p, all.data(), 1, 0.0f), 0);
  EXPECT_FLOAT_EQ(all[10], 20.0f);
  EXPECT_FLOAT_EQ(get_n3s_node_value(9, p, 0, 0, 0, 0, nullptr), 9.0f);
  const int g1 = slot_of("G1");
  float k = -1.0f;
  EXPECT_EQ(nvc_n3s_constant(g1, 1, &k), 0);
  EXPECT_EQ(nvc_n3s_constant(g1, 5, &k), 5);
  null_n3sr(1);
  EXPECT_EQ(N3s_resu_file, nullptr);
  EXPECT_FLOAT_EQ(get_n3s_node_value(9, p, 0, 0, 0, 0, nullptr), 0.0f);  // no open file
}

// The query over time reads through these hooks: a time between the steps blends them.
TEST_F(N3sAfterScan, QueryOverTimeBlendsTheSteps) {
  load();
  Data_format = 3;
  ASSERT_EQ(init_tset_spans(), 0);  // as "get time steps" does
  const int p = slot_of("P"), u = slot_of("U");
  float value = -1.0f;
  ASSERT_NE(grab_node_value(0, 0, 9, p, 0, 0, 0, 0, 0.5f, &value), GRAB_NO_STEP);
  EXPECT_FLOAT_EQ(value, 14.0f);
  ASSERT_NE(grab_node_value(0, 0, 9, p, 0, 0, 0, 0, 1.0f, &value), GRAB_NO_STEP);
  EXPECT_FLOAT_EQ(value, 19.0f);
  ASSERT_NE(grab_node_value(0, 0, 2, u, 0, 0, 1, 0, 0.25f, &value), GRAB_NO_STEP);
  EXPECT_FLOAT_EQ(value, 4.0f);
  reset_grab_files();
  EXPECT_EQ(N3s_resu_file, nullptr);
}

// The first build of a run loads the file constants at the current step; later builds do not.
TEST_F(N3sAfterScan, FirstBuildLoadsTheConstants) {
  res_.global_values = {{3.0f, 0, 0, 0, 0}, {5.0f, 0, 0, 0, 0}};
  load();
  Data_format = 3;
  ASSERT_EQ(init_tset_spans(), 0);
  const int g1 = slot_of("G1");
  ASSERT_GT(g1, 0);
  N3s_add_constants = 1;
  Num_bc_codes = 0;
  N3s_part_num = 1, N3s_part_select = -1;
  ASSERT_EQ(n3s_part_builder(), 0);
  EXPECT_EQ(N3s_add_constants, 0);
  ASSERT_NE(Vars[g1]->modl.r, nullptr);
  EXPECT_FLOAT_EQ(Vars[g1]->modl.r->vc_val, 3.0f);
  Vars[g1]->modl.r->vc_val = -1.0f;
  N3s_part_num = 2;
  ASSERT_EQ(n3s_part_builder(), 0);
  EXPECT_FLOAT_EQ(Vars[g1]->modl.r->vc_val, -1.0f);
}

TEST_F(N3sAfterScan, MidSideNodeOfP1ValuesIsTheMeanOfItsEnds) {
  mesh_ = n3s_tria6_element();
  res_ = N3sResults();
  res_.ntyp = 14, res_.dim = 2, res_.nump1 = 3, res_.nump2 = 6, res_.nelem = 1, res_.nscal = 1;
  res_.times = {0.0f, 1.0f};
  res_.sections = {sec(4, "T", "SCALAIRE", 0, 1, {{2, 4, 6}, {6, 8, 10}})};
  load();
  const int t = slot_of("T");
  ASSERT_GT(t, 0);
  int was = -1;
  ASSERT_NE(open_n3s_resufile(&was), nullptr);
  // the map parked in its file as the geometry hook leaves it, read back by the first value
  setenv("TMPDIR", dir_.c_str(), 1);
  ASSERT_EQ(n3s_park_p1(), 0);
  unsetenv("TMPDIR");
  P1.clear();
  N3s_p1_loaded = 0;
  const float want[] = {2, 3, 4, 5, 6, 4};
  for (int n = 1; n <= 6; ++n) EXPECT_FLOAT_EQ(get_n3s_node_value(n, t, 0, 0, 0, 0, nullptr), want[n - 1]) << n;
  EXPECT_FLOAT_EQ(get_n3s_node_value(2, t, 0, 0, 0, 1, nullptr), 7.0f);
  // the archive keeps the map; a restore without the P1 file of this run makes a new one
  Data_format = 3;
  std::string saved;
  {
    FILE* f = tmpfile();
    ASSERT_EQ(n3sread_bkup(f, 0), 1);
    saved.resize(static_cast<size_t>(ftell(f)));
    rewind(f);
    ASSERT_EQ(fread(saved.data(), 1, saved.size(), f), saved.size());
    fclose(f);
  }
  const std::string old_name = Other_name;
  free(Other_name);
  Other_name = nullptr;
  FILE* f = tmpfile();
  fwrite(saved.data(), 1, saved.size(), f);
  rewind(f);
  setenv("TMPDIR", dir_.c_str(), 1);
  EXPECT_EQ(n3sread_bkup(f, 2), 1);
  unsetenv("TMPDIR");
  fclose(f);
  ASSERT_NE(Other_name, nullptr);
  EXPECT_NE(old_name, Other_name);
  EXPECT_EQ(read_file(Other_name).size(), 2 * 7 * sizeof(int32_t));
  EXPECT_EQ(N3s_p1_loaded, 1);
  unlink(old_name.c_str());
  unlink(Other_name);
}

TEST_F(N3sAfterScan, CoordinatesFollowTheStepOnTheRightParts) {
  load();
  EXPECT_EQ(Changing_coords[0], -1);
  EXPECT_EQ(Changing_coords[1], 0);
  EXPECT_EQ(Changing_coords[2], -3);
  N3s_add_constants = 0;
  Num_bc_codes = 0;
  for (int c = 1; c <= 8; ++c) {
    N3s_part_num = c, N3s_part_select = -1;
    ASSERT_EQ(n3s_part_builder(), 0);
    Actpart[c] = 1;
    Parts[find_part(c)]->geom_step = -1.0f;
  }
  set_tspan_cur_step(0, 0, 1.0f);
  Actpart[2] = 0;
  Parts[find_part(3)]->pframe_instance = 1;
  Parts[find_part(4)]->part_kind = 5;
  Parts[find_part(5)]->geom_step = 1.0f;
  ASSERT_EQ(update_n3s_coords(1, 0.0f), 0);
  for (int c = 1; c <= 8; ++c) {
    const PART* q = Parts[find_part(c)];
    const bool moved = c == 1 || c > 5;
    EXPECT_FLOAT_EQ(q->coords[0][3], moved ? 103.0f : 3.0f) << c;
    EXPECT_FLOAT_EQ(q->coords[1][3], 6.0f) << c;  // y has no section
    EXPECT_FLOAT_EQ(q->coords[2][3], moved ? 5.0f : 0.0f) << c;
    EXPECT_FLOAT_EQ(q->geom_step, moved || c == 5 ? 1.0f : -1.0f) << c;
  }
  // the list (7): slot 7 only, blended half way from step 0
  set_tspan_cur_step(0, 0, 0.5f);
  const int list[1] = {7};
  ASSERT_EQ(update_n3s_coords_by_parts(1, list, 0, 0.5f), 0);
  EXPECT_FLOAT_EQ(Parts[7]->coords[0][3], 53.0f);
  EXPECT_FLOAT_EQ(Parts[6]->coords[0][3], 103.0f);
  EXPECT_FLOAT_EQ(Parts[7]->geom_step, 0.5f);
  // a read that fails changes no part
  snprintf(N3s_resu_name, sizeof N3s_resu_name, "gone.res");
  set_tspan_cur_step(0, 0, 0.0f);
  EXPECT_EQ(update_n3s_coords(0, 0.0f), 2);
  EXPECT_FLOAT_EQ(Parts[0]->coords[0][3], 103.0f);
  EXPECT_FLOAT_EQ(Parts[0]->geom_step, 1.0f);
  Cx_err = 0;
}

// The same dataset through the real server: a part of every element, a scalar and a vector
// loaded at times between the steps, the nodes following the x and z sections.
TEST_F(N3sAfterScan, LoadsAndMovingNodesThroughTheServer) {
  load();
  const int p = slot_of("P"), u = slot_of("U");
  ASSERT_GT(p, 0);
  ASSERT_GT(u, 0);
  ReaderSession rs(3, dir_, {{"TMPDIR", dir_}});
  ASSERT_TRUE(rs.ok());
  ASSERT_EQ(n3s_read_geom(rs, "m.mesh", "r.res"), 0);
  EXPECT_EQ(rs.read_result("r.res"), std::make_pair(1, 0));
  const TimeSteps ts = rs.time_steps();
  EXPECT_EQ(ts.times, (std::vector<float>{0.0f, 1.0f}));
  ASSERT_EQ(n3s_create_part(rs.s(), 1, -1), 0);
  EXPECT_EQ(rs.add_variable(p, false), 0);
  EXPECT_EQ(rs.add_variable(u, true), 0);
  for (float w : {0.0f, 0.25f, 1.0f}) {
    SCOPED_TRACE(w);
    rs.active_time(w);
    rs.update_result();
    PartValues v = rs.load_results(1);
    ASSERT_EQ(v.found, 1);
    ASSERT_EQ(v.scalars.size(), 1u);
    ASSERT_EQ(v.vectors.size(), 1u);
    const std::vector<float>& s = v.scalars[0].second;
    const std::vector<float>& vec = v.vectors[0].second;
    ASSERT_GE(s.size(), 10u);
    ASSERT_GE(vec.size(), 30u);
    const size_t base = s.size() - 10, vbase = vec.size() - 30;  // the ten nodes at the end
    for (int i = 1; i <= 10; ++i) {
      EXPECT_NEAR(s[base + static_cast<size_t>(i - 1)], 10.0f * w + i, 1e-4) << i;
      EXPECT_NEAR(vec[vbase + 3 * static_cast<size_t>(i - 1) + 1], 2.0f * i, 1e-4) << i;
    }
    Download d = loadp_many(rs.s(), {1}, {3});
    ASSERT_EQ(d.parts.size(), 1u);
    ASSERT_EQ(d.parts[0].x.size(), 10u);
    EXPECT_NEAR(d.parts[0].x[2], 3.0f + 100.0f * w, 1e-3);
    EXPECT_NEAR(d.parts[0].y[2], 6.0f, 1e-5);
    EXPECT_NEAR(d.parts[0].z[2], 5.0f * w, 1e-5);
  }
  rs.finish();
}

// ---- archive section in memory ----------------------------------------------------------------

std::string save_bytes() {
  FILE* f = tmpfile();
  EXPECT_EQ(n3sread_bkup(f, 0), 1);
  const long n = ftell(f);
  std::string out(static_cast<size_t>(n), '\0');
  rewind(f);
  EXPECT_EQ(fread(out.data(), 1, out.size(), f), out.size());
  fclose(f);
  return out;
}

int restore_bytes(const std::string& bytes) {
  FILE* f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  const int rc = n3sread_bkup(f, 2);
  fclose(f);
  return rc;
}

TEST_F(N3sAfterScan, ArchiveRoundTripAndChecks) {
  res_.kperio = 1;
  res_.pasper = {1.5f, 2.5f, 3.5f};
  load();
  Data_format = 3;
  const std::string name(255, 'm');
  snprintf(N3s_mesh_name, sizeof N3s_mesh_name, "%s", name.c_str());
  const std::string saved = save_bytes();
  // version, flag, header, layout, text, five tables, Bc, Nodes, Nodcol, Elements, Elemcol,
  // N3svarn, line end
  const size_t want = 4 + 4 + 100 + 116 + 4 * 80 + 1043 + 520 + 4 * (21 * 11 + 33 + 11 + 9 * 4 + 9 + 3 * 4 + 1);
  EXPECT_EQ(saved.size(), want);
  const std::vector<float> x = Nodes[0];
  // restored state replaces what is there
  n3s_release_mesh();
  N3s_mesh_name[0] = '\0';
  Pasper[0] = Pasper[1] = Pasper[2] = 0.0f;
  for (auto& row : N3svarn) row[0] = row[1] = row[2] = 0;
  ASSERT_EQ(restore_bytes(saved), 1);
  EXPECT_EQ(std::string(N3s_mesh_name), name);
  EXPECT_EQ(Nodes[0], x);
  EXPECT_EQ(N3s_mesh_loaded, 1);
  EXPECT_FLOAT_EQ(Pasper[1], 2.5f);
  EXPECT_EQ(save_bytes(), saved);
  // values read after the restore
  std::vector<float> all(11, 0.0f);
  ASSERT_EQ(readn3s_scal(slot_of("P"), all.data(), 1, 0.0f), 0);
  EXPECT_FLOAT_EQ(all[4], 14.0f);

  // restore refusals leave the state alone: counts, types, tables, entries, short sections
  struct Bad {
    size_t at;
    int32_t value;
  } bads[] = {
      {8 + 4 * 4, -1},            // Nump2 negative
      {8 + 4 * 3, 11},            // Nump1 above Nump2
      {8 + 4 * 8, 99},            // element type
      {8 + 4 * 5, 9},             // description lines
      {8 + 4 * 16, 65},           // codes
      {8 + 4 * 9, 400},           // N3svarn rows
      {8 + 4 * 0, 7},             // a coordinate code
      {8 + 100 + 116 + 1363, 40},  // a var-list kind
      {saved.size() - 4, 3},       // the line end
  };
  for (const Bad& b : bads) {
    std::string m = saved;
    memcpy(m.data() + b.at, &b.value, 4);
    EXPECT_EQ(restore_bytes(m), -1) << b.at;
    EXPECT_EQ(Nump2, 10) << b.at;
  }
  // an element naming a node beyond the mesh
  std::string m = saved;
  const int32_t big = 11;
  memcpy(m.data() + saved.size() - 4 - 12 * 4 - 9 * 4 - 9 * 4 * 4 + 4, &big, 4);
  EXPECT_EQ(restore_bytes(m), -1);
  EXPECT_EQ(restore_bytes(saved.substr(0, saved.size() - 9)), -1);
  // another format: nothing written or read
  Data_format = 0;
  EXPECT_EQ(save_bytes(), "");
  Data_format = 3;
  // an offset beyond 31 bits fails the save rather than being cut
  const int64_t step_len = N3s_step_len;
  N3s_step_len = int64_t{1} << 32;
  FILE* w = tmpfile();
  EXPECT_EQ(n3sread_bkup(w, 0), -1);
  fclose(w);
  N3s_step_len = step_len;
  // an N3S variable in a slot beyond the saved rows fails the save
  N3svarn[200][0] = 4;
  FILE* f = tmpfile();
  EXPECT_EQ(n3sread_bkup(f, 0), -1);
  fclose(f);
  N3svarn[200][0] = 0;
  Cx_err = 0;
}

}  // namespace
