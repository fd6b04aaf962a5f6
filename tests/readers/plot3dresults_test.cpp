// PLOT3D results in-process after a "read geom" of a generated grid: bare solution files of every
// form, the header reader and its precisions, "get free mach number", and the results
// descriptor with its time values, file lists, variables, flags and failures. The results scan is
// reached through the format table's row, as "read result" reaches it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "linkpair.h"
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

// Fixture that runs the reader inside the test process. The reader keeps its settings, variables,
// times and file list in globals, so SetUp gives each test the same start and TearDown empties
// them again; a new global that a load changes belongs in both.
class Plot3dResults : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("p3dresu");
    // The readers look up bare names such as "flow.q" under Data_path, so put() and the reader
    // meet in the same temporary directory.
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    reset_time_state();
    reset_var_table();
    Data_format = 1;
    // grid() writes big-endian files when this is 1. A test that wants the other order must change
    // it before calling grid().
    SwapBytes = 1;
    Grid_precision = 0;
    Qr_precision = 0;
    // A descriptor with a "fixed" format line leaves this at 0, so it is set back here for the
    // next test.
    Do_free = 1;
  }
  void TearDown() override {
    reset_var_table();
    reset_time_state();
    free_q_files();
    // Failed loads are provoked on purpose in these tests; the error state must not reach the next
    // one.
    Cx_err = 0;
  }
  void put(const std::string& name, const std::string& bytes) { write_file(dir_ + "/" + name, bytes); }
  // "read geom" of a grid of these zones through its handler.
  void grid(P3dForm form, int dims, const std::vector<P3dZone>& zones, bool iblanked = false) {
    // multi follows from the number of zones and big_endian from SwapBytes, so the file written
    // and the settings sent below cannot disagree.
    P3dGridLayout g;
    g.form = form, g.dims = dims, g.multi = zones.size() > 1, g.iblanked = iblanked, g.zones = zones;
    g.big_endian = SwapBytes == 1;
    put("grid.xyz", write_plot3d_grid(g));
    LinkPair link;
    // The four settings are queued before the handler is called because it runs on this same
    // thread and reads them from the link. The last one is the dimension less one, so a 3D grid
    // sends 2.
    link.send_ints({iblanked ? 1 : 0, g.multi ? 1 : 0, static_cast<int>(form), dims - 1});
    ASSERT_EQ(readplot3d_geom("grid.xyz"), 0);
    // Only the status is taken from the reply; the rest of it is dropped with the link at the end
    // of the function.
    ASSERT_EQ(link.recv_int(), 0);
  }
  // Slots count from 1 and may be empty or unused, hence the two tests before the name is
  // compared. The result is -1 when nothing matches, so callers check for a slot above 0.
  int var_named(const char* name) {
    for (int v = 1; v <= Vsum.highest; ++v) {
      FVAR* r = vars_record(v);
      if (r && r->used && std::string(r->name) == name) return v;
    }
    return -1;
  }
  // Copies the paths in list order. Tests remember Num_q_files before a load and compare only the
  // entries behind it, so they do not depend on what was listed earlier.
  std::vector<std::string> q_paths() {
    std::vector<std::string> p;
    for (int i = 0; i < Num_q_files; ++i) p.push_back(Q_files[i].path);
    return p;
  }
  std::string dir_;
};

// A solution layout whose multi flag follows from its zone count, as in grid(), so that both files
// of a test agree on whether a zone count is written.
P3dSolutionLayout solution(P3dForm form, int dims, const std::vector<P3dQZone>& zones, bool dbl = false) {
  P3dSolutionLayout s;
  s.form = form, s.dims = dims, s.multi = zones.size() > 1, s.doubles = dbl, s.zones = zones;
  s.record_pad = form == P3dForm::Fortran ? 4 : 0;
  return s;
}

// Bare solution files -----------------------------------------------------------------------

