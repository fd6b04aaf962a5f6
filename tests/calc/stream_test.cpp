// The stream-function worker on in-process surface parts with uniform flows, whose stream
// function is known: psi = -y (plus a constant) for the velocity (1, 0, 0) in the xy plane.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "calc/stream.h"
#include "calcfixture.h"
#include "elemfixture.h"
#include "hexgrid.h"
#include "meshfixture.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/partdims.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "partfixture.h"
#include "server/flags.h"

namespace {

using corvexa_test::add_part_variable;

// Builds small planar parts, runs pf_stream on them and compares the result with the known stream
// function, mostly up to an additive constant. make_part turns node positions and element rows
// into a part, and grid produces such input for larger meshes. The fixture's helpers attach a
// velocity, an optional density and a result variable filled with a start value, so that a test
// can tell what the worker wrote from what it left alone. The tests cover node and element
// locations, separate and touching pieces, undefined and blanked nodes, and input that must be
// refused with -1.
struct Elements {
  int type;
  // One row per element, holding its 1-based node numbers in connectivity order.
  std::vector<std::vector<int>> rows;
};

// A part of the given nodes (x, y) in the z = 0 plane and element blocks.
int make_part(int client, const std::vector<std::array<double, 2>>& xy, const std::vector<Elements>& blocks) {
  const int nn = static_cast<int>(xy.size());
  // The first block creates the part, so blocks must not be empty; the loop below adds the others.
  // The blocks need distinct types, because connectivity and count are kept per element type.
  int slot = corvexa_test::make_elem_part(client, nn, blocks[0].type, blocks[0].rows);
  // One extra entry per axis, because nodes are numbered from 1 and entry 0 belongs to no node.
  if (slot < 0 || inpart_alloc(slot, PCOORD, 0, 3, nn + 1, 1) != 1) return -1;
  PART* p = Parts[slot];
  for (size_t b = 1; b < blocks.size(); ++b) {
    const Elements& e = blocks[b];
    const int n = static_cast<int>(e.rows.size());
    if (inpart_alloc(slot, ELECON, e.type, n, Conmany[e.type], 1) != 1) return -1;
    for (int r = 0; r < n; ++r)
      for (int k = 0; k < Conmany[e.type]; ++k) p->ele_con[e.type][r][k] = e.rows[static_cast<size_t>(r)][static_cast<size_t>(k)];
    p->ne[e.type] = n;
  }
  for (int i = 0; i < nn; ++i) {
    p->coords[0][i + 1] = static_cast<float>(xy[static_cast<size_t>(i)][0]);
    p->coords[1][i + 1] = static_cast<float>(xy[static_cast<size_t>(i)][1]);
    p->coords[2][i + 1] = 0.0f;
  }
  set_twod(slot);
  return slot;
}

// A planar grid of nx x ny cells of size h, of quad4, quad8 or tria6 (two per cell), offset by
// (x0, y0); new nodes are appended to xy.
void grid(int type, int nx, int ny, double h, double x0, double y0, std::vector<std::array<double, 2>>& xy,
          Elements& out) {
  const int step = type == Qua04 ? 1 : 2;  // quadratic elements use the half-spaced lattice
  // Nodes are keyed by integer lattice position, so neighbouring elements share a node without
  // comparing doubles. The map lasts for one call, so two calls give separate nodes even where
  // their positions coincide.
  std::map<std::pair<int, int>, int> id;
  auto node = [&](int i, int j) {
    auto it = id.find({i, j});
    if (it != id.end()) return it->second;
    xy.push_back({x0 + h * i / step, y0 + h * j / step});
    // The size after the push is the new node's 1-based number. The braced lists below are
    // evaluated left to right, so the numbering is fixed, and with an empty xy node 1 lies at (x0,
    // y0).
    int n = static_cast<int>(xy.size());
    id[{i, j}] = n;
    return n;
  };
  out.type = type;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int a = step * i, b = step * j;
      if (type == Qua04) {
        out.rows.push_back({node(a, b), node(a + 1, b), node(a + 1, b + 1), node(a, b + 1)});
      } else if (type == Qua08) {
        // Corners counter-clockwise, then the mid-side nodes of edges 1-2, 2-3, 3-4 and 4-1. The
        // cell's centre point is not asked for, so no node is created that belongs to no element.
        out.rows.push_back({node(a, b), node(a + 2, b), node(a + 2, b + 2), node(a, b + 2), node(a + 1, b),
                            node(a + 2, b + 1), node(a + 1, b + 2), node(a, b + 1)});
      } else {
        // The cell is split along the diagonal from (a, b) to (a + 2, b + 2), whose middle node (a
        // + 1, b + 1) both triangles share. Both run counter-clockwise, so their normals agree and
        // so does the sign of the stream function.
        out.rows.push_back({node(a, b), node(a + 2, b), node(a + 2, b + 2), node(a + 1, b), node(a + 2, b + 1),
                            node(a + 1, b + 1)});
        out.rows.push_back({node(a, b), node(a + 2, b + 2), node(a, b + 2), node(a + 1, b + 1), node(a + 1, b + 2),
                            node(a, b + 1)});
      }
    }
}

