// The results file of data formats 0, 5 and 6 through the real server: "set data type",
// "set file path" and "read result" with generated results files and data files; the reply's
// geometry change and status, and the messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "resultsfilewriter.h"

using namespace corvexa_test;

namespace {

// One server with its data format and path set. The same session serves a whole list of cases, so
// what one read leaves in the server is there for the next.
struct Session {
  ServerSession s;
  bool open(int format, const std::string& dir) {
    if (!s.start()) return false;
    s.command("set data type");
    s.send_int(format);
    s.command("set file path");
    s.send_string(dir);
    return s.ok();
  }
  // Asks for one results file by name and returns the geometry change and the status, in the order
  // in which the server sends them.
  std::pair<int, int> read(const std::string& name) {
    s.command("read result");
    s.send_int(1);
    s.send_string(name);
    const int change = s.recv_int();
    return {change, s.recv_int()};
  }
};

// The smallest file that reads well: one scalar and the defaults of ResultsFile. Most cases start
// from a copy and change a single thing.
ResultsFile one_scalar() {
  ResultsFile r;
  r.scalars = {{"p.res", "pressure"}};
  return r;
}

// One read with its expected outcome. The comparison of change is skipped for most reads that end
// in -1, so its value in those rows carries no expectation.
struct Case {
  const char* what;
  ResultsFile file;
  std::vector<std::string> data;  // data files that exist (empty text)
  int change, status;
  const char* out;  // on standard output or error, or null
};

// Builds the list in the order in which it must run. The format matters for flag 2, which gives
// geometry change 1 in format 0 and 0 in formats 5 and 6.
std::vector<Case> cases(int format) {
  std::vector<Case> c;
  auto r = one_scalar();
  c.push_back({"one scalar, its file present", r, {"p.res"}, 0, 0, nullptr});
  c.push_back({"its file missing", r, {}, 0, -1, "Can not open the scalar file\n"});
  ResultsFile none;
  c.push_back({"no variables", none, {}, 0, 1, nullptr});
  ResultsFile zero = one_scalar();
  zero.steps = 0;
  c.push_back({"step count 0 is one step", zero, {"p.res"}, 0, 0, nullptr});
  ResultsFile dec = one_scalar();
  dec.steps = 3;
  // The times must rise strictly: the third equals the second, and the message calls it step 2
  // because steps count from 0. This error has its own status, -10.
  dec.times = {0, 1, 1};
  c.push_back({"times not increasing", dec, {}, 0, -10, "Non-increading time value detected for time step 2"});
  ResultsFile lines = one_scalar();
  lines.steps = 5;
  lines.times_per_line = 2;
  // Two stars stand for two digits. Starting at 1 with increment 2, the five steps are numbered
  // 01, 03, 05, 07 and 09; the first two files exist and the read still succeeds.
  lines.scalars = {{"p**.res", ""}};
  lines.start = 1;
  lines.increment = 2;
  c.push_back({"times over several lines, start 1 increment 2", lines, {"p01.res", "p03.res"}, 0, 0, nullptr});
  ResultsFile cm = one_scalar();
  cm.comments = {"# a comment", "", "   "};
  cm.time_comments = {"# before the times"};
  c.push_back({"comment lines everywhere", cm, {"p.res"}, 0, 0, nullptr});
  ResultsFile g1 = one_scalar();
  g1.flag = 1;
  // No g.geo is ever written. With a single step the read succeeds without it, while the two-step
  // case further down fails on its missing geometry.
  g1.geometry = "g.geo";
  c.push_back({"flag 1 with one step opens no geometry", g1, {"p.res"}, 2, 0, nullptr});
  ResultsFile g2 = g1;
  g2.flag = 2;
  c.push_back({"flag 2", g2, {"p.res"}, format == 0 ? 1 : 0, 0, nullptr});
  ResultsFile g2m = g2;
  g2m.steps = 2;
  g2m.geometry = "g*.geo";
  c.push_back({"a missing changing geometry", g2m, {"p.res"}, format == 0 ? 1 : 0, -1,
               "Can not open the changing geometry file\n"});
  ResultsFile two = one_scalar();
  // A line with two integers carries no geometry flag, so the server reports the value it already
  // had. That value comes from the flag 2 cases just above, so this case has to stay behind them.
  two.counts = "1 0";
  c.push_back({"two integers on line 1 keep the geometry change", two, {}, format == 0 ? 1 : 0, -1,
               "Wrong number of values on 1st line of results file"});
  ResultsFile cut;
  cut.cut_after_counts = true;
  c.push_back({"the file ends after line 1", cut, {}, 0, -1, "Unexpected end of results file"});
  ResultsFile few = one_scalar();
  few.steps = 3;
  // Three steps are announced and one time is given, so the reader reaches the end of the file
  // while still looking for times.
  few.times = {0};
  few.cut_after_times = true;
  c.push_back({"fewer times than steps", few, {}, 0, -1, "Unexpected end of results file"});
  ResultsFile neg;
  neg.counts = "-1 0 0";
  c.push_back({"a negative scalar count", neg, {}, 0, -1, nullptr});
  ResultsFile huge;
  // The two counts add up to 4000000000, beyond the 2147483647 that an int can hold, and two steps
  // double the number of files. The read has to stop before any list of that size is built.
  huge.counts = "2000000000 2000000000 0";
  huge.steps = 2;
  c.push_back({"counts whose entries leave the int range", huge, {}, 0, -1, "Too many data files"});
  return c;
}

}  // namespace