TEST_F(Plot3dResults, BareSolutionFileOfEveryFormGivesThreeVariables) {
  // One file variant. big drives both the SwapBytes setting and the byte order of the written
  // file, dbl both Qr_precision and the width of the values.
  struct Case {
    P3dForm form;
    int dims, zones;
    bool dbl, big;
  };
  const Case cases[] = {{P3dForm::CBinary, 3, 1, false, true}, {P3dForm::Ascii, 2, 1, false, true},
                        {P3dForm::Fortran, 3, 2, true, false}, {P3dForm::Fortran, 1, 1, false, true},
                        {P3dForm::Ascii, 3, 2, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "form " << static_cast<int>(c.form) << " dims " << c.dims);
    // Without this the variables of the case before would still be found by name and hide a scan
    // that registers nothing.
    reset_var_table();
    SwapBytes = c.big ? 1 : 0;
    Qr_precision = c.dbl ? 1 : 0;
    std::vector<P3dZone> gz;
    std::vector<P3dQZone> qz;
    for (int z = 0; z < c.zones; ++z) {
      // Directions beyond dims get size 1, and i grows with the zone: a 3D case has zones of 3 x 2
      // x 2 and 4 x 2 x 2, the 1D case one of 3 x 1 x 1.
      int i = 3 + z, j = c.dims > 1 ? 2 : 1, k = c.dims > 2 ? 2 : 1;
      gz.push_back(make_p3d_zone(i, j, k));
      qz.push_back(make_p3d_qzone(i, j, k, c.dims, 0.8f, 0.0f));
    }
    // The grid has to be read first, because the scan checks the solution's sizes against it.
    grid(c.form, c.dims, gz);
    P3dSolutionLayout q = solution(c.form, c.dims, qz, c.dbl);
    q.big_endian = c.big;
    put("flow.q", write_plot3d_solution(q));
    // Taken after grid(), so the later check sees only what the scan itself adds.
    int files = Num_q_files;
    testing::internal::CaptureStdout();
    EXPECT_EQ(fmt_results_scan("flow.q"), 1);
    std::string out = testing::internal::GetCapturedStdout();
    // The whole output is compared, so a two-zone file must print its conditions once and not once
    // per zone.
    EXPECT_EQ(out, "  FSMACH = 0.800000\n  ALPHA  = 1.000000\n  RE     = 1000.000000\n  TIME   = 0.000000\n\n");
    EXPECT_EQ(Geom_change, 0);
    int d = var_named("Density"), e = var_named("Energy"), m = var_named("Momentum");
    ASSERT_GT(d, 0);
    ASSERT_GT(e, 0);
    ASSERT_GT(m, 0);
    EXPECT_EQ(Vars[d]->type, SCALAR);
    EXPECT_EQ(Vars[m]->type, VECTOR);
    EXPECT_EQ(Vars[d]->vref, static_cast<uint32_t>(PER_NODE));
    EXPECT_EQ(plot3d_var_column(d), 1);
    // Density is column 1 and the momentum components start at column 2, one per dimension, so
    // energy comes at dims + 2: column 5 in 3D, 4 in 2D and 3 in 1D.
    EXPECT_EQ(plot3d_var_column(e), c.dims + 2);
    EXPECT_EQ(plot3d_var_column(m), 2);
    EXPECT_EQ(plot3d_var_is_function_file(e), 0);
    EXPECT_STREQ(Vars[e]->modl.r->fname, "flow.q");
    EXPECT_EQ(Num_q_files, files + 1);
    EXPECT_EQ(q_paths().back(), "flow.q");
    EXPECT_EQ(get_tset_nsteps(0, 0), 1);
    // The link must exist before return_free_mach is called, since the answer is sent over it.
    LinkPair link;
    return_free_mach();
    EXPECT_FLOAT_EQ(link.recv_float(), 0.8f);
  }
}

