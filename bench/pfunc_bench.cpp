// Velocity worker against hand-written loops over the same arrays: per node over 10^7 nodes,
// and per element over 10^6 hexa8 elements (100 x 100 x 100) with per-node inputs, where the
// baseline gathers and averages the element's nodes through the connectivity.
#include <benchmark/benchmark.h>

#include <string>

#include "calc/pfunc.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/flags.h"
#include "server/server.h"

namespace {

// Two fixtures, a part of bare nodes in slot 0 and a part of hexahedra in slot 1, are built on
// first use and then kept for the rest of the run. Each carries a vector, a scalar and a result
// variable. The worker and its hand loop read the same inputs and write the same result array, so
// a pair differs only in the code that fills it. Building happens ahead of the timed loop, and a
// fixture whose slot is still -1 makes its benchmarks skip.
constexpr int NODES = 10000000;  // per-node case
constexpr int N = 100;           // elements per direction of the per-element case

struct Case {
  int slot = -1;
  int mom = -1, rho = -1, res = -1;
};

// Numbers are 1-based with i running fastest: node_of(1, 1, 1) is 1 + 1 + 101 * (1 + 101) = 10304,
// and the last corner (100, 100, 100) gives 101^3 = 1030301, the part's nnode.
int node_of(int i, int j, int k) { return 1 + i + (N + 1) * (j + (N + 1) * k); }

int make_var(int type, int loc, const char* name) {
  return vars_merge_file(type, name, VORIG_MODEL, loc, 1, 1, name, 0, 0, nullptr, nullptr, 0, 0, 0);
}

// The part must already be in the slot with its node count set, and its elements too when the
// result is per element. The tag keeps the names of the two fixtures apart.
bool add_vars(Case& c, int slot, int res_loc, const char* tag) {
  std::string base(tag);
  c.mom = make_var(VECTOR, PER_NODE, (base + "m").c_str());
  c.rho = make_var(SCALAR, PER_NODE, (base + "r").c_str());
  c.res = make_var(VECTOR, res_loc, (base + "v").c_str());
  if (c.mom < 0 || c.rho < 0 || c.res < 0) return false;
  for (int v : {c.mom, c.rho, c.res}) Vars[v]->active = 1;
  Vars[c.res]->undef = 1;  // the undefined test is armed
  if (inpvar_alloc(slot, 0, c.mom, PER_NODE, 1) != 1 || inpvar_alloc(slot, 0, c.rho, PER_NODE, 1) != 1 ||
      inpvar_alloc(slot, 0, c.res, res_loc, 1) != 1)
    return false;
  PART* p = Parts[slot];
  float* m = p->va[c.mom]->rn->v;
  float* r = p->va[c.rho]->rn->v;
  for (int n = 1; n <= p->nnode; ++n) {
    for (int k = 0; k < 3; ++k) m[3 * n + k] = static_cast<float>(n % 97 + k);
    // Every thousandth node gets an undefined density, so the undefined branch really runs; the
    // other densities lie between 1 and 13 and can never divide by zero.
    r[n] = n % 1000 == 0 ? Undef_value : 1.0f + static_cast<float>(n % 13);
  }
  // Set last, so that any earlier return leaves -1, the mark the benchmarks test.
  c.slot = slot;
  return true;
}

// Numparts becomes slot + 1, so slots have to be added in rising order; adding slot 0 after slot 1
// would drop the count back to 1.
int add_part(int slot, int client, int nnode) {
  if (parts_alloc(slot) != 1) return -1;
  Numparts = slot + 1;
  Part_cross[client] = slot;
  Parts[slot]->gui_part_num = client;
  Parts[slot]->nnode = nnode;
  return slot;
}

Case& nodes_case() {
  static Case c = [] {
    Case r;
    measure_machine_tolerances();
    int s = add_part(0, 1, NODES);
    if (s >= 0) add_vars(r, s, PER_NODE, "node");
    return r;
  }();
  return c;
}

Case& elems_case() {
  static Case c = [] {
    Case r;
    // Slot 0 has to be filled and the tolerances measured before slot 1 is added, whichever
    // benchmark runs first.
    nodes_case();
    int s = add_part(1, 2, (N + 1) * (N + 1) * (N + 1));
    if (s < 0) return r;
    PART* p = Parts[s];
    int ne = N * N * N;
    if (inpart_alloc(s, ELECON, Hex08, ne, Conmany[Hex08], 1) != 1) return r;
    p->ne[Hex08] = ne;
    // The lower face counter-clockwise, then the upper face in the same order. Element 0 gets
    // nodes 1, 2, 103, 102, 10202, 10203, 10304, 10303.
    const int corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    int e = 0;
    for (int k = 0; k < N; ++k)
      for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i) {
          int32_t* row = p->ele_con[Hex08][e++];
          for (int n = 0; n < 8; ++n) row[n] = node_of(i + corner[n][0], j + corner[n][1], k + corner[n][2]);
        }
    // Comes after the connectivity, since the result is allocated per element.
    add_vars(r, s, PER_ELEM, "elem");
    return r;
  }();
  return c;
}

