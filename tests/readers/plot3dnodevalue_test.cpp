// PLOT3D node values in-process through the format table's getters: the first value of a
// whole-zone part, the mapped zone node of a part with a node map, nodes outside the part, the
// length of a planar momentum vector, steps never loaded, and the block-count divination.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "linkpair.h"
#include "model/part.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "plot3dwriter.h"
#include "readers/plot3dread.h"
#include "reading/filename.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "server/errors.h"
#include "server/flags.h"
#include "tsetfixture.h"
#include "varfixture.h"

using namespace corvexa_test;

namespace {

// Calls the PLOT3D readers and the format table directly in the test process and checks single
// node values against the formulas that generated the files. A test first reads a grid, then scans
// a results file that defines variables, creates parts from zones, and asks for values by part,
// node and step. That order matters, since the results and parts depend on the zones read before.
// All state lives in globals shared by the whole process, so it is reset before and after each
// test.
class Plot3dNodeValue : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("p3dnode");
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    reset_time_state();
    reset_var_table();
    clear_parts();
    Data_format = 1;
    SwapBytes = 1;
    Geom_change = 0;
    Grid_precision = 0;
    Qr_precision = 0;
    Do_free = 1;
    Num_zones = 0;
  }
  void TearDown() override {
    // Cx_err is cleared last, so that an error raised by a test or by this cleanup does not reach
    // the next one.
    clear_parts();
    stop_plot3d_parts();
    reset_var_table();
    reset_time_state();
    free_q_files();
    Cx_err = 0;
  }
  void clear_parts() {
    // Deletes from the end of the table. If the last slot still holds the same part afterwards,
    // nothing was removed and the loop stops instead of running forever.
    while (Numparts > 0) {
      PART* p = Parts[Numparts - 1];
      delete_part(p ? p->gui_part_num : -1, nullptr);
      if (Numparts > 0 && Parts[Numparts - 1] == p) break;
    }
    for (int& s : Part_cross) s = -1;
  }
  void put(const std::string& name, const std::string& bytes) { write_file(dir_ + "/" + name, bytes); }
  void grid(const P3dGridLayout& g) {
    put("grid.xyz", write_plot3d_grid(g));
    LinkPair link;
    // The settings are queued before the call because the handler runs on this same thread and
    // could not be answered while it waits. The first 0 means no iblanking, so the layouts used
    // here must have none.
    link.send_ints({0, g.multi ? 1 : 0, static_cast<int>(g.form), g.dims - 1});
    ASSERT_EQ(readplot3d_geom("grid.xyz"), 0);
    // Only the open reply is checked; the zone list behind it is dropped with the link.
    ASSERT_EQ(link.recv_int(), 0);
  }
  // Sends the complete request up front, without waiting for the list reply as a real client
  // would. Returns the status, 0 for a built part.
  int create(int part, const std::vector<int>& ranges, int zone) {
    LinkPair link;
    link.send_int(part);
    link.send_ints(ranges);
    link.send_int(1);
    link.send_ints({zone});
    link.send_int(2);
    create_plot3d_part();
    EXPECT_EQ(link.recv_int(), 0);
    return link.recv_int();
  }
  int var_named(const char* name) {
    // Variable numbers start at 1. The result is -1 when no used record has the name, which is why
    // callers check for a positive number.
    for (int v = 1; v <= Vsum.highest; ++v) {
      FVAR* r = vars_record(v);
      if (r && r->used && std::string(r->name) == name) return v;
    }
    return -1;
  }
  float value_at(int client, int node, int var, int step, float wx = 0, float wy = 0, float wz = 0) {
    int was = 0;
    FILE* f = fmt_vot_open(var, step, &was);
    // A fatal assertion cannot be used in a function that returns a value, so a failed open is
    // recorded and -1 returned.
    EXPECT_NE(f, nullptr);
    if (!f) return -1.0f;
    FmtValueAt a;
    // The getter takes the part's slot, not its client number, so the part must exist by now.
    a.part = Part_cross[client];
    a.node = node;
    a.var = var;
    // Weights of 0, 0, 0 ask for the length of a vector; other weights give the weighted sum of
    // its components.
    a.wx = wx, a.wy = wy, a.wz = wz;
    a.step = step;
    a.file = f;
    float v = fmt_vot_get(&a);
    fmt_vot_close(f, was);
    return v;
  }
  std::string dir_;
};

P3dGridLayout one_zone(int i, int j, int k, int dims) {
  P3dGridLayout g;
  g.dims = dims;
  g.zones = {make_p3d_zone(i, j, k)};
  return g;
}

}  // namespace

