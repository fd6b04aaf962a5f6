// Mesh-plus-results datasets: values of one step on all nodes and on P1 nodes (spread onto the
// mid-side nodes through the P1 map), blending towards the next step, two-component vectors,
// coordinate sections by negative slot, per-element and truncated sections.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "readers/n3sread.h"
#include "reading/filename.h"
#include "support/harness.h"
#include "support/n3sload.h"
#include "support/n3swriter.h"

using namespace corvexa_test;

namespace {

// An older tria6 element on nodes 1..6 (corners 1, 3, 5), x = node number; a P1 scalar linear
// in x, a P2 scalar, a per-element scalar, a two-component vector and a y coordinate section,
// over two steps.
class N3sValues : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("n3svalues");
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    mesh_ = n3s_tria6_element();
    res_.ntyp = 14, res_.dim = 2, res_.nump1 = 3, res_.nump2 = 6, res_.nelem = 1, res_.nscal = 4, res_.nvect = 2;
    res_.times = {0.0f, 1.0f};
    auto sec = [](int kind, int loc, const char* word, int group, std::vector<std::vector<float>> steps) {
      N3sSection s;
      s.kind = kind, s.loc = loc, s.word = word, s.group = group, s.steps = std::move(steps);
      s.name = "K" + std::to_string(kind);
      return s;
    };
    res_.sections = {sec(1, 1, "SCALAIRE", 0, {{2, 4, 6}, {6, 8, 10}}),
                     sec(2, 2, "SCALAIRE", 0, {{1, 2, 3, 4, 5, 6}, {11, 12, 13, 14, 15, 16}}),
                     sec(3, 0, "SCALAIRE", 0, {{9}, {9}}),
                     sec(5, 2, "VECTEUR", 1, {{1, 1, 1, 1, 1, 1}, {5, 5, 5, 5, 5, 5}}),
                     sec(6, 2, "VECTEUR", 1, {{2, 2, 2, 2, 2, 2}, {2, 2, 2, 2, 2, 2}}),
                     sec(24, 2, "SCALAIRE", 0, {{7, 7, 7, 7, 7, 7}, {8, 8, 8, 8, 8, 8}})};
  }
  void TearDown() override { P1.clear(); }
  // Measures and parses the written files as the geometry hook does.
  void load(const std::string& results) {
    write_file(dir_ + "/r.res", results);
    write_file(dir_ + "/m.mesh", n3s_mesh(mesh_));
    ASSERT_TRUE(n3s_load_files(dir_ + "/r.res", dir_ + "/m.mesh"));
    snprintf(N3s_resu_name, sizeof N3s_resu_name, "r.res");
    for (auto& row : N3svarn) row[0] = row[1] = row[2] = 0;
    N3svarn[1][0] = 1, N3svarn[2][0] = 2, N3svarn[3][0] = 3;
    N3svarn[4][0] = 5, N3svarn[4][1] = 6;
    N3svarn[0][1] = 24;
  }
  std::vector<float> scal(int slot, int step, float frac, int* rc = nullptr) {
    std::vector<float> v(7, -1.0f);
    const int r = readn3s_scal(slot, v.data(), step, frac);
    if (rc) *rc = r;
    else EXPECT_EQ(r, 0);
    return std::vector<float>(v.begin() + 1, v.end());
  }
  std::string dir_;
  N3sMesh mesh_;
  N3sResults res_;
};

TEST_F(N3sValues, StepsP1SpreadAndBlending) {
  load(n3s_results(res_));
  EXPECT_EQ(N3s_p1_data, 1);
  // corners 1 3 5 carry 2 4 6; mid-side nodes the mean of their ends
  EXPECT_EQ(scal(1, 0, 0.0f), (std::vector<float>{2, 3, 4, 5, 6, 4}));
  EXPECT_EQ(scal(2, 1, 0.0f), (std::vector<float>{11, 12, 13, 14, 15, 16}));
  // 0.25 of the way: v + 0.25 (n - v); 0.01 reads the step alone
  EXPECT_EQ(scal(2, 0, 0.25f), (std::vector<float>{3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f}));
  EXPECT_EQ(scal(2, 0, 0.01f), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  // per element: nothing written
  EXPECT_EQ(scal(3, 0, 0.0f), std::vector<float>(6, -1.0f));
  // slot -2: the y coordinate section
  EXPECT_EQ(scal(-2, 1, 0.0f), std::vector<float>(6, 8.0f));
  // a two-component vector: z stays; 0.75 v + 0.25 n
  std::vector<float> v(21, -1.0f);
  ASSERT_EQ(readn3s_vect(4, v.data(), 0, 0.25f), 0);
  for (int i = 1; i <= 6; ++i) {
    EXPECT_FLOAT_EQ(v[3 * i], 2.0f);
    EXPECT_FLOAT_EQ(v[3 * i + 1], 2.0f);
    EXPECT_FLOAT_EQ(v[3 * i + 2], -1.0f);
  }
  // no slot row: refused
  int rc = 0;
  scal(7, 0, 0.0f, &rc);
  EXPECT_EQ(rc, 3);
}

TEST_F(N3sValues, TruncatedSectionAndMissingFileFail) {
  std::string text = n3s_results(res_);
  load(text);
  text.resize(static_cast<size_t>(N3s_step_len) + 40);  // the second step is cut inside its first section
  write_file(dir_ + "/r.res", text);
  int rc = 0;
  scal(2, 1, 0.0f, &rc);
  EXPECT_EQ(rc, 3);
  snprintf(N3s_resu_name, sizeof N3s_resu_name, "gone.res");
  scal(2, 0, 0.0f, &rc);
  EXPECT_EQ(rc, 2);
}

}  // namespace
