// The value downloads in-process against a link pair: a scratch that cannot grow answers counts
// of 0 and keeps the exchange in step; the per-element sequences of a bar part and of an
// iblanked block.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "hexgrid.h"
#include "linkpair.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "partfixture.h"
#include "results/geomdl.h"
#include "results/valuedl.h"
#include "server/errors.h"
#include "server/tempmem.h"
#include "tsetfixture.h"

using namespace corvexa_test;

namespace {

// Queues each request on one end of a link pair, calls download_scalar_parts or result_download
// directly in the test's own process, then reads the reply back. The fixture's part is two bars
// with client number 1, whose active per-element scalar holds 7 and 8. The part store, the time
// state and Cx_alloc_fail_after are globals shared between tests, so setup and teardown both reset
// them. Checks that the link is drained show that a reply held nothing beyond what was read.
class ValueFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_time_state();
    reset_part_store();
    Cx_alloc_fail_after = 0;
    ASSERT_TRUE(link_.ok());
    slot_ = make_elem_part(1, 3, Bar02, {{1, 2}, {2, 3}});
    ASSERT_GE(slot_, 0);
    ASSERT_EQ(inpart_alloc(slot_, PCOORD, 0, 3, 4, 1), 1);
    Parts[slot_]->twod = 1;
    v_ = make_var(VORIG_MODEL, SCALAR, 1);
    ASSERT_GE(v_, 1);
    Vars[v_]->vref = PER_ELEM;
    Vars[v_]->active = 1;
    ASSERT_EQ(inpvar_alloc(slot_, 0, v_, PER_ELEM, 1), 1);
    PVAR* pv = Parts[slot_]->va[v_];
    pv->defined = 1;
    pv->re->e[Bar02][0][0] = 7.0f;
    pv->re->e[Bar02][1][0] = 8.0f;
  }
  void TearDown() override {
    Cx_alloc_fail_after = 0;
    reset_part_store();
    reset_time_state();
  }
  // Leaves the whole reply unread on the link. The caller has to take it in order: variables,
  // modes, counts, undefined flags, defined flags, the complex flag, then one float array if the
  // part carries values.
  void list_request(int mode) {
    link_.send_int(1);
    link_.send_ints({1});
    link_.send_ints({mode});
    link_.send_int(v_);
    EXPECT_EQ(download_scalar_parts(), 0);
  }
  LinkPair link_;
  int slot_ = -1, v_ = -1;
};

}  // namespace

TEST_F(ValueFailures, ElementValuesOfABarPart) {
  list_request(3);
  EXPECT_EQ(link_.recv_ints(), std::vector<int>{v_});
  EXPECT_EQ(link_.recv_ints(), std::vector<int>{3});
  EXPECT_EQ(link_.recv_ints(), std::vector<int>{2});
  link_.recv_ints();
  EXPECT_EQ(link_.recv_ints(), std::vector<int>{1});
  EXPECT_EQ(link_.recv_int(), 0);
  EXPECT_EQ(link_.recv_floats(), (std::vector<float>{7.0f, 8.0f}));
  EXPECT_TRUE(link_.drained());
  // Starting at 1 leaves entry 0 alone: the two bar values land in entries 1 and 2, and count ends
  // at 3, which is exactly the room allocated here.
  int count = 1;
  ASSERT_EQ(temp_alloc(T_SCLR, 3, 0, 1), 1);
  EXPECT_EQ(load_up_scalar_per_elem(slot_, 3, v_, &count, 0), 1);
  EXPECT_EQ(count, 3) << "appended after the given position";
  EXPECT_FLOAT_EQ(TA.sclr.p[1], 7.0f);
  EXPECT_FLOAT_EQ(TA.sclr.p[2], 8.0f);
  // A variable slot or a part slot that is not held gives -1, as opposed to the 1 of a successful
  // load.
  EXPECT_EQ(load_up_scalar_per_elem(slot_, 3, v_ + 40, &count, 0), -1);
  EXPECT_EQ(load_up_scalar_per_elem(-1, 3, v_, &count, 0), -1);
}

