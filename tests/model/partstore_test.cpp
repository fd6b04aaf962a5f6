// Part store: slots, numbers, deletion with closing of the gap, emptying for a rebuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "support/partfixture.h"
#include "support/varfixture.h"

using corvexa_test::add_test_part;
using corvexa_test::reset_part_store;

namespace {

class PartStore : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_part_store();
    Cx_err = 0;
    Use_maxpart1 = 0;
  }
  void TearDown() override {
    Cx_alloc_fail_after = 0;
    Use_maxpart1 = 0;
    if (Parts[SCRATCH_SLOT]) delete_part_internal(SCRATCH_SLOT, -1);
    reset_part_store();
  }
};

// A part with a little of everything hanging from it, so release paths are exercised.
void furnish(int slot, int nnode) {
  PART* p = Parts[slot];
  p->nnode = nnode;
  ASSERT_EQ(inpart_alloc(slot, PCOORD, 0, 3, nnode + 1, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, ELECON, Tri03, 4, 3, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, ELEID, Tri03, 4, 0, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, ELEMAPC, Tri03, 3, 4, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, BORDMAP_ELEM, 0, 5, 0, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, SRCHG_A, 0, 4, 0, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, BORDMATCH, 0, 3, 0, 1), 1);
  p->ne[Tri03] = 4;
}

}  // namespace

TEST_F(PartStore, DeletingSlotTwoOfFiveMovesPartsAndEveryReference) {
  const int clients[5] = {11, 12, 13, 14, 15};
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(add_test_part(clients[k], 3 + k), k);
    furnish(k, 3 + k);
  }
  // Skin parts on slots 1 and 4, a periodic member on slot 3 with its copy on slot 4.
  ASSERT_EQ(parts_skin_alloc(1), 1);
  ASSERT_EQ(parts_skin_alloc(4), 1);
  Parts[1]->skin->gui_part_num = 1;
  Parts[4]->skin->gui_part_num = 4;
  Parts[3]->pframe_num = 1;
  Parts[3]->pframe_member = 3;
  Parts[4]->pframe_num = 1;
  Parts[4]->pframe_member = 3;
  Parts[0]->pframe_num = 2;
  Parts[0]->pframe_member = 0;
  PART* moved3 = Parts[3];
  PART* moved4 = Parts[4];
  PALLOC* pa4 = Palloc[4];
  SALLOC* sa4 = Salloc[4];
  ORIG* o3 = Origs[3];

  int slot = -7;
  delete_part(13, &slot);
  EXPECT_EQ(slot, 2);
  EXPECT_EQ(Numparts, 4);
  EXPECT_EQ(Parts[2], moved3);
  EXPECT_EQ(Parts[3], moved4);
  EXPECT_EQ(Palloc[3], pa4);
  EXPECT_EQ(Salloc[3], sa4);
  EXPECT_EQ(Origs[2], o3);
  EXPECT_EQ(Parts[4], nullptr);
  EXPECT_EQ(Palloc[4], nullptr);
  EXPECT_EQ(Salloc[4], nullptr);
  EXPECT_EQ(Origs[4], nullptr);
  EXPECT_EQ(Part_cross[13], -1);
  EXPECT_EQ(Part_cross[11], 0);
  EXPECT_EQ(Part_cross[12], 1);
  EXPECT_EQ(Part_cross[14], 2);
  EXPECT_EQ(Part_cross[15], 3);
  EXPECT_EQ(Parts[3]->skin->gui_part_num, 3);
  EXPECT_EQ(Parts[1]->skin->gui_part_num, 1);
  // Member and copy both follow the member to its new slot; slots below the gap stay.
  EXPECT_EQ(Parts[2]->pframe_member, 2);
  EXPECT_EQ(Parts[3]->pframe_member, 2);
  EXPECT_EQ(Parts[0]->pframe_member, 0);
  // The moved parts still own their arrays.
  EXPECT_NE(Parts[2]->coords, nullptr);
  EXPECT_EQ(Palloc[2]->coords, 3 + 3 + 1);
}

TEST_F(PartStore, DeletingTheOnlyPartEmptiesSlotZero) {
  ASSERT_EQ(add_test_part(7, 4), 0);
  furnish(0, 4);
  ASSERT_EQ(parts_skin_alloc(0), 1);
  int slot = -1;
  delete_part(7, &slot);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(Numparts, 0);
  EXPECT_EQ(Part_cross[7], -1);
  EXPECT_EQ(Parts[0], nullptr);
  EXPECT_EQ(Origs[0], nullptr);
  EXPECT_EQ(Palloc[0], nullptr);
  EXPECT_EQ(Salloc[0], nullptr);
}

