// Bar chain ordering: open lines, closed loops, split bar3 elements, and every kind of part that
// is not one contiguous line (left as it was), with the memory failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elements/barorder.h"
#include "hexgrid.h"
#include "model/part.h"
#include "partfixture.h"
#include "server/errors.h"

using namespace corvexa_test;

namespace {

using Rows = std::vector<std::vector<int>>;

// Fixture that gives each test an empty part store and no armed allocation failure. Both are
// globals that outlive a test, so they are put back on the way out too, and a failed assertion in
// one test can't disturb the next.
class BarOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_part_store();
    Cx_alloc_fail_after = 0;
  }
  void TearDown() override {
    Cx_alloc_fail_after = 0;
    reset_part_store();
  }
};

// Copies the bar2 rows in stored order, so a comparison checks the order of the rows and the
// direction of each bar, and the copy stays valid when the store changes.
Rows bar2_rows(int slot) {
  const PART* p = Parts[slot];
  Rows out;
  for (int e = 0; e < p->ne[Bar02]; ++e) out.push_back({p->ele_con[Bar02][e][0], p->ele_con[Bar02][e][1]});
  return out;
}

// A part of bar2 rows and, optionally, bar3 rows.
int make_bar_part(int nnode, const Rows& bar2, const Rows& bar3 = {}) {
  int slot = make_elem_part(1, nnode, Bar02, bar2);
  // A negative slot is passed on for the caller's own assertion; with no bar3 rows the bar2 part
  // is already complete.
  if (slot < 0 || bar3.empty()) return slot;
  PART* p = Parts[slot];
  if (inpart_alloc(slot, ELECON, Bar03, static_cast<int>(bar3.size()), 3, 1) != 1) return -1;
  // The element count is set here, next to the allocation, because order_bar2s and bar2_rows go by
  // ne.
  p->ne[Bar03] = static_cast<int>(bar3.size());
  for (size_t e = 0; e < bar3.size(); ++e)
    for (int j = 0; j < 3; ++j) p->ele_con[Bar03][e][j] = bar3[e][static_cast<size_t>(j)];
  return slot;
}

}  // namespace

