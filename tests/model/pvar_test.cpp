// Per-part variable storage: grow-only allocation against the recorded capacities, the
// per-element and per-element-node shapes, failed growth, release, the field variable and the
// existence tests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "support/hexgrid.h"
#include "support/linkpair.h"
#include "model/activetime.h"
#include "support/partfixture.h"
#include "support/tsetfixture.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

// Each test starts with empty part, variable and time stores, so the variable index handed out
// first and the slot of the first part are predictable. Several tests rely on that, for example by
// expecting the first part in slot 0.
class PartVars : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_part_store();
    reset_var_table();
    reset_time_state();
  }
  void TearDown() override {
    reset_part_store();
    reset_var_table();
  }
  // Runs call with stderr captured, stores its result through rc and returns the captured text, so
  // a test can check both the return code and the message. The call has to run between the two
  // capture functions, otherwise its report would reach the console and the returned string would
  // miss it.
  static std::string quiet(auto&& call, int* rc) {
    testing::internal::CaptureStderr();
    *rc = call();
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(PartVars, PerNodeStorageGrowsWithThePartAndKeepsItsValues) {
  int v = add_file_var("pressure", SCALAR, PER_NODE);
  int slot = add_test_part(1, 10);
  ASSERT_GE(slot, 0);
  // The arguments are part slot, skin flag, variable, location and zero flag. Node entries are
  // numbered from 1, so 10 nodes need 11 entries and entry 0 is spare.
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_NODE, 0), 1);
  PVAR* pv = Parts[slot]->va[v];
  ASSERT_NE(pv, nullptr);
  EXPECT_EQ(Palloc[slot]->num_nodes_va[v], 11);
  EXPECT_EQ(pv->vindx, v);
  EXPECT_EQ(pv->step, -1.0f);
  EXPECT_EQ(pvar_vloc(pv), PER_NODE);
  float* values = pv->rn->v;
  for (int n = 1; n <= 10; ++n) values[n] = static_cast<float>(n);

  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_NODE, 1), 1);
  EXPECT_EQ(pv->rn->v, values) << "a request that fits reallocates nothing";
  for (int n = 0; n <= 10; ++n) EXPECT_EQ(values[n], 0.0f) << "the zero flag clears all 11 entries";

  // The zero flag has just wiped the array, so it is filled again to give the growth below
  // something to preserve.
  for (int n = 1; n <= 10; ++n) values[n] = static_cast<float>(n);
  Parts[slot]->nnode = 20;
  // Growing from 11 to 21 entries may move the array, so from here on the values are read through
  // pv->rn->v. The pointer saved in values may be stale.
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_NODE, 0), 1);
  EXPECT_EQ(Palloc[slot]->num_nodes_va[v], 21);
  for (int n = 1; n <= 10; ++n) EXPECT_EQ(pv->rn->v[n], static_cast<float>(n));
  for (int n = 11; n <= 20; ++n) EXPECT_EQ(pv->rn->v[n], 0.0f);

  // Shrinking keeps the larger array and its capacity.
  Parts[slot]->nnode = 5;
  // Five nodes need 6 entries and 21 are held, so nothing is reallocated. Entry 10 lies beyond the
  // part's present nodes and must still hold its old value.
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_NODE, 0), 1);
  EXPECT_EQ(Palloc[slot]->num_nodes_va[v], 21);
  EXPECT_EQ(pv->rn->v[10], 10.0f);
}

// The capacity is nodes plus one even when no array is made, so a recorded 1 does not prove that
// an array exists. Code that trusts the number alone would write through a null rn.
TEST_F(PartVars, PartWithoutNodesGetsNoArrayButACapacityOfOne) {
  int v = add_file_var("t", VECTOR, PER_NODE);
  int slot = add_test_part(2, 0);
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_NODE, 0), 1);
  EXPECT_EQ(Parts[slot]->va[v]->rn, nullptr);
  EXPECT_EQ(Palloc[slot]->num_nodes_va[v], 1);
  Parts[slot]->nnode = 4;
  // Once the part has nodes, the same request must create the array although a record and a
  // capacity already exist.
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_NODE, 0), 1);
  ASSERT_NE(Parts[slot]->va[v]->rn, nullptr);
  EXPECT_EQ(Palloc[slot]->num_nodes_va[v], 5);
  for (int k = 0; k < 15; ++k) Parts[slot]->va[v]->rn->v[k] = 1.0f;   // 5 vector entries
}

