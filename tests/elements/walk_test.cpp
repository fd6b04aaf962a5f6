// Point location walks: found at once, after moves along a row, stalls between two elements,
// the move limit, exit planes at the model boundary, degenerate and bar starts, the degenerate
// quadrilateral's normal, structured blocks, no start element, the skin walk, and every move of
// walks through a block against a walk of full tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "elements/elemmap.h"
#include "elements/search.h"
#include "elements/shape.h"
#include "elements/walk.h"
#include "model/part.h"
#include "model/vars.h"
#include "server/flags.h"
#include "support/elemfixture.h"
#include "support/hexgrid.h"
#include "support/partfixture.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

class Walks : public ElementTest {
 protected:
  // A row of n unit hexas along x with its map and search structure.
  int row(int client, int n) {
    int slot = make_hex_grid_part(client, n, 1, 1);
    EXPECT_EQ(build_map(Parts[slot], 0, 0), 1);
    EXPECT_EQ(init_search_global(Parts[slot], 0), 1);
    return slot;
  }
  struct Out {
    int rc, part, elem, type;
    double w[SHAPE_MAX_NODES + 1];
    double vec[3];
  };
  Out walk(std::vector<int> list, int part, int elem, int type, const Vec3& p, int var, int fallback, int level = 0) {
    Out o{};
    o.part = part;
    o.elem = elem;
    o.type = type;
    for (double& v : o.w) v = 7;
    for (double& v : o.vec) v = 7;
    o.rc = search_from(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]),
                       static_cast<int>(list.size()), list.data(), &o.part, level, &o.elem, &o.type, o.w, var, o.vec,
                       fallback, 0, 0);
    return o;
  }
  // A per-element vector, so that the walk gives exit planes.
  static int element_vector(int slot) {
    return add_part_variable(slot, 0, VECTOR, PER_ELEM, [](int, int) { return 1.0f; });
  }
};

TEST_F(Walks, FoundInTheStartElementOrAfterMovesAlongARow) {
  int slot = row(1, 6);
  Out at_once = walk({slot}, slot, 0, Hex08, {0.5, 0.5, 0.5}, -1, 0);
  EXPECT_EQ(at_once.rc, 1);
  EXPECT_EQ(at_once.elem, 0);
  Out fifth = walk({slot}, slot, 0, Hex08, {4.5, 0.5, 0.5}, -1, 0);
  EXPECT_EQ(fifth.rc, 1);
  EXPECT_EQ(fifth.part, slot);
  EXPECT_EQ(fifth.elem, 4);
  EXPECT_EQ(fifth.type, Hex08);
  double sum = 0;
  for (int k = 1; k <= 8; ++k) sum += fifth.w[k];
  EXPECT_NEAR(sum, 1, 1e-9);
}

TEST_F(Walks, StallBetweenTwoElementsFallsBack) {
  // Two boxes with a gap between them, linked by hand as neighbours across the gap, and a third
  // part that holds the gap.
  std::vector<Vec3> a = place_element(Hex08, identity_map(), 0, nullptr), b = a, c = a;
  for (Vec3& n : b) n[0] += 3;
  for (Vec3& n : c) n[0] += 1.5;
  std::vector<Vec3> both = a;
  both.insert(both.end(), b.begin(), b.end());
  int pair = make_element_part(1, Hex08, both);
  ASSERT_TRUE(add_elements(pair, Hex08, {{9, 10, 11, 12, 13, 14, 15, 16}}));
  ASSERT_EQ(build_map(Parts[pair], 0, 0), 1);
  // Side 2 (r = +1) of the first faces the second's side 0 (r = -1).
  Parts[pair]->ele_map_c[Hex08][2][0] = 1;
  Parts[pair]->ele_map_t[Hex08][2][0] = Hex08;
  Parts[pair]->ele_map_c[Hex08][0][1] = 0;
  Parts[pair]->ele_map_t[Hex08][0][1] = Hex08;
  int gap = make_element_part(2, Hex08, c);
  ASSERT_EQ(init_search_global(Parts[gap], 0), 1);
  Out o = walk({gap}, pair, 0, Hex08, {1.5, 0, 0}, -1, 1);
  EXPECT_EQ(o.rc, 1);
  EXPECT_EQ(o.part, gap);
  Out none = walk({gap}, pair, 0, Hex08, {1.5, 0, 0}, -1, 0);
  EXPECT_EQ(none.rc, 0);
  EXPECT_EQ(none.part, -1);
}

