// Extents of binary blocks long enough for the summary's lane pass and its pooled slices: ties
// between +0 and -0, NaNs and flat planes give what one in-order fold over the file's values
// gives (the first of equal bounds kept, a NaN never taken after the first value).
#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "datasetwriter.h"
#include "geomsession.h"
#include "harness.h"
#include "model/part.h"
#include "ownformat/geom.h"
#include "ownformat/geombuild.h"
#include "ownformat/geomstream.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/threads.h"

using namespace corvexa_test;

namespace {

constexpr int kNi = 13, kNj = 11;  // 143 values a component: whole lanes and a tail

struct Fold {
  float lo, hi;
};

Fold in_order(const std::vector<float>& v) {
  Fold f{v[0], v[0]};
  for (float x : v) {
    f.lo = x < f.lo ? x : f.lo;
    f.hi = x > f.hi ? x : f.hi;
  }
  return f;
}

// Bits, so that +0 and -0 (and NaN payloads) tell apart.
uint32_t bits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}

struct Planted {
  int at;       // value index in the component
  float value;
};

struct Case {
  const char* name;
  float base;                   // every value is base + i / 8 (i the value index), sign set below
  bool negative;                // values base - i / 8 instead
  std::vector<Planted> planted;
};

// x: a block whose zeros are the minimum (or, negative, the maximum); z follows the lattice. A
// later zero of another sign sits in a lower lane (index mod 8) than the first one.
const Case kCases[] = {
    {"-0 first among the minima, in the lanes", 1.0f, false, {{9, -0.0f}, {16, 0.0f}, {100, 0.0f}}},
    {"+0 first among the minima, in the lanes", 1.0f, false, {{9, 0.0f}, {16, -0.0f}, {100, -0.0f}}},
    {"-0 first among the minima, in the tail", 1.0f, false, {{141, -0.0f}, {142, 0.0f}}},
    {"+0 first value, -0 later", 0.0f, false, {{0, 0.0f}, {50, -0.0f}}},
    {"-0 first value, +0 later", 0.0f, false, {{0, -0.0f}, {48, 0.0f}}},
    {"-0 in the lanes, +0 in the tail", 1.0f, false, {{130, -0.0f}, {138, 0.0f}}},
    {"+0 in the lanes, -0 in the tail", 1.0f, false, {{130, 0.0f}, {138, -0.0f}}},
    {"-0 first among the maxima", -1.0f, true, {{35, -0.0f}, {64, 0.0f}}},
    {"+0 first among the maxima", -1.0f, true, {{35, 0.0f}, {64, -0.0f}}},
    {"zeros tie both bounds", 0.0f, false, {}},
    {"a zero between nonzero bounds", -3.0f, false, {{40, -0.0f}, {41, 0.0f}}},
    {"a NaN after the first value", 1.0f, false, {{20, NAN}, {30, -0.0f}, {31, 0.0f}}},
    {"a NaN first", 1.0f, false, {{0, NAN}, {12, -0.0f}}},
};

std::vector<float> component(const Case& c) {
  std::vector<float> v(static_cast<size_t>(kNi) * kNj);
  const bool flat = c.planted.empty() && c.base == 0.0f;
  for (size_t i = 0; i < v.size(); ++i) {
    const float step = flat ? 0.0f : static_cast<float>(i) / 8.0f;
    v[i] = c.negative ? c.base - step : c.base + step;
  }
  if (flat)
    for (size_t i = 0; i < v.size(); ++i) v[i] = i % 3 ? 0.0f : -0.0f;
  for (const Planted& p : c.planted) v[static_cast<size_t>(p.at)] = p.value;
  return v;
}

class BlockBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("blockbounds");
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    Data_format = 10;
    Cx_err = 0;
    Node_labels = Element_labels = Ignore_node = Ignore_element = 0;
    min_per_thread_ = Geom_pool_min_per_thread;
  }
  void TearDown() override {
    adjust_thread_pool(0);
    Geom_pool_min_per_thread = min_per_thread_;
  }
  // Writes m and makes its summary with a pool of `threads` (min_per_thread 0: the default).
  int summarize(const GeomModel& m, Storage storage, int threads, int64_t min_per_thread) {
    write_file(dir_ + "/b.geo", write_geometry(m, WriteOptions{.storage = storage}));
    adjust_thread_pool(threads);
    Geom_pool_min_per_thread = min_per_thread ? min_per_thread : min_per_thread_;
    Zomp2d_zval = ZOMP2D_UNKNOWN;
    stop_corvexa_parts();
    testing::internal::CaptureStdout();
    const int rc = corvexa_geometry_summary("b.geo", 1, 0);
    testing::internal::GetCapturedStdout();
    adjust_thread_pool(0);
    return rc;
  }
  // The x and y extents, bit for bit, and a model left planar.
  static void expect_planar_extents(const Fold& x, const Fold& y) {
    EXPECT_EQ(bits(EXmin), bits(x.lo));
    EXPECT_EQ(bits(EXmax), bits(x.hi));
    EXPECT_EQ(bits(EYmin), bits(y.lo));
    EXPECT_EQ(bits(EYmax), bits(y.hi));
    EXPECT_EQ(Zomp2d, 1) << "every z is 0: the model stays planar";
  }
  std::string dir_;
  int64_t min_per_thread_ = 0;
};

TEST_F(BlockBounds, LongBlocksBoundAsOneInOrderFold) {
  struct Pool {
    int threads;
    int64_t min_per_thread;  // 0: the default
  };
  const Pool pools[] = {{0, 0}, {3, 40}, {4, 8}};
  for (const Storage storage : {Storage::CBinary, Storage::FortranBinary})
    for (const Case& c : kCases)
      for (const Pool& pool : pools) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(pool.threads) + " threads, storage " +
                     std::to_string(static_cast<int>(storage)));
        GeomModel m;
        GeomPart b = lattice_block(1, "block", kNi, kNj, 1);
        b.block.x = component(c);
        // y: the same values mirrored, so the other bound meets the zeros
        b.block.y = b.block.x;
        for (float& y : b.block.y) y = -y;
        m.parts = {b};
        ASSERT_EQ(summarize(m, storage, pool.threads, pool.min_per_thread), 0);
        const Fold x = in_order(b.block.x), y = in_order(b.block.y), z = in_order(b.block.z);
        expect_planar_extents(x, y);
        EXPECT_EQ(bits(EZmin), bits(z.lo));
        EXPECT_EQ(bits(EZmax), bits(z.hi));
        stop_corvexa_parts();
      }
}

}  // namespace

