// The results description of tetrahedral grids: steps and times, file numbering, the changing
// grid, variables with their templates, kinds and columns, the file list and the header values
// of solution files, refusals; then through the server.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "linkpair.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "readers/fastunsread.h"
#include "readers/plot3dread.h"
#include "reading/filename.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "server/flags.h"
#include "support/fastcase.h"
#include "support/fastwriter.h"
#include "support/harness.h"
#include "support/partfixture.h"
#include "support/plot3dwriter.h"
#include "support/readerkit.h"
#include "support/tsetfixture.h"

using namespace corvexa_test;

namespace {

constexpr int kNodes = 16;  // fast_block(3, 1, 1)

// Column c of the solution file of step s: 100 c + node + s.
std::vector<float> column(int c, int s, int n = kNodes) {
  // Node 1 of column 2 at step 1 is 200 + 1 + 1 = 202, so a value reveals its column, node and
  // step.
  std::vector<float> v;
  for (int i = 1; i <= n; ++i) v.push_back(static_cast<float>(100 * c + i + s));
  return v;
}

FastValues solution(int s, float time) {
  FastValues v;
  // The fourth header value is the file's time, which the reader can use in place of times in the
  // description.
  v.cond[3] = time;
  for (int c = 1; c <= 5; ++c) v.columns.push_back(column(c, s));
  return v;
}

// The description of the example dataset: two scalars and a vector of the solution files
// flow.q10, flow.q20, flow.q30.
P3dDescriptorLayout example() {
  P3dDescriptorLayout d;
  d.leading_comments = {"# run 12"};
  d.format_line = "free";
  d.nscal = 2;
  d.nvect = 1;
  d.step_count = 3;
  d.times = {0.0f, 0.5f, 1.0f};
  // Step s uses file number 10 + 10 s, and the two stars in a template take its digits.
  d.first_file = 10;
  d.file_inc = 10;
  // The second scalar has no name, so the reader has to make one up from its position.
  d.scalars = {{"flow.q**", "Q", {1}, "Density"}, {"flow.q**", "Q", {5}, ""}};
  d.vectors = {{"flow.q**", "Q", {2, 3, 4}, "Momentum"}};
  return d;
}

// Reads a grid once per test and then scans descriptions against it. The solution files exist
// beforehand because a scan opens them for their header values.
class FastResults : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fast_case_begin("fastresults");
    SwapBytes = 1;
    write_file(dir_ + "/g.fgrid", fast_grid(fast_block(3, 1, 1), FastLayout{}));
    LinkPair link;
    link.send_int(0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(readfastuns_geom("g.fgrid", 1), 0);
    testing::internal::GetCapturedStdout();
    for (int s = 0; s < 3; ++s) write_solution("flow.q" + std::to_string(10 * (s + 1)), solution(s, 0.5f * s));
  }
  void TearDown() override { fast_case_end(); }
  void write_solution(const std::string& name, const FastValues& v) { write_file(dir_ + "/" + name, fast_values(v, FastLayout{})); }
  int scan(const P3dDescriptorLayout& d) { return scan_text(write_plot3d_descriptor(d)); }
  // Each scan overwrites the same run.desc, so a test can run several in a row. The printed text
  // is kept in out_.
  int scan_text(const std::string& text) {
    write_file(dir_ + "/run.desc", text);
    testing::internal::CaptureStdout();
    const int rc = readfastuns_resu("run.desc");
    out_ = testing::internal::GetCapturedStdout();
    return rc;
  }
  std::vector<std::string> lines(int q) {
    std::vector<std::string> l;
    for (int i = 0; i < Q_files[q].num_desc; ++i) l.push_back(Q_files[q].desc[i]);
    return l;
  }
  int slot_of(const char* name) { return fast_var_slot(name); }
  std::string dir_, out_;
};

