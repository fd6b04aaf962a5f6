// Option-3 element clip of a 100^3 unstructured hexa8 block by a plane field, against the
// same-run baseline of the isosurface builder cutting the same field at the same level (cold
// iso-cell list), both on one pool thread. The ratio clip / isosurface is the figure to read.
// CORVEXA_SEVER_BENCH_N sets another block size.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "clip/sever.h"
#include "hexblock.h"
#include "iso/isogen.h"
#include "iso/isosurf.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/server.h"
#include "server/threads.h"

namespace {

int block_n() {
  const char* e = std::getenv("CORVEXA_SEVER_BENCH_N");
  const int n = e ? std::atoi(e) : 100;
  return n >= 4 && n <= 300 ? n : 100;
}
const int N = block_n();
constexpr int ISO_PART = 4000;   // client number of the isosurface
constexpr int CLIP_PART = 4001;  // client number of the element clip
int Plane_var = -1;

bool build() {
  if (Plane_var >= 0) return true;
  for (int c = 0; c < MAXPART; ++c) Part_cross[c] = -1;
  Machine_Eps = 1.192093e-7f;
  Machine_Eps_Double = 2.220446e-16;
  if (make_hexa_block_slot0_placed(N) != 0) return false;
  PART* p = Parts[0];
  p->twod = 0;
  Plane_var = vars_merge_file(SCALAR, "plane", VORIG_MODEL, PER_NODE, 1, 1, "plane.dat", 0, 0, nullptr, nullptr, 0,
                              0, 0);
  if (Plane_var < 0 || inpvar_alloc(0, 0, Plane_var, PER_NODE, 1) != 1) return false;
  float* f = p->va[Plane_var]->rn->v;
  // An oblique plane through the block, off every node.
  for (int n = 1; n <= p->nnode; ++n)
    f[n] = (p->coords[0][n] + 0.3f * p->coords[1][n] + 0.2f * p->coords[2][n] - 0.7f * N - 0.37f) / N;
  return true;
}

void BM_IsosurfaceBaseline(benchmark::State& state) {
  if (!build()) {
    state.SkipWithError("block not built");
    return;
  }
  adjust_thread_pool(1);
  const float z[3] = {0, 0, 0};
  const int parent = 1;
  for (auto _ : state) {
    state.PauseTiming();
    free_current_isocell_lists(0);
    const int s = Part_cross[ISO_PART];
    if (s >= 0) {
      Parts[s]->nnode = 0;
      for (int t = 0; t < DEFINED_TYPES; ++t) Parts[s]->ne[t] = 0;
    }
    state.ResumeTiming();
    float lv = 0.0f;
    if (iso_generate(0, 0, z, z, z, 1, &parent, ISO_PART, Plane_var, Plane_var, &lv) != 1) {
      state.SkipWithError("iso_generate failed");
      break;
    }
  }
  adjust_thread_pool(0);
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(N) * N * N);
}

void BM_ElementClip(benchmark::State& state) {
  if (!build()) {
    state.SkipWithError("block not built");
    return;
  }
  adjust_thread_pool(1);
  int parent = 1;
  long long pieces = 0;
  for (auto _ : state) {
    float lv[2] = {0.0f, 0.0f};
    if (clip_solid(CUT_FRONT, 0, 1, &parent, CLIP_PART, Plane_var, lv) != 0) {
      state.SkipWithError("clip_solid failed");
      break;
    }
    pieces = 0;
    for (int t = 0; t < DEFINED_TYPES; ++t) pieces += Parts[Part_cross[CLIP_PART]]->ne[t];
  }
  state.counters["elements"] = static_cast<double>(pieces);
  adjust_thread_pool(0);
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(N) * N * N);
}

}  // namespace

BENCHMARK(BM_IsosurfaceBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ElementClip)->Unit(benchmark::kMillisecond)->UseRealTime();
