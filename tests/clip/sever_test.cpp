// Element cuts on in-memory parts: every element type cut by a linear field, the splitting edge
// cases, the cut-part builder's reuse and labels, the tool clip, the finite-plane trim and the
// isovolume cutter.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "clip/sever.h"
#include "clipfixture.h"
#include "iso/isolut.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "partfixture.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"

using namespace corvexa_test;

namespace {

// A sixth of the triple product of the three edges from corner a. The sign is dropped, so badly
// oriented pieces add to the volume and do not cancel others; orientation has its own test with a
// signed product.
double tet_vol(const PART* p, int a, int b, int c, int d) {
  double u[3], v[3], w[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = p->coords[k][b] - p->coords[k][a];
    v[k] = p->coords[k][c] - p->coords[k][a];
    w[k] = p->coords[k][d] - p->coords[k][a];
  }
  return std::fabs(w[0] * (u[1] * v[2] - u[2] * v[1]) + w[1] * (u[2] * v[0] - u[0] * v[2]) +
                   w[2] * (u[0] * v[1] - u[1] * v[0])) /
         6.0;
}
// Half the length of the cross product of two edges, which works for triangles in any plane.
double tri_area(const PART* p, int a, int b, int c) {
  double u[3], v[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = p->coords[k][b] - p->coords[k][a];
    v[k] = p->coords[k][c] - p->coords[k][a];
  }
  const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
  return 0.5 * std::sqrt(x * x + y * y + z * z);
}
double seg_len(const PART* p, int a, int b) {
  double s = 0;
  for (int k = 0; k < 3; ++k) s += std::pow(p->coords[k][b] - p->coords[k][a], 2);
  return std::sqrt(s);
}

// Measure of a part through the fixed decompositions (exact for straight-edged elements).
double measure(int slot) {
  const PART* p = Parts[slot];
  double m = 0;
  // Starts at 1 because type 0, the points, has no length, area or volume to add.
  for (int t = 1; t < DEFINED_TYPES; ++t) {
    for (int e = 0; e < p->ne[t]; ++e) {
      const int32_t* r = p->ele_con[t][e];
      if (t <= End1D) {
        const int f = t - Beg1D;
        // The tables are laid out by family: for type index f, a count of pieces and the offset of
        // the first one, measured in pieces. The offset is multiplied by the 2, 3 or 4 corners of
        // a piece to find the local corner numbers in the row.
        for (int j = 0; j < Barcnt[f]; ++j) {
          const int32_t* o = &Barord[(Baroff[f] + j) * 2];
          m += seg_len(p, r[o[0]], r[o[1]]);
        }
      } else if (t <= End2D) {
        const int f = t - Beg2D;
        for (int j = 0; j < Tricnt[f]; ++j) {
          const int32_t* o = &Triord[(Trioff[f] + j) * 3];
          m += tri_area(p, r[o[0]], r[o[1]], r[o[2]]);
        }
      } else if (t <= End3D) {
        const int f = t - Beg3D;
        for (int j = 0; j < Tetcnt[f]; ++j) {
          const int32_t* o = &Tetord[(Tetoff[f] + j) * 4];
          m += tet_vol(p, r[o[0]], r[o[1]], r[o[2]], r[o[3]]);
        }
      } else {
        // An n-sided row holds its corner count first, then the corners. They are fanned from the
        // first one: with 4 corners the pieces are 1 2 3 and 1 3 4. This adds up to the true area
        // for convex polygons; concave ones use nsided_area.
        for (int k = 2; k < r[0]; ++k) m += tri_area(p, r[1], r[k], r[k + 1]);
      }
    }
  }
  return m;
}

int total_elems(int slot) {
  int n = 0;
  for (int t = 0; t < DEFINED_TYPES; ++t) n += Parts[slot]->ne[t];
  return n;
}

int slot_of(int client) { return Part_cross[client]; }

// Distinct edges of the type's decomposition pieces whose ends lie strictly on both sides.
int crossing_edges(int slot, int v) {
  const PART* p = Parts[slot];
  const float* f = p->va[v]->rn->v;
  // A set, because neighbouring elements and neighbouring pieces share edges. Its size is the
  // number of cut nodes a part should gain when each crossed edge gets one shared node.
  std::set<std::pair<int, int>> edges;
  auto add = [&](int a, int b) {
    // An end exactly on the level needs no new node, so such edges are left out. Ordering the pair
    // makes a-b and b-a the same entry.
    if ((f[a] > 0) != (f[b] > 0) && f[a] != 0 && f[b] != 0) edges.insert({std::min(a, b), std::max(a, b)});
  };
  for (int t = 1; t < Nsided; ++t)
    for (int e = 0; e < p->ne[t]; ++e) {
      const int32_t* r = p->ele_con[t][e];
      int k, cnt, off;
      const int32_t* ord;
      if (t <= End1D) {
        // The subtracted 1, 3 and 7 are the first type numbers of the bars, faces and solids,
        // giving the same index within the family as in measure.
        k = 2, cnt = Barcnt[t - 1], off = Baroff[t - 1], ord = Barord;
      } else if (t <= End2D) {
        k = 3, cnt = Tricnt[t - 3], off = Trioff[t - 3], ord = Triord;
      } else {
        k = 4, cnt = Tetcnt[t - 7], off = Tetoff[t - 7], ord = Tetord;
      }
      for (int j = 0; j < cnt; ++j)
        for (int a = 0; a < k; ++a)
          for (int b = a + 1; b < k; ++b) add(r[ord[(off + j) * k + a]], r[ord[(off + j) * k + b]]);
    }
  return static_cast<int>(edges.size());
}

class SeverTest : public ClipTest {
 protected:
  void SetUp() override {
    ClipTest::SetUp();
    // These switches are globals that change ids and orientation in the cut part. They are cleared
    // after the base set-up so that a test sees them on only where it turns them on itself.
    Element_labels = 0;
    Node_labels = 0;
    Toggle_debug_node_ids = 0;
    Data_check = 0;
  }
  void TearDown() override {
    Toggle_debug_node_ids = 0;
    ClipTest::TearDown();
  }
  // Cuts one parent by v at level 0 into `client`; Cx_err.
  int cut(int option, int parent, int client, int v, int kind = 0) {
    // Two levels are passed because bands use both; a cut at level 0 leaves the second at 0.
    // Calling with CUT_FRONT and then CUT_BACK into different clients gives the two complementary
    // halves.
    float lv[2] = {0, 0};
    int list[1] = {parent};
    return clip_solid(option, kind, 1, list, client, v, lv);
  }
};

struct TypeCase {
  int type;
};

class SeverTypeTest : public SeverTest, public ::testing::WithParamInterface<int> {};

TEST_P(SeverTypeTest, LinearCutSplitsMeasureAndSharesNodes) {
  const int type = GetParam();
  const int slot = make_mapped_part(1, type, {identity_map()});
  ASSERT_GE(slot, 0);
  const double whole = measure(slot);
  float lo = 1e30f, hi = -1e30f;
  for (int n = 1; n <= Parts[slot]->nnode; ++n) {
    lo = std::min(lo, Parts[slot]->coords[0][n]);
    hi = std::max(hi, Parts[slot]->coords[0][n]);
  }
  // A level at 37% of the extent stays clear of the ends and of mid-side nodes at the half, so the
  // linear field really crosses the edges and hardly any node sits on the level.
  const float c = lo + 0.37f * (hi - lo);
  const int v = add_node_var(slot, SCALAR, [&](float x, float, float, int) { return x - c; });
  ASSERT_GT(v, 0);
  ASSERT_EQ(cut(CUT_FRONT, 1, 2, v), 0);
  const int s3 = slot_of(2);
  ASSERT_GE(s3, 0);
  // The per-type counters have to match the part that was built, including zeros for types the cut
  // did not produce.
  for (int t = 0; t < DEFINED_TYPES; ++t) EXPECT_EQ(Front_cut_elems[t], Parts[s3]->ne[t]) << "type " << t;
  const double m3 = measure(s3);
  int kept = 0;
  for (int n = 1; n <= Parts[slot]->nnode; ++n) kept += Parts[slot]->coords[0][n] >= c;
  // What the front part has beyond the kept parent nodes must be the cut nodes. Equality with the
  // number of crossed edges shows both that neighbouring pieces share a node and that none is left
  // over.
  EXPECT_EQ(Parts[s3]->nnode - kept, crossing_edges(slot, v)) << Canbe[type].name;
  ASSERT_EQ(cut(CUT_BACK, 1, 3, v), 0);
  const int s4 = slot_of(3);
  for (int t = 0; t < DEFINED_TYPES; ++t) EXPECT_EQ(Back_cut_elems[t], Parts[s4]->ne[t]);
  const double m4 = measure(s4);
  // Front and back together must fill the parent again. This holds for each type, also for those
  // without a closed formula below.
  EXPECT_NEAR(m3 + m4, whole, 1e-5 * whole) << Canbe[type].name;
  EXPECT_GT(m3, 0);
  EXPECT_GT(m4, 0);
  EXPECT_EQ(Parts[s3]->part_kind, ELEMENT_CLIP_KIND);
  // Exact side measures where the shape gives them in closed form.
  const double frac = (hi - c) / (hi - lo);
  double expect = -1;
  if (type == Bar02 || type == Bar03 || type == Qua04 || type == Qua08 || type == Hex08 || type == Hex20)
    expect = whole * frac;
  if (type == Tri03 || type == Tri06) expect = whole * frac * frac;
  if (type == Tet04 || type == Tet10) expect = whole * frac * frac * frac;
  // For pyramids and wedges `expect` stays -1 and the sum of the two halves is the check.
  if (expect >= 0) {
    EXPECT_NEAR(m3, expect, 1e-5 * whole) << Canbe[type].name;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryType, SeverTypeTest,
                         ::testing::Values(Bar02, Bar03, Tri03, Tri06, Qua04, Qua08, Tet04, Tet10, Pyr05, Pyr13, Pen06,
                                           Pen15, Hex08, Hex20),
                         [](const ::testing::TestParamInfo<int>& i) { return std::string(Canbe[i.param].name); });

TEST_F(SeverTest, NeighbouringHexaShareCutNodes) {
  const int slot = make_clip_block(1, 2, 1, 1, {0, 0, 0});
  ASSERT_GE(slot, 0);
  // The plane is tilted in x and z, so it crosses both hexa at different heights and runs through
  // their common face, where each crossed edge must give one node for the two of them.
  const int v = add_node_var(slot, SCALAR, [](float x, float y, float z, int) { return y - 0.4f + 0.1f * x + 0.05f * z; });
  ASSERT_EQ(cut(CUT_FRONT, 1, 2, v), 0);
  const PART* q = Parts[slot];
  int kept = 0;
  // Nodes on the level count as front, the same rule the cutter uses when it sorts corners.
  for (int n = 1; n <= q->nnode; ++n) kept += q->va[v]->rn->v[n] >= 0;
  EXPECT_EQ(Parts[slot_of(2)]->nnode - kept, crossing_edges(slot, v));
  ASSERT_EQ(cut(CUT_BACK, 1, 3, v), 0);
  EXPECT_NEAR(measure(slot_of(2)) + measure(slot_of(3)), 2.0, 1e-5);
}

TEST_F(SeverTest, ToleranceFromStandardDeviation) {
  const int slot = make_clip_block(1, 1, 1, 1, {0, 0, 0});
  ASSERT_GE(slot, 0);
  // Nodes 1..8 with the values 0, 1, 2, 3 twice: sample deviation sqrt(8 * 1.25 / 7).
  const int v = add_node_var(slot, SCALAR, [](float, float, float, int) { return 0.0f; });
  // The values are written by hand because the tolerance depends on them alone. Their mean is 1.5
  // and the squared deviations sum to 10, which is divided by 8 - 1 = 7.
  float* f = Parts[slot]->va[v]->rn->v;
  for (int n = 1; n <= 8; ++n) f[n] = static_cast<float>((n - 1) % 4);
  float tol = -1;
  delta_figure(slot, &tol, v);
  EXPECT_FLOAT_EQ(tol, static_cast<float>(Machine_Eps * 4000.0 * std::sqrt(10.0 / 7.0)));
  // The four values alone on a bar3 + point part: sqrt(5/3).
  Parts[slot]->nnode = 4;
  // With nnode lowered to 4 the values 0 to 3 remain: squared deviations 5, divided by 3.
  delta_figure(slot, &tol, v);
  EXPECT_FLOAT_EQ(tol, static_cast<float>(Machine_Eps * 4000.0 * std::sqrt(5.0 / 3.0)));
  for (int n = 1; n <= 4; ++n) f[n] = 7.0f;
  delta_figure(slot, &tol, v);
  EXPECT_EQ(tol, 0.0f);
  Parts[slot]->nnode = 1;
  // A single node would give a division by 0 in the sample deviation, so the tolerance must come
  // out as plain 0, as it does for a constant field.
  delta_figure(slot, &tol, v);
  EXPECT_EQ(tol, 0.0f);
  // The node count is put back to what the block was built with before the fixture takes the part
  // down.
  Parts[slot]->nnode = 8;
}

TEST_F(SeverTest, FractionRule) {
  const int slot = make_element_part(1, Bar02, {{0, 0, 0}, {1, 0, 0}});
  const int v = add_node_var(slot, SCALAR, [](float x, float, float, int) { return 4 * x - 1; });
  float fr = -1;
  // The field is -1 at node 1 and 3 at node 2, so level 0 lies at (0 + 1) / (3 + 1) = 0.25 of the
  // way. Asked from the other end it is 0.75, the same point.
  new_node_percentage(1, 2, &fr, slot, v, 0.0f);
  EXPECT_FLOAT_EQ(fr, 0.25f);
  new_node_percentage(2, 1, &fr, slot, v, 0.0f);
  EXPECT_FLOAT_EQ(fr, 0.75f);
  Parts[slot]->va[v]->rn->v[1] = 0.0f;
  Parts[slot]->va[v]->rn->v[2] = 0.0f;
  // With equal values at both ends the quotient would be 0 / 0. The rule picks the higher-numbered
  // node from either direction, so elements that walk a shared edge in opposite ways still agree
  // on the point.
  new_node_percentage(1, 2, &fr, slot, v, 0.0f);
  EXPECT_EQ(fr, 1.0f);  // to the higher-numbered end
  new_node_percentage(2, 1, &fr, slot, v, 0.0f);
  EXPECT_EQ(fr, 0.0f);
}

// Edge cases of the corner classification and piece writing.
TEST_F(SeverTest, SplittingEdgeCases) {
  // Undefined corner: the element disappears in both passes.
  {
    const int slot = make_clip_block(1, 2, 1, 1, {0, 0, 0});
    const int v = add_node_var(slot, SCALAR, [](float x, float, float, int) { return x - 0.5f; });
    // Node 1 has x = 0. Without this value the first hexa would be cut in half at x = 0.5; with it
    // the hexa has to vanish from both sides and not be cut against a meaningless number.
    Parts[slot]->va[v]->rn->v[1] = Undef_value;  // a corner of the first hexa only
    ASSERT_EQ(cut(CUT_FRONT, 1, 2, v), 0);
    ASSERT_EQ(cut(CUT_BACK, 1, 3, v), 0);
    // Only the second hexa is left, wholly in front.
    EXPECT_NEAR(measure(slot_of(2)), 1.0, 1e-5);
    EXPECT_EQ(total_elems(slot_of(3)), 0);
  }
}

TEST_F(SeverTest, QuadCornersOnLevelGiveWholeTriangles) {
  // quad4 corners 0 and 2 on the level, 1 in front, 3 behind.
  const int slot = make_element_part(1, Qua04, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  const int v = add_node_var(slot, SCALAR, [](float x, float y, float, int) { return x - y; });
  ASSERT_EQ(cut(CUT_FRONT, 1, 2, v), 0);
  const PART* f = Parts[slot_of(2)];
  // The level runs along the diagonal through two corners. Each side is then one triangle of
  // existing nodes with area 0.5, and no new node is placed on the diagonal.
  EXPECT_EQ(f->ne[Tri03], 1);
  EXPECT_EQ(f->ne[Qua04], 0);
  EXPECT_EQ(f->nnode, 3);  // no cut node
  EXPECT_NEAR(measure(slot_of(2)), 0.5, 1e-6);
  ASSERT_EQ(cut(CUT_BACK, 1, 3, v), 0);
  EXPECT_EQ(Parts[slot_of(3)]->ne[Tri03], 1);
  EXPECT_EQ(Parts[slot_of(3)]->nnode, 3);
}

TEST_F(SeverTest, MidSideNodesAcrossSplitTria6) {
  // Corners all in front, one mid-side node behind.
  const int slot = make_mapped_part(1, Tri06, {identity_map()});
  const int v = add_node_var(slot, SCALAR, [](float, float, float, int) { return 1.0f; });
  // Node 4 is a mid-side node. Corners alone would say the element is wholly in front, but it must
  // not be copied as a tria6 while one of its nodes is behind; it has to be split into linear
  // pieces.
  Parts[slot]->va[v]->rn->v[4] = -1.0f;
  ASSERT_EQ(cut(CUT_FRONT, 1, 2, v), 0);
  EXPECT_EQ(Parts[slot_of(2)]->ne[Tri06], 0);
  EXPECT_GT(Parts[slot_of(2)]->ne[Tri03] + Parts[slot_of(2)]->ne[Qua04], 0);
}

TEST_F(SeverTest, DataCheckOrientsTetrahedraPositively) {
  // A negatively oriented tetra4.
  const int slot = make_element_part(1, Tet04, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}});
  // The field is 0.2 at the first corner and -0.8 at the other three, so the front is a single
  // small tetrahedron at that corner with its cut nodes 0.2 along the edges.
  const int v = add_node_var(slot, SCALAR, [](float x, float y, float z, int) { return 0.2f - x - y - z; });
  // Six times the volume with its sign kept. For the parent above it is -1, so swapping two
  // corners is needed to make it positive.
  auto signed_vol = [](const PART* p, const int32_t* r) {
    double u[3], w[3], t[3];
    for (int k = 0; k < 3; ++k) {
      u[k] = p->coords[k][r[1]] - p->coords[k][r[0]];
      w[k] = p->coords[k][r[2]] - p->coords[k][r[0]];
      t[k] = p->coords[k][r[3]] - p->coords[k][r[0]];
    }
    return t[0] * (u[1] * w[2] - u[2] * w[1]) + t[1] * (u[2] * w[0] - u[0] * w[2]) + t[2] * (u[0] * w[1] - u[1] * w[0]);
  };
  Data_check = 1;
  ASSERT_EQ(cut(CUT_FRONT, 1, 2, v), 0);
  // Switched off before the second cut, which must then leave the parent's negative orientation
  // alone.
  Data_check = 0;
  const PART* p = Parts[slot_of(2)];
  ASSERT_EQ(p->ne[Tet04], 1);
  EXPECT_GT(signed_vol(p, p->ele_con[Tet04][0]), 0.0);
  ASSERT_EQ(cut(CUT_FRONT, 1, 3, v), 0);
  p = Parts[slot_of(3)];
  ASSERT_EQ(p->ne[Tet04], 1);
  EXPECT_LT(signed_vol(p, p->ele_con[Tet04][0]), 0.0) << "without the check the parent's orientation stays";
}

TEST_F(SeverTest, AllOnLevelGoesToFrontOnly) {
  const int slot = make_clip_block(1, 1, 1, 1, {0, 0, 0});
  const int v = add_node_var(slot, SCALAR, [](float, float, float, int) { return 0.0f; });
  ASSERT_EQ(cut(CUT_FRONT, 1, 2, v), 0);
  // Values exactly on the level belong to the front. The element goes there whole with its eight
  // nodes, and the back gets nothing, so the two passes do not both claim it.
  EXPECT_EQ(Parts[slot_of(2)]->ne[Hex08], 1);
  EXPECT_EQ(Parts[slot_of(2)]->nnode, 8);
  ASSERT_EQ(cut(CUT_BACK, 1, 3, v), 0);
  EXPECT_EQ(total_elems(slot_of(3)), 0);
  EXPECT_EQ(Parts[slot_of(3)]->nnode, 0);
}

TEST_F(SeverTest, CompactionKeepsParentOrderAndCutNodesFollow) {
  const int slot = make_clip_block(1, 2, 1, 1, {0, 0, 0});
  const int v = add_node_var(slot, SCALAR, [](float x, float, float, int) { return x - 1.5f; });
  ASSERT_EQ(cut(CUT_FRONT, 1, 2, v), 0);
  const PART* p = Parts[slot_of(2)];
  // Kept parent nodes are the x = 2 nodes, in parent order, then the cut nodes at x = 1.5.
  int n = 1;
  // Walks the parent's nodes in their own order while n steps through the cut part; any reordering
  // breaks the y and z comparison.
  for (int k = 1; k <= Parts[slot]->nnode; ++k)
    if (Parts[slot]->coords[0][k] == 2.0f) {
      EXPECT_EQ(p->coords[1][n], Parts[slot]->coords[1][k]);
      EXPECT_EQ(p->coords[2][n], Parts[slot]->coords[2][k]);
      EXPECT_EQ(p->coords[0][n++], 2.0f);
    }
  // Four nodes at x = 2 were matched, so n now stands at the first cut node.
  EXPECT_EQ(n, 5);
  for (; n <= p->nnode; ++n) EXPECT_NEAR(p->coords[0][n], 1.5f, 1e-6);
}

TEST_F(SeverTest, UndefinedValuesInterpolateByFlag) {
  const int slot = make_element_part(1, Bar02, {{0, 0, 0}, {1, 0, 0}});
  const int v = add_node_var(slot, SCALAR, [](float x, float, float, int) { return x - 0.25f; });
  const int w = add_node_var(slot, SCALAR, [](float x, float, float, int) { return 8 * x; });
  // Only the carried variable w has the hole; the cutting field v is complete, so the bar is still
  // cut, a quarter of the way from node 1.
  Parts[slot]->va[w]->rn->v[1] = Undef_value;
  for (int flag : {1, 0}) {
    Vars[w]->undef = flag;
    ASSERT_EQ(cut(CUT_FRONT, 1, 2, v), 0);
    const PART* p = Parts[slot_of(2)];
    ASSERT_EQ(p->nnode, 2);
    const float cutv = p->va[w]->rn->v[2];  // the cut node follows the kept parent node
    if (flag) {
      EXPECT_EQ(cutv, Undef_value);
      EXPECT_EQ(p->va[w]->undef, 1);
    } else {
      // With the flag off, Undef_value is interpolated like an ordinary number: a quarter of the
      // way from it towards 8. With the flag on, one undefined end makes the cut node undefined
      // and sets the part's own mark.
      EXPECT_FLOAT_EQ(cutv, Undef_value + 0.25f * (8.0f - Undef_value));
    }
  }
}

TEST_F(SeverTest, ParticlesSplitIntoComplements) {
  const int slot = add_test_part(1, 5);
  ASSERT_GE(slot, 0);
  // Room for entry 0 and five nodes. The part gets no elements, so here it is the nodes themselves
  // that are sorted to the two sides: x = 3, 4, 5 in front and 1, 2 behind.
  ASSERT_EQ(inpart_alloc(slot, PCOORD, 0, 3, 6, 1), 1);
  Parts[slot]->part_kind = 12;
  for (int n = 1; n <= 5; ++n) Parts[slot]->coords[0][n] = static_cast<float>(n);
  const int v = add_node_var(slot, SCALAR, [](float x, float, float, int) { return x - 2.5f; });
  ASSERT_EQ(cut(CUT_FRONT, 1, 2, v), 0);
  ASSERT_EQ(cut(CUT_BACK, 1, 3, v), 0);
  const PART* f = Parts[slot_of(2)];
  const PART* b = Parts[slot_of(3)];
  ASSERT_EQ(f->nnode, 3);
  ASSERT_EQ(b->nnode, 2);
  EXPECT_EQ(f->coords[0][1], 3.0f);
  EXPECT_EQ(b->coords[0][1], 1.0f);
  EXPECT_EQ(b->coords[0][2], 2.0f);
}

TEST_F(SeverTest, RebuildReusesSlotAndSettings) {
  const int slot = make_clip_block(1, 2, 2, 2, {0, 0, 0});
  const int v = add_node_var(slot, SCALAR, [](float x, float, float, int) { return x - 0.5f; });
  ASSERT_EQ(cut(CUT_FRONT, 1, 2, v), 0);
  const int s = slot_of(2);
  const int np = Numparts;
  // Settings placed on the cut part by hand. The second cut into the same client must keep them,
  // since they belong to the part and not to its geometry.
  Parts[s]->nbord_nodes = 5;
  Parts[s]->nfeat_nodes = 3;
  Parts[s]->feature_angle = 33.0f;
  // A skin built for the first cut would show old geometry after the second. The object may stay,
  // but its nodes have to be cleared along with the part.
  ASSERT_TRUE(make_skin_part(s, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}},
                             {{{1, 2, 3, 4, 5, 6}}}));
  ASSERT_TRUE(Parts[s]->skin);
  ASSERT_GT(Parts[s]->skin->nnode, 0);
  ASSERT_EQ(cut(CUT_FRONT, 1, 2, v), 0);
  ASSERT_TRUE(Parts[s]->skin);
  EXPECT_EQ(Parts[s]->skin->nnode, 0) << "the skin is emptied with the part";
  EXPECT_EQ(slot_of(2), s);
  // The part count must not grow: cutting into a client that exists refills its slot and adds no
  // second one.
  EXPECT_EQ(Numparts, np);
  EXPECT_EQ(Parts[s]->nbord_nodes, 5);
  EXPECT_EQ(Parts[s]->nfeat_nodes, 3);
  EXPECT_EQ(Parts[s]->feature_angle, 33.0f);
}