TEST_F(Walks, MoreThanAHundredMovesHandOver) {
  int slot = row(1, 110);
  Out handed = walk({slot}, slot, 0, Hex08, {105.5, 0.5, 0.5}, -1, 1);
  EXPECT_EQ(handed.rc, 1);
  EXPECT_EQ(handed.elem, 105);
  int v = element_vector(slot);
  Out stopped = walk({slot}, slot, 0, Hex08, {105.5, 0.5, 0.5}, v, 0);
  EXPECT_EQ(stopped.rc, 0);
  EXPECT_EQ(stopped.part, -1);
  EXPECT_EQ(stopped.elem, -1);
  EXPECT_EQ(stopped.type, -1);
  Out within = walk({slot}, slot, 0, Hex08, {100.5, 0.5, 0.5}, -1, 0);
  EXPECT_EQ(within.rc, 1) << "a hundred moves are allowed";
}

TEST_F(Walks, ExitPlaneAtTheModelBoundary) {
  int slot = row(1, 3);
  int v = element_vector(slot);
  Out o = walk({slot}, slot, 0, Hex08, {3.5, 0.5, 0.5}, v, 0);
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.part, slot);
  EXPECT_EQ(o.elem, 2);
  EXPECT_EQ(o.type, Hex08);
  // The plane x = 3: normal along x, point on it.
  EXPECT_NE(o.vec[0], 0);
  EXPECT_EQ(o.vec[1], 0);
  EXPECT_EQ(o.vec[2], 0);
  EXPECT_EQ(o.w[1], 3.0);
  // The same with the fallback allowed and nothing found.
  Out f = walk({slot}, slot, 0, Hex08, {3.5, 0.5, 0.5}, v, 1);
  EXPECT_EQ(f.rc, 0);
  EXPECT_EQ(f.elem, 2);
  EXPECT_EQ(f.w[1], 3.0);
  // Without a variable the outputs are -1.
  Out n = walk({slot}, slot, 0, Hex08, {3.5, 0.5, 0.5}, -1, 0);
  EXPECT_EQ(n.rc, 0);
  EXPECT_EQ(n.part, -1);
  EXPECT_EQ(n.elem, -1);
}

TEST_F(Walks, DegenerateStartUsesSideZero) {
  int slot = make_element_part(1, Tet04, {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 0}});
  ASSERT_EQ(build_map(Parts[slot], 0, 0), 1);
  int v = element_vector(slot);
  Out o = walk({slot}, slot, 0, Tet04, {0.2, 0.2, 0.5}, v, 0);
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.elem, 0);
  // Face 0 of nodes 0 1 2: (P0 - P1) x (P2 - P1) with P1 the point.
  EXPECT_EQ(o.vec[0], 0);
  EXPECT_EQ(o.vec[1], 0);
  EXPECT_EQ(o.vec[2], 1);
  EXPECT_EQ(o.w[1], 0);
  EXPECT_EQ(o.w[2], 1);
}

TEST_F(Walks, BarStartIsFoundUnlessItsValuesAreUndefined) {
  int slot = make_element_part(1, Bar02, {{0, 0, 0}, {1, 0, 0}});
  Parts[slot]->twod = 1;
  EXPECT_EQ(walk({slot}, slot, 0, Bar02, {5, 5, 5}, -1, 0).rc, 1);
  int v = add_part_variable(slot, 0, VECTOR, PER_ELEM, [](int, int) { return Undef_value; });
  Vars[v]->undef = 1;
  Out o = walk({slot}, slot, 0, Bar02, {0.5, 0, 0}, v, 0);
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.elem, 0) << "the bar is kept";
  EXPECT_EQ(o.w[2], Undef_value) << "no point is written for a bar";
}

TEST_F(Walks, DegenerateQuadrilateralTakesItsNormalFromNodesZeroTwoThree) {
  // Nodes 0, 1, 2 on one line.
  int slot = make_element_part(1, Qua04, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}});
  ASSERT_EQ(build_map(Parts[slot], 0, 0), 1);
  int v = element_vector(slot);
  Out o = walk({slot}, slot, 0, Qua04, {1, -3, 0}, v, 0);
  ASSERT_EQ(o.rc, 0);
  // The test ends on a side; its edge crossed with (P0 - P3) x (P2 - P3) = (0, 0, 2).
  EXPECT_EQ(o.vec[2], 0);
  EXPECT_NE(o.vec[0] * o.vec[0] + o.vec[1] * o.vec[1], 0);
}