class Stream : public corvexa_test::WorkerTest {
 protected:
  static int uniform(int slot, int loc, float vx = 1.0f, float vy = 0.0f) {
    return add_part_variable(slot, 0, VECTOR, loc, [=](int, int c) { return c == 0 ? vx : c == 1 ? vy : 0.0f; });
  }
  static int scalar(int slot, int loc, float value) {
    int v = add_part_variable(slot, 0, SCALAR, loc, [=](int, int) { return value; });
    // An inactive density is passed over in favour of the constant, so the flag has to be set for
    // the values to count.
    Vars[v]->active = 1;
    return v;
  }
  static int result(int slot, int loc, float start = 7.0f) {
    int v = add_part_variable(slot, 0, SCALAR, loc, [=](int, int) { return start; });
    // Cleared so that a test can see the worker raise it.
    Vars[v]->undef = 0;
    return v;
  }
  static float& node_value(int slot, int v, int n) { return Parts[slot]->va[v]->rn->v[n]; }
  static double centre_y(int slot, int t, int e) {
    PART* p = Parts[slot];
    double y = 0;
    for (int k = 0; k < Conmany[t]; ++k) y += p->coords[1][p->ele_con[t][e][k]];
    // Mid-side nodes count in the mean too. As they lie halfway along the edges, the centre is the
    // same as from the corners alone.
    return y / Conmany[t];
  }
  // Every node of the list holds -y plus one constant; the constant.
  // (sign -1: the elements' normal is -z, which turns the stream function round.)
  static double expect_minus_y(int slot, int v, const std::vector<int>& nodes, double tol, const char* what,
                               double sign = 1.0) {
    PART* p = Parts[slot];
    // The first listed node supplies the constant, so the list must not be empty. With sign 1, psi
    // = -y + c gives psi + y = c; with sign -1, psi = y + c gives psi - y = c.
    double c = node_value(slot, v, nodes[0]) + sign * p->coords[1][nodes[0]];
    for (int n : nodes)
      EXPECT_NEAR(node_value(slot, v, n) + sign * p->coords[1][n], c, tol) << what << " node " << n;
    return c;
  }
  static std::vector<int> all_nodes(int slot) {
    std::vector<int> n;
    for (int i = 1; i <= Parts[slot]->nnode; ++i) n.push_back(i);
    return n;
  }
};

TEST_F(Stream, SingleQuadIsExactAndKeptBySweeps) {
  int slot = make_part(1, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{Qua04, {{1, 2, 3, 4}}}});
  ASSERT_GE(slot, 0);
  int vel = uniform(slot, PER_NODE);
  int v = result(slot, PER_NODE);
  // The -1 passes no density variable, so the constant 1 applies. The value starts at 0 at node 1
  // and falls by 1 from y = 0 to y = 1; here the constant is checked as well as the shape.
  ASSERT_EQ(pf_stream(vel, -1, v, Parts[slot], 1.0f), 1);
  const float want[4] = {0, 0, -1, -1};
  for (int n = 1; n <= 4; ++n) EXPECT_NEAR(node_value(slot, v, n), want[n - 1], 1e-6) << n;
  EXPECT_EQ(Parts[slot]->va[v]->defined, 1);
}

TEST_F(Stream, UniformFlowOnGridsPerNode) {
  for (int type : {Qua04, Qua08, Tri06}) {
    fresh();
    std::vector<std::array<double, 2>> xy;
    Elements e;
    grid(type, 20, 20, 0.05, 0.0, 0.0, xy, e);
    int slot = make_part(1, xy, {e});
    ASSERT_GE(slot, 0);
    int vel = uniform(slot, PER_NODE);
    int v = result(slot, PER_NODE);
    ASSERT_EQ(pf_stream(vel, -1, v, Parts[slot], 1.0f), 1) << type;
    expect_minus_y(slot, v, all_nodes(slot), 1e-4, type == Qua04 ? "quad4" : type == Qua08 ? "quad8" : "tria6");
  }
}