TEST_F(ValueFailures, ScratchThatCannotGrowAnswersZeroCounts) {
  // The second round repeats both failures on the state the first round left behind.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Without the free, the scratch of an earlier request could be large enough already, and no
    // allocation would be left to fail.
    t_free(T_SCLR);
    Cx_alloc_fail_after = 1;
    testing::internal::CaptureStderr();
    list_request(3);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Allocating T_SCLR"), std::string::npos) << err;
    // The -1 in the variable list and the 0 in the counts tell the client that no float array
    // follows for this part.
    EXPECT_EQ(link_.recv_ints(), std::vector<int>{-1});
    link_.recv_ints();
    EXPECT_EQ(link_.recv_ints(), std::vector<int>{0});
    link_.recv_ints();
    link_.recv_ints();
    EXPECT_EQ(link_.recv_int(), 0);
    EXPECT_TRUE(link_.drained()) << "no values follow";

    t_free(T_SCLR);
    Cx_alloc_fail_after = 1;
    testing::internal::CaptureStderr();
    // Part number and mode are queued together, since the call reads both before the test reads
    // anything back.
    link_.send_int(1);
    link_.send_int(3);
    EXPECT_EQ(result_download(), 0);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Allocating T_SCLR per elem for normal part"), std::string::npos) << err;
    // The part itself is found, so the reply is still complete: found flag, no scalars, no
    // vectors.
    EXPECT_EQ(link_.recv_int(), 1);
    EXPECT_EQ(link_.recv_int(), 0) << "S";
    EXPECT_EQ(link_.recv_int(), 0) << "V";
    EXPECT_TRUE(link_.drained());
  }
  // With the forced failure switched off, the same request carries the values again: one scalar,
  // its slot, 2 values, complex flag 0, the floats, then 0 vectors.
  Cx_alloc_fail_after = 0;
  link_.send_int(1);
  link_.send_int(3);
  EXPECT_EQ(result_download(), 0);
  EXPECT_EQ(link_.recv_int(), 1);
  EXPECT_EQ(link_.recv_int(), 1);
  EXPECT_EQ(link_.recv_int(), v_);
  EXPECT_EQ(link_.recv_int(), 2);
  EXPECT_EQ(link_.recv_int(), 0);
  EXPECT_EQ(link_.recv_floats(), (std::vector<float>{7.0f, 8.0f}));
  EXPECT_EQ(link_.recv_int(), 0);
  EXPECT_TRUE(link_.drained());
}

TEST(IblankedValues, ListsFollowTheDrawnPolygonsAndLoadResultsEveryCell) {
  // There is no fixture here, so the test resets the shared state itself, before and after.
  reset_time_state();
  reset_part_store();
  LinkPair link;
  ASSERT_TRUE(link.ok());
  const int range[3][3] = {{0, 2, 1}, {0, 2, 1}, {0, 1, 1}};  // 2 x 2 x 1 hexa8 cells
  const int slot = add_block_part(5, range, 2);
  ASSERT_GE(slot, 0);
  PART* p = Parts[slot];
  ASSERT_EQ(p->cell_type, Hex08);
  ASSERT_EQ(p->ncells, 4);
  p->iblank_sel = 1;
  p->iblank[1].value = 0;  // a corner node out: its cell is no longer drawn whole
  // The cell words and counts are set again after the blanking, because the polygon counts
  // compared below have to reflect the blanked node.
  set_struct_cell_words(slot);
  set_structured_cell_counts(slot);
  const int v = make_var(VORIG_MODEL, SCALAR, 1);
  Vars[v]->vref = PER_ELEM;
  Vars[v]->active = 1;
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_ELEM, 1), 1);
  p->va[v]->defined = 1;
  // Each cell has its own value, 10 to 13, so a value in a reply tells which cell it came from.
  for (int c = 0; c < 4; ++c) p->va[v]->re->e[Hex08][c][0] = 10.0f + static_cast<float>(c);

  const GEOM_COUNTS g = part_geom_counts(slot, 3);
  link.send_int(1);
  link.send_ints({5});
  link.send_ints({3});
  link.send_int(v);
  EXPECT_EQ(download_scalar_parts(), 0);
  link.recv_ints();
  link.recv_ints();
  std::vector<int> counts = link.recv_ints();
  link.recv_ints();
  link.recv_ints();
  link.recv_int();
  ASSERT_EQ(counts, std::vector<int>{static_cast<int>(g.polys)}) << "one value per drawn polygon";
  std::vector<float> list = link.recv_floats();
  ASSERT_EQ(list.size(), static_cast<size_t>(g.polys));
  EXPECT_NE(g.polys, 24) << "the cell at the blanked corner is drawn collapsed";
  for (size_t i = 1; i < list.size(); ++i) EXPECT_LE(list[i - 1], list[i]) << "cells in order";
  // The three whole cells give 3 x 6 = 18 polygons, so whatever is left of the total belongs to
  // cell 0 with value 10.
  EXPECT_EQ(std::count(list.begin(), list.end(), 10.0f), g.polys - 18) << "once per face of the collapsed cell";
  for (float whole : {11.0f, 12.0f, 13.0f}) EXPECT_EQ(std::count(list.begin(), list.end(), whole), 6) << whole;

  link.send_int(5);
  link.send_int(3);
  EXPECT_EQ(result_download(), 0);
  EXPECT_EQ(link.recv_int(), 1);
  EXPECT_EQ(link.recv_int(), 1);
  EXPECT_EQ(link.recv_int(), v);
  EXPECT_EQ(link.recv_int(), 24) << "six values for every cell, blanked or not";
  EXPECT_EQ(link.recv_int(), 0);
  std::vector<float> all = link.recv_floats();
  ASSERT_EQ(all.size(), 24u);
  // Entry 6c + f is face f of cell c: entry 13 is face 1 of cell 2 and holds 12.
  for (int c = 0; c < 4; ++c)
    for (int f = 0; f < 6; ++f) EXPECT_FLOAT_EQ(all[static_cast<size_t>(6 * c + f)], 10.0f + static_cast<float>(c));
  EXPECT_EQ(link.recv_int(), 0);
  EXPECT_TRUE(link.drained());
  reset_part_store();
  reset_time_state();
}
