// Saving and restoring the "read_data" section of one large hexa8 part with a per-node scalar,
// against a plain fwrite and fread of the same number of bytes in the same run. The node count
// comes from CORVEXA_BENCH_NODES (default 10^7); "per_plain" is a member's time over the plain
// transfer's (the plain read goes into freshly allocated memory, as a restore does).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "archive/readdata.h"
#include "hexblock.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "support/partfixture.h"
#include "support/varfixture.h"

namespace {

constexpr long kDefaultNodes = 10000000;

struct Setup {
  long bytes = 0;  // section size
};

int block_edge() {
  const char* env = std::getenv("CORVEXA_BENCH_NODES");
  long want = env ? std::strtol(env, nullptr, 10) : kDefaultNodes;
  if (want < 8) want = kDefaultNodes;
  return std::max(1, static_cast<int>(std::cbrt(static_cast<double>(want))) - 1);
}

Setup& setup() {
  static Setup s = [] {
    Setup st;
    corvexa_test::reset_part_store();
    corvexa_test::reset_var_table();
    int var = corvexa_test::add_file_var("f", SCALAR, PER_NODE);
    Vars[var]->active = 1;
    int n = block_edge();
    if (make_hexa_block_slot0(n) != 0) return st;
    PART* p = Parts[0];
    inpart_alloc(0, PCOORD, 0, 3, p->nnode + 1, 1);
    for (int k = 0, id = 1; k <= n; ++k)
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i, ++id) {
          p->coords[0][id] = static_cast<float>(i);
          p->coords[1][id] = static_cast<float>(j);
          p->coords[2][id] = static_cast<float>(k);
        }
    inpvar_alloc(0, 0, var, PER_NODE, 1);
    for (int id = 1; id <= p->nnode; ++id) p->va[var]->rn->v[id] = static_cast<float>(id % 97);
    FILE* f = tmpfile();
    if (f && read_bkup(f, 0) == 1) st.bytes = ftell(f);
    if (f) fclose(f);
    return st;
  }();
  return s;
}

constexpr int kPlainRuns = 3;  // the plain transfer's time is the mean of this many runs

double plain_seconds(bool write) {
  static double w = -1, r = -1;
  double& slot = write ? w : r;
  if (slot >= 0) return slot;
  std::vector<char> buf(static_cast<size_t>(setup().bytes), 1);
  double total = 0;
  for (int run = 0; run < kPlainRuns; ++run) {
    FILE* f = tmpfile();
    if (!write) fwrite(buf.data(), 1, buf.size(), f), rewind(f);
    auto t0 = std::chrono::steady_clock::now();
    if (write) {
      fwrite(buf.data(), 1, buf.size(), f);
      fflush(f);
    } else {
      // Into memory not touched yet, as a restore reads into arrays it has just made.
      char* fresh = static_cast<char*>(malloc(buf.size()));
      benchmark::DoNotOptimize(fread(fresh, 1, buf.size(), f));
      free(fresh);
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    fclose(f);
  }
  slot = total / kPlainRuns;
  return slot;
}

void report(benchmark::State& state, double seconds, double plain, int runs) {
  state.counters["bytes"] = static_cast<double>(setup().bytes);
  state.counters["per_plain"] = plain > 0 ? seconds / runs / plain : 0;
}

void BM_PlainFwrite(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(plain_seconds(true));
  state.counters["seconds"] = plain_seconds(true);
}

void BM_PlainFread(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(plain_seconds(false));
  state.counters["seconds"] = plain_seconds(false);
}

void BM_SaveReadData(benchmark::State& state) {
  double total = 0;
  int runs = 0;
  double plain = plain_seconds(true);
  for (auto _ : state) {
    FILE* f = tmpfile();
    auto t0 = std::chrono::steady_clock::now();
    int rc = read_bkup(f, 0);
    fflush(f);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++runs;
    benchmark::DoNotOptimize(rc);
    fclose(f);
  }
  report(state, total, plain, runs);
}

void BM_RestoreReadData(benchmark::State& state) {
  FILE* f = tmpfile();
  read_bkup(f, 0);
  double total = 0;
  int runs = 0;
  double plain = plain_seconds(false);
  for (auto _ : state) {
    rewind(f);
    auto t0 = std::chrono::steady_clock::now();
    int rc = read_bkup(f, 2);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++runs;
    benchmark::DoNotOptimize(rc);
  }
  fclose(f);
  report(state, total, plain, runs);
}

}  // namespace

BENCHMARK(BM_PlainFwrite)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFread)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveReadData)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreReadData)->Iterations(3)->Unit(benchmark::kMillisecond);
