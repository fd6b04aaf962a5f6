// Tetrahedral grids that move over time (per-step coordinate files copied into the parts through
// their node maps) and single node values at other steps; then through the server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "linkpair.h"
#include "model/activetime.h"
#include "model/part.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "readers/fastunsread.h"
#include "reading/filename.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "server/errors.h"
#include "server/flags.h"
#include "support/fastcase.h"
#include "support/fastwriter.h"
#include "support/geomsession.h"
#include "support/harness.h"
#include "support/partfixture.h"
#include "support/plot3dwriter.h"
#include "support/readerkit.h"
#include "support/tsetfixture.h"

using namespace corvexa_test;

namespace {

// (3 + 1) x (1 + 1) x (1 + 1) grid nodes.
constexpr int kNodes = 16;  // fast_block(3, 1, 1)

// Shifts x and leaves y, z and the connectivity alone, so the x of a part tells which file it was
// copied from.
FastGrid moved(float dx) {
  FastGrid g = fast_block(3, 1, 1);
  for (float& x : g.x) x += dx;
  return g;
}

// Three steps; the coordinate file of step s (grid<s+1>) holds x + s + 1.
P3dDescriptorLayout moving(const std::string& templ = "grid*") {
  P3dDescriptorLayout d;
  d.nscal = 1;
  d.nvect = 1;
  // Written as 2 in the description, this becomes Geom_change 1 once read: coordinates move and
  // connectivity stays.
  d.gchange = 2;
  d.step_count = 3;
  d.times = {0.0f, 1.0f, 2.0f};
  d.grid_template = templ;
  d.scalars = {{"q*.q", "Q", {1}, "Density"}};
  d.vectors = {{"q*.q", "Q", {2, 3, 4}, "Momentum"}};
  return d;
}

// Column c of step s: 100 c + node + s.
std::vector<float> column(int c, int s) {
  std::vector<float> v;
  for (int i = 1; i <= kNodes; ++i) v.push_back(static_cast<float>(100 * c + i + s));
  return v;
}

// Sets up a grid, three coordinate files and three solution files whose values encode their step,
// so an expected value can be worked out from step and node.
class FastMotion : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fast_case_begin("fastmotion");
    Data_format = 9;
    SwapBytes = 1;
    write_file(dir_ + "/g.fgrid", fast_grid(moved(0.0f), FastLayout{}));
    for (int s = 0; s < 3; ++s) {
      // Step 0 is shifted by 1 and not by 0, which keeps the grid as first read distinct from the
      // coordinate file of step 0.
      write_file(dir_ + "/grid" + std::to_string(s + 1), fast_grid(moved(static_cast<float>(s + 1)), FastLayout{}));
      FastValues q;
      for (int c = 1; c <= 5; ++c) q.columns.push_back(column(c, s));
      write_file(dir_ + "/q" + std::to_string(s + 1) + ".q", fast_values(q, FastLayout{}));
    }
    write_file(dir_ + "/gridfix", fast_grid(moved(9.0f), FastLayout{}));
  }
  void TearDown() override {
    fast_case_end();
    Data_format = 0;
  }
  // The geometry must come first, since the description is applied to the grid already read. It
  // returns void because the ASSERT macros need that; a failed one leaves this helper and not the
  // calling test.
  void read(const P3dDescriptorLayout& d) {
    LinkPair link;
    link.send_int(0);
    write_file(dir_ + "/run.desc", write_plot3d_descriptor(d));
    testing::internal::CaptureStdout();
    ASSERT_EQ(readfastuns_geom("g.fgrid", 1), 0);
    ASSERT_EQ(readfastuns_resu("run.desc"), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(Geom_change, 1);
  }
  // The update at a step and fraction, the model span moved there first.
  int update(int step, float frac) {
    // The span's position is step plus fraction, so step 1 with 0.5 puts it at 1.5. It has to
    // agree with the arguments of the update that follows.
    set_tspan_cur_step(0, 0, static_cast<float>(step) + frac);
    testing::internal::CaptureStdout();
    const int rc = update_fastuns_coords(1, 0, nullptr, step, frac);
    testing::internal::GetCapturedStdout();
    return rc;
  }
  std::vector<float> xs(int slot) { return std::vector<float>(Parts[slot]->coords[0] + 1, Parts[slot]->coords[0] + 1 + Parts[slot]->nnode); }
  // Builds the expected x from a freshly shifted grid. fnode_map counts grid nodes from 1 and the
  // written array from 0, hence the subtraction.
  std::vector<float> shifted(int slot, float dx) {
    std::vector<float> v;
    for (int k = 1; k <= Parts[slot]->nnode; ++k) v.push_back(moved(dx).x[static_cast<size_t>(Parts[slot]->fnode_map[k] - 1)]);
    return v;
  }
  int var(const char* name) { return fast_var_slot(name); }
  std::string dir_;
};