TEST_F(PartVars, PerElementAndPerElementNodeShapes) {
  // Expected shape of the storage for one element type. Per-element-node rows have one column more
  // than the element has nodes, since those are also counted from 1: Tri03 gives 3 + 1 = 4.
  // Per-element rows have a single column.
  struct Case {
    int type;
    int location;
    int rows;
    int cols;
  } const cases[] = {
      {Tri03, PER_ENOD, 5, 4},  {Tri03, PER_ELEM, 5, 1},  {Hex08, PER_ENOD, 3, 9},  {Qua08, PER_ENOD, 2, 9},
      {Tet10, PER_ENOD, 4, 11}, {Hex20, PER_ELEM, 6, 1},  {Nsided, PER_ENOD, 2, 14}, {Point, PER_ENOD, 7, 2},
  };
  for (int vt : {SCALAR, VECTOR, TENSOR}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(vt) + " type " + std::to_string(c.type) + " loc " + std::to_string(c.location));
      // Both stores are emptied for every combination, so the same part number and variable name
      // can be used again and no capacity from the previous case hides a wrong one.
      reset_part_store();
      reset_var_table();
      int v = add_file_var("e", vt, c.location);
      // Each element lists just node 1. The shape depends on the element count and type, not on
      // the connectivity, so the contents do not matter here.
      int slot = make_elem_part(3, 30, c.type, std::vector<std::vector<int>>(c.rows, std::vector<int>{1}));
      ASSERT_GE(slot, 0);
      ASSERT_EQ(inpvar_alloc(slot, 0, v, c.location, 0), 1);
      const PVAR* pv = Parts[slot]->va[v];
      ASSERT_NE(pv->re, nullptr);
      float** rows = pv->re->e[c.type];
      ASSERT_NE(rows, nullptr);
      EXPECT_EQ(Palloc[slot]->num_elems_va[c.type][v], c.rows);
      EXPECT_EQ(Palloc[slot]->num_enods_va[c.type][v], c.cols);
      int nf = var_type_floats(vt);
      // The distance is counted in floats. A Tri03 per-element-node vector has 4 columns of 3
      // floats, so neighbouring rows start 12 floats apart.
      for (int r = 1; r < c.rows; ++r) EXPECT_EQ(rows[r] - rows[r - 1], c.cols * nf) << "rows lie in one block";
      for (int r = 0; r < c.rows; ++r)
        for (int k = 0; k < c.cols * nf; ++k) rows[r][k] = 1.0f;   // every cell is writable
      // Types the part has none of get no rows, but their columns are recorded.
      int other = c.type == Tri03 ? Qua04 : Tri03;
      EXPECT_EQ(pv->re->e[other], nullptr);
      EXPECT_EQ(Palloc[slot]->num_elems_va[other][v], 0);
      // Recording columns for absent types means a column capacity says nothing about rows; only
      // num_elems_va tells whether there are any.
      EXPECT_EQ(Palloc[slot]->num_enods_va[other][v], c.location == PER_ENOD ? Conmany[other] + 1 : 1);
      int loc = 0;
      // The location comes back even when the answer is 0, so a caller must test the return value
      // and not infer existence from loc.
      EXPECT_EQ(var_and_pvar_exists(Parts[slot], v, &loc), c.location == PER_ELEM ? 1 : 0)
          << "per-element-node storage does not answer as per-element";
      EXPECT_EQ(loc, c.location);
    }
  }
}

