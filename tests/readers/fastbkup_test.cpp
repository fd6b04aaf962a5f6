// The "fastunsread_data" archive section through the real server: nothing under another format,
// 159052 bytes without held coordinates and 12 more a node with them, the conditions as truncated
// and clamped ints, a save-restore-save round trip, zeroed connectivity of a changing grid, and
// broken sections refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/archivefile.h"
#include "support/fastwriter.h"
#include "support/harness.h"
#include "support/plot3dwriter.h"

using namespace corvexa_test;

namespace {

// These byte offsets chain, each adding the size of the part before it: 48, 76548, 153048, 153052,
// 154252 and at last 159052. A change to one size moves the later parts. The 44 bytes after
// BLOCK_AT are eleven ints, the last four of which are the conditions, at +28 to +40.
constexpr size_t BLOCK_AT = 4;                       // after the version
constexpr size_t SCAL_FILE_AT = BLOCK_AT + 44;
constexpr size_t VECT_FILE_AT = SCAL_FILE_AT + 76500;
constexpr size_t OFFSET_AT = VECT_FILE_AT + 76500;
constexpr size_t SCAL_TYPE_AT = OFFSET_AT + 4;
constexpr size_t SCAL_COL_AT = SCAL_TYPE_AT + 1200;
constexpr size_t COORDS_AT = SCAL_COL_AT + 1200 + 3600;
constexpr size_t BODY = COORDS_AT;                    // 159052
constexpr int kNodes = 16;                            // fast_block(3, 1, 1)

ServerOptions fast_only(const std::string& dir) {
  ServerOptions o;
  o.workdir = dir;
  o.env.push_back({"BACKUP_TEST_SECT", "fastunsread_data"});
  return o;
}

// Runs after the session has started and before dataset, which sends bare file names and so relies
// on the directory set here.
void start(ServerSession& s, const std::string& dir, int format = 9) {
  s.command("set data type");
  s.send_int(format);
  s.command("set file path");
  s.send_string(dir);
  s.command("use part numbers");
  s.send_ints(std::vector<int>(5000, -1));
}

// Grid, one solution file with these conditions and a description of a scalar and a vector;
// "read geom" with the change file when given, then "read result".
void dataset(ServerSession& s, const std::string& dir, const float cond[4], const std::string& change = "") {
  // Three cells by one by one give 4 * 2 * 2 = 16 nodes, which is kNodes. The columns below need
  // that length.
  write_file(dir + "/g.fgrid", fast_grid(fast_block(3, 1, 1), FastLayout{}));
  FastValues q;
  for (int k = 0; k < 4; ++k) q.cond[k] = cond[k];
  // Column c holds the value c at each node. The scalar below takes column 1 and the vector
  // columns 2, 3 and 4.
  for (int c = 1; c <= 5; ++c) q.columns.push_back(std::vector<float>(kNodes, static_cast<float>(c)));
  write_file(dir + "/flow.q", fast_values(q, FastLayout{}));
  P3dDescriptorLayout d;
  d.format_line = "free";
  d.nscal = 1;
  d.nvect = 1;
  d.times = {0.0f};
  d.scalars = {{"flow.q", "Q", {1}, "Density"}};
  d.vectors = {{"flow.q", "q", {2, 3, 4}, "Momentum"}};
  write_file(dir + "/run.desc", write_plot3d_descriptor(d));
  if (!change.empty()) write_file(dir + "/change.txt", change);
  s.command("read geom");
  s.send_string("g.fgrid");
  s.send_int(0);
  EXPECT_EQ(s.recv_int(), 0);
  s.send_int(change.empty() ? 0 : 1);
  if (!change.empty()) s.send_string("change.txt");
  // The reply is four ints and only the last is the status. The first tells what the change file
  // alters; the next test reads it as 2.
  for (int k = 0; k < 3; ++k) s.recv_int();
  EXPECT_EQ(s.recv_int(), 0) << "read geom";
  s.command("read result");
  s.send_int(1);
  s.send_string("run.desc");
  s.recv_int();
  EXPECT_EQ(s.recv_int(), 0) << "read result";
}

// Patches the string in place through memcpy, since an offset need not be aligned for an int. The
// caller keeps at + 4 within the string.
void set_i32(std::string& d, size_t at, int32_t v) { memcpy(&d[at], &v, 4); }

TEST(FastBkup, SectionSizesAndConditions) {
  const std::string dir = make_temp_dir("fastbkup");
  {
    ServerSession s(fast_only(dir));
    ASSERT_TRUE(s.start());
    start(s, dir, 1);
    EXPECT_EQ(save_one_section(s, dir).size(), 0u) << "another format";
  }
  ServerSession s(fast_only(dir));
  ASSERT_TRUE(s.start());
  start(s, dir);
  // Chosen to tell truncation from rounding: 0.8 must give 0, not 1, and 12.75 must give 12, not
  // 13.
  const float cond[4] = {0.8f, 2.5f, 1.0e6f, 12.75f};
  dataset(s, dir, cond);
  std::string d = save_one_section(s, dir);
  ASSERT_EQ(d.size(), BODY);
  EXPECT_EQ(get_f32(d, 0), 8.0f);
  EXPECT_EQ(get_i32(d, BLOCK_AT), 1) << "C binary";
  EXPECT_EQ(get_i32(d, BLOCK_AT + 4), kNodes);
  EXPECT_EQ(get_i32(d, BLOCK_AT + 12), 0) << "no coordinates held";
  EXPECT_EQ(get_i32(d, BLOCK_AT + 24), 1) << "free";
  const int32_t conds[4] = {0, 2, 1000000, 12};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(get_i32(d, BLOCK_AT + 28 + 4 * static_cast<size_t>(k)), conds[k]);
  EXPECT_EQ(get_i32(d, OFFSET_AT), 12);
  bool found = false;
  // The name table has 76500 / 255 = 300 rows, so r stays inside it. The row number isn't assumed;
  // once found, it also indexes the type table in steps of 2 bytes and the column table in steps
  // of 4.
  for (int r = 1; r < 300 && !found; ++r)
    if (std::string(d.data() + SCAL_FILE_AT + 255 * static_cast<size_t>(r)) == "flow.q") {
      found = true;
      EXPECT_EQ(d[SCAL_TYPE_AT + 2 * static_cast<size_t>(r)], 'Q');
      EXPECT_EQ(get_i32(d, SCAL_COL_AT + 4 * static_cast<size_t>(r)), 1);
    }
  EXPECT_TRUE(found);

  // a round trip in a fresh server
  ServerSession t(fast_only(dir));
  // This server never reads the dataset, so what it saves below can only come from the restore.
  ASSERT_TRUE(t.start());
  start(t, dir);
  EXPECT_EQ(restore_one_section(t, dir, "fastunsread_data", d), (std::vector<int>{1, 1}));
  EXPECT_TRUE(save_one_section(t, dir) == d);
  // broken sections
  struct Case {
    const char* what;
    // One int to overwrite in a copy of the good section. The last case claims coordinates, which
    // would need 12 * 16 = 192 bytes past the end of a section that stops at BODY.
    size_t at;
    int32_t value;
  } cases[] = {{"storage 3", BLOCK_AT, 3},          {"negative nodes", BLOCK_AT + 4, -1},
               {"Zcond 2", BLOCK_AT + 8, 2},         {"negative triangles", BLOCK_AT + 16, -5},
               {"free flag 7", BLOCK_AT + 24, 7},    {"coordinates beyond the section", BLOCK_AT + 12, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = d;
    set_i32(bad, c.at, c.value);
    EXPECT_EQ(restore_one_section(t, dir, "fastunsread_data", bad), (std::vector<int>{1, -1}));
  }
  std::string unended = d;
  // Fills the whole first row of the vector names, leaving no zero byte within its 255.
  memset(&unended[VECT_FILE_AT], 'x', 255);
  EXPECT_EQ(restore_one_section(t, dir, "fastunsread_data", unended), (std::vector<int>{1, -1})) << "a row without its end";
  EXPECT_EQ(restore_one_section(t, dir, "fastunsread_data", d.substr(0, SCAL_COL_AT + 10)), (std::vector<int>{1, -1}));
  // The server still holds the state of the good restore, so equal bytes show that none of the
  // refusals above changed it in part.
  EXPECT_TRUE(save_one_section(t, dir) == d) << "nothing set by a refused restore";
}

TEST(FastBkup, HeldCoordinatesAndClampedConditions) {
  const std::string dir = make_temp_dir("fastbkup_held");
  ServerSession s(fast_only(dir));
  ASSERT_TRUE(s.start());
  start(s, dir);
  // -2.7 must become -2, toward zero, where rounding down would give -3. 1.0e10 lies above the
  // largest int and must be clamped.
  const float cond[4] = {-2.7f, 0.0f, 1.0e10f, 1.0f};
  dataset(s, dir, cond, "0 0 1\n");
  const std::string d = save_one_section(s, dir);
  ASSERT_EQ(d.size(), BODY + 12 * kNodes);
  EXPECT_EQ(get_i32(d, BLOCK_AT + 28), -2);
  EXPECT_EQ(get_i32(d, BLOCK_AT + 36), 2147483647) << "RE beyond the int range";
  // Coordinates are stored as 16 x values, then the y values, then z, with nodes counted from 1
  // and x running fastest. Node 5 starts the second row of four, so its y is float 16 + 4, at byte
  // 80.
  EXPECT_EQ(get_f32(d, COORDS_AT + 4), 1.0f) << "x of node 2";
  EXPECT_EQ(get_f32(d, COORDS_AT + 4 * kNodes + 4 * 4), 1.0f) << "y of node 5";
  ServerSession t(fast_only(dir));
  ASSERT_TRUE(t.start());
  start(t, dir);
  EXPECT_EQ(restore_one_section(t, dir, "fastunsread_data", d), (std::vector<int>{1, 1}));
  EXPECT_TRUE(save_one_section(t, dir) == d);
  // Eight bytes short means the last two floats are gone, and the restore is refused as a whole.
  EXPECT_EQ(restore_one_section(t, dir, "fastunsread_data", d.substr(0, d.size() - 8)), (std::vector<int>{1, -1}));

  // a changing grid gets its connectivity back at the saved counts, within a limit
  ServerSession u(fast_only(dir));
  ASSERT_TRUE(u.start());
  start(u, dir);
  // Reads the grid and change file that dataset left in the shared directory, but no result, so
  // the restore meets a server that already knows its connectivity changes.
  u.command("read geom");
  u.send_string("g.fgrid");
  u.send_int(0);
  u.recv_int();
  u.send_int(1);
  u.send_string("change.txt");
  EXPECT_EQ(u.recv_int(), 2) << "connectivity changes";
  for (int k = 0; k < 3; ++k) u.recv_int();
  EXPECT_EQ(restore_one_section(u, dir, "fastunsread_data", d), (std::vector<int>{1, 1}));
  std::string many = d;
  // 16777217, one more than 2 to the 24th. The section keeps its length, so only the count itself
  // can cause the refusal.
  set_i32(many, BLOCK_AT + 20, (1 << 24) + 1);
  EXPECT_EQ(restore_one_section(u, dir, "fastunsread_data", many), (std::vector<int>{1, -1}));
}

}  // namespace
