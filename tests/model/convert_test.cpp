// Node and element conversion of values: exactness on a generated hexa grid with a linear field,
// the unweighted means on small parts, n-sided and collapsed rows, the propagation of undefined
// values, untouched tensor components and the shared forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/convert.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "support/hexgrid.h"
#include "support/partfixture.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

// Written into tensor components 6 to 8 before a conversion, so a stray write there shows. The
// field cannot reach it: 3f peaks at 3 * (4 + 3 + 5) = 36 on the larger grid.
constexpr float SENTINEL = 77.0f;

// The helpers hand out raw pointers into a part's storage for a variable. inpvar_alloc has to have
// made the wanted location first, because storage() is null for a variable without values on the
// part and the other two helpers dereference it.
class Convert : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_part_store();
    reset_var_table();
    // The tests compare results with Undef_value by exact equality, and it is a global, so it is
    // set again before each test.
    set_undef_value(DEFAULT_UNDEF_VALUE);
  }
  void TearDown() override {
    reset_part_store();
    reset_var_table();
  }
  static PVAR* storage(int slot, int v) { return Parts[slot]->va[v]; }
  // Node numbers start at 1 and index the array directly, so the values of a vector at node 5
  // begin at float 15.
  static float* node_value(int slot, int v, int n) {
    return storage(slot, v)->rn->v + static_cast<size_t>(n) * var_type_floats(Vars[v]->type);
  }
  // Element rows count from 0 within their type, unlike nodes, and each row is reached through its
  // own pointer.
  static float* elem_value(int slot, int v, int t, int e) { return storage(slot, v)->re->e[t][e]; }
};

// The mean of a linear field over points placed symmetrically about a centre is the value at that
// centre. With coordinates in whole and half units the sums are exact in float, which lets the
// grid tests compare with ASSERT_EQ.
float lin(float x, float y, float z) { return x + y + z; }

// Fills the components of a value of `type` from f: vector (f, 2f, -f); tensor's symmetric
// positions (f, 2f, 3f, x, y, z) and the other three left as they are.
void fill_value(float* out, int type, float x, float y, float z) {
  float f = lin(x, y, z);
  out[0] = f;
  if (type == VECTOR || type == TENSOR) {
    out[1] = 2 * f;
    out[2] = type == VECTOR ? -f : 3 * f;
  }
  if (type == TENSOR) {
    // The coordinates are linear fields too, so these three components average exactly just as f
    // does.
    out[3] = x;
    out[4] = y;
    out[5] = z;
  }
}

// Cells hold the field at their centres, and the eight centres around an interior node average to
// the value at the node. Around node (1, 1, 1) they lie at 0.5 and 1.5 on each axis, giving a mean
// of 1 per axis and f = 3.
TEST_F(Convert, HexGridElementsToNodesIsExactAtInteriorNodes) {
  const int nx = 4, ny = 3, nz = 5;
  for (int type : {SCALAR, VECTOR, TENSOR}) {
    SCOPED_TRACE(type);
    // SetUp runs once for the whole test, while this loop builds part 1 again for each type, so
    // the stores are emptied here as well.
    reset_part_store();
    reset_var_table();
    int src = add_file_var("cell_f", type, PER_ELEM);
    int dst = add_file_var("node_f", type, PER_NODE);
    int slot = make_hex_grid_part(1, nx, ny, nz);
    ASSERT_GE(slot, 0);
    ASSERT_EQ(inpvar_alloc(slot, 0, src, PER_ELEM, 1), 1);
    ASSERT_EQ(inpvar_alloc(slot, 0, dst, PER_NODE, 1), 1);
    // The running index goes with i fastest, then j, then k. It has to follow the order in which
    // the grid part numbers its cells, or values land on the wrong cells.
    int e = 0;
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) fill_value(elem_value(slot, src, Hex08, e++), type, i + 0.5f, j + 0.5f, k + 0.5f);
    int nf = var_type_floats(type);
    // The loop over components is empty for scalars and vectors; a tensor has nine floats, of
    // which the conversion averages the first six.
    for (int n = 1; n <= Parts[slot]->nnode; ++n)
      for (int c = 6; c < nf; ++c) node_value(slot, dst, n)[c] = SENTINEL;

    ASSERT_EQ(pvar_nodal_from_elems_values(slot, src, dst), 1);
    EXPECT_EQ(storage(slot, dst)->defined, 1);
    // Each grid node touches at least one cell, so no node is left without a mean.
    EXPECT_EQ(storage(slot, dst)->undef, 0);
    for (int k = 0; k <= nz; ++k)
      for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
          const float* got = node_value(slot, dst, hex_grid_node(nx, ny, i, j, k));
          // This check stands before the boundary test below, so it covers the outer nodes as
          // well.
          for (int c = 6; c < nf; ++c) ASSERT_EQ(got[c], SENTINEL) << "components 6..8 are not written";
          // A boundary node has cells on one side only, which shifts its mean off the nodal value:
          // at i = 0 the x part averages to 0.5, not 0.
          if (i == 0 || j == 0 || k == 0 || i == nx || j == ny || k == nz) continue;
          float want[9];
          fill_value(want, type, i, j, k);
          // Tensors are compared up to component 5, because fill_value leaves want[6] to want[8]
          // unset.
          for (int c = 0; c < (type == TENSOR ? 6 : nf); ++c) ASSERT_EQ(got[c], want[c]) << i << j << k << " c" << c;
        }
    // A corner node has one element: its value.
    float corner[9];
    // Node 1 is the grid origin and belongs to cell 0 alone, so it takes the value at that cell's
    // centre, f = 1.5.
    fill_value(corner, type, 0.5f, 0.5f, 0.5f);
    EXPECT_EQ(node_value(slot, dst, 1)[0], corner[0]);
  }
}