TEST_F(SeverTest, ElementAndNodeIds) {
  const int slot = make_clip_block(1, 2, 1, 1, {0, 0, 0});
  PART* q = Parts[slot];
  ASSERT_EQ(inpart_alloc(slot, ELEID, Hex08, 2, 0, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, NODEID, 0, q->nnode + 1, 0, 1), 1);
  q->eleid[Hex08][0] = 100;
  q->eleid[Hex08][1] = 200;
  for (int n = 1; n <= q->nnode; ++n) q->nodeid[n] = 1000 + n;
  // Ids are carried into the cut part with the two label switches on, so they are set before the
  // cut.
  Element_labels = 1;
  Node_labels = 1;
  const int v = add_node_var(slot, SCALAR, [](float x, float, float, int) { return x - 0.5f; });
  ASSERT_EQ(cut(CUT_FRONT, 1, 2, v), 0);
  const PART* p = Parts[slot_of(2)];
  ASSERT_EQ(p->ne[Hex08], 1);
  // The plane x = 0.5 splits the first hexa and leaves the second whole. The whole one keeps id
  // 200, while pieces get -1 because no parent element corresponds to them.
  EXPECT_EQ(p->eleid[Hex08][0], 200);  // whole element keeps its id
  ASSERT_GT(p->ne[Pen06] + p->ne[Tet04] + p->ne[Pyr05], 0);
  for (int t : {Tet04, Pyr05, Pen06})
    for (int e = 0; e < p->ne[t]; ++e) EXPECT_EQ(p->eleid[t][e], -1);
  ASSERT_TRUE(p->nodeid);
  int cutn = 0;
  for (int n = 1; n <= p->nnode; ++n) {
    // The cut lies halfway along edges of length 1, so x comes out as exactly 0.5 and can be
    // compared without a tolerance. No parent node has this x.
    if (p->coords[0][n] == 0.5f) {
      EXPECT_EQ(p->nodeid[n], -1);
      ++cutn;
    } else {
      EXPECT_GT(p->nodeid[n], 1000);
    }
  }
  EXPECT_GT(cutn, 0);
  Toggle_debug_node_ids = 1;
  ASSERT_EQ(cut(CUT_FRONT, 1, 2, v), 0);
  p = Parts[slot_of(2)];
  for (int n = 1; n <= p->nnode; ++n)
    if (p->coords[0][n] == 0.5f) {
      // With the debug switch the new nodes show their own number in the cut part in place of -1.
      EXPECT_EQ(p->nodeid[n], n);
    }
  Element_labels = 0;
  Node_labels = 0;
}