namespace {

// The summary of b.geo in dir, then its whole ni x nj block as part 1 from the same file.
int summarize_and_build_whole_block(const std::string& dir, int ni, int nj) {
  BuildRequest req;
  req.slabels = req.sclients = {1};
  req.iblank_sel = {2};
  const int whole[IJK_RANGE_VALUES] = {0, ni - 1, 1, 0, nj - 1, 1, 0, 0, 1};
  for (int v = 0; v < IJK_RANGE_VALUES; ++v) req.ranges[v] = {whole[v]};
  testing::internal::CaptureStdout();
  int rc = corvexa_geometry_summary("b.geo", 1, 0);
  if (FILE* f = rc ? nullptr : fopen((dir + "/b.geo").c_str(), "rb")) {
    GeomStream gs(f, BinC, true);
    rc = create_corvexa_parts(req, 1, &gs, 0);
    fclose(f);
  }
  testing::internal::GetCapturedStdout();
  return rc;
}

// A block whose arrays span many page shares (past 4 MB a component: whole huge pages too): the
// summary's pooled read keeps the in-order fold of the extents with a signed zero that only the
// file order decides, and the whole-block build on the pool gives every value and id.
TEST_F(BlockBounds, PooledBlocksSpanningPageSharesKeepTheFileOrder) {
  struct Long {
    const char* name;
    struct {
      int i, j;
    } nodes;
    int threads;
    int64_t min_per_thread;  // 0: the default
    int neg_zero_row;        // x of this row's first node is -0 (every other row starts at +0)
  };
  const Long cases[] = {
      {"chunks only, -0 first", {200, 200}, 4, 8, 0},
      {"chunks only, -0 late", {200, 200}, 4, 8, 190},
      {"huge pages, -0 first", {1024, 1030}, 5, 0, 0},
      {"huge pages, -0 late", {1024, 1030}, 5, 0, 1000},
      {"huge pages, in order on this thread", {1024, 1030}, 0, 0, 1000},
      // 4 MB a component less a little: blocks of their own on whole huge pages
      {"own huge pages, -0 first", {1000, 1000}, 5, 0, 0},
      {"own huge pages, -0 late", {1000, 1000}, 5, 0, 990},
      {"own huge pages, in order on this thread", {1000, 1000}, 0, 0, 990},
  };
  for (const Long& c : cases) {
    SCOPED_TRACE(c.name);
    const int ni = c.nodes.i, nj = c.nodes.j;
    GeomModel m;
    GeomPart b = lattice_block(1, "long", ni, nj, 1);
    b.block.x[static_cast<size_t>(c.neg_zero_row) * static_cast<size_t>(ni)] = -0.0f;
    m.parts = {b};
    write_file(dir_ + "/b.geo", write_geometry(m, WriteOptions{.storage = Storage::CBinary}));
    adjust_thread_pool(c.threads);
    Geom_pool_min_per_thread = c.min_per_thread ? c.min_per_thread : min_per_thread_;
    Zomp2d_zval = ZOMP2D_UNKNOWN;
    stop_corvexa_parts();
    const int rc = summarize_and_build_whole_block(dir_, ni, nj);
    adjust_thread_pool(0);
    ASSERT_EQ(rc, 0);
    const Fold x = in_order(b.block.x);
    EXPECT_EQ(bits(EXmin), bits(x.lo)) << (c.neg_zero_row ? "+0 comes first in the file" : "-0 comes first");
    EXPECT_EQ(EXmax, static_cast<float>(ni - 1));
    EXPECT_EQ(EYmax, static_cast<float>(nj - 1));
    ASSERT_EQ(Numparts, 1);
    const PART* p = Parts[0];
    ASSERT_NE(p, nullptr);
    const int n = ni * nj;
    ASSERT_EQ(p->nnode, n);
    ASSERT_NE(p->nodeid, nullptr);
    EXPECT_EQ(p->nodeid[0], 0);
    for (int c3 = 0; c3 < 3; ++c3) EXPECT_EQ(bits(p->coords[c3][0]), bits(0.0f)) << "entry 0 of component " << c3;
    int wrong = 0;
    for (int v = 1; v <= n && wrong < 5; ++v) {
      const size_t w = static_cast<size_t>(v - 1);
      if (bits(p->coords[0][v]) != bits(b.block.x[w]) || p->coords[1][v] != b.block.y[w] || p->coords[2][v] != 0.0f ||
          p->nodeid[v] != v)
        ADD_FAILURE() << "node " << v << " wrong" << (++wrong, "");
    }
    const int cells = (ni - 1) * (nj - 1);
    ASSERT_EQ(p->ncells, cells);
    const int32_t* const* ids = p->eleid;
    const int32_t* eid = nullptr;
    for (int t = 0; t < DEFINED_TYPES && !eid; ++t)
      if (p->ne[t] == cells) eid = ids[t];
    ASSERT_NE(eid, nullptr);
    for (int e = 0; e < cells && wrong < 5; ++e)
      if (eid[e] != e + 1) ADD_FAILURE() << "element " << e << " id " << eid[e] << (++wrong, "");
    delete_part(p->gui_part_num, nullptr);
    for (int& s : Part_cross) s = -1;
    stop_corvexa_parts();
  }
}

}  // namespace

