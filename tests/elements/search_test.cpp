// Point location: keys, axis order, box padding and snapping, the three sorts, brackets moved
// up and down against fresh searches, parts without entries, blanked cells, the skin selector,
// failed builds, and agreement with a brute force over every element of distorted meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "elements/search.h"
#include "elements/shape.h"
#include "model/part.h"
#include "model/structured.h"
#include "server/errors.h"
#include "server/server.h"
#include "support/elemfixture.h"
#include "support/hexgrid.h"
#include "support/partfixture.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

// Fixture for the point location tests. Parts are made with one helper, built with another and
// searched with a third, which returns the whole answer by value so that several searches can be
// compared.
class Search : public ElementTest {
 protected:
  void SetUp() override {
    ElementTest::SetUp();
    Cx_err = 0;
  }
  // The failure counter is global. Clearing it here, before the base class cleans up, keeps a test
  // that stopped at a failed ASSERT from passing its injected failure on to the next one.
  void TearDown() override {
    Cx_alloc_fail_after = 0;
    ElementTest::TearDown();
  }
  // A part of bar2 elements between consecutive points.
  static int bar_line(int client, const std::vector<Vec3>& pts) {
    // The first bar, nodes 1 and 2, comes from make_element_part, so the loop starts at node 2.
    // Three points give element 0 = {1, 2} and element 1 = {2, 3}. The part is marked twod because
    // bars of a volume part get no search entries.
    int slot = make_element_part(client, Bar02, pts);
    std::vector<std::vector<int>> rows;
    for (int k = 2; k < static_cast<int>(pts.size()); ++k) rows.push_back({k, k + 1});
    EXPECT_TRUE(add_elements(slot, Bar02, rows));
    Parts[slot]->twod = 1;
    return slot;
  }
  struct Found {
    int rc, part, elem, type;
    double w[SHAPE_MAX_NODES + 1];
  };
  // Runs one search over the listed parts. The result starts zeroed, so part and elem mean
  // something only when rc is 1. Coordinates are narrowed to float before the call, so offsets
  // below float resolution are lost. Without a skin argument the selector starts with 0, which
  // searches the parts themselves.
  static Found find(const std::vector<int>& list, const Vec3& p, int slot = 0, const int* skin = nullptr) {
    Found f{};
    static const int none[SKIN_SELECTOR_LEN] = {0, -1, -1, -1};
    double vec[3];
    f.rc = search_global(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]),
                         static_cast<int>(list.size()), list.data(), &f.part, 0, &f.elem, &f.type, f.w, -1, vec,
                         skin ? skin : none, slot, 0);
    return f;
  }
  static int build(int slot) { return init_search_global(Parts[slot], 0); }
};

// Keys map the box linearly onto 0 to 65535 and drop the fraction. With x from 0 to 10, 5 gives
// 32767.5 and so 32767, and 2.5 gives 16383.75 and so 16383; rounding to nearest would fail both
// cases.
TEST_F(Search, KeysAcrossTheBox) {
  int slot = bar_line(1, {{0, 0, 0}, {10, 0, 0}, {10, 4, 2}});
  ASSERT_EQ(build(slot), 1);
  const SRCHG* g = Parts[slot]->srchg;
  EXPECT_EQ(g->axis_order[0], 0);
  int key = -1;
  struct Case {
    float c;
    int key;
  } cases[] = {{5, 32767}, {10, 65535}, {0, 0}, {2.5f, 16383}};
  for (const Case& c : cases) {
    ASSERT_TRUE(srchg_key(g, 0, c.c, &key));
    EXPECT_EQ(key, c.key) << c.c;
  }
}