// A convex 30-corner polygon in one wide n-sided row.
int make_polygon(int client, int corners) {
  // One extra entry is needed twice below: coordinates leave entry 0 unused, and the n-sided row
  // starts with its corner count.
  const int slot = add_test_part(client, corners);
  if (slot < 0 || inpart_alloc(slot, PCOORD, 0, 3, corners + 1, 1) != 1) return -1;
  PART* p = Parts[slot];
  for (int k = 0; k < corners; ++k) {
    p->coords[0][k + 1] = static_cast<float>(std::cos(2 * M_PI * k / corners));
    p->coords[1][k + 1] = static_cast<float>(std::sin(2 * M_PI * k / corners));
  }
  if (inpart_alloc(slot, ELECON, Nsided, 1, corners + 1, 1) != 1) return -1;
  p->ele_con[Nsided][0][0] = corners;
  for (int k = 1; k <= corners; ++k) p->ele_con[Nsided][0][k] = k;
  p->ne[Nsided] = 1;
  p->nsided_on = 1;
  p->twod = 1;
  return slot;
}

TEST_F(SeverTest, WideNsidedPolygonKeepsItsArea) {
  const int slot = make_polygon(1, 30);
  ASSERT_GE(slot, 0);
  const double area = measure(slot);
  // The line runs slantwise and off centre through the circle, so it meets two edges of the
  // polygon and leaves two unequal halves.
  const int v = add_node_var(slot, SCALAR, [](float x, float y, float, int) { return x + 0.2f * y - 0.1f; });
  ASSERT_EQ(cut(CUT_FRONT, 1, 2, v), 0);
  ASSERT_EQ(cut(CUT_BACK, 1, 3, v), 0);
  const PART* f = Parts[slot_of(2)];
  // Pieces written by the cutter are limited in corners, so the 30-corner row has to be divided.
  // More than one row in the front part confirms this.
  for (int e = 0; e < f->ne[Nsided]; ++e) EXPECT_LE(f->ele_con[Nsided][e][0], NSIDED_PIECE_NODES);
  EXPECT_GT(f->ne[Nsided], 1);  // fanned
  EXPECT_NEAR(measure(slot_of(2)) + measure(slot_of(3)), area, 1e-5);
  // A field that keeps the whole polygon writes it as fan pieces too.
  const int w = add_node_var(slot, SCALAR, [](float, float, float, int) { return 1.0f; });
  ASSERT_EQ(cut(CUT_FRONT, 1, 4, w), 0);
  EXPECT_NEAR(measure(slot_of(4)), area, 1e-5);
}

