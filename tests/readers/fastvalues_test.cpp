// Scalars and vectors of tetrahedral-grid datasets read from solution and function files in every
// storage, blended between steps; short and long columns, column choices, conditions; then
// loaded through the server.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "linkpair.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "readers/fastunsread.h"
#include "readers/plot3dread.h"
#include "reading/filename.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/qfiles.h"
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

// Three cells by one by one give 4 x 2 x 2 = 16 nodes. Node numbers run along x first, so the x =
// 0 face holds nodes 1, 5, 9 and 13.
constexpr int kNodes = 16;  // fast_block(3, 1, 1)

// Column c of step s: 100 c + node + s / 4.
std::vector<float> column(int c, int s, int n = kNodes) {
  // Each value tells its column, node and step: column 3 at step 1 starts with 301.25. Quarters
  // and halves of quarters are exact in a float at this size, which lets the tests compare whole
  // vectors with EXPECT_EQ.
  std::vector<float> v;
  for (int i = 1; i <= n; ++i) v.push_back(static_cast<float>(100 * c + i) + 0.25f * static_cast<float>(s));
  return v;
}

// cond[0] is 0.5 plus the step, so a test can tell from Cond[0] which step's file was read last.
// Passing an n other than kNodes makes columns shorter or longer than the grid.
FastValues solution(int s, int n = kNodes) {
  FastValues v;
  v.cond[0] = 0.5f + static_cast<float>(s);
  v.cond[3] = static_cast<float>(s);
  for (int c = 1; c <= 5; ++c) v.columns.push_back(column(c, s, n));
  return v;
}

// Column numbers are shifted by 10, so "Fun" (column 3) starts at 1301 and can't be mistaken for
// column 3 of a solution file, which starts at 301.
FastValues function_file(int s, int ncols) {
  FastValues v;
  v.function = true;
  for (int c = 1; c <= ncols; ++c) v.columns.push_back(column(10 + c, s));
  return v;
}

// The times equal the step indices 0, 1 and 2, which the server test relies on when it turns a
// time into a step. The solution files have five columns, so column 6 in "Outside" lies past the
// last one, as 0 lies before the first.
P3dDescriptorLayout description(const std::string& format) {
  P3dDescriptorLayout d;
  d.format_line = format;
  d.nscal = 3;
  d.nvect = 3;
  d.step_count = 3;
  d.times = {0.0f, 1.0f, 2.0f};
  d.scalars = {{"q*.q", "Q", {1}, "Density"}, {"f*.f", "F", {3}, "Fun"}, {"same.q", "Q", {5}, "Fixed"}};
  d.vectors = {{"q*.q", "Q", {2, 3, 4}, "Momentum"}, {"q*.q", "Q", {3, 3, 3}, "Equal"}, {"q*.q", "Q", {0, 6, 2}, "Outside"}};
  return d;
}