// Here no cell needs leaving out, since each hexa has all eight corners. For the cell at the
// origin f is 0, 1, 1, 1, 2, 2, 2, 3 at the corners, and 12 / 8 = 1.5 is the value at its
// centroid.
TEST_F(Convert, HexGridNodesToElementsIsExactAtCentroids) {
  const int nx = 5, ny = 2, nz = 3;
  for (int type : {SCALAR, VECTOR, TENSOR}) {
    SCOPED_TRACE(type);
    reset_part_store();
    reset_var_table();
    int src = add_file_var("node_f", type, PER_NODE);
    int dst = add_file_var("cell_f", type, PER_ELEM);
    int slot = make_hex_grid_part(1, nx, ny, nz);
    ASSERT_EQ(inpvar_alloc(slot, 0, src, PER_NODE, 1), 1);
    ASSERT_EQ(inpvar_alloc(slot, 0, dst, PER_ELEM, 1), 1);
    const PART* p = Parts[slot];
    for (int n = 1; n <= p->nnode; ++n) {
      // Coordinates are indexed by node number like the values, so the source is right whatever
      // order the grid numbers its nodes in.
      fill_value(node_value(slot, src, n), type, p->coords[0][n], p->coords[1][n], p->coords[2][n]);
      // The source holds -1 where the destination holds the sentinel, so averaging or copying
      // these components would change the 77 checked below.
      for (int c = 6; c < var_type_floats(type); ++c) node_value(slot, src, n)[c] = -1.0f;
    }
    int nf = var_type_floats(type);
    for (int e = 0; e < p->ne[Hex08]; ++e)
      for (int c = 6; c < nf; ++c) elem_value(slot, dst, Hex08, e)[c] = SENTINEL;

    ASSERT_EQ(pvar_elems_from_nodes_values(slot, dst, src), 1);
    int e = 0;
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i, ++e) {
          float want[9];
          fill_value(want, type, i + 0.5f, j + 0.5f, k + 0.5f);
          const float* got = elem_value(slot, dst, Hex08, e);
          for (int c = 0; c < (type == TENSOR ? 6 : nf); ++c) ASSERT_EQ(got[c], want[c]) << e << " c" << c;
          for (int c = 6; c < nf; ++c) ASSERT_EQ(got[c], SENTINEL);
        }
    EXPECT_EQ(storage(slot, dst)->defined, 1);
  }
}