// Shoelace area of every n-sided row (xy plane).
double nsided_area(int slot) {
  const PART* p = Parts[slot];
  double a = 0;
  for (int e = 0; e < p->ne[Nsided]; ++e) {
    const int32_t* r = p->ele_con[Nsided][e];
    double s2 = 0;
    for (int k = 1; k <= r[0]; ++k) {
      // The remainder brings the last corner back to the first: with 8 corners, k = 8 pairs r[8]
      // with r[1].
      const int i = r[k], j = r[k % r[0] + 1];
      s2 += p->coords[0][i] * p->coords[1][j] - p->coords[0][j] * p->coords[1][i];
    }
    // The sign depends on the direction of the row, so it is dropped for each row separately
    // before adding.
    a += std::fabs(s2) / 2;
  }
  return a;
}

TEST_F(SeverTest, ConcavePolygonCrossingFourTimesGrowsTheCutNodes) {
  // A U shape: a 3 by 2 rectangle with a 1 by 1 notch in the top, area 5. The line y = 1.5 crosses
  // both arms and therefore four edges, where a convex polygon would have two crossings. Above it
  // are two tips of 1 by 0.5, together 1; below it 4 remains.
  const std::vector<std::array<float, 2>> u = {{0, 0}, {3, 0}, {3, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  const int slot = add_test_part(1, 8);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(inpart_alloc(slot, PCOORD, 0, 3, 9, 1), 1);
  PART* q = Parts[slot];
  for (int k = 0; k < 8; ++k) {
    q->coords[0][k + 1] = u[static_cast<size_t>(k)][0];
    q->coords[1][k + 1] = u[static_cast<size_t>(k)][1];
  }
  ASSERT_EQ(inpart_alloc(slot, ELECON, Nsided, 1, NSIDED_WIDTH, 1), 1);
  q->ele_con[Nsided][0][0] = 8;
  for (int k = 1; k <= 8; ++k) q->ele_con[Nsided][0][k] = k;
  q->ne[Nsided] = 1;
  q->nsided_on = 1;
  q->twod = 1;
  const int v = add_node_var(slot, SCALAR, [](float, float y, float, int) { return y - 1.5f; });
  ASSERT_EQ(cut(CUT_FRONT, 1, 2, v), 0);
  ASSERT_EQ(cut(CUT_BACK, 1, 3, v), 0);
  EXPECT_EQ(Parts[slot_of(2)]->nnode, 8) << "four corners and four cut nodes";
  EXPECT_NEAR(nsided_area(slot_of(2)), 1.0, 1e-6);
  EXPECT_NEAR(nsided_area(slot_of(3)), 4.0, 1e-6);
}

// ---- Tool clip.
TEST_F(SeverTest, SphereClipOfHexaGrid) {
  const int slot = make_clip_block(1, 4, 4, 4, {0, 0, 0});
  ASSERT_GE(slot, 0);
  float p1[3] = {2, 2, 2}, p2[3] = {0, 0, 1}, p3[3] = {0, 0, 0};
  int list[1] = {1};
  float coeffs[10] = {};
  // p1 is the centre and 1.5 the radius. Option 3 keeps the inside and option 4 the outside, so
  // the two calls must share out the 64 cells' volume.
  ASSERT_EQ(clipper(p1, p2, p3, 3, 1, list, 2, 5, 1.5f, 0, 0, nullptr, nullptr, coeffs, -1), 0);
  ASSERT_EQ(clipper(p1, p2, p3, 4, 1, list, 3, 5, 1.5f, 0, 0, nullptr, nullptr, coeffs, -1), 0);
  const double in = measure(slot_of(2)), out = measure(slot_of(3));
  EXPECT_NEAR(in + out, 64.0, 1e-4);
  // The full ball has a volume of about 14.14. The cut surface is made of flat pieces on a grid of
  // size 1 and cuts off the bulges, so the result must be smaller, but not below 70%, about 9.90.
  EXPECT_GT(in, 0.7 * 4.0 / 3.0 * M_PI * 1.5 * 1.5 * 1.5);
  EXPECT_LT(in, 4.0 / 3.0 * M_PI * 1.5 * 1.5 * 1.5);
  // Cut nodes lie on element edges where the interpolated field is 0: inside the sphere's
  // chordal band.
  const PART* p = Parts[slot_of(2)];
  for (int n = 1; n <= p->nnode; ++n) {
    const double r = std::sqrt(std::pow(p->coords[0][n] - 2, 2) + std::pow(p->coords[1][n] - 2, 2) +
                               std::pow(p->coords[2][n] - 2, 2));
    EXPECT_LE(r, 1.5 + 1e-5);
  }
  // Option 5 is not an element clip.
  Cx_err = 0;
  // The refusal must come before a part is created, which the next line checks through the
  // client's slot.
  EXPECT_EQ(clipper(p1, p2, p3, 5, 1, list, 4, 5, 1.5f, 0, 0, nullptr, nullptr, coeffs, -1), CXE_UNDEF_TERM);
  EXPECT_EQ(Part_cross[4], -1);
  // Tool kind 2 cuts by the field the parent already holds (the sphere's, left by the clip).
  Cx_err = 0;
  // The radius is 0 here because no new field is computed. This call depends on its place: it has
  // to follow the sphere clips before another tool overwrites the field in the parent.
  ASSERT_EQ(clipper(p1, p2, p3, 3, 1, list, 5, 2, 0, 0, 0, nullptr, nullptr, coeffs, -1), 0);
  EXPECT_NEAR(measure(slot_of(5)), in, 1e-6);
  // A zero cylinder axis cuts nothing.
  float zero[3] = {0, 0, 0};
  Cx_err = 0;
  // The second point is the axis direction for tool kind 3. A zero vector gives no axis, so the
  // call fails and client 6 gets no part.
  EXPECT_EQ(clipper(p1, zero, p3, 3, 1, list, 6, 3, 1.0f, 0, 0, nullptr, nullptr, coeffs, -1), CXE_UNDEF_TERM);
  EXPECT_EQ(Part_cross[6], -1);
  Cx_err = 0;
}

TEST_F(SeverTest, PlaneClipWholeAndEmpty) {
  const int slot = make_clip_block(1, 2, 2, 2, {0, 0, 0});
  ASSERT_GE(slot, 0);
  // The cut part takes over the parent's description, so it is set before the first clip.
  std::snprintf(Parts[slot]->description, DESCRIPTION_LEN, "block");
  float coeffs[10] = {};
  int list[1] = {1};
  // Plane x = -1 with its normal toward +x: everything in front.
  float a[3] = {-1, 0, 0}, b[3] = {-1, 1, 0}, c[3] = {-1, 0, 1};
  // The normal follows from the three points as (b - a) x (c - a) = (0, 1, 0) x (0, 0, 1) = (1, 0,
  // 0). Option 3 keeps the side it points to, which here holds the whole block of 27 nodes and 8
  // hexa.
  ASSERT_EQ(clipper(a, b, c, 3, 1, list, 2, 0, 0, 0, 0, nullptr, nullptr, coeffs, -1), 0);
  EXPECT_EQ(Parts[slot_of(2)]->nnode, 27);
  EXPECT_EQ(Parts[slot_of(2)]->ne[Hex08], 8);
  EXPECT_STREQ(Parts[slot_of(2)]->description, "block");
  EXPECT_EQ(Parts[slot_of(2)]->part_kind, ELEMENT_CLIP_KIND);
  ASSERT_EQ(clipper(a, b, c, 4, 1, list, 3, 0, 0, 0, 0, nullptr, nullptr, coeffs, -1), 0);
  // The back side still yields a part, with nothing in it, as for the line clip outside its block.
  EXPECT_EQ(Parts[slot_of(3)]->nnode, 0);
  EXPECT_EQ(total_elems(slot_of(3)), 0);
  // x = 0.5.
  float d[3] = {0.5f, 0, 0}, e[3] = {0.5f, 1, 0}, f[3] = {0.5f, 0, 1};
  ASSERT_EQ(clipper(d, e, f, 3, 1, list, 4, 0, 0, 0, 0, nullptr, nullptr, coeffs, -1), 0);
  // The four hexa from x = 1 to 2 stay whole. The four before them are halved into pieces of other
  // types and add 4 * 0.5 = 2 to the volume of 4.
  EXPECT_EQ(Parts[slot_of(4)]->ne[Hex08], 4);
  EXPECT_NEAR(measure(slot_of(4)), 6.0, 1e-5);
}

// ---- Finite plane.
int make_quad_sheet(int client, int n, float size, bool nsided) {
  std::vector<Vec3> nodes;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) nodes.push_back({size * i / n, size * j / n, 0.75});
  const int slot = add_test_part(client, static_cast<int>(nodes.size()));
  if (slot < 0 || inpart_alloc(slot, PCOORD, 0, 3, static_cast<int>(nodes.size()) + 1, 1) != 1) return -1;
  PART* p = Parts[slot];
  for (size_t k = 0; k < nodes.size(); ++k)
    for (int c = 0; c < 3; ++c) p->coords[c][k + 1] = static_cast<float>(nodes[k][c]);
  const int t = nsided ? Nsided : Qua04;
  if (inpart_alloc(slot, ELECON, t, n * n, Conmany[t], 1) != 1) return -1;
  int e = 0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i, ++e) {
      // Nodes are numbered row by row, n + 1 in each, from 1. With n = 4, cell i = 2 in row j = 1
      // starts at node 8 and has the corners 8, 9, 14, 13, going round the cell.
      const int a = j * (n + 1) + i + 1;
      const int q[4] = {a, a + 1, a + n + 2, a + n + 1};
      int32_t* row = p->ele_con[t][e];
      if (nsided) {
        // An n-sided row needs its corner count first and so shifts the corners by one; a quad row
        // starts with them directly.
        row[0] = 4;
        for (int k = 0; k < 4; ++k) row[k + 1] = q[k];
      } else {
        for (int k = 0; k < 4; ++k) row[k] = q[k];
      }
    }
  p->ne[t] = n * n;
  p->nsided_on = nsided ? 1 : 0;
  p->twod = 1;
  return slot;
}