TEST_F(PartVars, GrowingRowsKeepsOldCellsInPlace) {
  float** rows = nullptr;
  // After the row array come the wanted rows, the rows held, the wanted columns, the columns held
  // and the zero flag. The caller has to pass the held sizes truthfully, because the old cells are
  // found from them.
  ASSERT_EQ(alloc_sca_per_elem(&rows, 3, 0, 1, 0, 0), 1);
  for (int r = 0; r < 3; ++r) rows[r][0] = 10.0f + r;
  // Widening from 1 to 4 columns changes the row stride, so old cells cannot simply stay at their
  // flat offsets: the value of row 2 moves from offset 2 to offset 8. Cells outside the old 3 by 1
  // area must read zero.
  ASSERT_EQ(alloc_sca_per_elem(&rows, 5, 3, 4, 1, 0), 1);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(rows[r][c], (r < 3 && c == 0) ? 10.0f + r : 0.0f) << r << "," << c;
  // A request for 2 by 1 fits in the held 5 by 4, so the shape stays. The zero flag clears the
  // whole held area, not just the part asked for.
  ASSERT_EQ(alloc_sca_per_elem(&rows, 2, 5, 1, 4, 1), 1);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(rows[r][c], 0.0f);

  float** vrows = nullptr;
  ASSERT_EQ(alloc_vec_per_elem(&vrows, 2, 0, 1, 0, 0), 1);
  // With 3 floats per vector, index 2 is the last component of column 0. After the growth index 3
  // is the first component of the new column 1 and has to be zero.
  vrows[1][2] = 7.0f;
  ASSERT_EQ(alloc_vec_per_elem(&vrows, 4, 2, 3, 1, 0), 1);
  EXPECT_EQ(vrows[1][2], 7.0f);
  EXPECT_EQ(vrows[1][3], 0.0f);

  // A failed growth keeps the old rows and values.
  float** kept = rows;
  rows[4][3] = 5.0f;
  // A value of 1 makes the very next counted allocation fail, 2 the one after it, and so on.
  Cx_alloc_fail_after = 1;
  int rc = 0;
  std::string err = quiet([&] { return alloc_sca_per_elem(&rows, 9, 5, 4, 4, 0); }, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_NE(err.find("ReAllocating (*sca)"), std::string::npos) << err;
  EXPECT_NE(err.find("row = 9 col = 4"), std::string::npos) << err;
  EXPECT_EQ(rows, kept);
  EXPECT_EQ(rows[4][3], 5.0f);

  // The two row arrays are handed to a zeroed PVEL so that one release call covers both. The
  // unused element types stay null, and the caller's pointer is cleared as well.
  PVEL* pel = static_cast<PVEL*>(calloc(1, sizeof(PVEL)));
  pel->e[0] = rows;
  pel->e[1] = vrows;
  free_var_per_elem(&pel);
  EXPECT_EQ(pel, nullptr);
}

TEST_F(PartVars, FailedGrowthKeepsStorageAndCapacities) {
  FCPX cpx{};
  // Passing a complex description makes the variable complex in the model section, so its storage
  // has an imaginary side ie next to the real side re.
  int v = vars_merge_file(VECTOR, "cdisp", VORIG_MODEL, PER_ELEM, 1, 1, "f", 0, 0, nullptr, &cpx, 0, 0, 0);
  ASSERT_GT(v, 0);
  int slot = make_elem_part(4, 8, Qua04, {{1, 2, 3, 4}, {5, 6, 7, 8}});
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_ELEM, 0), 1);
  PVAR* pv = Parts[slot]->va[v];
  ASSERT_NE(pv->ie, nullptr);
  // One marker goes into the last row of each side. Both must survive, whichever of the two sides
  // fails to grow.
  pv->re->e[Qua04][1][0] = 3.0f;
  pv->ie->e[Qua04][1][2] = -3.0f;

  // Growing to 6 rows needs four new allocations (two blocks, two row arrays); each fails in turn.
  Parts[slot]->ne[Qua04] = 6;
  for (int fail = 1; fail <= 4; ++fail) {
    SCOPED_TRACE(fail);
    float** re = pv->re->e[Qua04];
    float** ie = pv->ie->e[Qua04];
    Cx_alloc_fail_after = fail;
    int rc = 0;
    std::string err = quiet([&] { return inpvar_alloc(slot, 0, v, PER_ELEM, 0); }, &rc);
    Cx_alloc_fail_after = 0;
    EXPECT_EQ(rc, -1);
    EXPECT_NE(err.find("allocating (PVAR*) pvar"), std::string::npos);
    // Neither side may be swapped for a larger one until the whole request has succeeded. If the
    // first block grew and the third allocation failed, real and imaginary rows would otherwise
    // differ in number.
    EXPECT_EQ(pv->re->e[Qua04], re);
    EXPECT_EQ(pv->ie->e[Qua04], ie);
    // The capacity stays at 2 until the growth is complete. Recording 6 too early would make the
    // next request look satisfied and let callers write past the old rows.
    EXPECT_EQ(Palloc[slot]->num_elems_va[Qua04][v], 2);
    EXPECT_EQ(pv->re->e[Qua04][1][0], 3.0f);
    EXPECT_EQ(pv->ie->e[Qua04][1][2], -3.0f);
  }
  // The same request succeeds once allocation works again, which shows that the failed attempts
  // left a state that can be retried.
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_ELEM, 0), 1);
  EXPECT_EQ(Palloc[slot]->num_elems_va[Qua04][v], 6);
  EXPECT_EQ(pv->re->e[Qua04][1][0], 3.0f);
  EXPECT_EQ(pv->ie->e[Qua04][1][2], -3.0f);
  EXPECT_EQ(pv->ie->e[Qua04][5][2], 0.0f);

  // Per node: the array keeps its values when it cannot grow.
  int w = add_file_var("nodal", SCALAR, PER_NODE);
  ASSERT_EQ(inpvar_alloc(slot, 0, w, PER_NODE, 0), 1);
  float* nv = Parts[slot]->va[w]->rn->v;
  // The part has 8 nodes, so entry 8 is the last of the 9 held.
  nv[8] = 8.0f;
  Parts[slot]->nnode = 100;
  Cx_alloc_fail_after = 1;
  int rc = 0;
  std::string err = quiet([&] { return inpvar_alloc(slot, 0, w, PER_NODE, 0); }, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_NE(err.find("ReAllocating (*sca)"), std::string::npos);
  EXPECT_EQ(Parts[slot]->va[w]->rn->v, nv);
  EXPECT_EQ(nv[8], 8.0f);
  EXPECT_EQ(Palloc[slot]->num_nodes_va[w], 9);
}