// The shared form puts node values beside the element values of the same variable, so the storage
// then has both locations and is flagged as averaged. Each node takes the plain mean of its
// elements: node 5 gets (1 + 2 + 3 + 4) / 4 = 2.5, node 2 gets (1 + 2) / 2 = 1.5, and corners 1
// and 9 copy their one element.
TEST_F(Convert, UnweightedMeansOnSmallParts) {
  // Four quad4 around node 5 of a 3 x 3 node patch.
  int v = add_file_var("q", SCALAR, PER_ELEM);
  int slot = make_elem_part(1, 9, Qua04, {{1, 2, 5, 4}, {2, 3, 6, 5}, {4, 5, 8, 7}, {5, 6, 9, 8}});
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_ELEM, 1), 1);
  for (int e = 0; e < 4; ++e) elem_value(slot, v, Qua04, e)[0] = static_cast<float>(e + 1);
  ASSERT_EQ(pvar_ave_nodes_from_shared_elems(slot, v), 1);
  EXPECT_TRUE(pvar_averaged(storage(slot, v)));
  EXPECT_EQ(pvar_vloc(storage(slot, v)), PER_ELEM | PER_NODE);
  EXPECT_EQ(node_value(slot, v, 5)[0], 2.5f);
  EXPECT_EQ(node_value(slot, v, 1)[0], 1.0f);
  EXPECT_EQ(node_value(slot, v, 9)[0], 4.0f);
  EXPECT_EQ(node_value(slot, v, 2)[0], 1.5f);
  EXPECT_EQ(storage(slot, v)->step, -1.0f);
  // New values loaded into the storage clear the averaged flag.
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_ELEM, 0), 1);
  EXPECT_FALSE(pvar_averaged(storage(slot, v)));

  // A tria6 element reaches its mid-side nodes; its value from nodes is the mean of all six.
  reset_part_store();
  reset_var_table();
  int t = add_file_var("t6", SCALAR, PER_NODE);
  slot = make_elem_part(2, 6, Tri06, {{1, 2, 3, 4, 5, 6}});
  ASSERT_EQ(inpvar_alloc(slot, 0, t, PER_NODE, 1), 1);
  for (int n = 1; n <= 6; ++n) node_value(slot, t, n)[0] = static_cast<float>(n);
  ASSERT_EQ(pvar_ave_elems_from_shared_nodes(slot, t), 1);
  // Mid-side nodes weigh the same as corners: 21 / 6 = 3.5, where the three corners alone would
  // give 2.
  EXPECT_EQ(elem_value(slot, t, Tri06, 0)[0], 3.5f);
  EXPECT_TRUE(pvar_averaged(storage(slot, t)));
  int w = add_file_var("t6e", SCALAR, PER_ELEM);
  int wn = add_file_var("t6n", SCALAR, PER_NODE);
  ASSERT_EQ(inpvar_alloc(slot, 0, w, PER_ELEM, 1), 1);
  ASSERT_EQ(inpvar_alloc(slot, 0, wn, PER_NODE, 1), 1);
  elem_value(slot, w, Tri06, 0)[0] = 9.0f;
  ASSERT_EQ(pvar_nodal_from_elems_values(slot, w, wn), 1);
  // The form with separate source and destination variables must reach the mid-side nodes 4 to 6
  // as well as the corners.
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(node_value(slot, wn, n)[0], 9.0f) << n;
}

