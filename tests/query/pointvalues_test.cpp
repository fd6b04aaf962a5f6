// The value gatherers and the 3-D-first order in-process: counts and rows of every kind,
// complex companions (also without their complex variable), undefined weights and node values,
// and the measured-particle lookup.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "query/query.h"
#include "server/flags.h"
#include "support/elemfixture.h"
#include "support/partfixture.h"
#include "support/tsetfixture.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

// A fixture around global state: the part store, the variable table and the time state are emptied
// before and after each test, so none sees another's variables. SetUp leaves one square of four
// nodes in slot; a test adds variables to it, calls gather() and reads counts and values. A column
// of values is a position in the requested list, a row is one number of that variable.
class PointValues : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_part_store();
    reset_var_table();
    reset_time_state();
    slot = make_element_part(1, Qua04, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    ASSERT_GE(slot, 0);
  }
  void TearDown() override {
    reset_part_store();
    reset_var_table();
    reset_time_state();
  }
  // A companion of variable base: same location, kind 1 or 2.
  int companion(int base, int type, int location, int kind, const ValueFn& fn) {
    int v = add_part_variable(slot, 0, type, location, fn);
    // The link is set on the table entry after the variable is added, because the number v is only
    // known then. Base may be a variable the part does not hold.
    Vars[v]->cmplx_kind = kind;
    Vars[v]->parent = base;
    return v;
  }
  void gather(const std::vector<int>& vars, const double* w) {
    // The -7 is no possible count, so a count that the gatherer skips shows up in a comparison.
    // The values are not cleared and may still hold those of an earlier gather.
    for (int& c : counts) c = -7;
    get_var_vals(slot, 0, Qua04, w, PER_NODE | PER_ELEM, static_cast<int>(vars.size()), vars.data(), counts, values);
  }
  float at(int row, int col) const { return values[row][col]; }

  int slot = -1;
  int counts[QUERY_MAX_VARS];
  float values[QUERY_MAX_VALS][QUERY_MAX_VARS];
  // Nodes count from 1, so entry 0 is a filler. Four equal weights with sum 1 give the centre of
  // the square.
  double weights[5] = {0, 0.25, 0.25, 0.25, 0.25};
};

}  // namespace

TEST_F(PointValues, CountsAndRowsOfEachKind) {
  // The value is the node number, so the centre gives (1 + 2 + 3 + 4) / 4 = 2.5.
  const int s = add_part_variable(slot, 0, SCALAR, PER_NODE, [](int n, int) { return static_cast<float>(n); });
  const int v = add_part_variable(slot, 0, VECTOR, PER_NODE, [](int, int c) { return c == 0 ? 3.0f : c == 1 ? 4.0f : 0.0f; });
  const int t = add_part_variable(slot, 0, TENSOR, PER_NODE, [](int, int c) { return static_cast<float>(c + 1); });
  const int e = add_part_variable(slot, 0, SCALAR, PER_ELEM, [](int, int) { return 42.0f; });
  // The second function supplies the imaginary part: 1 is real and 2 imaginary here.
  const int cs = add_part_variable(slot, 0, SCALAR, PER_NODE, [](int, int) { return 1.0f; }, true,
                                   [](int, int) { return 2.0f; });
  const int cs_mod = companion(cs, SCALAR, PER_NODE, 1, [](int, int) { return 5.0f; });
  const int cv = add_part_variable(slot, 0, VECTOR, PER_NODE, [](int, int c) { return 1.0f + c; }, true,
                                   [](int, int c) { return 10.0f + c; });
  const int cv_mod = companion(cv, VECTOR, PER_NODE, 1, [](int, int c) { return c == 2 ? 0.0f : c == 0 ? 6.0f : 8.0f; });
  const int enod = add_file_var("enod", SCALAR, PER_ENOD);
  // The last entries and the -1 are requests without usable data. Each must still take up its
  // column with one undefined value, or the columns after it would no longer match the list.
  gather({s, v, t, e, -1, cs_mod, cv_mod, enod, 299, 7777}, weights);
  // A vector has three components and its magnitude, hence 4. A scalar companion has 3 rows: real,
  // imaginary and its own value. A vector companion has 3 + 3 + 3 rows and the magnitude of its
  // own vector, hence 10.
  EXPECT_EQ(std::vector<int>(counts, counts + 10), (std::vector<int>{1, 4, 6, 1, 1, 3, 10, 1, 1, 1}));
  EXPECT_FLOAT_EQ(at(0, 0), 2.5f);
  // Row 3 is the magnitude of (3, 4, 0).
  EXPECT_FLOAT_EQ(at(3, 1), 5.0f);
  for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(at(k, 2), k + 1.0f) << k;
  EXPECT_EQ(at(6, 2), Undef_value) << "tensors give six rows";
  EXPECT_FLOAT_EQ(at(0, 3), 42.0f);
  EXPECT_EQ(at(0, 4), Undef_value);
  EXPECT_FLOAT_EQ(at(0, 5), 1.0f);
  EXPECT_FLOAT_EQ(at(1, 5), 2.0f);
  EXPECT_FLOAT_EQ(at(2, 5), 5.0f);
  // Real part, imaginary part, the companion's own (6, 8, 0), and its magnitude 10.
  const float cv_rows[10] = {1, 2, 3, 10, 11, 12, 6, 8, 0, 10};
  for (int k = 0; k < 10; ++k) EXPECT_FLOAT_EQ(at(k, 6), cv_rows[k]) << k;
  for (int u = 7; u < 10; ++u) EXPECT_EQ(at(0, u), Undef_value) << u;
  // The complex variable asked for itself gives its real part only.
  gather({cs, cv}, weights);
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[1], 4);
}

