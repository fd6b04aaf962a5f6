// Structured blocks and cells against independent ijk arithmetic and brute-force checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <set>
#include <vector>

#include "model/structured.h"
#include "reading/casefile.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "support/partfixture.h"

using corvexa_test::add_block_part;

namespace {

// Every test starts and ends with an empty part store and Block_Partial_Cells at 0, so slots and
// cell cases never depend on which test ran before. Data_format, All_Local and the block dimension
// pointers are not covered here: a test that changes them has to put them back itself.
class Blocks : public ::testing::Test {
 protected:
  void SetUp() override {
    corvexa_test::reset_part_store();
    Block_Partial_Cells = 0;
  }
  void TearDown() override {
    Block_Partial_Cells = 0;
    corvexa_test::reset_part_store();
  }
};

// Local corner order of a hexa cell as (di, dj, dk).
constexpr int HEXA_LOCAL[8][3] = {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};

// Reference list of the planes a range keeps. The loop stops short of max and max is then appended
// once, so 0 to 9 by 3 gives 0 3 6 9, while 0 to 10 by 3 gives 0 3 6 9 10 with a shorter last
// interval. A range with min equal to max yields one plane.
std::vector<int> planes_of(int min, int max, int step) {
  std::vector<int> v;
  if (step < 1) step = 1;
  for (int x = min; x < max; x += step) v.push_back(x);
  v.push_back(max);
  return v;
}

}  // namespace

TEST_F(Blocks, PlanesOfARange) {
  struct Case {
    int min, max, step;
    std::vector<int> planes;
  } cases[] = {
      {0, 10, 3, {0, 3, 6, 9, 10}}, {0, 9, 3, {0, 3, 6, 9}}, {4, 4, 1, {4}},
      {2, 7, 1, {2, 3, 4, 5, 6, 7}}, {0, 5, 0, {0, 1, 2, 3, 4, 5}},  // a step below 1 counts as 1
      {0, 5, -3, {0, 1, 2, 3, 4, 5}}, {1, 3, 10, {1, 3}},
  };
  for (const Case& c : cases) {
    // Only direction 0 varies. The other two stay at two planes each, so even the 4..4 case still
    // makes a block that spans something.
    int range[3][3] = {{c.min, c.max, c.step}, {0, 1, 1}, {0, 1, 1}};
    corvexa_test::reset_part_store();
    int slot = add_block_part(1, range, 1);
    ASSERT_GE(slot, 0);
    const IJK_RANGE& r = Parts[slot]->ijk[0];
    ASSERT_EQ(r.count, static_cast<int>(c.planes.size())) << c.min << ".." << c.max << " by " << c.step;
    EXPECT_EQ(std::vector<int>(r.grid, r.grid + r.count), c.planes);
    // rgrid is the inverse of grid: block index to plane position, or -1 where the stride skips
    // the index. For 0 to 10 by 3, rgrid[9] is 3, rgrid[10] is 4 and rgrid[4] is -1.
    for (int b = 0; b <= r.max; ++b) {
      auto it = std::find(c.planes.begin(), c.planes.end(), b);
      EXPECT_EQ(r.rgrid[b], it == c.planes.end() ? -1 : static_cast<int>(it - c.planes.begin()));
    }
    EXPECT_EQ(ijk_plane_count(c.min, c.max, c.step), r.count);
  }
  // A range below the block start is clamped.
  corvexa_test::reset_part_store();
  // Direction 0 starts below the block and must come back with min 0. Direction 2 has its max
  // below its min and must collapse to the single plane 5 rather than to an empty range.
  int range[3][3] = {{-3, 2, 1}, {0, 0, 1}, {5, 1, 1}};
  int slot = add_block_part(1, range, 1);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(Parts[slot]->ijk[0].min, 0);
  EXPECT_EQ(Parts[slot]->ijk[2].min, 5);
  EXPECT_EQ(Parts[slot]->ijk[2].count, 1);
}

