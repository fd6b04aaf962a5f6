// Per-element values of an iblanked block through the real server: "load results" announces
// as many values as it sends, one per polygon of every cell, and the list download one per
// polygon drawn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "casewriter.h"
#include "geomsession.h"
#include "varfilewriter.h"

using namespace corvexa_test;

namespace {

constexpr int kCells = 4;  // 3 x 3 x 2 nodes

// Each cell gets its own value, 10 to 13, so a value sent for the wrong cell or shifted by one
// shows up; whole numbers this small are exact in float and can be compared with EXPECT_EQ.
float cell_value(int c) { return 10.0f + static_cast<float>(c); }

}  // namespace

TEST(IblankedDownload, LoadResultsSendsTheCountItAnnounces) {
  const std::string dir = make_temp_dir("iblankdl");
  GeomModel m;
  m.node_mode = "off";
  m.element_mode = "off";
  // the corner node (2, 2, 1) blanked: the last cell is not drawn
  m.parts = {lattice_block(1, "block", 3, 3, 2, [](int i, int j, int k) { return i == 2 && j == 2 && k == 1; })};
  write_file(dir + "/model.geo", write_geometry(m, WriteOptions{}));
  VarFile e;
  e.desc = "cell scalar";
  VarSection s;
  s.keyword = "block";
  for (int c = 0; c < kCells; ++c) s.values.push_back(cell_value(c));
  e.parts = {VarPart{1, {s}}};
  write_file(dir + "/e.var", write_varfile(e, WriteOptions{}));
  CaseDescription d;
  d.geometry.model = "model.geo";
  CaseVariable v = file_variable("scalar per element", "e", "e.var");
  d.variables = {v};
  write_file(dir + "/data.case", case_file_text(d));

  ServerSession ss;
  ASSERT_TRUE(ss.start());
  ASSERT_TRUE(read_case_files(ss, dir, "data.case", "model.geo"));
  // The three triples span the whole block, nodes 1 to 3, 1 to 3 and 1 to 2 in steps of 1, so all
  // four cells belong to the part.
  BuiltParts b = create_block_part(ss, 1, {1, 3, 1, 1, 3, 1, 1, 2, 1}, 1);
  ASSERT_EQ(b.clients, std::vector<int>{1});
  ss.command("add scalar");
  ss.send_int(1);
  ASSERT_EQ(ss.recv_int(), 0) << ss.stderr_text();

  ss.command("load results");
  ss.send_int(1);
  ASSERT_EQ(ss.recv_int(), 1);
  ss.send_int(3);
  ASSERT_EQ(ss.recv_int(), 1);
  EXPECT_EQ(ss.recv_int(), 1);
  const int count = ss.recv_int();
  EXPECT_EQ(ss.recv_int(), 0);
  std::vector<float> values = ss.recv_floats();
  // Four cells of six faces make 24 values: the blanked cell is counted here although it is not
  // drawn.
  EXPECT_EQ(count, 6 * kCells);
  EXPECT_EQ(values.size(), static_cast<size_t>(count));
  // The size test in the loop condition keeps the indexing in range, since a failed EXPECT does
  // not stop the test. Cell 2, for example, fills entries 12 to 17 with 12.
  for (int c = 0; c < kCells && values.size() == 6u * kCells; ++c)
    for (int f = 0; f < 6; ++f) EXPECT_EQ(values[static_cast<size_t>(6 * c + f)], cell_value(c)) << c;
  EXPECT_EQ(ss.recv_int(), 0) << "no vectors";

  ss.command("load scalar parts");
  ss.send_int(1);
  ss.send_ints({1});
  ss.send_ints({3});
  ss.send_int(1);
  // Replies must be read in the order sent, so the unused arrays are received and dropped to reach
  // the counts.
  ss.recv_ints();
  ss.recv_ints();
  const std::vector<int> counts = ss.recv_ints();
  ss.recv_ints();
  ss.recv_ints();
  ss.recv_int();
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(static_cast<int>(ss.recv_floats().size()), counts[0]);
  // The geometry is fetched in the same mode, 3, so its polygon count can be compared with the
  // value count.
  Download g = loadp_many(ss, {1}, {3});
  ASSERT_EQ(g.polys.size(), 1u);
  EXPECT_EQ(counts[0], g.polys[0]) << "one value per polygon drawn";
  EXPECT_LT(counts[0], 6 * kCells) << "the blanked cell draws nothing";
  ss.command("Exit");
  EXPECT_EQ(ss.wait_exit(), 0);
}
