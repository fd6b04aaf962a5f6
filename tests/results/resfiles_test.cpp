// "read result", "read casefile" and "reload case time" through the real server: the replies by
// data format, the fixed-size geometry names, a case file that gains a step, and names the
// bounded receive refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "stepcase.h"

using namespace corvexa_test;

namespace {

constexpr int kNameBlock = 255;

void set_format(ServerSession& s, int format) {
  s.command("set data type");
  s.send_int(format);
  if (format == 11) s.send_int(0);  // plug-in index
}

// "read result" with a name (n 1) or without (n 0): the reply's geometry change and status.
std::pair<int, int> read_result(ServerSession& s, const std::string* name) {
  s.command("read result");
  s.send_int(name ? 1 : 0);
  if (name) s.send_string(*name);
  const int change = s.recv_int();
  return {change, s.recv_int()};
}

int reload_case_time(ServerSession& s, const std::string& name) {
  s.command("reload case time");
  s.send_string(name);
  return s.recv_int();
}

// The model geometry's step count in "get time steps".
int model_step_count(ServerSession& s) {
  s.command("get time steps");
  if (s.recv_int() != 1) return -1;
  const int listed = s.recv_int();
  s.recv_int();
  s.send_int(1);
  s.recv_string();
  const int n = s.recv_int();
  s.recv_floats();
  s.recv_ints();
  s.recv_float();
  if (s.recv_int() != -1) return -1;  // no measured geometry here
  for (int i = 0; i < listed && s.ok(); ++i) {
    s.recv_int();
    s.send_int(0);
    if (s.recv_int()) {
      s.recv_ints();
      s.recv_float();
    }
    if (s.recv_int()) {
      s.recv_ints();
      s.recv_float();
    }
  }
  return n;
}

StepDataset three_steps() {
  StepDataset d;
  GeomModel m;
  m.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  GeomPart p;
  p.label = 1;
  p.desc = "tri";
  p.sections = {ElemSection{"tria3", 3, {1}, {1, 2, 3}}};
  m.parts = {p};
  d.geometry = {m, m, m};
  d.times = {0.0f, 1.0f, 2.0f};
  return d;
}

}  // namespace

TEST(ResultFiles, ReadResultRepliesByFormatWithoutAReaderFile) {
  ServerSession s;
  ASSERT_TRUE(s.start());
  const std::string missing = "no_such_results_file.res";
  const std::string longname(400, 'r');
  struct Case {
    int format;
    const std::string* name;
    int status;
  };
  // the case format and FIDAP declare their variables elsewhere: 1, and no file is opened;
  // formats whose reader is not linked in read nothing; outside the table there is no reader
  const Case cases[] = {{10, &missing, 1}, {2, &missing, 1}, {10, nullptr, 1}, {2, &longname, 1},
                        {12, &missing, -1}, {-1, nullptr, -1}, {99, &longname, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    set_format(s, c.format);
    auto [change, status] = read_result(s, c.name);
    EXPECT_EQ(change, 0);
    EXPECT_EQ(status, c.status);
  }
  EXPECT_EQ(s.stderr_text().find("no_such_results_file"), std::string::npos) << "no file was touched";
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

// The own version 5 and Zomp formats have a results reader: a file it cannot open is a failure,
// never a success that read nothing.
TEST(ResultFiles, ReadResultOfTheOwnResultsFormatsFailsWithoutItsFile) {
  ServerSession s;
  ASSERT_TRUE(s.start());
  const std::string missing = "no_such_results_file.res";
  for (int format : {0, 5, 6}) {
    SCOPED_TRACE(format);
    set_format(s, format);
    EXPECT_EQ(read_result(s, &missing).second, -1);
    EXPECT_EQ(read_result(s, nullptr).second, -1);
  }
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST(ResultFiles, ReadResultUnderPlot3dAsksTheScan) {
  // a results file that cannot be opened: the scan answers -1, which is the status
  ServerSession s;
  ASSERT_TRUE(s.start());
  set_format(s, 1);
  const std::string name = "/nonexistent/dir/q.res";
  EXPECT_EQ(read_result(s, &name), std::make_pair(0, -1));
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST(ResultFiles, CaseFileCommandsRefuseOtherFormats) {
  const std::string dir = make_temp_dir("resfiles");
  write_step_dataset(dir, three_steps());
  ServerSession s;
  ASSERT_TRUE(s.start());
  s.command("set file path");
  s.send_string(dir);
  for (int format : {0, 1, 11}) {
    SCOPED_TRACE(format);
    set_format(s, format);
    s.command("read casefile");
    s.send_string(STEP_CASE_NAME);
    EXPECT_EQ(s.recv_int(), -1);
    EXPECT_TRUE(s.quiet_for(0.3)) << "no names follow a refusal";
    EXPECT_EQ(reload_case_time(s, STEP_CASE_NAME), -1);
  }
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST(ResultFiles, CaseFileNamesArriveAsFullBlocksAndTimeReloads) {
  const std::string dir = make_temp_dir("resfiles");
  StepDataset d = three_steps();
  write_step_dataset(dir, d);
  ServerSession s;
  ASSERT_TRUE(s.start());
  set_format(s, 10);
  s.command("set file path");
  s.send_string(dir);
  s.command("read casefile");
  s.send_string(STEP_CASE_NAME);
  ASSERT_EQ(s.recv_int(), 1);
  for (const char* expected : {"g*.geo", ""}) {
    ASSERT_EQ(s.recv_int(), kNameBlock);
    std::vector<unsigned char> block = s.recv_bytes(kNameBlock);
    ASSERT_EQ(block.size(), static_cast<size_t>(kNameBlock));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data())), expected);
  }
  EXPECT_EQ(model_step_count(s), 3);
  EXPECT_EQ(read_result(s, nullptr), std::make_pair(1, 1)) << "coordinates change; nothing to read";

  // the simulation appended a step
  d.geometry.push_back(d.geometry.back());
  d.times.push_back(3.0f);
  write_step_dataset(dir, d);
  EXPECT_EQ(reload_case_time(s, STEP_CASE_NAME), 1);
  EXPECT_EQ(model_step_count(s), 4);
  EXPECT_EQ(reload_case_time(s, "missing.case"), -1);
  EXPECT_EQ(reload_case_time(s, std::string(400, 'c')), -1) << "a refused name names no file";
  EXPECT_EQ(model_step_count(s), 4);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}