TEST_F(Stream, DensityScalesAndVariableEqualsConstant) {
  std::vector<std::array<double, 2>> xy;
  Elements e;
  grid(Qua04, 6, 5, 1.0, 0.0, 0.0, xy, e);
  int slot = make_part(1, xy, {e});
  int vel = uniform(slot, PER_NODE, 1.0f, 0.5f);
  int rho = scalar(slot, PER_NODE, 2.0f);
  int a = result(slot, PER_NODE), b = result(slot, PER_NODE);
  ASSERT_EQ(pf_stream(vel, -1, a, Parts[slot], 2.0f), 1);
  // The variable holds 2 and the constant is 99, so agreement with the first run shows that a
  // usable density variable takes precedence over the constant.
  ASSERT_EQ(pf_stream(vel, rho, b, Parts[slot], 99.0f), 1);
  PART* p = Parts[slot];
  for (int n = 1; n <= p->nnode; ++n) {
    EXPECT_FLOAT_EQ(node_value(slot, a, n), node_value(slot, b, n)) << n;
    // psi = rho (vy x - vx y), 0 at the seed node (0, 0).
    EXPECT_NEAR(node_value(slot, a, n), 2.0 * (0.5 * p->coords[0][n] - p->coords[1][n]), 1e-4) << n;
  }
  // A density number whose storage the part does not hold, or an inactive density, stands for
  // the constant.
  int c = result(slot, PER_NODE);
  ASSERT_EQ(pf_stream(vel, 250, c, Parts[slot], 2.0f), 1);
  for (int n = 1; n <= p->nnode; ++n) EXPECT_FLOAT_EQ(node_value(slot, c, n), node_value(slot, a, n)) << n;
  int rho5 = scalar(slot, PER_NODE, 5.0f);
  // scalar() switched the density on, so it is switched off by hand. Taking its 5 instead of the
  // constant 2 would make the values 2.5 times as large.
  Vars[rho5]->active = 0;
  ASSERT_EQ(pf_stream(vel, rho5, c, Parts[slot], 2.0f), 1);
  for (int n = 1; n <= p->nnode; ++n) EXPECT_FLOAT_EQ(node_value(slot, c, n), node_value(slot, a, n)) << n;
}

TEST_F(Stream, PerElementFollowsElementCentres) {
  for (int type : {Qua04, Tri06}) {
    fresh();
    std::vector<std::array<double, 2>> xy;
    Elements e;
    grid(type, 20, 20, 0.05, 0.0, 0.0, xy, e);
    int slot = make_part(1, xy, {e});
    int vel = uniform(slot, PER_ELEM);
    int v = result(slot, PER_ELEM);
    ASSERT_EQ(pf_stream(vel, -1, v, Parts[slot], 1.0f), 1);
    PART* p = Parts[slot];
    // An element's value belongs to its centre, where psi = -y + c; element 0 supplies c for the
    // comparison with the rest.
    const double c = p->va[v]->re->e[type][0][0] + centre_y(slot, type, 0);
    for (int k = 0; k < p->ne[type]; ++k)
      EXPECT_NEAR(p->va[v]->re->e[type][k][0] + centre_y(slot, type, k), c, 1e-4) << type << " elem " << k;
  }
}

TEST_F(Stream, DisconnectedPieces) {
  // Two 3 x 3 quad pieces side by side with no node in common.
  std::vector<std::array<double, 2>> xy;
  Elements a, b;
  grid(Qua04, 3, 3, 1.0, 0.0, 0.0, xy, a);
  const int first_b = static_cast<int>(xy.size()) + 1;
  grid(Qua04, 3, 3, 1.0, 5.0, 0.0, xy, b);
  // Both pieces go into one block, as make_part takes one block per type. Elements 0 to 8 are the
  // first piece and 9 to 17 the second; the first piece has nodes 1 to 16, so first_b is 17.
  a.rows.insert(a.rows.end(), b.rows.begin(), b.rows.end());
  int slot = make_part(1, xy, {a});
  PART* p = Parts[slot];
  // Per node: the second piece is only relaxed from what the storage held; an exact start stays.
  int vel = uniform(slot, PER_NODE);
  int v = result(slot, PER_NODE);
  // This has to be stored before the call. The offset 5 differs from the 0 at which the first
  // piece starts, so finding 5 again below shows that the second piece was not given a start of
  // its own.
  for (int n = first_b; n <= p->nnode; ++n) node_value(slot, v, n) = 5.0f - p->coords[1][n];
  ASSERT_EQ(pf_stream(vel, -1, v, Parts[slot], 1.0f), 1);
  std::vector<int> na, nb;
  for (int n = 1; n <= p->nnode; ++n) (n < first_b ? na : nb).push_back(n);
  EXPECT_NEAR(expect_minus_y(slot, v, na, 1e-5, "first piece"), 0.0, 1e-5);
  EXPECT_NEAR(expect_minus_y(slot, v, nb, 1e-5, "second piece"), 5.0, 1e-5);
  // Per element: each piece starts at 0 at its first element.
  int ve = uniform(slot, PER_ELEM);
  int r = result(slot, PER_ELEM);
  ASSERT_EQ(pf_stream(ve, -1, r, Parts[slot], 1.0f), 1);
  float** rows = p->va[r]->re->e[Qua04];
  for (int k = 0; k < 18; ++k) {
    const int first = k < 9 ? 0 : 9;
    EXPECT_NEAR(rows[k][0] + centre_y(slot, Qua04, k), rows[first][0] + centre_y(slot, Qua04, first), 1e-5) << k;
  }
  EXPECT_NEAR(rows[0][0], 0.0f, 1e-5);
  EXPECT_NEAR(rows[9][0], 0.0f, 1e-5);
}

