// Polygon tessellator: triangles (ids and order) of convex, concave, tilted, degenerate and
// oversize polygons, the messages, and the element labels of the rows written.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "model/part.h"
#include "ownformat/geom.h"
#include "ownformat/tessellator.h"
#include "partfixture.h"

using namespace corvexa_test;

namespace {

using Tri = std::array<int, 3>;
using Pt = std::array<double, 3>;

constexpr const char* kCoincident = "Tesselation Warning: Coincident vertex removed from Polygon\n";
constexpr const char* kNoVertices = "Tesselation ERROR: No vertices loaded for Polygon\n";
constexpr const char* kColinear = "Tesselation Warning: Polygon vertices all co-linear\n";
constexpr const char* kTwoNode = "Tesselation Warning: Degenerate triangle built from 2 noded poly\n";
constexpr const char* kTooMany = "Tesselation ERROR: # of Polygon vertices exceeds MAX_TESS_VERT of: 1000\n";

struct Result {
  std::vector<Tri> tris;
  std::vector<int> ids;  // tria3 labels of the rows
  std::string out;
};

class Tess : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_part_store();
    Element_labels = 0;
    Ignore_element = 0;
    slot_ = add_test_part(1, 0);
    ASSERT_GE(slot_, 0);
  }
  void TearDown() override {
    reset_part_store();
    Element_labels = 0;
  }
  // Cuts the polygon into rows first_row.. of a part with `rows` tria3 rows filled with 77.
  Result cut(const std::vector<Pt>& pts, const std::vector<int>& ids, int rows = 2000, int first_row = 0) {
    PART* p = Parts[slot_];
    EXPECT_EQ(inpart_alloc(slot_, ELECON, Tri03, rows, 3, 1), 1);
    EXPECT_EQ(inpart_alloc(slot_, ELEID, Tri03, rows, 0, 1), 1);
    for (int r = 0; r < rows; ++r) {
      for (int k = 0; k < 3; ++k) p->ele_con[Tri03][r][k] = 77;
      p->eleid[Tri03][r] = 77;
    }
    testing::internal::CaptureStdout();
    BeginPolygon();
    for (size_t i = 0; i < pts.size(); ++i) AddVertex(pts[i].data(), ids[i]);
    EndPolygon(p, first_row);
    Result res;
    res.out = testing::internal::GetCapturedStdout();
    for (int r = first_row; r < first_row + Num_tri_produced && r < rows; ++r) {
      res.tris.push_back({p->ele_con[Tri03][r][0], p->ele_con[Tri03][r][1], p->ele_con[Tri03][r][2]});
      res.ids.push_back(p->eleid[Tri03][r]);
    }
    // nothing beyond the triangles counted
    for (int r = first_row + Num_tri_produced; r < rows; ++r) EXPECT_EQ(p->ele_con[Tri03][r][0], 77) << r;
    return res;
  }
  int slot_ = -1;
};

std::vector<int> seq(int n) {
  std::vector<int> v;
  for (int i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

// Maps a plane figure (a, b) into space.
std::vector<Pt> place(const std::vector<std::array<double, 2>>& uv, Pt (*f)(double, double)) {
  std::vector<Pt> out;
  for (auto& q : uv) out.push_back(f(q[0], q[1]));
  return out;
}

const std::vector<std::array<double, 2>> kDart = {{0, 0}, {2, 1}, {0, 2}, {1, 1}};

}  // namespace

TEST_F(Tess, TrianglesOfPlaneFigures) {
  struct Case {
    const char* name;
    std::vector<Pt> pts;
    std::vector<Tri> want;
    std::string out;
  };
  const Case cases[] = {
      {"square_ccw", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{1, 2, 3}, {1, 3, 4}}, ""},
      {"square_cw", {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {{1, 2, 3}, {1, 3, 4}}, ""},
      {"dart", {{0, 0, 0}, {2, 1, 0}, {0, 2, 0}, {1, 1, 0}}, {{2, 3, 4}, {1, 2, 4}}, ""},
      // mirrored dart: (1,2,3) is reflex in the clockwise ring
      {"dart_cw", {{0, 0, 0}, {1, 1, 0}, {0, 2, 0}, {2, 1, 0}}, {{2, 3, 4}, {1, 2, 4}}, ""},
      // plane x = 5: projected onto yz (in xy it would be a line and be cut as a fan)
      {"dart_yz", place(kDart, [](double a, double b) { return Pt{5, a, b}; }), {{2, 3, 4}, {1, 2, 4}}, ""},
      // normal (-1, -1, 0): |A| = |B| > |C| goes to xz
      {"dart_xz", place(kDart, [](double a, double b) { return Pt{a, -a, b}; }), {{2, 3, 4}, {1, 2, 4}}, ""},
      // normal (1, 0, 1): |A| = |C| > |B| stays in xy
      {"dart_xy_tie", place(kDart, [](double a, double b) { return Pt{a, b, -a}; }), {{2, 3, 4}, {1, 2, 4}}, ""},
      {"flat_ear", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, {{1, 2, 3}, {1, 3, 4}, {1, 4, 5}}, ""},
      {"triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{1, 2, 3}}, ""},
      {"colinear_five", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}}, {{1, 2, 3}, {1, 3, 4}, {1, 4, 5}},
       kColinear},
      {"coincident_dropped", {{0, 0, 0}, {1, 0, 0}, {1, 0, 5e-7}, {1, 1, 0}, {0, 1, 0}}, {{1, 2, 4}, {1, 4, 5}},
       kCoincident},
      // a last vertex repeating the first is kept: it blocks the ears at its corner, and the flat
      // ear (3, 4, 1) goes first
      {"last_repeats_first", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}, {{3, 4, 1}, {1, 2, 3}}, ""},
      {"two_vertices", {{0, 0, 0}, {1, 0, 0}}, {{1, 2, 2}}, kTwoNode},
      {"all_coincident", {{0, 0, 0}, {0, 0, 0}, {0, 0, 1e-7}}, {}, std::string(kCoincident) + kCoincident + kNoVertices},
      {"one_vertex", {{3, 3, 3}}, {}, kNoVertices},
      {"no_vertex", {}, {}, kNoVertices},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = cut(c.pts, seq(static_cast<int>(c.pts.size())));
    EXPECT_EQ(r.tris, c.want);
    EXPECT_EQ(Num_tri_produced, static_cast<int>(c.want.size()));
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Tess, RowsStartAtTheGivenRowAndLabelsFollowTheIdSetting) {
  const std::vector<Pt> sq = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  struct Case {
    int labels, ignore;
    int want_id;
  };
  for (const Case& c : {Case{0, 0, 77}, Case{1, 0, -1}, Case{2, 0, -1}, Case{2, 1, 77}}) {
    SCOPED_TRACE(testing::Message() << "labels " << c.labels << " ignore " << c.ignore);
    Element_labels = c.labels;
    Ignore_element = c.ignore;
    Result r = cut(sq, {11, 12, 13, 14}, 10, 5);
    EXPECT_EQ(r.tris, (std::vector<Tri>{{11, 12, 13}, {11, 13, 14}}));
    EXPECT_EQ(r.ids, (std::vector<int>{c.want_id, c.want_id}));
    PART* p = Parts[slot_];
    for (int row = 0; row < 5; ++row) EXPECT_EQ(p->ele_con[Tri03][row][0], 77);
  }
}

