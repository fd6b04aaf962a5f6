// Offset values of a surface over a volume: a 316 x 316 quad4 sheet (10^5 nodes) on the top face
// of a block of 100^3 hexa8, every node moved 0.5 into the block and the block's x read there.
// The worker walks from the element of the previous point; the baseline locates the same moved
// points, in the worker's order, each by a global search. Report: the ratio of the baseline's
// time to the worker's (at least 1 when the walk does not lose).
#include <benchmark/benchmark.h>

#include <vector>

#include "calc/pfunc.h"
#include "elements/elemmap.h"
#include "elements/search.h"
#include "elements/shape.h"
#include "hexblock.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/smooth.h"

namespace {

constexpr int N = 100;     // block elements per direction
constexpr int M = 316;     // sheet quads per direction
constexpr float DEPTH = 0.5f;

struct Case {
  int source = -1, result = -1;
  std::vector<float> moved;  // the worker's points, element by element
  bool ok = false;
};

int make_var(const char* name) {
  int v = vars_merge_file(SCALAR, name, VORIG_MODEL, PER_NODE, 1, 1, name, 0, 0, nullptr, nullptr, 0, 0, 0);
  if (v > 0) Vars[v]->active = 1;
  return v;
}

int sheet_node(int i, int j) { return 1 + i + (M + 1) * j; }

Case& offset_case() {
  static Case c = [] {
    Case r;
    measure_machine_tolerances();
    if (make_hexa_block_slot0(N) != 0) return r;
    PART* b = Parts[0];
    if (inpart_alloc(0, PCOORD, 0, 3, b->nnode + 1, 1) != 1) return r;
    for (int k = 0; k <= N; ++k)
      for (int j = 0; j <= N; ++j)
        for (int i = 0; i <= N; ++i) {
          int n = hexa_block_node(N, i, j, k);
          b->coords[0][n] = static_cast<float>(i);
          b->coords[1][n] = static_cast<float>(j);
          b->coords[2][n] = static_cast<float>(k);
        }
    b->twod = 0;
    // The sheet, counter-clockwise seen from above: its normals point out of the block.
    if (parts_alloc(1) != 1) return r;
    Numparts = 2;
    Part_cross[2] = 1;
    PART* s = Parts[1];
    s->gui_part_num = 2;
    s->nnode = (M + 1) * (M + 1);
    s->twod = 1;
    if (inpart_alloc(1, PCOORD, 0, 3, s->nnode + 1, 1) != 1) return r;
    const float h = static_cast<float>(N) / M;
    for (int j = 0; j <= M; ++j)
      for (int i = 0; i <= M; ++i) {
        int n = sheet_node(i, j);
        s->coords[0][n] = i * h;
        s->coords[1][n] = j * h;
        s->coords[2][n] = static_cast<float>(N);
      }
    if (inpart_alloc(1, ELECON, Qua04, M * M, Conmany[Qua04], 0) != 1) return r;
    s->ne[Qua04] = M * M;
    int e = 0;
    for (int j = 0; j < M; ++j)
      for (int i = 0; i < M; ++i) {
        int32_t* row = s->ele_con[Qua04][e++];
        const int v[4] = {sheet_node(i, j), sheet_node(i + 1, j), sheet_node(i + 1, j + 1), sheet_node(i, j + 1)};
        for (int k = 0; k < 4; ++k) {
          row[k] = v[k];
          for (int a = 0; a < 3; ++a) r.moved.push_back(s->coords[a][v[k]] - (a == 2 ? DEPTH : 0.0f));
        }
      }
    r.source = make_var("x");
    r.result = make_var("offset x");
    if (r.source < 0 || r.result < 0 || inpvar_alloc(0, 0, r.source, PER_NODE, 1) != 1 ||
        inpvar_alloc(1, 0, r.result, PER_NODE, 1) != 1)
      return r;
    float* x = b->va[r.source]->rn->v;
    for (int n = 1; n <= b->nnode; ++n) x[n] = b->coords[0][n];
    build_map(b, 0, 0);
    const int list[1] = {0};
    r.ok = init_plist_search_global(1, list, nullptr, 0) == 1;
    return r;
  }();
  return c;
}

void BM_OffsetHintedWalk(benchmark::State& state) {
  Case& c = offset_case();
  if (!c.ok) return state.SkipWithError("model not built");
  for (auto _ : state) {
    benchmark::DoNotOptimize(pf_offset_variable(Parts[1], c.source, DEPTH, c.result));
    benchmark::ClobberMemory();
  }
  smooth_end();
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(c.moved.size() / 3));
}
BENCHMARK(BM_OffsetHintedWalk)->Unit(benchmark::kMillisecond);

void BM_GlobalSearchBaseline(benchmark::State& state) {
  Case& c = offset_case();
  if (!c.ok) return state.SkipWithError("model not built");
  const int list[1] = {0};
  double w[SHAPE_MAX_NODES + 1], vec[3];
  int found = 0;
  for (auto _ : state) {
    found = 0;
    for (size_t q = 0; q < c.moved.size(); q += 3) {
      int part = -1, elem = -1, type = -1;
      found += search_global(c.moved[q], c.moved[q + 1], c.moved[q + 2], 1, list, &part, 0, &elem, &type, w, -1, vec,
                             nullptr, 0, 0);
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(c.moved.size() / 3));
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(c.moved.size() / 3);
}
BENCHMARK(BM_GlobalSearchBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