TEST_F(SeverTest, FinitePlaneTrim) {
  for (bool nsided : {false, true}) {
    const int slot = make_quad_sheet(nsided ? 2 : 1, 4, 2.0f, nsided);
    ASSERT_GE(slot, 0);
    const int client = Parts[slot]->gui_part_num;
    // Three corners are given, the fourth at (0.5, 1.5) follows. The sheet's spacing is 2 / 4 =
    // 0.5, so the sides of the square run exactly along mesh lines and what remains is the four
    // middle cells, area 1.
    float p1[3] = {0.5f, 0.5f, 0.75f}, p2[3] = {1.5f, 0.5f, 0.75f}, p3[3] = {1.5f, 1.5f, 0.75f};
    // The trim works in place: the result is found under the same client id, whose slot is looked
    // up again afterwards.
    ASSERT_EQ(quad_cookie_cutter(client, p1, p2, p3), 0);
    const int s = slot_of(client);
    EXPECT_NEAR(measure(s), 1.0, 1e-5) << nsided;
    const PART* p = Parts[s];
    for (int n = 1; n <= p->nnode; ++n) {
      EXPECT_GE(p->coords[0][n], 0.5f - 1e-6f);
      EXPECT_LE(p->coords[0][n], 1.5f + 1e-6f);
      EXPECT_GE(p->coords[1][n], 0.5f - 1e-6f);
      EXPECT_LE(p->coords[1][n], 1.5f + 1e-6f);
      EXPECT_FLOAT_EQ(p->coords[2][n], 0.75f);
    }
    int gone = -1;
    delete_part(client, &gone);
  }
  // Wholly inside: unchanged.
  {
    const int slot = make_quad_sheet(3, 2, 0.5f, false);
    ASSERT_GE(slot, 0);
    const int client = Parts[slot]->gui_part_num;
    for (int n = 1; n <= Parts[slot]->nnode; ++n) {
      // Moves the small sheet from 0..0.5 to 0.75..1.25, well inside the square.
      Parts[slot]->coords[0][n] += 0.75f;
      Parts[slot]->coords[1][n] += 0.75f;
    }
    // Copies nodes 1 to 9; the end pointer at 10 is one past the last.
    std::vector<float> before(Parts[slot]->coords[0] + 1, Parts[slot]->coords[0] + 10);
    float p1[3] = {0.5f, 0.5f, 0.75f}, p2[3] = {1.5f, 0.5f, 0.75f}, p3[3] = {1.5f, 1.5f, 0.75f};
    ASSERT_EQ(quad_cookie_cutter(client, p1, p2, p3), 0);
    const PART* p = Parts[slot_of(client)];
    EXPECT_EQ(p->nnode, 9);
    EXPECT_EQ(p->ne[Qua04], 4);
    for (int n = 1; n <= 9; ++n) EXPECT_EQ(p->coords[0][n], before[static_cast<size_t>(n - 1)]);
    // Collinear corners: code 9, nothing changes.
    float c3[3] = {2.5f, 0.5f, 0.75f};
    Cx_err = 0;
    EXPECT_EQ(quad_cookie_cutter(client, p1, p2, c3), CXE_UNDEF_TERM);
    EXPECT_EQ(Parts[slot_of(client)]->ne[Qua04], 4);
    Cx_err = 0;
    // Wholly below the bottom edge: emptied, the part kept.
    for (int n = 1; n <= 9; ++n) Parts[slot]->coords[1][n] -= 0.8f;
    std::snprintf(Parts[slot]->description, DESCRIPTION_LEN, "Clip_plane");
    ASSERT_EQ(quad_cookie_cutter(client, p1, p2, p3), 0);
    EXPECT_EQ(slot_of(client), slot);
    EXPECT_EQ(Parts[slot]->nnode, 0);
    EXPECT_EQ(total_elems(slot), 0);
    EXPECT_STREQ(Parts[slot]->description, "Clip_plane");
  }
}