TEST_F(Stream, PiecesTouchingAtOneNode) {
  // Quad (0,0)-(1,1) and quad (1,1)-(2,2) share node 3 only.
  int slot = make_part(1, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 1}, {2, 2}, {1, 2}},
                       {{Qua04, {{1, 2, 3, 4}, {3, 5, 6, 7}}}});
  int vel = uniform(slot, PER_NODE);
  int v = result(slot, PER_NODE, 123.0f);
  ASSERT_EQ(pf_stream(vel, -1, v, Parts[slot], 1.0f), 1);
  // The restart reaches the second quad through the shared node: one constant everywhere.
  EXPECT_NEAR(expect_minus_y(slot, v, all_nodes(slot), 1e-5, "touching"), 0.0, 1e-5);
  // Per element, a shared node does not carry a value across. Both quads start at 0, although
  // their centres at y = 0.5 and y = 1.5 would put them 1 apart if they formed one piece.
  int ve = uniform(slot, PER_ELEM);
  int r = result(slot, PER_ELEM, 123.0f);
  ASSERT_EQ(pf_stream(ve, -1, r, Parts[slot], 1.0f), 1);
  EXPECT_NEAR(Parts[slot]->va[r]->re->e[Qua04][0][0], 0.0f, 1e-6);
  EXPECT_NEAR(Parts[slot]->va[r]->re->e[Qua04][1][0], 0.0f, 1e-6);
}

TEST_F(Stream, BarOnlyNodesEndUndefined) {
  int slot = make_part(1, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {3, 0}, {4, 0}},
                       {{Qua04, {{1, 2, 3, 4}}}, {Bar02, {{2, 5}, {5, 6}}}});
  int vel = uniform(slot, PER_NODE);
  int v = result(slot, PER_NODE);
  ASSERT_EQ(pf_stream(vel, -1, v, Parts[slot], 1.0f), 1);
  // Node 2 is also the end of a bar, yet it gets its value from the quad.
  EXPECT_NEAR(expect_minus_y(slot, v, {1, 2, 3, 4}, 1e-6, "quad"), 0.0, 1e-6);
  EXPECT_EQ(node_value(slot, v, 5), Undef_sclr);
  EXPECT_EQ(node_value(slot, v, 6), Undef_sclr);
  // result() cleared this flag, so the worker must have raised it for the two undefined nodes.
  EXPECT_EQ(Parts[slot]->va[v]->undef, 1);
}

TEST_F(Stream, UndefinedVelocityNode) {
  std::vector<std::array<double, 2>> xy;
  Elements e;
  grid(Qua04, 4, 4, 1.0, 0.0, 0.0, xy, e);
  int slot = make_part(1, xy, {e});
  int vel = uniform(slot, PER_NODE);
  Vars[vel]->undef = 1;
  // grid numbers nodes as the cells ask for them: the first row of cells creates 1 to 10, then (1,
  // 2) and (0, 2) become 11 and 12, and (2, 2), the middle of the grid, becomes 13.
  const int bad = 13;  // an inner node
  // Index 39 is the x component. Marking it alone is enough for the whole node to count as
  // undefined, though y and z still hold numbers.
  Parts[slot]->va[vel]->rn->v[3 * bad] = Undef_value;
  int v = result(slot, PER_NODE);
  Vars[v]->undef = 1;
  ASSERT_EQ(pf_stream(vel, -1, v, Parts[slot], 1.0f), 1);
  EXPECT_EQ(node_value(slot, v, bad), Undef_sclr);
  for (int n = 1; n <= Parts[slot]->nnode; ++n)
    if (n != bad) {
      EXPECT_NE(node_value(slot, v, n), Undef_sclr) << n;
    }
}

