// The generator on a pool: the pooled list build and the pooled walk over a long list give the
// part of one thread, node for node and row for row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "iso/isofield.h"
#include "iso/isogen.h"
#include "iso/isolut.h"
#include "iso/isosurf.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "server/errors.h"
#include "server/server.h"
#include "server/threads.h"
#include "support/elemfixture.h"
#include "support/isofixture.h"

using namespace corvexa_test;

namespace {

class IsoGenPool : public ElementTest {
 protected:
  void TearDown() override {
    adjust_thread_pool(0);
    free_all_isosurf_lists();
    ElementTest::TearDown();
  }
};

TEST_F(IsoGenPool, PooledPartEqualsTheOneThreadPart) {
  // 41^3 cells: the list is long enough to be walked on the pool.
  const int slot = make_iso_lattice(1, Hex08, 41);
  ASSERT_GE(slot, 0);
  const int f = add_node_field(slot, [](float x, float y, float z) {
    return std::sin(0.3f * x) * std::cos(0.3f * y) + std::sin(0.3f * y) * std::cos(0.3f * z) +
           std::sin(0.3f * z) * std::cos(0.3f * x);
  });
  const float z[3] = {0, 0, 0};
  const int parent = 1;
  std::vector<std::vector<float>> want;
  int client = 100;
  for (int pool : {0, 2, 5}) {
    adjust_thread_pool(pool);
    int run = 0;
    for (int mode : {0, 1})
      for (float level : {0.1f, 0.35f}) {
        free_current_isocell_lists(0);
        ASSERT_EQ(iso_generate(mode, 0, z, z, z, 1, &parent, client, f, f, &level), 1);
        const std::vector<float> got = iso_part_dump(client++);
        if (pool == 0) {
          want.push_back(got);
        } else {
          EXPECT_TRUE(got == want[run]) << "pool " << pool << " mode " << mode << " level " << level;
        }
        ++run;
      }
  }
  ASSERT_GT(want[0].size(), 1000u);
}

}  // namespace

TEST_F(IsoGenPool, SeamNodesCutSnappedAndUnsnappedGiveTheOneThreadPart) {
  // A layer of nodes a hair above the level: each is met first by a cut that is not snapped to it
  // (toward the layer above, a hair below the level) and later by cuts snapped to it (toward
  // nodes well below), in the cells above and below the layer, which fall in different slices.
  const int slot = make_iso_lattice(1, Hex08, 41);
  ASSERT_GE(slot, 0);
  const float e = Machine_Eps > 0.0f ? Machine_Eps : 1.192093e-7f;
  const int f = add_node_field(slot, [e](float x, float, float z) {
    if (z == 21.0f) return -10.0f * e;
    if (z != 20.0f) return -1.0f;
    const int i = static_cast<int>(x) % 3;
    return i == 0 ? 0.5f * e : i == 1 ? -1.0f : -10.0f * e;
  });
  const float z[3] = {0, 0, 0};
  const int parent = 1;
  std::vector<std::vector<float>> want;
  int client = 200;
  for (int pool : {0, 2, 3}) {
    adjust_thread_pool(pool);
    for (int mode : {0, 1}) {
      free_current_isocell_lists(0);
      float level = 0.0f;
      ASSERT_EQ(iso_generate(mode, 0, z, z, z, 1, &parent, client, f, f, &level), 1);
      const std::vector<float> got = iso_part_dump(client++);
      if (pool == 0)
        want.push_back(got);
      else
        EXPECT_TRUE(got == want[mode]) << "pool " << pool << " mode " << mode;
    }
  }
  ASSERT_GT(want[0].size(), 1000u);
}

