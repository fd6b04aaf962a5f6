// Element-type tables checked from first principles: polygon counts and offsets, and the
// decompositions measured on reference elements whose mid-side nodes are placed from the drawn
// polygons (a quadratic polygon alternates corner, mid-side, corner).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "model/elemtables.h"

namespace {

using Vec3 = std::array<double, 3>;

// Polygons of all types lie in one run ordered by type, so the first polygon of a type is the sum
// of the counts of the types before it. For Hex08 that sum is 35.
int polygon_base(int t) {
  int b = 0;
  for (int u = 0; u < t; ++u) b += Elecount[u];
  return b;
}

// Corner positions of the linear shapes, numbered corners first, oriented right-handed.
std::vector<Vec3> corners_of(int t) {
  // A quadratic type shares its corners with the linear one, because corners are numbered first.
  // Types without a fixed shape return an empty list.
  switch (t) {
    case Bar02: case Bar03: return {{0, 0, 0}, {1, 0, 0}};
    case Tri03: case Tri06: return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    case Qua04: case Qua08: return {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    case Tet04: case Tet10: return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    case Pyr05: case Pyr13: return {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}};
    case Pen06: case Pen15: return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    case Hex08: case Hex20:
      return {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    default: return {};
  }
}

// Reference nodes of type t; mid-side nodes of quadratic types are found from the polygons.
std::vector<Vec3> reference_nodes(int t) {
  std::vector<Vec3> nodes = corners_of(t);
  int ncorner = Endmany[t];
  // Places beyond the corners start as NaN, so a mid-side node that no polygon names stays NaN and
  // is caught by the tetrahedra test.
  nodes.resize(static_cast<size_t>(Conmany[t]), Vec3{NAN, NAN, NAN});
  // The middle node of a bar3 is node 1, not the last one, so the corners-first rule fails here
  // and both positions are set by hand.
  if (t == Bar03) {
    // A bar3 row is the chain 0, 1, 2.
    nodes[1] = {0.5, 0, 0};
    nodes[2] = {1, 0, 0};
    return nodes;
  }
  int base = polygon_base(t);
  for (int p = 0; p < Elecount[t]; ++p) {
    int b = Offset[base + p], e = Offset[base + p + 1];
    int n = e - b;
    for (int k = 0; k < n; ++k) {
      int v = Order[b + k];
      if (v < ncorner) continue;
      // The neighbours wrap round the polygon: with eight entries, k = 7 lies between entries 6
      // and 0. Both are corners and already placed, so the order of the polygons does not matter,
      // and an edge shared by two faces gives the same midpoint twice.
      int a = Order[b + (k + n - 1) % n], c = Order[b + (k + 1) % n];
      for (int x = 0; x < 3; ++x) nodes[static_cast<size_t>(v)][x] = 0.5 * (nodes[static_cast<size_t>(a)][x] + nodes[static_cast<size_t>(c)][x]);
    }
  }
  return nodes;
}

// Signed volume, a sixth of the triple product of the edges from a. It is 1/6 for the unit corner
// tetrahedron and negative when two of its nodes are swapped.
double tet_volume(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  Vec3 v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  Vec3 w{d[0] - a[0], d[1] - a[1], d[2] - a[2]};
  return (u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0])) / 6.0;
}

// Signed area from x and y alone, as the flat reference shapes lie in z = 0; positive for
// counter-clockwise nodes.
double tri_area(const Vec3& a, const Vec3& b, const Vec3& c) {
  return 0.5 * ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
}

double element_volume(int t) {
  switch (t) {
    // Volumes of the shapes in corners_of: the pyramid has base 1 and height 1, so 1/3, and the
    // wedge has a triangle of area 0.5 and height 1.
    case Tet04: case Tet10: return 1.0 / 6.0;
    case Pyr05: case Pyr13: return 1.0 / 3.0;
    case Pen06: case Pen15: return 0.5;
    case Hex08: case Hex20: return 1.0;
    default: return 0.0;
  }
}

}  // namespace

TEST(ElementTables, PolygonCountsOffsetsAndVertexTotals) {
  int total = 0;
  for (int t = 1; t <= 14; ++t) total += Elecount[t];
  EXPECT_EQ(total, NUM_POLYGONS);
  EXPECT_EQ(Offset[0], 0);
  // Offset has one entry more than there are polygons, so the end of the last polygon can be read
  // as Offset[p + 1] like any other.
  EXPECT_EQ(Offset[NUM_POLYGONS], ORDER_LEN);
  EXPECT_EQ(polygon_base(Hex08), 35);
  EXPECT_EQ(Offset[35], 165);
  // Spot check of the chain: polygon 35 is the first hexa8 face and starts at entry 165 of Order.
  EXPECT_EQ(std::vector<int>(Order + 165, Order + 169), (std::vector<int>{0, 1, 5, 4}));
  EXPECT_EQ(Offset[polygon_base(Hex20) + Elecount[Hex20]], 237);
  for (int t = 1; t <= 14; ++t) {
    int base = polygon_base(t);
    int sum = 0;
    std::set<int> used;
    for (int p = 0; p < Elecount[t]; ++p) {
      ASSERT_LT(Offset[base + p], Offset[base + p + 1]) << "type " << t;
      sum += Offset[base + p + 1] - Offset[base + p];
      for (int k = Offset[base + p]; k < Offset[base + p + 1]; ++k) {
        EXPECT_GE(Order[k], 0);
        EXPECT_LT(Order[k], Conmany[t]) << "type " << t;
        used.insert(Order[k]);
      }
    }
    // Facemany is the total of polygon vertices for the type, so a node shared by three faces
    // counts three times here but once in the set.
    EXPECT_EQ(sum, Facemany[t]) << "type " << t;
    // Every node of the type is drawn by some polygon.
    EXPECT_EQ(static_cast<int>(used.size()), Conmany[t]) << "type " << t;
  }
}