TEST_F(Blocks, NodeAndIjkRoundTripOnStridedBlocks) {
  // The ranges mix strides that miss max, strides that hit it, starts above 0 and single-plane
  // directions. The first has 5 x 4 x 4 planes, so 80 nodes; the second 5 x 1 x 3; the third 1 x 3
  // x 3.
  const int ranges[][3][3] = {
      {{0, 10, 3}, {2, 7, 2}, {1, 4, 1}},
      {{0, 4, 1}, {0, 0, 1}, {3, 11, 4}},
      {{5, 5, 1}, {0, 6, 5}, {0, 2, 1}},
  };
  for (const auto& range : ranges) {
    corvexa_test::reset_part_store();
    int slot = add_block_part(1, range, 1);
    ASSERT_GE(slot, 0);
    PART* p = Parts[slot];
    std::vector<int> pi = planes_of(range[0][0], range[0][1], range[0][2]);
    std::vector<int> pj = planes_of(range[1][0], range[1][1], range[1][2]);
    std::vector<int> pk = planes_of(range[2][0], range[2][1], range[2][2]);
    ASSERT_EQ(p->nnode, static_cast<int>(pi.size() * pj.size() * pk.size()));
    std::set<int> seen;
    for (size_t c = 0; c < pk.size(); ++c)
      for (size_t b = 0; b < pj.size(); ++b)
        for (size_t a = 0; a < pi.size(); ++a) {
          // Planes are kept zero-based but the ijk calls take and return one-based block indices,
          // hence the + 1 on each.
          int node = ijk_to_part_node(slot, pi[a] + 1, pj[b] + 1, pk[c] + 1);
          // Nodes count from 1 with i fastest, by plane position and not by block index. In the
          // first range, positions a=1, b=2, c=1 are block indices (4, 7, 3) and give 1 + 1 + 2*5
          // + 1*20 = 32.
          EXPECT_EQ(node, static_cast<int>(1 + a + b * pi.size() + c * pi.size() * pj.size()));
          int i, j, k;
          ASSERT_EQ(part_node_to_ijk(slot, node, &i, &j, &k), 1);
          EXPECT_EQ(i, pi[a] + 1);
          EXPECT_EQ(j, pj[b] + 1);
          EXPECT_EQ(k, pk[c] + 1);
          seen.insert(node);
        }
    EXPECT_EQ(static_cast<int>(seen.size()), p->nnode);
    int i, j, k;
    // Valid node numbers run from 1 to nnode. Just outside either end the call answers -1, and for
    // node 0 the test also pins that i is overwritten with -1 and not left as it was.
    EXPECT_EQ(part_node_to_ijk(slot, 0, &i, &j, &k), -1);
    EXPECT_EQ(i, -1);
    EXPECT_EQ(part_node_to_ijk(slot, p->nnode + 1, &i, &j, &k), -1);
    // Block indices off the stride or outside the range name no node.
    if (range[0][2] > 1) {
      // One-based min + 2 is plane min + 1, which a stride above 1 skips: with 0 to 10 by 3 it is
      // plane 1. With stride 1 that plane may exist, so the check is guarded.
      EXPECT_EQ(ijk_to_part_node(slot, range[0][0] + 2, pj[0] + 1, pk[0] + 1), -1);
    }
    EXPECT_EQ(ijk_to_part_node(slot, range[0][1] + 2, pj[0] + 1, pk[0] + 1), -1);
    EXPECT_EQ(ijk_to_part_node(slot, 0, pj[0] + 1, pk[0] + 1), -1);
    // The extremes of a 32-bit index name no node either (a probe may send them).
    for (int far : {INT_MIN, INT_MAX}) {
      // The bounds have to be tested before the index is made zero-based, since INT_MIN - 1
      // overflows a signed int. Each direction is tried alone with valid indices in the other two.
      EXPECT_EQ(ijk_to_part_node(slot, far, pj[0] + 1, pk[0] + 1), -1);
      EXPECT_EQ(ijk_to_part_node(slot, pi[0] + 1, far, pk[0] + 1), -1);
      EXPECT_EQ(ijk_to_part_node(slot, pi[0] + 1, pj[0] + 1, far), -1);
    }
  }
}

