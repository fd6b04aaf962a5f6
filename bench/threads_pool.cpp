// Cost of one parallel step on the pool (dispatch to every thread, then wait), and the parallel
// min/max over a run far larger than the caches, against a single-threaded library scan.
#include "server/flags.h"
#include "server/pminmax.h"
#include "server/threads.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

namespace {

// Measures what the thread pool costs and what it gains. Two benchmarks time a bare dispatch and
// wait, one of them with a reduction inside the step; the others scan one large shared array
// through the pool or with the standard library. Each pool benchmark sizes the pool before its
// timed loop and sets it back to 0 afterwards, so resizing is never timed and the next one starts
// from an empty pool. The array is built on first use and then only read.
constexpr int64_t kRun = 100'000'000;   // floats: 400 MB, well past the last-level cache

const std::vector<float>& big_run() {
  static const std::vector<float> run = [] {
    std::vector<float> v(kRun);
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> val(-1.0e6f, 1.0e6f);
    for (auto& x : v) x = val(rng);
    // The fixed seed repeats the same data in every run. Indices 0, 97, 194 and so on are
    // undefined, so the scans meet such values throughout.
    for (int64_t i = 0; i < kRun; i += 97) v[i] = Undef_value;
    return v;
  }();
  return run;
}

// Leaves one hardware thread for the caller. hardware_concurrency may return 0, and the cast to
// int before subtracting gives -1 there, which max raises to 1.
int max_bench_threads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1); }

void* nothing(void* arg) { return arg; }

void BM_DispatchWait(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  adjust_thread_pool(threads);
  for (auto _ : state) {
    for (int t = 0; t < threads; t++) dispatch_thread(t, nothing, nullptr);
    wait_for_threads();
  }
  adjust_thread_pool(0);
}

// The reductions add two barrier cycles per value to a step.
struct MaxTask {
  double value;
};
void* reduce_max(void* p) {
  MaxTask* m = static_cast<MaxTask*>(p);
  // The reduction waits at a barrier for the number of threads passed here, so every thread of the
  // pool has to be given a task in each step.
  m->value = qelthread_reduce_dmax(m->value, get_max_threads());
  return nullptr;
}

void BM_DispatchReduceWait(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  adjust_thread_pool(threads);
  // Sized once before the loop, so the pointers handed to the threads stay valid until the wait
  // returns.
  std::vector<MaxTask> tasks(threads);
  for (auto _ : state) {
    for (int t = 0; t < threads; t++) {
      // Set again in each step because the reduction overwrites it.
      tasks[t].value = t;
      dispatch_thread(t, reduce_max, &tasks[t]);
    }
    wait_for_threads();
  }
  adjust_thread_pool(0);
}

// range(0) = pool threads; 0 scans on the main thread.
void BM_PMinmaxScalar(benchmark::State& state) {
  const auto& run = big_run();
  const int threads = static_cast<int>(state.range(0));
  adjust_thread_pool(threads);
  for (auto _ : state) {
    // Index 1 is not a multiple of 97, so the search starts from a defined value. Index 0 would
    // not do.
    float lo = run[1], hi = run[1];
    p_minmax_scalar(0, run.data(), static_cast<int>(kRun), 1, MINMAX_PLAIN, nullptr, &lo, &hi, threads);
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
  }
  adjust_thread_pool(0);
  state.SetBytesProcessed(state.iterations() * kRun * static_cast<int64_t>(sizeof(float)));
}

// Strided 3-vectors: a third of the items, all components read, magnitude formed.
void BM_PMinmaxVector3(benchmark::State& state) {
  const auto& run = big_run();
  const int threads = static_cast<int>(state.range(0));
  const int n = static_cast<int>(kRun / 3);
  adjust_thread_pool(threads);
  for (auto _ : state) {
    float mm[8];
    // c / 2 gives the two limits of a component the same start: run[3], run[4] and run[5], all
    // defined. The last pair, for the magnitude, is replaced by 1 on the next line.
    for (int c = 0; c < 8; c++) mm[c] = run[3 + c / 2];
    mm[6] = mm[7] = 1.0f;
    p_minmax_vector3(0, run.data(), n, 3, MINMAX_PLAIN, nullptr, &mm[0], &mm[1], &mm[2], &mm[3], &mm[4], &mm[5],
                     &mm[6], &mm[7], threads);
    benchmark::DoNotOptimize(mm);
  }
  adjust_thread_pool(0);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n) * 3 * static_cast<int64_t>(sizeof(float)));
}

// The library scan (no undefined-value test), one thread.
void BM_StdMinmaxElement(benchmark::State& state) {
  const auto& run = big_run();
  for (auto _ : state) {
    // Undefined entries are compared here like ordinary numbers.
    auto mm = std::minmax_element(run.begin(), run.end());
    benchmark::DoNotOptimize(mm);
  }
  state.SetBytesProcessed(state.iterations() * kRun * static_cast<int64_t>(sizeof(float)));
}

// The ceiling: every pool thread only reads its slice (eight running sums), no comparisons.
struct ReadSlice {
  const float* first;
  int64_t count;
  float sum;
};
void* read_slice(void* p) {
  ReadSlice* r = static_cast<ReadSlice*>(p);
  // Eight separate sums let the compiler use vector additions; a single float sum would make each
  // addition wait for the one before.
  float s[8] = {};
  int64_t k = 0;
  for (; k + 8 <= r->count; k += 8)
    for (int j = 0; j < 8; j++) s[j] += r->first[k + j];
  r->sum = s[0] + s[1] + s[2] + s[3] + s[4] + s[5] + s[6] + s[7];
  return nullptr;
}

void BM_PoolReadBandwidth(benchmark::State& state) {
  const auto& run = big_run();
  const int threads = static_cast<int>(state.range(0));
  adjust_thread_pool(threads);
  std::vector<ReadSlice> slices(threads);
  // At least one thread is needed for this division, so the benchmark is registered with
  // pool_sizes and not with scan_sizes, which adds 0.
  const int64_t slice = kRun / threads;
  for (auto _ : state) {
    for (int t = 0; t < threads; t++) {
      // The last thread also takes the remainder: with 12 threads a slice is 8333333 floats and
      // the last one has 8333337.
      slices[t] = {run.data() + t * slice, t == threads - 1 ? kRun - t * slice : slice, 0.0f};
      dispatch_thread(t, read_slice, &slices[t]);
    }
    wait_for_threads();
    benchmark::DoNotOptimize(slices[0].sum);
  }
  adjust_thread_pool(0);
  state.SetBytesProcessed(state.iterations() * kRun * static_cast<int64_t>(sizeof(float)));
}

void pool_sizes(benchmark::internal::Benchmark* b) {
  const int top = max_bench_threads();
  // Sizes above the limit are left out: with 8 hardware threads the limit is 7 and 1, 2 and 4 run.
  // The limit is at least 1, so one size is always registered.
  for (int t : {1, 2, 4, 8, 12, 14, 16, 32, 64})
    if (t <= top) b->Arg(t);
}

void scan_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(0);
  pool_sizes(b);
}

}  // namespace

// Wall-clock time is used because the work is done on pool threads, which the calling thread's CPU
// time would not include.
BENCHMARK(BM_DispatchWait)->Apply(pool_sizes)->UseRealTime();
BENCHMARK(BM_DispatchReduceWait)->Apply(pool_sizes)->UseRealTime();
BENCHMARK(BM_PoolReadBandwidth)->Apply(pool_sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StdMinmaxElement)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PMinmaxScalar)->Apply(scan_sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PMinmaxVector3)->Apply(scan_sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
