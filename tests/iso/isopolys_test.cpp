// Cutting parents into shared cut nodes and polygons: closed, consistently oriented surfaces on
// random fields, snapped corners, shared faces in both modes, collapsed polygons, bar cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "iso/isolut.h"
#include "iso/isosurf.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "server/errors.h"
#include "server/tempmem.h"
#include "support/elemfixture.h"
#include "support/isofixture.h"

using namespace corvexa_test;

namespace {

class IsoPolys : public ElementTest {
 protected:
  void TearDown() override {
    free_all_isosurf_lists();
    ElementTest::TearDown();
  }
  // Lists and polygons of one parent at one level, serial.
  int cut(int slot, int var, float level, int mode, int keep = 0) {
    free_current_isocell_lists(0);
    float band = 0, mx = 0;
    int nspan = 0;
    if (create_isolists(slot, var, &band, &mx, level, &nspan, 0) != 1) return -1;
    N_isotries = 0;
    return create_isopolys(mode, keep, slot, var, 0, N_isocells - 1, nspan, level);
  }
  std::vector<int> poly(int p) const {
    return std::vector<int>(Isoconns + Isopolys[p].first, Isoconns + Isopolys[p + 1].first);
  }
  // The working lists as they stand.
  struct Result {
    std::vector<std::array<float, 4>> nodes;  // a, b, t, ppoly
    std::vector<std::vector<int>> polys;
    std::vector<std::array<int, 2>> parents;
    int tries = 0;
  };
  Result grab(int keep) const {
    Result r;
    for (int n = 1; n <= N_isonodes; ++n) {
      const ISONODE_LIST& q = Isonodes[n];
      r.nodes.push_back({static_cast<float>(q.a), static_cast<float>(q.b), q.t, static_cast<float>(q.ppoly)});
    }
    for (int p = 1; p <= N_isopolys; ++p) {
      r.polys.push_back(poly(p));
      if (keep) r.parents.push_back({TA.short1.p[p], TA.nid.p[p]});
    }
    r.tries = N_isotries;
    return r;
  }
  // Every spanning cell through lookup_isopolys, with a small hash so that its chains are long.
  Result hash_walk(int slot, int var, float level, int mode, int keep) {
    const int S = 16 * N_isocells + 64;
    EXPECT_EQ(alloc_isonode_list(S), 1);
    EXPECT_EQ(init_isopoly_list(S), 1);
    EXPECT_EQ(init_isoconn_list(4 * S), 1);
    EXPECT_EQ(init_isonode_hash_memry(S), 1);
    EXPECT_EQ(init_isonode_hash_table(7), 1);
    Isonode_hash.nbuckets = 7;
    N_isonodes = N_isopolys = N_isoconns = N_isotries = 0;
    Isopolys[1].first = 0;
    Isochunk = S;
    const float* val = Parts[slot]->va[var]->rn->v;
    for (int pos = 0; pos < N_isocells; ++pos) {
      const ISOCELL_LIST& r = Isocell[pos];
      if (r.cell < 0 || !(r.min <= level && level <= r.max)) continue;
      int etype, row, scratch[20];
      const int* cn;
      EXPECT_TRUE(iso_cell_corners(slot, false, r.cell, &etype, &row, &cn, scratch));
      const ISO_ETYPE& et = Iso_etype_prim[Iso_etype_row[etype]];
      float cv[ISO_MAX_CORNERS];
      for (int i = 0; i < et.corners; ++i) cv[i] = val[cn[i]];
      EXPECT_EQ(lookup_isopolys(mode, keep, etype, row, r.cell, pos, et.prim, level, cn, cv), 1);
    }
    return grab(keep);
  }
  std::array<double, 3> where(int slot, int n) const {
    const ISONODE_LIST& r = Isonodes[n];
    PART* p = Parts[slot];
    std::array<double, 3> x{};
    for (int d = 0; d < 3; ++d) x[d] = p->coords[d][r.a] + r.t * (p->coords[d][r.b] - p->coords[d][r.a]);
    return x;
  }
};

TEST_F(IsoPolys, RandomFieldsGiveClosedOrientedSurfaces) {
  const int N = 4;
  struct Case {
    int type;
    const char* name;
  } cases[] = {{Hex08, "hexa8"}, {Tet04, "tetra4"}, {Pen06, "penta6"}, {Pyr05, "pyramid5"},
               {Qua04, "quad4"}, {Tri03, "tria3"},
               {Hex20, "hexa20"}, {Tet10, "tetra10"}};
  for (const Case& c : cases)
    for (unsigned seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
      int slot = make_iso_lattice(static_cast<int>(seed) + 10 * c.type, c.type, N);
      ASSERT_GE(slot, 0);
      int var = add_random_field(slot, seed);
      ASSERT_GE(var, 0);
      ASSERT_EQ(cut(slot, var, 0.5f, 0), 1);
      ASSERT_GT(N_isopolys, 0);
      const bool volume = c.type >= Tet04;
      auto on_boundary = [&](const std::array<double, 3>& x, int d) {
        return std::fabs(x[d]) < 1e-6 || std::fabs(x[d] - N) < 1e-6;
      };
      if (volume) {
        // Directed polygon edges: an interior edge is met once each way.
        std::map<std::pair<int, int>, int> dir;
        for (int p = 1; p <= N_isopolys; ++p) {
          std::vector<int> v = poly(p);
          ASSERT_GE(v.size(), 3u);
          for (size_t i = 0; i < v.size(); ++i) ++dir[{v[i], v[(i + 1) % v.size()]}];
        }
        for (const auto& [e, n] : dir) {
          auto xa = where(slot, e.first), xb = where(slot, e.second);
          bool boundary = false;
          for (int d = 0; d < 3; ++d) boundary |= on_boundary(xa, d) && on_boundary(xb, d) && std::fabs(xa[d] - xb[d]) < 1e-6;
          if (boundary) continue;
          EXPECT_EQ(n, 1) << "edge " << e.first << "-" << e.second;
          auto back = dir.find({e.second, e.first});
          EXPECT_TRUE(back != dir.end() && back->second == 1) << "edge " << e.first << "-" << e.second << " unmatched";
        }
      } else {
        // Segments: an interior cut node ends exactly two of them.
        std::map<int, int> uses;
        for (int p = 1; p <= N_isopolys; ++p) {
          std::vector<int> v = poly(p);
          ASSERT_EQ(v.size(), 2u);
          for (int x : v) ++uses[x];
        }
        for (const auto& [n, k] : uses) {
          auto x = where(slot, n);
          if (on_boundary(x, 0) || on_boundary(x, 1)) continue;
          EXPECT_EQ(k, 2) << "cut node " << n;
        }
      }
      // Every cut node is a distinct edge point.
      std::map<std::pair<int, int>, int> seen;
      for (int n = 1; n <= N_isonodes; ++n) {
        EXPECT_LT(Isonodes[n].a, Isonodes[n].b);
        EXPECT_EQ((seen[{Isonodes[n].a, Isonodes[n].b}]++), 0) << "edge cut twice";
      }
    }
}

TEST_F(IsoPolys, LevelAtCornersSnapsAndSharedFacesKeepOneCopy) {
  // Two hexa along x, field x: the level 1 lies on their shared face.
  int slot = make_iso_lattice(1, Hex08, 1);
  ASSERT_GE(slot, 0);
  PART* p = Parts[slot];
  // Stretch to two cells: a second hexa beyond x = 1.
  std::vector<std::array<double, 3>> extra;
  int base = p->nnode;
  ASSERT_EQ(inpart_alloc(slot, PCOORD, 0, 3, base + 4 + 1, 0), 1);
  p = Parts[slot];
  const int far[4][3] = {{2, 0, 0}, {2, 1, 0}, {2, 1, 1}, {2, 0, 1}};
  for (int i = 0; i < 4; ++i)
    for (int d = 0; d < 3; ++d) p->coords[d][base + 1 + i] = static_cast<float>(far[i][d]);
  p->nnode = base + 4;
  // Nodes of the first hexa's x = 1 face in its own order.
  const int32_t* h = p->ele_con[Hex08][0];
  ASSERT_TRUE(add_elements(slot, Hex08, {{h[1], base + 1, base + 2, h[2], h[5], base + 4, base + 3, h[6]}}));
  int var = add_node_field(slot, [](float x, float, float) { return x; });
  ASSERT_GE(var, 0);
  struct Case {
    int mode;
    int polys;
  } cases[] = {{0, 1}, {1, 2}};
  for (const Case& c : cases) {
    ASSERT_EQ(cut(slot, var, 1.0f, c.mode), 1);
    EXPECT_EQ(N_isonodes, 4) << "each snapped corner is one cut node";
    for (int n = 1; n <= N_isonodes; ++n) {
      EXPECT_EQ(Isonodes[n].t, 0.0f);
      EXPECT_EQ(p->coords[0][Isonodes[n].a], 1.0f);
    }
    EXPECT_EQ(N_isopolys, c.polys) << "mode " << c.mode;
    if (c.mode == 1) {
      EXPECT_EQ(N_isotries, 4);
    }
  }
}

TEST_F(IsoPolys, CollapsedPolygonsAndDegenerateCells) {
  struct Case {
    const char* name;
    int type;
    std::vector<float> values;
    float level;
    int mode;
    int polys;
    int tries;
  } cases[] = {
      {"tet collapsing to two nodes is dropped", Tet04, {1, 1, 0, 0}, 1.0f, 0, 0, 0},
      {"tet collapsing to two nodes kept in fast mode", Tet04, {1, 1, 0, 0}, 1.0f, 1, 1, 2},
      {"tria collapsing to two nodes stays a segment", Tri03, {1, 1, 0}, 1.0f, 0, 1, 0},
      {"quad collapsing to one node is dropped", Qua04, {1, 0, 0, 0}, 1.0f, 0, 0, 0},
      {"quad diagonal case gives two segments", Qua04, {1, 0, 1, 0}, 0.5f, 0, 2, 0},
      {"hexa with every corner at the level", Hex08, {2, 2, 2, 2, 2, 2, 2, 2}, 2.0f, 0, 0, 0},
      {"bar is dropped in normal mode", Bar02, {0, 1}, 0.5f, 0, 0, 0},
      {"bar is a degenerate triangle in fast mode", Bar02, {0, 1}, 0.5f, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.values.size());
    std::vector<int> nodes(n);
    for (int i = 0; i < n; ++i) nodes[i] = i + 1;
    ASSERT_EQ(alloc_isonode_list(64), 1);
    ASSERT_EQ(init_isopoly_list(64), 1);
    ASSERT_EQ(init_isoconn_list(256), 1);
    ASSERT_EQ(init_isonode_hash_memry(65), 1);
    ASSERT_EQ(init_isonode_hash_table(31), 1);
    Isonode_hash.nbuckets = 31;
    N_isonodes = N_isopolys = N_isoconns = N_isotries = 0;
    Isopolys[1].first = 0;
    Isochunk = 16;
    const int prim = Iso_etype_prim[Iso_etype_row[c.type]].prim;
    ASSERT_EQ(lookup_isopolys(c.mode, 0, c.type, 0, 0, 0, prim, c.level, nodes.data(), c.values.data()), 1);
    EXPECT_EQ(N_isopolys, c.polys);
    EXPECT_EQ(N_isotries, c.tries);
  }
}

TEST_F(IsoPolys, ParentCellsAreRemembered) {
  int slot = make_iso_lattice(1, Hex08, 3);
  int var = add_node_field(slot, [](float x, float y, float z) { return x + 0.3f * y + 0.1f * z; });
  free_current_isocell_lists(0);
  float band = 0, mx = 0;
  int nspan = 0;
  ASSERT_EQ(create_isolists(slot, var, &band, &mx, 1.5f, &nspan, 0), 1);
  ASSERT_EQ(create_isopolys(0, 1, slot, var, 0, N_isocells - 1, nspan, 1.5f), 1);
  ASSERT_GT(N_isopolys, 0);
  for (int p = 1; p <= N_isopolys; ++p) {
    EXPECT_EQ(TA.short1.p[p], Hex08);
    const int row = TA.nid.p[p];
    ASSERT_GE(row, 0);
    ASSERT_LT(row, Parts[slot]->ne[Hex08]);
    // Every corner of the polygon is on an edge of its parent.
    const int32_t* con = Parts[slot]->ele_con[Hex08][row];
    for (int n : poly(p)) {
      bool a = false, b = false;
      for (int k = 0; k < 8; ++k) {
        a |= con[k] == Isonodes[n].a;
        b |= con[k] == Isonodes[n].b;
      }
      EXPECT_TRUE(a && (b || Isonodes[n].t == 0.0f)) << "a snapped node keeps the other end of its first edge";
    }
  }
}

// The walk of an element part finds its cut nodes in slots per node; the numbers, polygons and
// parent cells must be those of the per-cell hash walk, snapped corners and shared faces included.
TEST_F(IsoPolys, SerialWalkNumbersAsTheHashWalk) {
  // Corner values drawn from a few: on the level 4, one step of a float either side of it, or
  // far off. A corner one step below snaps the cuts of its long edges but not of its short ones,
  // so a snapped cut has to find the first of several cut nodes of its lower node.
  auto near_level = [](unsigned seed) {
    return [seed](float x, float y, float z) {
      const unsigned h = (static_cast<unsigned>(x * 7 + y * 131 + z * 1031) + seed) * 2654435761u;
      const float pick[6] = {0.0f, 16.0f, 4.0f, std::nextafter(4.0f, 0.0f), std::nextafter(4.0f, 8.0f), 16.0f};
      return pick[(h >> 16) % 6];
    };
  };
  constexpr float LEVEL = 4.0f;
  struct Case {
    const char* name;
    int type;
    bool with_tets;  // a second element type in the same part
  } cases[] = {{"hexa8", Hex08, false}, {"tetra4", Tet04, false}, {"penta6", Pen06, false},
               {"pyramid5", Pyr05, false}, {"quad4", Qua04, false}, {"hexa8 and tetra4", Hex08, true}};
  int client = 40;
  for (const Case& c : cases) {
    bool snapped = false;
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
      const int slot = make_iso_lattice(++client, c.type, 4);
      ASSERT_GE(slot, 0);
      if (c.with_tets) {
        std::vector<std::vector<int>> tets;
        for (int e = 0; e < Parts[slot]->ne[Hex08]; e += 3) {
          const int32_t* h = Parts[slot]->ele_con[Hex08][e];
          tets.push_back({h[0], h[1], h[3], h[4]});
          tets.push_back({h[1], h[2], h[3], h[6]});
        }
        ASSERT_TRUE(add_elements(slot, Tet04, tets));
      }
      const int var = add_node_field(slot, near_level(seed));
      ASSERT_GE(var, 0);
      for (int mode = 0; mode <= 1; ++mode)
        for (int keep = 0; keep <= 1; ++keep) {
          SCOPED_TRACE("mode " + std::to_string(mode) + " keep " + std::to_string(keep));
          free_current_isocell_lists(0);
          float band = 0, mx = 0;
          int nspan = 0;
          ASSERT_EQ(create_isolists(slot, var, &band, &mx, LEVEL, &nspan, 0), 1);
          N_isotries = 0;
          ASSERT_EQ(create_isopolys(mode, keep, slot, var, 0, N_isocells - 1, nspan, LEVEL), 1);
          const Result walked = grab(keep);
          ASSERT_GT(walked.polys.size(), 0u);
          const Result hashed = hash_walk(slot, var, LEVEL, mode, keep);
          EXPECT_EQ(walked.nodes, hashed.nodes);
          EXPECT_EQ(walked.polys, hashed.polys);
          EXPECT_EQ(walked.parents, hashed.parents);
          EXPECT_EQ(walked.tries, hashed.tries);
          for (const auto& n : walked.nodes) snapped |= n[2] == 0.0f;
        }
    }
    EXPECT_TRUE(snapped) << c.name << ": the field should put corners on the level";
  }
}

