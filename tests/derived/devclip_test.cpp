// Development seam split on in-process parts with a preset seam scalar: cut triangles and bars,
// twins and their partners, shared cut points, far elements, quads split into their triangles,
// poles across the seam, n-sided rings, labels and per-element values, and the "nothing to split"
// answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "clip/sever.h"
#include "clipfixture.h"
#include "derived/devclip.h"
#include "hexgrid.h"
#include "partfixture.h"
#include "iso/isolut.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "server/flags.h"

using namespace corvexa_test;

namespace {

constexpr int PARENT = 3;
constexpr int DEST = 7;

struct Elems {
  int type;
  std::vector<std::vector<int>> rows;
};

// A parent of nodes at (i, seam value, 0) with the seam scalar preset; its slot.
int make_seam_parent(const std::vector<float>& seam, const std::vector<Elems>& elems) {
  const int n = static_cast<int>(seam.size());
  int slot = make_elem_part(PARENT, n, elems.empty() ? Tri03 : elems[0].type,
                            elems.empty() ? std::vector<std::vector<int>>{} : elems[0].rows);
  if (slot < 0) return -1;
  for (size_t k = 1; k < elems.size(); ++k)
    if (!add_elements(slot, elems[k].type, elems[k].rows)) return -1;
  PART* p = Parts[slot];
  p->twod = 2;
  if (n > 0) {
    if (inpart_alloc(slot, PCOORD, 0, 3, n + 1, 1) != 1) return -1;
    for (int i = 1; i <= n; ++i) {
      p->coords[0][i] = static_cast<float>(i);
      p->coords[1][i] = seam[static_cast<size_t>(i - 1)];
    }
    if (inpvar_alloc_field(slot, 0, SCALAR, PER_NODE, nullptr, 1) != 1) return -1;
    for (int i = 1; i <= n; ++i) p->va[Vfindex]->rn->v[i] = seam[static_cast<size_t>(i - 1)];
  }
  return slot;
}

struct SplitResult {
  int rc = 0;
  std::vector<int> news, dups, dup_partners, polars, polar_partners;
  float tol = -1.0f;
};

SplitResult split(const std::vector<int>& poles = {}) {
  SplitResult r;
  int nn = 0, nd = 0, np = 0;
  int *nl = nullptr, *dl = nullptr, *pl = nullptr, *ql = nullptr;
  r.rc = clip_dev_seam(PARENT, DEST, static_cast<int>(poles.size()), poles.data(), &nn, &nl, &nd, &dl, &np, &pl, &ql,
                       0.0f, &r.tol);
  if (r.rc == 1) {
    r.news.assign(nl, nl + nn);
    r.dups.assign(dl, dl + nd);
    r.dup_partners.assign(Dup_corres_nodes.v, Dup_corres_nodes.v + nd);
    r.polars.assign(pl, pl + np);
    r.polar_partners.assign(ql, ql + np);
  }
  return r;
}

PART* dest_part() { return Part_cross[DEST] >= 0 ? Parts[Part_cross[DEST]] : nullptr; }

std::vector<std::vector<int>> rows_of(int type) {
  std::vector<std::vector<int>> out;
  const PART* p = dest_part();
  if (!p) return out;
  for (int e = 0; e < p->ne[type]; ++e) {
    const int32_t* r = p->ele_con[type][e];
    if (type == Nsided)
      out.emplace_back(r + 1, r + 1 + r[0]);
    else
      out.emplace_back(r, r + Conmany[type]);
  }
  return out;
}

using Rows = std::vector<std::vector<int>>;

class DevClip : public ClipTest {
 protected:
  void TearDown() override {
    Element_labels = 0;
    ClipTest::TearDown();
  }
};

TEST_F(DevClip, TriangleAcrossTheSeamGivesTwoTrianglesAndATwin) {
  ASSERT_GE(make_seam_parent({0.3f, -0.3f, 0.0f}, {{Tri03, {{1, 2, 3}}}}), 0);
  const SplitResult r = split();
  ASSERT_EQ(r.rc, 1);
  EXPECT_GT(r.tol, 0.0f);
  EXPECT_EQ(rows_of(Tri03), (Rows{{1, 4, 3}, {5, 2, 6}}));
  EXPECT_EQ(r.news, (std::vector<int>{4}));
  EXPECT_EQ(r.dups, (std::vector<int>{5, 6}));
  EXPECT_EQ(r.dup_partners, (std::vector<int>{4, 3}));
  EXPECT_TRUE(r.polars.empty());
  const PART* p = dest_part();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->nnode, 6);
  // Both copies at fraction 0.5 of h-l; the twin on its node.
  for (int c : {4, 5}) {
    EXPECT_FLOAT_EQ(p->coords[0][c], 1.5f);
    EXPECT_FLOAT_EQ(p->coords[1][c], 0.0f);
  }
  EXPECT_FLOAT_EQ(p->coords[0][6], 3.0f);
  EXPECT_EQ(N_isonodes, 0);
}