// A growth that fails inside alloc_pvar is reported by the per-node or per-element operation of
// the variable's type, with that operation's detail text.
TEST_F(PartVars, FailedGrowthIsReportedByThePerTypeOperation) {
  // A variable type and location, with the operation name expected in the report header and the
  // text expected below it.
  struct Case {
    int type, location;
    const char* op;
    const char* detail;
  } const cases[] = {
      {SCALAR, PER_NODE, "alloc_sca_per_node", "ReAllocating (*sca)"},
      {VECTOR, PER_NODE, "alloc_vec_per_node", "ReAllocating (*vec)"},
      {TENSOR, PER_NODE, "alloc_ten_per_node", "ReAllocating (*ten)"},
      {SCALAR, PER_ELEM, "alloc_sca_per_elem", "ReAllocating (*sca)"},
      {VECTOR, PER_ELEM, "alloc_vec_per_elem", "ReAllocating (*vec)"},
      {TENSOR, PER_ENOD, "alloc_ten_per_elem", "ReAllocating (*ten)"},
  };
  int client = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    int v = add_file_var(std::string("grow_") + c.op + std::to_string(c.location), c.type, c.location);
    ASSERT_GT(v, 0);
    // Every case gets its own part number and variable name, so it starts from a first allocation.
    int slot = make_elem_part(client++, 4, Qua04, {{1, 2, 3, 4}});
    ASSERT_GE(slot, 0);
    ASSERT_EQ(inpvar_alloc(slot, 0, v, c.location, 0), 1);
    // Enough to outgrow what the first allocation made.
    Parts[slot]->nnode = 40;
    // Raising both counts lets one loop serve node and element locations; the request only looks
    // at the count for its own location.
    Parts[slot]->ne[Qua04] = 9;
    Cx_alloc_fail_after = 1;
    int rc = 0;
    std::string err = quiet([&] { return inpvar_alloc(slot, 0, v, c.location, 0); }, &rc);
    Cx_alloc_fail_after = 0;
    EXPECT_EQ(rc, -1);
    const size_t detail = err.find(c.detail);
    ASSERT_NE(detail, std::string::npos) << err;
    // Searching backwards from the detail finds the header nearest above it, so an earlier report
    // in the same output cannot satisfy the check. The compared length is the name plus 3 for the
    // prefix and 3 for the brackets and newline: 18 + 6 = 24 for alloc_sca_per_node.
    const size_t header = err.rfind("E> ", detail);
    ASSERT_NE(header, std::string::npos) << err;
    EXPECT_EQ(err.compare(header, 3 + strlen(c.op) + 3, std::string("E> ") + c.op + "()\n"), 0)
        << "the detail belongs to the per-type report\n" << err;
    EXPECT_EQ(err.find("E> alloc_pvar()"), std::string::npos) << err;
    // The counts go back to what the part's connectivity really holds, one element with 4 nodes.
    Parts[slot]->nnode = 4;
    Parts[slot]->ne[Qua04] = 1;
  }
}

TEST_F(PartVars, ComplexFlagComesFromThePartsSide) {
  FCPX cpx{};
  int v = add_file_var("m", SCALAR, PER_NODE);
  // Complex in the measured data only.
  ASSERT_EQ(vars_merge_file(SCALAR, "m", VORIG_MEASURED, PER_NODE, 1, 1, "m.re", 0, 0, nullptr, &cpx, 0, 0, 0), v);
  int model = add_test_part(5, 3);
  int meas = add_test_part(6, 3);
  // Kind 12 makes the storage code consult the measured section for this part, which is why only
  // this one gets an imaginary array.
  Parts[meas]->part_kind = 12;
  ASSERT_EQ(inpvar_alloc(model, 0, v, PER_NODE, 0), 1);
  ASSERT_EQ(inpvar_alloc(meas, 0, v, PER_NODE, 0), 1);
  EXPECT_EQ(Parts[model]->va[v]->in, nullptr);
  ASSERT_NE(Parts[meas]->va[v]->in, nullptr);
  EXPECT_NE(Parts[meas]->va[v]->in->v, nullptr);
  EXPECT_EQ(complex_var(v), 0) << "complex_var looks at the model section";
}