// However the cells and nodes of a block of hexahedra are numbered and its elements' corners
// turned, and whatever an earlier walk at another level left behind, the walk must give the hash
// walk's cut nodes, polygons and parents.
TEST_F(IsoPolys, HexahedraInAnyNumberingNumberAsTheHashWalk) {
  constexpr int N = 7;  // cells per side
  struct Case {
    const char* name;
    bool reverse_cells;  // the cell before is the +i neighbour
    bool shuffle_nodes;  // node numbers do not rise with the block's order
    int turn;            // every other cell's corners turned by this many steps about its k axis
    bool flip;           // every third cell's corners given bottom for top (mirrored, same cell)
  } cases[] = {{"block order", false, false, 0, false}, {"cells reversed", true, false, 0, false},
               {"nodes shuffled", false, true, 0, false}, {"corners turned once", false, false, 1, false},
               {"corners turned twice", false, false, 2, false}, {"top and bottom swapped", false, false, 0, true},
               {"all of it", true, true, 3, true}};
  // Values on the level, one float step either side of it, or off it, so that cuts snap to
  // either end and a corner's side can differ between the cells that hold it.
  auto near_level = [](unsigned seed) {
    return [seed](float x, float y, float z) {
      const unsigned h = (static_cast<unsigned>(x * 7 + y * 131 + z * 1031) + seed) * 2654435761u;
      const float pick[7] = {0.0f, 16.0f, 4.0f, std::nextafter(4.0f, 0.0f), std::nextafter(4.0f, 8.0f), 16.0f, 9.0f};
      return pick[(h >> 16) % 7];
    };
  };
  int client = 80;
  for (const Case& c : cases)
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
      const int slot = make_iso_lattice(++client, Hex08, N);
      ASSERT_GE(slot, 0);
      PART* p = Parts[slot];
      ASSERT_EQ(p->nnode, (N + 1) * (N + 1) * (N + 1));
      ASSERT_EQ(p->ne[Hex08], N * N * N);
      std::vector<int> number(static_cast<size_t>(p->nnode));
      for (int v = 0; v < p->nnode; ++v) number[static_cast<size_t>(v)] = v + 1;
      if (c.shuffle_nodes) {
        std::mt19937 rng(seed);
        std::shuffle(number.begin(), number.end(), rng);
      }
      auto node = [&](int i, int j, int k) { return number[static_cast<size_t>(i + (N + 1) * (j + (N + 1) * k))]; };
      for (int k = 0; k <= N; ++k)
        for (int j = 0; j <= N; ++j)
          for (int i = 0; i <= N; ++i) {
            const int v = node(i, j, k);
            p->coords[0][v] = static_cast<float>(i);
            p->coords[1][v] = static_cast<float>(j);
            p->coords[2][v] = static_cast<float>(k);
          }
      int e = 0;
      for (int k = 0; k < N; ++k)
        for (int j = 0; j < N; ++j)
          for (int i = 0; i < N; ++i, ++e) {
            int h[8] = {node(i, j, k),         node(i + 1, j, k),         node(i + 1, j + 1, k),
                        node(i, j + 1, k),     node(i, j, k + 1),         node(i + 1, j, k + 1),
                        node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)};
            if (c.turn && e % 2) {
              std::rotate(h, h + c.turn, h + 4);
              std::rotate(h + 4, h + 4 + c.turn, h + 8);
            }
            if (c.flip && e % 3 == 0) {
              std::swap_ranges(h, h + 4, h + 4);
              std::swap(h[1], h[3]);
              std::swap(h[5], h[7]);
            }
            const int row = c.reverse_cells ? N * N * N - 1 - e : e;
            for (int m = 0; m < 8; ++m) p->ele_con[Hex08][row][m] = h[m];
          }
      const int var = add_node_field(slot, near_level(seed));
      ASSERT_GE(var, 0);
      // Two levels in turn: what a walk keeps of its cells must not serve the next one.
      for (const float level : {4.0f, 9.0f, 4.0f})
        for (int mode = 0; mode <= 1; ++mode)
          for (int keep = 0; keep <= 1; ++keep) {
            SCOPED_TRACE("level " + std::to_string(level) + " mode " + std::to_string(mode) + " keep " +
                         std::to_string(keep));
            ASSERT_EQ(cut(slot, var, level, mode, keep), 1);
            const Result walked = grab(keep);
            ASSERT_GT(walked.polys.size(), 20u);
            const Result hashed = hash_walk(slot, var, level, mode, keep);
            EXPECT_TRUE(walked.nodes == hashed.nodes && walked.polys == hashed.polys &&
                        walked.parents == hashed.parents && walked.tries == hashed.tries);
          }
    }
}

