// Sorts of 12-byte records by their float key and the largest-first ordering of part lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "iso/isosurf.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "server/errors.h"
#include "support/elemfixture.h"
#include "support/partfixture.h"

using namespace corvexa_test;

namespace {

using Sorter = void (*)(int, ISOCELL_LIST*);
// Fits quick_sort_isocells, which returns a status, to the void Sorter type, and checks on each
// call that the status is 1.
void quick(int n, ISOCELL_LIST* a) { EXPECT_EQ(quick_sort_isocells(n, a), 1); }

// Builds n records that carry their own check data: cell is the starting index and max is its
// negative, so a sort that moves the fields of a record separately is noticed. Random keys are
// rounded to eighths between -50 and 50, at most 801 different values, so long lists also hold
// many duplicates.
std::vector<ISOCELL_LIST> records(int n, bool equal, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-50.0f, 50.0f);
  std::vector<ISOCELL_LIST> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[i] = ISOCELL_LIST{i, equal ? 2.5f : std::round(u(rng) * 8.0f) / 8.0f, -1.0f * i};
  return v;
}

TEST(IsoSorts, EverySortOrdersEveryLengthAndKeepsEveryRecord) {
  struct Case {
    const char* name;
    Sorter sort;
    int largest;  // lengths beyond this are skipped (straight insertion is quadratic)
  };
  // Straight insertion stops at 1001 records; the other two also get the list of a million.
  const Case sorts[] = {{"insertion", insertion_sort_isocells, 1001},
                        {"shell", shell_sort_isocells, 1000000},
                        {"quick", quick, 1000000}};
  for (const Case& s : sorts)
    for (int n : {0, 1, 2, 7, 8, 9, 20, 21, 1000, 1001, 1000000})
      for (bool equal : {false, true}) {
        if (n > s.largest) continue;
        // The seed depends on the length alone, so each sort gets the same records for a given n.
        std::vector<ISOCELL_LIST> v = records(n, equal, static_cast<unsigned>(n) + 3);
        s.sort(n, v.data());
        SCOPED_TRACE(std::string(s.name) + " n=" + std::to_string(n) + (equal ? " equal" : " random"));
        for (int i = 1; i < n; ++i) ASSERT_LE(v[i - 1].min, v[i].min) << "at " << i;
        // A permutation: every record whole, each once.
        std::vector<int> seen(static_cast<size_t>(n), 0);
        for (const ISOCELL_LIST& r : v) {
          // The bounds are asserted first because cell is then used as an index into seen.
          ASSERT_GE(r.cell, 0);
          ASSERT_LT(r.cell, n);
          ASSERT_EQ(r.max, -1.0f * r.cell);
          ++seen[r.cell];
        }
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int c) { return c == 1; }));
        if (equal && s.sort == insertion_sort_isocells) {
          // Equal keys may come out in any order from the other two sorts, so the exact order is
          // checked here only for insertion.
          for (int i = 0; i < n; ++i) ASSERT_EQ(v[i].cell, i) << "straight insertion keeps equal keys in order";
        }
      }
}

TEST(IsoSorts, SortedAndReversedInputsAndNegativeKeys) {
  for (int n : {8, 64, 5000}) {
    std::vector<ISOCELL_LIST> up(n), down(n);
    for (int i = 0; i < n; ++i) {
      // Each n is even, so the keys straddle zero: for n = 8, up runs from -4 to 3 and down from 4
      // to -3. No key repeats, which leaves one correct order for every sort.
      up[i] = ISOCELL_LIST{i, static_cast<float>(i) - n / 2, 0};
      down[i] = ISOCELL_LIST{i, static_cast<float>(n - i) - n / 2, 0};
    }
    std::vector<ISOCELL_LIST> a = up, b = down, c = down;
    EXPECT_EQ(quick_sort_isocells(n, a.data()), 1);
    EXPECT_EQ(quick_sort_isocells(n, b.data()), 1);
    shell_sort_isocells(n, c.data());
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(a[i].cell, i);
      // In down the smallest key belongs to the last cell, so sorting gives the cells n - 1 down
      // to 0.
      EXPECT_EQ(b[i].cell, n - 1 - i);
      EXPECT_EQ(c[i].cell, n - 1 - i);
    }
  }
}

class PartOrder : public ElementTest {
 protected:
  // A part with `nodes` nodes and `elems` tria3 elements.
  static int part(int client, int nodes, int elems) {
    int slot = add_test_part(client, nodes);
    if (slot < 0) return -1;
    // Only the element count is set, with no connectivity, because the ordering is tested on sizes
    // alone.
    Parts[slot]->ne[Tri03] = elems;
    return slot;
  }
};

TEST_F(PartOrder, LargestFirstByElementsOrNodes) {
  ASSERT_GE(part(1, 10, 5), 0);    // size 10 by nodes
  ASSERT_GE(part(2, 3, 40), 0);    // size 40 by elements
  ASSERT_GE(part(3, 25, 2), 0);    // size 25 by nodes
  std::vector<int> list{1, 2, 3};
  Cx_err = 0;
  EXPECT_EQ(order_largest_parts_first(3, list.data()), 0);
  // A part counts by the larger of its node and element counts, here 40, 25 and 10.
  EXPECT_EQ(list, (std::vector<int>{2, 3, 1}));
  // Short lists of equal sizes come out reversed.
  for (int c = 4; c < 9; ++c) ASSERT_GE(part(c, 7, 7), 0);
  list = {4, 5, 6, 7, 8};
  EXPECT_EQ(order_largest_parts_first(5, list.data()), 0);
  EXPECT_EQ(list, (std::vector<int>{8, 7, 6, 5, 4}));
  // 0 or 1 entries: nothing to do.
  list = {99};
  // No part 99 was made in this test, so the result 0 shows that a single entry is accepted
  // without its part being found.
  EXPECT_EQ(order_largest_parts_first(1, list.data()), 0);
  EXPECT_EQ(list[0], 99);
}

TEST_F(PartOrder, LongListsAndAnUnknownPart) {
  // 1200 parts of distinct sizes go through the quicksort, 30 through the Shell sort.
  for (int n : {30, 1200}) {
    // Both rounds number their parts from 0, so the store is emptied between them.
    reset_part_store();
    std::vector<int> list;
    for (int c = 0; c < n; ++c) {
      // 7919 shares no factor with 30 or 1200, so the sizes are 1 to n in scrambled order, each
      // once. For n = 30, clients 0, 1 and 2 get 1, 30 and 29 nodes.
      ASSERT_GE(part(c, (c * 7919) % n + 1, 0), 0);
      list.push_back(c);
    }
    ASSERT_EQ(order_largest_parts_first(n, list.data()), 0);
    for (int i = 1; i < n; ++i) ASSERT_GE(Parts[Part_cross[list[i - 1]]]->nnode, Parts[Part_cross[list[i]]]->nnode);
  }
  // Parts 1, 2 and 3 are left from the round of 1200; 4000 has no part.
  std::vector<int> list{1, 2, 4000, 3};
  const std::vector<int> before = list;
  Cx_err = 0;
  EXPECT_EQ(order_largest_parts_first(4, list.data()), 14);
  EXPECT_EQ(Cx_err, 14);
  EXPECT_EQ(list, before) << "the list stays as it was";
  Cx_err = 0;
}

}  // namespace
