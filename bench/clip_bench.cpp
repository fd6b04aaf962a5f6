// Sampled clips through a block of 100^3 hexa8 elements carrying one per-node scalar:
//  - a 500 x 500 grid clip inside the block, one whose first and last columns lie outside and
//    one half outside (the cut path: every boundary bisection step that leaves the block ends in
//    a global search),
//    against walking search_from over the same lattice points;
//  - a line clip of 10^5 samples along the block's diagonal, entering and leaving it, against
//    walking search_from over the same sample points.
// Each reports "ratio": the clip's time over the walk's, both timed in the same iteration.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <vector>

#include "clip/grid.h"
#include "clip/lineclip.h"
#include "elements/elemmap.h"
#include "elements/search.h"
#include "elements/walk.h"
#include "hexblock.h"
#include "model/activetime.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "server/server.h"

namespace {

constexpr int N = 100;             // elements per direction
constexpr int GRID_SAMPLES = 500;  // per lattice direction
constexpr int LINE_SAMPLES = 100000;
constexpr int GRID_ID = 10;
constexpr int LINE_ID = 11;

bool setup() {
  static bool ok = [] {
    Machine_Eps = 1.192093e-7f;
    Machine_Eps_Double = 2.220446e-16;
    Zomp2d = 0;
    for (int& c : Part_cross) c = -1;
    if (make_hexa_block_slot0(N) != 0) return false;
    PART* p = Parts[0];
    if (inpart_alloc(0, PCOORD, 0, 3, p->nnode + 1, 1) != 1) return false;
    for (int k = 0; k <= N; ++k)
      for (int j = 0; j <= N; ++j)
        for (int i = 0; i <= N; ++i) {
          int n = hexa_block_node(N, i, j, k);
          p->coords[0][n] = static_cast<float>(i);
          p->coords[1][n] = static_cast<float>(j);
          p->coords[2][n] = static_cast<float>(k);
        }
    int v = vars_merge_file(SCALAR, "p", VORIG_MODEL, PER_NODE, 1, 1, "p.dat", 0, 0, nullptr, nullptr, 0, 0, 0);
    if (v < 0) return false;
    Vars[v]->active = 1;
    ++Vsum.numactsca;
    if (inpvar_alloc(0, 0, v, PER_NODE, 1) != 1) return false;
    for (int n = 1; n <= p->nnode; ++n) p->va[v]->rn->v[n] = p->coords[0][n] + 2.0f * p->coords[1][n];
    int list[1] = {0};
    int skin[SKIN_SELECTOR_LEN] = {0, -1, -1, -1};
    if (build_map(p, 0, 0) != 1 || init_plist_search_global(1, list, skin, 1) != 1) return false;
    Search_global_time = get_tspan_cur_time(0, 0);  // built for this geometry: the clips reuse it
    return true;
  }();
  return ok;
}

// Walks search_from over the points in order, each from the previous hit; the count found.
int walk_points(const std::vector<std::array<float, 3>>& pts) {
  int list[1] = {0};
  int part = -1, elem = -1, type = -1, found = 0;
  double w[CLIP_WEIGHTS], vec[3];
  for (const auto& q : pts) {
    int hit = search_from(q[0], q[1], q[2], 1, list, &part, 0, &elem, &type, w, -1, vec, 1, 0, 0);
    found += hit;
    if (!hit) part = -1;
  }
  return found;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_grid_clip(benchmark::State& state) {
  if (!setup()) return state.SkipWithError("block not built");
  // Argument 0: the lattice inside the block; 1: its first and last columns outside; 2: half of
  // its columns outside.
  const float los[3] = {0.25f, -0.5f, N / 2.0f + 0.25f}, his[3] = {N - 0.25f, N + 0.5f, 1.5f * N + 0.25f};
  const float lo = los[state.range(0)], hi = his[state.range(0)];
  const float z = N / 2.0f + 0.25f;
  std::vector<std::array<float, 3>> pts;
  for (int j = 0; j < GRID_SAMPLES; ++j)
    for (int i = 0; i < GRID_SAMPLES; ++i)
      pts.push_back({lo + i * (hi - lo) / (GRID_SAMPLES - 1), 0.25f + j * (N - 0.5f) / (GRID_SAMPLES - 1), z});
  double clip_s = 0, walk_s = 0;
  int parents[1] = {1};
  for (auto _ : state) {
    float p0[3] = {lo, 0.25f, z}, p1[3] = {hi, 0.25f, z}, p2[3] = {hi, N - 0.25f, z};
    auto t0 = std::chrono::steady_clock::now();
    build_plane_part(1, parents, GRID_ID, GRID_SAMPLES, GRID_SAMPLES, p0, p1, p2, 0, 0);
    clip_s += seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(walk_points(pts));
    walk_s += seconds_since(t0);
  }
  state.counters["ratio"] = walk_s > 0 ? clip_s / walk_s : 0;
  state.counters["nodes"] = Parts[Part_cross[GRID_ID]]->nnode;
}
BENCHMARK(BM_grid_clip)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(0)->Arg(1)->Arg(2);

void BM_line_clip(benchmark::State& state) {
  if (!setup()) return state.SkipWithError("block not built");
  const float a[3] = {-1.0f, -0.5f, -0.75f}, b[3] = {N + 1.0f, N + 0.5f, N + 0.75f};
  std::vector<std::array<float, 3>> pts;
  for (int i = 0; i < LINE_SAMPLES; ++i) {
    std::array<float, 3> q;
    for (int c = 0; c < 3; ++c)
      q[c] = static_cast<float>(a[c] + i * ((static_cast<double>(b[c]) - a[c]) / (LINE_SAMPLES - 1)));
    pts.push_back(q);
  }
  double clip_s = 0, walk_s = 0;
  int parents[1] = {1};
  for (auto _ : state) {
    float p1[3] = {a[0], a[1], a[2]}, p2[3] = {b[0], b[1], b[2]};
    auto t0 = std::chrono::steady_clock::now();
    build_line_clip_part(1, parents, LINE_ID, LINE_SAMPLES, p1, p2, 0, 0);
    clip_s += seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(walk_points(pts));
    walk_s += seconds_since(t0);
  }
  state.counters["ratio"] = walk_s > 0 ? clip_s / walk_s : 0;
  state.counters["nodes"] = Parts[Part_cross[LINE_ID]]->nnode;
}
BENCHMARK(BM_line_clip)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