TEST(ResultsFile, EdgeCasesThroughTheRealServer) {
  for (int format : {0, 5, 6}) {
    SCOPED_TRACE(format);
    const std::string dir = make_temp_dir("resu");
    Session x;
    ASSERT_TRUE(x.open(format, dir));
    int n = 0;
    for (const Case& c : cases(format)) {
      SCOPED_TRACE(c.what);
      const std::string name = "r" + std::to_string(n++) + ".res";
      // each file names variables of its own
      ResultsFile f = c.file;
      // The server keeps the variables of earlier reads, so each file gets a fresh name. The
      // counter has already moved on: r0.res holds v1.
      for (ResultsVar& v : f.scalars)
        if (v.desc.empty() || v.desc == "pressure") v.desc = "v" + std::to_string(n);
      write_file(dir + "/" + name, write_results_file(f));
      for (const std::string& d : c.data) write_file(dir + "/" + d, "data file\n");
      // The output of the server grows over the whole session. Remembering both lengths here
      // limits the search below to what this read printed.
      const size_t out0 = x.s.stdout_text().size(), err0 = x.s.stderr_text().size();
      auto [change, status] = x.read(name);
      EXPECT_EQ(status, c.status);
      // After a failure the change is compared in two kinds of case, where keeping or setting it
      // is the point; elsewhere a -1 leaves it open.
      if (c.status != -1 || std::string(c.what).find("two integers") != std::string::npos ||
          std::string(c.what).find("changing geometry") != std::string::npos) {
        EXPECT_EQ(change, c.change);
      }
      if (c.out) {
        const std::string said = x.s.stdout_text().substr(out0) + x.s.stderr_text().substr(err0);
        EXPECT_NE(said.find(c.out), std::string::npos) << said;
      }
      // Later cases count on missing files. If p.res stayed after the first case, the second would
      // find it and succeed.
      for (const std::string& d : c.data) remove((dir + "/" + d).c_str());
    }
    x.s.command("Exit");
    EXPECT_EQ(x.s.wait_exit(), 0);
  }
}

// ---- in-process: what the read registers and lists --------------------------------------------

#include <cstring>

#include "model/timesets.h"
#include "model/vars.h"
#include "reading/filename.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "reading/results.h"
#include "server/errors.h"

namespace {

// Calls the reader directly in the test process to look at the global tables it fills, which the
// replies of the server don't show.
class Registered : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("resuin");
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    reset();
  }
  void TearDown() override { reset(); }
  // Files, variables and time sets are globals shared by all tests of this program, so they are
  // cleared before and after each one. Otherwise a read would add to the entries of the one
  // before, and the counts below would be wrong.
  void reset() {
    free_q_files();
    vars_free_all();
    free_tsets(0);
    Data_format = DF_OWN5;
    Geom_change = 0;
    Cx_err = 0;
  }
  // Writes the file, reads it by its bare name from Data_path, and keeps the printed text in out_
  // for the caller to compare.
  int read(const ResultsFile& r) {
    write_file(dir_ + "/r.res", write_results_file(r));
    testing::internal::CaptureStdout();
    int rc = readzomp_resu("r.res");
    out_ = testing::internal::GetCapturedStdout();
    return rc;
  }
  static bool has_var(const char* name) {
    // Slots count from 1 and may be empty or no longer in use, so both are checked before the name
    // is compared.
    for (int v = 1; v <= Vsum.highest; ++v)
      if (Vars[v] && Vars[v]->used && strcmp(Vars[v]->name, name) == 0) return true;
    return false;
  }
  std::string dir_, out_;
};

