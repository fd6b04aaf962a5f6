// Stream-function worker on a 1000 x 1000 quad4 grid (per node) against a hand-written loop doing
// the same fifty relaxation sweeps over precomputed flux sums and neighbour lists.
#include <benchmark/benchmark.h>

#include <vector>

#include "calc/stream.h"
#include "elements/elemmap.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/partdims.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/flags.h"
#include "server/server.h"

namespace {

// Builds one square grid carrying a velocity and a result variable, then times two ways of
// relaxing the result on it: pf_stream and a hand-written loop. grid_case sets the model up once,
// on its first call, together with the flux sums and neighbour lists that the hand loop reads.
// That preparation falls outside both timed loops, while whatever pf_stream prepares for itself is
// inside its own. Both benchmarks work on the same part and result variable, and both skip when
// the slot is still negative.
constexpr int N = 1000;  // elements per direction

struct Case {
  int slot = -1;
  int vel = -1, res = -1;
  // The baseline's inputs: net flux, reciprocal counts and neighbour lists per node.
  std::vector<double> f, rf;
  // Node n's neighbours are nbr[start[n]] up to, but not including, nbr[start[n + 1]].
  std::vector<int> start, nbr;
};

// Nodes count from 1, row by row with N + 1 to a row: (0, 0) is 1, (0, 1) is 1002 and (N, N) is
// 1002001, which equals nn.
int node_of(int i, int j) { return 1 + i + (N + 1) * j; }

int make_var(int type, const char* name) {
  int v = vars_merge_file(type, name, VORIG_MODEL, PER_NODE, 1, 1, name, 0, 0, nullptr, nullptr, 0, 0, 0);
  if (v >= 0) Vars[v]->active = 1;
  return v;
}

Case& grid_case() {
  static Case c = [] {
    Case r;
    measure_machine_tolerances();
    const int nn = (N + 1) * (N + 1);
    if (parts_alloc(0) != 1) return r;
    Numparts = 1;
    Part_cross[1] = 0;
    PART* p = Parts[0];
    p->gui_part_num = 1;
    p->nnode = nn;
    // One entry more than there are nodes, because index 0 stays unused.
    if (inpart_alloc(0, PCOORD, 0, 3, nn + 1, 1) != 1) return r;
    if (inpart_alloc(0, ELECON, Qua04, N * N, 4, 1) != 1) return r;
    p->ne[Qua04] = N * N;
    for (int j = 0; j <= N; ++j)
      for (int i = 0; i <= N; ++i) {
        p->coords[0][node_of(i, j)] = static_cast<float>(i) / N;
        p->coords[1][node_of(i, j)] = static_cast<float>(j) / N;
        p->coords[2][node_of(i, j)] = 0.0f;
      }
    int e = 0;
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i) {
        int32_t* row = p->ele_con[Qua04][e++];
        row[0] = node_of(i, j);
        row[1] = node_of(i + 1, j);
        row[2] = node_of(i + 1, j + 1);
        row[3] = node_of(i, j + 1);
      }
    set_twod(0);
    build_map(p, 0, 0);
    r.vel = make_var(VECTOR, "bench_vel");
    r.res = make_var(SCALAR, "bench_psi");
    if (r.vel < 0 || r.res < 0 || inpvar_alloc(0, 0, r.vel, PER_NODE, 1) != 1 ||
        inpvar_alloc(0, 0, r.res, PER_NODE, 1) != 1)
      return r;
    Vars[r.res]->undef = 0;
    float* v = p->va[r.vel]->rn->v;
    for (int n = 1; n <= nn; ++n) {
      v[3 * n] = 1.0f + 0.1f * p->coords[1][n];
      v[3 * n + 1] = 0.2f;
      v[3 * n + 2] = 0.0f;
    }
    // Baseline lists: one entry per element edge at each end, the flux of each edge.
    r.f.assign(static_cast<size_t>(nn) + 1, 0.0);
    r.rf.assign(static_cast<size_t>(nn) + 1, 0.0);
    std::vector<int> count(static_cast<size_t>(nn) + 2, 0);
    // An edge shared by two elements is met once from each, so it counts twice at both ends. An
    // inner node therefore gets 8 entries, a node on a side 4 and a corner 2.
    for (int k = 0; k < N * N; ++k) {
      const int32_t* row = p->ele_con[Qua04][k];
      for (int s = 0; s < 4; ++s) {
        const int a = row[s], b = row[(s + 1) % 4];
        ++count[static_cast<size_t>(a)];
        ++count[static_cast<size_t>(b)];
        // The grid lies in the plane z = 0, so its normal is +z.
        double nrm[3] = {0, 0, 1};
        int ua = 0, ub = 0;
        const int local[4] = {a, b, 0, 0};
        const double x = edge_mass_flux(0, 1, local, p, r.vel, -1, 1.0, nrm, &ua, &ub);
        r.f[static_cast<size_t>(a)] -= x;
        r.f[static_cast<size_t>(b)] += x;
      }
    }
    r.start.assign(static_cast<size_t>(nn) + 2, 0);
    // Running total of the counts: node 1 is a corner with 2 entries and node 2 lies on a side
    // with 4, so start[1] = 0, start[2] = 2 and start[3] = 6.
    for (int n = 0; n <= nn; ++n) r.start[static_cast<size_t>(n) + 1] = r.start[static_cast<size_t>(n)] + count[static_cast<size_t>(n)];
    for (int n = 0; n <= nn; ++n) r.rf[static_cast<size_t>(n)] = count[static_cast<size_t>(n)] ? 1.0 / count[static_cast<size_t>(n)] : 0.0;
    r.nbr.assign(static_cast<size_t>(r.start.back()), 0);
    // Next free place in each node's run. The loop below must visit the same edges as the counting
    // loop, or the runs would spill into each other.
    std::vector<int> fill(r.start.begin(), r.start.end() - 1);
    for (int k = 0; k < N * N; ++k) {
      const int32_t* row = p->ele_con[Qua04][k];
      for (int s = 0; s < 4; ++s) {
        const int a = row[s], b = row[(s + 1) % 4];
        r.nbr[static_cast<size_t>(fill[static_cast<size_t>(a)]++)] = b;
        r.nbr[static_cast<size_t>(fill[static_cast<size_t>(b)]++)] = a;
      }
    }
    // Set last, so an early return above leaves -1 and the benchmarks skip.
    r.slot = 0;
    return r;
  }();
  return c;
}

