// Point location on a block of 100^3 hexa8 elements with mildly moved inner nodes:
//  - search_global of 10^6 random points, against nearest-node queries of the same points in a
//    kd-tree peer (built only when the peer's header is found), and both builds;
//  - search_from along trace-like point sequences, against search_global of the same points;
//  - search_from of random points walked from the one before, against the kd-tree peer;
//  - build_map of the block, against a face matcher that sorts every face's node key;
//  - the walk bounds' first build and their check against the map, against build_map.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "elements/elemmap.h"
#include "elements/search.h"
#include "elements/searchbounds.h"
#include "elements/searchindex.h"
#include "elements/shape.h"
#include "elements/walk.h"
#include "model/part.h"
#include "server/server.h"
#include "server/threads.h"
#include "xbaseline.h"

#if __has_include(<nanoflann.hpp>)
#include <nanoflann.hpp>
#define CORVEXA_HAVE_KDTREE 1
#endif

namespace {

constexpr int N = 100;         // elements per direction
constexpr int POINTS = 1 << 16;  // distinct trace points cycled through
constexpr int RANDOM_POINTS = 1000000;  // distinct random points cycled through
constexpr int TRACE_STEP_DIV = 8;  // trace steps per element width

int node_of(int i, int j, int k) { return 1 + i + (N + 1) * (j + (N + 1) * k); }

struct Mesh {
  int slot = -1;
  std::vector<std::array<float, 3>> points;
  std::vector<std::array<float, 3>> trace;
};

Mesh& mesh() {
  static Mesh m = [] {
    Mesh r;
    Machine_Eps = 1.192093e-7f;
    Machine_Eps_Double = 2.220446e-16;
    if (parts_alloc(0) != 1) return r;
    Numparts = 1;
    Part_cross[1] = 0;
    PART* p = Parts[0];
    p->gui_part_num = 1;
    p->nnode = (N + 1) * (N + 1) * (N + 1);
    if (inpart_alloc(0, PCOORD, 0, 3, p->nnode + 1, 1) != 1) return r;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> jig(-0.15f, 0.15f);
    for (int k = 0; k <= N; ++k)
      for (int j = 0; j <= N; ++j)
        for (int i = 0; i <= N; ++i) {
          int n = node_of(i, j, k);
          int ijk[3] = {i, j, k};
          for (int c = 0; c < 3; ++c)
            p->coords[c][n] = static_cast<float>(ijk[c]) + (ijk[c] > 0 && ijk[c] < N ? jig(rng) : 0.0f);
        }
    int ne = N * N * N;
    if (inpart_alloc(0, ELECON, Hex08, ne, Conmany[Hex08], 1) != 1) return r;
    p->ne[Hex08] = ne;
    // Node order with r, s, t along the block's i, j, k.
    const int c[8][3] = {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
    int e = 0;
    for (int k = 0; k < N; ++k)
      for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i) {
          int32_t* row = p->ele_con[Hex08][e++];
          for (int q = 0; q < 8; ++q) row[q] = node_of(i + c[q][0], j + c[q][1], k + c[q][2]);
        }
    std::uniform_real_distribution<float> u(0.0f, static_cast<float>(N));
    for (int q = 0; q < RANDOM_POINTS; ++q) r.points.push_back({u(rng), u(rng), u(rng)});
    // A helix through the block, a tenth of an element per step.
    std::array<float, 3> at{N / 2.0f, N / 2.0f, 1.0f};
    for (int q = 0; q < POINTS; ++q) {
      float a = static_cast<float>(q) / (TRACE_STEP_DIV * 20.0f);
      at = {N / 2.0f + 30.0f * std::cos(a), N / 2.0f + 30.0f * std::sin(a), 1.0f + std::fmod(q / 400.0f, N - 2.0f)};
      r.trace.push_back(at);
    }
    r.slot = 0;
    return r;
  }();
  return m;
}

bool ready(benchmark::State& state, Mesh& m) {
  if (m.slot < 0) {
    state.SkipWithError("mesh not built");
    return false;
  }
  return true;
}

// The structure with its grid; threads 0 builds on the main thread, else on a pool of that size.
void BM_search_build(benchmark::State& state) {
  Mesh& m = mesh();
  if (m.slot < 0) return state.SkipWithError("mesh not built");
  adjust_thread_pool(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(init_search_global(Parts[m.slot], 0));
  adjust_thread_pool(0);
  const SRCHG_INDEX* ix = Parts[m.slot]->srchg->index;
  if (ix) {
    const int64_t cells = static_cast<int64_t>(ix->n[0]) * ix->n[1] * ix->n[2];
    state.counters["cells"] = static_cast<double>(cells);
    state.counters["items"] = static_cast<double>(ix->start[cells]);
  }
}
BENCHMARK(BM_search_build)->ArgName("threads")->Arg(0)->Arg(static_cast<int>(std::thread::hardware_concurrency()))
    ->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_search_global(benchmark::State& state) {
  Mesh& m = mesh();
  if (!ready(state, m)) return;
  if (!Parts[m.slot]->srchg) init_search_global(Parts[m.slot], 0);
  const std::vector<std::array<float, 3>>& pts = state.range(0) ? m.trace : m.points;
  int list[1] = {m.slot};
  const int skin[SKIN_SELECTOR_LEN] = {0, -1, -1, -1};
  double w[SHAPE_MAX_NODES + 1], vec[3];
  size_t i = 0;
  int found = 0;
  for (auto _ : state) {
    const auto& p = pts[i++ % pts.size()];
    int part, elem, type;
    found += search_global(p[0], p[1], p[2], 1, list, &part, 0, &elem, &type, w, -1, vec, skin, 0, 0);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_search_global)->ArgName("trace")->Arg(0)->Arg(1);

void BM_search_from_trace(benchmark::State& state) {
  Mesh& m = mesh();
  if (!ready(state, m)) return;
  if (!Parts[m.slot]->srchg) init_search_global(Parts[m.slot], 0);
  build_map(Parts[m.slot], 0, 0);
  int list[1] = {m.slot};
  double w[SHAPE_MAX_NODES + 1], vec[3];
  size_t i = 0;
  int part = -1, elem = -1, type = -1, found = 0;
  for (auto _ : state) {
    const auto& p = m.trace[i++ % m.trace.size()];
    int ok = search_from(p[0], p[1], p[2], 1, list, &part, 0, &elem, &type, w, -1, vec, 1, 0, 0);
    found += ok;
    if (!ok) part = elem = type = -1;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_search_from_trace);

#ifdef CORVEXA_HAVE_KDTREE
struct Cloud {
  const PART* p;
  size_t kdtree_get_point_count() const { return static_cast<size_t>(p->nnode); }
  float kdtree_get_pt(size_t idx, size_t dim) const { return p->coords[dim][idx + 1]; }
  template <class BBOX>
  bool kdtree_get_bbox(BBOX&) const {
    return false;
  }
};
using KdTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>, Cloud, 3>;

void BM_kdtree_build(benchmark::State& state) {
  Mesh& m = mesh();
  if (m.slot < 0) return state.SkipWithError("mesh not built");
  Cloud cloud{Parts[m.slot]};
  for (auto _ : state) {
    KdTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    tree.buildIndex();
    benchmark::DoNotOptimize(tree.root_node);
  }
}
BENCHMARK(BM_kdtree_build)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_kdtree_nearest_node(benchmark::State& state) {
  Mesh& m = mesh();
  if (m.slot < 0) return state.SkipWithError("mesh not built");
  Cloud cloud{Parts[m.slot]};
  KdTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
  tree.buildIndex();
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = m.points[i++ % m.points.size()];
    size_t idx;
    float d2;
    nanoflann::KNNResultSet<float> res(1);
    res.init(&idx, &d2);
    tree.findNeighbors(res, p.data(), nanoflann::SearchParams());
    benchmark::DoNotOptimize(idx);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_kdtree_nearest_node);

void kdtree_batch(const KdTree& tree, const std::vector<std::array<float, 3>>& pts, size_t first, size_t count) {
  size_t sum = 0;
  for (size_t q = first; q < first + count; ++q) {
    size_t idx;
    float d2;
    nanoflann::KNNResultSet<float> res(1);
    res.init(&idx, &d2);
    tree.findNeighbors(res, pts[q % pts.size()].data(), nanoflann::SearchParams());
    sum += idx;
  }
  benchmark::DoNotOptimize(sum);
}

constexpr size_t RANDOM_BATCH = 1 << 14;  // points of one iteration

// Random points each walked to from the element of the one before, with the global search as the
// fall-back and the walk bounds held, as a large probe request on one core locates them; against
// nearest-node queries of the same points in the kd-tree peer, in the same iteration.

void BM_search_from_random(benchmark::State& state) {
  Mesh& m = mesh();
  if (!ready(state, m)) return;
  PART* p = Parts[m.slot];
  if (build_map(p, 0, 0) != 1 || init_search_global(p, 0) != 1 || !p->srchg->index)
    return state.SkipWithError("no map or grid");
  const bool bounds = srchg_walk_bounds_hold(m.slot);
  Cloud cloud{p};
  KdTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
  tree.buildIndex();
  int list[1] = {m.slot};
  double w[SHAPE_MAX_NODES + 1], vec[3];
  int part = -1, elem = -1, type = -1, found = 0;
  size_t at = 0;
  XBaseline x;
  for (auto _ : state) {
    x.baseline(state, [&] { kdtree_batch(tree, m.points, at, RANDOM_BATCH); });
    x.ours([&] {
      for (size_t q = at; q < at + RANDOM_BATCH; ++q) {
        const auto& pt = m.points[q % m.points.size()];
        const int ok = search_from(pt[0], pt[1], pt[2], 1, list, &part, 0, &elem, &type, w, -1, vec, 1, 0, 0);
        found += ok;
        if (!ok) part = elem = type = -1;
      }
    });
    at += RANDOM_BATCH;
  }
  if (bounds) srchg_walk_bounds_drop(m.slot);
  x.report(state);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(RANDOM_BATCH));
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations() * RANDOM_BATCH);
}
BENCHMARK(BM_search_from_random)->Unit(benchmark::kMillisecond);
#endif

void BM_build_map(benchmark::State& state) {
  Mesh& m = mesh();
  if (m.slot < 0) return state.SkipWithError("mesh not built");
  for (auto _ : state) {
    free_map(Parts[m.slot]);
    benchmark::DoNotOptimize(build_map(Parts[m.slot], 0, 0));
  }
}
BENCHMARK(BM_build_map)->Unit(benchmark::kMillisecond)->Iterations(3);

// The walk bounds: check 0 times the first build (labels freed each time), 1 the check of labels
// already built, as each large probe request makes it; both against build_map of the block.
void BM_walk_bounds(benchmark::State& state) {
  Mesh& m = mesh();
  if (m.slot < 0) return state.SkipWithError("mesh not built");
  PART* p = Parts[m.slot];
  if (build_map(p, 0, 0) != 1 || init_search_global(p, 0) != 1 || !p->srchg->index)
    return state.SkipWithError("no map or grid");
  const bool check = state.range(0) != 0;
  XBaseline x;
  for (auto _ : state) {
    x.baseline(state, [&] {
      free_map(p);
      benchmark::DoNotOptimize(build_map(p, 0, 0));
    });
    if (!check) srchg_walk_bounds_free(p->srchg->index->bounds);
    x.ours([&] { benchmark::DoNotOptimize(srchg_walk_bounds_hold(m.slot)); });
    srchg_walk_bounds_drop(m.slot);
  }
  x.report(state);
}
BENCHMARK(BM_walk_bounds)->ArgName("check")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// Baseline: every face keyed by its sorted corner nodes, all keys sorted, equal neighbours linked.
void BM_sort_face_matcher(benchmark::State& state) {
  Mesh& m = mesh();
  if (m.slot < 0) return state.SkipWithError("mesh not built");
  const PART* p = Parts[m.slot];
  const int faces[6][4] = {{0, 1, 5, 4}, {1, 2, 6, 5}, {3, 2, 6, 7}, {0, 3, 7, 4}, {4, 5, 6, 7}, {0, 1, 2, 3}};
  struct Face {
    std::array<int32_t, 3> key;
    int32_t elem;
    int32_t side;
  };
  std::vector<Face> all(static_cast<size_t>(p->ne[Hex08]) * 6);
  std::vector<int32_t> link(all.size());
  for (auto _ : state) {
    size_t f = 0;
    for (int e = 0; e < p->ne[Hex08]; ++e)
      for (int s = 0; s < 6; ++s) {
        int n[4];
        for (int q = 0; q < 4; ++q) n[q] = p->ele_con[Hex08][e][faces[s][q]];
        std::sort(n, n + 4);
        all[f++] = {{n[0], n[1], n[2]}, e, s};
      }
    std::sort(all.begin(), all.end(), [](const Face& a, const Face& b) { return a.key < b.key; });
    std::fill(link.begin(), link.end(), -1);
    for (size_t q = 0; q + 1 < all.size(); ++q)
      if (all[q].key == all[q + 1].key) {
        link[static_cast<size_t>(all[q].elem) * 6 + all[q].side] = all[q + 1].elem;
        link[static_cast<size_t>(all[q + 1].elem) * 6 + all[q + 1].side] = all[q].elem;
        ++q;
      }
    benchmark::DoNotOptimize(link.data());
  }
}
BENCHMARK(BM_sort_face_matcher)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