TEST_F(Convert, CollapsedAndNsidedRows) {
  // Node 3 appears twice in the first row: that element weighs twice there.
  int v = add_file_var("c", SCALAR, PER_ELEM);
  int slot = make_elem_part(1, 6, Qua04, {{1, 2, 3, 3}, {3, 4, 5, 6}});
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_ELEM, 1), 1);
  elem_value(slot, v, Qua04, 0)[0] = 6.0f;
  elem_value(slot, v, Qua04, 1)[0] = 3.0f;
  ASSERT_EQ(pvar_ave_nodes_from_shared_elems(slot, v), 1);
  // The collapsed row adds its 6 twice and is counted twice: (6 + 6 + 3) / 3 = 5. Counting it once
  // would give 4.5.
  EXPECT_EQ(node_value(slot, v, 3)[0], 5.0f);

  // An n-sided element gives nothing to its nodes; a node only it reaches has no mean.
  reset_part_store();
  reset_var_table();
  int ns = add_file_var("ns", SCALAR, PER_ELEM);
  // An n-sided row begins with its node count, here 5, followed by that many node numbers. Nodes 6
  // and 7 belong to no element.
  slot = make_elem_part(2, 7, Nsided, {{5, 1, 2, 3, 4, 5}});
  ASSERT_EQ(inpvar_alloc(slot, 0, ns, PER_ELEM, 1), 1);
  elem_value(slot, ns, Nsided, 0)[0] = 8.0f;
  ASSERT_EQ(pvar_ave_nodes_from_shared_elems(slot, ns), 1);
  // Nodes 1 to 5 are named by the row and still come out undefined, the same as the unused nodes 6
  // and 7.
  for (int n = 1; n <= 7; ++n) EXPECT_EQ(node_value(slot, ns, n)[0], Undef_value) << n;
  EXPECT_EQ(storage(slot, ns)->undef, 1);
  EXPECT_EQ(Vars[ns]->undef, 1) << "the variable now may hold undefined values";

  int nn = add_file_var("nsn", SCALAR, PER_NODE);
  ASSERT_EQ(inpvar_alloc(slot, 0, nn, PER_NODE, 1), 1);
  for (int n = 1; n <= 7; ++n) node_value(slot, nn, n)[0] = 10.0f * n;
  ASSERT_EQ(pvar_ave_elems_from_shared_nodes(slot, nn), 1);
  // 150 / 5 = 30. Taking the leading count for a node number would add node 5 again and give 200 /
  // 6, and averaging all seven nodes would give 40.
  EXPECT_EQ(elem_value(slot, nn, Nsided, 0)[0], 30.0f) << "mean of the five nodes the row lists";
}

// Three quad4 in a strip: nodes 1-4 along the bottom, 5-8 along the top; node 9 is used by no
// element.
const std::vector<std::vector<int>> STRIP = {{1, 2, 6, 5}, {2, 3, 7, 6}, {3, 4, 8, 7}};
// The tables carry this marker and the loops swap it for Undef_value, so the expected results do
// not depend on the number in use. It is compared with ==, which holds because both sides come
// from the same constant.
constexpr float U = 1e30f;   // stands for "undefined" in the tables below

// An undefined element is left out of both the sum and the count, and a node becomes undefined
// only when no defined element reaches it. With the middle element undefined, node 2 takes 1 from
// the first element and node 3 takes 3 from the last.
TEST_F(Convert, UndefinedPropagationElementsToNodes) {
  struct Case {
    const char* name;
    bool src_flag;
    float elems[3];
    float nodes[9];
    int dst_undef;
  } const cases[] = {
      {"all defined, flag set", true, {1, 2, 3}, {1, 1.5f, 2.5f, 3, 1, 1.5f, 2.5f, 3, U}, 1},
      {"first undefined", true, {U, 2, 3}, {U, 2, 2.5f, 3, U, 2, 2.5f, 3, U}, 1},
      {"middle undefined", true, {1, U, 3}, {1, 1, 3, 3, 1, 1, 3, 3, U}, 1},
      {"all undefined", true, {U, U, U}, {U, U, U, U, U, U, U, U, U}, 1},
      {"plain path", false, {1, 2, 3}, {1, 1.5f, 2.5f, 3, 1, 1.5f, 2.5f, 3, U}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_part_store();
    reset_var_table();
    int v = add_file_var("s", VECTOR, PER_ELEM);
    // The flag on the variable says whether the source may hold undefined values, and it must be
    // set before converting. The row with the flag off therefore has defined data only and must
    // give the same means as the first row.
    Vars[v]->undef = c.src_flag;
    int slot = make_elem_part(1, 9, Qua04, STRIP);
    ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_ELEM, 1), 1);
    for (int e = 0; e < 3; ++e) {
      float* val = elem_value(slot, v, Qua04, e);
      float x = c.elems[e] == U ? Undef_value : c.elems[e];
      // The components differ by the factors 1, 10 and -1, so a component averaged into the wrong
      // place would show.
      val[0] = x;
      val[1] = c.elems[e] == U ? Undef_value : 10 * x;
      val[2] = c.elems[e] == U ? Undef_value : -x;
    }
    ASSERT_EQ(pvar_ave_nodes_from_shared_elems(slot, v), 1);
    for (int n = 1; n <= 9; ++n) {
      const float* got = node_value(slot, v, n);
      if (c.nodes[n - 1] == U) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(got[k], Undef_value) << "node " << n;
      } else {
        EXPECT_FLOAT_EQ(got[0], c.nodes[n - 1]) << "node " << n;
        EXPECT_FLOAT_EQ(got[1], 10 * c.nodes[n - 1]) << "node " << n;
        EXPECT_FLOAT_EQ(got[2], -c.nodes[n - 1]) << "node " << n;
      }
    }
    EXPECT_EQ(storage(slot, v)->undef, c.dst_undef) << "node 9 is reached by no element";
  }
}

