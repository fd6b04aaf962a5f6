// Cost of reading the model of a results file of 10^6 hexa8 elements (a 100 x 100 x 100 brick of
// one material) into its part, set against a plain fread of the same file's bytes. "per_fread"
// is the best plain-read time over the mean model-read time of the same run (1 = as fast as
// reading the bytes); once on the calling thread alone, once with the server's pool of 8.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "model/part.h"
#include "readers/ansysread.h"
#include "reading/filename.h"
#include "server/flags.h"
#include "server/threads.h"
#include "support/ansyswriter.h"

namespace {

constexpr int kCells = 100;
constexpr size_t kChunk = 1 << 20;

struct Fixture {
  std::string dir, path;
  size_t bytes = 0;
  Fixture() {
    char tmpl[] = "/tmp/bench_ansys_XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    path = dir + "/big.rst";
    corvexa_test::AnsysModel m = corvexa_test::ansys_hex_brick(kCells, kCells, kCells);
    std::string img = corvexa_test::write_ansys(m, false).bytes;
    bytes = img.size();
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(img.data(), 1, img.size(), f);
    fclose(f);
  }
  ~Fixture() {
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double plain_read_seconds() {
  static std::vector<char> buf(kChunk);
  auto t0 = std::chrono::steady_clock::now();
  FILE* f = fopen(fixture().path.c_str(), "rb");
  size_t total = 0, n;
  while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) total += n;
  fclose(f);
  benchmark::DoNotOptimize(total);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_PlainFread(benchmark::State& state) {
  fixture();
  for (auto _ : state) plain_read_seconds();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture().bytes));
}
BENCHMARK(BM_PlainFread)->Unit(benchmark::kMillisecond);

// threads: the worker pool while reading (0 none; the server's client asks for 8 on an 8-core machine)
void read_model(benchmark::State& state, int threads) {
  char dir[FILENAME_BUF];
  snprintf(dir, sizeof dir, "%s", fixture().dir.c_str());
  which_path(dir, 1);
  SwapBytes = 0;
  double best_plain = 1e30;
  for (int r = 0; r < 3; ++r) best_plain = std::min(best_plain, plain_read_seconds());
  const int before = get_max_threads();
  adjust_thread_pool(threads);
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    int rc = read_ansys("big.rst", 1);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0 || Numparts != 1 || Parts[0]->ne[13] != kCells * kCells * kCells) state.SkipWithError("model not read");
  }
  adjust_thread_pool(before);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture().bytes));
  state.counters["fread_ms"] = best_plain * 1e3;
  state.counters["per_fread"] = best_plain / (total / static_cast<double>(state.iterations()));
}

void BM_ReadModel(benchmark::State& state) { read_model(state, 0); }
BENCHMARK(BM_ReadModel)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadModelPool8(benchmark::State& state) { read_model(state, 8); }
BENCHMARK(BM_ReadModelPool8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Same-iteration pairs: each iteration times a plain read of the file and then the model read,
// so that both meet the same load on a shared machine. "per_fread" is the median of the
// iterations' ratios (plain read time / model read time), "fread_ms" and "read_ms" the medians of
// the two times; the process's first, cold read is one iteration of nine.
void read_model_pairs(benchmark::State& state, int threads) {
  char dir[FILENAME_BUF];
  snprintf(dir, sizeof dir, "%s", fixture().dir.c_str());
  which_path(dir, 1);
  SwapBytes = 0;
  const int before = get_max_threads();
  adjust_thread_pool(threads);
  std::vector<double> plain, model, ratio;
  for (auto _ : state) {
    const double p = plain_read_seconds();
    auto t0 = std::chrono::steady_clock::now();
    int rc = read_ansys("big.rst", 1);
    const double m = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0 || Numparts != 1 || Parts[0]->ne[13] != kCells * kCells * kCells) state.SkipWithError("model not read");
    plain.push_back(p);
    model.push_back(m);
    ratio.push_back(p / m);
  }
  adjust_thread_pool(before);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture().bytes));
  state.counters["fread_ms"] = median(plain) * 1e3;
  state.counters["read_ms"] = median(model) * 1e3;
  state.counters["per_fread"] = median(ratio);
}

void BM_ReadModelPair(benchmark::State& state) { read_model_pairs(state, 0); }
BENCHMARK(BM_ReadModelPair)->Unit(benchmark::kMillisecond)->Iterations(9);

void BM_ReadModelPool8Pair(benchmark::State& state) { read_model_pairs(state, 8); }
BENCHMARK(BM_ReadModelPool8Pair)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

}  // namespace