TEST_F(Walks, StructuredBlocksWalkThroughIjkNeighbours) {
  const int range[3][3] = {{0, 5, 1}, {0, 1, 1}, {0, 1, 1}};
  int slot = add_block_part(1, range, 1);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(init_search_global(Parts[slot], 0), 1);
  Out o = walk({slot}, slot, 0, Hex08, {3.5, 0.5, 0.5}, -1, 0);
  EXPECT_EQ(o.rc, 1);
  EXPECT_EQ(o.elem, 3);
  int v = element_vector(slot);
  Out out = walk({slot}, slot, 0, Hex08, {6.5, 0.5, 0.5}, v, 0);
  EXPECT_EQ(out.rc, 0);
  EXPECT_EQ(out.elem, 4) << "the block's outer face ends the walk";
}

TEST_F(Walks, NoStartElement) {
  int slot = row(1, 2);
  Out none = walk({slot}, -1, 5, 6, {0.5, 0.5, 0.5}, -1, 0);
  EXPECT_EQ(none.rc, 0);
  EXPECT_EQ(none.elem, 5) << "nothing is written";
  EXPECT_EQ(none.w[1], 7);
  Out global = walk({slot}, -1, 5, 6, {1.5, 0.5, 0.5}, -1, 1);
  EXPECT_EQ(global.rc, 1);
  EXPECT_EQ(global.elem, 1);
}

TEST_F(Walks, LevelOneWithoutASecondFrameMapFallsBack) {
  int slot = row(1, 3);
  PART* p = Parts[slot];
  // The second frame shares the current geometry but holds no map.
  p->prev_coords = p->coords;
  p->prev_nnode = p->nnode;
  p->prev_ne[Hex08] = p->ne[Hex08];
  p->prev_ele_con[Hex08] = p->ele_con[Hex08];
  p->prev_srchg = p->srchg;
  p->prev_map_built = 0;
  Out o = walk({slot}, slot, 0, Hex08, {2.5, 0.5, 0.5}, -1, 0, 1);
  EXPECT_EQ(o.rc, 0) << "no neighbour is seen";
  Out f = walk({slot}, slot, 0, Hex08, {2.5, 0.5, 0.5}, -1, 1, 1);
  EXPECT_EQ(f.rc, 1);
  EXPECT_EQ(f.elem, 2);
}

TEST_F(Walks, SkinWalk) {
  int model = make_element_part(1, Tri03, {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}});
  // Two wedges side by side over the triangles (1,0),(0,1),(0,0) and (1,0),(0,1),(1,1).
  ASSERT_TRUE(make_skin_part(model,
                             {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 1}, {1, 1, 0}, {1, 1, 1}},
                             {{{1, 2, 3, 4, 5, 6}}, {{2, 1, 7, 5, 4, 8}}}));
  // Wedge 0's side 0 (nodes 1 2 5 4) is wedge 1's side 0 (nodes 2 1 4 5).
  link_skin_wedges(model, 0, 0, 1, 0);
  int list[1] = {model};
  int part = model, elem = 0, type = Pen06;
  double w[SHAPE_MAX_NODES + 1], vec[3];
  EXPECT_EQ(search_from_pptr(0.8f, 0.8f, 0.5f, 1, list, &part, 0, &elem, &type, w, -1, vec, 0), 1);
  EXPECT_EQ(part, model);
  EXPECT_EQ(elem, 1);
  // Off the skin without a fallback and without a variable: 0 and the outputs at -1.
  part = model;
  elem = 0;
  type = Pen06;
  EXPECT_EQ(search_from_pptr(-3, -3, 0.5f, 1, list, &part, 0, &elem, &type, w, -1, vec, 0), 0);
  EXPECT_EQ(part, -1);
  EXPECT_EQ(elem, -1);
  EXPECT_EQ(type, -1);
  // With a variable the last wedge and its exit plane: side 1 (r < 0) of wedge 0, nodes 1 2 5.
  int v = add_part_variable(model, 1, VECTOR, PER_ELEM, [](int, int) { return 1.0f; });
  part = model;
  elem = 0;
  type = Pen06;
  EXPECT_EQ(search_from_pptr(-3, 0.5f, 0.5f, 1, list, &part, 0, &elem, &type, w, v, vec, 0), 0);
  EXPECT_EQ(part, model);
  EXPECT_EQ(elem, 0);
  // (P1 - P2) x (P5 - P2) with P1 (0,1,0), P2 (0,0,0), P5 (0,0,1); the point P2.
  EXPECT_EQ(vec[0], 1);
  EXPECT_EQ(vec[1], 0);
  EXPECT_EQ(vec[2], 0);
  EXPECT_EQ(w[1], 0);
  EXPECT_EQ(w[2], 0);
  EXPECT_EQ(w[3], 0);
  // The fallback searches the skin parts of the list: a point in wedge 1 from wedge 0 without a
  // map link is found there.
  ASSERT_TRUE(give_skin_search(model, 9));
  Parts[model]->skin->map_built = 0;
  part = model;
  elem = 0;
  type = Pen06;
  EXPECT_EQ(search_from_pptr(0.8f, 0.8f, 0.5f, 1, list, &part, 0, &elem, &type, w, -1, vec, 1), 1);
  EXPECT_EQ(part, model);
  EXPECT_EQ(elem, 1);
}