TEST_F(Plot3dResults, BareSolutionFileThatDoesNotFitTheGrid) {
  grid(P3dForm::CBinary, 3, {make_p3d_zone(3, 2, 2), make_p3d_zone(2, 2, 2)});
  {
    LinkPair link;
    return_free_mach();
    EXPECT_FLOAT_EQ(link.recv_float(), 1.0f);  // "read geom" set the conditions to 1
  }
  // single zone against a two-zone grid; the right count with other sizes; a short header
  put("one.q", write_plot3d_solution(solution(P3dForm::CBinary, 3, {make_p3d_qzone(3, 2, 2, 3, 0.8f, 0.0f)})));
  // The second zone has 2 x 3 x 2 nodes where the grid has 2 x 2 x 2, so only a comparison of the
  // sizes can reject this file.
  put("sizes.q", write_plot3d_solution(solution(
                     P3dForm::CBinary, 3, {make_p3d_qzone(3, 2, 2, 3, 0.8f, 0.0f), make_p3d_qzone(2, 3, 2, 3, 0.8f, 0.0f)})));
  std::string ok = write_plot3d_solution(
      solution(P3dForm::CBinary, 3, {make_p3d_qzone(3, 2, 2, 3, 0.8f, 0.0f), make_p3d_qzone(2, 2, 2, 3, 0.8f, 0.0f)}));
  // 4 bytes of zone count, 24 bytes for two zones of three sizes, and 8 bytes that hold two of the
  // four float conditions: the sizes pass and the file ends inside the header.
  put("short.q", ok.substr(0, 4 + 24 + 8));
  for (const char* name : {"one.q", "sizes.q", "short.q"}) {
    SCOPED_TRACE(name);
    int files = Num_q_files;
    testing::internal::CaptureStdout();
    EXPECT_EQ(fmt_results_scan(name), -1);
    // A rejected file leaves nothing behind: no output, no variable, no file entry, and below the
    // Mach number still has the value set by "read geom".
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(var_named("Density"), -1);
    EXPECT_EQ(Num_q_files, files);
    LinkPair link;
    return_free_mach();
    EXPECT_FLOAT_EQ(link.recv_float(), 1.0f);
  }
  // A file that cannot be found has its own code, 2, at this level; the scan turns it into the
  // same -1 as a file that does not fit.
  EXPECT_EQ(set_assumed_q_info("absent.q"), 2);
  EXPECT_EQ(fmt_results_scan("absent.q"), -1);
}

TEST_F(Plot3dResults, HeaderPrecisionsAndFixedFields) {
  grid(P3dForm::CBinary, 3, {make_p3d_zone(2, 2, 2)});
  // Qr_precision still automatic (-1): the header is read as doubles.
  Qr_precision = -1;
  // Written with doubles, so values read as floats would not give the numbers checked below.
  put("d.q", write_plot3d_solution(solution(P3dForm::CBinary, 3, {make_p3d_qzone(2, 2, 2, 3, 0.7f, 4.0f)}, true)));
  float cond[4] = {};
  Zcond = 1;  // already printed in this load
  // The header reader is given the full path here, unlike the scan, which takes a name under
  // Data_path. It fills the conditions in file order: Mach number, alpha, Reynolds number, time.
  EXPECT_EQ(readplot3d_q_header((dir_ + "/d.q").c_str(), cond), 1);
  EXPECT_FLOAT_EQ(cond[0], 0.7f);
  EXPECT_FLOAT_EQ(cond[2], 1000.0f);
  EXPECT_FLOAT_EQ(cond[3], 4.0f);
  EXPECT_EQ(readplot3d_q_header((dir_ + "/none.q").c_str(), cond), 2);
  // ASCII in fixed 12-character fields: four adjacent values.
  grid(P3dForm::Ascii, 3, {make_p3d_zone(2, 2, 2)});
  P3dSolutionLayout f = solution(P3dForm::Ascii, 3, {make_p3d_qzone(2, 2, 2, 3, 0.6f, 2.5f)});
  f.fixed12 = true;
  std::string text = write_plot3d_solution(f);
  // Confirms that the writer left no blanks: each value, such as 6.000000e-01, fills its 12
  // characters, so the fields can be told apart by width alone.
  ASSERT_NE(text.find("6.000000e-011.000000e+001.000000e+032.500000e+00"), std::string::npos);
  put("f.q", text);
  // Set after grid() so that only the solution header is read by columns.
  Do_free = 0;
  float fixed[4] = {};
  EXPECT_EQ(readplot3d_q_header((dir_ + "/f.q").c_str(), fixed), 1);
  EXPECT_FLOAT_EQ(fixed[0], 0.6f);
  EXPECT_FLOAT_EQ(fixed[1], 1.0f);
  EXPECT_FLOAT_EQ(fixed[2], 1000.0f);
  EXPECT_FLOAT_EQ(fixed[3], 2.5f);
  // Free format reads the run of digits as one value and the header is short.
  Do_free = 1;
  // 9 is none of the values in the file, so a partial write by the failing read would show.
  float freef[4] = {9, 9, 9, 9};
  EXPECT_EQ(readplot3d_q_header((dir_ + "/f.q").c_str(), freef), -1);
  EXPECT_FLOAT_EQ(freef[0], 9.0f);  // left as it was
}

