// Calculator state for in-process tests: definitions, the recompute order and the hook tables,
// built by hand and reset between tests.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "calc/compval.h"

namespace corvexa_test {

using Item = std::pair<int, int>;  // (index, class)

// Frees every definition, empties the order and puts the builder and expression tables back.
void reset_calc_state();
// A variable definition of the kind with its source words (from word 7) and part list.
NCV_DEF* define_var(int v, int kind, const std::vector<int>& sources, const std::vector<int>& parts);
// A part definition of the kind with its parent list.
CPART_DEF* define_part(int id, int kind, const std::vector<int>& parents);
void set_order(const std::vector<Item>& items);
std::vector<Item> order_items();
// The items of an order-shaped list (index row, class row NCV_ORDER_LEN further on).
std::vector<Item> list_items(const int* list, int n);

}  // namespace corvexa_test

#include <gtest/gtest.h>

namespace corvexa_test {

// Tests of the field workers start and end with an empty part store and variable table, the
// machine tolerances measured and no error pending.
class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Empties the store and the variables again, inside a table-driven test.
  static void fresh();
};

// Command tests on a 2 x 2 x 2 hexa8 grid of client part 1, with the calculator state reset.
class CommandTest : public WorkerTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A variable on the grid, in use and active (or inactive).
  int var(int type, int loc, const std::function<float(int, int)>& fn, bool active = true);
  // The variable of that name, or -1.
  static int named(const char* name);
  int slot_ = -1;
};

}  // namespace corvexa_test