// ---- Isovolumes.
TEST_F(SeverTest, IsovolumeKindsOnUnitHexa) {
  const int slot = make_clip_block(1, 1, 1, 1, {0, 0, 0});
  const int v = add_node_var(slot, SCALAR, [](float x, float y, float z, int) { return x + y + z; });
  int list[1] = {1};
  float lv[2] = {2.5f, 0};
  // Kind 12 keeps values above the level. x + y + z > 2.5 cuts a tetrahedron with legs of 0.5 off
  // the corner (1, 1, 1): 0.5^3 / 6 = 1/48. Kind 13 keeps the remaining 47/48.
  ASSERT_EQ(iso_solid_cutter(5, 12, 1, list, 2, v, lv), 0);
  EXPECT_NEAR(measure(slot_of(2)), 1.0 / 48, 1e-6);
  EXPECT_EQ(Parts[slot_of(2)]->part_kind, ISOVOLUME_KIND);
  EXPECT_STREQ(Parts[slot_of(2)]->description, "Iso_volume");
  ASSERT_EQ(iso_solid_cutter(5, 13, 1, list, 3, v, lv), 0);
  EXPECT_NEAR(measure(slot_of(3)), 47.0 / 48, 1e-6);
  float band[2] = {0.5f, 2.5f};
  // Kind 14 keeps what lies between the two levels. The corners below 0.5 and above 2.5 each take
  // 1/48, leaving 23/24.
  ASSERT_EQ(iso_solid_cutter(5, 14, 1, list, 4, v, band), 0);
  // The caller's level array is changed: when a second pass is needed, the upper level is copied
  // into the first place. Code that wants the lower level afterwards has to keep its own copy.
  EXPECT_EQ(band[0], 2.5f);  // the second pass ran
  EXPECT_EQ(band[1], 2.5f);
  EXPECT_NEAR(measure(slot_of(4)), 23.0 / 24, 1e-5);
  EXPECT_EQ(Parts[slot_of(4)]->part_kind, ISOVOLUME_KIND);
  Cx_err = 0;
  // The first argument must be 5 for isovolumes; 3, which the tool clip takes for the front side,
  // is refused.
  EXPECT_EQ(iso_solid_cutter(3, 12, 1, list, 5, v, lv), CXE_UNDEF_TERM);
  Cx_err = 0;
}

