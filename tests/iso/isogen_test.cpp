// The isosurface generator on generated parents: exact planes on three kinds of block, spheres on
// refined tetrahedra, normal and fast element forms, several parents, and the variables carried
// onto the new nodes and elements.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "iso/isofield.h"
#include "iso/isogen.h"
#include "iso/isolut.h"
#include "iso/isosurf.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/threads.h"
#include "support/elemfixture.h"
#include "support/isofixture.h"
#include "support/isogenfixture.h"
#include "support/partfixture.h"

using namespace corvexa_test;

namespace {

// Parents are numbered from 1 up, so generated parts starting at 900 never take a parent's number.
// Tests that need several results add small offsets to it.
constexpr int NEW = 900;  // client number of the generated part

// Fixture for tests that share the generator's global cell lists. Those lists can serve a later
// call, so they are freed before and after each test; otherwise a list built on one test's mesh
// could meet the next test's parts.
class IsoGen : public ElementTest {
 protected:
  void SetUp() override {
    ElementTest::SetUp();
    free_all_isosurf_lists();
    // The mode 0 tests read Nsided rows as well as triangles or bars, so n-sided output is
    // switched on here for all of them.
    Do_nsided = 1;
  }
  void TearDown() override {
    adjust_thread_pool(0);
    free_all_isosurf_lists();
    ElementTest::TearDown();
  }
  // Wraps iso_generate with defaults. levels must hold one entry per parent, because the parent
  // count alone is passed and the levels go in as a bare pointer. Window corners left null become
  // the origin, for calls where flags is 0.
  static int gen(int mode, const std::vector<int>& parents, int client, int field, int iso,
                 const std::vector<float>& levels, int flags = 0, const float* p1 = nullptr, const float* p2 = nullptr,
                 const float* p3 = nullptr) {
    static const float zero[3] = {0, 0, 0};
    return iso_generate(mode, flags, p1 ? p1 : zero, p2 ? p2 : zero, p3 ? p3 : zero, static_cast<int>(parents.size()),
                        parents.data(), client, field, iso, levels.data());
  }
  // Looks a generated part up by client number through Part_cross. Call it after gen has returned
  // 1 for that number, since the slot is used as an index without a check.
  static PART* part(int client) { return Parts[Part_cross[client]]; }
  // A unit-cube block of n cells per side of one type ("structured" for an ijk block).
  static int unit_block(int client, int type, int n, bool structured) {
    // Both builders place nodes at integer positions 0 to n, so one scaling by 1/n afterwards
    // gives the unit cube. A negative slot is handed back unscaled for the caller to assert on.
    int slot;
    if (structured) {
      const int range[3][3] = {{0, n, 1}, {0, n, 1}, {0, n, 1}};
      slot = add_block_part(client, range, 1);
    } else {
      slot = make_iso_lattice(client, type, n);
    }
    if (slot >= 0) scale_part(slot, 1.0f / static_cast<float>(n));
    return slot;
  }
};

// Runs each kind of block through both modes and checks the surface by area, node count and
// topology. A linear field makes the cut an exact plane, so the area can be held to 1e-5 even on a
// coarse grid.
TEST_F(IsoGen, PlaneIsExactOnHexaStructuredAndTetraBlocks) {
  struct Case {
    const char* name;
    int type;
    bool structured;
  } cases[] = {{"hexa8", Hex08, false}, {"structured", Hex08, true}, {"tetra4", Tet04, false}};
  // The cut is a regular hexagon through six edge midpoints with side sqrt(1/2), so its area is 3
  // * sqrt(3) / 2 * 1/2, about 1.299.
  const double hexagon = 3.0 * std::sqrt(3.0) / 4.0;  // x + y + z = 1.5 across the unit cube
  int client = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An odd 21 keeps the level off the nodes: in lattice units the plane is i + j + k = 31.5,
    // while node sums are whole numbers. Each crossing then lies inside its edge, which the
    // one-node-per-edge count relies on.
    const int slot = unit_block(client, c.type, 21, c.structured);
    ASSERT_GE(slot, 0);
    const int f = add_node_field(slot, [](float x, float y, float z) { return x + y + z; });
    ASSERT_GE(f, 0);
    const int parent = client;
    for (int mode : {0, 1}) {
      // Gives a separate number per block and mode: 910 and 911 for the first block, up to 930 and
      // 931 for the third.
      const int out = NEW + 10 * client + mode;
      ASSERT_EQ(gen(mode, {parent}, out, f, f, {1.5f}), 1);
      const PART* p = part(out);
      EXPECT_NEAR(tria3_area(Part_cross[out]), hexagon, 1e-5);
      // Cells sharing a cut edge must share its node. A duplicate would raise this count and also
      // bring the closest distance below down to zero.
      EXPECT_EQ(p->nnode, crossing_edges(slot, f, 1.5f)) << "one node per crossing grid edge";
      EXPECT_GT(closest_nodes(Part_cross[out]), 1e-4) << "no two nodes coincide";
      EXPECT_EQ(p->twod, 2);
      EXPECT_EQ(p->structure, 0);
      if (mode == 0) {
        ASSERT_GT(p->ne[Nsided], 0);
        EXPECT_EQ(p->ne[Bar02], 0);
        int tris = 0;
        for (int e = 0; e < p->ne[Nsided]; ++e) {
          // An n-sided row holds its corner count first, then the node numbers. Facet is indexed
          // by that count and its corners count from 0, hence the 1 + in the lookup below.
          const int32_t* row = p->ele_con[Nsided][e];
          ASSERT_GE(row[0], 3);
          // The row's triangles follow in order, from the polygon's own triangulation.
          const ISO_FACET& fc = Facet[row[0]];
          for (int q = 0; q < fc.ntri; ++q, ++tris)
            for (int j = 0; j < 3; ++j) ASSERT_EQ(p->ele_con[Tri03][tris][j], row[1 + fc.tri[q][j]]);
        }
        // tris ran on across all polygons, so equality here shows that no triangle exists beyond
        // those the polygons account for.
        EXPECT_EQ(tris, p->ne[Tri03]);
        EXPECT_EQ(p->nsided_on, 1);
      } else {
        EXPECT_EQ(p->ne[Nsided], 0);
        EXPECT_EQ(p->ne[Bar02], 0);
        EXPECT_GT(p->ne[Tri03], 0);
        EXPECT_EQ(p->nsided_on, 0);
      }
      EXPECT_EQ(Type11[Part_cross[out]], -1) << "the new part's cache entry is reset";
    }
    ++client;
  }
}

