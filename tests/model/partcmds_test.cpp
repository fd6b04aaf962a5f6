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