TEST(ElementTables, DimensionRangesFamiliesAndNames) {
  std::vector<int> two, three;
  for (int t = Beg2D; t <= End2D; ++t) two.push_back(t);
  for (int t = Beg3D; t <= End3D; ++t) three.push_back(t);
  EXPECT_EQ(two, (std::vector<int>{Tri03, Tri06, Qua04, Qua08}));
  EXPECT_EQ(static_cast<int>(three.size()), Num3D);
  EXPECT_EQ(three.front(), Tet04);
  EXPECT_EQ(three.back(), Hex20);
  EXPECT_EQ(End1D - Beg1D + 1, Num1D);
  EXPECT_EQ(End2D - Beg2D + 1, Num2D);
  // Names must match exactly: a wrong capital, a trailing blank, a missing node count or an empty
  // name all give -1.
  const struct { const char* name; int type; } names[] = {
      {"nsided", 15}, {"pyramid13", 10}, {"point", 0}, {"hexa20", 14}, {"quad8", 6},
      {"hexa", -1},   {"", -1},          {"Hexa8", -1}, {"nsided ", -1}};
  for (const auto& n : names) EXPECT_EQ(elem_type_from_name(n.name), n.type) << n.name;
  for (int t = 0; t < 16; ++t) EXPECT_EQ(Canbe[t].type, t);
}

// Each piece must have positive signed volume, so an inverted or flat one fails by itself, and the
// pieces must add up to the known volume, so a missing one lowers the sum.
TEST(ElementTables, TetrahedraOfEveryTypeArePositiveAndFillTheElement) {
  for (int t = Beg3D; t <= End3D; ++t) {
    int f = t - Beg3D;
    std::vector<Vec3> nodes = reference_nodes(t);
    for (const Vec3& n : nodes) ASSERT_FALSE(std::isnan(n[0])) << "type " << t << " has an unplaced node";
    double sum = 0;
    for (int j = 0; j < Tetcnt[f]; ++j) {
      // Tetoff counts pieces, not integers, hence the factor of 4; the tables per type are indexed
      // from Beg3D.
      const int* piece = Tetord + (Tetoff[f] + j) * 4;
      for (int k = 0; k < 4; ++k) ASSERT_LT(piece[k], Conmany[t]) << "type " << t << " piece " << j;
      double v = tet_volume(nodes[piece[0]], nodes[piece[1]], nodes[piece[2]], nodes[piece[3]]);
      EXPECT_GT(v, 1e-12) << "type " << t << " piece " << j;
      sum += v;
    }
    EXPECT_NEAR(sum, element_volume(t), 1e-12) << "type " << t;
  }
  // Offsets follow the counts.
  for (int f = 1; f < 8; ++f) EXPECT_EQ(Tetoff[f], Tetoff[f - 1] + Tetcnt[f - 1]);
  // The last type ends the table: 280 integers at four per piece make 70 tetrahedra in all.
  EXPECT_EQ((Tetoff[7] + Tetcnt[7]) * 4, 280);
}

TEST(ElementTables, TrianglesAndBarsCoverTheirElements) {
  for (int t = Beg2D; t <= End2D; ++t) {
    int f = t - Beg2D;
    std::vector<Vec3> nodes = reference_nodes(t);
    double sum = 0;
    for (int j = 0; j < Tricnt[f]; ++j) {
      const int* piece = Triord + (Trioff[f] + j) * 3;
      double a = tri_area(nodes[piece[0]], nodes[piece[1]], nodes[piece[2]]);
      EXPECT_GT(a, 1e-12) << "type " << t << " piece " << j;
      sum += a;
    }
    // The reference triangle is half the unit square, and the quadratic types cover the same area
    // as the linear ones.
    double full = (t == Tri03 || t == Tri06) ? 0.5 : 1.0;
    EXPECT_NEAR(sum, full, 1e-12) << "type " << t;
  }
  for (int f = 1; f < 4; ++f) EXPECT_EQ(Trioff[f], Trioff[f - 1] + Tricnt[f - 1]);
  for (int t = Beg1D; t <= End1D; ++t) {
    int f = t - Beg1D;
    // The segments chain node 0 to the last node without gaps.
    int at = 0;
    for (int j = 0; j < Barcnt[f]; ++j) {
      const int* seg = Barord + (Baroff[f] + j) * 2;
      // Each segment must begin where the one before ended. A bar3 runs 0 to 1 and then 1 to 2,
      // ending at its last node.
      EXPECT_EQ(seg[0], at);
      at = seg[1];
    }
    EXPECT_EQ(at, Conmany[t] - 1);
  }
}

// The volume test would accept any valid split of the element, so this one fixes the node order of
// the thirteenth and fourteenth pieces, at indices 12 and 13.
TEST(ElementTables, Penta15PiecesNamedByPosition) {
  int f = Pen15 - Beg3D;
  const int* p13 = Tetord + (Tetoff[f] + 12) * 4;
  const int* p14 = Tetord + (Tetoff[f] + 13) * 4;
  EXPECT_EQ(std::vector<int>(p13, p13 + 4), (std::vector<int>{9, 11, 10, 8}));
  EXPECT_EQ(std::vector<int>(p14, p14 + 4), (std::vector<int>{7, 10, 8, 9}));
}
