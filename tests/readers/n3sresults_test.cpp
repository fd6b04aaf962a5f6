// Mesh-plus-results datasets: the results scan (scalars, vector groups, moving coordinates,
// global constants, step times) through the real server, and the constants with blending.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/vars.h"
#include "readers/n3sread.h"
#include "reading/filename.h"
#include "support/harness.h"
#include "support/n3swriter.h"
#include "support/partfixture.h"
#include "support/readerkit.h"
#include "support/tsetfixture.h"

using namespace corvexa_test;

namespace {

// Builds tiny mesh and results files from in-memory descriptions and checks what the reader makes
// of them, along two routes. The scan tests pass section lists through results_of into scan, which
// writes both files, follows the server's geometry dialogue and returns the variables and step
// times it reports. The blending test calls the reader functions directly instead, so it prepares
// the global reader state itself, and its fixture clears variables and time state around it.
constexpr int FORMAT_N3S = 3;

N3sMesh small_mesh() {
  N3sMesh m;
  for (int i = 1; i <= 3; ++i) {
    N3sNode n;
    n.x = static_cast<float>(i);
    m.nodes.push_back(n);
  }
  m.elements.push_back({0, {1, 2, 3}});
  return m;
}

N3sSection section(int kind, const std::string& name, const std::string& word, int group = 0) {
  N3sSection s;
  s.kind = kind, s.name = name, s.word = word, s.group = group;
  return s;
}

// The counts have to agree with small_mesh: three nodes, one element. Step s gets time 0.5 * (s +
// 1) and a first constant of 1 + 2s, so three steps give times 0.5, 1.0, 1.5 and constants 1, 3,
// 5, which the blending expectations are computed from.
N3sResults results_of(std::vector<N3sSection> sections, int steps) {
  N3sResults r;
  r.nump1 = r.nump2 = 3;
  r.nelem = 1;
  r.sections = std::move(sections);
  for (const auto& s : r.sections) (s.word[0] == 'S' ? r.nscal : r.nvect) += 1;
  r.times.clear();
  for (int s = 0; s < steps; ++s) {
    r.times.push_back(0.5f * static_cast<float>(s + 1));
    r.global_values.push_back({1.0f + 2.0f * static_cast<float>(s), 10.0f, 0, 0, 0});
  }
  return r;
}

struct Scan {
  CaseVariables vars;
  TimeSteps times;
  int change = -1, status = -1;
};

// A session that does not start returns the defaults, so change and status stay -1 and a check for
// status 0 fails.
Scan scan(const std::string& dir, const N3sResults& r) {
  write_file(dir + "/m.mesh", n3s_mesh(small_mesh()));
  write_file(dir + "/r.res", n3s_results(r));
  ReaderSession rs(FORMAT_N3S, dir);
  Scan out;
  if (!rs.ok()) return out;
  rs.read_geom("m.mesh", [&](ServerSession& s) {
    s.send_string("r.res");
    s.recv_int(), s.recv_int();
    if (s.recv_int() != 0) return;
    s.recv_int();  // no periodicity
    s.recv_int(), s.recv_ints();
    s.recv_int(), s.recv_ints(), s.recv_ints();
    // Kinds above 20 get no reply of their own: sections 4, 23 and 24 give one recv_ints, not
    // three. A wrong count would put the later reads out of step with the server.
    const int kinds = static_cast<int>(std::count_if(r.sections.begin(), r.sections.end(), [](const N3sSection& x) { return x.kind <= 20; }));
    for (int k = 0; k < kinds; ++k) s.recv_ints();
    for (int k = 0; k < 20; ++k) s.recv_string();
  });
  std::tie(out.change, out.status) = rs.read_result("r.res");
  out.vars = rs.variables();
  out.times = rs.time_steps();
  return out;
}

bool has(const std::vector<std::string>& v, const std::string& n) { return std::find(v.begin(), v.end(), n) != v.end(); }

TEST(N3sScan, StepsConstantsAndTimes) {
  const std::string dir = make_temp_dir("n3sscan");
  Scan s = scan(dir, results_of({section(4, "PRESSION", "SCALAIRE")}, 5));
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.times.steps, 5);
  EXPECT_EQ(s.times.times, (std::vector<float>{0.5f, 1.0f, 1.5f, 2.0f, 2.5f}));
  EXPECT_TRUE(has(s.vars.scalars, "PRESSION"));
  EXPECT_TRUE(has(s.vars.constants, "Analysis_Time"));
  for (const char* g : {"G1", "G2", "G3", "G4", "G5"}) EXPECT_TRUE(has(s.vars.constants, g)) << g;
  // one block: the five constants only
  s = scan(dir, results_of({section(4, "PRESSION", "SCALAIRE")}, 1));
  EXPECT_EQ(s.times.steps, 1);
  EXPECT_FALSE(has(s.vars.constants, "Analysis_Time"));
  EXPECT_EQ(s.vars.constants.size(), 5u);
}

