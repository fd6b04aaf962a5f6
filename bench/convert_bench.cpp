// Node <-> element averaging on a uniform grid of 100 x 100 x 100 hexa8 elements (10^6 elements,
// 1030301 nodes), scalar and vector.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "model/convert.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"

namespace {

constexpr int N = 100;   // elements per direction

// Node numbers are one-based with i running fastest, then j, then k. The far corner gives 1 + 100
// + 101 * (100 + 101 * 100) = 1030301, which equals nnode, so the numbering has no gaps.
int node_of(int i, int j, int k) { return 1 + i + (N + 1) * (j + (N + 1) * k); }

struct Grid {
  // Stays -1 until the whole grid is built, and the benchmarks test it before using the variable
  // indices.
  int slot = -1;
  int elem_var[2] = {-1, -1};   // scalar, vector
  int node_var[2] = {-1, -1};
};

Grid& grid() {
  // Runs once, on the first call, and both benchmarks share the result. Each early return hands
  // back a Grid whose slot is still -1.
  static Grid g = [] {
    Grid r;
    if (parts_alloc(0) != 1) return r;
    Numparts = 1;
    Part_cross[1] = 0;
    PART* p = Parts[0];
    p->gui_part_num = 1;
    p->nnode = (N + 1) * (N + 1) * (N + 1);
    int ne = N * N * N;
    if (inpart_alloc(0, ELECON, Hex08, ne, Conmany[Hex08], 1) != 1) return r;
    p->ne[Hex08] = ne;
    int e = 0;
    for (int k = 0; k < N; ++k)
      for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i) {
          int32_t* row = p->ele_con[Hex08][e++];
          const int c[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
          // The four corners at k come first, then the four at k + 1 in the same circuit. Element
          // 0 gets 1, 2, 103, 102, 10202, 10203, 10304, 10303.
          for (int n = 0; n < 8; ++n) row[n] = node_of(i + c[n][0], j + c[n][1], k + c[n][2]);
        }
    const int types[2] = {SCALAR, VECTOR};
    const char* names[2][2] = {{"se", "sn"}, {"ve", "vn"}};
    for (int t = 0; t < 2; ++t) {
      r.elem_var[t] = vars_merge_file(types[t], names[t][0], VORIG_MODEL, PER_ELEM, 1, 1, "e", 0, 0, nullptr, nullptr,
                                      0, 0, 0);
      r.node_var[t] = vars_merge_file(types[t], names[t][1], VORIG_MODEL, PER_NODE, 1, 1, "n", 0, 0, nullptr, nullptr,
                                      0, 0, 0);
      if (inpvar_alloc(0, 0, r.elem_var[t], PER_ELEM, 1) != 1 || inpvar_alloc(0, 0, r.node_var[t], PER_NODE, 1) != 1)
        return r;
      int nf = var_type_floats(types[t]);
      // Element rows are indexed from 0, unlike the node values below.
      float** rows = p->va[r.elem_var[t]]->re->e[Hex08];
      for (int el = 0; el < ne; ++el)
        for (int c = 0; c < nf; ++c) rows[el][c] = static_cast<float>(el % 97 + c);
      float* nv = p->va[r.node_var[t]]->rn->v;
      // Node n starts at n * nf, so the first nf floats belong to no node and are left unset here.
      for (int n = 1; n <= p->nnode; ++n)
        for (int c = 0; c < nf; ++c) nv[n * nf + c] = static_cast<float>(n % 89 + c);
    }
    r.slot = 0;
    return r;
  }();
  return g;
}

void BM_ElementsToNodes(benchmark::State& state) {
  Grid& g = grid();
  int t = static_cast<int>(state.range(0));
  if (g.slot < 0) {
    state.SkipWithError("grid not built");
    return;
  }
  // Both directions take the element variable first and the node variable second; only the
  // function called decides which one is the source.
  for (auto _ : state) benchmark::DoNotOptimize(pvar_nodal_from_elems_values(g.slot, g.elem_var[t], g.node_var[t]));
  state.SetItemsProcessed(state.iterations() * N * N * N);
}

void BM_NodesToElements(benchmark::State& state) {
  Grid& g = grid();
  int t = static_cast<int>(state.range(0));
  if (g.slot < 0) {
    state.SkipWithError("grid not built");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(pvar_elems_from_nodes_values(g.slot, g.elem_var[t], g.node_var[t]));
  // Counts elements, not nodes, as the other benchmark does, so the two rates compare directly.
  state.SetItemsProcessed(state.iterations() * N * N * N);
}

}  // namespace

// Argument 0 scalar, 1 vector.
BENCHMARK(BM_ElementsToNodes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodesToElements)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
