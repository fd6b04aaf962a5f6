// Feature lines of a 1000 x 1000 quad4 sheet (10^6 faces): create_feature against a baseline
// in the same run, a sort-based unique-edge pass over the same faces (every edge keyed by its
// two nodes, the keys sorted, the shared ones found by neighbour comparison).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "derived/feature.h"
#include "model/part.h"
#include "flatsheet.h"

namespace {

constexpr int N = 1000;  // cells per direction

int node_of(int i, int j) { return lattice_node(N, i, j); }

int sheet() {
  static int slot = [] {
    PART* p = flat_lattice_part(N, 1);
    if (!p) return -1;
    if (inpart_alloc(0, ELECON, Qua04, N * N, Conmany[Qua04], 0) != 1) return -1;
    p->ne[Qua04] = N * N;
    int e = 0;
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i) {
        int32_t* r = p->ele_con[Qua04][e++];
        r[0] = node_of(i, j);
        r[1] = node_of(i + 1, j);
        r[2] = node_of(i + 1, j + 1);
        r[3] = node_of(i, j + 1);
      }
    return 0;
  }();
  return slot;
}

void BM_CreateFeature(benchmark::State& state) {
  int slot = sheet();
  if (slot < 0) {
    state.SkipWithError("sheet not built");
    return;
  }
  for (auto _ : state) {
    create_feature(slot, 30.0f, -1, 0.0f);
    benchmark::DoNotOptimize(Parts[slot]->nfeat_nodes);
  }
  if (Parts[slot]->nfeat[Bar02] != 4 * N) state.SkipWithError("wrong feature lines");
  state.SetItemsProcessed(state.iterations() * N * N);
}
BENCHMARK(BM_CreateFeature)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the unique edges of the same faces by sorting their keys.
void BM_SortUniqueEdges(benchmark::State& state) {
  int slot = sheet();
  if (slot < 0) {
    state.SkipWithError("sheet not built");
    return;
  }
  const PART* p = Parts[slot];
  std::vector<uint64_t> keys;
  size_t free_edges = 0;
  for (auto _ : state) {
    keys.clear();
    keys.reserve(static_cast<size_t>(4) * N * N);
    for (int e = 0; e < p->ne[Qua04]; ++e) {
      const int32_t* r = p->ele_con[Qua04][e];
      for (int k = 0; k < 4; ++k) {
        uint64_t a = static_cast<uint32_t>(r[k]), b = static_cast<uint32_t>(r[(k + 1) % 4]);
        keys.push_back(a < b ? (a << 32) | b : (b << 32) | a);
      }
    }
    std::sort(keys.begin(), keys.end());
    free_edges = 0;
    for (size_t k = 0; k < keys.size();) {
      size_t m = k + 1;
      while (m < keys.size() && keys[m] == keys[k]) ++m;
      if (m - k == 1) ++free_edges;
      k = m;
    }
    benchmark::DoNotOptimize(free_edges);
  }
  if (free_edges != static_cast<size_t>(4) * N) state.SkipWithError("wrong edge count");
  state.SetItemsProcessed(state.iterations() * N * N);
}
BENCHMARK(BM_SortUniqueEdges)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