// An open line is expected to start at its lower-numbered end, a loop at its lowest node and
// towards that node's lower neighbour. In the second case nodes 2 and 5 occur once, so the chain
// runs 2-3-1-4-5 and the bars {3,2} and {4,1} come back as {2,3} and {1,4}. A bar3 is split in
// node order: {4,3,2} gives 4-3 and 3-2, then turned to fit the chain.
TEST_F(BarOrder, LinesAndLoopsBecomeOneChain) {
  struct Case {
    const char* name;
    int nnode;
    Rows bar2, bar3, want;
  };
  const Case cases[] = {
      {"single bar between 5 and 2", 6, {{5, 2}}, {}, {{2, 5}}},
      {"open line with node 1 in the middle", 5, {{1, 3}, {4, 1}, {3, 2}, {5, 4}}, {}, {{2, 3}, {3, 1}, {1, 4}, {4, 5}}},
      {"closed loop of four", 4, {{3, 4}, {1, 2}, {4, 1}, {2, 3}}, {}, {{1, 2}, {2, 3}, {3, 4}, {4, 1}}},
      {"loop not through node 1", 7, {{5, 6}, {6, 7}, {7, 5}}, {}, {{5, 6}, {6, 7}, {7, 5}}},
      {"two bar3 elements", 5, {}, {{1, 2, 3}, {3, 4, 5}}, {{1, 2}, {2, 3}, {3, 4}, {4, 5}}},
      {"bar2 and bar3 mixed", 5, {{5, 4}}, {{4, 3, 2}}, {{2, 3}, {3, 4}, {4, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_part_store();
    int slot = make_bar_part(c.nnode, c.bar2, c.bar3);
    ASSERT_GE(slot, 0);
    // The answers told apart in these tests are 0 for an ordered chain, 5 for a part that is not
    // one line and 1 for a failed allocation.
    EXPECT_EQ(order_bar2s(slot), 0);
    EXPECT_EQ(bar2_rows(slot), c.want);
    EXPECT_EQ(Parts[slot]->ne[Bar03], 0);
  }
}

TEST_F(BarOrder, NotOneLineAnswersFiveAndKeepsTheRows) {
  struct Case {
    const char* name;
    int nnode;
    Rows bar2;
    int extra_type;  // an element of this type added, -1 none
  };
  // In the two loops every node meets exactly two bars, so counting bars per node is not enough to
  // refuse them. Three bars on two nodes exceed what one line can hold, since even a closed loop
  // has only as many bars as nodes.
  const Case cases[] = {
      {"two separate chains", 6, {{1, 2}, {2, 3}, {4, 5}, {5, 6}}, -1},
      {"two separate loops", 6, {{1, 2}, {2, 3}, {3, 1}, {4, 5}, {5, 6}, {6, 4}}, -1},
      {"T-junction", 4, {{1, 2}, {2, 3}, {2, 4}}, -1},
      {"bars with a tria3", 4, {{1, 2}, {2, 3}}, Tri03},
      {"bars with a hexa8", 8, {{1, 2}}, Hex08},
      {"more bars than nodes", 2, {{1, 2}, {2, 1}, {1, 2}}, -1},
      {"a node number out of range", 3, {{1, 2}, {2, 9}}, -1},
      {"no bars", 4, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_part_store();
    int slot = make_bar_part(c.nnode, c.bar2);
    ASSERT_GE(slot, 0);
    if (c.extra_type >= 0) {
      PART* p = Parts[slot];
      ASSERT_EQ(inpart_alloc(slot, ELECON, c.extra_type, 1, Conmany[c.extra_type], 1), 1);
      p->ne[c.extra_type] = 1;
      // The modulo keeps the node numbers within 1..nnode, so the extra element is refused for its
      // type and not for a bad node.
      for (int j = 0; j < Conmany[c.extra_type]; ++j) p->ele_con[c.extra_type][0][j] = 1 + j % c.nnode;
    }
    EXPECT_EQ(order_bar2s(slot), 5);
    EXPECT_EQ(bar2_rows(slot), c.bar2);
  }
  EXPECT_EQ(order_bar2s(-1), 5);
}

TEST_F(BarOrder, AFiveAfterTheSplitKeepsTheSplit) {
  // Two bar3 chains apart: split into four bar2 rows, then refused.
  int slot = make_bar_part(6, {}, {{1, 2, 3}, {4, 5, 6}});
  ASSERT_GE(slot, 0);
  EXPECT_EQ(order_bar2s(slot), 5);
  EXPECT_EQ(bar2_rows(slot), (Rows{{1, 2}, {2, 3}, {4, 5}, {5, 6}}));
  EXPECT_EQ(Parts[slot]->ne[Bar03], 0);
  // Origs must follow the split as well: two bar3 elements become four bar2 rows in both stores.
  EXPECT_EQ(Origs[slot]->ne[Bar02], 4);
  EXPECT_EQ(Origs[slot]->ne[Bar03], 0);
}

TEST_F(BarOrder, MemoryFailuresAnswerOneAndKeepTheRows) {
  const char* names[] = {"order_bar2s - temconn", "order_bar2s - temconn", "order_bar2s - nodelems",
                         "order_bar2s - nodelems", "order_bar2s - eflag"};
  const char* details[] = {"D2FASTCALLOC(row*col) memory allocation failed.", "D2FASTCALLOC(row) memory allocation failed.",
                           "D2FASTCALLOC(row*col) memory allocation failed.", "D2FASTCALLOC(row) memory allocation failed.",
                           "D1CALLOC memory allocation failed."};
  // k is the number of the allocation that fails: the first two belong to temconn, the next two to
  // nodelems and the fifth to eflag.
  for (int k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    reset_part_store();
    // These rows are not in chain order, which would be {1,2}, {2,3}, so a partial reordering
    // would show in the last check.
    Rows rows = {{3, 2}, {1, 2}};
    int slot = make_bar_part(3, rows);
    Cx_err = 0;
    // Armed only after the part is built, so the count starts at the first allocation in
    // order_bar2s.
    Cx_alloc_fail_after = k;
    testing::internal::CaptureStderr();
    int rc = order_bar2s(slot);
    std::string err = testing::internal::GetCapturedStderr();
    Cx_alloc_fail_after = 0;
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(Cx_err, 1);
    EXPECT_NE(err.find(names[k - 1]), std::string::npos) << err;
    EXPECT_NE(err.find(details[k - 1]), std::string::npos) << err;
    EXPECT_EQ(bar2_rows(slot), rows);
  }
}