TEST_F(IsoGen, SphereAreaConvergesOnRefinedTetrahedra) {
  // The sphere of radius 0.3 about the cube's centre spans 0.2 to 0.8 on each axis, so it is
  // closed inside the block and its whole area, about 1.131, is expected.
  const double r = 0.3, want = 4.0 * M_PI * r * r;
  // Starts huge so that the coarsest mesh passes; after that each halving of the cell size must
  // lower the relative error.
  double last = 1e9;
  int client = 1;
  for (int n : {8, 16, 32}) {
    const int slot = unit_block(client, Tet04, n, false);
    ASSERT_GE(slot, 0);
    const int f = add_node_field(slot, [](float x, float y, float z) {
      return std::sqrt((x - 0.5f) * (x - 0.5f) + (y - 0.5f) * (y - 0.5f) + (z - 0.5f) * (z - 0.5f));
    });
    ASSERT_EQ(gen(0, {client}, NEW + client, f, f, {static_cast<float>(r)}), 1);
    const double err = std::fabs(tria3_area(Part_cross[NEW + client]) - want) / want;
    EXPECT_LT(err, last) << n << " cells per side";
    last = err;
    ++client;
  }
  EXPECT_LT(last, 0.01);
}

TEST_F(IsoGen, SheetsGiveBarsAndSeveralParentsContinueTheNumbering) {
  const int sheet = make_iso_lattice(1, Qua04, 6);
  ASSERT_GE(sheet, 0);
  // x * x + y * y is a whole number at every lattice node, so level 10.3 crosses edges strictly
  // between nodes.
  const int fs = add_node_field(sheet, [](float x, float y, float) { return x * x + y * y; });
  // Element i carries 1 + i, which lets a segment's value be traced back to the quad it was cut
  // from.
  const int es = add_part_variable(sheet, 0, SCALAR, PER_ELEM, [](int i, int) { return 1.0f + i; });
  activate_vars({es});
  ASSERT_EQ(gen(0, {1}, NEW, fs, fs, {10.3f}), 1);
  const PART* s = part(NEW);
  for (int e = 0; e < s->ne[Bar02]; ++e) {
    const float v = s->va[es]->re->e[Bar02][e][0];
    ASSERT_EQ(v, s->va[es]->re->e[Nsided][e][0]) << "a segment's bar2 carries its n-sided value";
    // The parent quad holds the segment's midpoint (rows i fastest, 6 per row).
    const int32_t* r = s->ele_con[Bar02][e];
    const float mx = (s->coords[0][r[0]] + s->coords[0][r[1]]) / 2, my = (s->coords[1][r[0]] + s->coords[1][r[1]]) / 2;
    // Truncating the midpoint gives column and row: a midpoint at (3.2, 0.1) lies in quad 3, whose
    // value is 4.
    ASSERT_EQ(v, 1.0f + static_cast<int>(mx) + 6 * static_cast<int>(my));
  }
  EXPECT_GT(s->ne[Bar02], 0);
  EXPECT_EQ(s->ne[Bar02], s->ne[Nsided]) << "every segment both as n-sided and bar2";
  EXPECT_EQ(s->ne[Tri03], 0);
  EXPECT_EQ(s->twod, 1) << "flat parents";
  EXPECT_EQ(s->nnode, crossing_edges(sheet, fs, 10.3f));

  // Two blocks side by side sharing a face position, a part without the field, a constant field
  // and a part without nodes.
  const int a = make_iso_lattice(2, Hex08, 3);
  const int b = make_iso_lattice(3, Hex08, 3);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Moves b against a's face at x = 3. This must come before b's field is filled from its
  // coordinates, so that the field runs on continuously across the shared face.
  for (int n = 1; n <= Parts[b]->nnode; ++n) Parts[b]->coords[0][n] += 3.0f;
  const int fa = add_node_field(a, [](float x, float y, float) { return x + 0.5f * y; });
  ASSERT_EQ(add_node_field(b, [](float, float, float) { return 0.0f; }), fa + 1);
  // The same variable slot on b: copy the field across.
  ASSERT_EQ(inpvar_alloc(b, 0, fa, PER_NODE, 1), 1);
  for (int n = 1; n <= Parts[b]->nnode; ++n)
    Parts[b]->va[fa]->rn->v[n] = Parts[b]->coords[0][n] + 0.5f * Parts[b]->coords[1][n];
  const int none = make_iso_lattice(4, Hex08, 2);
  const int flat = make_iso_lattice(5, Hex08, 2);
  // This part's field equals the level at every node, and it must still add nothing to the result.
  ASSERT_EQ(inpvar_alloc(flat, 0, fa, PER_NODE, 1), 1);
  for (int n = 1; n <= Parts[flat]->nnode; ++n) Parts[flat]->va[fa]->rn->v[n] = 3.05f;
  const int empty = add_test_part(6, 0);
  ASSERT_GE(none + flat + empty, 0);
  // Parent a alone first: its node and polygon counts mark where b's share must start in the
  // combined part.
  ASSERT_EQ(gen(0, {2}, NEW + 1, fa, fa, {3.05f}), 1);
  const int n_a = part(NEW + 1)->nnode, e_a = part(NEW + 1)->ne[Nsided];
  // The three parents that add nothing stand between a and b, so b's numbering must continue from
  // a's across them.
  ASSERT_EQ(gen(0, {2, 4, 5, 6, 3}, NEW + 2, fa, fa, {3.05f, 3.05f, 3.05f, 3.05f, 3.05f}), 1);
  const PART* two = part(NEW + 2);
  // x + y / 2 = 3.05 runs through both blocks: a's nodes come first, b's after them.
  const int n_b = two->nnode - n_a;
  EXPECT_GT(n_b, 0);
  // The counts simply add up: crossings on the common face are kept once per parent, not merged
  // between parents.
  EXPECT_EQ(two->nnode, crossing_edges(a, fa, 3.05f) + crossing_edges(b, fa, 3.05f));
  for (int n = 1; n <= n_a; ++n) ASSERT_LE(two->coords[0][n], 3.0f + 1e-6f);
  for (int n = n_a + 1; n <= two->nnode; ++n) ASSERT_GE(two->coords[0][n], 3.0f - 1e-6f);
  for (int e = e_a; e < two->ne[Nsided]; ++e)
    for (int j = 1; j <= two->ele_con[Nsided][e][0]; ++j) ASSERT_GT(two->ele_con[Nsided][e][j], n_a);
  // The Origs entry must carry the same counts as the part itself.
  EXPECT_EQ(Origs[Part_cross[NEW + 2]]->nnode, two->nnode);
  EXPECT_EQ(Origs[Part_cross[NEW + 2]]->ne[Tri03], two->ne[Tri03]);
  EXPECT_EQ(Origs[Part_cross[NEW + 2]]->ne[Nsided], two->ne[Nsided]);
  // No parent contributes: the part exists, empty.
  ASSERT_EQ(gen(0, {4, 5, 6}, NEW + 3, fa, fa, {3.05f, 3.05f, 3.05f}), 1);
  ASSERT_GE(Part_cross[NEW + 3], 0);
  EXPECT_EQ(part(NEW + 3)->nnode, 0);
  EXPECT_EQ(part(NEW + 3)->ne[Tri03], 0);
  // An unknown parent number is skipped.
  EXPECT_EQ(gen(0, {4000, 77}, NEW + 4, fa, fa, {1.0f, 1.0f}), 1);
}