TEST_F(Blocks, CellNodesAgreeWithIjkReference) {
  int range[3][3] = {{0, 8, 2}, {1, 4, 1}, {0, 6, 3}};  // 5 x 4 x 3 planes
  int slot = add_block_part(1, range, 1);
  ASSERT_GE(slot, 0);
  PART* p = Parts[slot];
  int ni = p->ijk[0].count, nj = p->ijk[1].count, nk = p->ijk[2].count;
  ASSERT_EQ(p->cell_type, Hex08);
  ASSERT_EQ(p->ncells, (ni - 1) * (nj - 1) * (nk - 1));
  // Takes zero-based plane positions, so the strides of the range drop out of the arithmetic.
  auto node = [&](int i, int j, int k) { return 1 + i + j * ni + k * ni * nj; };
  for (int c = 0; c < p->ncells; ++c) {
    // Cells count from 0 with i fastest over one fewer cell than planes in each direction, here 4
    // x 3 x 2. Cell 17 is i=1, j=1, k=1, and its first local corner, one plane up in k, is node 1
    // + 1 + 5 + 40 = 47.
    int i = c % (ni - 1), j = (c / (ni - 1)) % (nj - 1), k = c / ((ni - 1) * (nj - 1));
    int nodes[8];
    ASSERT_EQ(structured_cell_nodes(slot, Hex08, c, nodes, 0), 1);
    for (int m = 0; m < 8; ++m)
      EXPECT_EQ(nodes[m], node(i + HEXA_LOCAL[m][0], j + HEXA_LOCAL[m][1], k + HEXA_LOCAL[m][2])) << "cell " << c;
  }
  int nodes[8];
  EXPECT_EQ(structured_cell_nodes(slot, Hex08, p->ncells, nodes, 0), -1);
  // Surfaces: cells of the two spanning directions.
  const int surfaces[][3][3] = {{{0, 4, 1}, {2, 2, 1}, {0, 3, 1}}, {{3, 3, 1}, {0, 4, 2}, {0, 3, 1}}};
  for (const auto& sr : surfaces) {
    corvexa_test::reset_part_store();
    slot = add_block_part(2, sr, 1);
    ASSERT_GE(slot, 0);
    p = Parts[slot];
    ASSERT_EQ(p->cell_type, Qua04);
    // d2_dirs names the two spanning directions, the first varying fastest. On the first surface
    // (5 x 4 nodes) cell 5 is a=1, b=1 and has the nodes 7, 12, 13, 8.
    int da = p->d2_dirs[0], db = p->d2_dirs[1];
    int na = p->ijk[da].count, nb = p->ijk[db].count;
    ASSERT_EQ(p->ncells, (na - 1) * (nb - 1));
    const int QUAD_LOCAL[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int c = 0; c < p->ncells; ++c) {
      int a = c % (na - 1), b = c / (na - 1);
      ASSERT_EQ(structured_cell_nodes(slot, Qua04, c, nodes, 0), 1);
      for (int m = 0; m < 4; ++m) EXPECT_EQ(nodes[m], 1 + (a + QUAD_LOCAL[m][0]) + (b + QUAD_LOCAL[m][1]) * na);
    }
  }
  // A single node in every direction spans nothing.
  corvexa_test::reset_part_store();
  int point[3][3] = {{2, 2, 1}, {2, 2, 1}, {2, 2, 1}};
  slot = add_block_part(3, point, 1);
  int type, n, shown;
  EXPECT_EQ(structured_cell_info(slot, &type, &n, &shown, 0, 0), -1);
  EXPECT_EQ(n, 0);
}