TEST_F(PartVars, RefusalsAndRelease) {
  float one = 1.0f;
  int k = vars_merge_file(CONSTANT, "k", VORIG_MODEL, PER_CASE, 1, 1, "", 0, 1, &one, nullptr, 0, 0, 0);
  int v = add_file_var("s", SCALAR, PER_ELEM);
  int slot = make_elem_part(7, 4, Tet04, {{1, 2, 3, 4}});
  int rc = 0;
  // A constant has one value for the case and no per-part storage, so the request is refused
  // before any record is attached to the part.
  std::string err = quiet([&] { return inpvar_alloc(slot, 0, k, PER_CASE, 0); }, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(Cx_err, CXE_UNDEF_TERM);
  EXPECT_NE(err.find("Constant variables do not need allocating"), std::string::npos);
  EXPECT_EQ(Parts[slot]->va[k], nullptr);

  err = quiet([&] { return inpvar_free(slot, 0, v, 2); }, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_NE(err.find("Invalid PVAR declaration"), std::string::npos);
  EXPECT_NE(err.find("pvar in inpvar_free"), std::string::npos);
  // Releasing what is not there counts as success, even for an index far outside the table, so
  // callers need not test for existence first.
  EXPECT_EQ(inpvar_free(slot, 0, v, 0), 1) << "a variable the part does not hold";
  EXPECT_EQ(inpvar_free(slot, 0, 9999, 0), 1);

  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_ELEM, 0), 1);
  Parts[slot]->ne[Tet04] = 0;
  Parts[slot]->nnode = 7;
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_NODE, 0), 1);
  // Locations are bits that add up on one record. The node request leaves the element storage in
  // place, although the part now has no elements.
  EXPECT_EQ(pvar_vloc(Parts[slot]->va[v]), PER_ELEM | PER_NODE);
  // One release drops all locations together and resets the capacities, including the column
  // counts recorded for types such as Hex08 that never had rows. A leftover capacity would make
  // the next request believe it already fits.
  ASSERT_EQ(inpvar_free(slot, 0, v, 0), 1);
  EXPECT_EQ(Parts[slot]->va[v], nullptr);
  EXPECT_EQ(Palloc[slot]->num_nodes_va[v], 0);
  EXPECT_EQ(Palloc[slot]->num_elems_va[Tet04][v], 0);
  EXPECT_EQ(Palloc[slot]->num_enods_va[Hex08][v], 0);

  Parts[slot]->nnode = 3;
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_NODE, 0), 1);
  // Before the release 7 nodes had given a capacity of 8; now 3 nodes give 4.
  EXPECT_EQ(Palloc[slot]->num_nodes_va[v], 4) << "after a release the next array has exactly the size asked";

  // The index 250 has no entry in the variable table, so there is nothing to describe the storage
  // and the request fails.
  err = quiet([&] { return inpvar_alloc_check(SCALAR, slot, 0, 250, PER_NODE, 0); }, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_NE(err.find("Vars[vindx] needs allocating first"), std::string::npos);
}

// All parts share the single table entry Vfindex for the field variable, so a new description made
// for one part affects how storage still held by another must be treated.
TEST_F(PartVars, FieldVariableIsDescribedOnceAndStorageOfAnotherTypeIsNeverReused) {
  int a = add_test_part(8, 6);
  int b = add_test_part(9, 6);
  ASSERT_EQ(inpvar_alloc_field(a, 0, SCALAR, PER_NODE, nullptr, 0), 1);
  EXPECT_EQ(Field_var_undescribed, 0);
  PVAR* first = Parts[a]->va[Vfindex];
  ASSERT_NE(first, nullptr);
  first->rn->v[6] = 42.0f;
  FVAR* f = Vars[Vfindex];
  f->name[0] = 'X';   // a second description would write the name again
  ASSERT_EQ(inpvar_alloc_field(a, 0, SCALAR, PER_NODE, nullptr, 0), 1);
  EXPECT_EQ(f->name[0], 'X');
  EXPECT_EQ(Parts[a]->va[Vfindex]->rn->v[6], 42.0f);

  // Another location on another part describes anew and releases that part's field storage.
  ASSERT_EQ(inpvar_alloc_field(b, 0, SCALAR, PER_NODE, nullptr, 0), 1);
  // Going from scalar to vector changes the shared description, so the name is written again and
  // the X marker disappears.
  ASSERT_EQ(inpvar_alloc_field(b, 0, VECTOR, PER_NODE, nullptr, 0), 1);
  EXPECT_STREQ(f->name, "Field Variable");
  EXPECT_EQ(f->type, VECTOR);
  // Part a still holds scalar storage; asking it for vectors must not reuse the scalar array.
  ASSERT_EQ(inpvar_alloc_field(a, 0, VECTOR, PER_NODE, nullptr, 0), 1);
  float* vec = Parts[a]->va[Vfindex]->rn->v;
  for (int k = 0; k < 3 * 7; ++k) vec[k] = 1.0f;   // all 7 vector entries (the sanitizer checks the size)
  EXPECT_EQ(Parts[a]->va[Vfindex]->vtype, VECTOR);
}