TEST_F(IsoGen, FastModeRejectsPolygonsBesideTheWindow) {
  const int slot = make_iso_lattice(1, Hex08, 6);
  ASSERT_GE(slot, 0);
  // The field is z itself, so the cut at 2.5 lies halfway through cell layer 2 and off all nodes.
  const int f = add_node_field(slot, [](float, float, float z) { return z; });
  const int e = add_part_variable(slot, 0, SCALAR, PER_ELEM, [](int i, int) { return static_cast<float>(i); });
  activate_vars({f, e});
  // The plane z = 2.5; the window covers x in [0, 2], y in [0, 6].
  const float p1[3] = {0, 0, 2.5f}, p2[3] = {2, 0, 2.5f}, p3[3] = {2, 6, 2.5f};
  ASSERT_EQ(gen(1, {1}, NEW, f, -1, {2.5f}, 1, p1, p2, p3), 1);
  const PART* p = part(NEW);
  // Cells with x in [0, 2] are kept: 2 of 6 columns, 6 rows, two triangles each.
  EXPECT_EQ(p->ne[Tri03], 2 * 6 * 2);
  // The value rows are checked for null before the loop reads them, so a missing array fails the
  // test instead of crashing it.
  const float* vals = p->va[e]->re->e[Tri03] ? p->va[e]->re->e[Tri03][0] : nullptr;
  ASSERT_NE(vals, nullptr);
  for (int t = 0; t < p->ne[Tri03]; ++t) {
    const int32_t* r = p->ele_con[Tri03][t];
    float cx = 0, cy = 0;
    for (int j = 0; j < 3; ++j) {
      cx += p->coords[0][r[j]] / 3;
      cy += p->coords[1][r[j]] / 3;
    }
    EXPECT_LT(cx, 2.0f);
    // Element rows of the lattice: i fastest, then j, then k (the cut is in layer k = 2).
    const int cell = static_cast<int>(cx) + 6 * (static_cast<int>(cy) + 6 * 2);
    EXPECT_EQ(p->va[e]->re->e[Tri03][t][0], static_cast<float>(cell)) << "triangle " << t;
  }
}