TEST_F(Blocks, ExhaustiveCornerClassesGiveSoundPieces) {
  const int classes_of[3] = {0, 1, 3};
  struct Setting {
    int format;
    int partial;
  } settings[] = {{0, 0}, {4, 0}, {1, 1}};
  for (const Setting& s : settings) {
    Data_format = s.format;
    Block_Partial_Cells = s.partial;
    std::map<int, int> case_seen;
    // 6561 is 3 to the 8th: the base-3 digits of code3 pick one of the three classes for each
    // corner, lowest digit first. Code 5 has digits 2, 1, 0..., so corner classes 3, 1 and then
    // six zeros.
    for (int code3 = 0; code3 < 6561; ++code3) {
      int cls[8];
      for (int m = 0, x = code3; m < 8; ++m, x /= 3) cls[m] = classes_of[x % 3];
      DEGEN_CODE code = type_structured_cell_3D(cls);
      int cas = degen_case(code);
      ASSERT_LE(cas, 6);
      ++case_seen[cas];
      int z = 0;
      for (int c : cls) z += c == 0;
      if (z == 0) {
        EXPECT_EQ(cas, 1);
      }
      for (int mode = 0; mode < 2; ++mode) {
        int local[8];
        // A result other than 1 means that the cell has no piece in this mode, so there is nothing
        // to check.
        if (degen_code_node_map(code, local, mode) != 1) continue;
        std::set<int> used;
        for (int m = 0; m < 8; ++m) {
          ASSERT_GE(local[m], 0);
          ASSERT_LE(local[m], 7);
          used.insert(local[m]);
        }
        if (mode == 0) {
          for (int l : used) {
            int corner = Local_to_corner[l];
            // Corner numbers carry i in their lowest bit, then j, then k, while the class array is
            // indexed 4i + 2j + k. The bits must be reversed: corner 6 (j and k set) is class
            // index 3. Only mode 0 is held to this rule, as the piece of the other mode may
            // contain the blanked corner.
            int idx = 4 * (corner & 1) + 2 * ((corner >> 1) & 1) + ((corner >> 2) & 1);
            EXPECT_NE(cls[idx], 0) << "in-mode piece of case " << cas << " holds a blanked corner (format "
                                   << s.format << ", classes " << code3 << ")";
          }
        }
        // The faces of the piece close up: every directed edge is met once each way.
        int nf = get_number_degen_faces(code, mode);
        // With the identity as node list, the faces come back as local corner positions, which can
        // index HEXA_LOCAL directly for the volume.
        int ids[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        std::map<std::pair<int, int>, int> edges;
        double volume6 = 0;  // six times the enclosed volume, from the faces
        for (int f = 0; f < nf; ++f) {
          int fn[4];
          int n = get_degen_face_nodes(f, ids, code, mode, fn);
          ASSERT_GE(n, 3) << "case " << cas << " face " << f;
          for (int k = 0; k < n; ++k) ++edges[{fn[k], fn[(k + 1) % n]}];
          // Each face is split into a fan of triangles from its first node, and the triple
          // products a . (b x c) are summed. Over a closed surface that is six times the volume, 6
          // for a whole unit cell. A face turned the wrong way would lower the sum.
          for (int k = 1; k + 1 < n; ++k) {
            const int* a = HEXA_LOCAL[fn[0]];
            const int* b = HEXA_LOCAL[fn[k]];
            const int* c = HEXA_LOCAL[fn[k + 1]];
            volume6 += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                       a[2] * (b[0] * c[1] - b[1] * c[0]);
          }
        }
        // Faces turn counter-clockwise seen from outside: the enclosed volume comes out positive.
        EXPECT_GT(volume6, 0.0) << "case " << cas << " mode " << mode;
        for (const auto& e : edges) {
          EXPECT_EQ(e.second, 1) << "case " << cas << " mode " << mode;
          EXPECT_EQ(edges.count({e.first.second, e.first.first}), 1u) << "case " << cas << " mode " << mode;
        }
      }
    }
    // Guards against a classifier that passes by never producing a case. Cases 0 to 5 must all
    // turn up for formats 0 and 4; case 6 is allowed above but not demanded here.
    if (s.format != 1) {
      for (int c = 0; c <= 5; ++c) EXPECT_GT(case_seen[c], 0) << "case " << c << " format " << s.format;
    }
  }
  Data_format = 0;
}

TEST_F(Blocks, CellCasesOfTheEdgeList) {
  // Takes the classes by corner number (i in the lowest bit) and reorders them to the 4i + 2j + k
  // index that type_structured_cell_3D reads. Corner 4, set in k only, lands at index 1.
  auto hexa = [](std::array<int, 8> by_corner) {
    int cls[8];
    for (int c = 0; c < 8; ++c) cls[4 * (c & 1) + 2 * ((c >> 1) & 1) + ((c >> 2) & 1)] = by_corner[c];
    return type_structured_cell_3D(cls);
  };
  EXPECT_EQ(degen_case(hexa({3, 3, 3, 3, 3, 3, 3, 3})), 1);
  DEGEN_CODE one = hexa({1, 1, 1, 1, 0, 1, 1, 1});
  EXPECT_EQ(degen_case(one), 3);
  EXPECT_EQ(degen_corner(one), 4);
  int local[8];
  ASSERT_EQ(degen_code_node_map(one, local, 0), 1);
  // Blanked corner 4 is local position 0. The piece keeps eight positions and repeats local 1
  // there, so code that expects a full hexa node list can still read it.
  EXPECT_EQ(std::vector<int>(local, local + 8), (std::vector<int>{1, 1, 2, 3, 4, 5, 6, 7}));
  // Corners 0 and 1 (an i edge) blanked; the opposite edge is corners 6 and 7.
  EXPECT_EQ(degen_case(hexa({0, 0, 1, 1, 1, 1, 3, 3})), 0);
  // The only change from the cell above is corner 6, now class 1. One such end on the opposite
  // edge is enough to turn case 0 into case 5, and the axis reported for a blanked i edge is 1.
  DEGEN_CODE prism = hexa({0, 0, 1, 1, 1, 1, 1, 3});
  EXPECT_EQ(degen_case(prism), 5);
  EXPECT_EQ(degen_axis(prism), 1);
  Data_format = 1;
  // In format 1 a single blanked corner hides the whole cell. Setting Block_Partial_Cells brings
  // back the same case 3 that the other format gave for these classes.
  EXPECT_EQ(degen_case(hexa({1, 1, 1, 1, 0, 1, 1, 1})), 0);
  Block_Partial_Cells = 1;
  EXPECT_EQ(degen_case(hexa({1, 1, 1, 1, 0, 1, 1, 1})), 3);
  Data_format = 4;
  // Corner 0 blanked, face diagonals 3, 5, 6 other, opposite 7 in.
  DEGEN_CODE e = hexa({0, 1, 1, 3, 1, 3, 3, 1});
  EXPECT_EQ(degen_case(e), 2);
  // What degen_corner names depends on the case: the blanked corner for case 3 (4 above), but for
  // case 2 the corner opposite to it, 7 while 0 is blanked.
  EXPECT_EQ(degen_corner(e), 7);
  Data_format = 0;
  // Quad with corner (1,1) blanked: classes by 2da + db.
  int q[4] = {1, 1, 1, 0};
  DEGEN_CODE tri = type_structured_cell_2D(q);
  EXPECT_EQ(degen_case(tri), 7);
  EXPECT_EQ(degen_corner(tri), 0);
  ASSERT_EQ(degen_code_node_map(tri, local, 0), 1);
  // The blanked corner (1,1) is local 2. Mode 0 keeps 0, 1, 3 and repeats 3 to fill the fourth
  // position; mode 1 gets the other half 3, 1, 2. Both share the diagonal from 1 to 3.
  EXPECT_EQ(std::vector<int>(local, local + 4), (std::vector<int>{0, 1, 3, 3}));
  ASSERT_EQ(degen_code_node_map(tri, local, 1), 1);
  EXPECT_EQ(std::vector<int>(local, local + 4), (std::vector<int>{3, 1, 2, 3}));
  int bar[2] = {1, 0};
  EXPECT_EQ(degen_case(type_structured_cell_1D(bar)), 10);
}

TEST_F(Blocks, QuadTriangleEdgesNeverUseTheBlankedCorner) {
  for (int blanked = 0; blanked < 4; ++blanked) {
    int q[4] = {1, 1, 1, 1};
    q[blanked] = 0;
    DEGEN_CODE code = type_structured_cell_2D(q);
    ASSERT_EQ(degen_case(code), 7);
    int da = blanked >> 1, db = blanked & 1;
    // Turns the class index 2da + db into the position in quad node order, which goes round the
    // cell: indices 0, 1, 2, 3 are local 0, 1, 3, 2.
    int blanked_local = da == 0 ? (db == 0 ? 0 : 1) : (db == 0 ? 3 : 2);
    int ids[4] = {0, 1, 2, 3};
    ASSERT_EQ(get_number_degen_faces(code, 0), 3);
    for (int f = 0; f < 3; ++f) {
      int fn[4];
      ASSERT_EQ(get_degen_face_nodes(f, ids, code, 0, fn), 2);
      EXPECT_NE(fn[0], blanked_local);
      EXPECT_NE(fn[1], blanked_local);
    }
    int corners[4];
    // Returns the number of distinct corners, so just the first three entries are compared
    // although the array has room for a whole quad.
    ASSERT_EQ(get_degen_quad_nodes(ids, code, 0, corners), 3);
    for (int k = 0; k < 3; ++k) EXPECT_NE(corners[k], blanked_local);
  }
}

TEST_F(Blocks, NeighboursAgreeWithSharedFaces) {
  int range[3][3] = {{0, 3, 1}, {0, 2, 1}, {0, 4, 2}};  // 4 x 3 x 3 planes
  int slot = add_block_part(1, range, 1);
  ASSERT_GE(slot, 0);
  PART* p = Parts[slot];
  int n = p->ncells;
  std::vector<std::set<int>> cells(static_cast<size_t>(n));
  for (int c = 0; c < n; ++c) {
    int nodes[8];
    ASSERT_EQ(structured_cell_nodes(slot, Hex08, c, nodes, 0), 1);
    cells[static_cast<size_t>(c)] = std::set<int>(nodes, nodes + 8);
  }
  auto shared = [&](int a, int b) {
    int s = 0;
    for (int x : cells[static_cast<size_t>(a)]) s += cells[static_cast<size_t>(b)].count(x);
    return s;
  };
  for (int c = 0; c < n; ++c) {
    // Brute-force reference: two hexa cells are face neighbours exactly when they share four
    // nodes. Touching along an edge shares two, at a corner one.
    std::set<int> brute;
    for (int d = 0; d < n; ++d)
      if (d != c && shared(c, d) == 4) brute.insert(d);
    int nb[6];
    structured_element_neighbors(slot, c, nb, 0);
    std::set<int> got;
    for (int x : nb)
      if (x >= 0) got.insert(x);
    EXPECT_EQ(got, brute) << "cell " << c;
    // Each side's neighbour holds that side's four nodes.
    int nodes[8];
    structured_cell_nodes(slot, Hex08, c, nodes, 0);
    // Sides in the numbering of neighbor_out_face: low i, high j, high i, low j, low k, high k.
    // This differs from the order in which structured_element_neighbors fills its array, so the
    // two cannot be compared by index.
    const int SIDE_LOCAL[6][4] = {{0, 1, 4, 5}, {1, 2, 5, 6}, {2, 3, 6, 7}, {3, 0, 7, 4}, {4, 5, 6, 7}, {0, 1, 2, 3}};
    for (int side = 0; side < 6; ++side) {
      int other = neighbor_out_face(slot, Hex08, c, side, 0);
      if (other < 0) continue;
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(cells[static_cast<size_t>(other)].count(nodes[SIDE_LOCAL[side][k]]), 1u) << "cell " << c << " side " << side;
      EXPECT_TRUE(brute.count(other));
    }
  }
  // The 2 x 2 x 2 cell block of the edge list.
  corvexa_test::reset_part_store();
  int cube[3][3] = {{0, 2, 1}, {0, 2, 1}, {0, 2, 1}};
  slot = add_block_part(1, cube, 1);
  int nb[6];
  structured_element_neighbors(slot, 0, nb, 0);
  // Entries come in low, high pairs for i, j and k, with -1 at the block boundary. Cell 0 has no
  // low neighbours; its high ones are 1, 2 and 4 cells further on.
  EXPECT_EQ(std::vector<int>(nb, nb + 6), (std::vector<int>{-1, 1, -1, 2, -1, 4}));
  // Bars: the next cell, the previous one for the last cell.
  corvexa_test::reset_part_store();
  int line[3][3] = {{0, 0, 1}, {0, 3, 1}, {0, 0, 1}};
  slot = add_block_part(1, line, 1);
  ASSERT_EQ(Parts[slot]->cell_type, Bar02);
  EXPECT_EQ(neighbor_out_face(slot, Bar02, 0, 0, 0), 1);
  EXPECT_EQ(neighbor_out_face(slot, Bar02, 2, 0, 0), 1);
}

TEST_F(Blocks, IblankSelectionShowsAndHidesCells) {
  int range[3][3] = {{0, 3, 1}, {0, 3, 1}, {0, 0, 1}};  // 4 x 4 surface, 9 quads
  int slot = add_block_part(1, range, 2);
  ASSERT_GE(slot, 0);
  PART* p = Parts[slot];
  // Blank the node at block (1,1): the four cells around it lose a corner.
  p->iblank[ijk_to_part_node(slot, 2, 2, 1)].value = 0;
  // The blanked node touches cells 0, 1, 3 and 4. Selection 2 shows all nine cells, selection 1
  // the five whole ones plus the kept halves of the four, and selection 0 only the halves on the
  // blanked side.
  struct Case {
    int sel, shown;
  } cases[] = {{2, 9}, {1, 5 + 4}, {0, 4}};
  for (const Case& c : cases) {
    p->iblank_sel = c.sel;
    // The words and nshown reflect the selection at the time of this call, so it has to follow
    // every change of iblank_sel or iblank.
    ASSERT_EQ(set_struct_cell_words(slot), 1);
    EXPECT_EQ(p->nshown, c.shown) << "selection " << c.sel;
  }
  // In mode the four partial cells draw triangles without the blanked node.
  p->iblank_sel = 1;
  set_struct_cell_words(slot);
  int blanked = ijk_to_part_node(slot, 2, 2, 1);
  int partial = 0;
  for (int c = 0; c < p->ncells; ++c) {
    int nodes[4];
    if (structured_cell_nodes(slot, Qua04, c, nodes, 0) != 1) continue;
    for (int m = 0; m < 4; ++m) EXPECT_NE(nodes[m], blanked);
    if (cell_state(p->iblank, c) == CELL_PARTIAL) ++partial;
  }
  EXPECT_EQ(partial, 4);
  EXPECT_EQ(accept_iblanked_node(slot, blanked), 0);
  p->iblank_sel = 0;
  EXPECT_EQ(accept_iblanked_node(slot, blanked), 1);
  // Node 1 is a corner of partial cell 0 but is not blanked itself, so selection 0 refuses it.
  EXPECT_EQ(accept_iblanked_node(slot, 1), 0);
}

TEST_F(Blocks, UnstructuringKeepsTheShownCellsInOrder) {
  int range[3][3] = {{0, 2, 1}, {0, 2, 1}, {0, 0, 1}};
  int slot = add_block_part(1, range, 2);
  PART* p = Parts[slot];
  p->iblank[1].value = 0;  // corner of cell 0 only
  p->iblank_sel = 1;
  set_struct_cell_words(slot);
  // The shown count and node rows are taken before the conversion, because unstructure_part clears
  // the structured state that structured_cell_nodes works from.
  int expect_rows = p->nshown;
  std::vector<std::vector<int>> rows;
  for (int c = 0; c < p->ncells; ++c) {
    int nodes[4];
    if (structured_cell_nodes(slot, Qua04, c, nodes, 0) == 1) rows.emplace_back(nodes, nodes + 4);
  }
  ASSERT_EQ(unstructure_part(slot), 1);
  EXPECT_EQ(p->structure, 0);
  EXPECT_EQ(p->iblank, nullptr);
  // The cut cell stays in the quad table as a row with a repeated node; it does not move to a
  // triangle type.
  ASSERT_EQ(p->ne[Qua04], expect_rows);
  for (int r = 0; r < expect_rows; ++r)
    EXPECT_EQ(std::vector<int>(p->ele_con[Qua04][r], p->ele_con[Qua04][r] + 4), rows[static_cast<size_t>(r)]);
  // The part is no longer structured, so a second conversion is refused.
  EXPECT_EQ(unstructure_part(slot), -1);
}

TEST_F(Blocks, NodeMapNeed) {
  // Starting at 0 with stride 1 everywhere, the part numbers its nodes just as the block does and
  // needs no map. The strided block below skips i planes 1 and 3, so its numbers differ, and
  // check_node_map answers -1 until a map is in place.
  int whole[3][3] = {{0, 4, 1}, {0, 3, 1}, {0, 2, 1}};
  int slot = add_block_part(1, whole, 1);
  EXPECT_EQ(need_struct_node_map(slot), 0);
  EXPECT_EQ(check_node_map(slot), 0);
  corvexa_test::reset_part_store();
  int strided[3][3] = {{0, 4, 2}, {0, 3, 1}, {0, 2, 1}};
  slot = add_block_part(1, strided, 1);
  EXPECT_EQ(need_struct_node_map(slot), 1);
  EXPECT_EQ(check_node_map(slot), -1);
  // One entry more than there are nodes, because the map is indexed by node numbers that start at
  // 1.
  ASSERT_EQ(inpart_alloc(slot, FNODE_MAP, 0, Parts[slot]->nnode + 1, 0, 1), 1);
  Parts[slot]->node_map_flag = 1;
  EXPECT_EQ(check_node_map(slot), 1);
}

// Parts carry their own coordinates only in a Vesk case: a flag left by an earlier Vesk case
// does not excuse a part of another format from its node map.
TEST_F(Blocks, UnstructuredPartsNeedTheirMapOutsideAVeskCase) {
  // The fixture does not reset these two globals, so they are saved here and restored at the end.
  const int keep_format = Data_format, keep_local = All_Local;
  const int slot = corvexa_test::add_test_part(1, 3);
  ASSERT_GE(slot, 0);
  All_Local = 1;
  Data_format = DF_CASE;
  EXPECT_EQ(check_node_map(slot), 0);
  for (int format : {DF_OWN5, DF_FIDAP, DF_N3S}) {
    Data_format = format;
    EXPECT_EQ(check_node_map(slot), -1) << format;
  }
  ASSERT_EQ(inpart_alloc(slot, FNODE_MAP, 0, Parts[slot]->nnode + 1, 0, 1), 1);
  Parts[slot]->node_map_flag = 1;
  EXPECT_EQ(check_node_map(slot), 1);
  Data_format = keep_format;
  All_Local = keep_local;
}

TEST_F(Blocks, HiddenCellsAndSubRangeCellValues) {
  int range[3][3] = {{0, 4, 2}, {0, 2, 1}, {0, 1, 1}};  // planes i 0 2 4, j 0 1 2, k 0 1 of a 5 x 3 x 2 block
  int slot = add_block_part(1, range, 2);
  ASSERT_GE(slot, 0);
  PART* p = Parts[slot];
  // Cell 0 loses a corner; in the in region it is hidden whole (case 0) while others show.
  p->iblank[1].value = 0;
  // Nodes 1, 2, 4 and 5 together are the low-k face of cell 0. Cell 3 touches only node 5 of them,
  // so it remains partly shown and still fills eight positions.
  p->iblank[2].value = 0;
  p->iblank[4].value = 0;
  p->iblank[5].value = 0;
  p->iblank_sel = 1;
  set_struct_cell_words(slot);
  int buffer[8], count = 0, *nodes = nullptr;
  EXPECT_EQ(get_element_nodes(slot, Hex08, 0, buffer, &count, &nodes), -1);
  EXPECT_EQ(get_element_nodes(slot, Hex08, 3, buffer, &count, &nodes), 1);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(nodes, buffer);
  // Per-cell values of the file block averaged over the block cells a part cell covers.
  Data_format = 1;
  Num_blocks = 1;
  int di = 5, dj = 3, dk = 2;
  // These globals point at locals of this test and must be cleared before it returns, or they
  // would dangle.
  Idim = &di, Jdim = &dj, Kdim = &dk;
  p->file_seq_num = 1;
  p->iblank_sel = 2;
  set_struct_cell_words(slot);
  ASSERT_EQ(inpart_alloc(slot, FNODE_MAP, 0, p->nnode + 1, 0, 1), 1);
  for (int n = 1; n <= p->nnode; ++n) {
    int i, j, k;
    part_node_to_ijk(slot, n, &i, &j, &k);
    // Block node number, from 1 with i fastest over the full 5 x 3 x 2 block. Part node 5 sits at
    // block (3, 2, 1) and maps to 3 + 5 = 8.
    p->fnode_map[n] = i + (j - 1) * di + (k - 1) * di * dj;
  }
  p->node_map_flag = 1;
  float values[1 + 8];
  for (int c = 0; c <= 8; ++c) values[c] = static_cast<float>(c);
  // Stride 2 in i makes each part cell cover two block cells. The block has 4 x 2 x 1 cells
  // numbered from 1, so part cell 0 averages values 1 and 2.
  EXPECT_FLOAT_EQ(fblock_elem_map(p, 0, values), 1.5f);  // block cells 1 and 2
  EXPECT_FLOAT_EQ(fblock_elem_map(p, 3, values), 7.5f);  // block cells 7 and 8
  Idim = Jdim = Kdim = nullptr;
  Num_blocks = 0;
  Data_format = 0;
}

// A stored cell type or cell count that the ranges cannot hold (a part record read back from
// an archive) is answered like a hidden cell, never by corner arithmetic past the block.
TEST_F(Blocks, CellTypeAndCountThatDoNotFitTheRanges) {
  int surface[3][3] = {{0, 0, 1}, {0, 3, 1}, {0, 4, 1}};  // one plane in i: quad cells in j and k
  int s = add_block_part(1, surface, 1);
  ASSERT_GE(s, 0);
  PART* p = Parts[s];
  ASSERT_EQ(p->cell_type, Qua04);
  int nodes[8], classes[8];
  EXPECT_EQ(structured_cell_nodes(s, Qua04, 0, nodes, 0), 1);
  p->cell_type = Hex08;
  EXPECT_EQ(structured_cell_nodes(s, Hex08, 0, nodes, 0), -1);
  // With no second plane in i there are no corners to look up, so the load still succeeds and sets
  // all eight classes to 1.
  EXPECT_EQ(load_cell_ib_3D(s, 0, 0, classes), 1);
  for (int m = 0; m < 8; ++m) EXPECT_EQ(classes[m], 1);
  int buffer[8], count = 0, *list = nullptr;
  EXPECT_EQ(get_element_nodes(s, Hex08, 0, buffer, &count, &list), -1);

  int volume[3][3] = {{0, 2, 1}, {0, 2, 1}, {0, 2, 1}};  // 8 hexa cells, 27 nodes
  int v = add_block_part(2, volume, 1);
  ASSERT_GE(v, 0);
  PART* q = Parts[v];
  // Cells 0 to 7 exist by the ranges. Cell 8 must be refused although it is below the stored
  // count, so the limit has to come from the planes and not from ncells.
  q->ncells = 1000;
  EXPECT_EQ(structured_cell_nodes(v, Hex08, 7, nodes, 0), 1);
  for (int m = 0; m < 8; ++m) EXPECT_LE(nodes[m], q->nnode);
  EXPECT_EQ(structured_cell_nodes(v, Hex08, 8, nodes, 0), -1);
  EXPECT_EQ(structured_cell_nodes(v, Hex08, 999, nodes, 0), -1);
  EXPECT_EQ(structured_cell_nodes(v, Qua04, 0, nodes, 0), -1);
}
