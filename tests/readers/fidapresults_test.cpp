// The results section of neutral files: step times, one variable per block of the first step,
// block positions of the first and second steps, "CON" blocks of both forms, the moving-mesh
// flag; then the variables and steps as the real server reports them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "model/part.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "readers/fidapread.h"
#include "reading/filename.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "server/flags.h"
#include "support/fidapwriter.h"
#include "support/harness.h"
#include "support/partfixture.h"
#include "support/readerkit.h"
#include "support/tsetfixture.h"

using namespace corvexa_test;

namespace {

// Counts up from base in steps of one, so ramp(4, 1) gives 1, 2, 3, 4. A count of zero gives an
// empty vector.
std::vector<double> ramp(size_t n, double base) {
  std::vector<double> v;
  for (size_t i = 0; i < n; ++i) v.push_back(base + double(i));
  return v;
}

// Here n counts values, not nodes: the caller passes the node count for a scalar title and nodes
// times vector components for a vector title, such as 6 and 12 for six nodes with two components.
FidapBlock block(const std::string& title, size_t n, double base) {
  FidapBlock b;
  b.title = title;
  b.values = ramp(n, base);
  return b;
}

// Holds ready-made text lines instead of values. A count below 2 gives lines of an index and two
// numbers; a larger count opens with a "NIT" line and puts one number behind each index.
FidapBlock con_block(int count) {
  FidapBlock b;
  b.title = "CONVERGENCE";
  b.con_count = count;
  if (count < 2)
    b.con_lines = {"1 0.1E+00 0.2E+00", "2 0.3E+00 0.4E+00"};
  else
    b.con_lines = {"NIT 1", "1 0.1E+00", "2 0.2E+00"};
  return b;
}

// Calls the reader inside the test process. Its results land in process-wide globals, so parts,
// times and variables are emptied before each test; otherwise a variable left by one test could
// satisfy the next.
class FidapResults : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("fidapresults");
    // The reader gets a bare file name in read(), so the directory must stand in Data_path before
    // the first read.
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    reset_part_store();
    reset_time_state();
    vars_free_all();
  }
  void TearDown() override {
    free_q_files();
    reset_part_store();
    vars_free_all();
  }
  // Hands the reader's code back instead of asserting on it, because some tests expect 3. The
  // printed text is kept in out_, both as a failure message and for the test that looks for the
  // surplus warning. A second call overwrites the same file.
  int read(const FidapFile& f) {
    write_file(dir_ + "/r.fdneut", fidap_file(f));
    testing::internal::CaptureStdout();
    int rc = read_fidap7("r.fdneut", 1);
    out_ = testing::internal::GetCapturedStdout();
    return rc;
  }
  // name -> (key, type)
  std::map<std::string, std::pair<std::string, int>> vars() {
    std::map<std::string, std::pair<std::string, int>> out;
    // Walks the whole slot table and skips slots that are empty, unused, without a result model or
    // without a name, so the map holds just the variables a user could pick.
    for (int v = 0; v < Vsum.alloc; ++v)
      if (Vars && Vars[v] && Vars[v]->used && Vars[v]->modl.r && Vars[v]->name[0])
        out[Vars[v]->name] = {Vars[v]->modl.r->fname, Vars[v]->type};
    return out;
  }
  std::vector<float> times() { return tset_times(get_tset_index(0, 0)); }
  std::string dir_, out_;
};