TEST_F(IsoGen, VariablesOnTheNewNodesAndElements) {
  const int slot = make_iso_lattice(1, Hex08, 4);
  ASSERT_GE(slot, 0);
  PART* pp = Parts[slot];
  auto X = [pp](int n, int d) { return pp->coords[d][n]; };
  // The 0.1 offset keeps node values at whole numbers plus 0.1, so level 4.05 falls on no node.
  const int s = add_node_field(slot, [](float x, float y, float z) { return x + 2 * y + 3 * z + 0.1f; });
  const int g = add_part_variable(slot, 0, SCALAR, PER_NODE, [&](int n, int) { return 2 * X(n, 0) - X(n, 1) + 3; });
  const int vec = add_part_variable(slot, 0, VECTOR, PER_NODE, [&](int n, int c) { return (c + 1) * X(n, 2); });
  const int ten = add_part_variable(slot, 0, TENSOR, PER_NODE, [&](int n, int c) { return (c + 1) * X(n, 0); });
  const int el = add_part_variable(slot, 0, SCALAR, PER_ELEM, [](int i, int) { return 10.0f * i; });
  // Element 0 gets the zero vector. The iso variable here is s, so these vectors must arrive
  // unscaled.
  const int ev = add_part_variable(slot, 0, VECTOR, PER_ELEM,
                                   [](int i, int c) { return i == 0 ? 0.0f : (c == 0 ? 2.0f * i : 0.0f); });
  const int et = add_part_variable(slot, 0, TENSOR, PER_ELEM, [](int i, int c) { return 100.0f * i + c; });
  // Undefined at node 1 alone. Its neighbours along the edges hold 1.1, 2.1 and 3.1 in s, all
  // below 4.05, so no cut edge ends there.
  const int u = add_part_variable(slot, 0, SCALAR, PER_NODE, [&](int n, int) { return n == 1 ? Undef_value : X(n, 0); });
  Vars[u]->undef = 1;
  const int raw = add_part_variable(slot, 0, SCALAR, PER_NODE, [&](int n, int) { return n == 1 ? Undef_value : X(n, 0); });
  const int other = make_iso_lattice(2, Hex08, 1);
  // These two live on another part, so the parent has no values for them and the new part must be
  // filled with Undef_value.
  const int lacking = add_part_variable(other, 0, SCALAR, PER_NODE, [](int, int) { return 1.0f; });
  const int lacking_t = add_part_variable(other, 0, TENSOR, PER_ELEM, [](int, int) { return 1.0f; });
  const int enod = add_part_variable(slot, 0, SCALAR, PER_ENOD, [](int, int) { return 1.0f; });
  activate_vars({s, g, vec, ten, el, ev, et, u, raw, lacking, lacking_t, enod});
  const float L = 4.05f;
  Cx_err = 0;
  ASSERT_EQ(gen(0, {1}, NEW, s, s, {L}), 1) << "a per-element-node variable does not fail the part";
  EXPECT_EQ(Cx_err, 0);
  const PART* p = part(NEW);
  ASSERT_GT(p->nnode, 0);
  auto node = [p](int var) { return p->va[var]->rn->v; };
  // Per node.
  for (int n = 1; n <= p->nnode; ++n) {
    const float x = p->coords[0][n], y = p->coords[1][n], z = p->coords[2][n];
    ASSERT_EQ(node(s)[n], L) << "the iso variable is the level exactly";
    ASSERT_NEAR(node(g)[n], 2 * x - y + 3, 1e-5) << "linear values are exact at the cut nodes";
    // Nodes count from 1 and the arrays keep an unused entry 0, so node n's components start at 3
    // * n, and at 9 * n for a tensor.
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(node(vec)[3 * n + c], (c + 1) * z, 1e-5);
    for (int c = 0; c < 6; ++c) ASSERT_NEAR(node(ten)[9 * n + c], (c + 1) * x, 1e-5);
    for (int c = 6; c < 9; ++c) ASSERT_EQ(node(ten)[9 * n + c], 0.0f) << "only the symmetric six are written";
    ASSERT_EQ(node(lacking)[n], Undef_value);
  }
  EXPECT_EQ(p->va[s]->defined, 1);
  EXPECT_EQ(p->va[lacking]->undef, 1);
  EXPECT_EQ(p->va[lacking]->defined, 0);
  // No cut node touches the undefined node 1 (value 0.1, far below the level): nothing undefined.
  EXPECT_EQ(p->va[u]->undef, 0);
  EXPECT_EQ(p->va[u]->defined, 1);
  for (int n = 1; n <= p->nnode; ++n) ASSERT_NEAR(node(u)[n], p->coords[0][n], 1e-5);
  EXPECT_EQ(p->va[enod], nullptr) << "per element node: no values";
  // Per element: every polygon's n-sided row and its triangles carry its parent cell's value.
  ASSERT_GT(p->ne[Nsided], 0);
  int tri = 0;
  for (int e = 0; e < p->ne[Nsided]; ++e) {
    const int32_t* row = p->ele_con[Nsided][e];
    double cx = 0, cy = 0, cz = 0;
    for (int j = 1; j <= row[0]; ++j) {
      cx += p->coords[0][row[j]] / row[0];
      cy += p->coords[1][row[j]] / row[0];
      cz += p->coords[2][row[j]] / row[0];
    }
    // Polygons lie inside their convex cell, so the truncated centroid names it: (0.45, 1.45, 0.2)
    // gives 0 + 4 * (1 + 0) = 4, with value 40.
    const int cell = static_cast<int>(cx) + 4 * (static_cast<int>(cy) + 4 * static_cast<int>(cz));
    ASSERT_EQ(p->va[el]->re->e[Nsided][e][0], 10.0f * cell);
    const float* v = p->va[ev]->re->e[Nsided][e];
    EXPECT_EQ(v[0], cell == 0 ? 0.0f : 2.0f * cell) << "copied whole";
    EXPECT_EQ(v[1], 0.0f);
    for (int c = 0; c < 9; ++c) ASSERT_EQ(p->va[et]->re->e[Nsided][e][c], 100.0f * cell + c);
    // tri is not reset per polygon, because the triangles of all polygons form one run in polygon
    // order.
    for (int q = 0; q < Facet[row[0]].ntri; ++q, ++tri) {
      ASSERT_EQ(p->va[el]->re->e[Tri03][tri][0], 10.0f * cell);
      ASSERT_EQ(p->va[lacking_t]->re->e[Tri03][tri][0], Undef_value);
    }
  }
  EXPECT_EQ(tri, p->ne[Tri03]);
}