TEST_F(PartVars, TableGrowthExtendsEveryPartsArrays) {
  int slot = add_test_part(10, 4);
  ASSERT_GE(slot, 0);
  int v = add_file_var("early", SCALAR, PER_NODE);
  ASSERT_EQ(Vsum.alloc, 10);
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_NODE, 0), 1);
  // Only the pointer and capacity arrays are extended when the table grows. The record itself must
  // stay at the same address with its values.
  PVAR* held = Parts[slot]->va[v];
  held->rn->v[4] = 4.0f;
  // The table grows in steps of ten. Index 0 is not handed out, so 25 variables need 26 entries
  // and the size goes from 10 through 20 to 30.
  for (int k = 2; k <= 25; ++k) ASSERT_EQ(add_file_var("g" + std::to_string(k), SCALAR, PER_NODE), k);
  EXPECT_EQ(Vsum.alloc, 30);
  EXPECT_EQ(Parts[slot]->va[v], held);
  EXPECT_EQ(held->rn->v[4], 4.0f);
  EXPECT_EQ(Palloc[slot]->num_nodes_va[v], 5);
  // The added entries 10 to 29 must be null or zero in both the va and vb sets, since later code
  // decides from them whether storage exists.
  for (int k = 10; k < 30; ++k) {
    EXPECT_EQ(Parts[slot]->va[k], nullptr);
    EXPECT_EQ(Parts[slot]->vb[k], nullptr);
    EXPECT_EQ(Palloc[slot]->num_nodes_va[k], 0);
    EXPECT_EQ(Palloc[slot]->num_enods_vb[Hex20][k], 0);
  }
  ASSERT_EQ(inpvar_alloc(slot, 0, 25, PER_NODE, 0), 1);
  vars_free_one(v);
  EXPECT_EQ(Parts[slot]->va[v], nullptr) << "releasing a variable releases its storage on every part";
}

TEST_F(PartVars, ExistenceTests) {
  int v = add_file_var("n", SCALAR, PER_NODE);
  int e = add_file_var("el", VECTOR, PER_ELEM);
  int slot = make_elem_part(11, 3, Tri03, {{1, 2, 3}});
  int loc = 0;
  EXPECT_EQ(var_exists(v, &loc), 1);
  EXPECT_EQ(loc, PER_NODE);
  // For an unknown variable loc is overwritten with -1.
  EXPECT_EQ(var_exists(400, &loc), 0);
  EXPECT_EQ(loc, -1);
  // The variable exists but the part has no storage for it yet, and both are required for a 1.
  EXPECT_EQ(var_and_pvar_exists(Parts[slot], v, &loc), 0);
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_NODE, 0), 1);
  ASSERT_EQ(inpvar_alloc(slot, 0, e, PER_ELEM, 0), 1);
  EXPECT_EQ(var_and_pvar_exists(Parts[slot], v, &loc), 1);
  EXPECT_EQ(var_and_pvar_exists(Parts[slot], e, &loc), 1);
  EXPECT_EQ(loc, PER_ELEM);
  EXPECT_EQ(var_and_pvar_b_exists(Parts[slot], v, &loc), 0);
  EXPECT_EQ(var_and_pvar_exists(nullptr, v, &loc), 0);

  EXPECT_EQ(var_used_act_pvar_exists(slot, v, &loc), 0) << "not active";
  Vars[v]->active = 1;
  EXPECT_EQ(var_used_act_pvar_exists(slot, v, &loc), 1);
  // The marker 77 shows that an invalid variable or part index is turned away before loc is
  // written. Variable index 0 is invalid here, while part slot 0 is valid.
  loc = 77;
  EXPECT_EQ(var_used_act_pvar_exists(slot, 0, &loc), 0);
  EXPECT_EQ(var_used_act_pvar_exists(-1, v, &loc), 0);
  EXPECT_EQ(loc, 77);
  ASSERT_EQ(slot, 0) << "the first part sits in slot 0 and answers like any other";

  Parts[slot]->va[v]->undef = 1;
  Parts[slot]->va[v]->defined = 1;
  int hu = -1, def = -1;
  // The flags depend on the current step as well as on the part's record. With a defined step such
  // as 0.0 the record's own undef and defined values come through.
  set_tspan_cur_step(v, 0, 0.0f);
  get_pvar_def_flags(slot, v, &hu, &def);
  EXPECT_EQ(hu, 1);
  EXPECT_EQ(def, 1);
  Parts[slot]->va[v]->undef = 0;
  get_pvar_def_flags(slot, v, &hu, &def);
  EXPECT_EQ(hu, 0);
  // An undefined step overrides the record: defined is still 1 there, yet the answer is undefined.
  set_tspan_cur_step(v, 0, Undef_value);
  get_pvar_def_flags(slot, v, &hu, &def);
  EXPECT_EQ(hu, 1) << "an undefined current step";
  EXPECT_EQ(def, 0);
  Vars[e]->undef = 4;
  int list[] = {v, e, 999};
  // The answer carries the undef value 4 of variable e. The unknown index 999 is passed over, and
  // an empty list gives 0.
  EXPECT_EQ(anyundef_vars(3, list), 4);
  EXPECT_EQ(anyundef_vars(0, list), 0);
}

