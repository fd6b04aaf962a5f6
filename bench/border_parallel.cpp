// Border of a block of 100^3 hexa8 elements: create_border_parallel at 1, 2, 4 and 8 pool
// threads (the baseline is its own rate at 1 pool thread), with the serial build beside.
#include <benchmark/benchmark.h>

#include "elements/border.h"
#include "elements/borderpar.h"
#include "model/part.h"
#include "server/threads.h"

namespace {

constexpr int N = 100;  // elements per direction

int node_of(int i, int j, int k) { return 1 + i + (N + 1) * (j + (N + 1) * k); }

int block() {
  static int slot = [] {
    if (parts_alloc(0) != 1) return -1;
    Numparts = 1;
    Part_cross[1] = 0;
    PART* p = Parts[0];
    p->gui_part_num = 1;
    p->nnode = (N + 1) * (N + 1) * (N + 1);
    if (inpart_alloc(0, ELECON, Hex08, N * N * N, Conmany[Hex08], 0) != 1) return -1;
    p->ne[Hex08] = N * N * N;
    int e = 0;
    for (int k = 0; k < N; ++k)
      for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i) {
          int32_t* r = p->ele_con[Hex08][e++];
          const int v[8] = {node_of(i, j, k),         node_of(i + 1, j, k),     node_of(i + 1, j + 1, k),
                            node_of(i, j + 1, k),     node_of(i, j, k + 1),     node_of(i + 1, j, k + 1),
                            node_of(i + 1, j + 1, k + 1), node_of(i, j + 1, k + 1)};
          for (int c = 0; c < 8; ++c) r[c] = v[c];
        }
    return 0;
  }();
  return slot;
}

void BM_BorderParallel(benchmark::State& state) {
  int slot = block();
  if (slot < 0) {
    state.SkipWithError("block not built");
    return;
  }
  int threads = static_cast<int>(state.range(0));
  adjust_thread_pool(threads);
  for (auto _ : state) {
    create_border_parallel(slot, threads);
    benchmark::DoNotOptimize(Parts[slot]->nbord_nodes);
  }
  if (Parts[slot]->nbord[Qua04] != 6 * N * N) state.SkipWithError("wrong border");
  adjust_thread_pool(0);
  state.SetItemsProcessed(state.iterations() * N * N * N);
}
BENCHMARK(BM_BorderParallel)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BorderSerial(benchmark::State& state) {
  int slot = block();
  if (slot < 0) {
    state.SkipWithError("block not built");
    return;
  }
  adjust_thread_pool(0);
  for (auto _ : state) {
    create_border_serial(slot);
    benchmark::DoNotOptimize(Parts[slot]->nbord_nodes);
  }
  if (Parts[slot]->nbord[Qua04] != 6 * N * N) state.SkipWithError("wrong border");
  state.SetItemsProcessed(state.iterations() * N * N * N);
}
BENCHMARK(BM_BorderSerial)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