void BM_StreamPerNode(benchmark::State& state) {
  Case& c = grid_case();
  if (c.slot < 0) return state.SkipWithError("part not built");
  for (auto _ : state) {
    benchmark::DoNotOptimize(pf_stream(c.vel, -1, c.res, Parts[c.slot], 1.0f));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * N * N);
}

void BM_HandSweeps(benchmark::State& state) {
  Case& c = grid_case();
  if (c.slot < 0) return state.SkipWithError("part not built");
  PART* p = Parts[c.slot];
  float* psi = p->va[c.res]->rn->v;
  const int g = p->nnode + 1;
  std::vector<float> before(static_cast<size_t>(g));
  std::vector<double> sum(static_cast<size_t>(g));
  for (auto _ : state) {
    for (int sweep = 0; sweep < STREAM_SWEEPS; ++sweep) {
      // Every sum in a sweep reads this copy, so the result does not depend on the order in which
      // nodes are updated.
      for (int i = 1; i < g; ++i) before[static_cast<size_t>(i)] = psi[i];
      for (int i = 1; i < g; ++i) {
        double s = 0.0;
        for (int k = c.start[static_cast<size_t>(i)]; k < c.start[static_cast<size_t>(i) + 1]; ++k)
          s += before[static_cast<size_t>(c.nbr[static_cast<size_t>(k)])];
        sum[static_cast<size_t>(i)] = s;
      }
      for (int i = 1; i < g; ++i) {
        // The target is the mean of the neighbours plus the node's share of flux. With psi = 2,
        // eight entries summing to 8 and f = 0, the target is 0.125 * 8 = 1, corr is 1 and psi
        // moves by STREAM_RELAX towards it.
        const float corr = static_cast<float>(psi[i] - c.rf[static_cast<size_t>(i)] * (sum[static_cast<size_t>(i)] + c.f[static_cast<size_t>(i)]));
        psi[i] = static_cast<float>(psi[i] - STREAM_RELAX * corr);
      }
    }
    benchmark::ClobberMemory();
  }
  // Items are elements, as in the other benchmark, so the two rates compare directly.
  state.SetItemsProcessed(state.iterations() * N * N);
}

BENCHMARK(BM_StreamPerNode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandSweeps)->Unit(benchmark::kMillisecond);

}  // namespace