TEST_F(FidapResults, BlocksOfTheFirstStepBecomeVariables) {
  FidapFile f = fidap_quad_grid(2, 1);  // 6 nodes
  f.vector_comps = 2;
  FidapStep s0{0.0, {block("VELOCITY", 12, 1), block("PRESSURE", 6, 1), block("TEMPERATURE", 6, 1),
                     block("SPECIES 3", 6, 1), block("SCALAR   heat", 6, 1), block("VECTOR   flux", 12, 1),
                     block("DENSITY", 6, 1), block("DISPLACEMENT", 12, 1), block("TURBULENT K.E.", 6, 1),
                     block("TURBULENT DISS", 6, 1)}};
  // Set before s1 and s2 are copied from s0, so the three steps have the same bytes apart from
  // their times. The checks for equal step sizes and equal offsets below depend on that.
  s0.blocks[1].empty_line_before = true;
  FidapStep s1 = s0, s2 = s0;
  s1.time = 0.5;
  s2.time = 1.5;
  f.steps = {s0, s1, s2};
  ASSERT_EQ(read(f), 0) << out_;
  auto v = vars();
  // The key is the block's position in the first step, written as text. Blanks in a fixed title
  // become underscores, while a "SCALAR" or "VECTOR" title gives just the word behind it.
  const std::map<std::string, std::pair<std::string, int>> want = {
      {"Velocity", {"0", VECTOR}},     {"Pressure", {"1", SCALAR}},       {"Temperature", {"2", SCALAR}},
      {"Species_3", {"3", SCALAR}},    {"heat", {"4", SCALAR}},           {"flux", {"5", VECTOR}},
      {"Density", {"6", SCALAR}},      {"Displacement", {"7", VECTOR}},   {"Turbulent_K.E.", {"8", SCALAR}},
      {"Turbulent_Diss", {"9", SCALAR}}, {"Analysis_Time", {"", CONSTANT}}};
  for (const auto& [name, kt] : want) {
    // Presence is checked first because v[name] would insert an empty entry for a missing name.
    // For Analysis_Time presence is enough; its key and type are not compared.
    ASSERT_TRUE(v.count(name)) << name;
    if (name != "Analysis_Time") {
      EXPECT_EQ(v[name], kt) << name;
    }
  }
  EXPECT_EQ(times(), (std::vector<float>{0.0f, 0.5f, 1.5f}));
  EXPECT_EQ(Fidap_results_offset, static_cast<int64_t>(fidap_results_offset(f)));
  EXPECT_EQ(Fidap_first_step_size, Fidap_step_size);
  EXPECT_EQ(Fidap_blocks[1].offset2, Fidap_blocks[1].offset1) << "equal steps";
  EXPECT_EQ(Fidap_blocks[3].kind, FK_SPECIES);
  EXPECT_STREQ(Fidap_blocks[3].name, "3");
  EXPECT_EQ(Geom_change, 0);
}

TEST_F(FidapResults, StepCountsAndEmptyResults) {
  FidapFile f = fidap_quad_grid(1, 1);
  ASSERT_EQ(read(f), 0);
  EXPECT_EQ(times(), std::vector<float>{0.0f}) << "no results: one step at 0";
  EXPECT_TRUE(vars().empty());
  f.steps = {FidapStep{2.5, {block("PRESSURE", 4, 0)}}};
  ASSERT_EQ(read(f), 0);
  EXPECT_EQ(times(), std::vector<float>{2.5f});
  EXPECT_EQ(vars().count("Analysis_Time"), 0u) << "one step";
  // With a single step there is no second one to measure, so the later-step size equals that of
  // the first.
  EXPECT_EQ(Fidap_step_size, Fidap_first_step_size);
}

TEST_F(FidapResults, SecondStepOffsetsAndConBlocks) {
  FidapFile f = fidap_quad_grid(2, 2);  // 9 nodes
  for (int form : {1, 3}) {
    SCOPED_TRACE(form);
    // "CON" blocks take no index of their own: pressure is block 0, heat is block 1 and
    // temperature is block 2, although the convergence block stands between the first two.
    FidapStep s0{0.0, {block("PRESSURE", 9, 1), con_block(form), block("SCALAR heat", 9, 1), block("TEMPERATURE", 9, 1)}};
    // The order differs from the first step on purpose. The reader has to find each block by its
    // title; pairing by position would give pressure the offset of another block.
    FidapStep s1{1.0, {con_block(form), block("SCALAR heat", 9, 2), block("PRESSURE", 9, 2)}};  // no temperature
    FidapStep s2{2.0, s1.blocks};
    f.steps = {s0, s1, s2};
    ASSERT_EQ(read(f), 0) << out_;
    EXPECT_EQ(times(), (std::vector<float>{0, 1, 2}));
    EXPECT_GT(Fidap_first_step_size, Fidap_step_size);
    EXPECT_EQ(Fidap_blocks[2].offset2, -1) << "temperature is missing from step 2";
    const std::string bytes = fidap_file(f);
    // Block offsets count from the start of their own step, so the second step's start is worked
    // out first. Stepping back 9 bytes from an offset covers "PRESSURE" and its line end, and 12
    // bytes cover "SCALAR heat" and its line end.
    const size_t step2 = Fidap_results_offset + Fidap_first_step_size;
    EXPECT_EQ(bytes.compare(step2, 9, "TIMESTEP:"), 0);
    // offset2 points behind the title of the block in step 2
    EXPECT_EQ(bytes.compare(step2 + Fidap_blocks[0].offset2 - 9, 9, "PRESSURE\n"), 0);
    EXPECT_EQ(bytes.compare(step2 + Fidap_blocks[1].offset2 - 12, 12, "SCALAR heat\n"), 0);
    EXPECT_GT(Fidap_con_size, 0);
  }
}