TEST_F(Stream, IneligiblePartsWriteNothing) {
  struct Case {
    const char* what;
    // A function rather than a ready slot, so that the part is built after fresh() has run for its
    // case.
    std::function<int()> make;
  } cases[] = {
      {"hexa grid", [] { return corvexa_test::make_hex_grid_part(1, 2, 2, 2); }},
      {"bars only", [] { return make_part(1, {{0, 0}, {1, 0}, {2, 0}}, {{Bar02, {{1, 2}, {2, 3}}}}); }},
      {"all blanked", [] {
         const int range[3][3] = {{0, 3, 1}, {0, 3, 1}, {0, 0, 1}};
         std::vector<int> all;
         for (int n = 1; n <= 16; ++n) all.push_back(n);
         int s = corvexa_test::add_blanked_block(1, range, all);
         if (s >= 0) set_twod(s);
         return s;
       }},
  };
  for (const Case& c : cases) {
    fresh();
    int slot = c.make();
    ASSERT_GE(slot, 0) << c.what;
    int vel = uniform(slot, PER_NODE);
    int v = result(slot, PER_NODE, 7.0f);
    EXPECT_EQ(pf_stream(vel, -1, v, Parts[slot], 1.0f), -1) << c.what;
    for (int n = 1; n <= Parts[slot]->nnode; ++n) EXPECT_EQ(node_value(slot, v, n), 7.0f) << c.what << n;
  }
}

TEST_F(Stream, InputsAtDifferentLocationsAreRefused) {
  int slot = make_part(1, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{Qua04, {{1, 2, 3, 4}}}});
  int vel = uniform(slot, PER_NODE);
  // The velocity is per node and the density per element. The pair is refused as a whole, with no
  // fallback to the constant, and the result keeps its 7.
  int rho = scalar(slot, PER_ELEM, 1.0f);
  int v = result(slot, PER_ELEM, 7.0f);
  EXPECT_EQ(pf_stream(vel, rho, v, Parts[slot], 1.0f), -1);
  EXPECT_EQ(Parts[slot]->va[v]->re->e[Qua04][0][0], 7.0f);
}

TEST_F(Stream, IblankedStructuredSurface) {
  const int range[3][3] = {{0, 6, 1}, {0, 5, 1}, {0, 0, 1}};
  // Node 1 (corner (0,0)) blanked: the corner cell is left out and node 1 belongs to no usable cell.
  int slot = corvexa_test::add_blanked_block(1, range, {1});
  ASSERT_GE(slot, 0);
  set_twod(slot);
  ASSERT_EQ(Parts[slot]->cell_type, Qua04);
  // The cells' corner order fixes the sign of the stream function.
  int cell[8];
  // Cell 1 is asked for because blanking node 1 makes cell 0 unusable.
  ASSERT_EQ(structured_cell_nodes(slot, Qua04, 1, cell, 0), 1);
  double nx, ny, nz;
  elem_unit_normal(Parts[slot], cell, &nx, &ny, &nz);
  ASSERT_NEAR(std::fabs(nz), 1.0, 1e-9);
  const double sign = nz;
  int vel = uniform(slot, PER_NODE);
  int v = result(slot, PER_NODE);
  ASSERT_EQ(pf_stream(vel, -1, v, Parts[slot], 1.0f), 1);
  std::vector<int> shown;
  // Starts at 2, since node 1 is expected to end undefined and would spoil the comparison.
  for (int n = 2; n <= Parts[slot]->nnode; ++n) shown.push_back(n);
  expect_minus_y(slot, v, shown, 1e-5, "block", sign);
  EXPECT_EQ(node_value(slot, v, 1), Undef_sclr);
  int ve = uniform(slot, PER_ELEM);
  int r = result(slot, PER_ELEM);
  ASSERT_EQ(pf_stream(ve, -1, r, Parts[slot], 1.0f), 1);
  float** rows = Parts[slot]->va[r]->re->e[Qua04];
  // Cells in i-fastest order, 6 per row: cell (i, j) has centre y = j + 0.5.
  const double c = rows[1][0] + sign * 0.5;
  // Integer division gives the row: k = 13 lies in row 2, with centre y = 2.5. The loop starts at
  // 1 because cell 0 is the corner cell left out.
  for (int k = 1; k < Parts[slot]->ncells; ++k) EXPECT_NEAR(rows[k][0] + sign * (k / 6 + 0.5), c, 1e-5) << k;
}

}  // namespace