TEST_F(PointValues, CompanionWithoutItsComplexVariable) {
  const int cs = add_file_var("cs", SCALAR, PER_NODE);   // registered, not stored on the part
  const int mod = companion(cs, SCALAR, PER_NODE, 2, [](int, int) { return 0.5f; });
  gather({mod}, weights);
  // The row count follows from the kind of variable and not from what the part holds, so the
  // companion's own value stays in row 2 behind two undefined rows.
  EXPECT_EQ(counts[0], 3);
  EXPECT_EQ(at(0, 0), Undef_value);
  EXPECT_EQ(at(1, 0), Undef_value);
  EXPECT_FLOAT_EQ(at(2, 0), 0.5f);
}

TEST_F(PointValues, UndefinedWeightsAndNodeValues) {
  const int s = add_part_variable(slot, 0, SCALAR, PER_NODE, [](int, int) { return 1.0f; });
  const int e = add_part_variable(slot, 0, SCALAR, PER_ELEM, [](int, int) { return 3.0f; });
  const int holed = add_part_variable(slot, 0, SCALAR, PER_NODE, [](int n, int) { return n == 4 ? Undef_value : 1.0f; });
  const int unheld = add_file_var("unheld", VECTOR, PER_NODE);
  // One undefined weight makes every interpolated value undefined. The element value needs no
  // weights and comes through.
  double degenerate[5] = {0, Undef_value, 0, 0, 0};
  gather({s, e}, degenerate);
  EXPECT_EQ(at(0, 0), Undef_value);
  EXPECT_FLOAT_EQ(at(0, 1), 3.0f);
  // All weight lies on node 1, whose value is 1, while the undefined node 4 has weight 0.
  double w[5] = {0, 1, 0, 0, 0};
  gather({holed, unheld}, w);
  EXPECT_EQ(at(0, 0), Undef_value) << "an undefined node counts even at weight 0";
  EXPECT_EQ(counts[1], 4);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(at(k, 1), Undef_value);
  // A changed undefined value: a constant field still interpolates to itself.
  const float saved = Undef_value;
  // The weights below add up to 1, the very value that now means undefined. The gatherer must not
  // take that sum for a missing value.
  Undef_value = 1.0f;
  const int c = add_part_variable(slot, 0, SCALAR, PER_NODE, [](int, int) { return 7.0f; });
  double inside[5] = {0, 0.1, 0.2, 0.3, 0.4};
  gather({c}, inside);
  EXPECT_NEAR(at(0, 0), 7.0f, 1e-5f);
  // Undef_value is global and SetUp does not assign it, so it is put back here. The check above is
  // an EXPECT, which lets the test run on to this line even when it fails.
  Undef_value = saved;
}

