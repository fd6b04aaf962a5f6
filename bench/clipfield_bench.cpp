// Tool clip fields. The plane field on 10^7 nodes at 1, 8 and all-core pools, beside the same-run
// baseline of a plain streaming pass over the same coordinates and field at the same thread count
// (one plane value written per node, nothing else; x_baseline: field over pass); a parallel move that reuses the cached field
// beside it. The surface-of-revolution field with a two-point profile on a block of 100^3 hexa8
// beside the cylinder field on the same part. CORVEXA_CLIPF_BENCH_NODES sets another node count.
#include <benchmark/benchmark.h>

#include "hexblock.h"

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

#include "clip/clipfield.h"
#include "clip/revolution.h"
#include "iso/isofield.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/server.h"
#include "server/threads.h"
#include "xbaseline.h"

namespace {

int node_count() {
  const char* e = std::getenv("CORVEXA_CLIPF_BENCH_NODES");
  const long n = e ? std::atol(e) : 10000000L;
  return n >= 100000 && n <= 50000000 ? static_cast<int>(n) : 10000000;
}
const int NODES = node_count();
constexpr int BLOCK_N = 100;  // hexa8 per direction for the revolution benchmark
const int ALL_CORES = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, MAX_POOL_THREADS);

enum Built { NONE, CLOUD, BLOCK };
Built Have = NONE;

// Slot 0: a cloud of nodes on a lattice of spacing 0.01 (no elements), or the hexa block.
bool build(Built want) {
  if (Have == want) return true;
  if (Machine_Eps == 0.0f) Machine_Eps = 1.192093e-7f, Machine_Eps_SQ = 1.4210855e-14, Machine_Eps_Double = 2.220446e-16;
  if (Have != NONE) parts_free_all_p();
  if (want == CLOUD) {
    if (parts_alloc(0) != 1) return false;
    Numparts = 1;
    Part_cross[1] = 0;
    PART* p = Parts[0];
    p->gui_part_num = 1;
    p->nnode = NODES;
    if (inpart_alloc(0, PCOORD, 0, 3, NODES + 1, 1) != 1) return false;
    for (int n = 1; n <= NODES; ++n) {
      p->coords[0][n] = 0.01f * static_cast<float>(n % 317);
      p->coords[1][n] = 0.01f * static_cast<float>((n / 317) % 211);
      p->coords[2][n] = 0.01f * static_cast<float>(n / (317 * 211));
    }
  } else {
    if (make_hexa_block_slot0(BLOCK_N) != 0) return false;
    PART* p = Parts[0];
    if (inpart_alloc(0, PCOORD, 0, 3, p->nnode + 1, 1) != 1) return false;
    for (int k = 0; k <= BLOCK_N; ++k)
      for (int j = 0; j <= BLOCK_N; ++j)
        for (int i = 0; i <= BLOCK_N; ++i) {
          const int v = hexa_block_node(BLOCK_N, i, j, k);
          p->coords[0][v] = 0.1f * static_cast<float>(i);
          p->coords[1][v] = 0.1f * static_cast<float>(j);
          p->coords[2][v] = 0.1f * static_cast<float>(k);
        }
  }
  zero_out_iso_save_stuff(0);
  Have = want;
  return true;
}

const float P1[3] = {0.2f, 0.1f, 0.3f}, P2[3] = {1.3f, 0.4f, 0.2f}, P3[3] = {0.5f, 1.7f, 0.9f};

// Baseline task: one plane value per node of the slice, written to the field.
struct PASS {
  const PART* p;
  float* f;
  int first, last;
};
void* plain_pass(void* arg) {
  const PASS* w = static_cast<const PASS*>(arg);
  const float* x = w->p->coords[0];
  const float* y = w->p->coords[1];
  const float* z = w->p->coords[2];
  for (int n = w->first; n <= w->last; ++n) w->f[n] = static_cast<float>(0.3 * x[n] - 1.1 * y[n] + 0.7 * z[n] + 0.2);
  return arg;
}

