// Pairing the particles of two measured steps by id: 10^6 particles listed in reverse order at
// the right step against the same particles in file order (the baseline of the same run).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "reading/measured.h"

namespace {

constexpr int PARTICLES = 1000000;

void pair_run(benchmark::State& state, bool reversed) {
  std::vector<int32_t> left(PARTICLES), right(PARTICLES);
  for (int i = 0; i < PARTICLES; ++i) {
    left[static_cast<size_t>(i)] = 3 * i + 1;
    right[static_cast<size_t>(i)] = reversed ? 3 * (PARTICLES - 1 - i) + 1 : 3 * i + 1;
  }
  std::vector<int32_t> id(PARTICLES), l(PARTICLES), r(PARTICLES);
  for (auto _ : state)
    benchmark::DoNotOptimize(pair_measured_ids(left.data(), PARTICLES, right.data(), PARTICLES, id.data(), l.data(),
                                               r.data()));
  state.SetItemsProcessed(state.iterations() * PARTICLES);
}

void BM_PairFileOrder(benchmark::State& state) { pair_run(state, false); }
void BM_PairReversed(benchmark::State& state) { pair_run(state, true); }

}  // namespace

BENCHMARK(BM_PairFileOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairReversed)->Unit(benchmark::kMillisecond);
