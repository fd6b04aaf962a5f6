// Ranges and extents on the pool: equal results at 1, 2, 4 and 15 pool threads around the
// hand-off thresholds, with a blanked node or hidden cell holding the extreme left out exactly
// as on the main thread, and a widening scan given an empty range.
#include <gtest/gtest.h>

#include <vector>

#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "query/read.h"
#include "server/flags.h"
#include "server/threads.h"
#include "support/elemfixture.h"
#include "support/partfixture.h"
#include "support/tsetfixture.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

constexpr float kBig = 1000.0f;

class PoolRanges : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_part_store();
    reset_var_table();
    reset_time_state();
  }
  void TearDown() override {
    adjust_thread_pool(0);
    reset_part_store();
    reset_var_table();
    reset_time_state();
  }
  // A row of n nodes (n - 1 bar cells) with iblanking; the last node blanked.
  int row(int n) {
    const int range[3][3] = {{0, n - 1, 1}, {0, 0, 1}, {0, 0, 1}};
    const int slot = add_block_part(1, range, 2);
    if (slot < 0) return -1;
    PART* p = Parts[slot];
    p->iblank_sel = 1;
    p->iblank[n].value = 0;
    return slot;
  }
  int variable(int slot, int location, const ValueFn& fn) {
    const int v = add_part_variable(slot, 0, SCALAR, location, fn);
    if (v > 0) Parts[slot]->va[v]->defined = 1;
    return v;
  }
};

}  // namespace

TEST_F(PoolRanges, BlankedNodesAndHiddenCellsAtEveryPoolSize) {
  for (int n : {399, 400, 401, 402, 1000}) {
    SCOPED_TRACE(n);
    reset_part_store();
    reset_var_table();
    const int slot = row(n);
    ASSERT_GE(slot, 0);
    const int nodes = variable(slot, PER_NODE, [n](int node, int) { return node == n ? kBig : static_cast<float>(node); });
    // Cell 0 hidden and holding the smallest value.
    const int cells = variable(slot, PER_ELEM, [](int e, int) { return e == 0 ? -kBig : static_cast<float>(e); });
    Parts[slot]->iblank[0].cell &= ~CELL_STATE_MASK;
    for (int threads : {1, 2, 4, 15}) {
      SCOPED_TRACE(threads);
      ASSERT_EQ(adjust_thread_pool(threads), threads);
      float lo = 0, hi = 0;
      scalar_range_scan(nodes, 1, &lo, &hi);
      EXPECT_EQ(lo, 1.0f);
      EXPECT_EQ(hi, static_cast<float>(n - 1));
      scalar_range_scan(cells, 1, &lo, &hi);
      EXPECT_EQ(lo, 1.0f);
      EXPECT_EQ(hi, static_cast<float>(n - 2));
    }
  }
}

TEST_F(PoolRanges, WideningAndLoneValues) {
  const int slot = row(10);
  ASSERT_GE(slot, 0);
  const int v = variable(slot, PER_NODE, [](int node, int) { return node == 4 ? 2.5f : Undef_value; });
  float lo = Undef_value, hi = Undef_value;
  scalar_range_scan(v, 0, &lo, &hi);
  EXPECT_EQ(lo, 2.5f) << "an empty range is begun";
  EXPECT_EQ(hi, 2.5f);
  lo = -1.0f;
  hi = 1.0f;
  scalar_range_scan(v, 0, &lo, &hi);
  EXPECT_EQ(lo, -1.0f);
  EXPECT_EQ(hi, 2.5f);
  scalar_range_scan(250, 0, &lo, &hi);
  EXPECT_EQ(hi, 2.5f) << "nothing found keeps the range";
}

TEST_F(PoolRanges, ExtentsAroundTheirThreshold) {
  for (int n : {2001, 2002, 2003}) {
    SCOPED_TRACE(n);
    reset_part_store();
    const int slot = row(n);
    ASSERT_GE(slot, 0);
    Parts[slot]->coords[1][n] = 1.0e6f;   // the blanked last node lies far out
    for (int threads : {1, 2}) {
      ASSERT_EQ(adjust_thread_pool(threads), threads);
      float e[6];
      part_coord_extents(slot, &e[0], &e[1], &e[2], &e[3], &e[4], &e[5]);
      EXPECT_EQ(e[0], 0.0f);
      EXPECT_EQ(e[1], static_cast<float>(n - 2));
      EXPECT_EQ(e[3], 0.0f) << threads;
    }
  }
}

TEST_F(PoolRanges, StepHistogramBinsAndMerge) {
  const int slot = row(102);
  ASSERT_GE(slot, 0);
  // Values 0..100 at nodes 1..101; the blanked node 102 holds a far value.
  const int v = variable(slot, PER_NODE, [](int node, int) { return node == 102 ? 1.0e6f : node - 1.0f; });
  HISTO_STEP rec{};
  fill_histo_step(v, &rec);
  EXPECT_EQ(rec.min[0], 0.0f);
  EXPECT_EQ(rec.max[0], 100.0f);
  EXPECT_EQ(rec.counts[0][0], 2) << "0, and 1 on the first inner edge";
  for (int k = 1; k < 99; ++k) EXPECT_EQ(rec.counts[0][k], 1) << k;
  EXPECT_EQ(rec.counts[0][99], 1) << "the maximum lands in the last bin";
  // Merging a step with itself doubles the counts; an undefined step takes no part.
  HISTO_STEP recs[3] = {rec, rec, HISTO_STEP{}};
  for (int q = 0; q < HSTEP_QUANTITIES; ++q) recs[2].min[q] = recs[2].max[q] = Undef_value;
  float lo = 0, hi = 0;
  int32_t counts[HSTEP_BINS];
  merge_histo_steps(3, recs, 0, &lo, &hi, counts);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 100.0f);
  int total = 0;
  for (int c : counts) total += c;
  EXPECT_EQ(total, 202);
  merge_histo_steps(1, &recs[2], 0, &lo, &hi, counts);
  EXPECT_EQ(lo, Undef_value);
}
