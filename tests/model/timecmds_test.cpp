// The time commands through the real server: the geometry time sets made at start-up, moving
// the active time, listing the time steps, span settings, cycles and the wait for the steps of
// an attached simulation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "server/flags.h"

using corvexa_test::make_temp_dir;
using corvexa_test::ServerOptions;
using corvexa_test::ServerSession;
using corvexa_test::write_file;

namespace {

const std::vector<int> Static_geometry_defs = {2, 2, 2, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0};

// "active time" with t on a server that has only the start-up sets (0 and 1); the reply time of
// the model geometry.
float active_time_reply(ServerSession& s) {
  EXPECT_EQ(s.recv_int(), 2);
  EXPECT_EQ(s.recv_int(), 1);
  const float geom = s.recv_float();
  EXPECT_EQ(s.recv_int(), -1);  // no measured geometry
  for (int id = 0; id <= 1; ++id) {
    EXPECT_EQ(s.recv_int(), id);
    EXPECT_EQ(s.recv_int(), 0);  // no variable on it
    EXPECT_EQ(s.recv_int(), 0);
  }
  return geom;
}

float active_time(ServerSession& s, float t) {
  s.command("active time");
  s.send_float(t);
  return active_time_reply(s);
}

// "get time steps" on the start-up sets: the model geometry is listed, the measured one is not.
void get_time_steps(ServerSession& s, const std::vector<float>& times, float cur_time) {
  s.command("get time steps");
  EXPECT_EQ(s.recv_int(), 1);
  EXPECT_EQ(s.recv_int(), 1);
  EXPECT_EQ(s.recv_int(), 1);
  s.send_int(1);
  EXPECT_EQ(s.recv_string(), "T1: Mod-Geo");
  EXPECT_EQ(s.recv_int(), static_cast<int>(times.size()));
  EXPECT_EQ(s.recv_floats(), times);
  EXPECT_EQ(s.recv_ints(), Static_geometry_defs);
  EXPECT_EQ(s.recv_float(), cur_time);
  EXPECT_EQ(s.recv_int(), -1);
  EXPECT_EQ(s.recv_int(), 1);
  s.send_int(0);
  EXPECT_EQ(s.recv_int(), 0);
  EXPECT_EQ(s.recv_int(), 0);
}

class TimeCommands : public ::testing::TestWithParam<bool> {
 protected:
  ServerOptions options() {
    ServerOptions o;
    o.pipes = GetParam();
    return o;
  }
};

TEST_P(TimeCommands, ActiveTimeAndTimeStepsOnTheStartUpSets) {
  ServerSession s(options());
  ASSERT_TRUE(s.start());
  // Before any set-up the spans have no settings: a time off the one step gives none.
  EXPECT_EQ(active_time(s, 0.5f), Undef_value);
  get_time_steps(s, {0.0f}, 0.5f);
  // The set-up clamps the static geometry at both ends.
  EXPECT_EQ(active_time(s, 0.5f), 0.0f);
  EXPECT_EQ(active_time(s, -3.0f), 0.0f);

  s.command("active time");
  s.send_float(Undef_value);
  EXPECT_EQ(s.recv_int(), 0);

  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
  const std::string out = s.stdout_text();
  EXPECT_NE(out.find("                    ==>Time: 0.500000\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("==>Time: -3.000000\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("==>Time: Undefined\r\n"), std::string::npos) << out;
  EXPECT_TRUE(s.ok());
}

TEST_P(TimeCommands, CyclesOnASingleStepSet) {
  ServerSession s(options());
  ASSERT_TRUE(s.start());
  s.command("set time cycles");
  s.send_int(3);
  get_time_steps(s, {0.0f}, 0.0f);
  EXPECT_EQ(active_time(s, 7.0f), 0.0f);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST_P(TimeCommands, SpanSettingsLastUntilTheNextSetUp) {
  ServerSession s(options());
  ASSERT_TRUE(s.start());
  get_time_steps(s, {0.0f}, 0.0f);
  s.command("set timespan info");
  s.send_int(1);
  s.send_int(77);  // the set id does not matter for a geometry span
  s.send_int(5);
  s.send_ints({0, 2, 0});
  EXPECT_EQ(active_time(s, 0.5f), Undef_value);
  get_time_steps(s, {0.0f}, 0.5f);
  EXPECT_EQ(active_time(s, 0.5f), 0.0f);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST_P(TimeCommands, MalformedArgumentsKeepTheLinkInStep) {
  ServerSession s(options());
  ASSERT_TRUE(s.start());
  get_time_steps(s, {0.0f}, 0.0f);
  // An over-long settings array is refused whole; the entry after it still counts.
  s.command("set timespan info");
  s.send_int(2);
  s.send_int(1);
  s.send_int(5);
  s.send_ints(std::vector<int>(40, 0));
  s.send_int(1);
  s.send_int(5);
  s.send_ints({0, 2, 0});
  EXPECT_EQ(active_time(s, 0.5f), Undef_value);
  // A variable slot that holds nothing has no time set.
  for (int slot : {0, 3, -8, 1 << 30}) {
    s.command("send nvc timeset id");
    s.send_int(slot);
    EXPECT_EQ(s.recv_int(), -1) << slot;
  }
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_TRUE(s.ok());
}

INSTANTIATE_TEST_SUITE_P(Transports, TimeCommands, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Pipes" : "Tcp"; });

// Attached simulation -------------------------------------------------------------------------

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(AttachedSimulation, StepScriptsRunAndStepFilesAreAwaited) {
  const std::string dir = make_temp_dir("attach");
  // Step 1 needs no script, only its data file (number 2 with start 1 and increment 1).
  write_file(dir + "/time00002_available", "");
  write_file(dir + "/time00001_system", "#!/bin/sh\n: > ran1\n");
  // Step 2 runs script 2, which makes the data file of number 3.
  write_file(dir + "/time00002_system", "#!/bin/sh\necho \"$PWD\" > ran2\n: > time00003_available\n");
  ASSERT_EQ(chmod((dir + "/time00002_system").c_str(), 0644), 0);

  ServerOptions o;
  o.workdir = dir;
  ServerSession s(o);
  ASSERT_TRUE(s.start());
  get_time_steps(s, {0.0f}, 0.0f);
  s.command("attach");
  EXPECT_EQ(active_time(s, 1.0f), 0.0f);
  EXPECT_FALSE(exists(dir + "/ran1"));
  EXPECT_FALSE(exists(dir + "/ran2"));

  EXPECT_EQ(active_time(s, 2.5f), 0.0f);  // 2.5 rounds down to step 2
  EXPECT_TRUE(exists(dir + "/ran2"));
  EXPECT_FALSE(exists(dir + "/ran1"));
  struct stat st;
  ASSERT_EQ(stat((dir + "/time00002_system").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  char real[4096];
  ASSERT_NE(realpath(dir.c_str(), real), nullptr);
  EXPECT_EQ(corvexa_test::read_file(dir + "/ran2"), std::string(real) + "\n");

  // Step 3: the reply waits until number 4 can be read.
  s.command("active time");
  s.send_float(3.0f);
  EXPECT_TRUE(s.quiet_for(0.5));
  write_file(dir + "/time00004_available", "");
  EXPECT_EQ(active_time_reply(s), 0.0f);

  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

class AttachedClose : public ::testing::TestWithParam<bool> {};

TEST_P(AttachedClose, WaitingEndsWhenTheClientGoesAway) {
  const std::string dir = make_temp_dir("attach");
  ServerOptions o;
  o.pipes = GetParam();
  o.workdir = dir;
  ServerSession s(o);
  ASSERT_TRUE(s.start());
  s.command("attach");
  // Step 3: no script 3 exists and number 4 never becomes available.
  s.command("active time");
  s.send_float(2.6f);
  s.close_link();
  EXPECT_EQ(s.wait_exit(20.0), 1);
  const std::string err = s.stderr_text();
  EXPECT_NE(err.find("time00003_system"), std::string::npos) << err;
}

TEST_P(AttachedClose, WaitingEndsWhenTheClientGoesAwayAfterMoreCommands) {
  const std::string dir = make_temp_dir("attach");
  ServerOptions o;
  o.pipes = GetParam();
  o.workdir = dir;
  ServerSession s(o);
  ASSERT_TRUE(s.start());
  s.command("attach");
  s.command("active time");
  s.send_float(1.0f);
  s.command("get time steps");  // still unread when the link closes
  s.close_link();
  EXPECT_EQ(s.wait_exit(20.0), 1);
}

INSTANTIATE_TEST_SUITE_P(Transports, AttachedClose, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Pipes" : "Tcp"; });

// A case dataset ------------------------------------------------------------------------------

struct ListedSet {
  int id = -1;
  std::string desc;
  std::vector<float> times;
  int m_used = -1, e_used = -1;
};

// "get time steps" wanting every set, on a dataset without measured geometry.
std::vector<ListedSet> read_time_steps(ServerSession& s, std::vector<int>* geometry_defs) {
  s.command("get time steps");
  EXPECT_EQ(s.recv_int(), 1);
  const int count = s.recv_int();
  EXPECT_EQ(s.recv_int(), 1);
  s.send_int(1);
  s.recv_string();
  const int n = s.recv_int();
  EXPECT_EQ(static_cast<int>(s.recv_floats().size()), n);
  *geometry_defs = s.recv_ints();
  s.recv_float();
  EXPECT_EQ(s.recv_int(), -1);
  std::vector<ListedSet> sets;
  for (int i = 0; i < count && s.ok(); ++i) {
    ListedSet l;
    l.id = s.recv_int();
    s.send_int(1);
    l.desc = s.recv_string();
    const int k = s.recv_int();
    l.times = s.recv_floats();
    EXPECT_EQ(static_cast<int>(l.times.size()), k);
    l.m_used = s.recv_int();
    if (l.m_used) {
      EXPECT_EQ(s.recv_ints().size(), 13u);
      s.recv_float();
    }
    l.e_used = s.recv_int();
    EXPECT_EQ(l.e_used, 0);
    sets.push_back(l);
  }
  return sets;
}

// A case dataset of four geometry steps (0 to 3) and a pressure on three (0.5 to 2.5); false when
// no case reader is linked.
bool open_cycles_case(ServerSession& s) {
  const std::string dir = make_temp_dir("casecycles");
  write_file(dir + "/data.case",
             "FORMAT\ntype: corvexa\nGEOMETRY\nmodel: 1 geo.****\nVARIABLE\n"
             "scalar per node: 2 pressure pres.****\nTIME\ntime set: 1\nnumber of steps: 4\n"
             "time values: 0 1 2 3\ntime set: 2\nnumber of steps: 3\ntime values: 0.5 1.5 2.5\n");
  for (int i = 1; i <= 4; ++i) write_file(dir + "/geo.000" + std::to_string(i), "geometry\n");
  for (int i = 1; i <= 3; ++i) write_file(dir + "/pres.000" + std::to_string(i), "pressure\n");
  s.command("set data type");
  s.send_int(10);
  s.command("set file path");
  s.send_string(dir);
  s.command("read casefile");
  s.send_string("data.case");
  if (s.recv_int() == -1) return false;
  EXPECT_EQ(s.recv_string(), "geo.****");
  s.recv_string();
  return true;
}

TEST(CaseDataset, FourGeometryStepsGivenThreeCycles) {
  ServerSession s;
  ASSERT_TRUE(s.start());
  if (!open_cycles_case(s)) GTEST_SKIP() << "no case reader linked";

  std::vector<int> defs;
  std::vector<ListedSet> sets = read_time_steps(s, &defs);
  // A geometry whose connectivity changes takes the step before.
  EXPECT_EQ(defs, (std::vector<int>{2, 3, 2, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}));
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].id, 1);
  EXPECT_EQ(sets[0].times, (std::vector<float>{0, 1, 2, 3}));
  EXPECT_EQ(sets[0].m_used, 1);  // the transient-time constant
  EXPECT_EQ(sets[1].id, 2);
  EXPECT_EQ(sets[1].desc, "T2: Mod-Var");
  EXPECT_EQ(sets[1].m_used, 1);

  s.command("set time cycles");
  s.send_int(3);
  sets = read_time_steps(s, &defs);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].times, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(sets[1].times, (std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f}));

  s.command("active time");
  s.send_float(7.0f);
  EXPECT_EQ(s.recv_int(), 3);
  EXPECT_EQ(s.recv_int(), 1);
  EXPECT_EQ(s.recv_float(), 7.0f);
  EXPECT_EQ(s.recv_int(), -1);
  const int expect_ids[] = {0, 1, 2};
  const float expect_times[] = {0.0f, 7.0f, Undef_value};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(expect_ids[i]);
    EXPECT_EQ(s.recv_int(), expect_ids[i]);
    const int m = s.recv_int();
    EXPECT_EQ(m, i == 0 ? 0 : 1);
    // Past the variable's last step the geometry has moved on: no value to clamp to.
    if (m) {
      EXPECT_EQ(s.recv_float(), expect_times[i]);
    }
    EXPECT_EQ(s.recv_int(), 0);
  }
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

// Cycles whose step count no set may hold are refused before anything is sized: the sets keep
// their steps and cycles, and a later count still applies.
TEST(CaseDataset, CyclesPastTheStepLimitAreRefused) {
  ServerSession s;
  ASSERT_TRUE(s.start());
  if (!open_cycles_case(s)) GTEST_SKIP() << "no case reader linked";
  std::vector<int> defs;
  for (int cycles : {1000000, 1 << 30, 2147483647}) {
    s.command("set time cycles");
    s.send_int(cycles);
    std::vector<ListedSet> sets = read_time_steps(s, &defs);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].times, (std::vector<float>{0, 1, 2, 3})) << cycles;
    EXPECT_EQ(sets[1].times, (std::vector<float>{0.5f, 1.5f, 2.5f})) << cycles;
  }
  s.command("set time cycles");
  s.send_int(2);
  std::vector<ListedSet> sets = read_time_steps(s, &defs);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].times, (std::vector<float>{0, 1, 2, 3, 4, 5, 6}));
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_NE(s.stderr_text().find("Setting sim-time array to 1000000 cycles"), std::string::npos);
}

}  // namespace
