// Per-part arrays by field code: growth, clearing, capacities, release and failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "model/part.h"
#include "server/errors.h"
#include "server/threads.h"
#include "support/partfixture.h"

namespace {

// Makes, grows, clears and releases the arrays of one part through inpart_alloc,
// inpart_alloc_uncleared and inpart_dealloc. A field code picks the array, with an element type,
// direction or similar index for some codes; then come rows, columns and a clear flag, and the
// result is 1 or -1. The arrays hang on Parts[slot] while their capacities stand in Palloc[slot],
// and the tests check that the two agree after every kind of request. Failures are injected by
// setting Cx_alloc_fail_after to the number of the allocation that is to fail.
class PartArrays : public ::testing::Test {
 protected:
  void SetUp() override {
    corvexa_test::reset_part_store();
    Cx_err = 0;
    slot = corvexa_test::add_test_part(5, 50);
    // The slot must be 0 because the expected error texts spell out "Parts[0]".
    ASSERT_EQ(slot, 0);
    p = Parts[slot];
    pa = Palloc[slot];
  }
  void TearDown() override {
    // An assertion that ends a test early may leave an injected failure armed; it is switched off
    // here before the store is reset.
    Cx_alloc_fail_after = 0;
    corvexa_test::reset_part_store();
  }
  int slot = -1;
  PART* p = nullptr;
  PALLOC* pa = nullptr;
};

}  // namespace

TEST_F(PartArrays, ConnectivityGrowsByRowsAndClearsOnlyWhatIsAsked) {
  ASSERT_EQ(inpart_alloc(slot, ELECON, Qua04, 10, 4, 0), 1);
  EXPECT_EQ(pa->ele_con[Qua04], 10);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(p->ele_con[Qua04][r][c], 0);
      // No cell gets the value 0, so a cleared cell can be told from a kept one.
      p->ele_con[Qua04][r][c] = 100 * r + c + 1;
    }
  int32_t** before = p->ele_con[Qua04];
  // Six rows fit in the ten already there, so the array stays where it is and the clear flag
  // reaches only rows 0 to 5. Row 6 still holds 604 in its last column.
  ASSERT_EQ(inpart_alloc(slot, ELECON, Qua04, 6, 4, 1), 1);
  EXPECT_EQ(p->ele_con[Qua04], before) << "a request that fits allocates nothing";
  EXPECT_EQ(pa->ele_con[Qua04], 10);
  for (int r = 0; r < 6; ++r) EXPECT_EQ(p->ele_con[Qua04][r][3], 0);
  for (int r = 6; r < 10; ++r) EXPECT_EQ(p->ele_con[Qua04][r][3], 100 * r + 4);
  // The clear flag is 0 here: old rows keep their values, yet the two rows gained by growing still
  // come out as zeros.
  ASSERT_EQ(inpart_alloc(slot, ELECON, Qua04, 12, 4, 0), 1);
  EXPECT_EQ(pa->ele_con[Qua04], 12);
  for (int r = 6; r < 10; ++r) EXPECT_EQ(p->ele_con[Qua04][r][0], 100 * r + 1);
  for (int r = 10; r < 12; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(p->ele_con[Qua04][r][c], 0);
  // Rows stay one contiguous block.
  EXPECT_EQ(p->ele_con[Qua04][11], p->ele_con[Qua04][0] + 44);
}

// For these maps the capacity word counts columns (elements), not rows (sides), so growing from 5
// to 9 widens every row.
TEST_F(PartArrays, NeighbourMapsGrowByColumnsKeepingEverySide) {
  ASSERT_EQ(inpart_alloc(slot, ELEMAPC, Qua04, 6, 5, 0), 1);
  ASSERT_EQ(inpart_alloc(slot, ELEMAPT, Qua04, 6, 5, 0), 1);
  for (int s = 0; s < 6; ++s)
    for (int e = 0; e < 5; ++e) {
      p->ele_map_c[Qua04][s][e] = 10 * s + e + 1;
      p->ele_map_t[Qua04][s][e] = static_cast<int16_t>(s + 1);
    }
  // Each side's values must move to the start of its wider row. Copied as one flat run, the 11 of
  // side 1, element 0 would end up in row 0, column 5.
  ASSERT_EQ(inpart_alloc(slot, ELEMAPC, Qua04, 6, 9, 0), 1);
  ASSERT_EQ(inpart_alloc(slot, ELEMAPT, Qua04, 6, 9, 0), 1);
  EXPECT_EQ(pa->ele_map_c[Qua04], 9);
  EXPECT_EQ(pa->ele_map_t[Qua04], 9);
  for (int s = 0; s < 6; ++s) {
    for (int e = 0; e < 5; ++e) {
      EXPECT_EQ(p->ele_map_c[Qua04][s][e], 10 * s + e + 1);
      EXPECT_EQ(p->ele_map_t[Qua04][s][e], s + 1);
    }
    for (int e = 5; e < 9; ++e) {
      EXPECT_EQ(p->ele_map_c[Qua04][s][e], 0);
      EXPECT_EQ(p->ele_map_t[Qua04][s][e], 0);
    }
  }
}