TEST_F(IsoGenPool, ANewLevelOfAResidentListGivesTheColdPart) {
  // The second and later levels of one list go through its bucket index; each must give the part
  // of a list built for that level alone, at and beside the node values, with and without a pool.
  const int slot = make_iso_lattice(1, Hex08, 30);
  ASSERT_GE(slot, 0);
  const int f = add_node_field(slot, [](float x, float y, float z) {
    return std::floor(std::sqrt((x - 12) * (x - 12) + (y - 15) * (y - 15) + (z - 17) * (z - 17)) * 4.0f) / 4.0f;
  });
  // The field cache names the field: the variable itself, not recomputed, so the list serves.
  Type11[slot] = 0;
  Reload11[slot] = 0;
  const float z[3] = {0, 0, 0};
  const int parent = 1;
  const float levels[] = {9.25f, 3.0f, 9.3f, 20.0f, -1.0f, 0.0f, 14.75f, 100.0f};
  int client = 300;
  for (int pool : {0, 3}) {
    adjust_thread_pool(pool);
    for (int mode : {0, 1}) {
      std::vector<std::vector<float>> cold;
      for (float level : levels) {
        free_current_isocell_lists(0);
        ASSERT_EQ(iso_generate(mode, 0, z, z, z, 1, &parent, client, f, f, &level), 1);
        cold.push_back(iso_part_dump(client++));
      }
      free_current_isocell_lists(0);
      for (size_t i = 0; i < std::size(levels); ++i) {
        // Halfway the pool changes under the resident list and its index.
        if (i == std::size(levels) / 2) adjust_thread_pool(pool == 0 ? 2 : 0);
        float level = levels[i];
        ASSERT_EQ(iso_generate(mode, 0, z, z, z, 1, &parent, client, f, f, &level), 1);
        EXPECT_TRUE(iso_part_dump(client++) == cold[i]) << "pool " << pool << " mode " << mode << " level " << level;
      }
      adjust_thread_pool(pool);
    }
  }
  Type11[slot] = -1;
}

TEST_F(IsoGenPool, OneTypeUnstructuredPartsAreTheSerialPartAtEveryPoolSize) {
  // Penta6 cells are cut by the list build as it makes the records, tetra4 cells afterwards in
  // even shares; rows read through their pointers (listed in reverse) as well as from the block,
  // at a level off the node values and at one on a layer of node values (cuts snapped to nodes
  // met by several slices).
  struct Case {
    const char* name;
    int type, n;
    bool reversed;
  } cases[] = {{"tetra4", Tet04, 24, false}, {"tetra4 rows reversed", Tet04, 24, true}, {"penta6", Pen06, 30, false}};
  int client = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    free_current_isocell_lists(1);
    const int slot = make_iso_lattice(client++, c.type, c.n);
    ASSERT_GE(slot, 0);
    PART* p = Parts[slot];
    // Level 0.25 is met exactly by the layer z = 12: those cuts snap to its nodes.
    const int f = add_node_field(slot, [](float x, float y, float z) {
      if (z == 12.0f) return 0.25f;
      return std::sin(0.3f * x) * std::cos(0.3f * y) + std::sin(0.3f * y) * std::cos(0.3f * z) +
             std::sin(0.3f * z) * std::cos(0.3f * x);
    });
    ASSERT_GE(f, 0);
    int32_t** own = p->ele_con[c.type];
    std::vector<int32_t*> rows(own, own + p->ne[c.type]);
    if (c.reversed) {
      std::reverse(rows.begin(), rows.end());
      p->ele_con[c.type] = rows.data();
    }
    const int parent = p->gui_part_num;
    const float z[3] = {0, 0, 0};
    std::vector<std::vector<float>> want;
    for (int pool : {0, 2, 7, 15}) {
      adjust_thread_pool(pool);
      int run = 0;
      for (int mode : {0, 1})
        for (float level : {0.1f, 0.25f}) {
          free_current_isocell_lists(0);
          const int out = client++;
          ASSERT_EQ(iso_generate(mode, 0, z, z, z, 1, &parent, out, f, f, &level), 1);
          const std::vector<float> got = iso_part_dump(out);
          if (pool == 0)
            want.push_back(got);
          else
            EXPECT_TRUE(got == want[run]) << "pool " << pool << " mode " << mode << " level " << level;
          ++run;
        }
    }
    adjust_thread_pool(0);
    ASSERT_GT(want[0].size(), 1000u);
    p->ele_con[c.type] = own;
  }
}