// Descriptors -------------------------------------------------------------------------------

class Plot3dDescriptor : public Plot3dResults {
 protected:
  void SetUp() override {
    // The base SetUp comes first: grid() needs its directory and byte order.
    Plot3dResults::SetUp();
    grid(P3dForm::CBinary, 3, {make_p3d_zone(3, 2, 2)});
  }
  // One 3 x 2 x 2 zone, the same as the grid from SetUp, so the file fits and a test varies only
  // the Mach number and the time.
  void solution_file(const std::string& name, float fsmach, float time) {
    put(name, write_plot3d_solution(solution(P3dForm::CBinary, 3, {make_p3d_qzone(3, 2, 2, 3, fsmach, time)})));
  }
  // A valid one-step descriptor that tests change one field at a time. nscal and nvect are written
  // as given, so a test that changes the length of a list must change its count too.
  static P3dDescriptorLayout basic() {
    P3dDescriptorLayout d;
    d.format_line = "free";
    d.nscal = 2, d.nvect = 1;
    d.step_count = 1;
    d.times = {0.0f};
    d.scalars = {{"func.f", "F", {1}, "Pressure"}, {"func.f", "function", {2}, "Temperature"}};
    d.vectors = {{"flow.q", "Q", {2, 3, 4}, "Velocity"}};
    return d;
  }
  // Scans and then loads, as the format row does, but keeps the outcomes apart: -100 when the scan
  // fails, -200 when the file is taken for a solution file, otherwise the load's own result such
  // as 1, -1 or -10.
  int read(const std::string& name) {
    Cx_err = 0;  // as after every client command
    int descriptor = -1;
    if (scanplot3d_resu(name.c_str(), &descriptor) != 1) return -100;
    if (descriptor != 1) return -200;
    return readplot3d_resu(name.c_str());
  }
};