TEST_F(Registered, NamesStepsAndListedFiles) {
  ResultsFile r;
  r.steps = 2;
  r.times = {0.5f, 1.5f};
  r.start = 1;
  r.increment = 2;
  r.scalars = {{"a**.res", ""}, {"b**.res", "Static Temp"}};
  r.vectors = {{"v**.res", ""}};
  write_file(dir_ + "/a01.res", "first line of a\n");
  write_file(dir_ + "/a03.res", "x\n");
  write_file(dir_ + "/v01.res", "first line of v\n");
  // The missing file makes the status -1 but doesn't stop the read: the vector and the later step
  // of b are still registered and listed.
  EXPECT_EQ(read(r), -1) << "b01.res is missing";
  EXPECT_EQ(out_, "Can not open the scalar file\n");
  // the registry keeps names without blanks
  EXPECT_TRUE(has_var("scalar_number_1"));
  // The description "Static Temp" is registered as its first word. The two variables without a
  // description get numbered names instead.
  EXPECT_TRUE(has_var("Static"));
  EXPECT_TRUE(has_var("vector_number_1"));
  EXPECT_TRUE(has_var("Analysis_Time"));
  const TSET* ts = Tym.set[Tym.modl_geom_tset];
  ASSERT_NE(ts, nullptr);
  EXPECT_EQ(ts->n_steps, 2);
  EXPECT_FLOAT_EQ(ts->sim_times[1], 1.5f);
  // the results file, a01 a03, b03 (b01 left out), v01 v03
  ASSERT_EQ(Num_q_files, 6);
  // The results file comes first, then each variable with its steps in order. Of the seven
  // possible entries b01 is absent, which leaves six.
  const char* names[] = {"r.res", "a01.res", "a03.res", "b03.res", "v01.res", "v03.res"};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(Q_files[i].path, names[i]) << i;
  ASSERT_EQ(Q_files[1].num_desc, 1);
  EXPECT_STREQ(Q_files[1].desc[0], "first line of a");
  EXPECT_EQ(Q_files[2].num_desc, 0) << "later steps keep no lines";
  // the results file's own lines: counts, step count, the fixed line, numbering, variable lines
  ASSERT_EQ(Q_files[0].num_desc, 7);
  EXPECT_STREQ(Q_files[0].desc[0], "2 1 0");
  EXPECT_STREQ(Q_files[0].desc[2], "-- ALL the time values --");
  EXPECT_STREQ(Q_files[0].desc[3], "1 2");
  EXPECT_STREQ(Q_files[0].desc[5], "b**.res Static Temp");
}

TEST_F(Registered, DescriptionLinesStopAtFiftyAndSkipTheTimeComments) {
  ResultsFile r;
  r.comments = std::vector<std::string>(30, "# c");
  r.time_comments = {"# not collected"};
  r.scalars = {{"p.res", "p"}};
  write_file(dir_ + "/p.res", "x\n");
  EXPECT_EQ(read(r), 0);
  ASSERT_GE(Num_q_files, 1);
  // The 30 comments fill entries 0 to 29 and the counts line entry 30. The comments after it take
  // the next 19, and there the list is full.
  ASSERT_EQ(Q_files[0].num_desc, 50);
  EXPECT_STREQ(Q_files[0].desc[30], "1 0 0");
  EXPECT_STREQ(Q_files[0].desc[31], "# c");
  for (int i = 0; i < 50; ++i) EXPECT_STRNE(Q_files[0].desc[i], "# not collected") << i;
  // formats 6: a variable's entry keeps one empty line
  reset();
  // The same file is read again after a reset, so the two entries are the results file and p.res.
  // The text "x" in p.res is not kept in this format.
  Data_format = DF_MOVIE;
  EXPECT_EQ(read(r), 0);
  ASSERT_EQ(Num_q_files, 2);
  ASSERT_EQ(Q_files[1].num_desc, 1);
  EXPECT_STREQ(Q_files[1].desc[0], "");
}

}  // namespace
