// Coordinate fills from the global node lists, the global extents, element node lists, and the
// word images of the part and ORIG records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <cstring>
#include <vector>

#include "model/part.h"
#include "server/errors.h"
#include "server/tempmem.h"
#include "support/partfixture.h"

namespace {

class PartCoords : public ::testing::Test {
 protected:
  void SetUp() override {
    corvexa_test::reset_part_store();
    slot = corvexa_test::add_test_part(9, 4);
    ASSERT_EQ(slot, 0);
    p = Parts[slot];
    EXmin = EYmin = EZmin = 1e30f;
    EXmax = EYmax = EZmax = -1e30f;
  }
  void TearDown() override { corvexa_test::reset_part_store(); }

  // fnode_map = (-, 10, 3, 7, 1) over a global list of 12 nodes.
  void give_map() {
    ASSERT_EQ(inpart_alloc(slot, FNODE_MAP, 0, 5, 0, 1), 1);
    const int map[5] = {0, 10, 3, 7, 1};
    memcpy(p->fnode_map, map, sizeof map);
    p->node_map_flag = 1;
  }
  static float gx(int k) { return 10.0f + k; }
  static float gy(int k) { return 20.0f + k; }
  static float gz(int k) { return -30.0f - k; }

  int slot = -1;
  PART* p = nullptr;
};

}  // namespace

TEST_F(PartCoords, EveryFillTakesNodeIFromItsMappedGlobalNode) {
  give_map();
  std::vector<float> x(13), y(13), z(13), triples(3 * 13), gcoord(3 * 12);
  for (int k = 0; k <= 12; ++k) {
    x[k] = gx(k), y[k] = gy(k), z[k] = gz(k);
    triples[3 * k] = gx(k), triples[3 * k + 1] = gy(k), triples[3 * k + 2] = gz(k);
    if (k >= 1) gcoord[3 * (k - 1)] = gx(k), gcoord[3 * (k - 1) + 1] = gy(k), gcoord[3 * (k - 1) + 2] = gz(k);
  }
  float* xyz[3] = {x.data(), y.data(), z.data()};
  const int expect[5] = {0, 10, 3, 7, 1};
  enum { COMPONENTS, THREE_ARRAYS, INTERLEAVED, GCOORD };
  for (int variant : {COMPONENTS, THREE_ARRAYS, INTERLEAVED, GCOORD}) {
    if (p->coords)
      for (int c = 0; c < 3; ++c) memset(p->coords[c], 0, 5 * sizeof(float));
    p->nbord_nodes = 3;
    p->nfeat_nodes = 2;
    switch (variant) {
      case COMPONENTS:
        for (int c = 0; c < 3; ++c) update_coord_component(p, xyz[c], c);
        break;
      case THREE_ARRAYS: update_coord_components(p, xyz); break;
      case INTERLEAVED: update_coord_components_1darray(p, triples.data()); break;
      case GCOORD: update_crd_components_from(p, gcoord.data()); break;
    }
    ASSERT_NE(p->coords, nullptr);
    for (int i = 1; i <= 4; ++i) {
      EXPECT_EQ(p->coords[0][i], gx(expect[i])) << variant << " node " << i;
      EXPECT_EQ(p->coords[1][i], gy(expect[i])) << variant;
      EXPECT_EQ(p->coords[2][i], gz(expect[i])) << variant;
    }
    EXPECT_EQ(p->nbord_nodes, 0) << variant;
    EXPECT_EQ(p->nfeat_nodes, 0) << variant;
  }
  // The per-component and interleaved fills widened the extents over exactly the stored values.
  EXPECT_EQ(EXmin, gx(1));
  EXPECT_EQ(EXmax, gx(10));
  EXPECT_EQ(EZmin, gz(10));
  EXPECT_EQ(EZmax, gz(1));
}

TEST_F(PartCoords, PoolTriplesFillAndAreBoundedByThePool) {
  give_map();
  ASSERT_EQ(temp_alloc(T_GCOORD, 12, 0, 1), 1);
  float* g = static_cast<float*>(ta_pointer(T_GCOORD));
  for (int k = 1; k <= 12; ++k) g[3 * (k - 1)] = gx(k), g[3 * (k - 1) + 1] = gy(k), g[3 * (k - 1) + 2] = gz(k);
  update_crd_components(p);
  ASSERT_NE(p->coords, nullptr);
  EXPECT_EQ(p->coords[0][1], gx(10));
  EXPECT_EQ(p->coords[2][4], gz(1));
  // A map entry past the triples the pool holds stops the fill.
  p->coords[0][1] = -1.0f;
  p->fnode_map[1] = ta_capacity(T_GCOORD) + 1;
  update_crd_components(p);
  EXPECT_EQ(p->coords[0][1], -1.0f);
}