// This direction is stricter: one undefined node makes the whole element undefined instead of
// being left out. Node 2 belongs to the first two elements, so both are lost, while the third
// still averages 5, 6, 6, 5 to 5.5.
TEST_F(Convert, UndefinedPropagationNodesToElements) {
  struct Case {
    const char* name;
    bool src_flag;
    // Node 8 belongs to the last element alone. Node 9 belongs to none, so making it undefined
    // must leave the element means and the storage flag untouched.
    int undefined_node;   // 0 none
    float elems[3];
    int dst_undef;
  } const cases[] = {
      {"none undefined", true, 0, {3.5f, 4.5f, 5.5f}, 0},
      {"shared node undefined", true, 2, {U, U, 5.5f}, 1},
      {"corner node undefined", true, 8, {3.5f, 4.5f, U}, 1},
      {"unused node undefined", true, 9, {3.5f, 4.5f, 5.5f}, 0},
      {"plain path", false, 0, {3.5f, 4.5f, 5.5f}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_part_store();
    reset_var_table();
    int v = add_file_var("t", TENSOR, PER_NODE);
    Vars[v]->undef = c.src_flag;
    int slot = make_elem_part(1, 9, Qua04, STRIP);
    ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_NODE, 1), 1);
    // Bottom and top rows hold 3, 4, 5, 6 (times k + 1 in component k): element means 3.5, 4.5, 5.5.
    const float vals[9] = {3, 4, 5, 6, 3, 4, 5, 6, 0};
    for (int n = 1; n <= 9; ++n) {
      float* t = node_value(slot, v, n);
      for (int k = 0; k < 6; ++k) t[k] = (k + 1) * vals[n - 1];
      for (int k = 6; k < 9; ++k) t[k] = -5.0f;
      // Component 0 alone is made undefined, yet all six averaged components of the elements using
      // this node must come out undefined.
      if (n == c.undefined_node) t[0] = Undef_value;
    }
    ASSERT_EQ(pvar_ave_elems_from_shared_nodes(slot, v), 1);
    for (int e = 0; e < 3; ++e) {
      const float* got = elem_value(slot, v, Qua04, e);
      if (c.elems[e] == U) {
        for (int k = 0; k < 6; ++k) EXPECT_EQ(got[k], Undef_value) << "element " << e << " c" << k;
      } else {
        for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(got[k], (k + 1) * c.elems[e]) << "element " << e << " c" << k;
      }
      // The conversion allocates these element rows itself. They must still read 0 here, not the
      // -5 held at the nodes.
      for (int k = 6; k < 9; ++k) EXPECT_EQ(got[k], 0.0f) << "components 6..8 are not written";
    }
    EXPECT_EQ(storage(slot, v)->undef, c.dst_undef);
  }
}