TEST_F(FastResults, TheExampleDataset) {
  ASSERT_EQ(scan(example()), 0);
  TSET* ts = get_tset_ptr(0, 0);
  ASSERT_NE(ts, nullptr);
  EXPECT_EQ(ts->n_steps, 3);
  EXPECT_EQ(std::vector<float>(ts->sim_times, ts->sim_times + 3), (std::vector<float>{0.0f, 0.5f, 1.0f}));
  EXPECT_EQ(ts->fname_beg, 10);
  EXPECT_EQ(ts->fname_inc, 10);
  EXPECT_EQ(Fast_do_free, 1);
  EXPECT_EQ(Geom_change, 0);
  // The grid, the description and three solution files. Three variables share those files, yet
  // each file is listed once.
  ASSERT_EQ(Num_q_files, 5);
  EXPECT_STREQ(Q_files[1].path, "run.desc");
  // The kept lines show the times reduced to one marker line, so a long list of steps does not
  // fill the entry.
  EXPECT_EQ(lines(1), (std::vector<std::string>{"# run 12", "2 1 0", "3", "-- ALL the time values --", "10 10",
                                                 "flow.q** Q 1 Density", "flow.q** Q 5", "flow.q** Q 2 3 4 Momentum"}));
  EXPECT_STREQ(Q_files[2].path, "flow.q10");
  EXPECT_STREQ(Q_files[3].path, "flow.q20");
  EXPECT_STREQ(Q_files[4].path, "flow.q30");
  EXPECT_EQ(Q_files[2].num_desc, 0);
  EXPECT_GT(Q_files[4].size, 0);
  // Three headers are read but the first alone is printed, hence TIME 0 here against the 1.0 left
  // in Cond by the last file.
  EXPECT_EQ(out_, "  FSMACH = 0.500000\n  ALPHA  = 2.000000\n  RE     = 1000.000000\n  TIME   = 0.000000\n\n") << "printed once";
  EXPECT_EQ(Cond[3], 1.0f) << "the last header read";
  // The unnamed scalar is found under a name built from its place among the scalars, counted from
  // 1.
  const int density = slot_of("Density"), second = slot_of("scalar_number_2"), momentum = slot_of("Momentum");
  ASSERT_GT(density, 0);
  ASSERT_GT(second, 0);
  ASSERT_GT(momentum, 0);
  EXPECT_GT(slot_of("Analysis_Time"), 0);
  EXPECT_STREQ(Fast_scal_file[density], "flow.q**");
  EXPECT_STREQ(Fast_scal_type[density], "Q");
  EXPECT_EQ(Fast_scal_col[density], 1);
  EXPECT_EQ(Fast_scal_col[second], 5);
  // A vector keeps its three column numbers in order, x to z.
  EXPECT_EQ(std::vector<int>(Fast_vect_cols[momentum], Fast_vect_cols[momentum] + 3), (std::vector<int>{2, 3, 4}));
  FVAR* r = vars_record(momentum);
  ASSERT_TRUE(r && r->modl.r_info);
  EXPECT_EQ(std::string(r->modl.r->fname), std::to_string(momentum)) << "the variable's key is its slot";
}

