// Case tables: the written tables, the telling rows of the built ones, closed and consistently
// oriented loops for every case of every primitive, face-local joining, the triangulations.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "iso/isolut.h"
#include "model/elemtables.h"

namespace {

// Reference corners and faces in local node order, as drawn for an outward-turned element.
struct Ref {
  std::vector<std::array<double, 3>> xyz;
  // Corners next to each other in a face, the last and first included, make an edge. The tests
  // derive a primitive's edges from this, independently of the case tables.
  std::vector<std::vector<int>> faces;
};

Ref ref(int p) {
  switch (p) {
    case ISO_BAR: return {{{0, 0, 0}, {1, 0, 0}}, {{0, 1}}};
    case ISO_TRI: return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
    case ISO_QUA: return {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}}};
    case ISO_TET: return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}};
    case ISO_PYR:
      return {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}},
              {{0, 3, 2, 1}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}}};
    case ISO_PEN:
      return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}},
              {{0, 2, 1}, {3, 4, 5}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}}};
    default:
      return {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
              {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}}};
  }
}

using Cut = std::pair<int, int>;  // left bit, right bit
using Poly = std::vector<Cut>;

// left and right hold the cuts of all polygons end to end, so the position runs on from one
// polygon to the next: with nverts 3 and 4 the first takes cuts 0-2 and the second cuts 3-6.
std::vector<Poly> polys(const ISOLUT_CASE& c) {
  std::vector<Poly> out;
  int at = 0;
  for (int q = 0; q < c.npolys; ++q) {
    Poly p;
    for (int i = 0; i < c.nverts[q]; ++i, ++at) p.push_back({c.left[at], c.right[at]});
    out.push_back(p);
  }
  return out;
}

// Polygons from a written form "01 02|..." (left and right bit digits).
std::vector<Poly> parse(const std::string& s) {
  // Starts with one open polygon and opens another at each bar: "01 02|10 12" gives {(0,1),(0,2)}
  // and {(1,0),(1,2)}. The two digits of a cut must touch; one digit is enough for bits 0 to 7.
  std::vector<Poly> out(1);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '|') out.emplace_back();
    else if (isdigit(static_cast<unsigned char>(s[i]))) {
      out.back().push_back({s[i] - '0', s[i + 1] - '0'});
      ++i;
    }
  }
  // Text without digits or bars must give no polygon, as polys() does for a case with npolys 0,
  // rather than one polygon without cuts.
  if (out.size() == 1 && out[0].empty()) out.clear();
  return out;
}

// Same loop up to its starting cut.
bool same_cycle(const Poly& a, const Poly& b) {
  // Tries each rotation of a against b. Direction counts, so a reversed loop of three or more cuts
  // differs; with two cuts a rotation by one is the reversal, so a segment matches either way
  // round.
  if (a.size() != b.size()) return false;
  for (size_t s = 0; s < a.size(); ++s) {
    bool ok = true;
    for (size_t i = 0; i < a.size() && ok; ++i) ok = a[(i + s) % a.size()] == b[i];
    if (ok) return true;
  }
  return false;
}
bool same_polys(const std::vector<Poly>& a, const std::vector<Poly>& b) {
  if (a.size() != b.size()) return false;
  std::vector<bool> used(b.size());
  for (const Poly& p : a) {
    bool found = false;
    for (size_t j = 0; j < b.size() && !found; ++j)
      if (!used[j] && same_cycle(p, b[j])) used[j] = found = true;
    if (!found) return false;
  }
  return true;
}

int local(int p, int bit) { return V2m[p][bit]; }

