// The point worker along a probe line: 10^5 points on the diagonal of a block of 100^3 hexa8
// elements (random 0), or uniform over the block (random 1), each located by walking from the
// previous point's element and one per-node scalar interpolated there, against search_from alone
// on the same points from the same start.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <vector>

#include "elements/elemmap.h"
#include "elements/search.h"
#include "elements/walk.h"
#include "hexblock.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "query/query.h"
#include "server/server.h"
#include "support/varfixture.h"

namespace {

constexpr int N = 100;             // elements per direction
constexpr int POINTS = 100000;     // points along the line

struct Line {
  bool ok = false;
  int var = -1;
  std::vector<std::array<float, 3>> points;
  std::vector<std::array<float, 3>> random;  // uniform over the block
};

Line& line() {
  static Line l = [] {
    Line r;
    Machine_Eps = 1.192093e-7f;
    Machine_Eps_Double = 2.220446e-16;
    Zomp2d = 0;   // a volume model: no reader has cleared the planar flag
    if (make_hexa_block_slot0(N) != 0) return r;
    PART* p = Parts[0];
    if (inpart_alloc(0, PCOORD, 0, 3, p->nnode + 1, 1) != 1) return r;
    set_hexa_block_coords(p, N);
    r.var = corvexa_test::add_file_var("f", SCALAR, PER_NODE);
    if (r.var < 0 || inpvar_alloc(0, 0, r.var, PER_NODE, 1) != 1) return r;
    for (int n = 1; n <= p->nnode; ++n) p->va[r.var]->rn->v[n] = p->coords[0][n] + p->coords[1][n];
    if (build_map(p, 0, 0) != 1) return r;
    const int slots[1] = {0};
    const int skin[SKIN_SELECTOR_LEN] = {0, 0, 0, 0};
    if (init_plist_search_global(1, slots, skin, 1) != 1) return r;
    for (int q = 0; q < POINTS; ++q) {
      const float s = 0.5f + (N - 1.0f) * static_cast<float>(q) / (POINTS - 1);
      r.points.push_back({s, s, s});
    }
    std::mt19937 rng(106);
    std::uniform_real_distribution<float> u(0.0f, static_cast<float>(N));
    for (int q = 0; q < POINTS; ++q) r.random.push_back({u(rng), u(rng), u(rng)});
    r.ok = true;
    return r;
  }();
  return l;
}

const std::vector<std::array<float, 3>>& point_set(const Line& l, int64_t random) {
  return random ? l.random : l.points;
}

void BM_QueryPointsValuesAlongLine(benchmark::State& state) {
  Line& l = line();
  const std::vector<std::array<float, 3>>& pts = point_set(l, state.range(0));
  if (!l.ok) {
    state.SkipWithError("block not built");
    return;
  }
  const int client = 1;
  const float zero[6] = {0, 0, 0, 0, 0, 0};
  int located = 0;
  {
    // The first new point rebuilds the search structures; that is not the loop's cost.
    float r = 0, ws[2], wv[6], wt[6];
    int out = -1;
    query_points_values(pts[0].data(), 1, &l.var, 0, nullptr, zero, 0, nullptr, zero, &r, nullptr, nullptr, ws, wv, wt, 1,
                        1, 1, &client, &out);
  }
  for (auto _ : state) {
    float sum = 0.0f;
    located = 0;
    for (int q = 0; q < POINTS; ++q) {
      float r = 0, ws[2], wv[6], wt[6];
      int out = -1;
      located += query_points_values(pts[static_cast<size_t>(q)].data(), 1, &l.var, 0, nullptr, zero, 0, nullptr, zero, &r,
                          nullptr, nullptr, ws, wv, wt, q == 0, 1, 1, &client, &out);
      sum += r;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["located"] = located;
  state.SetItemsProcessed(state.iterations() * POINTS);
}

void BM_SearchFromAlongLine(benchmark::State& state) {
  Line& l = line();
  const std::vector<std::array<float, 3>>& pts = point_set(l, state.range(0));
  if (!l.ok) {
    state.SkipWithError("block not built");
    return;
  }
  const int slots[1] = {0};
  const int skin[SKIN_SELECTOR_LEN] = {0, 0, 0, 0};
  for (auto _ : state) {
    int part = -1, elem = -1, type = -1, found = 0;
    double w[QUERY_WEIGHTS], vec[3];
    for (int q = 0; q < POINTS; ++q) {
      const std::array<float, 3>& p = pts[static_cast<size_t>(q)];
      if (q == 0)
        found += search_global(p[0], p[1], p[2], 1, slots, &part, 0, &elem, &type, w, -1, vec, skin, 0, 0);
      else
        found += search_from(p[0], p[1], p[2], 1, slots, &part, 0, &elem, &type, w, -1, vec, 1, 0, 0);
    }
    benchmark::DoNotOptimize(found);
    state.counters["located"] = found;
  }
  state.SetItemsProcessed(state.iterations() * POINTS);
}

}  // namespace

BENCHMARK(BM_SearchFromAlongLine)->ArgName("random")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryPointsValuesAlongLine)->ArgName("random")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