// A shared form reads and writes one variable, so its source location must already be there.
// Variable n has node values and no element values, and e has no storage at all; each call must
// return -1, set the condition error and name the missing location.
TEST_F(Convert, SharedFormsNeedTheSourceLocation) {
  int e = add_file_var("e", SCALAR, PER_ELEM);
  int n = add_file_var("n", SCALAR, PER_NODE);
  int slot = make_elem_part(1, 4, Tet04, {{1, 2, 3, 4}});
  ASSERT_EQ(inpvar_alloc(slot, 0, n, PER_NODE, 1), 1);
  struct Case {
    int v;
    bool to_nodes;
    const char* detail;
  } const cases[] = {
      {n, true, "No part variable per element to average"},
      {e, false, "No part variable per node to average"},
      {e, true, "No part variable per element to average"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    // Cleared in each round, since a code left by the previous case would satisfy the check below.
    Cx_err = 0;
    testing::internal::CaptureStderr();
    int rc = c.to_nodes ? pvar_ave_nodes_from_shared_elems(slot, c.v) : pvar_ave_elems_from_shared_nodes(slot, c.v);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(Cx_err, CXE_CONDITION);
    EXPECT_NE(err.find(c.detail), std::string::npos) << err;
  }
  EXPECT_EQ(pvar_vloc(storage(slot, n)), PER_NODE) << "nothing was allocated";
  // A refused call must not leave an empty destination behind, so the source has to be checked
  // before anything is allocated.
  EXPECT_EQ(storage(slot, e), nullptr);

  // Constants and unknown slots are refused, not converted.
  testing::internal::CaptureStderr();
  EXPECT_EQ(pvar_nodal_from_elems_values(slot, 280, n), -1);
  EXPECT_EQ(pvar_elems_from_nodes_values(999, e, n), -1);
  // Ends the capture and drops the text, as only the return codes matter for these two calls.
  testing::internal::GetCapturedStderr();
}

TEST_F(Convert, ConnectivityNamingNoNodeIsSkipped) {
  int v = add_file_var("b", SCALAR, PER_ELEM);
  int slot = make_elem_part(1, 3, Tri03, {{1, 2, 3}, {2, 3, 40}});
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_ELEM, 1), 1);
  elem_value(slot, v, Tri03, 0)[0] = 2.0f;
  elem_value(slot, v, Tri03, 1)[0] = 4.0f;
  ASSERT_EQ(pvar_ave_nodes_from_shared_elems(slot, v), 1);
  EXPECT_EQ(node_value(slot, v, 1)[0], 2.0f);
  // Only the bad entry 40 is passed over. The second element still counts at its valid nodes, so
  // node 2 gets (2 + 4) / 2 = 3.
  EXPECT_EQ(node_value(slot, v, 2)[0], 3.0f);

  int w = add_file_var("bn", SCALAR, PER_NODE);
  ASSERT_EQ(inpvar_alloc(slot, 0, w, PER_NODE, 1), 1);
  for (int n = 1; n <= 3; ++n) node_value(slot, w, n)[0] = 1.0f;
  ASSERT_EQ(pvar_ave_elems_from_shared_nodes(slot, w), 1);
  EXPECT_EQ(elem_value(slot, w, Tri03, 0)[0], 1.0f);
  EXPECT_EQ(elem_value(slot, w, Tri03, 1)[0], Undef_value) << "a row outside the part has no mean";
}