TEST(IsoCaseTables, WrittenTablesMatchTheJoiningRule) {
  // The index is the case number, a mask of set bits. Quad case 5 sets bits 0 and 2: its segments
  // 01-21 and 03-23 cut off the clear corners 1 and 3, leaving the set corners joined.
  const char* tri[8] = {"", "01 02", "10 12", "02 12", "21 20", "01 21", "10 20", ""};
  const char* qua[16] = {"",      "01 03",       "10 12", "03 12", "21 23", "01 21|03 23", "10 23",       "23 03",
                         "32 30", "01 32",       "10 30|32 12", "32 12", "21 30", "01 21",       "10 30", ""};
  const char* tet[16] = {"",         "01 02 03", "10 13 12", "02 03 13 12", "21 23 20", "01 21 23 03",
                         "10 13 23 20", "23 03 13", "32 31 30", "01 02 32 31", "10 30 32 12", "02 32 12",
                         "21 31 30 20", "01 21 31", "10 30 20", ""};
  struct Row {
    int prim;
    const char* const* table;
    int n;
  } rows[] = {{ISO_TRI, tri, 8}, {ISO_QUA, qua, 16}, {ISO_TET, tet, 16}};
  for (const Row& r : rows) {
    ISOLUT_CASE gen[16];
    ASSERT_EQ(isolut_generate_cases(r.prim, gen), r.n);
    for (int c = 0; c < r.n; ++c) {
      // Exactly as written, start cut included.
      std::vector<Poly> held = polys(Prim[r.prim][c]), want = parse(r.table[c]);
      EXPECT_EQ(held, want) << Isolut_basis[r.prim].name << " case " << c;
      // The rule may start a loop at another cut or list the polygons in another order, so it is
      // held to the looser comparison.
      EXPECT_TRUE(same_polys(polys(gen[c]), want)) << Isolut_basis[r.prim].name << " case " << c << " from the rule";
    }
  }
}

TEST(IsoCaseTables, TellingRowsOfTheBuiltTables) {
  // Hexa case 105 sets bits 0, 3, 5 and 6, no two of them on one edge, so each is cut off by its
  // own triangle. Case 165 sets 0, 2, 5 and 7, two pairs along edges, which gives two quads.
  struct Row {
    int prim, cas;
    const char* polys;
  } rows[] = {
      {ISO_PYR, 5, "01 04 03|24 21 23"},
      {ISO_PYR, 21, "01 41 21 23 43 03"},
      {ISO_PEN, 21, "01 05 03|45 41 21 23"},
      {ISO_HEX, 1, "01 04 02"},
      {ISO_HEX, 5, "01 04 26 23"},
      {ISO_HEX, 105, "01 04 02|54 51 57|37 31 32|67 62 64"},
      {ISO_HEX, 165, "01 04 26 23|54 51 73 76"},
  };
  for (const Row& r : rows)
    EXPECT_TRUE(same_polys(polys(Prim[r.prim][r.cas]), parse(r.polys)))
        << Isolut_basis[r.prim].name << " case " << r.cas;
  // The built tables are the rule's.
  for (int p : {ISO_PYR, ISO_PEN, ISO_HEX}) {
    std::vector<ISOLUT_CASE> gen(256);
    int n = isolut_generate_cases(p, gen.data());
    for (int c = 0; c < n; ++c) EXPECT_EQ(polys(gen[c]), polys(Prim[p][c])) << p << " " << c;
  }
}

