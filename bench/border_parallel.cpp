// Border of a block of 100^3 hexa8 elements: create_border_parallel at 1, 2, 4 and 8 pool
// threads (the baseline is its own rate at 1 pool thread), with the serial build beside.
#include <benchmark/benchmark.h>

#include "hexblock.h"

#include "elements/border.h"
#include "elements/borderpar.h"
#include "model/part.h"
#include "server/threads.h"

namespace {

constexpr int N = 100;  // elements per direction

int block() {
  static int slot = [] {
    if (make_hexa_block_slot0(N) != 0) return -1;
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