TEST_F(PartStore, UnknownAndOutOfRangeNumbersDeleteNothing) {
  ASSERT_EQ(add_test_part(3, 2), 0);
  const int numbers[] = {4, -1, 5000, 123456, -99999};
  for (int n : numbers) {
    int slot = 9;
    delete_part(n, &slot);
    EXPECT_EQ(slot, -1) << n;
    slot = 9;
    zero_part(n, &slot);
    EXPECT_EQ(slot, -1) << n;
    EXPECT_EQ(find_part(n), -1) << n;
  }
  EXPECT_EQ(Numparts, 1);
  EXPECT_NE(Parts[0], nullptr);
}

TEST_F(PartStore, ZeroPartKeepsArraysAndCapacitiesAndClearsTheRest) {
  ASSERT_EQ(add_test_part(21, 6), 0);
  furnish(0, 6);
  ASSERT_EQ(parts_skin_alloc(0), 1);
  PART* p = Parts[0];
  p->part_kind = 9;
  p->sweep_parent = 4;
  p->file_lab_num = 17;
  p->twod = 2;
  p->map_built = 1;
  p->structure = 1;
  p->iblank_sel = 0;
  p->nbord_nodes = 5;
  p->geom_step = 3.0f;
  p->pframe_num = 2;
  p->feature_angle = 30.0f;
  strcpy(p->description, "a part");
  Origs[0]->nnode = 6;
  float** coords = p->coords;
  int32_t** rows = p->ele_con[Tri03];
  SRCHG* srch = p->srchg;
  PART* skin = p->skin;
  skin->nnode = 9;

  int slot = -1;
  zero_part(21, &slot);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(p->gui_part_num, 21);
  EXPECT_EQ(p->coords, coords);
  EXPECT_EQ(p->ele_con[Tri03], rows);
  EXPECT_EQ(p->srchg, srch);
  EXPECT_EQ(p->skin, skin);
  EXPECT_EQ(Palloc[0]->coords, 7);
  EXPECT_EQ(Palloc[0]->ele_con[Tri03], 4);
  EXPECT_EQ(p->nnode, 0);
  EXPECT_EQ(p->ne[Tri03], 0);
  EXPECT_EQ(p->geom_step, -1.0f);
  EXPECT_EQ(p->iblank_sel, 2);
  EXPECT_EQ(p->sweep_parent, -1);
  EXPECT_EQ(p->part_kind, 0);
  EXPECT_EQ(p->file_lab_num, 0);
  EXPECT_EQ(p->twod, 0);
  EXPECT_EQ(p->map_built, 0);
  EXPECT_EQ(p->structure, 0);
  EXPECT_EQ(p->nbord_nodes, 0);
  EXPECT_EQ(p->description[0], '\0');
  EXPECT_EQ(Origs[0]->nnode, 0);
  // Kept as they were.
  EXPECT_EQ(p->pframe_num, 2);
  EXPECT_EQ(p->feature_angle, 30.0f);
  EXPECT_EQ(skin->nnode, 0);
  // A rebuild that fits allocates nothing new.
  p->nnode = 6;
  ASSERT_EQ(inpart_alloc(0, PCOORD, 0, 3, 7, 1), 1);
  EXPECT_EQ(p->coords, coords);
}

TEST_F(PartStore, AvailablePartNumbers) {
  struct Case {
    const char* what;
    int request;
    int taken_before[3];  // numbers marked taken first (0 ends)
    int expect;
  } cases[] = {
      {"-1 with 1 free", -1, {0}, 1},
      {"free request kept", 7, {0}, 7},
      {"taken request gives lowest free", 7, {7, 1, 0}, 2},
      {"-1 skips taken low numbers", -1, {1, 2, 0}, 3},
      {"out-of-range request searches", 6000, {0}, 1},
  };
  for (const Case& c : cases) {
    for (int& n : Part_numbers_client) n = -1;
    for (int t : c.taken_before)
      if (t) Part_numbers_client[t] = t;
    int num = c.request;
    get_avail_part_number(&num);
    EXPECT_EQ(num, c.expect) << c.what;
    ASSERT_TRUE(valid_part_number(num)) << c.what;
    EXPECT_NE(Part_numbers_client[num], -1) << c.what << ": the number is marked in use";
  }
  // Before any "use part numbers" every number counts as taken.
  for (int& n : Part_numbers_client) n = 0;
  int num = -1;
  get_avail_part_number(&num);
  EXPECT_EQ(num, -1);
  num = 12;
  get_avail_part_number(&num);
  EXPECT_EQ(num, 12);
}