TEST_F(PartVars, CheckBackPartVarsCountsEveryStorageKind) {
  int en = add_file_var("per_enod", SCALAR, PER_ENOD);
  int nd = add_file_var("per_node", SCALAR, PER_NODE);
  int a = make_elem_part(21, 3, Tri03, {{1, 2, 3}});
  int b = make_elem_part(22, 3, Tri03, {{1, 2, 3}});
  add_test_part(23, 3);
  ASSERT_EQ(inpvar_alloc(a, 0, en, PER_ENOD, 0), 1);
  ASSERT_EQ(inpvar_alloc(b, 0, nd, PER_NODE, 0), 1);
  int loc = 0;
  // The ordinary existence test says no for per-element-node storage, while the command checked
  // below must say yes for the same part and variable.
  EXPECT_EQ(var_and_pvar_exists(Parts[a], en, &loc), 0);

  // Here slot is the variable index and parts are client part numbers, with answers in the order
  // the parts were asked. Part 23 has no storage and 24, -1 and 5000 do not exist, so they all
  // give 0. The variable indices -1 and Vsum.alloc lie just outside the table.
  struct Case {
    int slot;
    std::vector<int> parts;
    std::vector<int> answers;
  } const cases[] = {
      {en, {21, 22, 23, 24, -1, 5000}, {1, 0, 0, 0, 0, 0}},
      {nd, {22, 21}, {1, 0}},
      {-1, {21, 22}, {0, 0}},
      {Vsum.alloc, {21}, {0}},
  };
  for (const Case& c : cases) {
    LinkPair link;
    ASSERT_TRUE(link.ok());
    // The request is queued before the command runs, part list first and variable second, in the
    // order the command reads them. The drained check then proves that nothing follows the answer
    // list.
    link.send_ints(c.parts);
    link.send_int(c.slot);
    EXPECT_EQ(check_part_vars_comm(), 1);
    EXPECT_EQ(link.recv_ints(), c.answers);
    EXPECT_TRUE(link.drained());
  }
}