// A walk that ends without a hit keeps the weights of the last element it tested, which are those
// of that element's full test even where the walk's own test of it ended early: at the model's
// boundary (exit plane in the first three) and at the move limit (outputs cleared).
TEST_F(Walks, AWalkWithoutAHitKeepsTheFullTestsWeights) {
  struct Case {
    const char* name;
    int length;
    Vec3 p;
    bool vector;
    int last;   // the element tested last
    int first;  // the first weight the walk leaves as that test's
  };
  const Case cases[] = {
      {"beyond the end", 40, {65.3, 0.37, 0.61}, true, 39, 4},
      {"beyond the end and a side", 40, {52.71, 9.3, -7.45}, true, 39, 4},
      {"beyond the end, no variable", 40, {61.9, 0.5, 0.25}, false, 39, 1},
      {"past the move limit", 130, {128.37, 2.41, 1.73}, false, WALK_MAX_MOVES, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_part_store();
    const int slot = row(1, c.length);
    const int v = c.vector ? element_vector(slot) : -1;
    const Out o = walk({slot}, slot, 0, Hex08, c.p, v, 0);
    EXPECT_EQ(o.rc, 0);
    double w[SHAPE_MAX_NODES + 1], r = Uc[Hex08], s = Vc[Hex08], t = Wc[Hex08], vec[3];
    int iterations = 0;
    shape(static_cast<float>(c.p[0]), static_cast<float>(c.p[1]), static_cast<float>(c.p[2]), Parts[slot], 0, c.last,
          Hex08, w, &r, &s, &t, v, vec, &iterations, 0, 0);
    for (int k = c.first; k <= 8; ++k) EXPECT_EQ(std::memcmp(&o.w[k], &w[k], sizeof(double)), 0) << "weight " << k;
  }
  // An element the part cannot give (a node number of 0) writes no weights: those of the element
  // before it stand, from its full test.
  for (const Vec3& p : {Vec3{-25.3, 0.37, 0.61}, Vec3{-12.71, 9.3, -7.45}, Vec3{-33.9, 0.5, 0.25}}) {
    reset_part_store();
    const int slot = row(1, 40);
    Parts[slot]->ele_con[Hex08][35][0] = 0;
    const Out o = walk({slot}, slot, 37, Hex08, p, -1, 0);
    EXPECT_EQ(o.rc, 0);
    double w[SHAPE_MAX_NODES + 1], r = Uc[Hex08], s = Vc[Hex08], t = Wc[Hex08];
    int iterations = 0;
    shape(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), Parts[slot], 0, 36, Hex08, w,
          &r, &s, &t, -1, nullptr, &iterations, 0, 0);
    EXPECT_EQ(std::memcmp(o.w + 1, w + 1, 8 * sizeof(double)), 0) << p[0] << " " << p[1] << " " << p[2];
  }
}