TEST_F(PointValues, NodeAndElementGatherers) {
  const int s = add_part_variable(slot, 0, SCALAR, PER_NODE, [](int n, int) { return 10.0f * n; });
  const int e = add_part_variable(slot, 0, VECTOR, PER_ELEM, [](int, int c) { return c == 2 ? 2.0f : 0.0f; });
  const int vars[2] = {s, e};
  // Node numbers start at 1, so node 3 gives 10 * 3 = 30; the element index in the call further
  // down starts at 0.
  get_node_var_vals(slot, 3, 2, vars, counts, values);
  EXPECT_EQ(counts[0], 1);
  EXPECT_FLOAT_EQ(at(0, 0), 30.0f);
  EXPECT_EQ(counts[1], 1) << "an element variable at a node";
  EXPECT_EQ(at(0, 1), Undef_value);
  get_elem_var_vals(slot, 0, Qua04, 2, vars, counts, values);
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(at(0, 0), Undef_value);
  EXPECT_EQ(counts[1], 4);
  // The element vector is (0, 0, 2), so its third component and its magnitude are both 2.
  EXPECT_FLOAT_EQ(at(2, 1), 2.0f);
  EXPECT_FLOAT_EQ(at(3, 1), 2.0f);
  // A slot without a part leaves everything as it was.
  counts[0] = -5;
  get_node_var_vals(4000, 1, 1, vars, counts, values);
  EXPECT_EQ(counts[0], -5);
}

TEST_F(PointValues, VolumePartsFirstInTheirOrder) {
  for (int c = 2; c <= 5; ++c) ASSERT_GE(make_element_part(c, Qua04, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}), 0);
  // Value 0 puts a part in the leading group, and 1 and 2 count alike. Slots 2 and 4 move ahead
  // and 0, 1, 3 follow, each group in its old order.
  Parts[1]->twod = 1;
  Parts[2]->twod = 0;
  Parts[3]->twod = 2;
  Parts[4]->twod = 0;
  Parts[0]->twod = 1;
  int list[5] = {0, 1, 2, 3, 4};
  put_3D_parts_first(5, list);
  EXPECT_EQ(std::vector<int>(list, list + 5), (std::vector<int>{2, 4, 0, 1, 3}));
}

TEST_F(PointValues, MeasuredParticleById) {
  Parts[slot]->part_kind = 12;
  // One entry more than there are nodes, since both arrays are used from index 1.
  ASSERT_EQ(inpart_alloc(slot, NODEID, 0, Parts[slot]->nnode + 1, 1, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, FNODE_MAP, 0, Parts[slot]->nnode + 1, 1, 1), 1);
  const int ids[5] = {0, 7, 9, 7, 11};
  // Node 3 has no file node. The lookup of id 7 stops at node 1 and never meets it, until node 3
  // gets an id of its own below.
  const int map[5] = {0, 20, 21, -1, 23};
  for (int n = 1; n <= 4; ++n) Parts[slot]->nodeid[n] = ids[n], Parts[slot]->fnode_map[n] = map[n];
  int node = 0, file = 0;
  EXPECT_EQ(meas_id_to_node(7, &node, &file), 1);
  EXPECT_EQ(node, 1) << "the lower node of an id two nodes carry";
  EXPECT_EQ(file, 20);
  EXPECT_EQ(meas_id_to_node(11, &node, &file), 1);
  EXPECT_EQ(file, 23);
  EXPECT_EQ(meas_id_to_node(5, &node, &file), 0);
  EXPECT_EQ(node, -1);
  EXPECT_EQ(file, -1);
  Parts[slot]->nodeid[3] = 13;
  // The id is found but its file node is -1, so the result is 0 although node is set to 3. An id
  // that is not found sets both outputs to -1.
  EXPECT_EQ(meas_id_to_node(13, &node, &file), 0);
  EXPECT_EQ(node, 3);
}