TEST_F(FastMotion, PartsFollowTheCoordinateFiles) {
  read(moving());
  ASSERT_EQ(Numparts, 7);
  ASSERT_EQ(update(1, 0.0f), 0);
  for (int s = 0; s < Numparts; ++s) {
    // Step 1 reads grid2, which is shifted by 2.
    EXPECT_EQ(xs(s), shifted(s, 2.0f)) << s;
    EXPECT_EQ(Parts[s]->geom_step, 1.0f);
  }
  ASSERT_EQ(update(1, 0.5f), 0);
  EXPECT_EQ(xs(0), shifted(0, 2.5f)) << "the mean of two files";
  // The minimum is still that of the grid as read. The maximum is the block's end at 3 plus the
  // shift of 2.5.
  EXPECT_EQ(EXmin, 0.0f) << "extents only grow";
  EXPECT_EQ(EXmax, 5.5f);

  // a second update at the same time copies into no part
  Parts[0]->coords[0][1] = -77.0f;
  // The overwritten coordinate acts as a marker: it survives because the part already stands at
  // 1.5.
  ASSERT_EQ(update(1, 0.5f), 0);
  EXPECT_EQ(Parts[0]->coords[0][1], -77.0f);

  // 0.01 reads one file: the next one may be missing
  std::remove((dir_ + "/grid3").c_str());
  ASSERT_EQ(update(1, 0.01f), 0);
  // Exactly 2 and not 2.01, so so small a fraction is treated as none.
  EXPECT_EQ(xs(0), shifted(0, 2.0f));
  testing::internal::CaptureStderr();
  // A half step needs grid3 as well. Both files must be read before a part is touched, or the
  // parts would be left half moved.
  EXPECT_EQ(update(1, 0.5f), FAST_BAD_DATA);
  EXPECT_EQ(Cx_err, FAST_BAD_DATA);
  EXPECT_EQ(xs(0), shifted(0, 2.0f)) << "parts unchanged";
  EXPECT_EQ(update(2, 0.0f), FAST_BAD_DATA);
  testing::internal::GetCapturedStderr();
  // The global error code is cleared so that it does not carry over into the next test.
  Cx_err = 0;
}

TEST_F(FastMotion, PartsThatAreNotTheGridsAreLeftAlone) {
  read(moving());
  Parts[1]->part_kind = 5;         // a derived part
  Parts[2]->pframe_instance = 1;   // a periodic copy
  Parts[3]->fnode_map[1] = kNodes + 1;  // a node map reaching outside the grid
  // Taken before the update, as these three parts are expected to keep their coordinates.
  const std::vector<float> before1 = xs(1), before2 = xs(2), before3 = xs(3);
  ASSERT_EQ(update(1, 0.0f), 0);
  EXPECT_EQ(xs(1), before1);
  EXPECT_EQ(xs(2), before2);
  EXPECT_EQ(xs(3), before3);
  // An ordinary part still moves, so the exclusion works part by part.
  EXPECT_EQ(xs(4), shifted(4, 2.0f));
  // listed slots only
  ASSERT_EQ(update(0, 0.0f), 0);
  set_tspan_cur_step(0, 0, 2.0f);
  const int slots[] = {5};
  ASSERT_EQ(update_fastuns_coords(0, 1, slots, 2, 0.0f), 0);
  EXPECT_EQ(xs(5), shifted(5, 3.0f));
  // Slot 6 was not listed and stays at the coordinates of step 0, file grid1.
  EXPECT_EQ(xs(6), shifted(6, 1.0f));
}

TEST_F(FastMotion, ATemplateWithoutStarsNeverMoves) {
  read(moving("gridfix"));
  ASSERT_EQ(update(0, 0.0f), 0);
  EXPECT_EQ(xs(0), shifted(0, 0.0f)) << "the parts are at step 0 already";
  // Every step names the same file, shifted by 9. Step 0 above did not read it because the parts
  // already stood there.
  ASSERT_EQ(update(1, 0.0f), 0);
  EXPECT_EQ(xs(0), shifted(0, 9.0f));
  // Halfway between two steps the mean is taken of one file with itself, so x does not change.
  ASSERT_EQ(update(1, 0.5f), 0);
  EXPECT_EQ(xs(0), shifted(0, 9.0f));
}

