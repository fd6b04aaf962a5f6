// pf_flow and pf_mass_flux_avg over one large quad4 plate, against a plain pass in the same run
// that gathers each element's node coordinates and vectors and sums a dot product. The element
// count comes from CORVEXA_BENCH_ELEMS (default 10^7); "per_plain_pass" is a member's time over
// the plain pass's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "calc/reduce.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/server.h"
#include "server/threads.h"
#include "support/partfixture.h"
#include "support/varfixture.h"

namespace {

// Measures two surface flux functions on a nearly flat quad4 plate as multiples of a simple gather
// loop. setup() builds the plate and its fields once, and run() then times the plain loop and the
// chosen function back to back in each round, adding up both times. The ratio of the two sums is
// the figure to read, since the time the library reports for a round contains both.
constexpr int kDefaultElems = 10000000;
constexpr int kClient = 1;

struct Setup {
  int slot = -1, vel = -1, phi = -1, result = -1;
};

// Built on the first call only, so the environment variable is read once and both benchmarks share
// one plate.
Setup& setup() {
  static Setup s = [] {
    Setup st;
    Machine_Eps_Double = 2.2e-16;
    Machine_Eps = 1.2e-7f;
    corvexa_test::reset_part_store();
    corvexa_test::reset_var_table();
    const char* env = std::getenv("CORVEXA_BENCH_ELEMS");
    // Text that is not a number parses as 0 and so falls back to the default through the test
    // below.
    long want = env ? std::strtol(env, nullptr, 10) : kDefaultElems;
    if (want < 1) want = kDefaultElems;
    // The plate is square, so the count is rounded down: 10^7 gives an edge of 3162 and 9998244
    // elements. The elements counter reports the real number.
    const int edge = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(want))));
    const int nn = (edge + 1) * (edge + 1);
    st.slot = corvexa_test::add_test_part(kClient, nn);
    PART* p = Parts[st.slot];
    inpart_alloc(st.slot, PCOORD, 0, 3, nn + 1, 1);
    for (int j = 0; j <= edge; ++j)
      for (int i = 0; i <= edge; ++i) {
        const int n = j * (edge + 1) + i + 1;
        p->coords[0][n] = static_cast<float>(i);
        p->coords[1][n] = static_cast<float>(j);
        // Lifts nodes by at most 0.006, so the quads are slightly warped rather than exactly
        // planar.
        p->coords[2][n] = 0.001f * static_cast<float>((i * j) % 7);
      }
    const int ne = edge * edge;
    inpart_alloc(st.slot, ELECON, Qua04, ne, 4, 1);
    for (int j = 0; j < edge; ++j)
      for (int i = 0; i < edge; ++i) {
        int32_t* row = p->ele_con[Qua04][j * edge + i];
        // Corners run counterclockwise seen from +z, matching the normal used in run(). With an
        // edge of 3, the first element is 1, 2, 6, 5.
        const int n = j * (edge + 1) + i + 1;
        row[0] = n;
        row[1] = n + 1;
        row[2] = n + edge + 2;
        row[3] = n + edge + 1;
      }
    p->ne[Qua04] = ne;
    st.vel = corvexa_test::add_file_var("v", VECTOR, PER_NODE);
    st.phi = corvexa_test::add_file_var("phi", SCALAR, PER_NODE);
    st.result = corvexa_test::add_file_var("r", CONSTANT, PER_CASE);
    inpvar_alloc(st.slot, 0, st.vel, PER_NODE, 1);
    inpvar_alloc(st.slot, 0, st.phi, PER_NODE, 1);
    for (int n = 1; n <= nn; ++n) {
      float* v = p->va[st.vel]->rn->v + 3 * n;
      v[0] = 0.1f;
      v[1] = 0.2f;
      v[2] = 1.0f + 0.001f * static_cast<float>(n % 13);
      p->va[st.phi]->rn->v[n] = 2.0f;
    }
    return st;
  }();
  return s;
}

// The sum has no physical meaning; it only forces the same indirect reads of coordinates and
// vectors through the connectivity.
double plain_pass(const Setup& s) {
  const PART* p = Parts[s.slot];
  const float* v = p->va[s.vel]->rn->v;
  double sum = 0;
  for (int e = 0; e < p->ne[Qua04]; ++e) {
    const int32_t* row = p->ele_con[Qua04][e];
    for (int j = 0; j < 4; ++j) {
      const int n = row[j];
      sum += p->coords[0][n] * v[3 * n] + p->coords[1][n] * v[3 * n + 1] + p->coords[2][n] * v[3 * n + 2];
    }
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
void run(benchmark::State& state, bool mass) {
  Setup& s = setup();
  adjust_thread_pool(static_cast<int>(state.range(0)));
  const float normal[3] = {0, 0, 1};
  double member_s = 0, plain_s = 0;
  for (auto _ : state) {
    // Alternating the two within a round exposes both to the same load on the machine.
    plain_s += seconds([&] { benchmark::DoNotOptimize(plain_pass(s)); });
    member_s += seconds([&] {
      if (mass) {
        float avg = 0;
        benchmark::DoNotOptimize(pf_mass_flux_avg(s.slot, s.vel, s.phi, -1, 1.0f, s.result, &avg, normal));
        benchmark::DoNotOptimize(avg);
      } else {
        benchmark::DoNotOptimize(pf_flow(s.vel, Parts[s.slot], s.result, normal));
      }
    });
  }
  // Puts the pool back to 0 so that the size chosen here does not outlast this run.
  adjust_thread_pool(0);
  state.counters["elements"] = Parts[s.slot]->ne[Qua04];
  state.counters["per_plain_pass"] = plain_s > 0 ? member_s / plain_s : 0;
}

void BM_FlowQuad4(benchmark::State& st) { run(st, false); }
void BM_MassFluxAvgQuad4(benchmark::State& st) { run(st, true); }
// hardware_concurrency may return 0 when the count is unknown; the second argument then repeats
// the run without a pool.
const int All_cores = static_cast<int>(std::thread::hardware_concurrency());
// The fixed count of three rounds avoids the library's repeated trial runs to find one.
BENCHMARK(BM_FlowQuad4)->ArgName("threads")->Arg(0)->Arg(All_cores)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MassFluxAvgQuad4)->ArgName("threads")->Arg(0)->Arg(All_cores)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