TEST_F(FastResults, RefusedAndAcceptedDescriptions) {
  struct Case {
    std::string what;
    std::function<void(P3dDescriptorLayout&)> edit;
    int result;
  };
  // Times that decrease or start below zero give -10, while the other refusals here give -1. Equal
  // neighbouring times and a lower-case kind are accepted.
  const Case cases[] = {
      {"counts 0 0 0", [](P3dDescriptorLayout& d) { d.nscal = d.nvect = 0; d.scalars.clear(); d.vectors.clear(); }, -1},
      {"negative scalar count", [](P3dDescriptorLayout& d) { d.nscal = -1; }, -1},
      {"kind X", [](P3dDescriptorLayout& d) { d.vectors[0].type = "X"; }, -1},
      {"kind q", [](P3dDescriptorLayout& d) { d.vectors[0].type = "q"; }, 0},
      {"equal times", [](P3dDescriptorLayout& d) { d.times = {0.0f, 0.5f, 0.5f}; }, 0},
      {"decreasing times", [](P3dDescriptorLayout& d) { d.times = {0.0f, 0.5f, 0.4f}; }, -10},
      {"negative time", [](P3dDescriptorLayout& d) { d.times = {-1.0f, 0.5f, 1.0f}; }, -10},
      {"times over several lines", [](P3dDescriptorLayout& d) { d.times_per_line = 1; }, 0},
      {"comments between the lines", [](P3dDescriptorLayout& d) { d.comments_between = true; }, 0},
      {"a variable line missing", [](P3dDescriptorLayout& d) { d.truncate_vars = true; }, -1},
      {"steps beyond the limit", [](P3dDescriptorLayout& d) { d.step_count = FAST_MAX_STEPS + 1; }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Variables registered by the previous case would otherwise still be there for this one.
    vars_free_all();
    // A fresh example for each case, so that one edit cannot leak into the next.
    P3dDescriptorLayout d = example();
    c.edit(d);
    EXPECT_EQ(scan(d), c.result);
  }
  // the earlier variables stay registered when a later kind is refused
  vars_free_all();
  P3dDescriptorLayout d = example();
  d.vectors[0].type = "X";
  ASSERT_EQ(scan(d), -1);
  // Scalars are registered before the vectors are looked at, so a caller must expect variables to
  // exist after a refused description.
  EXPECT_GT(slot_of("Density"), 0);
  EXPECT_EQ(slot_of("Momentum"), -1);
  EXPECT_EQ(scan_text("2 1\n1\n0.0\n"), -1) << "two integers";
  EXPECT_EQ(scan_text("1 0 0\n1\n"), -1) << "ends before its times";
  EXPECT_EQ(readfastuns_resu("missing.desc"), -1);
}

TEST_F(FastResults, StepCountsAndTheirTimes) {
  P3dDescriptorLayout one = example();
  // A count of 0 still has one time and ends as one step.
  one.step_count = 0;
  one.times = {2.5f};
  // With a single step there is no file number to insert, so the templates are plain file names.
  one.scalars[0].templ = one.scalars[1].templ = one.vectors[0].templ = "flow.q10";
  vars_free_all();
  ASSERT_EQ(scan(one), 0);
  TSET* ts = get_tset_ptr(0, 0);
  EXPECT_EQ(ts->n_steps, 1);
  EXPECT_EQ(ts->sim_times[0], 2.5f);
  EXPECT_EQ(slot_of("Analysis_Time"), -1) << "one step: no time constant";
  // The comment, the counts, the step count, the time marker and three variables; the 10 10 line
  // of the example is absent.
  EXPECT_EQ(lines(1).size(), 7u) << "no file-number line";

  // -3: the times of the solution headers
  for (int s = 0; s < 3; ++s) write_solution("flow.q" + std::to_string(10 * (s + 1)), solution(s, 4.0f + s));
  P3dDescriptorLayout heads = example();
  // A negative count gives the number of steps by its size and says that the times are not in the
  // description.
  heads.step_count = -3;
  heads.times.clear();
  vars_free_all();
  ASSERT_EQ(scan(heads), 0);
  // The pointer from the first scan is used again, which relies on the time set record staying in
  // place from scan to scan.
  EXPECT_EQ(std::vector<float>(ts->sim_times, ts->sim_times + 3), (std::vector<float>{4.0f, 5.0f, 6.0f}));
  // ... and step k when no variable is in solution files
  for (auto* v : {&heads.scalars[0], &heads.scalars[1], &heads.vectors[0]}) v->type = "F";
  vars_free_all();
  ASSERT_EQ(scan(heads), 0);
  // Files of kind F supply no header times, so the steps are numbered from 0.
  EXPECT_EQ(std::vector<float>(ts->sim_times, ts->sim_times + 3), (std::vector<float>{0.0f, 1.0f, 2.0f}));
}

TEST_F(FastResults, ChangingGridAndFunctionFilesAreListed) {
  // Each grid is one cell longer than the last, so their counts differ. For s = 1 the block is 4
  // cells long, with 20 nodes, 36 triangles and 24 tetrahedra.
  for (int s = 1; s < 4; ++s) write_file(dir_ + "/grid" + std::to_string(s), fast_grid(fast_block(3 + s, 1, 1), FastLayout{}));
  P3dDescriptorLayout d;
  d.gchange = 1;
  d.step_count = 4;
  d.times = {0, 1, 2, 3};
  // Four steps use the numbers 0 to 3. No grid0 is written, and none is expected in the list.
  d.first_file = 0;
  d.grid_template = "grid*";
  d.nscal = 2;
  d.nvect = 1;
  d.scalars = {{"fun*.f", "F", {1}, "A"}, {"fun*.f", "f", {2}, "B"}};
  d.vectors = {{"other*.f", "F", {1, 2, 3}, "V"}};
  ASSERT_EQ(scan(d), 0);
  // The description's 1 becomes Geom_change 2, a grid whose connectivity may change as well.
  EXPECT_EQ(Geom_change, 2);
  EXPECT_STREQ(Modl_geom_name, "grid*");
  // The files of the second function template, other*.f, get no entry.
  ASSERT_EQ(Num_q_files, 1 + 1 + 3 + 4) << "grid, description, 3 grids, the first function files";
  for (int s = 1; s < 4; ++s) {
    EXPECT_EQ(std::string(Q_files[1 + s].path), "grid" + std::to_string(s));
    EXPECT_EQ(lines(1 + s), std::vector<std::string>{std::to_string(4 * (4 + s)) + " " + std::to_string(28 + 8 * s) + " " +
                                                     std::to_string(6 * (3 + s))});
  }
  // The function files follow the grids in the list, although none of them exists on disk.
  for (int s = 0; s < 4; ++s) EXPECT_EQ(std::string(Q_files[5 + s].path), "fun" + std::to_string(s) + ".f");

  // 60 kept lines keep 50
  P3dDescriptorLayout many = example();
  for (int k = 0; k < 60; ++k) many.leading_comments.push_back("# line " + std::to_string(k));
  // Emptying the list drops the grid's entry as well, so the description comes first, at index 0.
  free_q_files();
  ASSERT_EQ(scan(many), 0);
  EXPECT_EQ(Q_files[0].num_desc, 50);
}

// ---- through the real server -------------------------------------------------------------

TEST(FastResultsServer, ReadResultRegistersStepsAndVariables) {
  const std::string dir = make_temp_dir("fastresultsserver");
  write_file(dir + "/g.fgrid", fast_grid(fast_block(3, 1, 1), FastLayout{}));
  // The same files and times as in the fixture, written out here because the server runs in its
  // own process and shares no globals with the test.
  for (int s = 0; s < 3; ++s) write_file(dir + "/flow.q" + std::to_string(10 * (s + 1)), fast_values(solution(s, 0.5f * s), FastLayout{}));
  write_file(dir + "/run.desc", write_plot3d_descriptor(example()));
  ReaderSession r(9, dir);
  ASSERT_TRUE(r.ok());
  r.s().command("use part numbers");
  r.s().send_ints(std::vector<int>(5000, -1));
  EXPECT_EQ(r.read_geom("g.fgrid", [](ServerSession& s) { s.send_int(0); }).status, 0);
  // The first value is the geometry change, 0 for a grid that stays put, and the second is the
  // status.
  EXPECT_EQ(r.read_result("run.desc"), std::make_pair(0, 0));
  TimeSteps t = r.time_steps();
  EXPECT_EQ(t.steps, 3);
  EXPECT_EQ(t.times, (std::vector<float>{0.0f, 0.5f, 1.0f}));
  CaseVariables v = r.variables();
  EXPECT_EQ(v.scalars, (std::vector<std::string>{"Density", "scalar_number_2"}));
  EXPECT_EQ(v.vectors, std::vector<std::string>{"Momentum"});
  // The time constant appears because there is more than one step.
  EXPECT_EQ(v.constants, std::vector<std::string>{"Analysis_Time"});
  const std::string out = r.finish();
  const size_t first = out.find("  FSMACH = 0.500000\n");
  EXPECT_NE(first, std::string::npos);
  // Searching on from behind the first match shows that the header is printed once for the whole
  // case and not for each solution file.
  EXPECT_EQ(out.find("  FSMACH", first + 1), std::string::npos);
}

}  // namespace
