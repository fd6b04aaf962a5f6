// Eigenvalue worker per node over 10^6 symmetric tensors against a bare loop that fills the
// matrix and calls the solver on the same tensors.
#include <benchmark/benchmark.h>

#include "calc/eigen.h"
#include "calc/pfunc.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/flags.h"
#include "server/server.h"

namespace {

// Fills a million nodes with symmetric tensors and times pf_eigenvalue against a plain loop that
// calls eigen on each one. the_case builds the part and both variables once, outside the timing,
// and leaves slot at -1 if a step fails, which makes the benchmarks skip. Both then read the same
// tensors and use the same result variable.
constexpr int NODES = 1000000;

struct Case {
  int slot = -1;
  int tensor = -1, res = -1;
};

Case& the_case() {
  static Case c = [] {
    Case r;
    measure_machine_tolerances();
    if (parts_alloc(0) != 1) return r;
    Numparts = 1;
    Part_cross[1] = 0;
    Parts[0]->gui_part_num = 1;
    Parts[0]->nnode = NODES;
    r.tensor = vars_merge_file(TENSOR, "t", VORIG_MODEL, PER_NODE, 1, 1, "t", 0, 0, nullptr, nullptr, 0, 0, 6);
    r.res = vars_merge_file(SCALAR, "e", VORIG_MODEL, PER_NODE, 1, 1, "e", 0, 0, nullptr, nullptr, 0, 0, 0);
    if (r.tensor < 0 || r.res < 0) return r;
    Vars[r.res]->undef = 1;  // the undefined test is armed
    if (inpvar_alloc(0, 0, r.tensor, PER_NODE, 1) != 1 || inpvar_alloc(0, 0, r.res, PER_NODE, 1) != 1) return r;
    float* t = Parts[0]->va[r.tensor]->rn->v;
    // Nodes start at 1 and take nine floats each, of which the first six are set. Values run from
    // -8 to 8 and repeat every 17 nodes: node 1 gets -5, -4, -3, -2, -1, 0.
    for (int n = 1; n <= NODES; ++n)
      for (int k = 0; k < 6; ++k) t[9 * n + k] = static_cast<float>((n * (k + 3)) % 17) - 8.0f;
    r.slot = 0;
    return r;
  }();
  return c;
}

void BM_EigenvalueWorker(benchmark::State& state) {
  Case& c = the_case();
  if (c.slot < 0) return state.SkipWithError("part not built");
  // The 2 matches the d[2] that the bare loop stores.
  int list[2] = {c.tensor, 2};
  for (auto _ : state) {
    pf_eigenvalue(2, list, c.res, Parts[c.slot]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * NODES);
}

void BM_BareEigenLoop(benchmark::State& state) {
  Case& c = the_case();
  if (c.slot < 0) return state.SkipWithError("part not built");
  const float* t = Parts[c.slot]->va[c.tensor]->rn->v;
  float* out = Parts[c.slot]->va[c.res]->rn->v;
  for (auto _ : state) {
    for (int n = 1; n <= NODES; ++n) {
      const float* x = t + 9 * n;
      // The matrix is used from index 1, so row and column 0 stay zero. The six stored values are
      // the diagonal, then 12, 13 and 23, each mirrored across it.
      float a[4][4] = {}, d[4], v[4][4];
      a[1][1] = x[0];
      a[2][2] = x[1];
      a[3][3] = x[2];
      a[1][2] = a[2][1] = x[3];
      a[1][3] = a[3][1] = x[4];
      a[2][3] = a[3][2] = x[5];
      int nrot = 0;
      eigen(a, d, v, &nrot);
      out[n] = d[2];
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * NODES);
}

}  // namespace

BENCHMARK(BM_BareEigenLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigenvalueWorker)->Unit(benchmark::kMillisecond);
