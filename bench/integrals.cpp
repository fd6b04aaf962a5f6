// The volume integral and the spatial mean over one large hexa8 part (and the same lattice cut
// into tetra4), against a plain pass in the same run that gathers each element's node
// coordinates and values and sums them. The element count comes from CORVEXA_BENCH_ELEMS
// (default 10^7); "per_plain_pass" is a member's time over the plain pass's, the member on the
// main thread (threads 0) or on a pool of every core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "calc/integrals.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/server.h"
#include "server/threads.h"
#include "support/hexgrid.h"
#include "support/partfixture.h"
#include "support/varfixture.h"

namespace {

constexpr int kDefaultElems = 10000000;  // elements of the measured part
constexpr int kHexClient = 1;
constexpr int kTetClient = 2;

struct Setup {
  int var = -1;
  int hex_slot = -1, tet_slot = -1;
};

int lattice_edge(int type) {
  const char* env = std::getenv("CORVEXA_BENCH_ELEMS");
  long want = env ? std::strtol(env, nullptr, 10) : kDefaultElems;
  if (want < 1) want = kDefaultElems;
  double per_cell = type == Tet04 ? Tetcnt[Hex08 - Beg3D] : 1;
  return std::max(1, static_cast<int>(std::cbrt(want / per_cell)));
}

void fill_scalar(int slot, int var) {
  PART* p = Parts[slot];
  inpvar_alloc(slot, 0, var, PER_NODE, 1);
  float* v = p->va[var]->rn->v;
  for (int n = 1; n <= p->nnode; ++n) v[n] = p->coords[0][n] + 2 * p->coords[1][n];
}

Setup& setup() {
  static Setup s = [] {
    Setup st;
    Machine_Eps_Double = 2.2e-16;
    Machine_Eps = 1.2e-7f;
    corvexa_test::reset_part_store();
    corvexa_test::reset_var_table();
    st.var = corvexa_test::add_file_var("f", SCALAR, PER_NODE);
    int nh = lattice_edge(Hex08);
    st.hex_slot = corvexa_test::make_hex_grid_part(kHexClient, nh, nh, nh);
    int nt = lattice_edge(Tet04);
    st.tet_slot = corvexa_test::make_hex_grid_part(kTetClient, nt, nt, nt);
    // Cut the second lattice's cells into tetrahedra by the fixed rows of the hexa8.
    PART* t = Parts[st.tet_slot];
    const int k = Hex08 - Beg3D, cells = t->ne[Hex08];
    inpart_alloc(st.tet_slot, ELECON, Tet04, cells * Tetcnt[k], Conmany[Tet04], 1);
    for (int c = 0; c < cells; ++c)
      for (int r = 0; r < Tetcnt[k]; ++r)
        for (int j = 0; j < 4; ++j)
          t->ele_con[Tet04][c * Tetcnt[k] + r][j] = t->ele_con[Hex08][c][Tetord[4 * (Tetoff[k] + r) + j]];
    t->ne[Tet04] = cells * Tetcnt[k];
    t->ne[Hex08] = 0;
    fill_scalar(st.hex_slot, st.var);
    fill_scalar(st.tet_slot, st.var);
    return st;
  }();
  return s;
}

// Gathers every element's node coordinates and values and sums them.
double plain_pass(int slot, int type, int var) {
  const PART* p = Parts[slot];
  const float* v = p->va[var]->rn->v;
  double sum = 0;
  for (int e = 0; e < p->ne[type]; ++e) {
    const int32_t* row = p->ele_con[type][e];
    double cx = 0, cy = 0, cz = 0, f = 0;
    for (int j = 0; j < Conmany[type]; ++j) {
      cx += p->coords[0][row[j]];
      cy += p->coords[1][row[j]];
      cz += p->coords[2][row[j]];
      f += v[row[j]];
    }
    sum += f * (cx + cy + cz);
  }
  return sum;
}

template <class Fn>
double seconds(Fn&& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Argument: the pool size the member runs with (the plain pass is always serial).
void run(benchmark::State& state, int type, bool mean) {
  Setup& s = setup();
  adjust_thread_pool(static_cast<int>(state.range(0)));
  const int slot = type == Hex08 ? s.hex_slot : s.tet_slot;
  int list[] = {type == Hex08 ? kHexClient : kTetClient};
  double member_s = 0, plain_s = 0;
  for (auto _ : state) {
    plain_s += seconds([&] { benchmark::DoNotOptimize(plain_pass(slot, type, s.var)); });
    member_s += seconds([&] {
      benchmark::DoNotOptimize(mean ? spat_mean(1, list, 0, 0, s.var, -1) : volume_integral(1, list, 0, 0, s.var, -1));
    });
  }
  adjust_thread_pool(0);
  state.counters["elements"] = Parts[slot]->ne[type];
  state.counters["per_plain_pass"] = plain_s > 0 ? member_s / plain_s : 0;
}

void BM_VolumeIntegralHexa8(benchmark::State& st) { run(st, Hex08, false); }
void BM_SpatialMeanHexa8(benchmark::State& st) { run(st, Hex08, true); }
void BM_VolumeIntegralTetra4(benchmark::State& st) { run(st, Tet04, false); }
void BM_SpatialMeanTetra4(benchmark::State& st) { run(st, Tet04, true); }
const int All_cores = static_cast<int>(std::thread::hardware_concurrency());
BENCHMARK(BM_VolumeIntegralHexa8)->ArgName("threads")->Arg(0)->Arg(All_cores)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SpatialMeanHexa8)->ArgName("threads")->Arg(0)->Arg(All_cores)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VolumeIntegralTetra4)->ArgName("threads")->Arg(0)->Arg(All_cores)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SpatialMeanTetra4)->ArgName("threads")->Arg(0)->Arg(All_cores)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