TEST_F(IsoGenPool, SharedFacesAtManySeamsAreKeptOnceAsOnOneThread) {
  // Thousands of polygons start at a node an earlier slice met first; where two cells of a slice
  // share such a face on the level, the pool must keep the one the one-thread walk keeps.
  struct Case {
    const char* name;
    float (*field)(float x, float y, float z);
    std::vector<float> levels;
  } cases[] = {
      // Every fourth x plane of nodes on level 0, the nodes between above it: each face of those
      // planes is the polygon of both cells beside it.
      {"planes of faces", [](float x, float, float) { return std::fabs(x - 4.0f * std::round(x / 4.0f)); },
       {0.0f, 1.0f, 0.5f}},
      // A period of about three cells rounded to halves: levels on and between its values.
      {"rounded ripple",
       [](float x, float y, float z) {
         const float r = std::sin(2.1f * x) * std::cos(2.1f * y) + std::sin(2.1f * y) * std::cos(2.1f * z) +
                         std::sin(2.1f * z) * std::cos(2.1f * x);
         return std::round(2.0f * r) / 2.0f;
       },
       {0.0f, 0.5f, 0.25f}},
  };
  int client = 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    free_current_isocell_lists(1);
    const int slot = make_iso_lattice(client++, Hex08, 44);
    ASSERT_GE(slot, 0);
    const int f = add_node_field(slot, c.field);
    ASSERT_GE(f, 0);
    const int parent = Parts[slot]->gui_part_num;
    const float z[3] = {0, 0, 0};
    // Both modes at every level of the case, on a pool of the given size (0: one thread).
    auto surfaces = [&](int pool) {
      adjust_thread_pool(pool);
      std::vector<std::vector<float>> got;
      for (int mode : {0, 1})
        for (float level : c.levels) {
          free_current_isocell_lists(0);
          const int out = client++;
          EXPECT_EQ(iso_generate(mode, 0, z, z, z, 1, &parent, out, f, f, &level), 1);
          got.push_back(iso_part_dump(out));
        }
      return got;
    };
    const std::vector<std::vector<float>> want = surfaces(0);
    ASSERT_GT(want[0].size(), 100000u);
    for (int pool : {2, 8, 15}) {
      const std::vector<std::vector<float>> got = surfaces(pool);
      for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << "pool " << pool << " surface " << i;
    }
    adjust_thread_pool(0);
  }
}

TEST_F(IsoGenPool, ARowAllocationThatFailsLeavesTheNewCoordinatesFilled) {
  // The pool copies the new coordinates in the round that writes the rows; when a row allocation
  // fails they must still be in the part, as on one thread where they come first.
  const int slot = make_iso_lattice(1, Hex08, 41);
  ASSERT_GE(slot, 0);
  const int f = add_node_field(slot, [](float x, float y, float z) {
    return std::sin(0.3f * x) * std::cos(0.3f * y) + std::sin(0.3f * y) * std::cos(0.3f * z);
  });
  const float z[3] = {0, 0, 0};
  const int parent = 1;
  constexpr int TRIES = 20;  // more allocations than one build makes (9 at most here)
  int client = 400;
  for (int pool : {0, 3})
    for (int mode : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "pool " << pool << " mode " << mode);
      adjust_thread_pool(pool);
      const int out = client++;
      float level = 0.2f;
      free_current_isocell_lists(0);
      ASSERT_EQ(iso_generate(mode, 0, z, z, z, 1, &parent, out, f, f, &level), 1);
      PART* p = Parts[Part_cross[out]];
      const int nnode = p->nnode;
      ASSERT_GT(nnode, 1000);
      std::vector<float> want[3];
      for (int d = 0; d < 3; ++d) want[d].assign(p->coords[d] + 1, p->coords[d] + 1 + nnode);
      int row_failures = 0;
      for (int n = 1; n <= TRIES; ++n) {
        // A new part each time, made empty at a level the field never reaches: one that holds
        // rows already would not allocate them again.
        const int fresh = client++;
        float none = 100.0f;
        free_current_isocell_lists(0);
        ASSERT_EQ(iso_generate(mode, 0, z, z, z, 1, &parent, fresh, f, f, &none), 1);
        ASSERT_EQ(Parts[Part_cross[fresh]]->nnode, 0);
        free_current_isocell_lists(0);
        Cx_alloc_fail_after = n;
        const int rc = iso_generate(mode, 0, z, z, z, 1, &parent, fresh, f, f, &level);
        Cx_alloc_fail_after = 0;
        Cx_err = 0;
        p = Parts[Part_cross[fresh]];
        if (rc != -1 || p->nnode != nnode) continue;
        ++row_failures;
        for (int d = 0; d < 3; ++d)
          EXPECT_TRUE(std::equal(want[d].begin(), want[d].end(), p->coords[d] + 1)) << "failing allocation " << n;
      }
      EXPECT_GE(row_failures, 1) << "no allocation after the coordinates failed";
    }
}

