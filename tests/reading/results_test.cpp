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
  std::pair<int, int> read(const std::string& name) {
    s.command("read result");
    s.send_int(1);
    s.send_string(name);
    const int change = s.recv_int();
    return {change, s.recv_int()};
  }
};

ResultsFile one_scalar() {
  ResultsFile r;
  r.scalars = {{"p.res", "pressure"}};
  return r;
}

struct Case {
  const char* what;
  ResultsFile file;
  std::vector<std::string> data;  // data files that exist (empty text)
  int change, status;
  const char* out;  // on standard output or error, or null
};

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
  dec.times = {0, 1, 1};
  c.push_back({"times not increasing", dec, {}, 0, -10, "Non-increading time value detected for time step 2"});
  ResultsFile lines = one_scalar();
  lines.steps = 5;
  lines.times_per_line = 2;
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
  two.counts = "1 0";
  c.push_back({"two integers on line 1 keep the geometry change", two, {}, format == 0 ? 1 : 0, -1,
               "Wrong number of values on 1st line of results file"});
  ResultsFile cut;
  cut.cut_after_counts = true;
  c.push_back({"the file ends after line 1", cut, {}, 0, -1, "Unexpected end of results file"});
  ResultsFile few = one_scalar();
  few.steps = 3;
  few.times = {0};
  few.cut_after_times = true;
  c.push_back({"fewer times than steps", few, {}, 0, -1, "Unexpected end of results file"});
  ResultsFile neg;
  neg.counts = "-1 0 0";
  c.push_back({"a negative scalar count", neg, {}, 0, -1, nullptr});
  ResultsFile huge;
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
      for (ResultsVar& v : f.scalars)
        if (v.desc.empty() || v.desc == "pressure") v.desc = "v" + std::to_string(n);
      write_file(dir + "/" + name, write_results_file(f));
      for (const std::string& d : c.data) write_file(dir + "/" + d, "data file\n");
      const size_t out0 = x.s.stdout_text().size(), err0 = x.s.stderr_text().size();
      auto [change, status] = x.read(name);
      EXPECT_EQ(status, c.status);
      if (c.status != -1 || std::string(c.what).find("two integers") != std::string::npos ||
          std::string(c.what).find("changing geometry") != std::string::npos) {
        EXPECT_EQ(change, c.change);
      }
      if (c.out) {
        const std::string said = x.s.stdout_text().substr(out0) + x.s.stderr_text().substr(err0);
        EXPECT_NE(said.find(c.out), std::string::npos) << said;
      }
      for (const std::string& d : c.data) remove((dir + "/" + d).c_str());
    }
    x.s.command("Exit");
    EXPECT_EQ(x.s.wait_exit(), 0);
  }
}
