// The "plot3dread_data" archive section through the real server: 8 bytes before a zone part is
// built, 40904 with three zones, nothing under another format; a round trip in which the
// restored reader reloads its zone rather than trusting the saved scratch state; cut and broken
// sections that fail with the session left as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/archivefile.h"
#include "support/geomsession.h"
#include "support/harness.h"
#include "support/plot3dwriter.h"

using namespace corvexa_test;

namespace {

// Brings a server into a known state by commands, saves the one archive section into a string and
// inspects or damages it at the byte offsets defined here. A grid has to be read before a zone
// part can be created from it, and only after that does the section hold more than its version and
// built flag. Restoring an edited copy and saving again shows whether the server took the bytes or
// kept its earlier state.
constexpr size_t STATE_AT = 8;              // after version and built flag
constexpr size_t NAMES_AT = STATE_AT + 164;
constexpr size_t CELLS_AT = NAMES_AT + 672 + 4;
constexpr size_t TABLES_AT = CELLS_AT + 20000;

ServerOptions plot3d_only(const std::string& dir) {
  ServerOptions o;
  o.workdir = dir;
  o.env.push_back({"BACKUP_TEST_SECT", "plot3dread_data"});
  return o;
}

void set_format(ServerSession& s, int format, const std::string& dir) {
  s.command("set data type");
  s.send_int(format);
  s.command("set file path");
  s.send_string(dir);
}

// "read geom" of a three-zone C binary grid; the zone count the server sent.
int read_grid(ServerSession& s, const std::string& dir) {
  P3dGridLayout g;
  g.form = P3dForm::CBinary;
  g.multi = true;
  // The zones have 2*2*2 = 8, 3*2*2 = 12 and 2*3*2 = 12 nodes, the counts the round trip test
  // looks for in the saved tables.
  g.zones = {make_p3d_zone(2, 2, 2), make_p3d_zone(3, 2, 2, 10.0f), make_p3d_zone(2, 3, 2, 20.0f)};
  write_file(dir + "/grid.xyz", write_plot3d_grid(g));
  set_format(s, 1, dir);
  s.command("swapbytes");
  s.send_int(1);
  s.command("plot3d_grid_precision");
  s.send_int(0);
  s.command("read geom");
  s.send_string("grid.xyz");
  s.send_int(0);
  const int accepted = s.recv_int();
  s.send_ints({0, 1, static_cast<int>(g.form), 2});
  int zones = -1;
  const int open = s.recv_int();
  // Failures are recorded without stopping, and a grid that did not open leaves the result at -1,
  // so the callers' assertion on three zones ends the test.
  if (accepted != 0 || open != 0) ADD_FAILURE() << "accepted " << accepted << " open " << open;
  if (open == 0) {
    zones = s.recv_int();
    for (int k = 0; k < 4 * zones; ++k) s.recv_int();
  }
  int tail[4];
  for (int& t : tail) t = s.recv_int();
  if (tail[3] != 0) ADD_FAILURE() << "read geom status " << tail[3];
  return zones;
}

// The server answers once after the zone count and before the zone numbers, so that reply has to
// be read in between even though it is dropped. The last reply is the status, 0 on success.
int create_zone_part(ServerSession& s, int part, const std::vector<int>& zones) {
  s.command("create plot3d part");
  s.send_int(part);
  s.send_ints({1, 2, 1, 1, 2, 1, 1, 2, 1});
  s.send_int(static_cast<int>(zones.size()));
  s.recv_int();
  s.send_ints(zones);
  s.send_int(2);
  return s.recv_int();
}

// Writes in host byte order without a bounds check, so at + 4 must not exceed the size of the
// string.
void set_i32(std::string& d, size_t at, int32_t v) { memcpy(&d[at], &v, 4); }

}  // namespace

TEST(Plot3dBkup, SizesBeforeABuildAndUnderAnotherFormat) {
  std::string dir = make_temp_dir("p3dbkup_sizes");
  ServerSession s(plot3d_only(dir));
  ASSERT_TRUE(s.start());
  set_format(s, 10, dir);
  EXPECT_EQ(save_one_section(s, dir).size(), 0u);
  ASSERT_EQ(read_grid(s, dir), 3) << s.stderr_text();
  std::string d = save_one_section(s, dir);
  ASSERT_EQ(d.size(), 8u) << "no zone part built";
  EXPECT_EQ(get_f32(d, 0), 8.0f);
  EXPECT_EQ(get_i32(d, 4), 0);
  // The second number carries the outcome: 1 for a restored section, -1 for a refused one. The
  // first is 1 in both cases.
  EXPECT_EQ(restore_one_section(s, dir, "plot3dread_data", d), (std::vector<int>{1, 1}));
}

