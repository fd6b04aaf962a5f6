// Static histogram: edges and bin search, counting over parts inline and on the pool (the same
// counts for every pool size), vectors, element values, blanking and undefined values, and the
// command's exchange through the real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "model/activetime.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "query/histo.h"
#include "server/flags.h"
#include "server/threads.h"
#include "support/harness.h"
#include "support/hexgrid.h"
#include "support/linkpair.h"
#include "support/partfixture.h"
#include "support/tsetfixture.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

TEST(HistoBins, EdgesAreWidenedAndTheSearchAlwaysEnds) {
  float e[HISTO_EDGES];
  // The inner edges split the range evenly, here 1000 / 100 = 10 apart, while the two outermost
  // edges move out by a tenth of the range. Bin 0 therefore covers -100 to 10 and bin 99 covers
  // 990 to 1100, which is why -99 and 1099 still count but -100.5 and 1100.5 give -1.
  histo_edges(0.0f, 1000.0f, e);
  EXPECT_EQ(e[0], -100.0f);
  EXPECT_EQ(e[1], 10.0f);
  EXPECT_EQ(e[100], 1100.0f);
  struct Case {
    float v;
    int bin;
  } cases[] = {{0.0f, 0},      {1000.0f, 99}, {-99.0f, 0},   {1099.0f, 99}, {5.0f, 0},
               {995.0f, 99},   {505.0f, 50},  {-100.5f, -1}, {1100.5f, -1}, {std::numeric_limits<float>::quiet_NaN(), -1},
               {std::numeric_limits<float>::infinity(), -1}};
  for (const Case& c : cases) {
    int probe = HISTO_PROBE_START;
    EXPECT_EQ(histo_bin(c.v, e, &probe), c.bin) << c.v;
  }
  // Equal limits: every inner edge is the same value.
  histo_edges(3.0f, 3.0f, e);
  // The three searches below share this probe. With all inner edges at 3, the value 3 satisfies
  // both comparisons at the starting bin, so the search stops there at once. 3.5 and 2.5 fall only
  // in the outermost bins, which shows that those edges are widened even when the range is zero.
  int probe = HISTO_PROBE_START;
  EXPECT_EQ(histo_bin(3.0f, e, &probe), 49) << "the first such value lands where the probe starts";
  EXPECT_EQ(histo_bin(3.5f, e, &probe), 99);
  EXPECT_EQ(histo_bin(2.5f, e, &probe), 0);
}

// The plain bisection from the probe, as counting did it before the bin was found arithmetically.
int bisected_bin(float v, const float* e, int* probe) {
  // The result depends on the probe when a value lies exactly on an edge, because both
  // neighbouring bins accept it: a value equal to e[50] stays in bin 49 from probe 49 and in bin
  // 50 from probe 50. This is why the probe is carried from call to call and compared too.
  int p = *probe;
  // Written as a negated range test so that NaN, for which both comparisons are false, also
  // returns -1. This path leaves the probe as it was, so a rejected value does not affect where
  // the next search starts.
  if (!(v >= e[0] && v <= e[HISTO_BINS])) return -1;
  int lo = 0, hi = HISTO_BINS - 1;
  // With limits 0 to 1000, the value 505 from probe 49 visits bins 74, 62, 56, 53, 51 and stops at
  // 50. After a step up the value is above e[lo], and after a step down it is below e[hi], so the
  // interval shrinks until one bin holds the value.
  for (;;) {
    if (v < e[p]) {
      hi = p;
      p = (lo + p) / 2;
    } else if (v > e[p + 1]) {
      lo = p + 1;
      p = (hi + p + 1) / 2;
    } else {
      break;
    }
  }
  *probe = p;
  return p;
}

