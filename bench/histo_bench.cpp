// Static histogram of 10^7 per-node scalars: one pool thread and the whole machine, against a
// plain streaming sum over the same array in the same run (x_baseline: histogram over sum).
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "model/part.h"
#include "query/histo.h"
#include "server/threads.h"
#include "xbaseline.h"

namespace {

constexpr int NODES = 10000000;

struct Data {
  int slot = -1;
  std::vector<float> values;   // entry 0 unused
  float edges[HISTO_EDGES];
};

Data& data() {
  static Data d = [] {
    Data r;
    if (parts_alloc(0) != 1) return r;
    Numparts = 1;
    Parts[0]->nnode = NODES;
    r.values.resize(NODES + 1);
    // A smooth field, as the probe of the bin search expects of real data.
    for (int n = 1; n <= NODES; ++n) r.values[static_cast<size_t>(n)] = static_cast<float>(n % 100000) * 0.01f;
    histo_edges(0.0f, 1000.0f, r.edges);
    r.slot = 0;
    return r;
  }();
  return d;
}

void streaming_sum(const Data& d) {
  float s = 0.0f;
  for (int n = 1; n <= NODES; ++n) s += d.values[static_cast<size_t>(n)];
  benchmark::DoNotOptimize(s);
}

void BM_StreamingSum(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) streaming_sum(d);
  state.SetBytesProcessed(state.iterations() * NODES * static_cast<int64_t>(sizeof(float)));
}
BENCHMARK(BM_StreamingSum)->Unit(benchmark::kMillisecond);

void BM_HistoNodes(benchmark::State& state) {
  Data& d = data();
  int threads = static_cast<int>(state.range(0));
  adjust_thread_pool(threads);
  XBaseline x;
  for (auto _ : state) {
    x.baseline(state, [&] { streaming_sum(d); });
    x.ours([&] {
      int counts[HISTO_BINS] = {};
      histo_parallel_scalar_nodes(d.values.data(), d.slot, d.edges, counts, HISTO_BINS, threads);
      benchmark::DoNotOptimize(counts);
    });
  }
  x.report(state);
  adjust_thread_pool(0);
  state.SetBytesProcessed(state.iterations() * NODES * static_cast<int64_t>(sizeof(float)));
}
BENCHMARK(BM_HistoNodes)->Arg(1)->Arg(static_cast<int>(std::thread::hardware_concurrency()))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