TEST(Plot3dBkup, RoundTripOfThreeZonesForgetsTheScratchZone) {
  std::string dir = make_temp_dir("p3dbkup_trip");
  ServerSession s(plot3d_only(dir));
  ASSERT_TRUE(s.start());
  ASSERT_EQ(read_grid(s, dir), 3);
  ASSERT_EQ(create_zone_part(s, 1, {1, 2, 3}), 0);
  const std::string d = save_one_section(s, dir);
  ASSERT_EQ(d.size(), 40904u);
  EXPECT_EQ(get_i32(d, STATE_AT), 3) << "Num_zones";
  EXPECT_EQ(std::string(d.data() + NAMES_AT + 162).c_str(), std::string("grid.xyz"));
  EXPECT_EQ(get_i32(d, TABLES_AT), 8) << "nodes of zone 1";
  EXPECT_EQ(get_i32(d, TABLES_AT + 4), 12);
  EXPECT_EQ(get_i32(d, TABLES_AT + 8), 12);

  EXPECT_EQ(restore_one_section(s, dir, "plot3dread_data", d), (std::vector<int>{1, 1}));
  std::string again = save_one_section(s, dir);
  ASSERT_EQ(again.size(), d.size());
  EXPECT_EQ(get_i32(again, STATE_AT + 39 * 4), -1) << "Loaded_zone";
  EXPECT_EQ(get_i32(again, STATE_AT + 40 * 4), -1) << "Grid_step";
  // Words 39 and 40 are the last two of the 41-word state block. With just these set to -1 in the
  // first save, the whole section has to match byte for byte.
  std::string expect = d;
  set_i32(expect, STATE_AT + 39 * 4, -1);
  set_i32(expect, STATE_AT + 40 * 4, -1);
  EXPECT_TRUE(again == expect);

  // The zone parts reload from the reopened grid.
  Download got = loadp_many(s, {1}, {3});
  EXPECT_FALSE(got.nodes.empty());

  // The cuts fall in the built flag, the state block, the names, the middle of a cell type word,
  // the tables, and two bytes before the end.
  for (size_t cut : {size_t{6}, STATE_AT + 20, NAMES_AT + 300, CELLS_AT + 9, TABLES_AT + 40, d.size() - 2}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    EXPECT_EQ(restore_one_section(s, dir, "plot3dread_data", again.substr(0, cut)), (std::vector<int>{1, -1}));
  }
  // Each case changes one integer in an otherwise good section. A zone count of 4000 passes the
  // 5000 limit but cannot fit: only 40904 - 20848 = 20056 bytes follow TABLES_AT, and two tables
  // of 4000 integers already need 32000.
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
  } cases[] = {{"zone count above 5000", STATE_AT, 5001},
               {"negative zone count", STATE_AT, -1},
               {"zone count the section cannot hold", STATE_AT, 4000},
               {"selected zones above the zone count", STATE_AT + 36 * 4, 4},
               {"form out of range", STATE_AT + 34 * 4, 3},
               {"cell type out of range", CELLS_AT, 99},
               {"negative zone position", TABLES_AT + 36, -4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = again;
    set_i32(bad, c.at, c.value);
    EXPECT_EQ(restore_one_section(s, dir, "plot3dread_data", bad), (std::vector<int>{1, -1}));
  }
  std::string missing = again;
  // Eleven bytes are the ten characters and the terminating zero. The section stays well formed,
  // so it is the absent grid file that makes the restore fail.
  memcpy(&missing[NAMES_AT + 162], "nogrid.xyz", 11);
  EXPECT_EQ(restore_one_section(s, dir, "plot3dread_data", missing), (std::vector<int>{1, -1}));
  EXPECT_NE(s.stderr_text().find("Backup restore of section 'plot3dread_data' failed."), std::string::npos);
  // Compares with the save made before the first refused restore, so a change left behind by any
  // of the failures above would show here.
  EXPECT_TRUE(save_one_section(s, dir) == again) << "rolled back";
}

// The zones chosen from one grid are not chosen from the next grid read: the new dataset starts
// with none, and its own choice is all there is.
TEST(Plot3dBkup, ANewGridStartsWithoutTheLastGridsZones) {
  std::string dir = make_temp_dir("p3dbkup_next");
  ServerSession s(plot3d_only(dir));
  ASSERT_TRUE(s.start());
  ASSERT_EQ(read_grid(s, dir), 3);
  ASSERT_EQ(create_zone_part(s, 1, {1, 3}), 0);
  s.command("delete");
  s.send_int(1);
  ASSERT_EQ(read_grid(s, dir), 3);
  ASSERT_EQ(create_zone_part(s, 1, {2}), 0);
  const std::string d = save_one_section(s, dir);
  ASSERT_EQ(d.size(), 40904u);
  EXPECT_EQ(get_i32(d, STATE_AT + 36 * 4), 1) << "Num_selected_zones";
  // Skips two tables of three 4-byte entries, 24 bytes, to reach one flag per zone. Choosing zone
  // 2 alone gives 0, 1, 0; if the earlier choice of 1 and 3 had survived, the flags would be 1, 1,
  // 1 and the count 3.
  const size_t selected_at = TABLES_AT + 2 * 3 * 4;
  EXPECT_EQ((std::vector<int>{get_i32(d, selected_at), get_i32(d, selected_at + 4), get_i32(d, selected_at + 8)}),
            (std::vector<int>{0, 1, 0}));
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}