TEST_F(FastMotion, NodeValuesAtOtherSteps) {
  read(moving());
  const int density = var("Density"), momentum = var("Momentum"), time = var("Analysis_Time");
  ASSERT_GT(density, 0);
  ASSERT_GT(momentum, 0);
  // A position between steps, checked again at the end: the lookups read other steps but must
  // leave the current one as it was.
  set_tspan_cur_step(0, 0, 0.5f);
  set_tspan_cur_time(0, 0, 0.5f);
  testing::internal::CaptureStdout();
  // Node 3 at step 2 of column 1 is 100 + 3 + 2 = 105. The three component flags have no effect on
  // a scalar.
  EXPECT_EQ(get_fastuns_node_value(3, density, 1, 1, 1, 2, nullptr), column(1, 2)[2]);
  // Node 5 at step 1 gives 206, 306 and 406. With no component flag set the length is returned,
  // about 548.55; the second flag selects y.
  const float x = column(2, 1)[4], y = column(3, 1)[4], z = column(4, 1)[4];
  EXPECT_FLOAT_EQ(get_fastuns_node_value(5, momentum, 0, 0, 0, 1, nullptr), std::sqrt(x * x + y * y + z * z));
  EXPECT_EQ(get_fastuns_node_value(5, momentum, 0, 1, 0, 1, nullptr), y);
  EXPECT_EQ(get_fastuns_node_value(5, time, 1, 0, 0, 1, nullptr), 0.0f) << "a constant";
  // Nodes 0 and 17 lie just outside the grid and give 0.
  EXPECT_EQ(get_fastuns_node_value(0, density, 0, 0, 0, 1, nullptr), 0.0f);
  EXPECT_EQ(get_fastuns_node_value(kNodes + 1, density, 0, 0, 0, 1, nullptr), 0.0f);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(get_tspan_cur_step(0, 0), 0.5f);
  EXPECT_EQ(get_tspan_cur_time(0, 0), 0.5f);
  FILE* f = open_fastuns_file(density, 1);
  EXPECT_NE(f, nullptr);
  if (f) fclose(f);
  std::remove((dir_ + "/q3.q").c_str());
  testing::internal::CaptureStderr();
  // The file of step 2 is gone, and the open fails alike for the scalar and the vector that share
  // it.
  EXPECT_EQ(open_fastuns_file(density, 2), nullptr);
  EXPECT_EQ(open_fastuns_file(momentum, 2), nullptr);
  testing::internal::GetCapturedStderr();
  Cx_err = 0;
}

// ---- through the real server -------------------------------------------------------------

TEST_F(FastMotion, TheServerMovesActivePartsOnATimeChange) {
  write_file(dir_ + "/run.desc", write_plot3d_descriptor(moving()));
  ReaderSession r(9, dir_);
  ASSERT_TRUE(r.ok());
  r.s().command("use part numbers");
  r.s().send_ints(std::vector<int>(5000, -1));
  ASSERT_EQ(r.read_geom("g.fgrid", [](ServerSession& s) { s.send_int(0); }).status, 0);
  ASSERT_EQ(r.read_result("run.desc"), std::make_pair(1, 0));
  EXPECT_EQ(r.time_steps().steps, 3);
  // Part 3 is switched off before the time changes, so the update has to pass it by.
  r.active_part(3, 0);
  // Time 1.5 lies midway between steps 1 and 2, whose shifts of 2 and 3 give 2.5.
  r.active_time(1.5f);
  r.update_result();
  Download d = loadp_many(r.s(), {2, 3}, {3, 3});
  ASSERT_EQ(d.parts.size(), 2u);
  EXPECT_EQ(d.parts[0].x, (std::vector<float>(4, 2.5f))) << "Tri_tag 1, the x = 0 face, between files 2 and 3";
  EXPECT_EQ(d.parts[1].x, (std::vector<float>{3, 3, 3, 3})) << "inactive: as read";
  r.active_part(3, 1);
  r.update_result();
  d = loadp_many(r.s(), {3}, {3});
  ASSERT_EQ(d.parts.size(), 1u);
  // The time has not changed since the last update, but this part missed it. Its face at x = 3 now
  // moves to 5.5.
  EXPECT_EQ(d.parts[0].x, (std::vector<float>(4, 5.5f))) << "refreshed once active again";
  // The parts stand at 1.5, so going back to time 0 needs grid1, and its absence has to be
  // reported.
  std::remove((dir_ + "/grid1").c_str());
  r.active_time(0.0f);
  r.update_result();
  EXPECT_EQ(r.time_steps().steps, 3);  // a reply: the update has run
  EXPECT_NE(r.s().stderr_text().find("changing transient model and/or measured geometry"), std::string::npos);
  // A failed update is reported and leaves the server answering.
  EXPECT_TRUE(r.ok());
}

}  // namespace
