// Numbered hash table 0 against std::unordered_map for the node-id map pattern: insert n ids
// (each a find-or-insert), then look every id up again. Table sized up front as its users do,
// and a variant that starts at a quarter of the entries and grows (its bucket count stays a
// quarter, so chains average four entries).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "server/hash.h"

namespace {

std::vector<int> make_keys(int n) {
  std::vector<int> keys(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    keys[static_cast<size_t>(i)] = static_cast<int>((static_cast<uint32_t>(i) * 2654435761u) & 0x7fffffffu);
  return keys;
}

void BM_NumberedInsert(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  int start = state.range(1) ? n : n / 4;
  std::vector<int> keys = make_keys(n);
  for (auto _ : state) {
    init_hash_table(0, start, 3);
    for (int i = 0; i < n; ++i) {
      int v = i;
      benchmark::DoNotOptimize(hash_for_ids(keys[static_cast<size_t>(i)], 1, &v));
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_UnorderedInsert(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::vector<int> keys = make_keys(n);
  for (auto _ : state) {
    std::unordered_map<int, int> m;
    if (state.range(1)) m.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(m.try_emplace(keys[static_cast<size_t>(i)], i));
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_NumberedLookup(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::vector<int> keys = make_keys(n);
  init_hash_table(0, n, 3);
  for (int i = 0; i < n; ++i) {
    int v = i;
    hash_for_ids(keys[static_cast<size_t>(i)], 1, &v);
  }
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) {
      int v = 0;
      hash_for_ids(keys[static_cast<size_t>(i)], 0, &v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_UnorderedLookup(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::vector<int> keys = make_keys(n);
  std::unordered_map<int, int> m;
  m.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) m.emplace(keys[static_cast<size_t>(i)], i);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) {
      auto it = m.find(keys[static_cast<size_t>(i)]);
      if (it != m.end()) sum += it->second;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Second argument: 1 sized for n up front, 0 grown.
BENCHMARK(BM_NumberedInsert)->Args({100000, 1})->Args({100000, 0})->Args({1000000, 1});
BENCHMARK(BM_UnorderedInsert)->Args({100000, 1})->Args({100000, 0})->Args({1000000, 1});
BENCHMARK(BM_NumberedLookup)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_UnorderedLookup)->Arg(100000)->Arg(1000000);

}  // namespace
