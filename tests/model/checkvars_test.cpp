// "check back part vars" through the real server: one answer per part number sent, 0 for every
// part number and variable slot the server holds nothing for (out-of-range ones included), and
// an oversize or negative count refused without losing step with the client.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "support/harness.h"

using corvexa_test::ServerSession;

namespace {

std::vector<int> check_back(ServerSession& s, const std::vector<int>& parts, int slot) {
  s.command("check back part vars");
  s.send_ints(parts);
  s.send_int(slot);
  return s.recv_ints();
}

TEST(CheckBackPartVars, AnswersEveryPartNumberInOrder) {
  ServerSession s;
  ASSERT_TRUE(s.start());
  struct Case {
    const char* name;
    std::vector<int> parts;
    int slot;
  } const cases[] = {
      {"no variable", {1, 2, 3}, -1},
      {"empty list", {}, 4},
      {"part numbers outside the table", {0, 4999, 5000, -7, INT_MAX, INT_MIN}, 1},
      {"slot beyond the variable table", {1, 2}, 100000},
      {"negative slot", {1}, INT_MIN},
      {"slot 0 with nothing described", {5, 6, 7, 8}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_back(s, c.parts, c.slot), std::vector<int>(c.parts.size(), 0));
  }
  std::vector<int> full(5000);
  for (int k = 0; k < 5000; ++k) full[k] = k;
  EXPECT_EQ(check_back(s, full, 3), std::vector<int>(5000, 0)) << "the largest list the server takes";
  EXPECT_TRUE(s.ok());
}

TEST(CheckBackPartVars, OversizeListIsRefusedAndTheLinkStaysInStep) {
  ServerSession s;
  ASSERT_TRUE(s.start());
  std::vector<int> too_many(5001, 1);
  EXPECT_EQ(check_back(s, too_many, 2), std::vector<int>{}) << "nothing is answered for a refused list";
  EXPECT_NE(s.stderr_text().find("refused"), std::string::npos);
  // The numbers were drained and the slot read: the next exchange lines up.
  EXPECT_EQ(check_back(s, {9, 10}, -1), (std::vector<int>{0, 0}));
  // A negative count announces no numbers at all.
  s.command("check back part vars");
  s.send_int(-5);
  s.send_int(1);
  EXPECT_EQ(s.recv_ints(), std::vector<int>{});
  EXPECT_EQ(check_back(s, {4}, 0), std::vector<int>{0});
  EXPECT_TRUE(s.ok());
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