TEST(IsoCaseTables, EveryCaseIsClosedOrientedAndFaceLocal) {
  for (int p = 0; p < ISO_PRIMS; ++p) {
    const Ref r = ref(p);
    const int n = Isolut_basis[p].corners;
    ASSERT_EQ(static_cast<int>(r.xyz.size()), n);
    ASSERT_EQ(Isolut_basis[p].cases, 1 << n);
    // The largest figures met over all cases must equal the limits in Isolut_basis, not merely
    // stay below them.
    int most_cuts = 0, most_polys = 0, largest = 0;
    // Per face and face corner states: the undirected pairs of cuts joined on it.
    std::map<std::pair<int, int>, std::set<std::pair<Cut, Cut>>> face_pairs;
    for (int c = 0; c < (1 << n); ++c) {
      const ISOLUT_CASE& k = Prim[p][c];
      auto set = [&](int bit) { return ((c >> bit) & 1) != 0; };
      most_cuts = std::max(most_cuts, k.ncuts);
      most_polys = std::max(most_polys, k.npolys);
      // Every edge with one set end is cut exactly once; left is the set end.
      std::set<Cut> cuts;
      for (int j = 0; j < k.ncuts; ++j) {
        ASSERT_TRUE(set(k.left[j]) && !set(k.right[j])) << p << " " << c;
        EXPECT_TRUE(cuts.insert({k.left[j], k.right[j]}).second) << p << " " << c;
      }
      // The cuts worked out a second time, from the faces alone. V2m leads from bit to node, so
      // the bits of a node are found by search. An edge on two faces comes up twice; writing its
      // set end first makes both entries alike, and the set folds them.
      std::set<Cut> edges;
      for (const auto& f : r.faces)
        for (size_t i = 0; i < f.size(); ++i) {
          int a = f[i], b = f[(i + 1) % f.size()];
          if (f.size() == 2 && i == 1) break;
          for (int bit_a = 0; bit_a < n; ++bit_a)
            for (int bit_b = 0; bit_b < n; ++bit_b)
              if (local(p, bit_a) == a && local(p, bit_b) == b && set(bit_a) != set(bit_b))
                edges.insert(set(bit_a) ? Cut{bit_a, bit_b} : Cut{bit_b, bit_a});
        }
      EXPECT_EQ(cuts, edges) << Isolut_basis[p].name << " case " << c;
      if (c == 0 || c == (1 << n) - 1) {
        EXPECT_EQ(k.ncuts, 0);
      }
      for (const Poly& poly : polys(k)) {
        largest = std::max(largest, static_cast<int>(poly.size()));
        // Cut points at edge middles; normal toward the set ends.
        std::vector<std::array<double, 3>> pt;
        // mid is the mean of the cut points and setc the mean of their set ends; the vector from
        // mid to setc shows the side the normal must face.
        std::array<double, 3> mid{}, setc{};
        for (const Cut& q : poly) {
          std::array<double, 3> x{};
          for (int d = 0; d < 3; ++d) {
            x[d] = 0.5 * (r.xyz[local(p, q.first)][d] + r.xyz[local(p, q.second)][d]);
            mid[d] += x[d] / poly.size();
            setc[d] += r.xyz[local(p, q.first)][d] / poly.size();
          }
          pt.push_back(x);
        }
        std::array<double, 3> nrm{};
        if (p == ISO_TRI || p == ISO_QUA) {
          ASSERT_EQ(poly.size(), 2u);
          nrm = {-(pt[1][1] - pt[0][1]), pt[1][0] - pt[0][0], 0};
        } else if (p >= ISO_TET) {
          ASSERT_GE(poly.size(), 3u);
          // Newell's sum over the loop, which also gives a normal when the points are not in one
          // plane. Hexa case 1, loop 01 04 02, has cut points (0.5,0,0), (0,0,0.5), (0,0.5,0) and
          // normal (-0.25,-0.25,-0.25).
          for (size_t i = 0; i < pt.size(); ++i) {
            const auto& u = pt[i];
            const auto& v = pt[(i + 1) % pt.size()];
            nrm[0] += (u[1] - v[1]) * (u[2] + v[2]);
            nrm[1] += (u[2] - v[2]) * (u[0] + v[0]);
            nrm[2] += (u[0] - v[0]) * (u[1] + v[1]);
          }
        }
        // Segments of the surface primitives have no side; only volume polygons are oriented.
        if (p >= ISO_TET) {
          double dot = 0;
          // In hexa case 1 setc is the origin and mid is (1/6,1/6,1/6), so the dot product is 3 *
          // 0.25 / 6 = 0.125, positive as required.
          for (int d = 0; d < 3; ++d) dot += nrm[d] * (setc[d] - mid[d]);
          EXPECT_GT(dot, 0) << Isolut_basis[p].name << " case " << c << ": normal away from the set corners";
        }
        // Consecutive cuts of a volume loop lie on one face; record the face's pairing.
        if (p >= ISO_TET)
          for (size_t i = 0; i < poly.size(); ++i) {
            Cut a = poly[i], b = poly[(i + 1) % poly.size()];
            // Two different edges have at most one face in common, so the search has a single
            // answer. If it stays -1, the polygon edge would run through the inside of the cell.
            int shared = -1;
            for (size_t f = 0; f < r.faces.size(); ++f) {
              auto on = [&](Cut q) {
                const auto& fc = r.faces[f];
                return std::count(fc.begin(), fc.end(), local(p, q.first)) &&
                       std::count(fc.begin(), fc.end(), local(p, q.second));
              };
              if (on(a) && on(b)) shared = static_cast<int>(f);
            }
            ASSERT_GE(shared, 0) << Isolut_basis[p].name << " case " << c << ": a polygon edge leaves the faces";
            // Mask of the face's set corners by local node. Together with the face it keys the
            // pairs from all cases that look alike on that face, whatever the corners off the face
            // do.
            int states = 0;
            for (int lc : r.faces[shared])
              for (int bit = 0; bit < n; ++bit)
                if (local(p, bit) == lc && set(bit)) states |= 1 << lc;
            // minmax puts the two cuts in a fixed order, so one pair walked in either direction is
            // stored once.
            face_pairs[{shared, states}].insert(std::minmax(a, b));
          }
      }
    }
    EXPECT_EQ(most_cuts, Isolut_basis[p].most_cuts) << Isolut_basis[p].name;
    EXPECT_EQ(most_polys, Isolut_basis[p].most_polys) << Isolut_basis[p].name;
    if (p == ISO_PYR || p == ISO_PEN) {
      EXPECT_EQ(largest, 6);
    }
    if (p == ISO_HEX) {
      EXPECT_EQ(largest, 7);
    }
    // Face-local: a face's pairing depends only on its own corners, so two cells that share the
    // face cut it alike. A face of c cut edges always gets c / 2 pairs.
    for (const auto& [key, pairs] : face_pairs) {
      // Each cut may end one pair per key. If one case joined a-b and c-d and another with the
      // same face states joined b-c and d-a, the key would hold all four pairs and the second
      // insertion of a cut would fail.
      std::set<Cut> ends;
      for (const auto& pr : pairs) {
        EXPECT_TRUE(ends.insert(pr.first).second) << p << " face " << key.first << " states " << key.second;
        EXPECT_TRUE(ends.insert(pr.second).second) << p << " face " << key.first << " states " << key.second;
      }
    }
  }
}