TEST_F(FidapResults, MovingMeshAndBadTitles) {
  FidapFile f = fidap_quad_grid(1, 1);
  // Twelve values are three directions for four nodes. They form one block, with the two further
  // titles kept as its sub-titles.
  FidapBlock coo = block("COORDINATES X", 12, 0);
  coo.sub_titles = {"COORDINATES Y", "COORDINATES Z"};
  f.steps = {FidapStep{0.0, {coo, block("PRESSURE", 4, 0)}}};
  ASSERT_EQ(read(f), 0) << out_;
  EXPECT_EQ(Geom_change, 0) << "without the moving-mesh flag";
  // The coordinates take block index 0 even while the flag is off, so the pressure behind them
  // still becomes a variable.
  EXPECT_EQ(Fidap_coord_block, 0);
  EXPECT_EQ(vars().count("Pressure"), 1u);
  f.moving_mesh = 1;
  ASSERT_EQ(read(f), 0);
  EXPECT_EQ(Geom_change, 1);
  f.steps[0].blocks.push_back(block("STREAMFUNCTION", 4, 0));
  EXPECT_EQ(read(f), 3) << "an unknown title";
  FidapBlock unended = con_block(3);
  unended.con_lines = {"1 0.1E+00"};  // no second "NIT" line before the end of the file
  f.steps = {FidapStep{0.0, {unended}, false}};
  EXPECT_EQ(read(f), 3);
}

TEST_F(FidapResults, SurplusBlocksAreLeftOutOnce) {
  FidapFile f = fidap_quad_grid(1, 1);
  FidapStep s{0.0, {}};
  // The loop makes s0 to s24. The first twenty, s0 to s19, are kept and the last five are dropped.
  for (int k = 0; k < 25; ++k) s.blocks.push_back(block("SCALAR s" + std::to_string(k), 4, k));
  f.steps = {s};
  ASSERT_EQ(read(f), 0) << out_;
  auto v = vars();
  EXPECT_EQ(v.count("s19"), 1u);
  EXPECT_EQ(v.count("s20"), 0u) << "each named kind keeps 20";
  const std::string msg = "Exceeded the max number of variables, ignored the surplus!\n\n";
  ASSERT_NE(out_.find(msg), std::string::npos);
  // The first and the last match lie at the same place, so the warning is printed once and not
  // once for each of the five dropped blocks.
  EXPECT_EQ(out_.find(msg), out_.rfind(msg));
}

// ---- through the real server ----------------------------------------------------------------

TEST(FidapResultsServer, VariablesStepsAndGeometryChange) {
  const std::string dir = make_temp_dir("fidapresserver");
  FidapFile f = fidap_quad_grid(1, 1);
  FidapBlock coo = block("COORDINATES X", 12, 0);
  coo.sub_titles = {"COORDINATES Y", "COORDINATES Z"};
  FidapStep s0{0.0, {block("VELOCITY", 12, 0), block("PRESSURE", 4, 0), block("SPECIES 3", 4, 0), coo}};
  FidapStep s1 = s0, s2 = s0;
  s1.time = 1.0;
  s2.time = 3.0;
  f.steps = {s0, s1, s2};
  // Both files hold the same steps and differ in the moving-mesh flag alone, so the change of
  // geom_change between the two reads comes from that flag.
  write_file(dir + "/still.fdneut", fidap_file(f));
  f.moving_mesh = 1;
  write_file(dir + "/moving.fdneut", fidap_file(f));
  ReaderSession r(2, dir);
  ASSERT_TRUE(r.ok());
  ReaderGeomReply g = r.read_geom("still.fdneut");
  EXPECT_EQ(g.status, 0);
  EXPECT_EQ(g.geom_change, 0);
  TimeSteps t = r.time_steps();
  EXPECT_EQ(t.steps, 3);
  EXPECT_EQ(t.times, (std::vector<float>{0, 1, 3}));
  CaseVariables v = r.variables();
  // The coordinate block is part of each step but appears in none of the three variable lists.
  EXPECT_EQ(v.scalars, (std::vector<std::string>{"Pressure", "Species_3"}));
  EXPECT_EQ(v.vectors, (std::vector<std::string>{"Velocity"}));
  EXPECT_EQ(v.constants, (std::vector<std::string>{"Analysis_Time"}));
  g = r.read_geom("moving.fdneut");
  EXPECT_EQ(g.status, 0);
  EXPECT_EQ(g.geom_change, 1);
  EXPECT_EQ(r.read_result("moving.fdneut"), std::make_pair(1, 1));
}

}  // namespace