TEST(N3sScan, VectorGroupsNamesAndMovingCoordinates) {
  const std::string dir = make_temp_dir("n3svec");
  // The sections of one group join into a single vector named by the part their names share,
  // without the trailing separator. VITESSE_PRES has group 0 and keeps its full name, although it
  // begins like the first vector.
  Scan s = scan(dir, results_of({section(1, "VITESSE x", "VECTEUR", 1), section(2, "VITESSE y", "VECTEUR", 1),
                                 section(3, "VITESSE z", "VECTEUR", 1), section(4, "Velocity_a", "VECTEUR", 2),
                                 section(5, "Velocity_b", "VECTEUR", 2), section(6, "VITESSE_PRES", "SCALAIRE")},
                                2));
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.vars.vectors, (std::vector<std::string>{"VITESSE", "Velocity"}));
  EXPECT_TRUE(has(s.vars.scalars, "VITESSE_PRES"));
  // coordinate sections make no variables
  s = scan(dir, results_of({section(4, "P", "SCALAIRE"), section(23, "X", "SCALAIRE"), section(24, "Y", "SCALAIRE")}, 2));
  EXPECT_EQ(s.change, 1);
  EXPECT_EQ(s.vars.scalars, (std::vector<std::string>{"P"}));
}

class N3sConstants : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_part_store();
    reset_time_state();
    vars_free_all();
  }
  void TearDown() override {
    vars_free_all();
    reset_time_state();
  }
};

TEST_F(N3sConstants, BlendingBetweenSteps) {
  const std::string dir = make_temp_dir("n3sconst");
  N3sResults r = results_of({section(4, "P", "SCALAIRE"), section(23, "X", "SCALAIRE"), section(24, "Y", "SCALAIRE")}, 3);
  const std::string path = dir + "/r.res";
  write_file(path, n3s_results(r));
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  N3sver = 0, N3s_eol_len = 1;
  int dim = 0;
  ASSERT_TRUE(n3s_read_header(f, &dim));
  fclose(f);
  snprintf(Data_path, sizeof Data_path, "%s", dir.c_str());
  snprintf(N3s_resu_name, sizeof N3s_resu_name, "r.res");
  ASSERT_EQ(readn3s_resu(""), 0);
  // Slot -1 stands for column 0 of row 0 in N3svarn, which holds kind 23, and -2 for the column
  // after it. There is no z section, so that entry is 0.
  EXPECT_EQ(Changing_coords[0], -1);
  EXPECT_EQ(Changing_coords[1], -2);
  EXPECT_EQ(Changing_coords[2], 0);
  EXPECT_EQ(N3svarn[0][0], 23);
  int g1 = -1, time = -1;
  for (int v = 1; v <= Vsum.highest; ++v) {
    if (!Vars[v] || !Vars[v]->used) continue;
    if (strcmp(Vars[v]->name, "G1") == 0) g1 = v;
    if (strcmp(Vars[v]->name, "Analysis_Time") == 0) time = v;
  }
  ASSERT_GT(g1, 0);
  ASSERT_GT(time, 0);
  // Halfway from step 0, G1 is 1 + 0.5 * (3 - 1) = 2 and the time is 0.5 + 0.5 * (1.0 - 0.5) =
  // 0.75. A fraction of 0.005 has to count as zero, since blending would give 1.01. The last row
  // reads the final step, which has no successor to blend with.
  struct Case {
    int step;
    float frac, g1, time;
  } cases[] = {{0, 0.5f, 2.0f, 0.75f}, {0, 0.005f, 1.0f, 0.5f}, {1, 0.0f, 3.0f, 1.0f}, {2, 0.0f, 5.0f, 1.5f}};
  for (const Case& c : cases) {
    float v = -1.0f;
    EXPECT_EQ(readn3s_constant(g1, &v, c.step, c.frac), 0);
    EXPECT_FLOAT_EQ(v, c.g1);
    EXPECT_EQ(readn3s_constant(time, &v, c.step, c.frac), 0);
    EXPECT_FLOAT_EQ(v, c.time);
  }
  // a step beyond the file: the value stays
  float v = -1.0f;
  EXPECT_EQ(readn3s_constant(g1, &v, 9, 0.0f), 3);
  EXPECT_EQ(v, -1.0f);
  // This function reads through the global file handle, so the test opens it here and clears it
  // after closing. Steps count from 0, so step 1 gives 3.0; past the end it returns 5, where
  // readn3s_constant returns 3.
  N3s_resu_file = fopen(path.c_str(), "rb");
  EXPECT_EQ(nvc_n3s_constant(g1, 1, &v), 0);
  EXPECT_FLOAT_EQ(v, 3.0f);
  EXPECT_EQ(nvc_n3s_constant(g1, 7, &v), 5);
  fclose(N3s_resu_file);
  N3s_resu_file = nullptr;
  // no file
  snprintf(N3s_resu_name, sizeof N3s_resu_name, "gone.res");
  EXPECT_EQ(readn3s_constant(g1, &v, 0, 0.0f), 2);
}

}  // namespace