// A field that cuts every edge makes far more cut nodes, polygons and corners than the walk's
// first guess of about one per spanning cell, so its lists (and the parent cells kept) grow
// while it walks; they must still be the hash walk's. A growth that fails leaves the lists made
// up to the failing cell: the first of the hash walk's, with counts that match them.
TEST_F(IsoPolys, SerialWalkListsGrowAsTheHashWalksAndAFailedGrowthKeepsWhatWasMade) {
  constexpr float LEVEL = 4.0f;
  auto checker = [](float x, float y, float z) {
    return (static_cast<int>(std::lround(x + y + z)) & 1) ? 8.0f : 0.0f;
  };
  struct Case {
    const char* name;
    int type;
    int n;
  } cases[] = {{"hexa8", Hex08, 5}, {"penta6", Pen06, 4}};  // a tetrahedron's few cuts fit the guess
  int client = 70;
  for (const Case& c : cases) {
    const int slot = make_iso_lattice(++client, c.type, c.n);
    ASSERT_GE(slot, 0);
    const int var = add_node_field(slot, checker);
    ASSERT_GE(var, 0);
    for (int mode = 0; mode <= 1; ++mode)
      for (int keep = 0; keep <= 1; ++keep) {
        SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode) + " keep " + std::to_string(keep));
        free_current_isocell_lists(0);
        t_free(T_NID);
        t_free(T_SHORT1);
        float band = 0, mx = 0;
        int nspan = 0;
        ASSERT_EQ(create_isolists(slot, var, &band, &mx, LEVEL, &nspan, 0), 1);
        const Result hashed = hash_walk(slot, var, LEVEL, mode, keep);
        int failed = 0;
        for (int fail = 0; fail <= 40; ++fail) {
          SCOPED_TRACE("allocation " + std::to_string(fail) + " fails");
          free_all_isosurf_lists();
          t_free(T_NID);
          t_free(T_SHORT1);
          ASSERT_EQ(create_isolists(slot, var, &band, &mx, LEVEL, &nspan, 0), 1);
          N_isotries = 0;
          Cx_err = 0;
          Cx_alloc_fail_after = fail;
          const int done = create_isopolys(mode, keep, slot, var, 0, N_isocells - 1, nspan, LEVEL);
          Cx_alloc_fail_after = 0;
          Cx_err = 0;
          const Result walked = grab(keep);
          if (done == 1) {
            // The first guess is about one of each per spanning cell, four corners each.
            if (fail == 0) {
              EXPECT_TRUE(M_isonodes > nspan + 30 && M_isopolys > nspan + 31 && M_isoconns > 4 * (nspan + 29))
                  << "the lists should have grown: " << M_isonodes << " " << M_isopolys << " " << M_isoconns
                  << " for " << nspan;
            }
            EXPECT_EQ(walked.nodes, hashed.nodes);
            EXPECT_EQ(walked.polys, hashed.polys);
            EXPECT_EQ(walked.parents, hashed.parents);
            EXPECT_EQ(walked.tries, hashed.tries);
            continue;
          }
          ASSERT_EQ(done, -1);
          if (N_isopolys == 0) continue;  // the lists themselves could not be had
          ++failed;
          ASSERT_LE(walked.nodes.size(), hashed.nodes.size());
          ASSERT_LE(walked.polys.size(), hashed.polys.size());
          EXPECT_TRUE(std::equal(walked.polys.begin(), walked.polys.end(), hashed.polys.begin()));
          EXPECT_TRUE(std::equal(walked.parents.begin(), walked.parents.end(), hashed.parents.begin()));
          // A fast walk's nodes keep no polygon: they are the first of the hash walk's as made.
          if (mode != 0) {
            EXPECT_TRUE(std::equal(walked.nodes.begin(), walked.nodes.end(), hashed.nodes.begin()));
          }
          EXPECT_EQ(Isopolys[N_isopolys + 1].first, N_isoconns);
          for (int k = 0; k < N_isoconns; ++k) ASSERT_TRUE(Isoconns[k] >= 1 && Isoconns[k] <= N_isonodes) << k;
        }
        EXPECT_GT(failed, 0) << "some growth inside the walk should have failed";
      }
  }
}

