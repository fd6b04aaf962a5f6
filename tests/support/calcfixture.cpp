/*
 * Sets up and clears the global calculator tables, and supplies the fixtures that wrap tests in
 * such a reset. Definitions and the recompute order are written directly into the globals, so
 * whatever one test leaves there would be seen by the next. WorkerTest clears parts, time state
 * and the pending error; CommandTest adds the calculator reset and a grid part on top of that.
 */
#include "calcfixture.h"

#include <cstdlib>

namespace corvexa_test {

void reset_calc_state() {
  // The reference lets the loop null the table entry itself. The part list hangs off the
  // definition, so it is freed first.
  for (NCV_DEF*& d : How_NCV_var) {
    if (d) free(d->part_ids);
    free(d);
    d = nullptr;
  }
  for (int id = 0; id < CPART_ENTRIES; ++id) delete_computed_part_def(id);
  for (int i = 0; i < NCV_ORDER_LEN; ++i) Computed_order_array[0][i] = -1;
  Computed_order_num = 0;
  Numcompp = 0;
  Part_builders = default_part_builders();
  Math_links = default_math_links();
}

NCV_DEF* define_var(int v, int kind, const std::vector<int>& sources, const std::vector<int>& parts) {
  // An existing definition is reused, and source words beyond those passed keep their values.
  // Sources past NCV_SRC_WORDS are dropped.
  if (!How_NCV_var[v]) allocate_new_variable(v, 0);
  NCV_DEF* d = How_NCV_var[v];
  if (!d) return nullptr;
  d->kind = kind;
  for (size_t k = 0; k < sources.size() && k < NCV_SRC_WORDS; ++k) d->src[k] = sources[k];
  set_ncv_part_ids(d, static_cast<int>(parts.size()), parts.data());
  return d;
}

CPART_DEF* define_part(int id, int kind, const std::vector<int>& parents) {
  if (!How_computed_parts[id]) allocate_new_variable(id, NCLASS_PART);
  CPART_DEF* d = How_computed_parts[id];
  if (!d) return nullptr;
  d->w[0] = kind;
  set_cpart_parents(d, static_cast<int>(parents.size()), parents.data());
  return d;
}

void set_order(const std::vector<Item>& items) {
  Computed_order_num = 0;
  for (const Item& it : items) {
    // Row 0 holds indexes and row 1 classes. The list must not exceed NCV_ORDER_LEN items.
    Computed_order_array[0][Computed_order_num] = it.first;
    Computed_order_array[1][Computed_order_num] = it.second;
    ++Computed_order_num;
  }
}

std::vector<Item> list_items(const int* list, int n) {
  std::vector<Item> out;
  for (int i = 0; i < n; ++i) out.emplace_back(list[i], list[NCV_ORDER_LEN + i]);
  return out;
}

std::vector<Item> order_items() { return list_items(&Computed_order_array[0][0], Computed_order_num); }

}  // namespace corvexa_test

#include "model/part.h"
#include "server/errors.h"
#include "server/server.h"
#include "support/partfixture.h"
#include "support/tsetfixture.h"
#include "support/elemfixture.h"
#include "support/hexgrid.h"
#include "model/vars.h"
#include <cstring>

namespace corvexa_test {

void WorkerTest::fresh() {
  reset_part_store();
  reset_time_state();
  Cx_err = 0;
}
void WorkerTest::SetUp() {
  measure_machine_tolerances();
  fresh();
}
void WorkerTest::TearDown() { fresh(); }

void CommandTest::SetUp() {
  // The base empties the store first; the other way round it would remove the grid made here.
  WorkerTest::SetUp();
  reset_calc_state();
  slot_ = make_hex_grid_part(1, 2, 2, 2);
  ASSERT_GE(slot_, 0);
}

void CommandTest::TearDown() {
  reset_calc_state();
  WorkerTest::TearDown();
}

int CommandTest::var(int type, int loc, const std::function<float(int, int)>& fn, bool active) {
  int v = add_part_variable(slot_, 0, type, loc, fn);
  Vars[v]->active = active ? 1 : 0;
  Vars[v]->used = 1;
  return v;
}

int CommandTest::named(const char* name) {
  // Numbers start at 1 and may have gaps, hence the null test. With duplicate names the lowest
  // number wins.
  for (int v = 1; v <= Vsum.highest; ++v)
    if (Vars[v] && strcmp(Vars[v]->name, name) == 0) return v;
  return -1;
}

}  // namespace corvexa_test