namespace {

// The node and element ids of a whole block are counted into arrays on whole huge pages that the
// heap may hand over dirty: every entry, entry 0 too, is what a build on fresh pages gives.
TEST_F(BlockBounds, BlockIdsOnRecycledHugePagesAreAllCountedAfresh) {
  constexpr int kNi = 1000, kNj = 1000;  // 4 MB of ids and a little: own huge pages
  GeomModel m;
  m.parts = {lattice_block(1, "ids", kNi, kNj, 1)};
  write_file(dir_ + "/b.geo", write_geometry(m, WriteOptions{.storage = Storage::CBinary}));
  // big blocks from the heap, every new block filled with a pattern as a recycled one would be
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_PERTURB, 0xa5);
  for (const int threads : {5, 0}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    for (int round = 0; round < 2; ++round) {
      adjust_thread_pool(threads);
      stop_corvexa_parts();
      const int rc = summarize_and_build_whole_block(dir_, kNi, kNj);
      adjust_thread_pool(0);
      ASSERT_EQ(rc, 0);
      ASSERT_EQ(Numparts, 1);
      PART* p = Parts[0];
      ASSERT_NE(p, nullptr);
      ASSERT_NE(p->nodeid, nullptr);
      EXPECT_EQ(p->nodeid[0], 0) << "round " << round;
      const int cells = (kNi - 1) * (kNj - 1);
      int32_t* eid = nullptr;
      for (int t = 0; t < DEFINED_TYPES && !eid; ++t)
        if (p->ne[t] == cells) eid = p->eleid[t];
      ASSERT_NE(eid, nullptr);
      int wrong = 0;
      for (int v = 1; v <= kNi * kNj; ++v) wrong += p->nodeid[v] != v;
      for (int e = 0; e < cells; ++e) wrong += eid[e] != e + 1;
      EXPECT_EQ(wrong, 0) << "round " << round;
      delete_part(p->gui_part_num, nullptr);
      for (int& s : Part_cross) s = -1;
      stop_corvexa_parts();
    }
  }
  mallopt(M_PERTURB, 0);
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
}

}  // namespace

namespace {

// The extents of a node list (x the case's values, y the same mirrored) are the in-order fold,
// signed zeros included, read on this thread or on the pool.
TEST_F(BlockBounds, NodeListsBoundAsOneInOrderFold) {
  struct Pool {
    int threads;
    int64_t min_per_thread;  // 0: the default
  };
  const Pool pools[] = {{0, 0}, {4, 8}};
  std::vector<Case> cases(std::begin(kCases), std::end(kCases));
  // x of node 8k + 6 lies in the last of three lanes of eight
  cases.push_back({"bounds deep in the last lanes", 1.0f, false, {{46, 100.0f}, {70, -5.0f}}});
  for (const Storage storage : {Storage::CBinary, Storage::FortranBinary})
    for (const Case& c : cases)
      for (const Pool& pool : pools) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(pool.threads) + " threads, storage " +
                     std::to_string(static_cast<int>(storage)));
        const std::vector<float> x = component(c);
        std::vector<float> y = x;
        for (float& f : y) f = -f;
        GeomModel m;
        m.node_mode = "off";
        m.element_mode = "off";
        for (size_t i = 0; i < x.size(); ++i) m.xyz.insert(m.xyz.end(), {x[i], y[i], 0.0f});
        GeomPart pts;
        pts.label = 1;
        pts.desc = "points";
        ElemSection sec{"point", 1, {}, {}};
        for (size_t i = 1; i <= x.size(); ++i) sec.conn.push_back(static_cast<int32_t>(i));
        pts.sections = {sec};
        m.parts = {pts};
        ASSERT_EQ(summarize(m, storage, pool.threads, pool.min_per_thread), 0);
        expect_planar_extents(in_order(x), in_order(y));
        stop_corvexa_parts();
      }
}

}  // namespace