TEST_F(IsoGen, VectorIsoVariablePerElementIsScaledToTheLevel) {
  const int slot = make_iso_lattice(1, Hex08, 3);
  ASSERT_GE(slot, 0);
  const int s = add_node_field(slot, [](float x, float, float) { return x; });
  // Used as the iso variable while s does the cutting. Level 1.5 in x cuts the middle column,
  // cells 1, 4, 7 and so on, so the zero vector of cell 1 is among those met.
  const int ev = add_part_variable(slot, 0, VECTOR, PER_ELEM,
                                   [](int i, int c) { return i == 1 ? 0.0f : (c == 0 ? 2.0f + i : (c == 1 ? -1.0f : 0.0f)); });
  // Carries the cell index onto each polygon, so the expected vector can be worked out without
  // using coordinates.
  const int ep = add_part_variable(slot, 0, SCALAR, PER_ELEM, [](int i, int) { return static_cast<float>(i); });
  activate_vars({s, ev, ep});
  const float L = 1.5f;
  ASSERT_EQ(gen(0, {1}, NEW, s, ev, {L}), 1);
  const PART* p = part(NEW);
  ASSERT_GT(p->ne[Nsided], 0);
  for (int e = 0; e < p->ne[Nsided]; ++e) {
    const int cell = static_cast<int>(p->va[ep]->re->e[Nsided][e][0]);
    const float* v = p->va[ev]->re->e[Nsided][e];
    // A zero vector has no direction to scale, so it must stay zero rather than become a division
    // by zero.
    if (cell == 1) {
      EXPECT_EQ(v[0], 0.0f);
      EXPECT_EQ(v[1], 0.0f);
      continue;
    }
    // Cell 4 holds (6, -1, 0) of length sqrt(37); scaled to 1.5 it becomes about (1.480, -0.247,
    // 0).
    const double len = std::sqrt((2.0 + cell) * (2.0 + cell) + 1.0);
    EXPECT_NEAR(v[0], (2.0 + cell) / len * L, 1e-6);
    EXPECT_NEAR(v[1], -1.0 / len * L, 1e-6);
    EXPECT_EQ(v[2], 0.0f);
  }
}

