// Variable ranges and the step histogram over 10^7 node values of one part:
//  - scalar_range_scan at 1, 2, 4 and 8 pool threads against std::minmax_element over the same
//    values;
//  - fill_histo_step (range, then 100 bins) against a plain min/max pass over the same values.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "query/read.h"
#include "server/flags.h"
#include "server/threads.h"
#include "support/tsetfixture.h"
#include "support/varfixture.h"

namespace {

// One part with 10^7 random node values is built on first use and shared by all rows, which only
// read it. The baseline goes through the raw array, while the other two rows reach the same values
// through the variable's number and so include the part lookup. Thread count is a row argument for
// the range scan alone.
constexpr int NODES = 10000000;

struct Field {
  int var = -1;
  const float* values = nullptr;   // nodes 1..NODES
};

Field& field() {
  static Field f = [] {
    Field r;
    corvexa_test::reset_time_state();
    if (parts_alloc(0) != 1) return r;
    Numparts = 1;
    Part_cross[1] = 0;
    Parts[0]->gui_part_num = 1;
    Parts[0]->nnode = NODES;
    r.var = corvexa_test::add_file_var("p", SCALAR, PER_NODE);
    if (r.var < 0 || inpvar_alloc(0, 0, r.var, PER_NODE, 1) != 1) return r;
    // No reader fills this array, so the variable is marked defined by hand. The fixed seed below
    // gives the same values in every run.
    PVAR* pv = Parts[0]->va[r.var];
    pv->defined = 1;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-100.0f, 100.0f);
    for (int n = 1; n <= NODES; ++n) pv->rn->v[n] = u(rng);
    // Skips the unused entry 0, so values[0] is node 1 and the end of the range is values + NODES.
    r.values = pv->rn->v + 1;
    return r;
  }();
  return f;
}

void BM_MinmaxElement(benchmark::State& state) {
  const Field& f = field();
  for (auto _ : state) {
    // A pure comparison pass with no test for undefined values.
    auto mm = std::minmax_element(f.values, f.values + NODES);
    benchmark::DoNotOptimize(mm);
  }
  state.SetItemsProcessed(state.iterations() * NODES);
}

void BM_ScalarRangeScan(benchmark::State& state) {
  const Field& f = field();
  // The pool is resized outside the timed loop, so starting threads is not measured.
  adjust_thread_pool(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    float lo = 0, hi = 0;
    scalar_range_scan(f.var, 1, &lo, &hi);
    benchmark::DoNotOptimize(hi);
  }
  // Back to 0, so that the histogram row, registered after this one, does not inherit the last
  // thread count.
  adjust_thread_pool(0);
  state.SetItemsProcessed(state.iterations() * NODES);
}

void BM_FillHistoStep(benchmark::State& state) {
  const Field& f = field();
  // One zeroed record serves all iterations and is not cleared between them.
  HISTO_STEP rec{};
  for (auto _ : state) {
    fill_histo_step(f.var, &rec);
    benchmark::DoNotOptimize(rec.counts[0][50]);
  }
  state.SetItemsProcessed(state.iterations() * NODES);
}

}  // namespace

BENCHMARK(BM_MinmaxElement)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalarRangeScan)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillHistoStep)->Unit(benchmark::kMillisecond);