TEST_F(Plot3dNodeValue, WholeZoneAndMappedPartsReadTheirZoneNodeAtAnyStep) {
  grid(one_zone(4, 3, 2, 3));
  P3dDescriptorLayout d;
  d.nscal = 1;
  d.step_count = 3;
  d.times = {0.0f, 1.0f, 2.0f};
  d.first_file = 0;
  d.scalars = {{"f***.fun", "f", {2}, "Pressure"}};
  put("flow.desc", write_plot3d_descriptor(d));
  for (int s = 0; s < 3; ++s) {
    P3dFunctionLayout f;
    f.blocks = {make_p3d_fblock(4, 3, 2, 3, 1, s)};
    // The digits take the place of the stars in the descriptor's name pattern, giving f000.fun to
    // f002.fun.
    put("f00" + std::to_string(s) + ".fun", write_plot3d_function(f));
  }
  ASSERT_EQ(fmt_results_scan("flow.desc"), 1);
  const int p = var_named("Pressure");
  ASSERT_GT(p, 0);
  ASSERT_EQ(create(1, {1, 4, 1, 1, 3, 1, 1, 2, 1}, 1), 0);
  ASSERT_EQ(create(2, {2, 4, 2, 1, 3, 1, 2, 2, 1}, 1), 0);  // i 1 and 3, k 1: a node map
  ASSERT_EQ(Parts[Part_cross[2]]->node_map_flag, 1);
  // Starts with the last step and then goes back, so a value cannot depend on the steps being
  // visited in order.
  for (int step : {2, 0, 1}) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    EXPECT_FLOAT_EQ(value_at(1, 1, p, step), p3d_function_value(step, 2, 1));
    EXPECT_FLOAT_EQ(value_at(1, 24, p, step), p3d_function_value(step, 2, 24));
    // The callers give zone node numbers, also for a part with a node map: part 2's first node
    // is zone node (i 1, j 0, k 1) = 1 + 1 + 12, its last (3, 2, 1) = 24.
    EXPECT_FLOAT_EQ(value_at(2, 14, p, step), p3d_function_value(step, 2, 14));
    EXPECT_FLOAT_EQ(value_at(2, 24, p, step), p3d_function_value(step, 2, 24));
    EXPECT_EQ(value_at(2, 25, p, step), 0.0f) << "a node beyond the zone";
    // Node numbers start at 1, so 0 is outside the part and gives 0 just like a node past the end.
    EXPECT_EQ(value_at(1, 0, p, step), 0.0f);
  }
}

TEST_F(Plot3dNodeValue, PlanarMomentumLengthAndWeights) {
  grid(one_zone(3, 2, 1, 2));
  P3dSolutionLayout q;
  q.dims = 2;
  q.zones = {make_p3d_qzone(3, 2, 1, 2, 0.5f, 0.0f)};
  put("flow.q", write_plot3d_solution(q));
  // Scanning a solution file prints text; capturing it keeps the test's output short.
  testing::internal::CaptureStdout();
  ASSERT_EQ(fmt_results_scan("flow.q"), 1);
  testing::internal::GetCapturedStdout();
  const int m = var_named("Momentum"), e = var_named("Energy");
  ASSERT_GT(m, 0);
  ASSERT_EQ(create(1, {1, 3, 1, 1, 2, 1, 1, 1, 1}, 1), 0);
  for (int n = 1; n <= 6; ++n) {
    // The generated momentum is 100 and 200 at node 1 and grows by 1 per node, so the first length
    // is the root of 50000, about 223.6.
    const float x = 100.0f + (n - 1), y = 200.0f + (n - 1);
    EXPECT_FLOAT_EQ(value_at(1, n, m, 0), std::sqrt(x * x + y * y));
    EXPECT_FLOAT_EQ(value_at(1, n, m, 0, 1.0f, 0.0f, 5.0f), x) << "z is 0";
    // Weights are used as given and not scaled to unit length: 2 on y gives 400 at node 1.
    EXPECT_FLOAT_EQ(value_at(1, n, m, 0, 0.0f, 2.0f, 0.0f), 2.0f * y);
    EXPECT_FLOAT_EQ(value_at(1, n, e, 0), 300.0f + (n - 1));
  }
}