// The plain pass on t pool threads (the pool already at t).
struct PlainPass {
  std::vector<float> f;
  std::vector<PASS> w;
  explicit PlainPass(int t) : f(static_cast<size_t>(NODES) + 1), w(static_cast<size_t>(t)) {
    const int slice = NODES / t;
    for (int r = 0; r < t; ++r) w[r] = PASS{Parts[0], f.data(), 1 + r * slice, r == t - 1 ? NODES : (r + 1) * slice};
  }
  void run() {
    if (w.size() == 1) {
      plain_pass(&w[0]);
    } else {
      for (size_t r = 0; r < w.size(); ++r) dispatch_thread(static_cast<int>(r), plain_pass, &w[r]);
      wait_for_threads();
    }
    benchmark::DoNotOptimize(f.data());
  }
};

void BM_PlainPass(benchmark::State& state) {
  if (!build(CLOUD)) return state.SkipWithError("part not built");
  const int t = state.range(0) == 0 ? ALL_CORES : static_cast<int>(state.range(0));
  adjust_thread_pool(t);
  PlainPass plain(t);
  for (auto _ : state) plain.run();
  adjust_thread_pool(0);
  state.SetItemsProcessed(state.iterations() * NODES);
}
BENCHMARK(BM_PlainPass)->Arg(1)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlaneField(benchmark::State& state) {
  if (!build(CLOUD)) return state.SkipWithError("part not built");
  const int t = state.range(0) == 0 ? ALL_CORES : static_cast<int>(state.range(0));
  adjust_thread_pool(t);
  const int parents[1] = {1};
  float level = 0.0f;
  PlainPass plain(t);
  XBaseline x;
  bool failed = false;
  for (auto _ : state) {
    x.baseline(state, [&] { plain.run(); });
    x.ours([&] { failed = failed || planar_clip_field(1, parents, P1, P2, P3, &level, CLIP_FIELD_PLANE, 1) != 1; });
    benchmark::DoNotOptimize(Parts[0]->va[Vfindex]->rn->v);
  }
  if (failed) state.SkipWithError("plane field failed");
  x.report(state);
  adjust_thread_pool(0);
  state.SetItemsProcessed(state.iterations() * NODES);
}
BENCHMARK(BM_PlaneField)->Arg(1)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// A parallel move of the cached plane: only the level is computed.
void BM_PlaneParallelMove(benchmark::State& state) {
  if (!build(CLOUD)) return state.SkipWithError("part not built");
  const int parents[1] = {1};
  float level = 0.0f;
  planar_clip_field(1, parents, P1, P2, P3, &level, CLIP_FIELD_PLANE, 1);
  float q1[3], q2[3], q3[3];
  float shift = 0.0f;
  for (auto _ : state) {
    shift += 0.001f;
    for (int c = 0; c < 3; ++c) q1[c] = P1[c] + shift, q2[c] = P2[c] + shift, q3[c] = P3[c] + shift;
    planar_clip_field(1, parents, q1, q2, q3, &level, CLIP_FIELD_PLANE, 0);
    benchmark::DoNotOptimize(level);
  }
  if (Reload11[0] != 0) state.SkipWithError("field was recomputed");
}
BENCHMARK(BM_PlaneParallelMove)->Unit(benchmark::kMicrosecond);

void BM_CylinderBlock(benchmark::State& state) {
  if (!build(BLOCK)) return state.SkipWithError("block not built");
  const int parents[1] = {1};
  float level = 0.0f;
  for (auto _ : state) {
    cyl_clip_field(1, parents, 3.0f, 0, 0, 1, 5, 5, 0, &level, CLIP_FIELD_CYLINDER, 1);
    benchmark::DoNotOptimize(Parts[0]->va[Vfindex]->rn->v);
  }
  state.SetItemsProcessed(state.iterations() * Parts[0]->nnode);
}
BENCHMARK(BM_CylinderBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RevolutionBlock(benchmark::State& state) {
  if (!build(BLOCK)) return state.SkipWithError("block not built");
  const int parents[1] = {1};
  const float r[2] = {3.0f, 3.0f}, z[2] = {-1.0f, 11.0f};
  for (auto _ : state) {
    if (revolution_clip_field(1, parents, 0, 0, 1, 5, 5, 0, 2, r, z, -1, 0, 0) != 1)
      return state.SkipWithError("revolution field failed");
    benchmark::DoNotOptimize(Parts[0]->va[Vfindex]->rn->v);
  }
  state.SetItemsProcessed(state.iterations() * Parts[0]->nnode);
}
BENCHMARK(BM_RevolutionBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