// A walk taken a move at a time, with its reads asked for between moves, ends as the whole walk
// does: the same answer, element, weights and exit plane, over found points, the boundary with
// and without the fall-back, the move limit, no start element, and a block where the grid is asked.
TEST_F(Walks, AWalkInStepsEndsAsTheWholeWalk) {
  struct Case {
    const char* name;
    int nx, ny, nz;  // unit hexas
    int start;       // start element, -1 for none
    Vec3 p;
    bool vector;
    int fallback;
  };
  const Case cases[] = {
      {"found along a row", 40, 1, 1, 0, {30.5, 0.5, 0.5}, false, 0},
      {"found on a shared face", 40, 1, 1, 3, {17.0, 0.25, 0.75}, false, 1},
      {"beyond the end, exit plane", 30, 1, 1, 2, {31.2, 0.5, 0.5}, true, 0},
      {"beyond the end and a side, fall-back", 30, 1, 1, 25, {-3.0, 1.7, 0.5}, true, 1},
      {"past the move limit, fall-back", 110, 1, 1, 0, {105.37, 0.41, 0.73}, false, 1},
      {"past the move limit, exit plane", 110, 1, 1, 0, {105.37, 0.41, 0.73}, true, 0},
      {"no start element", 10, 1, 1, -1, {4.5, 0.5, 0.5}, false, 1},
      {"block, far start", 9, 8, 7, 0, {8.3, 7.6, 6.2}, false, 1},
      {"block, near start", 9, 8, 7, 200, {2.9, 6.1, 2.4}, true, 1},
      {"block, outside", 9, 8, 7, 100, {4.5, -2.0, 3.5}, true, 1},
  };
  int most_moves = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_part_store();
    const int slot = make_hex_grid_part(1, c.nx, c.ny, c.nz);
    ASSERT_EQ(build_map(Parts[slot], 0, 0), 1);
    ASSERT_EQ(init_search_global(Parts[slot], 0), 1);
    const int v = c.vector ? element_vector(slot) : -1;
    const int part = c.start < 0 ? -1 : slot, type = c.start < 0 ? -1 : Hex08;
    const Out whole = walk({slot}, part, c.start, type, c.p, v, c.fallback);
    Out o{};
    o.part = part;
    o.elem = c.start;
    o.type = type;
    for (double& x : o.w) x = 7;
    for (double& x : o.vec) x = 7;
    const int list[1] = {slot};
    const SEARCH_WALK_ARGS args{static_cast<float>(c.p[0]), static_cast<float>(c.p[1]), static_cast<float>(c.p[2]),
                                1, list, &o.part, 0, &o.elem, &o.type, o.w, v, o.vec, c.fallback, 0, 0, false};
    SEARCH_WALK run;
    int moves = 0;
    if (!search_walk_begin(run, args, &o.rc)) {
      do {
        for (int stage = 0; stage < 3; ++stage) search_walk_ask(run, stage);
        ++moves;
      } while (!search_walk_step(run, &o.rc));
    }
    most_moves = std::max(most_moves, moves);
    EXPECT_EQ(o.rc, whole.rc);
    EXPECT_EQ(o.part, whole.part);
    EXPECT_EQ(o.elem, whole.elem);
    EXPECT_EQ(o.type, whole.type);
    EXPECT_EQ(std::memcmp(o.w, whole.w, sizeof(o.w)), 0);
    EXPECT_EQ(std::memcmp(o.vec, whole.vec, sizeof(o.vec)), 0);
  }
  EXPECT_GT(most_moves, WALK_MAX_MOVES) << "the move limit is reached in steps";
}