TEST_F(PartStore, AllocationLimitsAndNewRecord) {
  EXPECT_EQ(parts_alloc(MAXPART), -1);
  EXPECT_EQ(Cx_err, CXE_MAXDIM);
  EXPECT_EQ(parts_alloc(-1), -1);
  EXPECT_EQ(parts_skin_alloc(MAXPART), -1);
  Use_maxpart1 = 1;
  ASSERT_EQ(parts_alloc(SCRATCH_SLOT), 1);
  EXPECT_EQ(parts_alloc(MAXPART1), -1);
  PART* p = Parts[SCRATCH_SLOT];
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->sweep_parent, -1);
  EXPECT_EQ(p->geom_step, -1.0f);
  static PART zero;  // static storage: every byte zero
  zero.sweep_parent = -1;
  zero.geom_step = -1.0f;
  uint8_t a[PART_IMAGE_BYTES], b[PART_IMAGE_BYTES];
  part_image_write(&zero, a);
  part_image_write(p, b);
  EXPECT_EQ(memcmp(a, b, sizeof a), 0) << "every other field is zero";
  EXPECT_EQ(p->coords, nullptr);
  EXPECT_EQ(p->skin, nullptr);
  EXPECT_EQ(p->srchg, nullptr);
  EXPECT_EQ(Numparts, 0) << "the scratch slot is never counted";
}

TEST_F(PartStore, AllocOnOccupiedSlotReleasesTheOldPart) {
  ASSERT_EQ(add_test_part(30, 5), 0);
  furnish(0, 5);
  ASSERT_EQ(parts_skin_alloc(0), 1);
  ASSERT_EQ(parts_alloc(0), 1);
  // A fresh record: nothing of the old part is reachable (and the leak checker sees no loss).
  EXPECT_EQ(Parts[0]->coords, nullptr);
  EXPECT_EQ(Parts[0]->skin, nullptr);
  EXPECT_EQ(Palloc[0]->coords, 0);
  Parts[0]->gui_part_num = 30;
}

TEST_F(PartStore, FailedRecordAllocationsLeaveTheSlotEmpty) {
  // Fail the first, second and third allocation of parts_alloc in turn.
  for (int k = 1; k <= 3; ++k) {
    Cx_err = 0;
    Cx_alloc_fail_after = k;
    int r = parts_alloc(0);
    Cx_alloc_fail_after = 0;
    if (r == 1) {
      // Past the allocations of this configuration: nothing to fail.
      delete_part_internal(0, -1);
      continue;
    }
    EXPECT_EQ(Cx_err, CXE_MEMORY) << k;
    EXPECT_EQ(Parts[0], nullptr) << k;
    EXPECT_EQ(Origs[0], nullptr) << k;
  }
}

TEST_F(PartStore, FindExistingPartNumber) {
  ASSERT_EQ(add_test_part(40, 1), 0);
  ASSERT_EQ(add_test_part(41, 1), 1);
  int n = 41;
  find_existing_part_num(&n);
  EXPECT_EQ(n, 41);
  n = 42;
  find_existing_part_num(&n);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(find_part(41), 1);
}

// Asking again for the skin part of a slot that has one keeps the skin with its variable
// storage and capacities.
TEST_F(PartStore, SkinAskedForAgainKeepsItsStorage) {
  corvexa_test::reset_var_table();
  int v = corvexa_test::add_file_var("t", SCALAR, PER_NODE);
  ASSERT_GT(v, 0);
  int slot = add_test_part(3, 6);
  ASSERT_EQ(parts_skin_alloc(slot), 1);
  PART* skin = Parts[slot]->skin;
  skin->nnode = 3;
  ASSERT_EQ(inpvar_alloc(slot, 1, v, PER_NODE, 1), 1);
  PVAR* rec = skin->va[v];
  ASSERT_NE(rec, nullptr);
  rec->rn->v[2] = 4.5f;
  ASSERT_EQ(Salloc[slot]->num_nodes_va[v], 4);
  ASSERT_EQ(parts_skin_alloc(slot), 1);
  EXPECT_EQ(Parts[slot]->skin, skin);
  ASSERT_NE(skin->va, nullptr);
  EXPECT_EQ(skin->va[v], rec);
  EXPECT_EQ(Salloc[slot]->num_nodes_va[v], 4);
  EXPECT_EQ(skin->va[v]->rn->v[2], 4.5f);
  reset_part_store();
  corvexa_test::reset_var_table();
}