TEST_F(Plot3dNodeValue, BlockCountDivinationOfASingleZoneSetting) {
  grid(one_zone(3, 2, 2, 3));
  struct Case {
    const char* what;
    bool count_word;
    int blocks;
    P3dForm form;
    int want;
  } const cases[] = {{"sizes first", false, 1, P3dForm::CBinary, 1},
                     {"a count of 3", true, 3, P3dForm::CBinary, 3},
                     {"Fortran count of 2", true, 2, P3dForm::Fortran, 2},
                     {"ASCII count of 1", true, 1, P3dForm::Ascii, 1},
                     {"ASCII sizes first", false, 1, P3dForm::Ascii, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plot3d_form = static_cast<int>(c.form);
    P3dFunctionLayout f;
    f.form = c.form;
    f.count_word = c.count_word;
    // Every block has the size of the grid's only zone, so the number of blocks is the only thing
    // that varies.
    for (int b = 0; b < c.blocks; ++b) f.blocks.push_back(make_p3d_fblock(3, 2, 2, 1, 1 + b, 0));
    put("f.fun", write_plot3d_function(f));
    FILE* fp = fopen((dir_ + "/f.fun").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(divine_plot3d_block_count(fp), c.want);
    int dims[3] = {0, 0, 0};
    // The sizes must be readable straight after the call, whether or not a count came first, so
    // the position left in the file is part of the result.
    ASSERT_TRUE(readplot3d_zone_dims(fp, dims)) << "left at the sizes";
    EXPECT_TRUE(same_as_first_zone(dims));
    fclose(fp);
  }
  // Neither the sizes nor a count before them.
  Plot3d_form = P3D_CBIN;
  P3dFunctionLayout f;
  // 2 x 3 x 2 holds 12 nodes just like the 3 x 2 x 2 zone, so equal node totals are not enough;
  // each axis has to match.
  f.blocks = {make_p3d_fblock(2, 3, 2, 1, 1, 0)};
  put("f.fun", write_plot3d_function(f));
  FILE* fp = fopen((dir_ + "/f.fun").c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(divine_plot3d_block_count(fp), 0);
  fclose(fp);
  // Blocks are counted from 0 here, and 3 x 2 x 2 gives 12.
  EXPECT_EQ(size_plot3d_block(0), 12);
  EXPECT_EQ(size_plot3d_block(1), 0) << "no such zone";
}

TEST_F(Plot3dNodeValue, ReadsOfBrokenSections) {
  grid(one_zone(3, 2, 2, 3));
  P3dFunctionLayout f;
  f.blocks = {make_p3d_fblock(3, 2, 2, 2, 1, 0)};
  std::string bytes = write_plot3d_function(f);
  // The file has 16 bytes of header and two variables of 48 bytes, 112 in all. Cutting it to 106
  // leaves the first variable whole and the second short.
  put("f.fun", bytes.substr(0, bytes.size() - 6));  // the last values cut
  FILE* fp = fopen((dir_ + "/f.fun").c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  Plot3d_form = P3D_CBIN;
  // Values go to entries 1 to 12, so the array needs 13.
  std::vector<float> v(13, -7.0f);
  Cx_err = 0;
  EXPECT_EQ(readplot3d_fvar_sect_data(fp, 16, 0, 12, v.data()), 0);
  EXPECT_FLOAT_EQ(v[12], p3d_function_value(0, 1, 12));
  Cx_err = 0;
  EXPECT_EQ(readplot3d_fvar_sect_data(fp, 16, 1, 12, v.data()), CXE_READ) << "short values";
  Cx_err = 0;
  EXPECT_EQ(readplot3d_fvar_sect_data(fp, -4, 0, 12, v.data()), CXE_SEEK);
  fclose(fp);
  // Short ASCII values report rather than keep old entries.
  f.form = P3dForm::Ascii;
  bytes = write_plot3d_function(f);
  // Searching from before the final newline finds the end of the line above, so the last line is
  // cut as a whole.
  put("a.fun", bytes.substr(0, bytes.rfind('\n', bytes.size() - 2)));
  fp = fopen((dir_ + "/a.fun").c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  Plot3d_form = P3D_ASCII;
  Cx_err = 0;
  // Reading from offset 0 counts the four header numbers too: 4 + 24 = 28, less the one cut off,
  // leaves 27. Variable index 2 needs 24 skipped and 12 read.
  EXPECT_EQ(readplot3d_fvar_sect_data(fp, 0, 2, 12, v.data()), CXE_READ) << "36 values after the start, 27 there";
  fclose(fp);
  // SetUp does not set the form, so it is put back here for whatever runs next.
  Plot3d_form = P3D_CBIN;
  Cx_err = 0;
}