// Runs the reader in-process on files written for each test. make() has to come before scal() or
// vect(), since these look up slots by the names the description sets up.
class FastValuesTest : public ::testing::Test {
 protected:
  // Tests that loop over storages call this again by hand for each case, so it must work without a
  // TearDown in between.
  void SetUp() override {
    dir_ = fast_case_begin("fastvalues");
    Data_format = 9;
  }
  // SwapBytes and Data_format are globals that outlive the fixture, so both are set back here.
  void TearDown() override {
    fast_case_end();
    SwapBytes = 1;
    Data_format = 0;
  }
  // Grid, three steps of solution and function files and the description, in one storage.
  void make(const FastLayout& l, const std::string& format = "free", bool fixed12 = false, int count = kNodes) {
    // Swapping is needed when file and host order differ. On a little-endian host a big-endian
    // file gives 1 and a little-endian one 0; on a big-endian host it is the other way round.
    SwapBytes = (l.order == Endian::Big) == little_host() ? 1 : 0;
    write_file(dir_ + "/g.fgrid", fast_grid(fast_block(3, 1, 1), l));
    for (int s = 0; s < 3; ++s) {
      // Step s goes into files numbered s + 1, so step 1 is q2.q and f2.f. Only the solution files
      // follow count; the function files keep all 16 nodes.
      FastValues q = solution(s, count);
      q.fixed12 = fixed12;
      write_file(dir_ + "/q" + std::to_string(s + 1) + ".q", fast_values(q, l));
      write_file(dir_ + "/f" + std::to_string(s + 1) + ".f", fast_values(function_file(s, 4), l));
    }
    // Step 7 is used by no other file, so column 5 starts at 502.75 and shows that the values came
    // from here.
    write_file(dir_ + "/same.q", fast_values(solution(7), l));
    write_file(dir_ + "/run.desc", write_plot3d_descriptor(description(format)));
    LinkPair link;
    // This integer is queued before the geometry read, matching the 0 that the server test sends
    // during read_geom.
    link.send_int(0);
    testing::internal::CaptureStdout();
    // The grid is read before the description. ASSERT_EQ leaves only make() on failure, not the
    // test that called it.
    ASSERT_EQ(readfastuns_geom("g.fgrid", 1), 0);
    ASSERT_EQ(readfastuns_resu("run.desc"), 0);
    testing::internal::GetCapturedStdout();
  }
  // Looks at the first byte in memory of the 16-bit value 1: it is 1 when the low byte comes
  // first.
  static bool little_host() {
    const uint16_t one = 1;
    unsigned char b[2];
    memcpy(b, &one, 2);
    return b[0] == 1;
  }
  int slot(const char* name) { return fast_var_slot(name); }
  // A scalar's values (entries 1..kNodes) at a step and fraction; the hook's result in *rc.
  std::vector<float> scal(const char* name, int step, float frac, int* rc = nullptr) {
    // The reader fills entries from 1, so the buffer has one extra entry at the front, dropped
    // again on return.
    std::vector<float> v(kNodes + 1, 0.0f);
    // Starts non-empty so that the check below proves the hook cleared it.
    char desc[80] = "x";
    testing::internal::CaptureStdout();
    const int r = readfastuns_scal(std::to_string(slot(name)).c_str(), v.data(), desc, step, frac);
    out_ = testing::internal::GetCapturedStdout();
    EXPECT_EQ(desc[0], '\0');
    if (rc) *rc = r;
    return std::vector<float>(v.begin() + 1, v.end());
  }
  std::vector<float> vect(const char* name, int step, float frac, int* rc = nullptr) {
    // Three floats per node, again with an unused node 0. The first three entries are therefore
    // skipped, and x of node 1 ends up at index 0 of the result.
    std::vector<float> v(3 * (kNodes + 1), 0.0f);
    char desc[80] = "x";
    testing::internal::CaptureStdout();
    const int r = readfastuns_vect(std::to_string(slot(name)).c_str(), v.data(), desc, step, frac);
    out_ = testing::internal::GetCapturedStdout();
    EXPECT_EQ(desc[0], '\0');
    if (rc) *rc = r;
    return std::vector<float>(v.begin() + 3, v.end());
  }
  std::string dir_, out_;
};

// The length of x sets the node count, so y and z must be at least as long.
std::vector<float> interleave(const std::vector<float>& x, const std::vector<float>& y, const std::vector<float>& z) {
  std::vector<float> v;
  for (size_t i = 0; i < x.size(); ++i) v.insert(v.end(), {x[i], y[i], z[i]});
  return v;
}

FastLayout storage(FastStorage s, Endian e = Endian::Big) {
  FastLayout l;
  l.storage = s;
  l.order = e;
  return l;
}