// The lowest free number wherever it lies: at either end of a block the search passes over
// whole, in the short rest after the last whole block, and none at all.
TEST_F(PartStore, LowestFreeNumberAcrossTheSearchBlocks) {
  static int kept[MAXPART];
  memcpy(kept, Part_numbers_client, sizeof kept);
  for (int lowest : {2, 16, 17, 18, 32, 33, 4976, 4977, 4992, 4993, 4994, 4999, MAXPART}) {
    SCOPED_TRACE(lowest);
    for (int n = 0; n < MAXPART; ++n) Part_numbers_client[n] = n < lowest ? n : -1;
    int num = 1;  // taken
    get_avail_part_number(&num);
    EXPECT_EQ(num, lowest == MAXPART ? 1 : lowest);
    if (lowest < MAXPART) {
      EXPECT_EQ(Part_numbers_client[lowest], lowest);
    }
  }
  memcpy(Part_numbers_client, kept, sizeof kept);
}

// The number given is the lowest free one wherever it lies in the table (each place in a vector
// and in a block, the whole blocks and the short rest), with every number after it free or with
// it the only free one, and a number that is merely negative is not free.
TEST_F(PartStore, LowestFreeNumberAtEveryPlaceOfTheTable) {
  static int kept[MAXPART];
  memcpy(kept, Part_numbers_client, sizeof kept);
  std::vector<int> places;
  for (int n = 1; n <= 200; ++n) places.push_back(n);
  for (int n = MAXPART - 140; n < MAXPART; ++n) places.push_back(n);
  struct Case {
    int filler;  // what the numbers in use hold
    bool alone;  // the only free number, or the first of all those after it
  } cases[] = {{7, false}, {-2, false}, {7, true}, {-2, true}};
  for (const Case& c : cases) {
    for (int lowest : places) {
      SCOPED_TRACE(testing::Message() << "lowest " << lowest << " others " << c.filler << (c.alone ? ", alone" : ""));
      for (int n = 0; n < MAXPART; ++n)
        Part_numbers_client[n] = n < lowest || (c.alone && n > lowest) ? c.filler : -1;
      int num = -1;
      get_avail_part_number(&num);
      ASSERT_EQ(num, lowest);
      EXPECT_EQ(Part_numbers_client[lowest], lowest);
      if (lowest + 1 < MAXPART) {
        EXPECT_EQ(Part_numbers_client[lowest + 1], c.alone ? c.filler : -1) << "only one number is taken";
      }
    }
  }
  memcpy(Part_numbers_client, kept, sizeof kept);
}

// Numbers given back (the client's table marks them free again) are handed out again lowest
// first, in every order of giving them back, with searches between the returns.
TEST_F(PartStore, NumbersGivenBackAreReusedLowestFirstInEveryOrder) {
  static int kept[MAXPART];
  memcpy(kept, Part_numbers_client, sizeof kept);
  constexpr int TAKEN = 200;  // numbers 1..TAKEN are in use at the start
  std::vector<int> back = {1, 63, 64, 65, 129, 200};
  std::sort(back.begin(), back.end());
  int orders = 0;
  do {
    SCOPED_TRACE(testing::Message() << "order " << orders);
    for (int n = 0; n < MAXPART; ++n) Part_numbers_client[n] = n <= TAKEN ? n : -1;
    std::set<int> free_now;
    for (int n = TAKEN + 1; n < MAXPART; ++n) free_now.insert(n);
    const auto take = [&](int request) {
      int num = request;
      get_avail_part_number(&num);
      const bool kept_request = free_now.count(request) != 0;
      const int want = kept_request ? request : *free_now.begin();
      ASSERT_EQ(num, want) << "request " << request;
      free_now.erase(want);
      EXPECT_EQ(Part_numbers_client[want], want);
    };
    for (size_t k = 0; k < back.size(); ++k) {
      Part_numbers_client[back[k]] = -1;
      free_now.insert(back[k]);
      if (k % 2 == 1) take(-1);
      if (k % 3 == 2) take(150);  // in use: the search decides
    }
    while (*free_now.begin() <= TAKEN) take(-1);
    take(TAKEN + 3);  // free: kept as asked
    take(-1);
    ++orders;
  } while (std::next_permutation(back.begin(), back.end()));
  EXPECT_EQ(orders, 720);
  memcpy(Part_numbers_client, kept, sizeof kept);
}