TEST_F(Convert, HiddenStructuredCellIsSkippedBothWays) {
  // A block of 3 x 2 x 2 nodes: two hexa cells along i; the second is hidden.
  int v = add_file_var("blk", SCALAR, PER_ELEM);
  int slot = add_test_part(1, 12);
  ASSERT_GE(slot, 0);
  PART* p = Parts[slot];
  ASSERT_EQ(setup_ijk(slot, 0, 2, 1, 0, 1, 1, 0, 1, 1, 0), 1);
  // The part is turned into a structured one by hand, without connectivity rows. The cell counts
  // must be in place before the element storage is allocated, so that it gets two rows.
  p->structure = 2;
  p->cell_type = Hex08;
  p->ncells = 2;
  p->ne[Hex08] = 2;
  // One entry more than there are nodes, as node numbers start at 1. Cell words are kept in the
  // same array, with cells counted from 0.
  ASSERT_EQ(inpart_alloc(slot, IBLANKING, 0, p->nnode + 1, 0, 1), 1);
  for (int n = 0; n <= p->nnode; ++n) p->iblank[n].value = 1;
  set_cell_word(p->iblank, 0, CELL_PLAIN, 0);
  set_cell_word(p->iblank, 1, CELL_HIDDEN, 0);
  int nodes[8];
  ASSERT_EQ(structured_cell_nodes(slot, Hex08, 0, nodes, 0), 1);
  // Confirms the setup: the node lookup refuses the hidden cell, which is how the conversions can
  // tell it apart.
  ASSERT_EQ(structured_cell_nodes(slot, Hex08, 1, nodes, 0), -1);

  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_ELEM, 1), 1);
  elem_value(slot, v, Hex08, 0)[0] = 2.0f;
  elem_value(slot, v, Hex08, 1)[0] = 4.0f;
  ASSERT_EQ(pvar_ave_nodes_from_shared_elems(slot, v), 1);
  for (int n = 1; n <= 12; ++n) {
    int i = 0, j = 0, k = 0;
    ASSERT_EQ(part_node_to_ijk(slot, n, &i, &j, &k), 1);
    // Nodes at i = 2 touch both cells but take 2 from the visible one, not the mean 3. Nodes at i
    // = 3 touch just the hidden cell and so have no mean.
    EXPECT_EQ(node_value(slot, v, n)[0], i < 3 ? 2.0f : Undef_value) << "node " << n << " i (from 1) " << i;
  }

  int w = add_file_var("blkn", SCALAR, PER_NODE);
  ASSERT_EQ(inpvar_alloc(slot, 0, w, PER_NODE, 1), 1);
  for (int n = 1; n <= 12; ++n) node_value(slot, w, n)[0] = 6.0f;
  // The same variable serves as source and destination, so this call adds element values beside
  // the node values, which must survive it.
  ASSERT_EQ(inpvar_alloc(slot, 0, w, PER_ELEM, 1), 1);
  elem_value(slot, w, Hex08, 1)[0] = 9.0f;
  ASSERT_EQ(pvar_elems_from_nodes_values(slot, w, w), 1);
  EXPECT_EQ(elem_value(slot, w, Hex08, 0)[0], 6.0f);
  // This differs from an unstructured row that names a node outside the part, whose element value
  // is set to undefined.
  EXPECT_EQ(elem_value(slot, w, Hex08, 1)[0], 9.0f) << "a hidden cell keeps its element value";
}

TEST_F(Convert, PlainFormsRefuseStorageThatDoesNotFit) {
  int se = add_file_var("se", SCALAR, PER_ELEM);
  int sn = add_file_var("sn", SCALAR, PER_NODE);
  int vn = add_file_var("vn", VECTOR, PER_NODE);
  int slot = make_elem_part(1, 4, Tet04, {{1, 2, 3, 4}});
  ASSERT_EQ(inpvar_alloc(slot, 0, se, PER_ELEM, 1), 1);
  for (int v : {sn, vn}) ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_NODE, 1), 1);
  // Succeeds at the true sizes first, so each refusal below comes from the one thing its case
  // changes.
  ASSERT_EQ(pvar_nodal_from_elems_values(slot, se, sn), 1);

  struct Case {
    const char* name;
    int nnode;   // the part's counts at conversion time, grown behind the storage's back
    int ntet;
    int elem_var, node_var;
    bool to_nodes;
    const char* detail;
  } const cases[] = {
      {"vector storage for a scalar source", 4, 1, se, vn, true, "Variable type mis-match"},
      {"more nodes than the destination holds", 9, 1, se, sn, true, "No part variable per element to average"},
      {"more elements than the source rows", 4, 3, se, sn, true, "No part variable per element to average"},
      {"more nodes than the source holds", 9, 1, se, sn, false, "No part variable per node to average"},
      {"more elements than the destination rows", 4, 3, se, sn, false, "No part variable per node to average"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both counts are set in each round, so a count grown by one case does not carry over into the
    // next.
    Parts[slot]->nnode = c.nnode;
    Parts[slot]->ne[Tet04] = c.ntet;
    testing::internal::CaptureStderr();
    int rc = c.to_nodes ? pvar_nodal_from_elems_values(slot, c.elem_var, c.node_var)
                        : pvar_elems_from_nodes_values(slot, c.elem_var, c.node_var);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -1);
    EXPECT_NE(err.find(c.detail), std::string::npos) << err;
  }
  // Puts back the counts the storage was made with before TearDown empties the part store.
  Parts[slot]->nnode = 4;
  Parts[slot]->ne[Tet04] = 1;
}

}  // namespace