TEST_F(IsoGenPool, AFailureAfterTheCutLeavesTheWorkingListsWritten) {
  // The pool may write the cut's polygons into the working lists in the round of the rows; a
  // part allocation that fails before that round must still leave them as a whole build does.
  const float z[3] = {0, 0, 0};
  const int parent = 1, slot = make_iso_lattice(parent, Hex08, 41);
  ASSERT_GE(slot, 0);
  // Waves across the lattice: many polygons, on every slice of the pool.
  const int f = add_node_field(
      slot, [](float x, float y, float w) { return std::sin(0.3f * x + 0.2f * w) * std::cos(0.25f * y); });
  constexpr int TRIES = 20;  // more allocations than one build makes
  struct Lists {
    int nodes = 0, polys = 0, conns = 0;
    std::vector<int32_t> rec;  // next and first of polygons 1 .. polys + 1, then the corners
  };
  auto lists = [](int nodes, int polys) {
    Lists l{nodes, polys, Isopolys[polys + 1].first, {}};
    for (int p = 1; p <= polys + 1; ++p) {
      l.rec.push_back(Isopolys[p].next);
      l.rec.push_back(Isopolys[p].first);
    }
    l.rec.insert(l.rec.end(), Isoconns, Isoconns + l.conns);
    return l;
  };
  int client = 600;
  const int mode = 0;  // the fast cut's polygons are written with the cut
  for (int pool : {0, 3, 7}) {
    SCOPED_TRACE(testing::Message() << "pool " << pool);
    adjust_thread_pool(pool);
    float level = 0.2f;
    free_current_isocell_lists(0);
    const int out = client++;
    ASSERT_EQ(iso_generate(mode, 0, z, z, z, 1, &parent, out, f, f, &level), 1);
    // A whole build empties the counts but leaves the lists: the part gives them.
    const Lists want = lists(Parts[Part_cross[out]]->nnode, Parts[Part_cross[out]]->ne[Nsided]);
    ASSERT_GT(want.polys, 1000);
    int after_cut = 0;
    for (int n = 1; n <= TRIES; ++n) {
      // An empty new part (at a level the field never reaches) allocates its rows again.
      const int fresh = client++;
      bool failed = false;
      for (const float at : {100.0f, level}) {
        free_current_isocell_lists(0);
        // What the failing build does not write stays marked.
        std::fill_n(Isopolys, M_isopolys, ISOPOLY{-7, -7});
        std::fill_n(Isoconns, M_isoconns, -7);
        float lv = at;
        Cx_alloc_fail_after = at == level ? n : 0;
        const int rc = iso_generate(mode, 0, z, z, z, 1, &parent, fresh, f, f, &lv);
        Cx_alloc_fail_after = 0;
        Cx_err = 0;
        if (at != level) {
          ASSERT_EQ(rc, 1);
        }
        failed = at == level && rc == -1;
      }
      if (!failed || N_isopolys != want.polys) continue;
      ++after_cut;
      const Lists got = lists(N_isonodes, N_isopolys);
      EXPECT_EQ(got.nodes, want.nodes) << "failing allocation " << n;
      EXPECT_EQ(N_isoconns, want.conns) << "failing allocation " << n;
      EXPECT_TRUE(got.rec == want.rec) << "failing allocation " << n;
    }
    EXPECT_GE(after_cut, 1) << "no allocation after the cut failed";
  }
}
