// Reference-element node table: every node inside its type's domain, the quadratic types
// sharing the corners of their linear partners, and every mid-edge node halfway between the
// two corners of its edge.
#include <gtest/gtest.h>

#include <cmath>

#include "elements/refelem.h"

namespace {

bool inside_domain(int type, const double* p) {
  const double r = p[0], s = p[1], t = p[2];
  auto in11 = [](double v) { return v >= -1 && v <= 1; };
  switch (type) {
    case Point: return r == 0 && s == 0 && t == 0;
    case Bar02: case Bar03: return in11(r) && s == 0 && t == 0;
    case Tri03: case Tri06: return r >= 0 && s >= 0 && r + s <= 1 && t == 0;
    case Qua04: case Qua08: return in11(r) && in11(s) && t == 0;
    case Tet04: case Tet10: return r >= 0 && s >= 0 && t >= 0 && r + s + t <= 1;
    case Pen06: case Pen15: return r >= 0 && s >= 0 && r + s <= 1 && in11(t);
    default: return in11(r) && in11(s) && in11(t);
  }
}

TEST(RefElem, NodesLieInTheirDomainAndUnusedEntriesAreZero) {
  for (int type = 0; type < REF_TYPES; ++type) {
    for (int k = 0; k < REF_MAX_NODES; ++k) {
      const double* p = Ref_node_rst[type][k];
      if (k < Conmany[type]) {
        EXPECT_TRUE(inside_domain(type, p)) << "type " << type << " node " << k + 1;
      } else {
        EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << "type " << type << " entry " << k;
      }
    }
  }
}

TEST(RefElem, NodesOfOneElementAreDistinct) {
  for (int type = 0; type < REF_TYPES; ++type)
    for (int a = 0; a < Conmany[type]; ++a)
      for (int b = a + 1; b < Conmany[type]; ++b) {
        const double* p = Ref_node_rst[type][a];
        const double* q = Ref_node_rst[type][b];
        EXPECT_FALSE(p[0] == q[0] && p[1] == q[1] && p[2] == q[2])
            << "type " << type << " nodes " << a + 1 << " and " << b + 1;
      }
}

TEST(RefElem, QuadraticTypesShareTheLinearCorners) {
  const int pairs[][2] = {{Tri03, Tri06}, {Qua04, Qua08}, {Tet04, Tet10},
                          {Pyr05, Pyr13}, {Pen06, Pen15}, {Hex08, Hex20}};
  for (auto& pr : pairs) {
    ASSERT_EQ(Conmany[pr[0]], Endmany[pr[1]]);
    for (int k = 0; k < Conmany[pr[0]]; ++k)
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(Ref_node_rst[pr[0]][k][c], Ref_node_rst[pr[1]][k][c]) << pr[1] << " node " << k + 1;
  }
}

// Mid-edge node (1-based) and the two corners of its edge, as the node order defines them.
struct MidEdge {
  int type;
  int node;
  int a;
  int b;
};
constexpr MidEdge kMidEdges[] = {
    {Bar03, 2, 1, 3},
    {Tri06, 4, 1, 2},  {Tri06, 5, 2, 3},  {Tri06, 6, 3, 1},
    {Qua08, 5, 1, 2},  {Qua08, 6, 2, 3},  {Qua08, 7, 3, 4},  {Qua08, 8, 4, 1},
    {Tet10, 5, 1, 2},  {Tet10, 6, 2, 3},  {Tet10, 7, 3, 1},  {Tet10, 8, 1, 4},
    {Tet10, 9, 2, 4},  {Tet10, 10, 3, 4},
    {Pyr13, 6, 1, 2},  {Pyr13, 7, 2, 3},  {Pyr13, 8, 3, 4},  {Pyr13, 9, 4, 1},
    {Pen15, 7, 1, 2},  {Pen15, 8, 2, 3},  {Pen15, 9, 3, 1},  {Pen15, 10, 4, 5},
    {Pen15, 11, 5, 6}, {Pen15, 12, 6, 4}, {Pen15, 13, 1, 4}, {Pen15, 14, 2, 5},
    {Pen15, 15, 3, 6},
    {Hex20, 9, 1, 2},  {Hex20, 10, 2, 3}, {Hex20, 11, 3, 4}, {Hex20, 12, 4, 1},
    {Hex20, 13, 5, 6}, {Hex20, 14, 6, 7}, {Hex20, 15, 7, 8}, {Hex20, 16, 8, 5},
    {Hex20, 17, 1, 5}, {Hex20, 18, 2, 6}, {Hex20, 19, 3, 7}, {Hex20, 20, 4, 8},
};

TEST(RefElem, MidEdgeNodesSitHalfwayAlongTheirEdge) {
  for (const MidEdge& m : kMidEdges)
    for (int c = 0; c < 3; ++c) {
      const double mid = 0.5 * (Ref_node_rst[m.type][m.a - 1][c] + Ref_node_rst[m.type][m.b - 1][c]);
      EXPECT_EQ(Ref_node_rst[m.type][m.node - 1][c], mid) << "type " << m.type << " node " << m.node;
    }
}

// The pyramid's apex edge middles are halfway up the collapsed hexahedron: at t = 0 with the
// base corner's (r, s), not at the middle of the physical edge to the apex.
TEST(RefElem, PyramidApexEdgeMiddlesKeepTheBaseCornersRS) {
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(Ref_node_rst[Pyr13][9 + k][0], Ref_node_rst[Pyr13][k][0]);
    EXPECT_EQ(Ref_node_rst[Pyr13][9 + k][1], Ref_node_rst[Pyr13][k][1]);
    EXPECT_EQ(Ref_node_rst[Pyr13][9 + k][2], 0.0);
  }
}

}  // namespace