TEST_F(Search, AxisOrderByExtentWithTiesToTheLowerAxis) {
  struct Case {
    Vec3 far;
    int order[3];
  } cases[] = {
      {{1, 1, 1}, {0, 1, 2}}, {{0.5, 1, 1}, {1, 2, 0}}, {{1, 2, 3}, {2, 1, 0}}, {{3, 1, 2}, {0, 2, 1}},
      {{1, 3, 1}, {1, 0, 2}},
  };
  for (const Case& c : cases) {
    reset_part_store();
    // One corner sits at the origin and one on each axis, so the three extents are set
    // independently. For (0.5, 1, 1), y and z tie and y comes first, giving 1, 2, 0.
    int slot = make_element_part(1, Tet04, {{0, 0, 0}, {c.far[0], 0, 0}, {0, c.far[1], 0}, {0, 0, c.far[2]}});
    ASSERT_EQ(build(slot), 1);
    for (int a = 0; a < 3; ++a) EXPECT_EQ(Parts[slot]->srchg->axis_order[a], c.order[a]) << c.far[0] << c.far[1];
  }
}

// The quad lies at z = 3 with in-plane extents 4 and 2. Half the smaller is 1, so the z range
// becomes 2 to 4.
TEST_F(Search, FlatAxesArePaddedByHalfTheSmallerOtherExtent) {
  int plane = make_element_part(1, Qua04, {{0, 0, 3}, {0, 2, 3}, {4, 2, 3}, {4, 0, 3}});
  ASSERT_EQ(build(plane), 1);
  const SRCHG* g = Parts[plane]->srchg;
  EXPECT_FLOAT_EQ(g->xyz_min[2], 2);
  EXPECT_FLOAT_EQ(g->xyz_max[2], 4);
  EXPECT_FLOAT_EQ(g->xyz_max[0], 4) << "the in-plane axes are not padded";
  // A straight line along x stays flat in y and z, and a point just off it still passes the box.
  int line = bar_line(2, {{0, 1, 1}, {5, 1, 1}, {10, 1, 1}});
  ASSERT_EQ(build(line), 1);
  g = Parts[line]->srchg;
  // For y the other extents are 10 and 0, and half the smaller is 0, so no padding is added. What
  // lets the point one Machine_Eps away through is the tolerance of the search, which still turns
  // down an offset of 0.001.
  EXPECT_EQ(g->xyz_min[1], g->xyz_max[1]);
  EXPECT_EQ(find({line}, {7, 1, 1}).rc, 1);
  EXPECT_EQ(find({line}, {7, 1.0 + Machine_Eps, 1}).rc, 1);
  EXPECT_EQ(find({line}, {7, 1.001, 1}).rc, 0);
}