TEST_F(FastValuesTest, ColumnsOfEveryStorage) {
  struct Case {
    std::string what;
    FastLayout layout;
    std::string format;
    bool fixed12;
  };
  const Case cases[] = {
      {"ASCII free", storage(FastStorage::Ascii), "free", false},
      {"ASCII fixed, touching fields", storage(FastStorage::Ascii), "fixed", true},
      {"ASCII fixed by default", storage(FastStorage::Ascii), "", true},
      {"C binary big-endian", storage(FastStorage::CBinary), "", false},
      {"C binary little-endian", storage(FastStorage::CBinary, Endian::Little), "", false},
      {"Fortran", storage(FastStorage::Fortran), "", false},
      {"Fortran little-endian", storage(FastStorage::Fortran, Endian::Little), "", false},
  };
  const std::vector<float> zeros(kNodes, 0.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    make(c.layout, c.format, c.fixed12);
    for (int s = 0; s < 3; ++s) {
      EXPECT_EQ(scal("Density", s, 0.0f), column(1, s));
      EXPECT_EQ(scal("Fun", s, 0.0f), column(13, s)) << "function files are read free";
      EXPECT_EQ(vect("Momentum", s, 0.0f), interleave(column(2, s), column(3, s), column(4, s)));
    }
    // The loop ended with "Momentum" at step 2, read from q3.q, whose first condition is 0.5 + 2.
    EXPECT_EQ(Cond[0], 2.5f);
    // Column 3 is named three times, but its values land in x while y and z stay 0.
    EXPECT_EQ(vect("Equal", 1, 0.0f), interleave(column(3, 1), zeros, zeros)) << "equal columns fill x only";
    EXPECT_EQ(vect("Outside", 1, 0.0f), interleave(zeros, zeros, column(2, 1))) << "columns 0 and 6 load nothing";
  }
}

