// The point-in-element test on hexa8, tetra4 and quad4 at 1 and 8 threads, each thread in its own
// slot (the rate at 8 threads against the single-thread rate of the same run), and the Newton
// step counts of a distorted hexa8 moved to coordinate offsets 0, 1e3 and 1e6.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "elements/shape.h"
#include "elements/refelem.h"
#include "model/part.h"
#include "server/server.h"

namespace {

constexpr int POINTS = 4096;

struct Bench {
  int slot[3] = {-1, -1, -1};  // hexa8, tetra4, quad4
  std::vector<std::array<float, 3>> points[3];
};

int make_part(int slot, int type, double offset, double distortion, std::mt19937& rng) {
  if (!Parts[slot] && parts_alloc(slot) != 1) return -1;
  if (Numparts <= slot) Numparts = slot + 1;
  Part_cross[slot + 1] = slot;
  PART* p = Parts[slot];
  p->gui_part_num = slot + 1;
  int n = Conmany[type];
  p->nnode = n;
  if (inpart_alloc(slot, PCOORD, 0, 3, n + 1, 1) != 1 || inpart_alloc(slot, ELECON, type, 1, n, 1) != 1) return -1;
  p->ne[type] = 1;
  std::uniform_real_distribution<double> u(-1, 1);
  for (int k = 0; k < n; ++k) {
    p->ele_con[type][0][k] = k + 1;
    for (int c = 0; c < 3; ++c) {
      double v = Ref_node_rst[type][k][c];
      if (c < (type == Qua04 ? 2 : 3)) v += distortion * u(rng);
      // A skewed map: each axis mixes in the others.
      p->coords[c][k + 1] = static_cast<float>(offset + 2 * v + 0.3 * Ref_node_rst[type][k][(c + 1) % 3]);
    }
  }
  p->twod = type == Qua04 ? 1 : 0;
  return slot;
}

Bench& bench() {
  static Bench b = [] {
    Bench r;
    Machine_Eps = 1.192093e-7f;
    Machine_Eps_Double = 2.220446e-16;
    std::mt19937 rng(5);
    const int types[3] = {Hex08, Tet04, Qua04};
    for (int i = 0; i < 3; ++i) {
      r.slot[i] = make_part(i, types[i], 0, 0.1, rng);
      std::uniform_real_distribution<float> u(-2.5f, 2.5f);
      for (int k = 0; k < POINTS; ++k) r.points[i].push_back({u(rng), u(rng), types[i] == Qua04 ? 0.0f : u(rng)});
    }
    return r;
  }();
  return b;
}

void BM_shape(benchmark::State& state) {
  int which = static_cast<int>(state.range(0));
  const int types[3] = {Hex08, Tet04, Qua04};
  Bench& b = bench();
  int type = types[which];
  if (b.slot[which] < 0) {
    state.SkipWithError("no element metrics");
    return;
  }
  int slot = state.thread_index();
  PART* part = Parts[b.slot[which]];
  size_t i = static_cast<size_t>(state.thread_index()) * 97;
  double w[SHAPE_MAX_NODES + 1];
  int inside = 0;
  for (auto _ : state) {
    const auto& p = b.points[which][i++ % POINTS];
    double r = Uc[type], s = Vc[type], t = Wc[type];
    int it = 0;
    inside += shape(p[0], p[1], p[2], part, 0, 0, type, w, &r, &s, &t, -1, nullptr, &it, slot, 0) == -1;
    benchmark::DoNotOptimize(w);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["inside"] = benchmark::Counter(inside, benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_shape)->ArgName("hexa8_tetra4_quad4")->DenseRange(0, 2)->Threads(1)->Threads(8)->UseRealTime();

// Newton steps at growing coordinate offsets: the tolerance follows the first edge, so the count
// stays while the element moves away from the origin until float coordinates lose the shape.
void BM_shape_offset(benchmark::State& state) {
  double offset = static_cast<double>(state.range(0));
  std::mt19937 rng(9);
  int slot = make_part(3, Hex08, offset, 0.1, rng);
  PART* part = Parts[slot];
  std::uniform_real_distribution<double> u(-0.8, 0.8);
  std::vector<std::array<float, 3>> pts;
  for (int k = 0; k < 256; ++k) {
    double r = u(rng), s = u(rng), t = u(rng), w[SHAPE_MAX_NODES + 1], p[3] = {0, 0, 0};
    shape_weights(Hex08, r, s, t, w);
    for (int n = 1; n <= 8; ++n)
      for (int c = 0; c < 3; ++c) p[c] += w[n] * part->coords[c][n];
    pts.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
  }
  double steps = 0, calls = 0, found = 0;
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = pts[i++ % pts.size()];
    double r = 0, s = 0, t = 0, w[SHAPE_MAX_NODES + 1];
    int it = 0;
    found += shape(p[0], p[1], p[2], part, 0, 0, Hex08, w, &r, &s, &t, -1, nullptr, &it, 0, 0) == -1;
    steps += it;
    calls += 1;
  }
  state.counters["newton_steps"] = calls > 0 ? steps / calls : 0;
  state.counters["found"] = calls > 0 ? found / calls : 0;
}
BENCHMARK(BM_shape_offset)->Arg(0)->Arg(1000)->Arg(1000000);

}  // namespace