TEST_F(SeverTest, BandOfTheFieldVariableCarriesItsValuesToTheSecondPass) {
  const int slot = make_clip_block(1, 2, 2, 2, {0, 0, 0});
  // The band is cut on the shared field variable itself. Its values must be interpolated onto the
  // nodes of the first pass, because the second pass cuts that result by the same variable.
  ASSERT_EQ(inpvar_alloc_field(slot, 0, SCALAR, PER_NODE, nullptr, 1), 1);
  PART* q = Parts[slot];
  for (int n = 1; n <= q->nnode; ++n) q->va[Vfindex]->rn->v[n] = q->coords[0][n] + q->coords[1][n] + q->coords[2][n];
  int list[1] = {1};
  float band[2] = {1.5f, 3.5f};
  ASSERT_EQ(iso_solid_cutter(5, 14, 1, list, 2, Vfindex, band), 0);
  EXPECT_EQ(band[0], 3.5f);
  // {1.5 <= x + y + z <= 3.5} in [0, 2]^3: 8 minus the corner below 1.5 and the region above
  // 3.5 (the simplex of 2.5 from the far corner less its three tips beyond the faces).
  const double below = 1.5 * 1.5 * 1.5 / 6.0;
  const double above = 2.5 * 2.5 * 2.5 / 6.0 - 3 * (0.5 * 0.5 * 0.5 / 6.0);
  // 8 - 0.5625 - 2.5417 = 4.8958. The far corner's simplex has legs of 2.5 in a cube of side 2, so
  // three tips with legs of 0.5 stick out and are not counted.
  const double want = 8.0 - below - above;
  EXPECT_NEAR(measure(slot_of(2)), want, 1e-4);
  const PART* p = Parts[slot_of(2)];
  for (int n = 1; n <= p->nnode; ++n) {
    // The volume alone could hide errors that cancel, so each node is also checked to lie inside
    // the band.
    const float f = p->coords[0][n] + p->coords[1][n] + p->coords[2][n];
    EXPECT_GE(f, 1.5f - 1e-4f);
    EXPECT_LE(f, 3.5f + 1e-4f);
  }
}