TEST_F(Search, PointsOnTheUpperFaceSnapAndTheMarginIsAbsolute) {
  int slot = bar_line(1, {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
  ASSERT_EQ(build(slot), 1);
  // Within the relative tolerance of x = 20 the point is moved onto the face.
  float near = 20.0f * (1 + Machine_Eps / 2);
  Found f = find({slot}, {near, 0, 0});
  EXPECT_EQ(f.rc, 1);
  EXPECT_EQ(f.elem, 1);
  // After the snap the point carries the top key of the longest axis, not one beyond it, so the
  // bracket still reaches the bar that ends on the face.
  EXPECT_EQ(Parts[slot]->srchg->bracket_key[0], SRCHG_KEY_MAX);
  EXPECT_EQ(find({slot}, {20.5, 0, 0}).rc, 0);
  EXPECT_EQ(find({slot}, {-0.5, 0, 0}).rc, 0);
}

// With no extent on any axis there is nothing to scale by, so both bars get the key range 0 to 0
// and max_span is 0. Keys cannot tell them apart and the element test has to decide.
TEST_F(Search, CoincidentNodesMakeEveryElementACandidate) {
  int slot = bar_line(1, {{2, 2, 2}, {2, 2, 2}, {2, 2, 2}});
  ASSERT_EQ(build(slot), 1);
  const SRCHG* g = Parts[slot]->srchg;
  ASSERT_EQ(g->nelems, 2);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(g->qxyz[0][k].lo, 0);
    EXPECT_EQ(g->qxyz[0][k].hi, 0);
  }
  EXPECT_EQ(g->max_span, 0);
  Found f = find({slot}, {2, 2, 2});
  EXPECT_EQ(f.rc, 1) << "a bar of no length holds the point";
  EXPECT_EQ(find({slot}, {2.5, 2, 2}).rc, 0) << "off an axis without extent";
}

TEST_F(Search, PartsWithoutSearchableElementsAreSkipped) {
  int slot = make_element_part(1, Point, {{0, 0, 0}, {1, 1, 1}});
  // A part with nodes but no searchable type builds successfully with zero entries, and a search
  // over it reports a miss. That differs from a part without nodes, where the build itself returns
  // -1 and prints a message.
  ASSERT_EQ(build(slot), 1);
  EXPECT_EQ(Parts[slot]->srchg->nelems, 0);
  EXPECT_EQ(find({slot}, {0, 0, 0}).rc, 0);
  // Bars of a volume part are not searched either.
  int vol = make_element_part(2, Bar02, {{0, 0, 0}, {1, 0, 0}});
  Parts[vol]->twod = 0;
  ASSERT_EQ(build(vol), 1);
  EXPECT_EQ(Parts[vol]->srchg->nelems, 0);
  // A part without nodes cannot be built.
  int empty = add_test_part(3, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(init_search_global(Parts[empty], 0), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("nnode = 0"), std::string::npos);
}

TEST_F(Search, BlankedCellsHaveNoEntries) {
  const int range[3][3] = {{0, 3, 1}, {0, 2, 1}, {0, 2, 1}};
  int slot = add_block_part(1, range, 2);
  ASSERT_GE(slot, 0);
  PART* p = Parts[slot];
  int all = p->ncells;
  // Blank one corner node and show the blanked region: the cells away from it are hidden.
  p->iblank[1].value = 0;
  p->iblank_sel = 0;
  // Has to run after the blanking change and before the build, since the entry count is checked
  // against nshown.
  set_struct_cell_words(slot);
  ASSERT_EQ(build(slot), 1);
  EXPECT_EQ(p->srchg->nelems, p->nshown);
  EXPECT_LT(p->nshown, all);
  std::set<int> cells;
  // An entry's index is the cell number. Collecting them lets the loop below check both
  // directions: no shown cell is missing and no hidden cell has an entry.
  for (int k = 0; k < p->srchg->nelems; ++k) cells.insert(p->srchg->elems[k].index);
  int nodes[8];
  for (int c = 0; c < all; ++c)
    EXPECT_EQ(cells.count(c) == 1, structured_cell_nodes(slot, p->cell_type, c, nodes, 0) == 1) << c;
}

// A bare structure of n entries for the sorts and brackets.
struct Entries {
  // The vectors own the storage and g merely points into them, so they must not be resized after
  // construction. A copied Entries would have a g that still points at the source's arrays.
  explicit Entries(int n) : k0(n), k1(n), el(n) {
    rows[0] = k0.data();
    rows[1] = k1.data();
    g.qxyz = rows;
    g.elems = el.data();
    g.nelems = n;
  }
  SRCHG g{};
  std::vector<SRCH_KEY> k0, k1;
  std::vector<SRCH_ELEM> el;
  SRCH_KEY* rows[2];
};

TEST_F(Search, SortsLeaveLowKeysAscendingWithEntriesTogether) {
  std::mt19937 rng(20);
  for (int n : {20, 21, 50, 51, 400}) {
    Entries ents(n);
    SRCHG& g = ents.g;
    auto& k0 = ents.k0;
    auto& k1 = ents.k1;
    auto& el = ents.el;
    for (int i = 0; i < n; ++i) {
      uint16_t lo = static_cast<uint16_t>(rng() % 50);  // many equal keys
      // The original position i is written into all three arrays: as hi - lo modulo 7 here, as lo
      // in the second key row, and as the element index. After sorting, any array that was not
      // moved along with the others shows up as a mismatch.
      k0[i] = {lo, static_cast<uint16_t>(lo + i % 7)};
      k1[i] = {static_cast<uint16_t>(i), static_cast<uint16_t>(i + 1)};
      el[i] = {static_cast<int16_t>(Hex08), i};
    }
    if (n < SRCHG_INSERTION_BELOW)
      insertion_sort_srchg(&g, 0, n - 1);
    else if (n < SRCHG_SHELL_BELOW)
      shell_sort_srchg(&g, n);
    else
      ASSERT_EQ(quick_sort_srchg(&g, n), 1);
    // Ordered keys alone would also pass if a sort overwrote one entry with another. Finding n
    // different indices shows that none was lost or doubled.
    std::set<int> seen;
    for (int i = 0; i < n; ++i) {
      if (i > 0) {
        EXPECT_LE(k0[i - 1].lo, k0[i].lo) << n << " at " << i;
      }
      int orig = el[i].index;
      seen.insert(orig);
      EXPECT_EQ(k1[i].lo, orig) << "entries move together";
      EXPECT_EQ(k0[i].hi - k0[i].lo, orig % 7);
    }
    EXPECT_EQ(static_cast<int>(seen.size()), n);
    // Stability is required of the insertion sort alone. Indices were assigned in build order, so
    // entries with equal low keys must still have rising indices.
    if (n < SRCHG_INSERTION_BELOW)
      for (int i = 1; i < n; ++i)
        if (k0[i - 1].lo == k0[i].lo) {
          EXPECT_LT(el[i - 1].index, el[i].index) << "insertion keeps build order";
        }
  }
}

// Brackets moved up and down, also by exactly max_span, hold the candidates of a fresh search.
TEST_F(Search, MovedBracketsGiveTheCandidatesOfAFreshSearch) {
  std::mt19937 rng(21);
  const int n = 300;
  Entries ents(n);
  SRCHG& g = ents.g;
  auto& k0 = ents.k0;
  auto& el = ents.el;
  int span = 0;
  for (int i = 0; i < n; ++i) {
    // The largest possible high key is 59999 + 2999 = 62998, which fits in 16 bits, so lo + w
    // cannot wrap round.
    uint16_t lo = static_cast<uint16_t>(rng() % 60000);
    uint16_t w = static_cast<uint16_t>(rng() % 3000);
    k0[i] = {lo, static_cast<uint16_t>(lo + w)};
    span = std::max<int>(span, w);
    el[i] = {static_cast<int16_t>(Hex08), i};
  }
  ASSERT_EQ(quick_sort_srchg(&g, n), 1);
  // Entries are sorted by low key, so an entry holding a key has its low key no more than max_span
  // below that key. The value must be the true widest hi - lo, or a bracket could start too late
  // and miss a wide entry.
  g.max_span = span;
  // Filters a bracket down to the entries that really hold the key. A bracket may therefore be
  // wider than needed and still pass, but one that leaves out a holder fails. The bounds are
  // clipped because a bracket may run past either end.
  auto candidates = [&](int lo, int hi, int key) {
    std::set<int> c;
    for (int k = std::max(lo, 0); k <= hi && k < n; ++k)
      if (k0[k].lo <= key && key <= k0[k].hi) c.insert(el[k].index);
    return c;
  };
  // A low bound of -1 marks the bracket as unset, so the first update searches from scratch
  // instead of moving an old bracket.
  g.bracket_lo[3] = -1;
  int key = 30000;
  // The fixed steps cover no move, moves by one, and moves of exactly max_span and one more in
  // both directions. The random ones that follow range from -2 * span to 2 * span - 1.
  std::vector<int> steps = {span, -span, 1, -1, 2 * span, -3 * span, 0, span + 1, -(span + 1)};
  for (int i = 0; i < 200; ++i) steps.push_back(static_cast<int>(rng() % (4 * span)) - 2 * span);
  for (int step : steps) {
    // Keys up to 100 outside the valid range are allowed, as points outside the box can produce
    // them. The brute force set is then empty, and later steps must recover from such a position.
    key = std::clamp(key + step, -100, SRCHG_KEY_MAX + 100);
    update_srchg_bracket(&g, key, 3);
    // The copy shares the sorted entries but has its own bracket arrays, so resetting its bracket
    // leaves the moved one in g untouched.
    SRCHG fresh = g;
    fresh.bracket_lo[3] = -1;
    update_srchg_bracket(&fresh, key, 3);
    std::set<int> brute;
    for (int k = 0; k < n; ++k)
      if (k0[k].lo <= key && key <= k0[k].hi) brute.insert(el[k].index);
    EXPECT_EQ(candidates(g.bracket_lo[3], g.bracket_hi[3], key), brute) << "key " << key << " step " << step;
    EXPECT_EQ(candidates(fresh.bracket_lo[3], fresh.bracket_hi[3], key), brute) << "fresh, key " << key;
  }
}

TEST_F(Search, FirstSearchWithoutSpanFindsEqualKeys) {
  // Bars along y at x = 0, 5, 10: along the longest axis (x) every element has no extent.
  int cols = make_element_part(1, Bar02, {{0, 0, 0}, {0, 1, 0}, {5, 0, 0}, {5, 1, 0}, {10, 0, 0}, {10, 1, 0}});
  // Drops the bar that make_element_part created, so the three added below are elements 0, 1 and 2
  // and the one at x = 5 is element 1.
  Parts[cols]->ne[Bar02] = 0;
  ASSERT_TRUE(add_elements(cols, Bar02, {{1, 2}, {3, 4}, {5, 6}}));
  Parts[cols]->twod = 1;
  ASSERT_EQ(build(cols), 1);
  ASSERT_EQ(Parts[cols]->srchg->axis_order[0], 0);
  EXPECT_EQ(Parts[cols]->srchg->max_span, 0);
  // Low and high key of the middle bar equal the key of the point. With max_span 0 there is no
  // slack, so a bracket that left out entries equal to the key would miss it.
  Found f = find({cols}, {5, 0.5, 0});
  EXPECT_EQ(f.rc, 1);
  EXPECT_EQ(f.elem, 1);
}

TEST_F(Search, TinyExtentGivesKeysWithoutOverflow) {
  int slot = bar_line(1, {{0, 0, 0}, {1e-30, 0, 0}, {2e-30, 0, 0}});
  ASSERT_EQ(build(slot), 1);
  // Far outside the box along x: the scaled key is clamped, not overflowed.
  int key = 0;
  // The scale is about 65535 / 2e-30, or 3.3e34, so the key for x = 1 is far beyond the int range
  // and must be clamped before conversion. It also has to stay above SRCHG_KEY_MAX, or the point
  // would look as if it were on the upper face.
  ASSERT_TRUE(srchg_key(Parts[slot]->srchg, 0, 1.0f, &key));
  EXPECT_GT(key, SRCHG_KEY_MAX);
  EXPECT_EQ(find({slot}, {1, 0, 0}).rc, 0);
}

TEST_F(Search, FailedBuildLeavesNoEntries) {
  int slot = bar_line(1, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  ASSERT_EQ(build(slot), 1);
  // Grow past the capacity with an injected failure.
  std::vector<std::vector<int>> more;
  for (int k = 0; k < 40; ++k) more.push_back({1, 2});
  ASSERT_TRUE(add_elements(slot, Bar02, more));
  Cx_alloc_fail_after = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(build(slot), -1);
  testing::internal::GetCapturedStderr();
  Cx_alloc_fail_after = 0;
  ASSERT_NE(Parts[slot]->srchg, nullptr);
  EXPECT_EQ(Parts[slot]->srchg->nelems, 0);
  // Element 0 held this point before the failed build. The miss shows that the old entries are no
  // longer searched.
  EXPECT_EQ(find({slot}, {0.5, 0, 0}).rc, 0);
  int list[1] = {slot};
  const int none[SKIN_SELECTOR_LEN] = {0, -1, -1, -1};
  // The rebuild flag is needed here: the structure still exists after the failure, and without the
  // flag an existing one is kept as it is.
  EXPECT_EQ(init_plist_search_global(1, list, none, 1), 1);
  EXPECT_EQ(find({slot}, {0.5, 0, 0}).rc, 1);
}

TEST_F(Search, PlistBuildsMissingStructuresOrAllOnRebuild) {
  int a = bar_line(1, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  int b = bar_line(2, {{5, 0, 0}, {6, 0, 0}, {7, 0, 0}});
  int list[2] = {a, b};
  const int none[SKIN_SELECTOR_LEN] = {0, -1, -1, -1};
  ASSERT_EQ(init_plist_search_global(2, list, none, 0), 1);
  // Serves as a marker: it survives if the structure is kept and returns to -1 if it is rebuilt.
  Parts[a]->srchg->bracket_lo[5] = 3;
  ASSERT_EQ(init_plist_search_global(2, list, none, 0), 1);
  EXPECT_EQ(Parts[a]->srchg->bracket_lo[5], 3) << "an existing structure is kept";
  ASSERT_EQ(init_plist_search_global(2, list, none, 1), 1);
  EXPECT_EQ(Parts[a]->srchg->bracket_lo[5], -1);
  // Part a is listed twice, yet the point lies in b alone, so neither the misses in a nor the
  // repeated entry may disturb the result.
  std::vector<int> order = {a, b, a};
  Found f = find(order, {6.5, 0, 0});
  EXPECT_EQ(f.part, b);
  EXPECT_EQ(find({a, a}, {1.5, 0, 0}).part, a);
}

TEST_F(Search, SkinSelectorSearchesSkinPartsAndExcludesOneWedge) {
  int model = make_element_part(1, Tri03, {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}});
  // Two stacked wedges that both hold points near z = 1.
  ASSERT_TRUE(make_skin_part(model,
                             {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 1}, {1, 0, 2}, {0, 1, 2},
                              {0, 0, 2}},
                             {{{1, 2, 3, 4, 5, 6}}, {{4, 5, 6, 7, 8, 9}}}));
  ASSERT_TRUE(give_skin_search(model, 9));
  const int skin[SKIN_SELECTOR_LEN] = {1, -1, -1, -1};
  // The point is on the face shared by both wedges, so either is a valid answer. The second search
  // excludes whichever was found and must return the other. The selector holds an on flag, then
  // the part, element and type to leave out.
  Found f = find({model}, {0.2, 0.2, 1.0}, 0, skin);
  ASSERT_EQ(f.rc, 1);
  EXPECT_EQ(f.part, model);
  const int excl[SKIN_SELECTOR_LEN] = {1, model, f.elem, Pen06};
  Found g = find({model}, {0.2, 0.2, 1.0}, 0, excl);
  ASSERT_EQ(g.rc, 1);
  EXPECT_NE(g.elem, f.elem);
  // At z = 0.5 the first wedge is the sole holder, as the second starts at z = 1, so excluding
  // element 0 must leave a miss.
  const int excl_only[SKIN_SELECTOR_LEN] = {1, model, 0, Pen06};
  EXPECT_EQ(find({model}, {0.2, 0.2, 0.5}, 0, excl_only).rc, 0);
}

// search_global agrees with testing every element in turn.
// The brute force runs many times slower under the address sanitizer; a tenth of the points still
// puts hundreds into every element.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVEXA_SLOW_CHECKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CORVEXA_SLOW_CHECKS 1
#endif
#ifdef CORVEXA_SLOW_CHECKS
constexpr int BRUTE_FORCE_POINTS = 10000;
#else
constexpr int BRUTE_FORCE_POINTS = 100000;
#endif

TEST_F(Search, AgreesWithABruteForceOnDistortedMeshes) {
  std::mt19937 rng(104);
  const int n = 3;
  int hex = make_hex_grid_part(1, n, n, n);
  PART* p = Parts[hex];
  std::uniform_real_distribution<float> jig(-0.2f, 0.2f);
  for (int node = 1; node <= p->nnode; ++node)
    for (int c = 0; c < 3; ++c) {
      float v = p->coords[c][node];
      // Coordinates strictly inside the grid are shifted, so nodes on the outer faces slide within
      // them and the mesh still fills the whole box. With shifts below 0.2 on a unit grid,
      // neighbouring nodes stay at least 0.6 apart along their axis.
      if (v > 0 && v < n) p->coords[c][node] = v + jig(rng);
    }
  // The same nodes split into tetras in a second part.
  const int split[6][4] = {{0, 1, 3, 7}, {0, 1, 5, 7}, {0, 4, 5, 7}, {1, 2, 3, 7}, {1, 2, 6, 7}, {1, 5, 6, 7}};
  std::vector<Vec3> pts;
  // Points are added in node order from 1, so the node numbers in the hexahedra's connectivity
  // stay valid for the tetra part.
  for (int node = 1; node <= p->nnode; ++node) pts.push_back({p->coords[0][node], p->coords[1][node], p->coords[2][node]});
  int tet = make_element_part(2, Tet04, pts);
  std::vector<std::vector<int>> rows;
  for (int e = 0; e < p->ne[Hex08]; ++e)
    for (const auto& s : split) {
      std::vector<int> r;
      for (int k : s) r.push_back(p->ele_con[Hex08][e][k]);
      rows.push_back(r);
    }
  Parts[tet]->ne[Tet04] = 0;
  ASSERT_TRUE(add_elements(tet, Tet04, rows));
  for (int slot : {hex, tet}) {
    ASSERT_EQ(build(slot), 1);
    PART* part = Parts[slot];
    int type = slot == hex ? Hex08 : Tet04;
    // Within the box: outside it the search skips the part while the tolerant element test
    // would still take points up to its margin.
    std::uniform_real_distribution<float> u(0.0f, static_cast<float>(n));
    int found = 0;
    const int points = BRUTE_FORCE_POINTS;
    for (int i = 0; i < points; ++i) {
      Vec3 q{u(rng), u(rng), u(rng)};
      Found f = find({slot}, q);
      bool brute = false;
      double w[SHAPE_MAX_NODES + 1], vec[3];
      // Stops at the first element that holds the point. On a shared face this may differ from the
      // one the search chose, so the two are compared on hit or miss alone, and the search's own
      // element is tested separately below.
      for (int e = 0; e < part->ne[type] && !brute; ++e) {
        // shape takes these by pointer, so they are set again for each element to keep one
        // element's result from becoming the start of the next.
        double r = Uc[type], s = Vc[type], t = Wc[type];
        int it = 0;
        brute = shape(static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]), part, 0, e,
                      type, w, &r, &s, &t, -1, vec, &it, 0, 0) == -1;
      }
      ASSERT_EQ(f.rc == 1, brute) << Canbe[type].name << " point " << q[0] << " " << q[1] << " " << q[2];
      if (f.rc != 1) continue;
      ++found;
      double r = Uc[type], s = Vc[type], t = Wc[type];
      int it = 0;
      EXPECT_EQ(shape(static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]), part, 0, f.elem,
                      type, w, &r, &s, &t, -1, vec, &it, 0, 0),
                -1);
    }
    // Agreement alone would also hold if both methods missed everything. With 100000 points, more
    // than 90000 must be found.
    EXPECT_GT(found, points * 9 / 10);
  }
}

}  // namespace
