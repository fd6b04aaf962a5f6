// Local comparative sampling: the 10^5 nodes of a lattice part sampled from a per-node scalar
// on a block of 100^3 hexa8 elements (batches, extents test, walk from the last hit,
// interpolation and storing), against search_from / search_global alone over the same points
// in the same order (global after a miss, as the sampler does).
#include <benchmark/benchmark.h>

#include <vector>

#include "elements/elemmap.h"
#include "elements/search.h"
#include "elements/walk.h"
#include "hexblock.h"
#include "model/pvar.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "query/compq.h"
#include "query/pick.h"
#include "server/flags.h"
#include "server/server.h"
#include "support/varfixture.h"

namespace {

constexpr int N = 100;                     // elements per direction of the block
constexpr int SIDE = 100, LAYERS = 10;     // lattice of the sampled part: 100 x 100 x 10 nodes

struct Model {
  bool ok = false;
  int source = -1, result = -1;
};

Model& model() {
  static Model m = [] {
    Model r;
    Machine_Eps = 1.192093e-7f;
    Machine_Eps_Double = 2.220446e-16;
    Zomp2d = 0;
    if (make_hexa_block_slot0(N) != 0) return r;
    PART* p = Parts[0];
    if (inpart_alloc(0, PCOORD, 0, 3, p->nnode + 1, 1) != 1) return r;
    set_hexa_block_coords(p, N);
    // The sampled part: nodes only, in slot 1.
    if (parts_alloc(1) != 1) return r;
    Numparts = 2;
    Part_cross[2] = 1;
    PART* q = Parts[1];
    q->gui_part_num = 2;
    q->nnode = SIDE * SIDE * LAYERS;
    if (inpart_alloc(1, PCOORD, 0, 3, q->nnode + 1, 1) != 1) return r;
    int n = 0;
    for (int k = 0; k < LAYERS; ++k)
      for (int j = 0; j < SIDE; ++j)
        for (int i = 0; i < SIDE; ++i) {
          ++n;
          q->coords[0][n] = 0.25f + (N - 0.5f) * static_cast<float>(i) / SIDE;
          q->coords[1][n] = 0.25f + (N - 0.5f) * static_cast<float>(j) / SIDE;
          q->coords[2][n] = 0.25f + (N - 0.5f) * static_cast<float>(k) / LAYERS;
        }
    const float lo[3] = {0, 0, 0}, hi[3] = {N, N, N};
    set_model_extents(lo, hi);
    // The model time set the variables' steps are read from.
    if (alloc_init_tsets(Tym.modl_geom_tset, TSET_GIVEN) != 0) return r;
    r.source = corvexa_test::add_file_var("f", SCALAR, PER_NODE);
    r.result = corvexa_test::add_file_var("r", SCALAR, PER_NODE);
    if (r.source < 0 || r.result < 0 || inpvar_alloc(0, 0, r.source, PER_NODE, 1) != 1 ||
        inpvar_alloc(1, 0, r.result, PER_NODE, 1) != 1)
      return r;
    for (int v = 1; v <= p->nnode; ++v) p->va[r.source]->rn->v[v] = p->coords[0][v] + p->coords[1][v];
    if (build_map(p, 0, 0) != 1) return r;
    const int slots[2] = {0, 1};
    const int skin[SKIN_SELECTOR_LEN] = {0, 0, 0, 0};
    if (init_plist_search_global(2, slots, skin, 1) != 1) return r;
    r.ok = true;
    return r;
  }();
  return m;
}

void BM_SearchAlone(benchmark::State& state) {
  Model& m = model();
  if (!m.ok) {
    state.SkipWithError("model not built");
    return;
  }
  const PART* q = Parts[1];
  const int slots[2] = {0, 1};
  const int skin[SKIN_SELECTOR_LEN] = {0, 0, 0, 0};
  for (auto _ : state) {
    int part = -1, elem = -1, type = -1, found = 0, last = 0;
    double w[QUERY_WEIGHTS], vec[3];
    for (int n = 1; n <= q->nnode; ++n) {
      const float x = q->coords[0][n], y = q->coords[1][n], z = q->coords[2][n];
      last = last ? search_from(x, y, z, 2, slots, &part, 0, &elem, &type, w, -1, vec, 1, 0, 0)
                  : search_global(x, y, z, 2, slots, &part, 0, &elem, &type, w, -1, vec, skin, 0, 0);
      found += last;
    }
    benchmark::DoNotOptimize(found);
    state.counters["located"] = found;
  }
  state.SetItemsProcessed(state.iterations() * q->nnode);
}

void BM_LocalSampling(benchmark::State& state) {
  Model& m = model();
  if (!m.ok) {
    state.SkipWithError("model not built");
    return;
  }
  PART* q = Parts[1];
  for (auto _ : state) {
    query_points_in_case(3, m.source, m.result, q, -1);
    benchmark::DoNotOptimize(q->va[m.result]->rn->v[q->nnode]);
  }
  int located = 0;
  for (int n = 1; n <= q->nnode; ++n) located += q->va[m.result]->rn->v[n] != Undef_value ? 1 : 0;
  state.counters["located"] = located;
  state.SetItemsProcessed(state.iterations() * q->nnode);
}

}  // namespace

BENCHMARK(BM_SearchAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalSampling)->Unit(benchmark::kMillisecond);