TEST_F(DevClip, CornersWithinTheBandAreSetToZeroAndTheOtherOrderKeepsTheWinding) {
  // Parent order (h, s, l): pieces (h, s, c1) and (c2, s', l).
  ASSERT_GE(make_seam_parent({0.3f, 1e-6f, -0.3f}, {{Tri03, {{1, 2, 3}}}}), 0);
  const SplitResult r = split();
  ASSERT_EQ(r.rc, 1);
  EXPECT_EQ(Parts[Part_cross[PARENT]]->va[Vfindex]->rn->v[2], 0.0f);
  EXPECT_EQ(rows_of(Tri03), (Rows{{1, 2, 4}, {5, 6, 3}}));
}

TEST_F(DevClip, SharedCutPointsOneTwinPerSeamNodeAndFarTrianglesKeptWhole) {
  // 1 upper, 2 lower, 3 on the seam, 4 lower again; 5, 6, 7 round angle pi.
  ASSERT_GE(make_seam_parent({0.3f, -0.3f, 0.0f, -0.2f, 3.0f, -3.0f, 2.9f},
                             {{Tri03, {{1, 2, 3}, {2, 1, 4}, {2, 4, 3}, {5, 6, 7}}}}),
            0);
  const SplitResult r = split();
  ASSERT_EQ(r.rc, 1);
  // Edge 1-2 is cut once for both triangles (copies 8, 9); seam node 3 has one twin (10).
  const Rows tri = rows_of(Tri03);
  ASSERT_EQ(tri.size(), 5u);
  EXPECT_EQ(tri[0], (std::vector<int>{1, 8, 3}));
  EXPECT_EQ(tri[1], (std::vector<int>{9, 2, 10}));
  // (2, 1, 4): x = 1 alone upper, y = 4, z = 2: cut 1-4 first (11, 12), then reuses 1-2.
  const Rows quads = rows_of(Qua04);
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_EQ(tri[2], (std::vector<int>{11, 8, 1}));
  EXPECT_EQ(quads[0], (std::vector<int>{4, 2, 9, 12}));
  EXPECT_EQ(tri[3], (std::vector<int>{2, 4, 10}));  // case 4: the seam corner's twin
  EXPECT_EQ(tri[4], (std::vector<int>{5, 6, 7}));   // far: whole
  EXPECT_EQ(r.news, (std::vector<int>{8, 11}));
  EXPECT_EQ(r.dups, (std::vector<int>{9, 10, 12}));
  EXPECT_EQ(r.dup_partners, (std::vector<int>{8, 3, 11}));
  EXPECT_EQ(dest_part()->nnode, 12);
}

TEST_F(DevClip, BarsAcrossAndOnTheSeam) {
  struct Case {
    std::vector<float> seam;
    Rows bars;
    Rows expect;
    std::vector<int> dups;
  };
  const Case cases[] = {
      {{-0.4f, 0.2f}, {{1, 2}}, {{2, 3}, {4, 1}}, {4}},             // l to u: both pieces from u
      {{0.0f, 0.0f, 0.5f}, {{1, 2}, {2, 3}}, {{1, 2}, {4, 5}, {2, 3}}, {4, 5}},  // on the seam: twice
      {{-0.4f, 0.0f, 0.5f}, {{1, 2}, {2, 3}}, {{1, 4}, {2, 3}}, {4}},  // lower end and seam end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.seam));
    ClipTest::TearDown();
    ClipTest::SetUp();
    ASSERT_GE(make_seam_parent(c.seam, {{Bar02, c.bars}}), 0);
    const SplitResult r = split();
    ASSERT_EQ(r.rc, 1);
    EXPECT_EQ(rows_of(Bar02), c.expect);
    EXPECT_EQ(r.dups, c.dups);
  }
}

TEST_F(DevClip, QuadAcrossTheSeamBecomesPiecesOfItsTriangles) {
  // Quad (1, 2, 3, 4): triangle (1, 2, 3) is cut, triangle (1, 3, 4) lies on the upper side.
  ASSERT_GE(make_seam_parent({0.2f, -0.2f, 0.3f, 0.4f}, {{Qua04, {{1, 2, 3, 4}}}}), 0);
  const SplitResult r = split();
  ASSERT_EQ(r.rc, 1);
  // x = 2 alone below, y = 3, z = 1: tria (c2 of 2-3, d2 of 2-1, 2), quad (3, 1, d1, c1).
  EXPECT_EQ(rows_of(Tri03), (Rows{{6, 8, 2}, {1, 3, 4}}));
  EXPECT_EQ(rows_of(Qua04), (Rows{{3, 1, 7, 5}}));
  EXPECT_EQ(r.news, (std::vector<int>{5, 7}));
}