TEST_F(IsoGen, UndefinedEndsWithTheFlag) {
  // A level next to node 1 (value 0): the cut nodes of its three edges touch it.
  const int slot = make_iso_lattice(1, Hex08, 2);
  ASSERT_GE(slot, 0);
  PART* pp = Parts[slot];
  const int s = add_node_field(slot, [](float x, float y, float z) { return x + y + z; });
  // u and raw hold identical values; the flag set on u below is the sole difference, so any
  // difference in the results comes from it.
  const int u = add_part_variable(slot, 0, SCALAR, PER_NODE,
                                  [pp](int n, int) { return n == 1 ? Undef_value : pp->coords[0][n]; });
  const int raw = add_part_variable(slot, 0, SCALAR, PER_NODE,
                                    [pp](int n, int) { return n == 1 ? Undef_value : pp->coords[0][n]; });
  Vars[u]->undef = 1;
  activate_vars({s, u, raw});
  ASSERT_EQ(gen(0, {1}, NEW, s, s, {0.5f}), 1);
  const PART* p = part(NEW);
  // Node 1 has value 0 and its three edge neighbours 1, so level 0.5 cuts just those edges and
  // leaves a single corner triangle.
  ASSERT_EQ(p->nnode, 3);
  for (int n = 1; n <= 3; ++n) {
    // One undefined end is enough to make the whole cut node undefined; the defined end is not
    // used in its place.
    EXPECT_EQ(p->va[u]->rn->v[n], Undef_value);
    EXPECT_NE(p->va[raw]->rn->v[n], Undef_value) << "without the flag the ends are not compared";
  }
  EXPECT_EQ(p->va[u]->undef, 1);
  // An unflagged variable is interpolated with the marker as a plain number, and the part is not
  // marked as holding undefined values.
  EXPECT_EQ(p->va[raw]->undef, 0);
}

}  // namespace
