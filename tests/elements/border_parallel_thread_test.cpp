// Border build on the pool: equal to the serial build on solid, mixed and iblanked parts, the
// work cut between the calling thread and the pool, Better_Border ignored, workers that fail
// ending with the serial border, and the lock stripes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "borderfixture.h"
#include "elements/border.h"
#include "elements/borderpar.h"
#include "hexgrid.h"
#include "meshfixture.h"
#include "model/part.h"
#include "model/structured.h"
#include "partfixture.h"
#include "server/flags.h"
#include "server/threads.h"

using namespace corvexa_test;

namespace {

// Fixture for the globals that steer a border build: the Better_Border flag, the two failure
// hooks, where -1 means that no thread fails, and the size of the thread pool. A pool left running
// would turn a later test's serial build into a parallel one.
class ParallelBorder : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_part_store();
    Better_Border = 0;
    Border_fail_record_thread = -1;
    Border_fail_lock_thread = -1;
  }
  void TearDown() override {
    Border_fail_record_thread = -1;
    Border_fail_lock_thread = -1;
    Better_Border = 0;
    adjust_thread_pool(0);
    reset_part_store();
  }
  // The border of `slot` built with `threads` pool threads.
  static std::vector<BorderRow> build(int slot, int threads) {
    // Zero threads gives the serial build that the other results are measured against. Each call
    // rebuilds the border of the same slot, so earlier results must be held as copies.
    adjust_thread_pool(threads);
    create_border(slot);
    return border_row_set(slot);
  }
  static std::vector<int> border_map(int slot) {
    const PART* p = Parts[slot];
    // border_map is filled from index 1, so entry 0 is skipped and nbord_nodes entries are copied.
    return std::vector<int>(p->border_map + 1, p->border_map + 1 + p->nbord_nodes);
  }
};

// Disjoint tetrahedra, `n` of them.
int make_tet_part(int client, int n) {
  std::vector<std::vector<int>> rows;
  // Element 0 takes nodes 1 to 4, element 1 nodes 5 to 8, and so on. No face is shared, so all
  // four triangles of every tetrahedron belong to the border.
  for (int e = 0; e < n; ++e) rows.push_back({4 * e + 1, 4 * e + 2, 4 * e + 3, 4 * e + 4});
  return make_elem_part(client, 4 * n, Tet04, rows);
}

}  // namespace

