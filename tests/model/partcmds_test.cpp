// Part-store commands through the real server: "use part numbers", "delete", "part node to ijk".
#include <gtest/gtest.h>

#include <vector>

#include "support/harness.h"

using corvexa_test::ServerSession;

namespace {

// The three replies of "part node to ijk" for a part number and node.
std::vector<int> node_to_ijk(ServerSession& s, int part, int node) {
  s.command("part node to ijk");
  s.send_int(part);
  s.send_int(node);
  return {s.recv_int(), s.recv_int(), s.recv_int()};
}

}  // namespace

TEST(PartCommands, UsePartNumbersTakesValidListsAndRefusesOversizeOnes) {
  ServerSession s;
  ASSERT_TRUE(s.start());
  struct Case {
    const char* what;
    int count;
  } cases[] = {{"a short list", 10}, {"the whole table", 5000}, {"one past the table", 5001}, {"6000 values", 6000},
               {"an empty list", 0}};
  for (const Case& c : cases) {
    std::vector<int> numbers(static_cast<size_t>(c.count), -1);
    for (size_t k = 0; k < numbers.size(); k += 3) numbers[k] = 1;
    s.command("use part numbers");
    s.send_ints(numbers);
    // No reply; the next command is read in step.
    EXPECT_EQ(node_to_ijk(s, 3, 1), (std::vector<int>{-1, -1, -1})) << c.what;
  }
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST(PartCommands, DeleteOfUnknownAndOutOfRangeNumbersKeepsTheLinkInStep) {
  ServerSession s;
  ASSERT_TRUE(s.start());
  for (int n : {4, 0, -1, 4999, 5000, 2147483647}) {
    s.command("delete");
    s.send_int(n);
    EXPECT_EQ(node_to_ijk(s, n, 1), (std::vector<int>{-1, -1, -1})) << n;
  }
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

#include "support/geomsession.h"

using namespace corvexa_test;

TEST(PartCommands, DeleteOfAnExistingPart) {
  std::string dir = make_temp_dir("partcmds");
  ServerOptions o;
  o.workdir = dir;
  ServerSession s(o);
  ASSERT_TRUE(s.start());
  if (!open_case_dataset(s, dir, model_two_parts_7_and_3())) GTEST_SKIP() << "case reader not linked in";
  std::vector<int> numbers = create_parts(s, {3, 7});
  ASSERT_EQ(numbers, (std::vector<int>{3, 7}));
  s.command("delete");
  s.send_int(3);
  s.command("delete");
  s.send_int(3);  // a second time: no part any more
  // The deleted number builds a new part; the remaining part moved down a slot and still answers.
  s.command("use part numbers");
  std::vector<int> table(5000, -1);
  s.send_ints(table);
  EXPECT_EQ(create_parts(s, {3}), (std::vector<int>{3}));
  EXPECT_EQ(node_to_ijk(s, 7, 1), (std::vector<int>{-1, -1, -1})) << "an unstructured part has no block indices";
  s.command("delete");
  s.send_int(7);
  s.command("delete");
  s.send_int(3);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST(PartCommands, StructuredBlocksThroughTheServer) {
  std::string dir = make_temp_dir("partcmds");
  ServerOptions o;
  o.workdir = dir;
  ServerSession s(o);
  ASSERT_TRUE(s.start());
  // Block 1: 7 x 1 x 1 nodes; block 2: 5 x 1 x 1 nodes carrying the boundary value 5 in the middle.
  if (!open_case_dataset(s, dir, model_blocks({{}, {1, 5, 5, 5, 1}}))) GTEST_SKIP() << "case reader not linked in";
  s.command("create corvexa parts");
  s.send_int(2);
  s.send_int(1);
  s.send_ints({1, 2});
  s.send_ints({1, 7, 2, 1, 1, 1, 1, 1, 1});
  s.send_int(2);
  s.send_ints({1, 5, 1, 1, 1, 1, 1, 1, 1});
  s.send_int(1);
  ASSERT_EQ(s.recv_int(), 2);
  EXPECT_EQ(s.recv_ints(), (std::vector<int>{1, 2}));
  s.recv_ints();
  EXPECT_EQ(s.recv_int(), 0);
  s.command("stop corvexa parts");
  // Planes 0, 2, 4, 6 of block 1: part node n lies at block index 2n - 1 (1-based).
  EXPECT_EQ(node_to_ijk(s, 1, 1), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(node_to_ijk(s, 1, 2), (std::vector<int>{3, 1, 1}));
  EXPECT_EQ(node_to_ijk(s, 1, 4), (std::vector<int>{7, 1, 1}));
  EXPECT_EQ(node_to_ijk(s, 1, 5), (std::vector<int>{-1, -1, -1}));
  EXPECT_EQ(node_to_ijk(s, 1, 0), (std::vector<int>{-1, -1, -1}));
  EXPECT_EQ(node_to_ijk(s, 2, 5), (std::vector<int>{5, 1, 1}));
  // The reader registered the boundary value; its name travels as a whole 16-byte field.
  s.command("get bnd list");
  ASSERT_EQ(s.recv_int(), 1);
  ASSERT_EQ(s.recv_int(), 16);
  std::vector<unsigned char> name = s.recv_bytes(16);
  EXPECT_EQ(std::string(name.begin(), name.end()), std::string("Bnd (5)\0\0\0\0\0\0\0\0\0", 16));
  // A boundary part from the iblanked block; a second request on its number only answers.
  for (int round = 0; round < 2; ++round) {
    s.command("bnd part");
    s.send_int(2);
    s.send_ints({2, 1});
    s.send_int(0);
    s.send_int(40);
    EXPECT_EQ(s.recv_int(), 1) << round;
  }
  EXPECT_EQ(node_to_ijk(s, 40, 1), (std::vector<int>{-1, -1, -1})) << "the boundary part is unstructured";
  s.command("delete");
  s.send_int(40);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(s.stderr_text().find("E>"), std::string::npos) << s.stderr_text();
}

TEST(PartCommands, OrderTwoDimensionalPartsThroughTheServer) {
  std::string dir = make_temp_dir("partcmds");
  ServerOptions o;
  o.workdir = dir;
  ServerSession s(o);
  ASSERT_TRUE(s.start());
  GeomModel m;
  // Two quads sharing nodes 2 and 5, the second running through 2 -> 5 like the first, and a
  // third quad on nodes of its own.
  m.xyz = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0, 5, 0, 0, 6, 0, 0, 6, 1, 0, 5, 1, 0};
  GeomPart a;
  a.label = 5;
  a.desc = "patches";
  a.sections = {ElemSection{"quad4", 4, {1, 2, 3}, {1, 2, 5, 4, 2, 5, 6, 3, 7, 8, 9, 10}}};
  GeomPart b;
  b.label = 6;
  b.desc = "one patch";
  b.sections = {ElemSection{"quad4", 4, {4, 5}, {1, 2, 5, 4, 3, 6, 5, 2}}};
  m.parts = {a, b};
  if (!open_case_dataset(s, dir, m)) GTEST_SKIP() << "case reader not linked in";
  EXPECT_EQ(create_parts(s, {5, 6}), (std::vector<int>{5, 6}));
  s.command("order 2d part");
  s.send_int(3);
  s.send_ints({5, 6, 99});
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
  std::string out = s.stdout_text();
  EXPECT_NE(out.find("1 elements in non-contiguous portions of part 5 not reordered\n"), std::string::npos) << out;
  EXPECT_NE(out.find("All 2D elements reordered for part 6\n"), std::string::npos) << out;
}
