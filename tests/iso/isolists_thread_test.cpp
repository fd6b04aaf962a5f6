// Iso-cell lists: records against the corner values, serial and pooled builds alike at every
// pool size, blanked and undefined cells, constant fields, the type map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include "iso/isolut.h"
#include "iso/isosurf.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/threads.h"
#include "support/elemfixture.h"
#include "support/isofixture.h"
#include "support/partfixture.h"

using namespace corvexa_test;

// std::vector's == needs this at global scope beside ISOCELL_LIST, where argument-dependent lookup
// finds it; inside the unnamed namespace it would not. Floats are compared exactly: +0 equals -0,
// and a record with a NaN bound equals nothing, itself included.
static bool operator==(const ISOCELL_LIST& a, const ISOCELL_LIST& b) {
  return a.cell == b.cell && a.min == b.min && a.max == b.max;
}

namespace {

// Result of one build, copied out of the globals so that the next build cannot change it.
// expected() leaves result at 0, so same() tests the result of its first argument alone.
struct Built {
  std::vector<ISOCELL_LIST> recs;
  float band = 0, maxval = 0;
  int nspan = 0;
  int result = 0;
};

class IsoLists : public ElementTest {
 protected:
  void TearDown() override {
    adjust_thread_pool(0);
    free_all_isosurf_lists();
    ElementTest::TearDown();
  }
  Built build(int slot, int var, float level, int pool) {
    // The pool is resized before get_max_threads() is asked, and the resident list is dropped so
    // that the call builds afresh instead of meeting the list of an earlier pool size.
    adjust_thread_pool(pool);
    free_current_isocell_lists(0);
    Built b;
    b.result = create_isolists(slot, var, &b.band, &b.maxval, level, &b.nspan, get_max_threads());
    b.recs.assign(Isocell, Isocell + N_isocells);
    return b;
  }
  // The same list from first principles.
  static Built expected(int slot, int var, float level) {
    Built b;
    PART* p = Parts[slot];
    const float* v = p->va[var]->rn->v;
    const bool undef = Vars[var]->undef != 0;
    // Takes in one cell, and the order of its steps matters: an undefined corner enters
    // Undef_value in the maximum before the cell is left out, and a constant cell is counted in
    // nspan before its range of 0 keeps it out of the records.
    auto add = [&](int cell, const int* nodes, int n) {
      float mn = v[nodes[0]], mx = mn;
      bool u = undef && mn == Undef_value;
      for (int i = 1; i < n; ++i) {
        mn = std::min(mn, v[nodes[i]]);
        mx = std::max(mx, v[nodes[i]]);
        u |= undef && v[nodes[i]] == Undef_value;
      }
      b.maxval = std::max(b.maxval, u ? Undef_value : mx);
      if (u) return;
      if (mn <= level && level <= mx) ++b.nspan;
      if (mx - mn > Machine_Eps) {
        b.recs.push_back({cell, mn, mx});
        b.band = std::max(b.band, mx - mn);
      }
    };
    if (p->structure) {
      // Nodes are numbered from 1; the maximum starts from the first node here, not from the first
      // cell's corner as below. Cells passed over leave gaps in the numbering, since c is recorded
      // as it stands.
      b.maxval = v[1];
      int nodes[8];
      for (int c = 0; c < p->ncells; ++c)
        if (structured_cell_nodes(slot, p->cell_type, c, nodes, 0) == 1) add(c, nodes, Conmany[p->cell_type]);
      return b;
    }
    // Cells are numbered through the types in Iso_etype_prim order, base being the number of cells
    // in the earlier types. With 2 bars, 3 tetras and 64 hexas the bars are 0-1, the tetras 2-4
    // and the hexas 5-68.
    int base = 0;
    bool first = true;
    for (int r = 0; r < ISO_ETYPES; ++r) {
      const int t = Iso_etype_prim[r].type;
      for (int e = 0; e < p->ne[t]; ++e) {
        // Starting from a real corner value keeps the maximum of an all-negative field negative;
        // the 0 from Built stays when there are no cells to read.
        if (first) b.maxval = v[p->ele_con[t][0][0]];
        first = false;
        add(base + e, p->ele_con[t][e], Iso_etype_prim[r].corners);
      }
      base += p->ne[t];
    }
    return b;
  }
  // Takes the build first and the reference second. Floats must be equal exactly and the record
  // order counts, so a pool that joined its slices out of order fails here.
  static void same(const Built& a, const Built& b, const char* what) {
    EXPECT_EQ(a.result, 1) << what;
    EXPECT_TRUE(a.recs == b.recs) << what << ": " << a.recs.size() << " vs " << b.recs.size() << " records";
    EXPECT_EQ(a.band, b.band) << what;
    EXPECT_EQ(a.maxval, b.maxval) << what;
    EXPECT_EQ(a.nspan, b.nspan) << what;
  }
};

TEST_F(IsoLists, PooledBuildsEqualSerialAndFirstPrinciples) {
  // A part of two element types: hexa8 cells and tetra4 cells after them in type order.
  int slot = make_iso_lattice(1, Hex08, 4);
  ASSERT_GE(slot, 0);
  ASSERT_TRUE(add_elements(slot, Tet04, {{1, 2, 6, 26}, {2, 3, 7, 27}, {5, 6, 10, 30}}));
  ASSERT_TRUE(add_elements(slot, Bar02, {{1, 2}, {2, 3}}));
  int var = add_random_field(slot, 7);
  ASSERT_GE(var, 0);
  const Built want = expected(slot, var, 0.5f);
  ASSERT_GT(want.nspan, 0);
  for (int pool : {0, 1, 2, 7}) same(build(slot, var, 0.5f, pool), want, ("pool " + std::to_string(pool)).c_str());
  // Map: bar2 first, then tetra4, then hexa8, counts cumulative.
  ASSERT_EQ(N_isocell_map, 3);
  EXPECT_EQ(Isocell_map[0].type, Bar02);
  EXPECT_EQ(Isocell_map[0].count, 2);
  EXPECT_EQ(Isocell_map[1].type, Tet04);
  EXPECT_EQ(Isocell_map[1].count, 5);
  EXPECT_EQ(Isocell_map[2].type, Hex08);
  EXPECT_EQ(Isocell_map[2].count, 69);
}

TEST_F(IsoLists, RowsThatAreNotTheConnectivityBlock) {
  // The rows of the part's block listed in reverse, as a part holding rows of its own would:
  // the records follow the row pointers, not the block.
  for (int type : {Hex08, Tet04}) {
    int slot = make_iso_lattice(type == Hex08 ? 1 : 2, Hex08, 4);
    ASSERT_GE(slot, 0);
    PART* p = Parts[slot];
    if (type == Tet04) {
      std::vector<std::vector<int>> tets;
      for (int e = 0; e < 40; ++e) tets.push_back({1 + e, 2 + e, 6 + e, 26 + e});
      ASSERT_TRUE(add_elements(slot, Tet04, tets));
      p->ne[Hex08] = 0;
    }
    int var = add_random_field(slot, 11);
    ASSERT_GE(var, 0);
    int32_t** own = p->ele_con[type];
    // The row pointers are copied and reversed while the node numbers stay in place in the block,
    // so a build stepping through the block instead of ele_con[type] would get the cells in the
    // wrong order.
    std::vector<int32_t*> rows(own, own + p->ne[type]);
    std::reverse(rows.begin(), rows.end());
    p->ele_con[type] = rows.data();
    const Built want = expected(slot, var, 0.5f);
    // Not an ASSERT: a fatal failure would return with ele_con still pointing into the local
    // vector rows, which the last line of the loop body prevents.
    EXPECT_GT(want.nspan, 0);
    for (int pool : {0, 1, 2, 7}) {
      const std::string what = "type " + std::to_string(type) + ", pool " + std::to_string(pool);
      same(build(slot, var, 0.5f, pool), want, what.c_str());
    }
    p->ele_con[type] = own;
  }
}

TEST_F(IsoLists, MoreThreadsThanCells) {
  int slot = make_iso_lattice(1, Hex08, 3);
  ASSERT_GE(slot, 0);
  PART* p = Parts[slot];
  // Lowered before expected() and the builds, so that all of them work on three cells. A slice
  // without a cell must add no record and leave the maximum alone.
  p->ne[Hex08] = 3;  // three cells only
  int var = add_node_field(slot, [](float x, float y, float z) { return x * x + y - z; });
  const Built want = expected(slot, var, 1.0f);
  same(build(slot, var, 1.0f, 16), want, "16 threads on 3 cells");
  same(build(slot, var, 1.0f, 0), want, "serial");
}

TEST_F(IsoLists, StructuredBlocksWithBlankedCells) {
  const int range[3][3] = {{0, 5, 1}, {0, 4, 1}, {0, 3, 1}};
  int slot = add_block_part(1, range, 2);
  ASSERT_GE(slot, 0);
  PART* p = Parts[slot];
  p->iblank_sel = 1;
  for (int n = 1; n <= p->nnode; n += 7) p->iblank[n].value = 0;
  set_struct_cell_words(slot);
  int var = add_node_field(slot, [](float x, float y, float z) { return 0.1f * x + 0.37f * y * y - 0.2f * z; });
  const Built want = expected(slot, var, 0.4f);
  ASSERT_LT(want.recs.size(), static_cast<size_t>(p->ncells)) << "some cells are blanked";
  for (int pool : {0, 1, 2, 7}) same(build(slot, var, 0.4f, pool), want, ("pool " + std::to_string(pool)).c_str());
  for (const ISOCELL_LIST& r : want.recs) EXPECT_GE(r.cell, 0);
  // Before compaction a blanked cell's record is {-1, F, F}.
  free_current_isocell_lists(0);
  // The build's steps are called by hand to see the list before compaction: the map first, as its
  // count sizes the list, then the allocation, then the loader. At this stage record c belongs to
  // cell c, so the loop can index Isocell by cell.
  build_isocell_map(slot);
  float mx = 0;
  ASSERT_EQ(init_isocell_lists(Isocell_map[0].count), 1);
  load_structured_isovalues(slot, var, &mx);
  int nodes[8];
  for (int c = 0; c < p->ncells; ++c)
    if (structured_cell_nodes(slot, p->cell_type, c, nodes, 0) != 1) {
      EXPECT_EQ(Isocell[c].cell, -1);
      EXPECT_EQ(Isocell[c].min, FLT_MAX);
      EXPECT_EQ(Isocell[c].max, FLT_MAX);
    }
}

TEST_F(IsoLists, StructuredBlocksWithoutBlanking) {
  // Uneven sides, so that rows, planes and slices end at different cells.
  const int range[3][3] = {{0, 6, 1}, {0, 3, 1}, {0, 4, 1}};
  int slot = add_block_part(1, range, 1);
  ASSERT_GE(slot, 0);
  int var = add_node_field(slot, [](float x, float y, float z) { return 0.3f * x * x - 0.7f * y + 0.11f * z * y; });
  const Built want = expected(slot, var, 0.6f);
  ASSERT_GT(want.nspan, 0);
  for (int pool : {0, 1, 2, 5, 7}) same(build(slot, var, 0.6f, pool), want, ("pool " + std::to_string(pool)).c_str());
}

TEST_F(IsoLists, UndefinedCornersConstantFieldsAndEmptyParts) {
  int slot = make_iso_lattice(1, Hex08, 2);
  ASSERT_GE(slot, 0);
  int var = add_node_field(slot, [](float x, float, float) { return x; });
  PART* p = Parts[slot];
  float* v = p->va[var]->rn->v;
  v[1] = Undef_value;  // a corner of cell 0 only
  Vars[var]->undef = 0;
  Built plain = build(slot, var, 0.5f, 0);
  EXPECT_EQ(plain.recs.size(), 8u) << "without the flag undefined values compare like any other";
  Vars[var]->undef = 1;
  for (int pool : {0, 2}) {
    Built b = build(slot, var, 0.5f, pool);
    EXPECT_EQ(b.recs.size(), 7u);
    for (const ISOCELL_LIST& r : b.recs) EXPECT_NE(r.cell, 0);
    same(b, expected(slot, var, 0.5f), "undefined corner");
  }
  int flat = add_node_field(slot, [](float, float, float) { return 3.0f; });
  Built c = build(slot, flat, 3.0f, 0);
  EXPECT_EQ(c.result, 1);
  EXPECT_TRUE(c.recs.empty());
  // Each cell has min = max = 3, so 3 <= 3 <= 3 counts it, while its range of 0 is not above
  // Machine_Eps.
  EXPECT_EQ(c.nspan, 8) << "constant cells span their own value but are dropped";
  EXPECT_EQ(c.band, 0.0f);
  // A part without cells gives an empty list.
  int empty = make_iso_lattice(2, Hex08, 1);
  Parts[empty]->ne[Hex08] = 0;
  Built e = build(empty, add_node_field(empty, [](float x, float, float) { return x; }), 0.5f, 2);
  // An empty list is a success. The maximum is not compared, there being no corner to start it
  // from.
  EXPECT_EQ(e.result, 1);
  EXPECT_TRUE(e.recs.empty());
}

TEST_F(IsoLists, TemporaryListAndForgetting) {
  // Success is 0 here but 1 from init_isocell_lists(). A smaller request leaves the capacity
  // alone: 10, then 4, is still 10.
  EXPECT_EQ(alloc_tmp_isocell_list(10), 0);
  EXPECT_EQ(M_tmp_isocells, 10);
  EXPECT_EQ(alloc_tmp_isocell_list(4), 0);
  EXPECT_EQ(M_tmp_isocells, 10);
  ASSERT_EQ(init_isocell_lists(5), 1);
  // Owner and count are set by hand to show what gets cleared: argument 0 forgets them but keeps
  // the memory, 1 releases the memory and its capacity too.
  Isocell_owner_part = 3;
  N_isocells = 2;
  free_current_isocell_lists(0);
  EXPECT_EQ(Isocell_owner_part, -1);
  EXPECT_EQ(N_isocells, 0);
  EXPECT_NE(Isocell, nullptr);
  free_current_isocell_lists(1);
  EXPECT_EQ(Isocell, nullptr);
  EXPECT_EQ(M_isocells, 0);
}

}  // namespace