TEST_F(Tess, RunningTotalIsTheSumOverPolygons) {
  PART* p = Parts[slot_];
  ASSERT_EQ(inpart_alloc(slot_, ELECON, Tri03, 20, 3, 1), 1);
  const std::vector<std::vector<Pt>> polys = {
      {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
      {{0, 0, 0}, {1, 0, 0}},
      {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {2, 2, 0}, {0, 2, 0}},
      {{0, 0, 0}},
  };
  Tot_tri_produced = 0;
  int row = 0, sum = 0;
  testing::internal::CaptureStdout();
  for (const auto& poly : polys) {
    BeginPolygon();
    EXPECT_EQ(Num_tri_produced, 0);
    for (size_t i = 0; i < poly.size(); ++i) AddVertex(poly[i].data(), static_cast<int>(i) + 1);
    EndPolygon(p, row);
    row += Num_tri_produced;
    sum += Num_tri_produced;
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(sum, 2 + 1 + 3 + 0);
  EXPECT_EQ(Tot_tri_produced, sum);
}

TEST_F(Tess, VertexLimit) {
  auto circle = [](int n) {
    std::vector<Pt> v;
    for (int i = 0; i < n; ++i) {
      double a = 2 * M_PI * i / n;
      v.push_back({std::cos(a), std::sin(a), 0});
    }
    return v;
  };
  Result at_limit = cut(circle(1000), seq(1000));
  EXPECT_EQ(Num_tri_produced, 998);
  EXPECT_EQ(at_limit.out, "");
  Result over = cut(circle(1001), seq(1001));
  EXPECT_EQ(Num_tri_produced, 0);
  EXPECT_EQ(over.out, std::string(kTooMany) + kNoVertices);
  // the store is free again for the next polygon
  Result after = cut({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {1, 2, 3});
  EXPECT_EQ(after.tris, (std::vector<Tri>{{1, 2, 3}}));
}

TEST_F(Tess, OutlinesWithoutEarsEndWithinTheRows) {
  struct Case {
    const char* name;
    std::vector<Pt> pts;
  };
  std::vector<Pt> star;
  for (int i = 0; i < 5; ++i) {
    double a = 2 * M_PI * (2 * i % 5) / 5;  // pentagram: every second corner
    star.push_back({std::cos(a), std::sin(a), 0});
  }
  std::vector<Pt> figure8;
  for (int i = 0; i < 12; ++i) {
    double t = 2 * M_PI * i / 12;
    figure8.push_back({std::sin(t), std::sin(t) * std::cos(t), 0});
  }
  const Case cases[] = {
      {"bow_tie", {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}}},
      {"star", star},
      {"figure_eight", figure8},
      {"repeated_away", {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {-1, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int n = static_cast<int>(c.pts.size());
    // exactly n - 2 rows: a write beyond them would show as a row out of the part
    Result r = cut(c.pts, seq(n), n - 2 + 3, 3);
    EXPECT_LE(Num_tri_produced, n - 2);
    EXPECT_GE(Num_tri_produced, 1);
    for (const Tri& t : r.tris)
      for (int id : t) EXPECT_TRUE(id >= 1 && id <= n);
  }
}

TEST_F(Tess, RowsThePartDoesNotHoldAreNotWritten) {
  // two rows for a square's two triangles, the first at row 1: only one fits
  Result r = cut({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {1, 2, 3, 4}, 2, 1);
  EXPECT_EQ(Num_tri_produced, 1);
  EXPECT_EQ(r.tris, (std::vector<Tri>{{1, 2, 3}}));
  PART loose{};
  testing::internal::CaptureStdout();
  BeginPolygon();
  double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
  AddVertex(a, 1);
  AddVertex(b, 2);
  AddVertex(c, 3);
  EndPolygon(&loose, 0);  // not a part of the slot table: no rows to write
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Num_tri_produced, 0);
}