TEST(IsoCaseTables, FacetTriangulations) {
  using Tri = std::array<int, 3>;
  // Points and segments are written as triangles with repeated corners: one cut gives 0 0 0, two
  // give 0 1 1. The rows for 5 and 7 are not plain fans from corner 0, so the exact split is
  // checked.
  struct Row {
    int k;
    std::vector<Tri> tris;
  } rows[] = {
      {0, {}},
      {1, {{0, 0, 0}}},
      {2, {{0, 1, 1}}},
      {3, {{0, 1, 2}}},
      {4, {{0, 1, 2}, {0, 2, 3}}},
      {5, {{0, 1, 2}, {0, 2, 4}, {2, 3, 4}}},
      {7, {{0, 1, 2}, {0, 2, 6}, {2, 3, 6}, {3, 5, 6}, {3, 4, 5}}},
  };
  for (const Row& r : rows) {
    ASSERT_EQ(Facet[r.k].ntri, static_cast<int>(r.tris.size())) << r.k;
    for (size_t t = 0; t < r.tris.size(); ++t)
      EXPECT_EQ((Tri{Facet[r.k].tri[t][0], Facet[r.k].tri[t][1], Facet[r.k].tri[t][2]}), r.tris[t]) << r.k;
  }
  // Takes in sizes without a written row too, such as 6 cuts with 4 triangles.
  for (int k = 3; k < ISO_FACET_K; ++k) EXPECT_EQ(Facet[k].ntri, k - 2);
}

TEST(IsoCaseTables, ElementTypesAndCaseIndex) {
  for (int r = 0; r < ISO_ETYPES; ++r) {
    // The two tables must be inverse to each other: row r names a type, and that type leads back
    // to r.
    EXPECT_EQ(Iso_etype_row[Iso_etype_prim[r].type], r);
    EXPECT_EQ(Iso_etype_prim[r].corners, Endmany[Iso_etype_prim[r].type]);
    EXPECT_EQ(Iso_etype_prim[r].corners, Isolut_basis[Iso_etype_prim[r].prim].corners);
  }
  EXPECT_EQ(Iso_etype_row[Point], -1);
  EXPECT_EQ(Iso_etype_row[Nsided], -1);
  // TET bit 0 is local node 3; all corners at the level give case 0; NaN stays clear.
  float v[8] = {0, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(Case_index[ISO_TET](ISO_TET, 0.5f, v), 1);
  float at[8] = {2, 2, 2, 2, 2, 2, 2, 2};
  EXPECT_EQ(Case_index[ISO_HEX](ISO_HEX, 2.0f, at), 0);
  float nan[4] = {__builtin_nanf(""), 1, 1, 1};
  // A NaN fails the comparison with the level, so bit 0 stays clear and the other three corners
  // give 2 + 4 + 8 = 14.
  EXPECT_EQ(Case_index[ISO_QUA](ISO_QUA, 0.5f, nan), 14);
  // HEX bit b is the corner (b % 2, b / 2 % 2, b / 4): local node 2 is bit 3.
  float h[8] = {0, 0, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(Case_index[ISO_HEX](ISO_HEX, 0.5f, h), 8);
  // PEN bit 1 is local node 3.
  float pe[6] = {0, 0, 0, 1, 0, 0};
  EXPECT_EQ(Case_index[ISO_PEN](ISO_PEN, 0.5f, pe), 2);
}

}  // namespace