TEST_F(SeverTest, BandWithoutDoubleCrossingRunsOnePass) {
  const int slot = make_clip_block(1, 4, 1, 1, {0, 0, 0});
  const int v = add_node_var(slot, SCALAR, [](float x, float, float, int) { return x; });
  int list[1] = {1};
  // Level 0.5 cuts the first hexa and 2.5 the third. No element is crossed by both, so one pass
  // settles the band and the array stays as given, with 0.5 still in front.
  float band[2] = {0.5f, 2.5f};
  ASSERT_EQ(iso_solid_cutter(5, 14, 1, list, 2, v, band), 0);
  EXPECT_EQ(band[0], 0.5f);
  EXPECT_NEAR(measure(slot_of(2)), 2.0, 1e-5);
}

TEST_F(SeverTest, CombinedIsovolumeOfTwoParents) {
  const int a = make_clip_block(1, 1, 1, 1, {0, 0, 0});
  const int b = make_clip_block(2, 1, 1, 1, {3, 0, 0});
  const int v = add_node_var(a, SCALAR, [](float x, float y, float z, int) { return x + y + z; });
  // The same variable on the second block, shifted by its offset of 3, so both blocks lose the
  // same corner and yield equal pieces of 1/48.
  ASSERT_TRUE(fill_node_var(b, v, [](float x, float y, float z, int) { return x - 3 + y + z; }));
  int list[2] = {1, 2};
  float lv[2] = {2.5f, 0};
  ASSERT_EQ(iso_solid_cutter(5, 12, 2, list, 7, v, lv), 0);
  const int s = slot_of(7);
  ASSERT_GE(s, 0);
  EXPECT_EQ(Parts[s]->part_kind, ISOVOLUME_KIND);
  EXPECT_STREQ(Parts[s]->description, "Iso_volume");
  EXPECT_NEAR(measure(s), 2.0 / 48, 1e-6);
  // The second parent's nodes follow the first's.
  const PART* p = Parts[s];
  // Equal pieces mean equal node counts, so half the nodes belong to each parent. The blocks lie
  // on either side of x = 2, which tells them apart.
  const int half = p->nnode / 2;
  for (int n = 1; n <= half; ++n) EXPECT_LT(p->coords[0][n], 2.0f);
  for (int n = half + 1; n <= p->nnode; ++n) EXPECT_GT(p->coords[0][n], 2.0f);
  // A variable only the last parent holds: the first parent's share is undefined.
  const int w = add_node_var(b, SCALAR, [](float x, float, float, int) { return x; });
  ASSERT_EQ(iso_solid_cutter(5, 12, 2, list, 10, v, lv), 0);
  p = Parts[slot_of(10)];
  ASSERT_TRUE(p->va[w] && p->va[w]->rn);
  EXPECT_EQ(p->va[w]->undef, 1);
  for (int n = 1; n <= p->nnode; ++n) {
    if (p->coords[0][n] < 2.0f) {
      EXPECT_EQ(p->va[w]->rn->v[n], Undef_value);
    } else {
      EXPECT_NEAR(p->va[w]->rn->v[n], p->coords[0][n], 1e-5);
    }
  }
  // Wholly inside: the two copies in parent order.
  float low[2] = {-1.0f, 0};
  ASSERT_EQ(iso_solid_cutter(5, 12, 2, list, 8, v, low), 0);
  p = Parts[slot_of(8)];
  EXPECT_EQ(p->nnode, 16);
  EXPECT_EQ(p->ne[Hex08], 2);
  EXPECT_EQ(p->coords[0][1], 0.0f);
  EXPECT_EQ(p->coords[0][9], 3.0f);
  // The second block's hexa starts at its own node 1, which becomes 9 once it is moved behind the
  // first block's 8 nodes.
  EXPECT_EQ(p->ele_con[Hex08][1][0], 9);
  // Wholly outside: one empty isovolume part.
  float high[2] = {10.0f, 0};
  // The sum reaches at most 3 in either block, so neither gives anything at level 10. One empty
  // part with the isovolume kind must still result.
  ASSERT_EQ(iso_solid_cutter(5, 12, 2, list, 9, v, high), 0);
  p = Parts[slot_of(9)];
  EXPECT_EQ(p->nnode, 0);
  EXPECT_EQ(p->part_kind, ISOVOLUME_KIND);
}

TEST_F(SeverTest, PerElementVariableIsCutByNodeAverages) {
  const int slot = make_clip_block(1, 4, 1, 1, {0, 0, 0});
  const int v = add_elem_var(slot, SCALAR, [](int e, int) { return static_cast<float>(e); });
  ASSERT_GT(v, 0);
  int list[1] = {1};
  float lv[2] = {1.5f, 0};
  // Cutting needs values at nodes, so element values are averaged there first: the nodes at x = 1
  // get (0 + 1) / 2 = 0.5. The averages stay marked on the parent, as the check below shows.
  ASSERT_EQ(iso_solid_cutter(5, 12, 1, list, 2, v, lv), 0);
  // Node averages along x: 0, 0.5, 1.5, 2.5, 3 at x = 0..4; 1.5 is reached at x = 2.
  EXPECT_NEAR(measure(slot_of(2)), 2.0, 1e-5);
  EXPECT_TRUE(pvar_averaged(Parts[slot]->va[v]));
  // Element values travel with the pieces.
  const PART* p = Parts[slot_of(2)];
  ASSERT_GT(p->ne[Hex08], 0);
  // The kept hexa are the third and fourth, with values 2 and 3. They must arrive as element
  // values, not as the node averages used for cutting.
  EXPECT_GE(p->va[v]->re->e[Hex08][0][0], 2.0f);
}

}  // namespace