TEST(HistoBins, SearchGivesTheBisectionsBinAndProbeForEveryValue) {
  std::mt19937 rng(11);
  // The pairs cover negative, tiny and huge limits, and edges that coincide. Near 7e6 neighbouring
  // floats are 0.5 apart while the bins are 0.03 wide, so many consecutive inner edges round to
  // the same value.
  struct Limits {
    float lo, hi;
  } limits[] = {{0.0f, 1000.0f}, {-3.7f, 12.9f}, {1e-6f, 3e-6f}, {-2e30f, 5e30f}, {3.0f, 3.0f}, {7e6f, 7e6f + 3.0f}};
  for (const Limits& l : limits) {
    float e[HISTO_EDGES];
    histo_edges(l.lo, l.hi, e);
    // Random values over the widened range, every edge and its float neighbours, and values
    // outside; the probe carried from value to value as the counting loops do.
    std::vector<float> values;
    std::uniform_real_distribution<float> dist(e[0], e[HISTO_BINS]);
    for (int i = 0; i < 20000; ++i) values.push_back(dist(rng));
    for (int k = 0; k < HISTO_EDGES; ++k)
      for (float v : {e[k], std::nextafter(e[k], -INFINITY), std::nextafter(e[k], INFINITY)}) values.push_back(v);
    // Only the edge values and their neighbours are shuffled, so that the probe reaches edges from
    // varying distances on both sides. The random values stay in front, and the two rejected
    // values are appended after the shuffle.
    std::shuffle(values.begin() + 20000, values.end(), rng);
    values.push_back(std::nextafter(e[0], -INFINITY));
    values.push_back(std::numeric_limits<float>::quiet_NaN());
    int probe = HISTO_PROBE_START, old_probe = HISTO_PROBE_START;
    for (float v : values) {
      const int b = histo_bin(v, e, &probe);
      ASSERT_EQ(b, bisected_bin(v, e, &old_probe)) << l.lo << ".." << l.hi << " value " << v;
      // The probe must match as well as the bin: a difference here might not show in this value's
      // bin but would change the bin of a later value that lies on an edge.
      ASSERT_EQ(probe, old_probe) << v;
    }
  }
}

class Histo : public ::testing::Test {
 protected:
  // The part store, variable table, time state and undefined value are globals that outlive a
  // test, so each test starts by resetting them.
  void SetUp() override {
    reset_part_store();
    reset_var_table();
    reset_time_state();
    set_undef_value(DEFAULT_UNDEF_VALUE);
  }
  void TearDown() override {
    adjust_thread_pool(0);
    reset_part_store();
    reset_var_table();
  }
  // A defined per-node variable on a part, its values given by f(node).
  template <class F>
  int node_var(int slot, int type, F f, int v = -1) {
    // A negative v creates the variable and makes step 0 current for it. Passing an existing
    // number instead adds storage for the same variable on another part, which lets several parts
    // feed one histogram.
    if (v < 0) {
      v = add_file_var(type == VECTOR ? "velocity" : "pressure", type, PER_NODE);
      set_tspan_cur_step(v, 0, 0.0f);
    }
    EXPECT_EQ(inpvar_alloc(slot, 0, v, PER_NODE, 1), 1);
    PVAR* pv = Parts[slot]->va[v];
    pv->defined = 1;
    int w = type == VECTOR ? 3 : 1;
    // Node values are stored from node 1, with w floats per node, so the entry for node 0 is
    // skipped. For a vector, node 2 starts at offset 6.
    for (int n = 1; n <= Parts[slot]->nnode; ++n) f(n, pv->rn->v + static_cast<size_t>(n) * w);
    return v;
  }
  std::vector<int> count(int v, int mode, int component, float lo, float hi) {
    float e[HISTO_EDGES];
    histo_edges(lo, hi, e);
    std::vector<int> c(HISTO_BINS, 0);
    // The same array goes to each part and the counts are added to it, so it has to be zeroed once
    // before the loop and not between parts.
    for (int s = 0; s < Numparts; ++s) histo_count_part(s, v, mode, component, e, c.data());
    return c;
  }
};