TEST_F(FastValuesTest, BlendsBetweenSteps) {
  make(storage(FastStorage::CBinary));
  std::vector<float> mean;
  const std::vector<float> a = column(1, 0), b = column(1, 1);
  // Node 1 goes from 101 to 101.25, so halfway it is 101.125.
  for (size_t i = 0; i < a.size(); ++i) mean.push_back(a[i] + 0.5f * (b[i] - a[i]));
  EXPECT_EQ(scal("Density", 0, 0.5f), mean);
  EXPECT_EQ(Cond[0], 1.5f) << "the next step's conditions";
  EXPECT_EQ(out_, "") << "nothing printed after the scan";
  const std::vector<float> mx = vect("Momentum", 0, 0.5f);
  EXPECT_FLOAT_EQ(mx[0], 0.5f * 201.0f + 0.5f * 201.25f);
  EXPECT_EQ(scal("Fixed", 0, 0.5f), column(5, 7)) << "a template without '*' blends to its own values";

  // With the file of step 1 gone, any attempt to blend from step 0 must fail. The fraction 0.01
  // still succeeds, while 0.02 already needs the second file.
  std::remove((dir_ + "/q2.q").c_str());
  EXPECT_EQ(scal("Density", 0, 0.01f), a) << "0.01 reads one file";
  int rc = -1;
  testing::internal::CaptureStderr();
  // Status 2 does not mean an empty buffer: the values of step 0 were stored before the next file
  // failed to open, and they stay unscaled.
  EXPECT_EQ(scal("Density", 0, 0.02f, &rc), a) << "the step's values, unblended";
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(vect("Momentum", 0, 0.5f, &rc), interleave(column(2, 0), column(3, 0), column(4, 0)));
  EXPECT_EQ(rc, 2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Can not open the scalar file"), std::string::npos);
  EXPECT_NE(err.find("Can not open the vector file"), std::string::npos);
  testing::internal::CaptureStderr();
  // The buffers are null here, so the slot must be turned down before anything is written to them.
  EXPECT_EQ(readfastuns_scal("299", nullptr, nullptr, 0, 0.0f), 2) << "a slot without a template";
  EXPECT_EQ(readfastuns_scal("300", nullptr, nullptr, 0, 0.0f), 2) << "a slot without a row";
  testing::internal::GetCapturedStderr();
}

TEST_F(FastValuesTest, ShortAndLongColumns) {
  for (FastStorage st : {FastStorage::Ascii, FastStorage::CBinary}) {
    SCOPED_TRACE(static_cast<int>(st));
    SetUp();
    make(storage(st), "free", false, 10);
    std::vector<float> want = column(1, 1, 10);
    // The files hold 10 values per column, so nodes 11 to 16 are expected as 0.
    want.resize(kNodes, 0.0f);
    EXPECT_EQ(scal("Density", 1, 0.0f), want) << "nodes above the count stay 0";
    std::vector<float> blended = scal("Density", 1, 0.5f);
    // Index 12 is node 13, past the 10 values of both steps, so blending has to leave it at 0.
    EXPECT_EQ(blended[12], 0.0f);
    EXPECT_FLOAT_EQ(blended[0], 0.5f * 101.25f + 0.5f * 101.5f);
    // a file of more values than nodes is cut; the next column is still found
    FastValues q = solution(1, kNodes + 5);
    // Each column now has 21 values for 16 nodes. "Momentum" comes out right only if earlier
    // columns are skipped by the file's count of 21, not by the node count.
    write_file(dir_ + "/q2.q", fast_values(q, storage(st)));
    EXPECT_EQ(scal("Density", 1, 0.0f), column(1, 1));
    EXPECT_EQ(vect("Momentum", 1, 0.0f), interleave(column(2, 1), column(3, 1), column(4, 1)));
  }
}

// ---- through the real server -------------------------------------------------------------

TEST_F(FastValuesTest, LoadedThroughTheServer) {
  make(FastLayout{});  // the slots the server gives, from the same reader in-process
  const int density = slot("Density"), momentum = slot("Momentum");
  ASSERT_GT(density, 0);
  ReaderSession r(9, dir_);
  ASSERT_TRUE(r.ok());
  r.s().command("use part numbers");
  r.s().send_ints(std::vector<int>(5000, -1));
  ASSERT_EQ(r.read_geom("g.fgrid", [](ServerSession& s) { s.send_int(0); }).status, 0);
  ASSERT_EQ(r.read_result("run.desc"), std::make_pair(0, 0));
  EXPECT_EQ(r.time_steps().steps, 3);  // the client asks for them before any time change
  EXPECT_EQ(r.add_variable(density, false), 0);
  EXPECT_EQ(r.add_variable(momentum, true), 0);
  struct Case {
    // w is the fraction of the way to the next step. Going back from 1.5 to 1.0 also checks that
    // no part of the earlier blend is left in the values.
    float t, w;
  } cases[] = {{0.0f, 0.0f}, {1.5f, 0.5f}, {1.0f, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    // The time is set first, then the result is updated, and only then are the part's values
    // loaded.
    EXPECT_GT(r.active_time(c.t), 0);
    r.update_result();
    PartValues pv = r.load_results(2);  // "Tri_tag 1": the x = 0 face, grid nodes 1, 5, 9, 13
    ASSERT_EQ(pv.found, 1);
    ASSERT_EQ(pv.scalars.size(), 1u) << r.s().stderr_text();
    ASSERT_EQ(pv.vectors.size(), 1u);
    const std::vector<float>& sv = pv.scalars[0].second;
    const std::vector<float>& vv = pv.vectors[0].second;
    ASSERT_GE(sv.size(), 4u);
    ASSERT_GE(vv.size(), 12u);
    // The sizes are checked only as minimums, so the four nodes are taken from the end of each
    // array, whatever stands before them.
    const size_t base = sv.size() - 4, vbase = vv.size() - 12;
    // Truncation gives the lower step, 1 for time 1.5, because times and step indices agree.
    const int step = static_cast<int>(c.t);
    const int grid_nodes[4] = {1, 5, 9, 13};
    for (size_t k = 0; k < 4; ++k) {
      const size_t g = static_cast<size_t>(grid_nodes[k] - 1);
      // At time 1.5 node 5 is 105.25 + 0.5 * 0.25 = 105.375.
      EXPECT_FLOAT_EQ(sv[base + k], column(1, step)[g] + c.w * 0.25f) << k;
      // Offset 1 within each triple is y, which "Momentum" takes from column 3.
      EXPECT_FLOAT_EQ(vv[vbase + 3 * k + 1], column(3, step)[g] + c.w * 0.25f) << k;
    }
  }
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.s().stderr_text().find("Reading unstructured nodal data"), std::string::npos);
}

}  // namespace