// A map naming consecutive global nodes is filled a run at a time: every node of every run
// length takes its triple's bits (NaN payloads, signed zeros, infinities, subnormals included),
// a run reaching past the pool fills nothing, and a map with one step out of order still fills.
TEST_F(PartCoords, ConsecutiveMapsTakeEveryTripleBitForBit) {
  ASSERT_EQ(temp_alloc(T_GCOORD, 40, 0, 1), 1);
  const int held = ta_capacity(T_GCOORD);  // the pool only grows
  float* g = static_cast<float*>(ta_pointer(T_GCOORD));
  const uint32_t odd[] = {0x7fc01234u, 0x80000000u, 0x00000000u, 0x7f800000u, 0xff800000u, 0x00000001u, 0xffbfffffu};
  for (int k = 0; k < 3 * held; ++k) {
    uint32_t w = 0x3f800000u + 977u * static_cast<uint32_t>(k);
    if (k % 5 == 0) w = odd[(k / 5) % 7];
    memcpy(&g[k], &w, 4);
  }
  auto bits = [](float v) {
    uint32_t w;
    memcpy(&w, &v, 4);
    return w;
  };
  for (int n : {1, 3, 4, 5, 7, 8, 13}) {
    for (int first : {1, 6, held - n + 1, held - n + 2}) {
      SCOPED_TRACE(testing::Message() << n << " nodes from " << first);
      corvexa_test::reset_part_store();
      slot = corvexa_test::add_test_part(9, n);
      p = Parts[slot];
      ASSERT_EQ(inpart_alloc(slot, FNODE_MAP, 0, n + 1, 0, 1), 1);
      for (int i = 1; i <= n; ++i) p->fnode_map[i] = first + i - 1;
      if (n >= 3) std::swap(p->fnode_map[2], p->fnode_map[3]);  // not one run
      ASSERT_EQ(inpart_alloc(slot, PCOORD, 0, 3, n + 1, 1), 1);
      for (int c = 0; c < 3; ++c)
        for (int i = 1; i <= n; ++i) p->coords[c][i] = -7.0f;
      update_crd_components(p);
      const bool fits = first + n - 1 <= held;
      for (int i = 1; i <= n; ++i)
        for (int c = 0; c < 3; ++c) {
          const float want = fits ? g[3 * (p->fnode_map[i] - 1) + c] : -7.0f;
          ASSERT_EQ(bits(p->coords[c][i]), bits(want)) << "node " << i << " component " << c;
        }
      if (n < 3) continue;
      std::swap(p->fnode_map[2], p->fnode_map[3]);  // one run
      update_crd_components(p);
      for (int i = 1; i <= n; ++i)
        for (int c = 0; c < 3; ++c) {
          const float want = fits ? g[3 * (first + i - 2) + c] : -7.0f;
          ASSERT_EQ(bits(p->coords[c][i]), bits(want)) << "run, node " << i << " component " << c;
        }
    }
  }
}

TEST_F(PartCoords, MissingMapChangesNothing) {
  float values[5] = {0, 1, 2, 3, 4};
  p->nbord_nodes = 7;
  update_coord_component(p, values, 0);
  EXPECT_EQ(p->coords, nullptr);
  EXPECT_EQ(p->nbord_nodes, 7);
  EXPECT_EQ(EXmin, 1e30f);
  // Map entries outside the global list stop the fill before anything is written.
  give_map();
  p->fnode_map[2] = -4;
  float* xyz[3] = {values, values, values};
  update_coord_components(p, xyz);
  EXPECT_EQ(p->coords, nullptr);
}

TEST_F(PartCoords, NanReplacesEveryBoundItMeets) {
  give_map();
  std::vector<float> x(13, 1.0f);
  x[3] = NAN;
  update_coord_component(p, x.data(), 0);
  // Node 2 (global 3) was NaN: after it the bounds compare with nothing, so node 3's 1.0 replaces them.
  EXPECT_EQ(EXmin, 1.0f);
  EXPECT_EQ(EXmax, 1.0f);
  x.assign(13, 2.0f);
  x[1] = NAN;  // node 4, the last one filled
  update_coord_component(p, x.data(), 0);
  EXPECT_TRUE(std::isnan(EXmin));
  EXPECT_TRUE(std::isnan(EXmax));
}