TEST_F(Histo, EvenValuesGiveEqualBinsForEveryPoolSize) {
  // 999 hexes in a row: 2000 nodes; value n - 0.5 on node n of the first 1000, the rest outside.
  int slot = make_hex_grid_part(1, 999, 1, 1);
  ASSERT_GE(slot, 0);
  // The values 0.5 to 999.5 put ten in each bin of width 10, for example 0.5 to 9.5 in bin 0. None
  // lies on an edge, so the result cannot depend on where a probe starts. 5000 is beyond the
  // widened upper edge of 1100 and is not counted.
  int v = node_var(slot, SCALAR, [](int n, float* out) { *out = n <= 1000 ? static_cast<float>(n) - 0.5f : 5000.0f; });
  for (int threads : {0, 1, 4, 7}) {
    adjust_thread_pool(threads);
    std::vector<int> c = count(v, 0, 0, 0.0f, 1000.0f);
    EXPECT_EQ(c, std::vector<int>(HISTO_BINS, 10)) << threads << " threads";
  }
}

TEST_F(Histo, ThreadedCountsEqualSerialCountsAcrossTheSizeThresholds) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-150.0f, 1150.0f);
  // Node counts on both sides of the pool threshold, several parts adding into one histogram.
  std::vector<int> slots;
  int v = -1;
  for (int nnode : {199, 200, 201, 1600}) {
    int slot = add_test_part(static_cast<int>(slots.size()) + 1, nnode);
    ASSERT_GE(slot, 0);
    // The values are drawn once, while the storage is filled, so every pool size below counts the
    // same data. Handing v back in keeps all four parts on one variable.
    v = node_var(slot, SCALAR, [&](int, float* out) { *out = dist(rng); }, v);
    if (slots.empty()) set_tspan_cur_step(v, 0, 0.0f);
    slots.push_back(slot);
  }
  adjust_thread_pool(0);
  std::vector<int> serial = count(v, 0, 0, 0.0f, 1000.0f);
  int total = 0;
  for (int c : serial) total += c;
  // Guards the comparisons below, which would also hold if nothing were counted at all.
  EXPECT_GT(total, 0);
  for (int threads : {2, 3, 8}) {
    adjust_thread_pool(threads);
    EXPECT_EQ(count(v, 0, 0, 0.0f, 1000.0f), serial) << threads << " threads";
  }
}

TEST_F(Histo, CountsEqualTheBisectionsCountsWithValuesOnEdges) {
  // A smooth run, jumps, undefined values and many values exactly on inner edges, whose bin the
  // probe decides: the counts must be those of the plain search value by value.
  const int nnode = 5000;
  int slot = add_test_part(1, nnode);
  ASSERT_GE(slot, 0);
  float e[HISTO_EDGES];
  histo_edges(0.0f, 100.0f, e);
  std::mt19937 rng(5);
  std::vector<float> values(nnode + 1);
  for (int n = 1; n <= nnode; ++n) {
    const int kind = static_cast<int>(rng() % 4);
    // Kind 0 may pick the outermost edges, kind 3 only the inner ones 1 to 99. Kind 2 runs from
    // -50 to just under 200, so part of it falls outside the widened range of -10 to 110.
    values[n] = kind == 0   ? e[rng() % HISTO_EDGES]
                : kind == 1 ? 0.013f * static_cast<float>(n)
                : kind == 2 ? static_cast<float>(rng() % 25000) * 0.01f - 50.0f
                            : (n % 7 == 0 ? Undef_value : e[1 + rng() % 99]);
  }
  int v = node_var(slot, SCALAR, [&](int n, float* out) { *out = values[n]; });
  std::vector<int> expect(HISTO_BINS, 0);
  int probe = HISTO_PROBE_START;
  for (int n = 1; n <= nnode; ++n) {
    // Undefined values are dropped before the search, so they neither count nor move the probe.
    if (values[n] == Undef_value) continue;
    const int b = bisected_bin(values[n], e, &probe);
    if (b >= 0) ++expect[b];
  }
  // The expected counts come from one probe carried through the nodes in order, so they are
  // compared with the count made without pool threads.
  adjust_thread_pool(0);
  EXPECT_EQ(count(v, 0, 0, 0.0f, 100.0f), expect);
}