TEST_F(PartVars, TemporaryRecordsKeepTheirOwnCapacities) {
  // Element counts indexed by element type: 4 of Tri03 and 2 of Qua04.
  const int32_t counts[DEFINED_TYPES] = {0, 0, 0, 4, 0, 2};
  // The two values lie just outside the valid range of 0 to Max_t_pvar_alloc - 1.
  for (int bad : {-1, Max_t_pvar_alloc}) {
    int rc = 0;
    std::string err = quiet([&] { return temp_alloc_pvar(bad, 0, SCALAR, PER_NODE, 5, counts, 0); }, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(Cx_err, CXE_CONDITION);
    EXPECT_NE(err.find("accessing invalid option"), std::string::npos);
  }
  // Record 2 is asked for as a complex vector on 5 nodes. Temporary records take the node count as
  // given, without the extra entry parts get, so 5 entries make 15 floats.
  ASSERT_EQ(temp_alloc_pvar(2, 1, VECTOR, PER_NODE, 5, counts, 0), 1);
  TPV_ENTRY& t = TPV[2];
  ASSERT_NE(t.pvar, nullptr);
  EXPECT_NE(t.pvar->vflags & PV_TEMPORARY, 0);
  EXPECT_EQ(t.pvar->vindx, 2);
  EXPECT_EQ(t.num_nodes, 5);
  EXPECT_EQ(t.cplx, 1);
  ASSERT_NE(t.pvar->in, nullptr);
  for (int k = 0; k < 15; ++k) t.pvar->in->v[k] = 1.0f;

  ASSERT_EQ(temp_alloc_pvar(2, 0, VECTOR, PER_ENOD, 5, counts, 0), 1);
  EXPECT_EQ(t.num_elems[Tri03], 4);
  EXPECT_EQ(t.num_enods[Tri03], 4);
  EXPECT_EQ(t.num_elems[Qua04], 2);
  EXPECT_EQ(t.num_enods[Qua04], 5);
  // The entry's vloc names only the latest request, whereas pvar_vloc reports every location the
  // record still holds.
  EXPECT_EQ(t.vloc, PER_ENOD);
  EXPECT_EQ(pvar_vloc(t.pvar), PER_NODE | PER_ENOD);
  for (int k = 0; k < 3 * 5; ++k) t.pvar->re->e[Qua04][1][k] = 2.0f;

  // Another type starts over instead of reusing arrays sized for vectors.
  ASSERT_EQ(temp_alloc_pvar(2, 0, TENSOR, PER_NODE, 5, counts, 0), 1);
  for (int k = 0; k < 9 * 5; ++k) t.pvar->rn->v[k] = 3.0f;
  EXPECT_EQ(t.type, TENSOR);
  // The TPV table is global and the fixture does not reset it, so the record is released and its
  // entry blanked here to keep later tests independent.
  free_pvar(&t.pvar);
  t = TPV_ENTRY{};
}

TEST_F(PartVars, StepOffsetsFollowTheSectionsTimeSet) {
  ASSERT_NE(make_tset(4, {0.0f, 0.5f, 1.0f, 1.5f, 2.0f}), nullptr);
  int v = vars_merge_file(SCALAR, "ts", VORIG_MODEL, PER_NODE, 4, 1, "ts.scl", 0, 0, nullptr, nullptr, 0, 0, 0);
  ASSERT_GT(v, 0);
  FVIN* r = Vars[v]->modl.r;
  // Success is 0 here, unlike the storage calls that return 1. One offset is kept for each step of
  // time set 4, so 5 steps give 5 entries.
  ASSERT_EQ(calloc_vf_begoff(v, 0, r), 0);
  ASSERT_NE(r->vf_begoff, nullptr);
  EXPECT_EQ(r->vf_nbegoff, 5);
  r->vf_begoff[4] = 123;
  int32_t* first = r->vf_begoff;
  // A second call with an unchanged set must neither reallocate nor clear, or the recorded offset
  // 123 would be lost.
  EXPECT_EQ(calloc_vf_begoff(v, 0, r), 0);
  EXPECT_EQ(r->vf_begoff, first);

  // The set grows (a reload of the case's times): the offsets grow with it and keep their values.
  ASSERT_NE(make_tset(4, {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f}), nullptr);
  ASSERT_EQ(calloc_vf_begoff(v, 0, r), 0);
  EXPECT_EQ(r->vf_nbegoff, 7);
  EXPECT_EQ(r->vf_begoff[4], 123);
  EXPECT_EQ(r->vf_begoff[6], 0);
}

TEST_F(PartVars, SkinPartsHoldTheirOwnStorage) {
  int v = add_file_var("sv", VECTOR, PER_NODE);
  int slot = add_test_part(30, 5);
  ASSERT_EQ(parts_skin_alloc(slot), 1);
  PART* skin = Parts[slot]->skin;
  ASSERT_NE(skin, nullptr);
  ASSERT_NE(Salloc[slot], nullptr);
  // The skin has its own node count and its own capacities in Salloc: 3 nodes give 4 entries,
  // while the part's 5 nodes give 6.
  skin->nnode = 3;
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_NODE, 0), 1) << "the part and then its skin";
  ASSERT_NE(Parts[slot]->va[v], nullptr);
  ASSERT_NE(skin->va[v], nullptr);
  EXPECT_EQ(Palloc[slot]->num_nodes_va[v], 6);
  EXPECT_EQ(Salloc[slot]->num_nodes_va[v], 4);

  int w = add_file_var("sw", SCALAR, PER_NODE);
  ASSERT_EQ(inpvar_alloc(slot, 1, w, PER_NODE, 0), 1);
  EXPECT_EQ(Parts[slot]->va[w], nullptr) << "skin 1 allocates on the skin part alone";
  ASSERT_NE(skin->va[w], nullptr);

  // Growing the table grows the skin's arrays with the part's.
  for (int k = 3; k <= 12; ++k) ASSERT_GT(add_file_var("x" + std::to_string(k), SCALAR, PER_NODE), 0);
  ASSERT_EQ(Vsum.alloc, 20);
  // The skin holds 4 vectors, 12 floats in all, and float 9 is the first component of the last
  // one.
  EXPECT_EQ(skin->va[v]->rn->v[9], 0.0f);
  EXPECT_EQ(Salloc[slot]->num_nodes_va[v], 4);
  EXPECT_EQ(skin->va[19], nullptr);
  EXPECT_EQ(Salloc[slot]->num_elems_vb[Tet10][19], 0);

  // Releasing a variable on all parts includes their skins. The call with skin flag 1 further down
  // clears everything the skin still holds.
  ASSERT_EQ(pvar_free_one_var_all_parts(v), 1);
  EXPECT_EQ(Parts[slot]->va[v], nullptr);
  EXPECT_EQ(skin->va[v], nullptr);
  EXPECT_EQ(Salloc[slot]->num_nodes_va[v], 0);
  ASSERT_EQ(pvar_free_all_vars_per_part(slot, 1), 1);
  EXPECT_EQ(skin->va[w], nullptr);

  // A pointer array that cannot grow keeps its entries.
  PVAR** va = Parts[slot]->va;
  // The part needs at least one entry of its own here, or the check that the pointers survive
  // would prove nothing.
  ASSERT_EQ(inpvar_alloc(slot, 0, w, PER_NODE, 0), 1);
  Cx_alloc_fail_after = 1;
  int rc = 0;
  std::string err = quiet([&] { return pvar_alloc_ptrs_per_part(Parts[slot], 20, 40); }, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_NE(err.find("ReAllocating (PVAR**) part->va"), std::string::npos);
  EXPECT_EQ(Parts[slot]->va, va);
  EXPECT_NE(Parts[slot]->va[w], nullptr);
}

}  // namespace