void BM_VelocityPerNode(benchmark::State& state) {
  Case& c = nodes_case();
  if (c.slot < 0) return state.SkipWithError("part not built");
  for (auto _ : state) {
    pf_velocity(c.mom, c.rho, c.res, Parts[c.slot], 0.0f);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * NODES);
}

void BM_HandLoopPerNode(benchmark::State& state) {
  Case& c = nodes_case();
  if (c.slot < 0) return state.SkipWithError("part not built");
  PART* p = Parts[c.slot];
  const float* m = p->va[c.mom]->rn->v;
  const float* r = p->va[c.rho]->rn->v;
  float* out = p->va[c.res]->rn->v;
  const float undef = Undef_value;
  for (auto _ : state) {
    for (int n = 1; n <= p->nnode; ++n) {
      float rho = r[n];
      // Only the first component is tested; it stands for the whole vector. One undefined input
      // makes all three result components undefined.
      if (rho == undef || m[3 * n] == undef) {
        out[3 * n] = out[3 * n + 1] = out[3 * n + 2] = undef;
        continue;
      }
      // The division is done in double and rounded once to float. Node 14 has the vector 14, 15,
      // 16 and density 2, which gives 7, 7.5, 8.
      for (int k = 0; k < 3; ++k) out[3 * n + k] = static_cast<float>(static_cast<double>(m[3 * n + k]) / rho);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * NODES);
}

void BM_VelocityPerElement(benchmark::State& state) {
  Case& c = elems_case();
  if (c.slot < 0) return state.SkipWithError("part not built");
  for (auto _ : state) {
    pf_velocity(c.mom, c.rho, c.res, Parts[c.slot], 0.0f);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * N * N * N);
}

void BM_HandGatherPerElement(benchmark::State& state) {
  Case& c = elems_case();
  if (c.slot < 0) return state.SkipWithError("part not built");
  PART* p = Parts[c.slot];
  const float* m = p->va[c.mom]->rn->v;
  const float* r = p->va[c.rho]->rn->v;
  float** out = p->va[c.res]->re->e[Hex08];
  int32_t** con = p->ele_con[Hex08];
  const float undef = Undef_value;
  for (auto _ : state) {
    // Elements count from 0 while the node numbers in a row count from 1, so row[k] indexes the
    // node arrays directly.
    for (int e = 0; e < p->ne[Hex08]; ++e) {
      const int32_t* row = con[e];
      float sum[4] = {0, 0, 0, 0};
      bool bad = false;
      // Stops at the first undefined node; the partial sums are then unused, because the element
      // becomes undefined as a whole.
      for (int k = 0; k < 8 && !bad; ++k) {
        float rho = r[row[k]];
        float mx = m[3 * row[k]];
        bad = rho == undef || mx == undef;
        sum[0] += rho;
        sum[1] += mx;
        sum[2] += m[3 * row[k] + 1];
        sum[3] += m[3 * row[k] + 2];
      }
      if (bad) {
        out[e][0] = out[e][1] = out[e][2] = undef;
        continue;
      }
      float rho = sum[0] / 8.0f;
      // The ratio of the averages, not the average of the nodes' ratios. In element 0 the
      // densities sum to 70 and the first components to 92, so the result is 11.5 / 8.75, about
      // 1.314.
      for (int k = 0; k < 3; ++k) out[e][k] = static_cast<float>(static_cast<double>(sum[k + 1] / 8.0f) / rho);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * N * N * N);
}

}  // namespace

BENCHMARK(BM_HandLoopPerNode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VelocityPerNode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandGatherPerElement)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VelocityPerElement)->Unit(benchmark::kMillisecond);