TEST_F(Histo, VectorsGiveMagnitudeAndComponentsAndSkipUndefinedX) {
  int slot = add_test_part(1, 300);   // pooled with threads
  ASSERT_GE(slot, 0);
  int v = node_var(slot, VECTOR, [](int n, float* out) {
    // Every tenth node has an undefined x and is left out of the y and z counts too, although
    // those components hold ordinary values. That leaves 270 of 300 nodes in each histogram.
    out[0] = n % 10 == 0 ? Undef_value : 3.0f;
    out[1] = 4.0f;
    out[2] = -1.0f;
  });
  for (int threads : {0, 4}) {
    adjust_thread_pool(threads);
    // Component 0 is the magnitude, and 1 to 3 are x, y and z. The magnitude is sqrt(9 + 16 + 1),
    // about 5.099, which falls in bin 50 of width 0.1. The x value 3 lies on the edge between bins
    // 29 and 30, and a search from probe 49 goes by way of 24, 37, 31 and 28 to 30.
    std::vector<int> mag = count(v, 1, 0, 0.0f, 10.0f), x = count(v, 1, 1, 0.0f, 10.0f);
    std::vector<int> y = count(v, 1, 2, 0.0f, 10.0f), z = count(v, 1, 3, -10.0f, 0.0f);
    const int defined = 300 - 30;
    EXPECT_EQ(mag[static_cast<size_t>(std::floor(std::sqrt(26.0f) * 10.0f))], defined);
    EXPECT_EQ(x[30], defined);
    EXPECT_EQ(y[40], defined);
    EXPECT_EQ(z[90], defined);
  }
}

TEST_F(Histo, ElementValuesSkipPointsNsidedAndUndefined) {
  int slot = make_hex_grid_part(1, 300, 1, 1);   // 300 hexa8 elements: pooled with threads
  ASSERT_GE(slot, 0);
  int v = add_file_var("cellvalue", SCALAR, PER_ELEM);
  set_tspan_cur_step(v, 0, 0.0f);
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_ELEM, 1), 1);
  PVAR* pv = Parts[slot]->va[v];
  pv->defined = 1;
  // Element values are indexed by type, then element from 0, then component, unlike the node
  // values, which start at 1.
  for (int e = 0; e < 300; ++e) pv->re->e[Hex08][e][0] = e < 100 ? Undef_value : 1.5f;
  for (int threads : {0, 3}) {
    adjust_thread_pool(threads);
    std::vector<int> c = count(v, 0, 0, 0.0f, 10.0f);
    EXPECT_EQ(c[15], 200) << threads;
  }
  pv->defined = 0;
  EXPECT_EQ(count(v, 0, 0, 0.0f, 10.0f), std::vector<int>(HISTO_BINS, 0)) << "not defined at this time";
  // Restored so that the missing current step is the only reason for the empty histogram that
  // follows.
  pv->defined = 1;
  set_tspan_cur_step(v, 0, Undef_value);
  EXPECT_EQ(count(v, 0, 0, 0.0f, 10.0f), std::vector<int>(HISTO_BINS, 0)) << "no current step";
}

TEST_F(Histo, BlankedNodesAndHiddenCellsAreSkipped) {
  const int range[3][3] = {{0, 19, 1}, {0, 19, 1}, {0, 0, 1}};   // 400 nodes, 361 quad cells
  int slot = add_block_part(1, range, 2);
  ASSERT_GE(slot, 0);
  PART* p = Parts[slot];
  for (int n = 1; n <= p->nnode; ++n) p->iblank[n].value = n <= 40 ? 0 : 1;
  p->iblank_sel = 1;
  // Called after the node blanking is set, since the hidden cells counted further down come from
  // these cell words.
  set_struct_cell_words(slot);
  int v = node_var(slot, SCALAR, [](int, float* out) { *out = 0.505f; });
  int accepted = 0;
  // The expected number comes from the same acceptance rule that other code can call, and the
  // check below makes sure that blanking really removes nodes. The value 0.505 lies in the middle
  // of bin 50, away from the edges.
  for (int n = 1; n <= p->nnode; ++n) accepted += accept_iblanked_node(slot, n);
  EXPECT_LT(accepted, p->nnode);
  for (int threads : {0, 5}) {
    adjust_thread_pool(threads);
    EXPECT_EQ(count(v, 0, 0, 0.0f, 1.0f)[50], accepted) << threads;
  }
  int cells = add_file_var("cellvalue", SCALAR, PER_ELEM);
  set_tspan_cur_step(cells, 0, 0.0f);
  ASSERT_EQ(inpvar_alloc(slot, 0, cells, PER_ELEM, 1), 1);
  Parts[slot]->va[cells]->defined = 1;
  ASSERT_EQ(p->cell_type, Qua04);
  for (int c = 0; c < p->ne[Qua04]; ++c) Parts[slot]->va[cells]->re->e[Qua04][c][0] = 0.505f;
  int shown = 0;
  // Nodes and cells share the iblank array but index it differently: node n uses entry n from 1,
  // cell c uses entry c from 0.
  for (int c = 0; c < p->ne[Qua04]; ++c) shown += (p->iblank[c].cell & CELL_STATE_MASK) != 0;
  EXPECT_LT(shown, p->ne[Qua04]);
  for (int threads : {0, 5}) {
    adjust_thread_pool(threads);
    EXPECT_EQ(count(cells, 0, 0, 0.0f, 1.0f)[50], shown) << threads;
  }
}