TEST_F(Plot3dDescriptor, OneStepWithFunctionAndSolutionFiles) {
  solution_file("flow.q", 0.9f, 0.0f);
  // The content is no function file at all and the load still succeeds: reading a descriptor does
  // not look into function files.
  put("func.f", "x");
  put("r.des", write_plot3d_descriptor(basic()));
  int files = Num_q_files;
  EXPECT_EQ(fmt_results_scan("r.des"), 1);
  EXPECT_EQ(Geom_change, 0);
  int p = var_named("Pressure"), t = var_named("Temperature"), v = var_named("Velocity");
  ASSERT_GT(p, 0);
  ASSERT_GT(t, 0);
  ASSERT_GT(v, 0);
  EXPECT_EQ(plot3d_var_is_function_file(p), 1);
  EXPECT_EQ(plot3d_var_is_function_file(t), 1);
  EXPECT_EQ(plot3d_var_is_function_file(v), 0);
  EXPECT_EQ(plot3d_var_column(t), 2);
  EXPECT_EQ(plot3d_var_column(v), 2);
  EXPECT_EQ(Vars[v]->type, VECTOR);
  std::vector<std::string> paths = q_paths();
  // Three new entries although three variables and the descriptor name four files: func.f serves
  // two scalars and is listed once.
  ASSERT_EQ(Num_q_files, files + 3);
  EXPECT_EQ(std::vector<std::string>(paths.begin() + files, paths.end()),
            (std::vector<std::string>{"r.des", "func.f", "flow.q"}));
  // description lines: counts, step count, the time placeholder and the three variable lines
  const QFILES& q = Q_files[files];
  // One line of counts, one step count, one placeholder for the times and three variables make
  // six; the "free" line is not kept.
  ASSERT_EQ(q.num_desc, 6);
  EXPECT_STREQ(q.desc[0], "2 1 0");
  EXPECT_STREQ(q.desc[2], "-- ALL the time values --");
  EXPECT_STREQ(q.desc[5], "flow.q Q 2 3 4 Velocity");
  // The conditions come from the header of flow.q, the solution file that the vector names.
  EXPECT_FLOAT_EQ(Cond[0], 0.9f);
  EXPECT_EQ(Do_free, 1);
}

TEST_F(Plot3dDescriptor, StepsTimesAndFileNumbers) {
  P3dDescriptorLayout d = basic();
  d.step_count = 3;
  d.times = {0.0f, 1.5f, 3.0f};
  // Three times at two per line run over two lines, so the reader has to go on to the next line
  // for the third.
  d.times_per_line = 2;
  d.scalars = {{"f***.f", "f", {1}, "Pressure"}};
  d.nscal = 1;
  d.vectors = {{"q***.q", "s", {2, 3, 4}, "Velocity"}};
  for (int s = 1; s <= 3; ++s) {
    char n[16];
    snprintf(n, sizeof n, "q%03d.q", s);
    // Every header holds time 0, so the times found after the load can only be those listed in the
    // descriptor.
    solution_file(n, 0.5f, 0.0f);
    snprintf(n, sizeof n, "f%03d.f", s);
    put(n, "x");
  }
  put("r.des", write_plot3d_descriptor(d));
  int files = Num_q_files;
  EXPECT_EQ(read("r.des"), 1);
  std::vector<std::string> paths = q_paths();
  // The files are listed variable by variable and step by step within each, with the asterisks
  // replaced by the three-digit file number.
  EXPECT_EQ(std::vector<std::string>(paths.begin() + files, paths.end()),
            (std::vector<std::string>{"r.des", "f001.f", "f002.f", "f003.f", "q001.q", "q002.q", "q003.q"}));
  EXPECT_EQ(tset_times(Tym.modl_geom_tset), (std::vector<float>{0.0f, 1.5f, 3.0f}));
  EXPECT_GT(var_named("Analysis_Time"), 0);
  // Times from the headers; decreasing ones give -10 with the variables registered.
  d.step_count = -3;
  d.times.clear();
  const float header_times[3] = {0.5f, 1.0f, 2.0f};
  for (int s = 1; s <= 3; ++s) {
    char n[16];
    snprintf(n, sizeof n, "q%03d.q", s);
    solution_file(n, 0.5f, header_times[s - 1]);
  }
  put("h.des", write_plot3d_descriptor(d));
  EXPECT_EQ(read("h.des"), 1);
  EXPECT_EQ(tset_times(Tym.modl_geom_tset), (std::vector<float>{0.5f, 1.0f, 2.0f}));
  // Step 3 now lies at 0.75, before step 2 at 1.0.
  solution_file("q003.q", 0.5f, 0.75f);
  // Cleared so that the Velocity found below was registered by the failing load and not by the one
  // before.
  reset_var_table();
  EXPECT_EQ(read("h.des"), -10);
  EXPECT_GT(var_named("Velocity"), 0);
  // Listed times that decrease, or a negative one.
  d.step_count = 3;
  d.times = {0.0f, 2.0f, 1.0f};
  put("dec.des", write_plot3d_descriptor(d));
  EXPECT_EQ(read("dec.des"), -10);
  // These times increase, so the -10 comes from the negative first value alone.
  d.times = {-1.0f, 2.0f, 3.0f};
  put("neg.des", write_plot3d_descriptor(d));
  EXPECT_EQ(read("neg.des"), -10);
  d.times = {1.0f, 1.0f, 3.0f};  // equal times are accepted
  put("eq.des", write_plot3d_descriptor(d));
  EXPECT_EQ(read("eq.des"), 1);
  // A step's solution file missing fails the load.
  remove((dir_ + "/q002.q").c_str());
  // The same descriptor loaded just above, so the missing file is the only cause of the failure.
  EXPECT_EQ(read("eq.des"), -1);
}

