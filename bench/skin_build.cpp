// Skin of a flat surface of 10^6 triangles (a curved-surface part, so the normals are smoothed):
// build_skin_part with rebuild, against one smoothed-normal pass (smooth_add of every triangle's
// normal at its three nodes, smooth_them) over the same triangles in the same run.
#include <benchmark/benchmark.h>

#include "model/part.h"
#include "flatsheet.h"
#include "server/smooth.h"
#include "server/vecutil.h"
#include "traces/skin.h"

namespace {

constexpr int CELLS = 708;  // cells per side: 2 x 708^2 = 1.0e6 triangles

int node(int i, int j) { return lattice_node(CELLS, i, j); }

int sheet() {
  static int slot = [] {
    PART* p = flat_lattice_part(CELLS, 2);
    if (!p) return -1;
    int nt = 2 * CELLS * CELLS;
    if (inpart_alloc(0, ELECON, Tri03, nt, 3, 0) != 1) return -1;
    int t = 0;
    for (int j = 0; j < CELLS; ++j)
      for (int i = 0; i < CELLS; ++i) {
        int* a = p->ele_con[Tri03][t++];
        a[0] = node(i, j), a[1] = node(i + 1, j), a[2] = node(i + 1, j + 1);
        int* b = p->ele_con[Tri03][t++];
        b[0] = node(i, j), b[1] = node(i + 1, j + 1), b[2] = node(i, j + 1);
      }
    p->ne[Tri03] = nt;
    return 0;
  }();
  return slot;
}

void BM_SmoothPass(benchmark::State& state) {
  int slot = sheet();
  if (slot < 0) {
    state.SkipWithError("sheet not built");
    return;
  }
  PART* p = Parts[slot];
  for (auto _ : state) {
    if (smooth_begin(p->nnode) != 1) {
      state.SkipWithError("no smoothing storage");
      return;
    }
    for (int t = 0; t < p->ne[Tri03]; ++t) {
      const int* r = p->ele_con[Tri03][t];
      float e1[3], e2[3], n[3];
      for (int d = 0; d < 3; ++d) {
        e1[d] = p->coords[d][r[1]] - p->coords[d][r[0]];
        e2[d] = p->coords[d][r[2]] - p->coords[d][r[0]];
      }
      cross_prod(e1, e2, n);
      normlz(n);
      for (int k = 0; k < 3; ++k) smooth_add(n, r[k]);
    }
    benchmark::DoNotOptimize(smooth_them(p->nnode));
    smooth_end();
  }
  state.SetItemsProcessed(state.iterations() * p->ne[Tri03]);
}
BENCHMARK(BM_SmoothPass)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildSkin(benchmark::State& state) {
  int slot = sheet();
  if (slot < 0) {
    state.SkipWithError("sheet not built");
    return;
  }
  for (auto _ : state) {
    if (build_skin_part(slot, 1) != 0 || Parts[slot]->skin->ne[Pen06] != 2 * CELLS * CELLS) {
      state.SkipWithError("skin not built");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * Parts[slot]->ne[Tri03]);
}
BENCHMARK(BM_BuildSkin)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
