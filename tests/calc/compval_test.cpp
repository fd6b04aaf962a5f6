// Definitions, the recompute order and its reorders, and the word images of the records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "calcfixture.h"
#include "model/vars.h"
#include "server/errors.h"
#include "tsetfixture.h"

using corvexa_test::define_part;
using corvexa_test::define_var;
using corvexa_test::Item;
using corvexa_test::order_items;
using corvexa_test::set_order;

namespace {

// Every test starts from reset time and calc state and resets both again on the way out, calc
// before time, because the recompute order and the definition tables are globals that would
// otherwise carry entries into the next test.
class Calc : public ::testing::Test {
 protected:
  void SetUp() override {
    corvexa_test::reset_time_state();
    corvexa_test::reset_calc_state();
  }
  void TearDown() override {
    corvexa_test::reset_calc_state();
    corvexa_test::reset_time_state();
  }
  // A computed variable record of the type; its slot.
  int derived(int type) {
    // A slot below 1 is reported as a failure but still returned, since EXPECT does not end the
    // test.
    int v = corvexa_test::make_var(VORIG_COMPUTED, type, 1);
    EXPECT_GT(v, 0);
    return v;
  }
};

TEST_F(Calc, OrderEdits) {
  struct Case {
    const char* what;
    std::vector<Item> start;
    std::function<void()> edit;
    std::vector<Item> want;
  };
  const std::vector<Case> cases = {
      {"append twice", {}, [] {
         // The arguments are class then index, while an Item reads index then class:
         // add_variable_to_order(0, 5) shows up as {5, 0}. Class -3 marks a part, the other
         // classes used here mark variables.
         add_variable_to_order(0, 5);
         add_variable_to_order(0, 5);
       },
       {{5, 0}}},
      {"one index in two classes", {{5, 0}}, [] { add_variable_to_order(1, 5); }, {{5, 0}, {5, 1}}},
      {"a redefined variable keeps its place", {{5, 0}, {6, 1}, {7, -3}}, [] { add_variable_to_order(0, 5); },
       {{5, 0}, {6, 1}, {7, -3}}},
      {"delete closes the gap", {{5, 0}, {6, 1}, {7, -3}}, [] { EXPECT_EQ(delete_variable_from_order(1, 6), 2); },
       {{5, 0}, {7, -3}}},
      {"an absent item returns the count", {{5, 0}, {6, 1}}, [] {
         EXPECT_EQ(delete_variable_from_order(0, 6), 2);
         EXPECT_EQ(delete_variable_from_order(-3, 5), 2);
       },
       {{5, 0}, {6, 1}}},
      {"delete takes the first of the class only", {{5, 1}, {5, 0}}, [] { EXPECT_EQ(delete_variable_from_order(0, 5), 1); },
       {{5, 1}}},
  };
  for (const Case& c : cases) {
    set_order(c.start);
    c.edit();
    EXPECT_EQ(order_items(), c.want) << c.what;
    // Row 0 of the array holds the indices. Checking two entries past the count shows that a
    // delete clears the slot it vacates instead of leaving a second copy of the last item there.
    for (int k = Computed_order_num; k < Computed_order_num + 2; ++k)
      EXPECT_EQ(Computed_order_array[0][k], -1) << c.what << ": entries after the count are empty";
  }
}

TEST_F(Calc, RedefinedPartMovesWithItsDependents) {
  int s = derived(SCALAR), t = derived(SCALAR), u = derived(SCALAR);
  define_part(10, PK_BOUNDARY, {1});
  define_part(11, PK_ISOSURFACE, {10});
  define_var(s, 13, {}, {11});  // computed on the isosurface
  define_var(t, 13, {}, {1});   // on a dataset part only
  set_order({{10, -3}, {t, 0}, {11, -3}, {s, 0}, {u, 0}});
  // Part 10 goes to the end and pulls its chain along in dependency order: 11 has 10 as parent, s
  // is computed on 11. t uses only part 1 and u has no definition, so both keep their relative
  // order and slide to the front.
  add_variable_to_order(-3, 10);
  EXPECT_EQ(order_items(), (std::vector<Item>{{t, 0}, {u, 0}, {10, -3}, {11, -3}, {s, 0}}));
  // A part nothing depends on goes to the end alone.
  define_part(12, PK_BOUNDARY, {1});
  set_order({{12, -3}, {t, 0}, {10, -3}});
  add_variable_to_order(-3, 12);
  EXPECT_EQ(order_items(), (std::vector<Item>{{t, 0}, {10, -3}, {12, -3}}));
}

TEST_F(Calc, RedefinedVariableMovesBehindALaterDerivedSource) {
  int a = derived(SCALAR), b = derived(SCALAR), c = derived(SCALAR), src = derived(SCALAR), z = derived(SCALAR);
  define_var(src, 13, {}, {1});
  define_var(a, 13, {src}, {1});  // a now reads src, which stands later
  define_var(b, 13, {a}, {1});    // b reads a: it goes with a
  define_var(c, 13, {}, {1});     // unrelated: stays
  define_var(z, 13, {a}, {1});    // after the source already: stays
  set_order({{a, 0}, {b, 0}, {c, 0}, {src, 0}, {z, 0}});
  // a stands at 0 and its source src at 3, so a moves to just behind src and b follows because it
  // reads a. z also reads a but already stands after src, so the new place of a is still ahead of
  // it.
  reorder_behind_sources(0, a);
  EXPECT_EQ(order_items(), (std::vector<Item>{{c, 0}, {src, 0}, {a, 0}, {b, 0}, {z, 0}}));
  // With its source earlier the variable stays.
  std::vector<Item> settled = order_items();
  reorder_behind_sources(0, a);
  EXPECT_EQ(order_items(), settled);
  // A derived part of its part list counts as a source as well.
  define_part(40, PK_BOUNDARY, {1});
  define_var(c, 13, {}, {40});
  set_order({{c, 0}, {40, -3}, {src, 0}});
  // c reads no variable here; only part 40 in its part list forces the move, and c lands directly
  // behind it, ahead of src.
  reorder_behind_sources(0, c);
  EXPECT_EQ(order_items(), (std::vector<Item>{{40, -3}, {c, 0}, {src, 0}}));
}

TEST_F(Calc, ReorderLeavesCyclesAsTheyAre) {
  int a = derived(SCALAR), b = derived(SCALAR);
  define_var(a, 13, {b}, {1});
  define_var(b, 13, {a}, {1});
  set_order({{a, 0}, {b, 0}});
  // a reads b and b reads a, so no order satisfies both. The call has to return and leave the
  // order untouched.
  reorder_behind_sources(0, a);
  EXPECT_EQ(order_items(), (std::vector<Item>{{a, 0}, {b, 0}}));
}

TEST_F(Calc, FullOrderRefusesWithErrorEight) {
  std::vector<Item> items;
  // Index and class together must be unique: the first 5000 entries are parts 0 to 4999, then the
  // index restarts at 0 under class 0, so entry 5100 is {100, 0}.
  for (int i = 0; i < NCV_ORDER_LEN; ++i) items.emplace_back(i % 5000, i < 5000 ? -3 : 0);
  set_order(items);
  Cx_err = 0;
  // No filled entry has class 1, so this item would need a new slot. The count stays at the limit
  // and the error is set.
  add_variable_to_order(1, 7);
  EXPECT_EQ(Computed_order_num, NCV_ORDER_LEN);
  EXPECT_EQ(Cx_err, CXE_MAXDIM);
  // An item already there is still handled.
  Cx_err = 0;
  add_variable_to_order(0, 100);
  EXPECT_EQ(Computed_order_num, NCV_ORDER_LEN);
  // The error code is global, so it is cleared before the next test.
  Cx_err = 0;
}

TEST_F(Calc, DefinitionsAndIsComputed) {
  allocate_new_variable(7, 0);
  ASSERT_NE(How_NCV_var[7], nullptr);
  uint8_t image[NCV_DEF_BYTES];
  ncv_def_image_write(How_NCV_var[7], image);
  for (int w = 0; w < NCV_DEF_WORDS; ++w) {
    int32_t v;
    memcpy(&v, image + 4 * w, 4);
    // In a fresh definition words 7 to 18 hold -1 and the rest hold 0, including the part count in
    // word 19.
    EXPECT_EQ(v, w >= 7 && w <= 18 ? -1 : 0) << "word " << w;
  }
  // Variable 7 counts as computed under classes 0, 1 and 4, but not under a negative class. Index
  // 8 has no definition, and 300 and -1 have no table entry.
  struct Case {
    int cls, v, want;
  } cases[] = {{0, 7, 1}, {1, 7, 1}, {4, 7, 1}, {-1, 7, 0}, {-3, 7, 0}, {0, 8, 0}, {0, 300, 0}, {0, -1, 0}};
  for (const Case& c : cases) EXPECT_EQ(is_computed(c.cls, c.v), c.want) << c.cls << " " << c.v;
  // Variable 300 has no entry: nothing is made and nothing is written.
  allocate_new_variable(300, 0);
  allocate_new_variable(-1, 0);
  // Class -3 addresses the part table, where 4999 is the last valid index: 5000 is ignored, and
  // 4999 gets a zeroed record.
  allocate_new_variable(5000, -3);
  allocate_new_variable(4999, -3);
  ASSERT_NE(How_computed_parts[4999], nullptr);
  for (int w = 0; w < CPART_DEF_WORDS; ++w) EXPECT_EQ(How_computed_parts[4999]->w[w], 0);
}

TEST_F(Calc, WordImagesRoundTrip) {
  NCV_DEF* d = define_var(9, 18, {3, -1, -1, 4}, {1, 2, 3});
  ASSERT_NE(d, nullptr);
  d->fparm[0] = 2.5f;
  d->fparm[5] = -1.0f;
  d->selector = 1;
  d->word22 = 0;
  d->comp = 2;
  d->step_beg = 3;
  d->step_end = 8;
  d->math_const = 1;
  d->const_value = 42.25f;
  d->spare[63] = 77;
  uint8_t a[NCV_DEF_BYTES], b[NCV_DEF_BYTES];
  ncv_def_image_write(d, a);
  int32_t w;
  memcpy(&w, a + 4 * 19, 4);
  EXPECT_EQ(w, 3) << "npart";
  memcpy(&w, a + 4 * 20, 4);
  EXPECT_EQ(w, 0) << "the pointer word";
  float f;
  memcpy(&f, a + 4 * 27, 4);
  EXPECT_EQ(f, 42.25f);
  NCV_DEF back{};
  ncv_def_image_read(a, &back);
  EXPECT_EQ(back.part_ids, nullptr) << "the pointer word is not taken";
  ncv_def_image_write(&back, b);
  // The second image matches although back has no part list, because the pointer word is written
  // as 0 either way.
  EXPECT_EQ(memcmp(a, b, NCV_DEF_BYTES), 0);

  CPART_DEF* p = define_part(12, PK_DEVELOPED, {4, 5});
  ASSERT_NE(p, nullptr);
  // Starting at 4 keeps the kind, the parent count and the first two pointer words. Word 76 does
  // get 1076, yet the image must show 0 for it.
  for (int k = 4; k < CPART_DEF_WORDS; ++k) p->w[k] = 1000 + k;
  cpart_set_float(p, 21, 0.5f);
  uint8_t c[CPART_DEF_BYTES], e[CPART_DEF_BYTES];
  cpart_def_image_write(p, c);
  for (int k : {2, 3, 76}) {
    memcpy(&w, c + 4 * k, 4);
    EXPECT_EQ(w, 0) << "pointer word " << k;
  }
  memcpy(&w, c + 4, 4);
  EXPECT_EQ(w, 2) << "parent count";
  CPART_DEF q{};
  int32_t kept[1] = {4};
  q.parents = kept;
  memset(c + 4 * 2, 0xAB, 4);  // whatever a saved pointer word held
  cpart_def_image_read(c, &q);
  EXPECT_EQ(q.parents, kept) << "owned arrays are left as they are";
  EXPECT_EQ(q.w[2], 0);
  EXPECT_EQ(cpart_float(&q, 21), 0.5f);
  q.parents = nullptr;
  cpart_def_image_write(&q, e);
  // The writer puts 0 in pointer words, so the 0xAB filler has to be cleared before the two images
  // can be compared.
  memset(c + 4 * 2, 0, 4);
  EXPECT_EQ(memcmp(c, e, CPART_DEF_BYTES), 0);
}

TEST_F(Calc, BoundaryDefinitionAndPartDeletion) {
  int s = derived(SCALAR);
  int parts[2] = {3, 4};
  ASSERT_EQ(store_bnd_part_definition(50, 2, parts, 1), 1);
  const CPART_DEF* d = How_computed_parts[50];
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->w[0], 22);
  EXPECT_EQ(d->w[1], 2);
  EXPECT_EQ(std::vector<int>(d->parents, d->parents + 2), (std::vector<int>{3, 4}));
  EXPECT_EQ(d->w[4], 50);
  EXPECT_EQ(d->w[5], 1);
  // Stored again: the same record with a new source list.
  ASSERT_EQ(store_bnd_part_definition(50, 1, parts + 1, 0), 1);
  // The record is reused in place, so d stays valid and now shows the one-entry list {4}.
  EXPECT_EQ(How_computed_parts[50], d);
  EXPECT_EQ(d->w[1], 1);
  EXPECT_EQ(d->parents[0], 4);
  EXPECT_EQ(store_bnd_part_definition(5000, 1, parts, 0), -1);
  // A derived variable computed on the part stays in the order when the part goes.
  define_var(s, 13, {}, {50});
  // The count is set by hand so that the deletion has something to lower, from 1 to 0.
  Numcompp = 1;
  set_order({{50, -3}, {s, 0}});
  delete_computed_part_def(50);
  EXPECT_EQ(How_computed_parts[50], nullptr);
  EXPECT_EQ(Numcompp, 0);
  EXPECT_EQ(order_items(), (std::vector<Item>{{s, 0}}));
  // A part without a definition leaves the count alone.
  delete_computed_part_def(50);
  // An index outside the table is ignored too; the count stays at 0 and does not drop to -1.
  delete_computed_part_def(-1);
  EXPECT_EQ(Numcompp, 0);
}

}  // namespace