TEST_F(PartArrays, CoordinatesGrowByColumnsInEveryRow) {
  ASSERT_EQ(inpart_alloc(slot, PCOORD, 0, 3, 51, 0), 1);
  // The index stays below 1000, so the thousands tell the row and a value that slipped into
  // another row is noticed. All of them are exact as floats.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 51; ++i) p->coords[c][i] = static_cast<float>(c * 1000 + i);
  ASSERT_EQ(inpart_alloc(slot, PCOORD, 0, 3, 101, 0), 1);
  EXPECT_EQ(pa->coords, 101);
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 51; ++i) EXPECT_EQ(p->coords[c][i], static_cast<float>(c * 1000 + i));
    for (int i = 51; i < 101; ++i) EXPECT_EQ(p->coords[c][i], 0.0f);
  }
  // The size already fits, so this request only clears; the cell checked next held 2050.
  ASSERT_EQ(inpart_alloc(slot, PCOORD, 0, 3, 101, 1), 1);
  EXPECT_EQ(p->coords[2][50], 0.0f);
}

TEST_F(PartArrays, RowCountBelowOneIsRefusedForEveryCode) {
  for (int code = 0; code <= BORDMATCH; ++code) {
    Cx_err = 0;
    testing::internal::CaptureStderr();
    // The column count of 4 is valid, so the zero rows are what gets refused, even for codes that
    // have no array.
    EXPECT_EQ(inpart_alloc(slot, code, 0, 0, 4, 1), -1) << code;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Cx_err, CXE_CHECK) << code;
    // The name table ends before BORDMATCH, so that name is spelled out here.
    std::string name = code < INPART_NAMED_CODES ? Inpart_alloc_cond_str[code] : "BORDMATCH";
    EXPECT_NE(err.find(name + " row <= 0"), std::string::npos) << err;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(inpart_alloc(slot, PCOORD, 0, 3, 0, 1), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("PCOORD col <= 0"), std::string::npos);
  // The refusal comes before anything is allocated, so both the array and its capacity are
  // untouched.
  EXPECT_EQ(p->coords, nullptr);
  EXPECT_EQ(pa->coords, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(inpart_alloc(77, NODEID, 0, 3, 0, 1), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Undefined Part[77]"), std::string::npos);
  EXPECT_EQ(Cx_err, CXE_UNDEF_TERM);
}

TEST_F(PartArrays, CodesWithoutArraysAllocateNothing) {
  // These codes are accepted and report success, but no capacity is recorded for them.
  for (int code : {MAPCOR, CONTRIB_FPN, FELEM_MAP}) {
    EXPECT_EQ(inpart_alloc(slot, code, 0, 5, 5, 1), 1) << code;
    EXPECT_EQ(pa->mapcor, 0);
  }
  // Type and direction indexes outside their tables are refused, not followed.
  testing::internal::CaptureStderr();
  EXPECT_EQ(inpart_alloc(slot, ELECON, 16, 2, 2, 1), -1);
  EXPECT_EQ(inpart_alloc(slot, IJK_GRID, 3, 2, 0, 1), -1);
  EXPECT_EQ(inpart_alloc(slot, ELEBORD, 7, 2, 2, 1), -1);
  testing::internal::GetCapturedStderr();
}

TEST_F(PartArrays, ReleaseClearsCapacitySoTheNextRequestIsExact) {
  // cap points at the capacity word the code is expected to keep, so one loop can check arrays of
  // different shapes.
  struct Case {
    int code, index, rows, cols;
    int32_t* cap;
  } cases[] = {
      {ELEID, Hex08, 30, 0, &pa->eleid[Hex08]},       {NODEID, 0, 51, 0, &pa->nodeid},
      {BORDMAP, 0, 12, 0, &pa->border_map},            {FEATMAP_ELEM, 0, 8, 0, &pa->feature_elem},
      {UNDEV_VERTEX, 0, 2, 9, &pa->undev_vertex},      {IBLANKING, 0, 51, 0, &pa->iblank},
      {IJK_RGRID, 2, 11, 0, &pa->ijk_rgrid[2]},        {FNODE_MAP, 0, 51, 0, &pa->fnode_map},
      {ELEBORD, 5, 7, 4, &pa->ele_con_border[5]},      {SRCHG_A, 0, 20, 0, &pa->srchg_elems},
  };
  for (const Case& c : cases) {
    // The first request is for twice the rows. If release left the old capacity behind, the
    // smaller request that follows would look satisfied although the array is gone.
    ASSERT_EQ(inpart_alloc(slot, c.code, c.index, c.rows * 2, c.cols, 1), 1) << c.code;
    // Capacity is the column count where the case has columns, except for ELEBORD, which counts
    // rows. UNDEV_VERTEX with 9 columns gives 9 whatever its rows; ELEBORD with 7 rows gives 14
    // here and 7 after the second request.
    EXPECT_EQ(*c.cap, c.cols && c.code != ELEBORD ? c.cols : c.rows * 2) << c.code;
    inpart_dealloc(slot, c.code, c.index);
    EXPECT_EQ(*c.cap, 0) << c.code;
    ASSERT_EQ(inpart_alloc(slot, c.code, c.index, c.rows, c.cols, 0), 1) << c.code;
    EXPECT_EQ(*c.cap, c.cols && c.code != ELEBORD ? c.cols : c.rows) << c.code;
    inpart_dealloc(slot, c.code, c.index);
  }
  // SRCHG_A is the last case, and its release drops the whole search record along with the arrays
  // in it.
  EXPECT_EQ(p->srchg, nullptr);
  EXPECT_EQ(pa->srchg_qxyz[0], 0);
  EXPECT_EQ(pa->srchg_qxyz[1], 0);
}

TEST_F(PartArrays, SearchRecordArraysGrowTogether) {
  ASSERT_EQ(inpart_alloc(slot, SRCHG_A, 0, 10, 0, 1), 1);
  ASSERT_NE(p->srchg, nullptr);
  // Index 9 is the last one of the first size, so these marks show that growing copies the old
  // entries to the end.
  p->srchg->elems[9].index = 99;
  p->srchg->qxyz[1][9].hi = 7;
  ASSERT_EQ(inpart_alloc(slot, SRCHG_A, 0, 25, 0, 0), 1);
  // One request sizes three arrays, each with a capacity word of its own, and the three words must
  // stay equal.
  EXPECT_EQ(pa->srchg_elems, 25);
  EXPECT_EQ(pa->srchg_qxyz[0], 25);
  EXPECT_EQ(pa->srchg_qxyz[1], 25);
  EXPECT_EQ(p->srchg->elems[9].index, 99);
  EXPECT_EQ(p->srchg->qxyz[1][9].hi, 7);
  EXPECT_EQ(p->srchg->elems[24].index, 0);
}

TEST_F(PartArrays, BorderMatchIsSizedByItsOwnLength) {
  ASSERT_EQ(inpart_alloc(slot, BORDMAP, 0, 40, 0, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, BORDMATCH, 0, 5, 0, 1), 1);
  // border_map's larger capacity must not make a longer border_match look allocated.
  ASSERT_EQ(inpart_alloc(slot, BORDMATCH, 0, 30, 0, 0), 1);
  // The length of border_match is kept in the part itself, not in a capacity word of its own.
  EXPECT_EQ(p->border_match_len, 30);
  p->border_match[29] = 1;  // reachable under the address checker
  inpart_dealloc(slot, BORDMATCH, 0);
  EXPECT_EQ(p->border_match, nullptr);
  // Releasing border_match must leave the capacity of border_map alone.
  EXPECT_EQ(pa->border_map, 40);
}

TEST_F(PartArrays, FailedGrowthLeavesNoArrayAndNoCapacity) {
  // Each case is made once at this size and then asked to grow to three times it while the first
  // allocation fails.
  struct Case {
    int code, index, rows, cols;
  } cases[] = {{ELECON, Tri03, 4, 3}, {ELEMAPC, Tri03, 3, 4}, {PCOORD, 0, 3, 10},
               {NODEID, 0, 10, 0},    {BORDMAP_ELEM, 0, 6, 0}, {SRCHG_A, 0, 6, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(inpart_alloc(slot, c.code, c.index, c.rows, c.cols, 1), 1);
    Cx_err = 0;
    Cx_alloc_fail_after = 1;
    testing::internal::CaptureStderr();
    // Growth goes along the dimension the capacity counts: PCOORD goes from 3 x 10 to 3 x 30,
    // ELECON from 4 x 3 to 12 x 3. Tripling the other one would not ask for a larger capacity.
    int r = c.cols && c.code != ELECON ? inpart_alloc(slot, c.code, c.index, c.rows, c.cols * 3, 0)
                                       : inpart_alloc(slot, c.code, c.index, c.rows * 3, c.cols, 0);
    std::string err = testing::internal::GetCapturedStderr();
    Cx_alloc_fail_after = 0;
    EXPECT_EQ(r, -1) << c.code;
    EXPECT_EQ(Cx_err, CXE_MEMORY) << c.code;
    EXPECT_TRUE(err.find("Reallocating Parts[0]") != std::string::npos ||
                err.find("ReAllocating Parts[0]") != std::string::npos)
        << err;
    // The word must be 0 once the array is gone; a stale capacity would let the next request
    // return a null array as if it were large enough.
    int32_t* cap = palloc_word_of(pa, c.code, c.index);
    EXPECT_EQ(*cap, 0) << c.code;
  }
  EXPECT_EQ(p->ele_con[Tri03], nullptr);
  EXPECT_EQ(p->ele_map_c[Tri03], nullptr);
  EXPECT_EQ(p->coords, nullptr);
  EXPECT_EQ(p->nodeid, nullptr);
  // BORDMAP_ELEM stands for two arrays, parent element and parent type, and a failure in one must
  // take both away.
  EXPECT_EQ(p->elem_border_parent_elem, nullptr);
  EXPECT_EQ(p->elem_border_parent_eltyp, nullptr);
  // The next request makes the array anew.
  ASSERT_EQ(inpart_alloc(slot, PCOORD, 0, 3, 10, 1), 1);
  EXPECT_EQ(pa->coords, 10);
}

TEST_F(PartArrays, CapacityPrint) {
  ASSERT_EQ(inpart_alloc(slot, ELEID, Tet04, 8, 0, 1), 1);
  testing::internal::CaptureStdout();
  print_palloc_size("lbl", slot, ELEID, Tet04, 0);
  print_palloc_size("x", slot, PCOORD, 0, 1);
  print_palloc_size("x", slot, NODEID, 0, 2);
  // Three calls give two lines: the last call, with 2 as its final argument, prints nothing.
  // PCOORD was never allocated, so it shows zeros.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "  <lbl ELEID[7] Palloc[0]-> 8>\n  <x PCOORD Palloc[0]-> 0:0>\n");
}

// The second line of a failed make or regrow names the array, its part and, where it has one,
// its type or row count.
TEST_F(PartArrays, AFailedAllocationNamesItsArray) {
  struct Case {
    int code, index, rows, cols;
    bool grow;
    const char* text;  // %d: the index
  } cases[] = {{ELECON, Qua04, 4, 4, false, "Allocating Parts[0]->ele_con[%d]:"},
               {ELECON, Tri03, 4, 3, true, "Reallocating Parts[0]->ele_con[%d]:"},
               {PCOORD, 0, 3, 10, true, "Reallocating Parts[0]->coords:"},
               {NODEID, 0, 10, 0, false, "Allocating Parts[0]->nodeid:"},
               {IJK_GRID, 2, 10, 0, true, "ReAllocating Parts[0]->ijk[2].grid:"},
               {FNODE_MAP, 0, 7, 0, false, "Allocating Parts[0]->fnode_map by row=7:"},
               {FNODE_MAP, 0, 7, 0, true, "Re-allocating Parts[0]->fnode_map by row=21:"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The array has to exist first, otherwise the failure would be reported as a make and not as a
    // regrow.
    if (c.grow) {
      ASSERT_EQ(inpart_alloc(slot, c.code, c.index, c.rows, c.cols, 1), 1);
    }
    // Only coordinates grow by columns here. The others triple their rows, which is where the
    // "row=21" of FNODE_MAP comes from: 7 * 3.
    const bool by_cols = c.grow && c.code == PCOORD;
    Cx_alloc_fail_after = 1;
    testing::internal::CaptureStderr();
    int r = inpart_alloc(slot, c.code, c.index, c.grow && !by_cols ? c.rows * 3 : c.rows,
                         by_cols ? c.cols * 3 : c.cols, 0);
    std::string err = testing::internal::GetCapturedStderr();
    Cx_alloc_fail_after = 0;
    EXPECT_EQ(r, -1);
    char text[128];
    // An argument that the format does not use is ignored, so the index can be passed for texts
    // without %d as well.
    snprintf(text, sizeof text, c.text, c.index);  // the type's index where the text has one
    EXPECT_NE(err.find(text), std::string::npos) << err;
    // ELECON and FNODE_MAP appear in more than one case, and a case that tests a make needs the
    // array to be absent.
    inpart_dealloc(slot, c.code, c.index);
  }
}

// An array its caller fills whole is made without clearing; one that exists is grown or cleared
// exactly as by inpart_alloc, and an injected failure meets the same allocation and report.
TEST_F(PartArrays, ArraysFilledWholeAreMadeAsOthersAre) {
  ASSERT_EQ(inpart_alloc_uncleared(slot, ELECON, Hex08, 5, 8, 0), 1);
  EXPECT_EQ(pa->ele_con[Hex08], 5);
  EXPECT_EQ(p->ele_con_cols[Hex08], 8);
  EXPECT_EQ(p->ele_con[Hex08][4], p->ele_con[Hex08][0] + 32);
  // All cells are written before any is read, since an uncleared array starts with undefined
  // contents.
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 8; ++c) p->ele_con[Hex08][r][c] = 7;
  ASSERT_EQ(inpart_alloc_uncleared(slot, ELECON, Hex08, 9, 8, 0), 1) << "grows as the store grows";
  for (int c = 0; c < 8; ++c) EXPECT_EQ(p->ele_con[Hex08][4][c], 7);
  for (int r = 5; r < 9; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(p->ele_con[Hex08][r][c], 0) << "new rows of a grown array are cleared";
  // The size fits, so the clear flag acts on the existing array just as it does in inpart_alloc.
  ASSERT_EQ(inpart_alloc_uncleared(slot, ELECON, Hex08, 9, 8, 1), 1);
  for (int c = 0; c < 8; ++c) EXPECT_EQ(p->ele_con[Hex08][0][c], 0) << "an asked clear of an existing array";

  ASSERT_EQ(inpart_alloc_uncleared(slot, PCOORD, 0, 3, 11, 1), 1);
  EXPECT_EQ(pa->coords, 11);
  EXPECT_EQ(p->coords_rows, 3);
  for (int i = 0; i < 3; ++i) ASSERT_NE(p->coords[i], nullptr);
  inpart_dealloc(slot, PCOORD, 0);

  // the third allocation of a coordinate make (its second row) fails, as it would in inpart_alloc
  for (int fail = 1; fail <= 4; ++fail) {
    SCOPED_TRACE(fail);
    Cx_err = 0;
    Cx_alloc_fail_after = fail;
    testing::internal::CaptureStderr();
    int r = inpart_alloc_uncleared(slot, PCOORD, 0, 3, 11, 0);
    std::string err = testing::internal::GetCapturedStderr();
    Cx_alloc_fail_after = 0;
    EXPECT_EQ(r, -1);
    EXPECT_EQ(Cx_err, CXE_MEMORY);
    EXPECT_NE(err.find("Allocating Parts[0]->coords:"), std::string::npos) << err;
    EXPECT_EQ(p->coords, nullptr);
    EXPECT_EQ(pa->coords, 0);
  }
  // a code whose array is not filled whole by its callers stays cleared
  ASSERT_EQ(inpart_alloc_uncleared(slot, BORDMAP, 0, 6, 0, 0), 1);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(p->border_map[i], 0);
}

// Row i of a block points i rows on from row 0 for every row count (odd and even, so the pairs
// laid at once end either way), every row width, made or regrown, and with the pool laying the
// large tables in slices that start anywhere.
TEST_F(PartArrays, RowPointersStepByTheRowWidthForAnyCountAndPool) {
  struct Case {
    int type, rows, cols, grow_to, pool;
  } cases[] = {
      {Tri03, 1, 3, 2, 0},         {Qua04, 2, 4, 3, 0},      {Hex08, 3, 8, 7, 0},
      {Tri03, 1000, 3, 1001, 0},   {Qua04, 1001, 4, 2000, 0}, {Nsided, 5, NSIDED_WIDTH, 64, 0},
      {Qua04, 196613, 4, 196620, 3}, {Tri03, 131073, 3, 262147, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows of " << c.cols << ", pool " << c.pool);
    ASSERT_EQ(adjust_thread_pool(c.pool), c.pool);
    // The row table is fetched anew at each call because growing may have moved it.
    const auto check = [&](int rows) {
      int32_t** r = p->ele_con[c.type];
      ASSERT_NE(r, nullptr);
      for (int i = 0; i < rows; ++i) ASSERT_EQ(r[i], r[0] + static_cast<size_t>(i) * c.cols) << "row " << i;
    };
    ASSERT_EQ(inpart_alloc(slot, ELECON, c.type, c.rows, c.cols, 1), 1);
    check(c.rows);
    // The mark sits in the last row of the old size, the first to be lost if the copy stopped
    // short.
    p->ele_con[c.type][c.rows - 1][0] = 17;
    ASSERT_EQ(inpart_alloc(slot, ELECON, c.type, c.grow_to, c.cols, 0), 1);
    check(c.grow_to);
    EXPECT_EQ(p->ele_con[c.type][c.rows - 1][0], 17) << "a regrown block keeps its rows";
    // Types recur in the case list, so each case must release its block for the next one to start
    // with a make.
    inpart_dealloc(slot, ELECON, c.type);
  }
  // The pool outlives this test, so it is set back to 0 for those that follow.
  adjust_thread_pool(0);
}

// Tables around the size from which the row pointers are laid past the cache: every row of a
// made, regrown or uncleared block points at its own cells, and a value written to each row is
// read back from the block where that row lies.
TEST_F(PartArrays, RowPointersOfTablesOfAnySizeNameTheirOwnCells) {
  // The row counts lie just below, at and just above 256 and 512, and each case grows past its
  // first size.
  struct Case {
    int rows, cols, grow_to;
    bool uncleared;
  } cases[] = {
      {254, 4, 255, false}, {255, 3, 256, false}, {256, 4, 257, true},  {257, 3, 258, false},
      {258, 8, 511, true},  {511, 4, 512, false}, {512, 3, 513, true},  {513, 4, 1024, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows of " << c.cols << " grown to " << c.grow_to);
    const auto check = [&](int rows) {
      int32_t** r = p->ele_con[Qua04];
      ASSERT_NE(r, nullptr);
      for (int i = 0; i < rows; ++i) ASSERT_EQ(r[i], r[0] + static_cast<size_t>(i) * c.cols) << "row " << i;
      // Values are written through the row pointers and read back from the flat block: row 2 of
      // width 4 puts 7 into cell 2 * 4 + 3 = 11. All rows are written before any is read, so two
      // rows sharing cells would show as an overwritten value.
      for (int i = 0; i < rows; ++i) r[i][c.cols - 1] = 3 * i + 1;
      for (int i = 0; i < rows; ++i)
        ASSERT_EQ(r[0][static_cast<size_t>(i) * c.cols + c.cols - 1], 3 * i + 1) << "row " << i;
    };
    ASSERT_EQ(c.uncleared ? inpart_alloc_uncleared(slot, ELECON, Qua04, c.rows, c.cols, 1)
                          : inpart_alloc(slot, ELECON, Qua04, c.rows, c.cols, 1),
              1);
    check(c.rows);
    ASSERT_EQ(inpart_alloc(slot, ELECON, Qua04, c.grow_to, c.cols, 0), 1);
    check(c.grow_to);
    EXPECT_EQ(p->ele_con[Qua04][c.rows - 1][c.cols - 1], 3 * (c.rows - 1) + 1) << "a regrown block keeps its rows";
    inpart_dealloc(slot, ELECON, Qua04);
  }
}