TEST_F(IsoPolys, ListsGrowFreeAndStartAfresh) {
  ASSERT_EQ(alloc_isonode_list(10), 1);
  EXPECT_EQ(M_isonodes, 11);
  ASSERT_EQ(alloc_isonode_list(5), 1);
  EXPECT_EQ(M_isonodes, 11) << "a smaller ask changes nothing";
  ASSERT_EQ(init_isopoly_list(10), 1);
  EXPECT_EQ(M_isopolys, 12);
  Isopolys[3].next = 7;
  ASSERT_EQ(init_isopoly_list(4), 1);
  EXPECT_EQ(Isopolys[3].next, 0) << "next fields are cleared without growth";
  ASSERT_EQ(init_isopoly_list(11), 1);
  EXPECT_EQ(M_isopolys, 13) << "grows when fewer than n + 2 records are held";
  // A failed growth keeps the old array and counts.
  int* before = reinterpret_cast<int*>(Isonodes);
  Cx_alloc_fail_after = 1;
  EXPECT_EQ(alloc_isonode_list(1000), -1);
  EXPECT_EQ(reinterpret_cast<int*>(Isonodes), before);
  EXPECT_EQ(M_isonodes, 11);
  Cx_err = 0;
  EXPECT_EQ(init_isoconn_list(-5), -1) << "a negative size is refused";
  Cx_err = 0;
  free_all_isosurf_lists();
  EXPECT_EQ(Isonodes, nullptr);
  EXPECT_EQ(M_isonodes + M_isopolys + M_isoconns + Isonode_hash.nalloc + Isonode_hash.nheads + M_isocells, 0);
  ASSERT_EQ(alloc_isonode_list(3), 1);
  EXPECT_EQ(M_isonodes, 4);
}

}  // namespace