TEST_F(Histo, WrongKindOfStorageCountsNothing) {
  int slot = make_hex_grid_part(1, 2, 1, 1);
  int v = node_var(slot, SCALAR, [](int, float* out) { *out = 1.0f; });
  EXPECT_EQ(count(v, 1, 0, 0.0f, 10.0f), std::vector<int>(HISTO_BINS, 0)) << "a scalar asked as a vector";
}

TEST_F(Histo, CommandReadsItsLimitsAndAnswersEveryHistogram) {
  LinkPair link;
  ASSERT_TRUE(link.ok());
  int slot = add_test_part(1, 20);
  int v = node_var(slot, SCALAR, [](int n, float* out) { *out = static_cast<float>(n) - 0.5f; });
  std::vector<int> want(HISTO_BINS, 0);
  for (int b = 0; b < 20; ++b) want[static_cast<size_t>(b)] = 1;
  // The whole request is queued before the handler runs, because it reads and answers in this same
  // thread. The values 0.5 to 19.5 with limits 0 and 100 put one node in each of bins 0 to 19.
  link.send_int(v);
  link.send_int(0);
  link.send_floats({0.0f});
  link.send_floats({100.0f});
  EXPECT_EQ(vari_histo_static(), 0);
  EXPECT_EQ(link.recv_ints(), want);
  link.send_int(v);
  link.send_int(0);
  link.send_floats({});
  link.send_floats({});
  vari_histo_static();
  EXPECT_EQ(link.recv_ints(), std::vector<int>(HISTO_BINS, 0)) << "no limits sent: all zero";
  EXPECT_TRUE(link.drained());
}

}  // namespace

// Through the real server: unknown variables, bad modes and oversize limit arrays keep the link in step.
TEST(HistoCommand, MalformedRequestsAreAnsweredAndTheLinkStaysInStep) {
  ServerSession s;
  ASSERT_TRUE(s.start());
  struct Case {
    const char* what;
    int var, mode;
    std::vector<float> lo, hi;
    int histograms;
  } cases[] = {{"unknown variable", 7, 0, {0}, {1}, 1},
               {"variable out of range", 5000, 1, {0, 0, 0, 0}, {1, 1, 1, 1}, 4},
               {"oversize limit arrays", 1, 1, {0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}, 4},
               {"minimum above maximum", 1, 0, {5}, {1}, 1},
               {"bad mode", 1, 3, {0}, {1}, 0}};
  for (const Case& c : cases) {
    s.command("histo static");
    s.send_int(c.var);
    s.send_int(c.mode);
    s.send_floats(c.lo);
    s.send_floats(c.hi);
    // The number of replies follows from the mode, even for a variable that does not exist: one
    // histogram for mode 0, four for mode 1 and none for a mode outside these. Six limits still
    // give four histograms.
    for (int h = 0; h < c.histograms; ++h) EXPECT_EQ(s.recv_ints(), std::vector<int>(HISTO_BINS, 0)) << c.what;
    // Anything left unread from the request, or any surplus reply, would upset this exchange. The
    // answer here is -1 because no dataset is open.
    s.command("velocity offset");
    EXPECT_EQ(s.recv_float(), -1.0f) << c.what << ": the next command answers";
  }
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}