TEST_F(ParallelBorder, EqualsTheSerialBuildAsSets) {
  struct Case {
    const char* name;
    int (*make)();
    int threads;
  };
  // The meshes are large because a type goes to the pool only from 1000 elements per thread:
  // 20x10x10 gives 2000 hexahedra, just enough for two threads.
  const Case cases[] = {
      {"hexa block 20x10x10, 2 threads", [] { return make_hex_grid_part(1, 20, 10, 10); }, 2},
      {"hexa block 20x20x10, 4 threads", [] { return make_hex_grid_part(1, 20, 20, 10); }, 4},
      {"penta/pyramid/tetra mesh, 2 threads", [] { return make_solid_mix_part(1, 14, 14, 4); }, 2},
      {"penta/pyramid/tetra mesh, 3 threads", [] { return make_solid_mix_part(1, 14, 14, 4); }, 3},
      {"iblanked block, 2 threads",
       [] {
         const int range[3][3] = {{0, 15, 1}, {0, 15, 1}, {0, 10, 1}};  // 2250 cells
         return add_blanked_block(1, range, {1, 40, 41, 300, 301, 302, 1000, 2000});
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_part_store();
    int slot = c.make();
    ASSERT_GE(slot, 0);
    std::vector<BorderRow> serial = build(slot, 0);
    std::vector<int> serial_map = border_map(slot);
    // Rows, map and counts of the serial build are copied before the parallel build overwrites
    // them in the part.
    std::vector<int> serial_counts(Parts[slot]->nbord, Parts[slot]->nbord + NBORD_TYPES);
    ASSERT_FALSE(serial.empty());
    std::vector<BorderRow> parallel = build(slot, c.threads);
    bool pooled = false;
    // Without this check a mesh too small for the pool would compare the serial build with itself
    // and pass.
    for (int k = 0; k < Border_slice_count; ++k) pooled = pooled || Border_slices[k].pooled;
    EXPECT_TRUE(pooled) << "some type must have gone to the pool";
    EXPECT_EQ(parallel, serial);
    // Unlike the rows, the map is compared in order, so the border nodes must be numbered the same
    // whichever thread finds a face first.
    EXPECT_EQ(border_map(slot), serial_map);
    EXPECT_EQ(std::vector<int>(Parts[slot]->nbord, Parts[slot]->nbord + NBORD_TYPES), serial_counts);
  }
}

TEST_F(ParallelBorder, MixedMeshSkinIsOnlyTheOuterFaces) {
  int slot = make_solid_mix_part(1, 14, 14, 4);
  ASSERT_GE(slot, 0);
  adjust_thread_pool(2);
  create_border(slot);
  const PART* p = Parts[slot];
  // Quads cover the four sides, 2 * 28 * 4 = 224. The top and bottom have 196 cells each with two
  // triangles per cell, 784 in all. The border nodes are all 1125 grid nodes less the 507 inner
  // ones, 618; a shared face left in would raise these counts.
  EXPECT_EQ(p->nbord[Qua04], 2 * (14 + 14) * 4);
  EXPECT_EQ(p->nbord[Tri03], 4 * 14 * 14);
  EXPECT_EQ(p->nbord_nodes, 15 * 15 * 5 - 13 * 13 * 3);
}

TEST_F(ParallelBorder, WorkIsCutBetweenTheCallerAndThePool) {
  struct Want {
    int first, last, thread, pooled;
  };
  struct Row {
    int threads, elems;
    std::vector<Want> slices;
  };
  // first and last are zero-based and inclusive. With two threads, 1999 elements stay in one
  // unpooled slice while 2000 are cut into two of 1000. With three threads, 3001 elements give
  // slices of 1000, 1000 and 1001, the last one taking the remainder.
  const Row rows[] = {
      {2, 1999, {{0, 1998, 0, 0}}},
      {2, 2000, {{0, 999, 0, 1}, {1000, 1999, 1, 1}}},
      {3, 3001, {{0, 999, 0, 1}, {1000, 1999, 1, 1}, {2000, 3000, 2, 1}}},
      {3, 2999, {{0, 2998, 0, 0}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.threads) + " threads, " + std::to_string(r.elems) + " elements");
    reset_part_store();
    int slot = make_tet_part(1, r.elems);
    ASSERT_GE(slot, 0);
    adjust_thread_pool(r.threads);
    create_border(slot);
    // Must stop the test on a mismatch, as the loop below indexes Border_slices by the expected
    // count.
    ASSERT_EQ(Border_slice_count, static_cast<int>(r.slices.size()));
    for (size_t k = 0; k < r.slices.size(); ++k) {
      const BORDER_SLICE& s = Border_slices[k];
      EXPECT_EQ(s.type, Tet04);
      EXPECT_EQ(s.first, r.slices[k].first);
      EXPECT_EQ(s.last, r.slices[k].last);
      EXPECT_EQ(s.thread, r.slices[k].thread);
      EXPECT_EQ(s.pooled, r.slices[k].pooled);
    }
    // The tetrahedra share no faces, so the count is the same however the work is cut; a lost or
    // doubled element at a slice edge would change it.
    EXPECT_EQ(Parts[slot]->nbord[Tri03], 4 * r.elems);
  }
}

TEST_F(ParallelBorder, BetterBorderHasNoEffectOnThePool) {
  // A hexahedron whose face (1, 2, 3, 4) is met by two tetrahedron faces that split it.
  reset_part_store();
  std::vector<int> hexa = {1, 2, 3, 4, 5, 6, 7, 8};
  int slot = make_elem_part(1, 9, Hex08, {hexa});
  PART* p = Parts[slot];
  ASSERT_EQ(inpart_alloc(slot, ELECON, Tet04, 2, 4, 1), 1);
  p->ne[Tet04] = 2;
  const int tets[2][4] = {{1, 3, 2, 9}, {1, 4, 3, 9}};
  for (int e = 0; e < 2; ++e)
    for (int j = 0; j < 4; ++j) p->ele_con[Tet04][e][j] = tets[e][j];
  Better_Border = 1;
  adjust_thread_pool(2);
  testing::internal::CaptureStderr();
  create_border(slot);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("Using Better Border"), std::string::npos);
  std::vector<BorderRow> rows = border_rows(slot);
  // The hexahedron has 6 faces and the tetrahedra 8, 14 together. Only face (1, 3, 9), shared by
  // the two tetrahedra, cancels, which removes two and leaves 12. The quad and its two halves have
  // different node sets, so all three stay.
  EXPECT_EQ(rows.size(), 12u);
  int split_face = 0, halves = 0;
  for (const BorderRow& r : rows) {
    std::vector<int> c = r.nodes;
    // Sorted so that the match does not depend on the first node or the direction of a face.
    std::sort(c.begin(), c.end());
    if (c == std::vector<int>{1, 2, 3, 4}) ++split_face;
    if (c == std::vector<int>{1, 2, 3} || c == std::vector<int>{1, 3, 4}) ++halves;
  }
  EXPECT_EQ(split_face, 1);
  EXPECT_EQ(halves, 2);
}

TEST_F(ParallelBorder, AFailedWorkerEndsWithTheSerialBorder) {
  int slot = make_hex_grid_part(1, 20, 10, 10);
  std::vector<BorderRow> serial = build(slot, 0);
  struct Case {
    const char* name;
    int threads;
    int* hook;
    int thread;
  };
  const Case cases[] = {
      {"no record on a pool thread", 2, &Border_fail_record_thread, 1},
      {"no lock on a pool thread", 4, &Border_fail_lock_thread, 3},
      {"no record on the calling thread", 2, &Border_fail_record_thread, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Start from a different border so a build that did nothing would show.
    Parts[slot]->ne[Hex08] = 1;
    // Leaves the border of a single hexahedron in the part. Only the count was lowered, so setting
    // it back to 2000 restores the full mesh with its connectivity.
    build(slot, 0);
    Parts[slot]->ne[Hex08] = 2000;
    *c.hook = c.thread;
    testing::internal::CaptureStdout();
    std::vector<BorderRow> got = build(slot, c.threads);
    std::string out = testing::internal::GetCapturedStdout();
    *c.hook = -1;
    EXPECT_EQ(got, serial);
    if (c.hook == &Border_fail_record_thread) {
      EXPECT_NE(out.find("E> Error in getting an empty node for thread " + std::to_string(c.thread) + "\n"),
                std::string::npos);
    }
  }
  // The calling thread fails only on a type it gathers itself: a small part.
  reset_part_store();
  // Ten tetrahedra are far below 1000 per thread, so they form one unpooled slice on thread 0 even
  // with a pool of two.
  slot = make_tet_part(1, 10);
  std::vector<BorderRow> small = build(slot, 0);
  Border_fail_record_thread = 0;
  testing::internal::CaptureStdout();
  std::vector<BorderRow> got = build(slot, 2);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(got, small);
}

TEST_F(ParallelBorder, StripesStayBelowTheMutexCount) {
  // Lengths where a single-precision ratio would round the last node up to the count.
  const int cases[][2] = {{7, 200}, {1, 100}, {16777217, 100}, {16777219, 12800}, {1000001, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c[0]) + " nodes, " + std::to_string(c[1]) + " mutexes");
    // The index needs only the two lengths, so no mutexes are created here.
    BORDER_MUTEX m{c[0], c[1], nullptr};
    int last = border_mutex_index(&m, c[0] - 1);
    EXPECT_GE(last, 0);
    EXPECT_LT(last, c[1]);
    EXPECT_EQ(border_mutex_index(&m, 0), 0);
  }
  BORDER_MUTEX* m = init_border_mutexes(10, 4);
  ASSERT_NE(m, nullptr);
  testing::internal::CaptureStderr();
  // With 10 nodes the valid indices are 0 to 9; the ones just outside are answered with -1 and
  // lock nothing.
  EXPECT_EQ(lock_border_mutex(m, 10), -1);
  EXPECT_EQ(lock_border_mutex(m, -1), -1);
  // Mutex ids run from 0 to 3, so 4 is out of range and must be tolerated.
  unlock_border_mutex(m, 4);
  testing::internal::GetCapturedStderr();
  int id = lock_border_mutex(m, 9);
  // Nodes are spread in proportion over the mutexes: 9 * 4 / 10 = 3.6, cut to 3, the last one.
  EXPECT_EQ(id, 3);
  unlock_border_mutex(m, id);
  free_border_mutexes(&m);
  EXPECT_EQ(m, nullptr);
  testing::internal::CaptureStderr();
  // A zero length is refused with a null result and a message, the text of which is checked below.
  EXPECT_EQ(init_border_mutexes(0, 4), nullptr);
  EXPECT_EQ(init_border_array(0), nullptr);
  EXPECT_EQ(init_border_list(0, 0), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("init_border_mutexes: error, arrayLen 0 < 1\n"), std::string::npos);
  EXPECT_NE(err.find("init_array: error, arrayLen (0) < 0\n"), std::string::npos);
  EXPECT_NE(err.find("init_border_list: error, nNodes (0) < 1\n"), std::string::npos);
}

TEST_F(ParallelBorder, FreeListsGrowByChunksAndTakeRecordsBack) {
  EmptyNodeList* list = init_border_list(3, 7);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->nfree, 3);
  std::vector<BORDER_NODE*> taken;
  for (int k = 0; k < 7; ++k) {
    BORDER_NODE* r = empty_border_node(list);
    ASSERT_NE(r, nullptr);
    taken.push_back(r);
  }
  // Seven records need three chunks of three, and 9 - 7 leaves two free.
  EXPECT_EQ(list->nfree, 2);  // three chunks of three
  int chunks = 0;
  for (BORDER_CHUNK* c = list->chunks; c; c = c->next) ++chunks;
  EXPECT_EQ(chunks, 3);
  // Records go back to the list before it is freed, and all nine count as free again; the pointers
  // in taken must not be used after that.
  for (BORDER_NODE* r : taken) return_border_node(list, r);
  EXPECT_EQ(list->nfree, 9);
  free_border_list(&list);
  EXPECT_EQ(list, nullptr);
}