TEST_F(DevClip, PoleTriangleAcrossTheSeamGivesTwoQuadsWithPoleCopies) {
  ASSERT_GE(make_seam_parent({0.0f, 0.3f, -0.3f}, {{Tri03, {{1, 2, 3}}}}), 0);
  const SplitResult r = split({1});
  ASSERT_EQ(r.rc, 1);
  // c = (4, 5); p[h] 6, p[l] 7, the pole's twin 8.
  EXPECT_EQ(rows_of(Qua04), (Rows{{2, 4, 1, 6}, {5, 3, 7, 8}}));
  EXPECT_TRUE(rows_of(Tri03).empty());
  EXPECT_EQ(r.polars, (std::vector<int>{1, 6, 7, 8}));
  EXPECT_EQ(r.polar_partners, (std::vector<int>{4, 2, 3, 5}));
  EXPECT_EQ(r.dups, (std::vector<int>{5, 8}));
  EXPECT_EQ(r.dup_partners, (std::vector<int>{4, 1}));
  EXPECT_EQ(dest_part()->nnode, 8);
}

TEST_F(DevClip, PoleCasesSixSevenEightAndTheUnmatchedTriangle) {
  // Pole 1 on the axis; 2 upper, 3 upper, 4 on the seam, 5 lower, 6 on the seam.
  ASSERT_GE(make_seam_parent({0.0f, 0.3f, 0.5f, 0.0f, -0.3f, 0.0f},
                             {{Tri03, {{1, 2, 3}, {1, 5, 4}, {1, 4, 2}, {1, 4, 6}}}}),
            0);
  const SplitResult r = split({1});
  ASSERT_EQ(r.rc, 1);
  // Case 6 (p, 2, 3): (2, 3, p[3], p[2]) = (2, 3, 7, 8).
  // Case 7 (p, 5, 4): (5, 4', p', p[5]): 4' = 9, p' = 10, p[5] = 11.
  // Case 8 (p, 4, 2): (4, 2, p[2], p) reuses p[2] = 8.
  EXPECT_EQ(rows_of(Qua04), (Rows{{2, 3, 7, 8}, {5, 9, 10, 11}, {4, 2, 8, 1}}));
  EXPECT_EQ(rows_of(Tri03), (Rows{{1, 4, 6}}));  // both others on the seam: unchanged
  EXPECT_EQ(r.polars, (std::vector<int>{7, 8, 10, 11, 1}));
  EXPECT_EQ(r.polar_partners, (std::vector<int>{3, 2, 9, 5, 4}));
}

TEST_F(DevClip, NsidedRingsReuseCutPointsOrMakeThemOnTheSpot) {
  // Ring (1, 2, 3, 4, 5): 1, 2 upper, 3 on the seam, 4, 5 lower; edge 5-1 crosses the band.
  // The tria (5, 1, 6) cuts 5-1 first; the ring reuses it and twins 3.
  ASSERT_GE(make_seam_parent({0.2f, 0.4f, 0.0f, -0.4f, -0.2f, 0.5f},
                             {{Tri03, {{5, 1, 6}}}, {Nsided, {{5, 1, 2, 3, 4, 5}}}}),
            0);
  SplitResult r = split();
  ASSERT_EQ(r.rc, 1);
  // Tria (5, 1, 6): x = 5 alone below, cuts 5-1 (7, 8) and 5-6 (9, 10).
  EXPECT_EQ(rows_of(Nsided), (Rows{{11, 4, 5, 8}, {1, 2, 3, 7}}));
  EXPECT_EQ(dest_part()->nnode, 11);

  // Without the triangle the ring makes its cut point itself.
  ClipTest::TearDown();
  ClipTest::SetUp();
  ASSERT_GE(make_seam_parent({0.2f, 0.4f, 0.0f, -0.4f, -0.2f}, {{Nsided, {{5, 1, 2, 3, 4, 5}}}}), 0);
  r = split();
  ASSERT_EQ(r.rc, 1);
  EXPECT_EQ(rows_of(Nsided), (Rows{{6, 4, 5, 8}, {1, 2, 3, 7}}));
  EXPECT_EQ(r.news, (std::vector<int>{7}));
  EXPECT_EQ(r.dups, (std::vector<int>{6, 8}));
  EXPECT_EQ(r.dup_partners, (std::vector<int>{3, 7}));

  // A pole corner counts as a seam corner: itself above, its twin below, no pole copies.
  ClipTest::TearDown();
  ClipTest::SetUp();
  ASSERT_GE(make_seam_parent({0.0f, 0.3f, 0.6f, -0.5f, -0.2f}, {{Nsided, {{5, 1, 2, 3, 4, 5}}}}), 0);
  r = split({1});
  ASSERT_EQ(r.rc, 1);
  EXPECT_EQ(rows_of(Nsided), (Rows{{6, 8, 4, 5}, {1, 2, 3, 7}}));
  EXPECT_TRUE(r.polars.empty());
  EXPECT_EQ(r.dups, (std::vector<int>{6, 8}));
  EXPECT_EQ(r.dup_partners, (std::vector<int>{1, 7}));
}