// Every move of a walk goes across the side the full test of the element reports, as a walk made
// of full tests and the neighbour map alone does: the same elements in the same order and the same
// answer and weights, though the walk's own tests of far elements may end early. Walks from the
// previous point's element to random points, points on shared faces, edges and nodes, and points
// outside, in a block of unit hexas and in one whose inner nodes are moved.
TEST_F(Walks, EachMoveFollowsTheFullTestsSide) {
  constexpr int N = 16;
  struct Case {
    const char* name;
    float jiggle;  // largest move of an inner node along each axis
    int early_ends, moves, found;  // at least: far tests that end early, moves, hits
  };
  const Case cases[] = {{"unit hexas", 0.0f, 1000, 3000, 200}, {"moved inner nodes", 0.15f, 100, 3000, 100}};
  const int plain_after = Walk_grid_check_after;
  Walk_grid_check_after = WALK_MAX_MOVES + 1;  // the plain walk: its path is all there is to it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_part_store();
    const int slot = make_hex_grid_part(1, N, N, N);
    ASSERT_GE(slot, 0);
    PART* part = Parts[slot];
    std::mt19937 rng(106);
    std::uniform_real_distribution<float> jig(-c.jiggle, c.jiggle);
    for (int k = 1; k < N; ++k)
      for (int j = 1; j < N; ++j)
        for (int i = 1; i < N; ++i)
          for (int a = 0; a < 3; ++a) part->coords[a][hex_grid_node(N, N, i, j, k)] += jig(rng);
    ASSERT_EQ(build_map(part, 0, 0), 1);
    ASSERT_EQ(init_search_global(part, 0), 1);
    // Random points; some put on a lattice plane, line or node (where two or more elements hold
    // them and the first one met answers), a few slightly off it, a few outside the block.
    std::uniform_real_distribution<float> u(0.0f, static_cast<float>(N));
    std::uniform_int_distribution<int> plane(0, N);
    std::vector<Vec3> points;
    const float offsets[] = {0.0f, 1.0e-6f, -1.0e-3f, 4.0e-3f};
    for (int q = 0; q < 400; ++q) {
      Vec3 p{u(rng), u(rng), u(rng)};
      const int snapped = q % 5;  // 0: none, 1-3: that many coordinates on planes, 4: outside
      for (int a = 0; a < std::min(snapped, 3); ++a) p[a] = plane(rng) + offsets[q % 4];
      if (snapped == 4) p[q % 3] = q % 2 ? -1.5 - p[q % 3] : N + 2.0 + p[q % 3];
      points.push_back(p);
    }
    int32_t* const* mc = part->ele_map_c[Hex08];
    int16_t* const* mt = part->ele_map_t[Hex08];
    auto far = [](double v) { return std::fabs(v) > SHAPE_FAR_NATURAL; };
    int start = 0, early_ends = 0, moves = 0, found = 0;
    for (const Vec3& p : points) {
      SCOPED_TRACE(::testing::Message() << "point " << p[0] << " " << p[1] << " " << p[2] << " from " << start);
      const float x = static_cast<float>(p[0]), y = static_cast<float>(p[1]), z = static_cast<float>(p[2]);
      // The reference: full tests from the centre, across the side each reports.
      std::vector<int> path;
      double ref_w[SHAPE_MAX_NODES + 1] = {};
      int ref_rc = 0;
      for (int e = start, prev = -1;;) {
        path.push_back(e);
        double r = Uc[Hex08], s = Vc[Hex08], t = Wc[Hex08];
        int iterations = 0;
        const int side = shape(x, y, z, part, 0, e, Hex08, ref_w, &r, &s, &t, -1, nullptr, &iterations, 0, 0);
        // The test a walk may end early answers as the full one.
        double qw[SHAPE_MAX_NODES + 1], qr = Uc[Hex08], qs = Vc[Hex08], qt = Wc[Hex08];
        int written = SHAPE_WROTE_NONE;
        ASSERT_EQ(shape_answer(x, y, z, part, 0, e, Hex08, qw, &qr, &qs, &qt, -1, nullptr, &iterations, 0, 0, true,
                               &written),
                  side);
        ASSERT_TRUE(far(qr) == far(r) && far(qs) == far(s) && far(qt) == far(t)) << "element " << e;
        early_ends += written == SHAPE_WROTE_EARLY;
        if (side == -1) {
          ref_rc = 1;
          break;
        }
        ASSERT_TRUE(side >= 0 && side < Facen[Hex08]) << side;
        const int next = mc[side][e];
        if (next < 0 || mt[side][e] != Hex08 || next == prev || static_cast<int>(path.size()) > WALK_MAX_MOVES) break;
        prev = e;
        e = next;
      }
      // The walk, a move at a time, noting the element each move tests.
      Out o{};
      o.part = slot;
      o.elem = start;
      o.type = Hex08;
      const int list[1] = {slot};
      const SEARCH_WALK_ARGS args{x, y, z, 1, list, &o.part, 0, &o.elem, &o.type, o.w, -1, o.vec, 0, 0, 0, false};
      SEARCH_WALK run;
      std::vector<int> walked;
      if (!search_walk_begin(run, args, &o.rc))
        do walked.push_back(o.elem);
        while (!search_walk_step(run, &o.rc));
      EXPECT_EQ(walked, path);
      EXPECT_EQ(o.rc, ref_rc);
      EXPECT_EQ(std::memcmp(o.w + 1, ref_w + 1, 8 * sizeof(double)), 0);
      if (ref_rc == 1) {
        EXPECT_EQ(o.elem, path.back());
        ++found;
      }
      moves += static_cast<int>(path.size()) - 1;
      start = ref_rc == 1 ? path.back() : path.size() % 2 ? 0 : N * N * N - 1;
    }
    // The table reaches what it is meant to: far moves whose tests end early, and hits.
    EXPECT_GE(early_ends, c.early_ends);
    EXPECT_GE(moves, c.moves);
    EXPECT_GE(found, c.found);
  }
  Walk_grid_check_after = plain_after;
}

}  // namespace