TEST_F(Plot3dDescriptor, WhatIsTakenAsASolutionFile) {
  P3dDescriptorLayout zero = basic();
  zero.format_line = "";
  // Zero variables without a format line is not enough to be a descriptor: the scan succeeds but
  // reports a solution file. With "free" added it counts as a descriptor, and then the load fails.
  zero.nscal = zero.nvect = 0;
  zero.scalars.clear();
  zero.vectors.clear();
  put("zero.des", write_plot3d_descriptor(zero));
  int descriptor = -1;
  EXPECT_EQ(scanplot3d_resu("zero.des", &descriptor), 1);
  EXPECT_EQ(descriptor, 0);
  zero.format_line = "free";
  put("zerofree.des", write_plot3d_descriptor(zero));
  EXPECT_EQ(scanplot3d_resu("zerofree.des", &descriptor), 1);
  EXPECT_EQ(descriptor, 1);
  EXPECT_EQ(readplot3d_resu("zerofree.des"), -1);
  // Binary data is not read as lines.
  static const char kBinary[] = "\x01\x02\x03\x00\xff\xfe 2 1 0\n1\n0.0\n";
  // The length is passed because the data holds a zero byte, at which a plain string constructor
  // would stop; the last character of the array is the terminator and is left out.
  put("bin.des", std::string(kBinary, sizeof kBinary - 1));
  EXPECT_EQ(scanplot3d_resu("bin.des", &descriptor), 1);
  EXPECT_EQ(descriptor, 0);
  // A bad type letter: without a format line it is a solution file, after one the read fails.
  P3dDescriptorLayout bad = basic();
  bad.vectors[0].type = "X";
  bad.format_line = "";
  put("bad.des", write_plot3d_descriptor(bad));
  testing::internal::CaptureStdout();
  EXPECT_EQ(scanplot3d_resu("bad.des", &descriptor), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(descriptor, 0);
  // The scan echoes the offending line before the message, so the user sees which variable is
  // meant.
  EXPECT_EQ(out, "\n  flow.q X 2 3 4 Velocity\n\n===> Invalid file type specified  (X)\n"
                 "        Need F for function file, S or Q for solution file\n");
  bad.format_line = "free";
  put("badfree.des", write_plot3d_descriptor(bad));
  put("func.f", "x");
  testing::internal::CaptureStdout();
  EXPECT_EQ(read("badfree.des"), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("(X)"), std::string::npos);
  EXPECT_GT(var_named("Pressure"), 0);  // registered before the bad line
  // A missing descriptor.
  EXPECT_EQ(scanplot3d_resu("absent.des", &descriptor), -1);
  EXPECT_EQ(fmt_results_scan("absent.des"), -1);
}

TEST_F(Plot3dDescriptor, CommentsFormatNamesAndChangingGrid) {
  solution_file("flow.q", 0.9f, 0.0f);
  put("func.f", "x");
  P3dDescriptorLayout d = basic();
  d.leading_comments = {"# first", "# second", "   "};
  // Must end in Do_free 0, the opposite of what SetUp and basic() give.
  d.format_line = "fixed";
  d.comments_between = true;
  d.scalars[0].desc = "";
  // This scalar reads from the solution file; the flag checked at the end of this part must follow
  // its type and not its place among the scalars.
  d.scalars[1].templ = "flow.q";
  d.scalars[1].type = "qqqqqqqqqqqqqqqqqqqq";  // longer than a type word; the first letter counts
  put("c.des", write_plot3d_descriptor(d));
  int files = Num_q_files;
  EXPECT_EQ(read("c.des"), 1);
  EXPECT_EQ(Do_free, 0);
  const QFILES& q = Q_files[files];
  // Guards the reads up to desc[3] below.
  ASSERT_GE(q.num_desc, 4);
  EXPECT_STREQ(q.desc[0], "# first");
  EXPECT_STREQ(q.desc[1], "# second");
  EXPECT_STREQ(q.desc[3], "# note 1");
  EXPECT_GT(var_named("scalar_number_1"), 0) << "a scalar without description takes the default name";
  EXPECT_EQ(var_named("Velocity") > 0, true);
  EXPECT_EQ(plot3d_var_is_function_file(var_named("Temperature")), 0);
  // Changing grid: 1 on a plain grid, 2 on an iblanked one; the template replaces the pattern.
  for (bool iblanked : {false, true}) {
    SCOPED_TRACE(iblanked);
    // The grid is read again in each pass because the flag depends on whether the grid in memory
    // is iblanked.
    grid(P3dForm::CBinary, 3, {make_p3d_zone(3, 2, 2, 0.0f, iblanked ? std::vector<int32_t>{1} : std::vector<int32_t>{})},
         iblanked);
    P3dDescriptorLayout g = basic();
    g.gchange = 1;
    g.grid_template = "grid***.xyz";
    put("g.des", write_plot3d_descriptor(g));
    EXPECT_EQ(read("g.des"), 1);
    EXPECT_EQ(Geom_change, iblanked ? 2 : 1);
    EXPECT_STREQ(Grid_file_pattern, "grid***.xyz");
  }
}

TEST_F(Plot3dDescriptor, TruncatedDescriptorsAndBadColumns) {
  solution_file("flow.q", 0.9f, 0.0f);
  put("func.f", "x");
  P3dDescriptorLayout d = basic();
  d.truncate_vars = true;
  put("t.des", write_plot3d_descriptor(d));
  EXPECT_EQ(read("t.des"), -1);
  // Cut at every line: never more than -1, never a crash.
  std::string full = write_plot3d_descriptor(basic());
  // The cut moves three bytes at a time, so it also falls inside words and numbers. A result of 1
  // is possible where it only shortens the last description; -100 is not, since the file exists.
  for (size_t cut = 5; cut < full.size(); cut += 3) {
    put("cut.des", full.substr(0, cut));
    int r = read("cut.des");
    EXPECT_TRUE(r == -1 || r == -200 || r == 1) << cut << " gives " << r;
  }
  // Columns run from 1 to 1048575, one below 1 << 20; these three lie just below, just above and
  // well below that range.
  for (int column : {0, 1 << 20, -3}) {
    SCOPED_TRACE(column);
    reset_var_table();
    P3dDescriptorLayout c = basic();
    c.scalars[0].columns = {column};
    put("col.des", write_plot3d_descriptor(c));
    EXPECT_EQ(read("col.des"), -1);
  }
  P3dDescriptorLayout c = basic();
  c.scalars[0].columns = {(1 << 20) - 1};
  put("colmax.des", write_plot3d_descriptor(c));
  EXPECT_EQ(read("colmax.des"), 1);
  EXPECT_EQ(plot3d_var_column(var_named("Pressure")), (1 << 20) - 1);
}

}  // namespace
