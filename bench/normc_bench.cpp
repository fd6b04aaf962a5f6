// The border integral of the viscous normal stress per node on a block of 100^3 unit hexa8,
// against one gradient pass of a scalar on the same part in the same run ("per_grad_pass": the
// integral's time over the pass's). With the border already built, and as a first call that
// builds the border, on the pool (4 threads) and at 0 threads.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "calc/pfunc.h"
#include "elements/border.h"
#include "hexblock.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/threads.h"

namespace {

constexpr int N = 100;  // hexa8 per direction
constexpr int POOL = 4;

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Returns the variable's index, negative on failure; block() checks it before use.
int make_var(int type, const std::string& name) {
  int v = vars_merge_file(type, name.c_str(), VORIG_MODEL, PER_NODE, 1, 1, name.c_str(), 0, 0, nullptr, nullptr, 0, 0, 0);
  if (v >= 0) Vars[v]->active = 1;
  return v;
}

struct Block {
  int p = -1, u = -1, g = -1;
  bool ok = false;
};

// Built once and shared by the four benchmarks. ok is set last, so an early return leaves a block
// that run() refuses.
Block& block() {
  static Block b = [] {
    Block c;
    measure_machine_tolerances();
    if (make_hexa_block_slot0(N) != 0) return c;
    PART* part = Parts[0];
    if (inpart_alloc(0, PCOORD, 0, 3, part->nnode + 1, 1) != 1) return c;
    for (int k = 0; k <= N; ++k)
      for (int j = 0; j <= N; ++j)
        for (int i = 0; i <= N; ++i) {
          // The coordinates go in by the block's own node numbering; any other order would distort
          // the elements.
          const int n = hexa_block_node(N, i, j, k);
          part->coords[0][n] = static_cast<float>(i);
          part->coords[1][n] = static_cast<float>(j);
          part->coords[2][n] = static_cast<float>(k);
        }
    c.p = make_var(SCALAR, "pressure");
    c.u = make_var(VECTOR, "velocity");
    c.g = make_var(VECTOR, "gradient");
    for (int v : {c.p, c.u, c.g})
      if (v < 0 || inpvar_alloc(0, 0, v, PER_NODE, 1) != 1) return c;
    for (int n = 1; n <= part->nnode; ++n) {
      // Pressure rises linearly with z, from 1 at the bottom to 2 at z = 100.
      part->va[c.p]->rn->v[n] = 1.0f + 0.01f * part->coords[2][n];
      // Vectors hold three floats per node, and node n starts at 3 * n. Node (10, 20, 50) gets the
      // velocity (2, -1, 0.5). The first two components vary in space, so the velocity gradient is
      // not zero.
      float* u = part->va[c.u]->rn->v + 3 * n;
      u[0] = 0.01f * part->coords[0][n] * part->coords[1][n];
      u[1] = -0.02f * part->coords[2][n];
      u[2] = 0.5f;
    }
    c.ok = true;
    return c;
  }();
  return b;
}

// Takes the gradient of the pressure into the gradient variable and returns the seconds. The error
// flag is cleared first, so an earlier failure does not carry over.
double grad_pass(const Block& c) {
  auto t0 = Clock::now();
  Cx_err = 0;
  pf_grad(0, 0, Parts[0]->va[c.p], Parts[0]->va[c.g]);
  return since(t0);
}

void run(benchmark::State& state, bool first_call, int threads) {
  Block& c = block();
  if (!c.ok) return state.SkipWithError("block not built");
  // Sized before either side is timed, so the gradient pass and the integral run with the same
  // number of threads.
  adjust_thread_pool(threads);
  float out = 0.0f;
  // An untimed call builds the border if it is missing, so the timed calls find it ready whichever
  // benchmark ran before.
  if (!first_call && Parts[0]->nbord_nodes == 0) pf_normc(Parts[0], 0, c.p, -1, c.u, 1.0f, &out);
  double base = 0.0, work = 0.0;
  for (auto _ : state) {
    base += grad_pass(c);
    // Dropping the border before t0 makes the timed call build it again, while the clearing itself
    // stays out of `work`.
    if (first_call) clear_border_counts(Parts[0]);
    auto t0 = Clock::now();
    Cx_err = 0;
    if (pf_normc(Parts[0], 0, c.p, -1, c.u, 1.0f, &out) != 0) state.SkipWithError("pf_normc failed");
    work += since(t0);
    benchmark::DoNotOptimize(out);
  }
  // Both sums cover the same number of iterations, so the count cancels: 0.6 s of integrals over
  // 0.2 s of passes gives 3.
  state.counters["per_grad_pass"] = base > 0 ? work / base : 0;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Parts[0]->nnode));
}

void BM_BorderIntegralBorderBuilt(benchmark::State& state) { run(state, false, POOL); }
void BM_BorderIntegralBorderBuilt0Threads(benchmark::State& state) { run(state, false, 0); }
void BM_BorderIntegralFirstCall(benchmark::State& state) { run(state, true, POOL); }
void BM_BorderIntegralFirstCall0Threads(benchmark::State& state) { run(state, true, 0); }
BENCHMARK(BM_BorderIntegralBorderBuilt)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BorderIntegralBorderBuilt0Threads)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BorderIntegralFirstCall)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BorderIntegralFirstCall0Threads)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