TEST_F(DevClip, WholeElementsKeepLabelsPiecesGetMinusOneAndBothCarryElementValues) {
  Element_labels = 1;
  const int slot = make_seam_parent({0.3f, -0.3f, 0.0f, 0.5f, 0.6f}, {{Tri03, {{1, 2, 3}, {1, 4, 5}}}});
  ASSERT_GE(slot, 0);
  ASSERT_EQ(inpart_alloc(slot, ELEID, Tri03, 2, 0, 1), 1);
  Parts[slot]->eleid[Tri03][0] = 101;
  Parts[slot]->eleid[Tri03][1] = 102;
  const int v = add_elem_var(slot, SCALAR, [](int e, int) { return 10.0f + static_cast<float>(e); });
  ASSERT_GT(v, 0);
  ASSERT_EQ(split().rc, 1);
  const PART* p = dest_part();
  ASSERT_EQ(p->ne[Tri03], 3);
  ASSERT_NE(p->eleid[Tri03], nullptr);
  EXPECT_EQ(p->eleid[Tri03][0], -1);
  EXPECT_EQ(p->eleid[Tri03][1], -1);
  EXPECT_EQ(p->eleid[Tri03][2], 102);
  const int d = Part_cross[DEST];
  EXPECT_FLOAT_EQ(elem_value(d, v, Tri03, 0, 0), 10.0f);
  EXPECT_FLOAT_EQ(elem_value(d, v, Tri03, 1, 0), 10.0f);
  EXPECT_FLOAT_EQ(elem_value(d, v, Tri03, 2, 0), 11.0f);
}

TEST_F(DevClip, StructuredCellsSplitThroughTheirCorners) {
  // 3 x 2 nodes, seam scalar (x - 1) 0.3: the first column of cells below, the second above.
  const int range[3][3] = {{0, 2, 1}, {0, 1, 1}, {0, 0, 1}};
  const int slot = add_block_part(PARENT, range, 1);
  ASSERT_GE(slot, 0);
  PART* p = Parts[slot];
  ASSERT_EQ(p->nnode, 6);
  p->twod = 1;
  ASSERT_EQ(inpvar_alloc_field(slot, 0, SCALAR, PER_NODE, nullptr, 1), 1);
  for (int n = 1; n <= 6; ++n) p->va[Vfindex]->rn->v[n] = (p->coords[0][n] - 1.0f) * 0.3f;
  const SplitResult r = split();
  ASSERT_EQ(r.rc, 1);
  // The lower cell's triangles take the twins of the two seam nodes; the upper cell's stay.
  EXPECT_EQ(dest_part()->ne[Tri03], 4);
  EXPECT_EQ(dest_part()->nnode, 8);
  ASSERT_EQ(r.dups.size(), 2u);
  std::vector<int> partners = r.dup_partners;
  std::sort(partners.begin(), partners.end());
  for (int n : partners) EXPECT_FLOAT_EQ(p->coords[0][n], 1.0f) << n;
  EXPECT_EQ(dest_part()->structure, 0);
}

TEST_F(DevClip, NothingToSplitMakesNoPart) {
  ASSERT_GE(make_seam_parent({}, {}), 0);
  EXPECT_EQ(split().rc, -2);
  EXPECT_LT(Part_cross[DEST], 0);

  ClipTest::TearDown();
  ClipTest::SetUp();
  // A sector within 0.1 .. 1.5 rad: no lower corner and no extra node.
  ASSERT_GE(make_seam_parent({0.1f, 0.8f, 1.5f, 1.2f}, {{Qua04, {{1, 2, 3, 4}}}}), 0);
  EXPECT_EQ(split().rc, -2);
  EXPECT_LT(Part_cross[DEST], 0);
}

TEST_F(DevClip, ARepeatedSplitRefillsTheSamePartAndKeepsListCapacity) {
  ASSERT_GE(make_seam_parent({0.3f, -0.3f, 0.0f}, {{Tri03, {{1, 2, 3}}}}), 0);
  ASSERT_EQ(split().rc, 1);
  const int slot = Part_cross[DEST];
  const int cap = Dup_nodes.cap;
  const SplitResult r = split();
  ASSERT_EQ(r.rc, 1);
  EXPECT_EQ(Part_cross[DEST], slot);
  EXPECT_EQ(Dup_nodes.cap, cap);
  EXPECT_EQ(r.dups, (std::vector<int>{5, 6}));
  EXPECT_EQ(rows_of(Tri03).size(), 2u);
}

}  // namespace