TEST_F(PartCoords, GrownNodeCountIsAlwaysCheckedAgainstCapacity) {
  give_map();
  std::vector<float> x(13, 5.0f);
  update_coord_component(p, x.data(), 0);
  float** first = p->coords;
  EXPECT_EQ(Palloc[slot]->coords, 5);
  // Same node count, geometry constant: the arrays are reused as they are.
  update_coord_component(p, x.data(), 1);
  EXPECT_EQ(p->coords, first);
  // The part grew while the geometry counts as constant: the arrays must grow anyway.
  ASSERT_EQ(inpart_alloc(slot, FNODE_MAP, 0, 9, 0, 0), 1);
  for (int i = 5; i <= 8; ++i) p->fnode_map[i] = i;
  p->nnode = 8;
  update_coord_component(p, x.data(), 2);
  EXPECT_EQ(Palloc[slot]->coords, 9);
  EXPECT_EQ(p->coords[2][8], 5.0f);
}

TEST_F(PartCoords, ElementNodeLists) {
  ASSERT_EQ(inpart_alloc(slot, ELECON, Nsided, 2, NSIDED_WIDTH, 1), 1);
  const int row[6] = {5, 11, 12, 13, 14, 15};
  memcpy(p->ele_con[Nsided][1], row, sizeof row);
  ASSERT_EQ(inpart_alloc(slot, ELECON, Tri03, 3, 3, 1), 1);
  p->ele_con[Tri03][2][0] = 4;
  int buffer[8], count = 0, *nodes = nullptr;
  EXPECT_EQ(get_element_nodes(slot, Nsided, 1, buffer, &count, &nodes), 1);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(std::vector<int>(nodes, nodes + 5), (std::vector<int>{11, 12, 13, 14, 15}));
  EXPECT_EQ(get_element_nodes(slot, Tri03, 2, buffer, &count, &nodes), 1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(nodes, p->ele_con[Tri03][2]) << "the row itself, no copy";
}

TEST(RecordImages, PartImageWordsAndPackedFields) {
  static PART p;
  p.gui_part_num = 42;
  p.file_lab_num = 0x1234;
  p.file_seq_num = 0x7ABC;
  p.file_block = 1;
  p.sweep_parent = -1;
  p.description[0] = 'A';
  p.pframe_num = 5;
  p.pframe_instances = 1023;
  p.pframe_instance = 2;
  p.pframe_offset[2] = 2.5;
  p.structure = 2;
  p.ijk[1].count = 77;
  p.ne[Hex08] = 12;
  p.nnode = 99;
  p.geom_step = 1.5f;
  p.prev_ijk[2].step = 3;
  p.nundev_vertex = 8;
  p.skin = &p;  // pointers never reach the image
  p.coords = reinterpret_cast<float**>(&p);
  uint8_t img[PART_IMAGE_BYTES];
  memset(img, 0xEE, sizeof img);
  part_image_write(&p, img);
  auto word = [&](int w) {
    uint32_t v;
    memcpy(&v, img + 4 * w, 4);
    return v;
  };
  EXPECT_EQ(word(0), 42u);
  EXPECT_EQ(word(1), 0x1234u | (0x7ABCu << 15) | (1u << 30));
  EXPECT_EQ(word(2), 0x7FFFu);
  EXPECT_EQ(img[20], 'A');
  EXPECT_EQ(word(37), 5u | (1023u << 10) | (2u << 20));
  double off2;
  memcpy(&off2, img + 4 * 74, 8);
  EXPECT_EQ(off2, 2.5);
  EXPECT_EQ(word(81), 0u);
  EXPECT_EQ(word(82), 2u);
  EXPECT_EQ(word(88 + 6 + 3), 77u);
  EXPECT_EQ(word(110 + Hex08), 12u);
  EXPECT_EQ(word(210), 99u);
  EXPECT_EQ(word(211), 0u);
  float gs;
  memcpy(&gs, img + 4 * 215, 4);
  EXPECT_EQ(gs, 1.5f);
  EXPECT_EQ(word(293 + 12 + 2), 3u);
  EXPECT_EQ(word(314), 8u);
  EXPECT_EQ(word(318), 0u);

  static PART q;
  q.coords = reinterpret_cast<float**>(&q);
  part_image_read(img, &q);
  EXPECT_EQ(q.sweep_parent, -1);
  EXPECT_EQ(q.file_seq_num, 0x7ABC);
  EXPECT_EQ(q.file_block, 1);
  EXPECT_EQ(q.pframe_instances, 1023);
  EXPECT_EQ(q.nnode, 99);
  EXPECT_EQ(q.prev_ijk[2].step, 3);
  EXPECT_EQ(q.coords, reinterpret_cast<float**>(&q)) << "references are never taken from an image";
  EXPECT_EQ(q.skin, nullptr);

  ORIG o{};
  o.nnode = 6;
  o.ne[Tri03] = 2;
  o.ijk[2].count = 4;
  uint8_t oimg[ORIG_IMAGE_BYTES];
  orig_image_write(&o, oimg);
  uint32_t w;
  memcpy(&w, oimg + 4 * (18 + 12 + 3), 4);
  EXPECT_EQ(w, 4u);
  ORIG back{};
  orig_image_read(oimg, &back);
  EXPECT_EQ(back.ne[Tri03], 2);
  EXPECT_EQ(back.ijk[2].count, 4);
}

// Runs take every triple's bits whatever the rows' alignment, into rows fresh or cold (long cold
// runs are written past the cache): all three rows alike at each place in a vector (a head of 0
// to 3 nodes), rows that differ (the plain path), and every length of the tail. Nothing before
// node 1 or after the last node is written.
TEST_F(PartCoords, LongRunsTakeEveryTripleAtEveryRowAlignment) {
  constexpr int HELD = 1200;
  ASSERT_EQ(temp_alloc(T_GCOORD, HELD, 0, 1), 1);
  float* g = static_cast<float*>(ta_pointer(T_GCOORD));
  for (int k = 0; k < 3 * ta_capacity(T_GCOORD); ++k) {
    uint32_t w = k % 7 == 0 ? 0x7fc00000u + static_cast<uint32_t>(k) : 0x40000000u + 131u * static_cast<uint32_t>(k);
    memcpy(&g[k], &w, 4);
  }
  const float guard = -123.5f;
  struct Case {
    int shift[3];  // floats past a vector boundary where each row's node 0 lies
  } cases[] = {{{3, 3, 3}}, {{0, 0, 0}}, {{1, 1, 1}}, {{2, 2, 2}}, {{3, 0, 3}}, {{1, 2, 3}}, {{0, 0, 1}}};
  for (int n : {63, 64, 65, 66, 67, 68, 200, 1001}) {
    for (const Case& c : cases) {
      for (bool cold : {true, false}) {
        SCOPED_TRACE(testing::Message() << n << " nodes, shifts " << c.shift[0] << c.shift[1] << c.shift[2]
                                        << (cold ? ", cold" : ""));
        corvexa_test::reset_part_store();
        slot = corvexa_test::add_test_part(9, n);
        p = Parts[slot];
        ASSERT_EQ(inpart_alloc(slot, FNODE_MAP, 0, n + 1, 0, 1), 1);
        const int first = 37;
        for (int i = 1; i <= n; ++i) p->fnode_map[i] = first + i - 1;
        ASSERT_EQ(inpart_alloc(slot, PCOORD, 0, 3, n + 1, 1), 1);
        // rows of our own at the case's alignment, the store's put back before the part goes
        std::vector<float> own[3];
        float* store_rows[3];
        for (int r = 0; r < 3; ++r) {
          own[r].assign(static_cast<size_t>(n) + 16, guard);
          float* base = own[r].data();
          while (reinterpret_cast<uintptr_t>(base) % 16 != 0) ++base;
          store_rows[r] = p->coords[r];
          p->coords[r] = base + c.shift[r];
        }
        const int32_t source = crd_components_source(p);
        ASSERT_EQ(source, first);
        ASSERT_TRUE(prepare_crd_components(p));
        gather_crd_components(p, source, cold);
        const float* filled[3];
        for (int r = 0; r < 3; ++r) {
          filled[r] = p->coords[r];
          p->coords[r] = store_rows[r];
        }
        for (int r = 0; r < 3; ++r) {
          const float* row = filled[r];
          EXPECT_EQ(row[0], guard) << "row " << r;
          EXPECT_EQ(row[n + 1], guard) << "row " << r;
          for (int i = 1; i <= n; ++i) {
            uint32_t got, want;
            memcpy(&got, &row[i], 4);
            memcpy(&want, &g[3 * (first + i - 2) + r], 4);
            ASSERT_EQ(got, want) << "node " << i << " row " << r;
          }
        }
      }
    }
  }
}
