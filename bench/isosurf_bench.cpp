// Normal-mode isosurfaces of a block of 200^3 cells: structured, unstructured hexa8 and hexa8
// split into six tetra4 each; fields the distance from the block's centre and
// sin x cos y + sin y cos z + sin z cos x, at levels off the node values. Cold: the iso-cell
// list is built in the timed region; warm: the list of the field is resident (the field cache
// names its kind) and a new level is cut. At one pool thread, 8 and all cores, beside the
// same-run peer, OpenVDB volumeToMesh (adaptivity 0) on the same node values as a dense grid built
// outside the timed region, and the baseline of one plain threaded pass over the same bytes
// (connectivity and field read, one 12-byte record written per cell). IsoList times the cold
// list alone. After each benchmark the
// surface is checked: every crossing edge cut once, no duplicate cut nodes.
// CORVEXA_ISO_BENCH_N sets another block size.
#include <benchmark/benchmark.h>

#include "hexblock.h"
#include "xbaseline.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <openvdb/openvdb.h>
#include <openvdb/tools/Dense.h>
#include <openvdb/tools/VolumeToMesh.h>
#include <tbb/global_control.h>

#include "iso/isofield.h"
#include "iso/isogen.h"
#include "iso/isolut.h"
#include "iso/isosurf.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/threads.h"

namespace {

int block_n() {
  const char* e = std::getenv("CORVEXA_ISO_BENCH_N");
  const int n = e ? std::atoi(e) : 200;
  return n >= 4 && n <= 400 ? n : 200;
}
const int N = block_n();
constexpr int NEW_PART = 4000;  // client number of the generated part

enum Mesh { STRUCTURED = 0, HEXA = 1, TETRA = 2 };
enum Field { SPHERE = 0, GYROID = 1 };
int Built_mesh = -1;
int Vars_of[2] = {-1, -1};

// The six tetrahedra of a cube around its main diagonal, as cube-corner bits, each positive.
struct TetSplit {
  int c[6][4];
  TetSplit() {
    const int axes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int t = 0; t < 6; ++t) {
      const int b1 = 1 << axes[t][0], b2 = b1 | (1 << axes[t][1]);
      int q[4] = {0, b1, b2, 7};
      auto P = [](int b, int d) { return static_cast<double>((b >> d) & 1); };
      double u[3], v[3], w[3];
      for (int d = 0; d < 3; ++d) {
        u[d] = P(q[1], d) - P(q[0], d);
        v[d] = P(q[2], d) - P(q[0], d);
        w[d] = P(q[3], d) - P(q[0], d);
      }
      const double vol = u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
                         u[2] * (v[0] * w[1] - v[1] * w[0]);
      if (vol < 0) std::swap(q[1], q[2]);
      std::copy(q, q + 4, c[t]);
    }
  }
};

void fill_coords(PART* p) {
  for (int k = 0; k <= N; ++k)
    for (int j = 0; j <= N; ++j)
      for (int i = 0; i <= N; ++i) {
        const int v = hexa_block_node(N, i, j, k);
        p->coords[0][v] = static_cast<float>(i);
        p->coords[1][v] = static_cast<float>(j);
        p->coords[2][v] = static_cast<float>(k);
      }
}

float field_at(int f, float x, float y, float z) {
  const float c = 0.5f * N, w = 6.0f * 3.14159265f / N;  // three periods across the block
  if (f == SPHERE) return std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
  return std::sin(w * x) * std::cos(w * y) + std::sin(w * y) * std::cos(w * z) + std::sin(w * z) * std::cos(w * x);
}

// The mesh in slot 0 (client 1) with both fields; built once per kind.
bool mesh(int kind) {
  if (Built_mesh == kind) return true;
  for (int s = Numparts - 1; s >= 0; --s) parts_free_one_p(s);
  Numparts = 0;
  for (int c = 0; c < MAXPART; ++c) Part_cross[c] = -1;
  free_current_isocell_lists(0);
  Built_mesh = -1;
  if (kind == STRUCTURED) {
    if (make_structured_block_slot0(N) != 0) return false;
  } else if (kind == HEXA) {
    if (make_hexa_block_slot0(N) != 0) return false;
    if (inpart_alloc(0, PCOORD, 0, 3, Parts[0]->nnode + 1, 1) != 1) return false;
    fill_coords(Parts[0]);
  } else {
    if (parts_alloc(0) != 1) return false;
    Numparts = 1;
    Part_cross[1] = 0;
    PART* p = Parts[0];
    p->gui_part_num = 1;
    p->nnode = (N + 1) * (N + 1) * (N + 1);
    const long long cells = 6LL * N * N * N;
    if (cells > INT32_MAX || inpart_alloc(0, ELECON, Tet04, static_cast<int>(cells), 4, 0) != 1) return false;
    p->ne[Tet04] = static_cast<int>(cells);
    static const TetSplit split;
    int e = 0;
    for (int k = 0; k < N; ++k)
      for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i)
          for (int t = 0; t < 6; ++t, ++e)
            for (int c = 0; c < 4; ++c) {
              const int b = split.c[t][c];
              p->ele_con[Tet04][e][c] = hexa_block_node(N, i + (b & 1), j + ((b >> 1) & 1), k + ((b >> 2) & 1));
            }
    if (inpart_alloc(0, PCOORD, 0, 3, p->nnode + 1, 1) != 1) return false;
    fill_coords(p);
  }
  PART* p = Parts[0];
  p->twod = 0;
  const char* names[2] = {"sphere", "gyroid"};
  for (int f = 0; f < 2; ++f) {
    if (Vars_of[f] < 0)
      Vars_of[f] = vars_merge_file(SCALAR, names[f], VORIG_MODEL, PER_NODE, 1, 1, "field.dat", 0, 0, nullptr, nullptr,
                                   0, 0, 0);
    if (Vars_of[f] < 0 || inpvar_alloc(0, 0, Vars_of[f], PER_NODE, 1) != 1) return false;
    float* v = p->va[Vars_of[f]]->rn->v;
    for (int n = 1; n <= p->nnode; ++n) v[n] = field_at(f, p->coords[0][n], p->coords[1][n], p->coords[2][n]);
  }
  Built_mesh = kind;
  return true;
}

// Levels off the node values: sphere radius 0.35 N + a third, the gyroid at 0.1 and 0.3.
float level(int field, int which) {
  if (field == SPHERE) return 0.35f * N + 0.3333f + (which ? 5.0f : 0.0f);
  return which ? 0.3f : 0.1f;
}

int threads_arg(int t) {
  if (t == 0) t = static_cast<int>(std::thread::hardware_concurrency());
  return t < 1 ? 1 : (t > MAX_POOL_THREADS ? MAX_POOL_THREADS : t);
}

void empty_new_part() {
  const int s = Part_cross[NEW_PART];
  if (s < 0) return;
  PART* p = Parts[s];
  p->nnode = 0;
  for (int t = 0; t < DEFINED_TYPES; ++t) p->ne[t] = 0;
}

int generate(int field, float lv) {
  const float z[3] = {0, 0, 0};
  const int parent = 1;
  return iso_generate(0, 0, z, z, z, 1, &parent, NEW_PART, Vars_of[field], Vars_of[field], &lv);
}

// Every crossing edge of the parent is cut once and no two cut nodes share an edge.
bool surface_sound(int field, float lv) {
  const PART* p = Parts[0];
  const float* v = p->va[Vars_of[field]]->rn->v;
  std::vector<uint64_t> want;
  auto edge = [&](int a, int b) {
    if ((v[a] >= lv) != (v[b] >= lv))
      want.push_back((static_cast<uint64_t>(std::min(a, b)) << 32) | static_cast<uint32_t>(std::max(a, b)));
  };
  static const int hex[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                 {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  static const int tet[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
  if (p->structure || p->ne[Hex08] > 0) {
    for (int k = 0; k <= N; ++k)
      for (int j = 0; j <= N; ++j)
        for (int i = 0; i <= N; ++i) {
          const int a = hexa_block_node(N, i, j, k);
          if (i < N) edge(a, hexa_block_node(N, i + 1, j, k));
          if (j < N) edge(a, hexa_block_node(N, i, j + 1, k));
          if (k < N) edge(a, hexa_block_node(N, i, j, k + 1));
        }
    (void)hex;
  } else {
    for (int e = 0; e < p->ne[Tet04]; ++e)
      for (const auto& t : tet) edge(p->ele_con[Tet04][e][t[0]], p->ele_con[Tet04][e][t[1]]);
  }
  std::sort(want.begin(), want.end());
  want.erase(std::unique(want.begin(), want.end()), want.end());
  // The last parent's cut nodes are still in Isonodes only until the generator empties them;
  // the new part's node count and positions stand in for them.
  const PART* np = Parts[Part_cross[NEW_PART]];
  if (static_cast<size_t>(np->nnode) != want.size()) {
    std::fprintf(stderr, "%d nodes for %zu crossing edges\n", np->nnode, want.size());
    return false;
  }
  std::vector<std::array<float, 3>> pos;
  pos.reserve(np->nnode);
  for (int n = 1; n <= np->nnode; ++n) pos.push_back({np->coords[0][n], np->coords[1][n], np->coords[2][n]});
  std::sort(pos.begin(), pos.end());
  return std::adjacent_find(pos.begin(), pos.end()) == pos.end();
}

void BM_Isosurface(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0)), field = static_cast<int>(state.range(1));
  const bool warm = state.range(2) != 0;
  const int threads = threads_arg(static_cast<int>(state.range(3)));
  if (!mesh(kind)) {
    state.SkipWithError("block not built");
    return;
  }
  adjust_thread_pool(threads);
  float lv = level(field, 0);
  long long polys = 0;
  // Kind 0 (the variable itself), not recomputed in this request: a resident list serves.
  Type11[0] = 0;
  Reload11[0] = 0;
  bool primed = false;
  for (auto _ : state) {
    state.PauseTiming();
    empty_new_part();
    if (warm) {
      // The list of this field is resident from the previous cut, and its bucket index from the
      // cut after that; the level moves.
      if (!primed) {
        // A first level makes a list for itself alone, the second the whole list, the fourth
        // its index.
        for (int which : {1, 0, 1, 0}) {
          generate(field, level(field, which));
          empty_new_part();
        }
        primed = true;
      }
      lv = lv == level(field, 0) ? level(field, 1) : level(field, 0);
    } else {
      free_current_isocell_lists(0);
    }
    state.ResumeTiming();
    if (generate(field, lv) != 1) {
      state.SkipWithError("iso_generate failed");
      break;
    }
    polys = Parts[Part_cross[NEW_PART]]->ne[Nsided];
  }
  state.counters["polygons"] = static_cast<double>(polys);
  state.counters["threads"] = threads;
  if (!surface_sound(field, lv)) state.SkipWithError("a crossing edge cut twice or missed, or duplicate nodes");
  adjust_thread_pool(0);
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(N) * N * N);
}

// The fields as dense grids of (N + 1)^3 voxels, voxel (i, j, k) holding node (i, j, k); every
// voxel active (the background is a value no voxel holds).
openvdb::FloatGrid::Ptr peer_grid(int field) {
  static openvdb::FloatGrid::Ptr grids[2];
  if (grids[field]) return grids[field];
  openvdb::initialize();
  const openvdb::CoordBBox box(openvdb::Coord(0, 0, 0), openvdb::Coord(N, N, N));
  openvdb::tools::Dense<float, openvdb::tools::LayoutXYZ> dense(box);
  for (int k = 0; k <= N; ++k)
    for (int j = 0; j <= N; ++j)
      for (int i = 0; i <= N; ++i)
        dense.setValue(i, j, k, field_at(field, static_cast<float>(i), static_cast<float>(j), static_cast<float>(k)));
  grids[field] = openvdb::FloatGrid::create(1e30f);
  openvdb::tools::copyFromDense(dense, *grids[field], 0.0f);
  return grids[field];
}

void BM_OpenVDB(benchmark::State& state) {
  const int field = static_cast<int>(state.range(0));
  const int threads = threads_arg(static_cast<int>(state.range(1)));
  openvdb::FloatGrid::Ptr grid = peer_grid(field);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
  std::vector<openvdb::Vec3s> points;
  std::vector<openvdb::Vec3I> tris;
  std::vector<openvdb::Vec4I> quads;
  const float lv = level(field, 0);
  for (auto _ : state) {
    openvdb::tools::volumeToMesh(*grid, points, tris, quads, static_cast<double>(lv), 0.0);
    benchmark::DoNotOptimize(points.data());
  }
  state.counters["polygons"] = static_cast<double>(tris.size() + quads.size());
  state.counters["nodes"] = static_cast<double>(points.size());
  state.counters["threads"] = threads;
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(N) * N * N);
}

struct Slice {
  const PART* p;
  const float* f;
  ISOCELL_LIST* out;
  int first, last;
};

void* stream_worker(void* arg) {
  const Slice* s = static_cast<const Slice*>(arg);
  const int type = s->p->ne[Hex08] > 0 ? Hex08 : Tet04;
  const int corners = type == Hex08 ? 8 : 4;
  int32_t* const* con = s->p->ele_con[type];
  for (int e = s->first; e <= s->last; ++e) {
    const int32_t* r = con[e];
    float mn = s->f[r[0]], mx = mn;
    for (int c = 1; c < corners; ++c) {
      const float x = s->f[r[c]];
      mn = x < mn ? x : mn;
      mx = x > mx ? x : mx;
    }
    s->out[e] = ISOCELL_LIST{e, mn, mx};
  }
  return nullptr;
}

// The baseline: one threaded pass over the same connectivity and field.
void BM_StreamingPass(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const int threads = threads_arg(static_cast<int>(state.range(1)));
  if (!mesh(kind)) {
    state.SkipWithError("block not built");
    return;
  }
  adjust_thread_pool(threads);
  const PART* p = Parts[0];
  const int C = p->ne[Hex08] > 0 ? p->ne[Hex08] : p->ne[Tet04];
  std::vector<ISOCELL_LIST> out(static_cast<size_t>(C));
  static Slice slices[MAX_POOL_THREADS];
  for (auto _ : state) {
    for (int t = 0; t < threads; ++t) {
      slices[t] = Slice{p, p->va[Vars_of[SPHERE]]->rn->v, out.data(), t * (C / threads),
                        t == threads - 1 ? C - 1 : (t + 1) * (C / threads) - 1};
      dispatch_thread(t, stream_worker, &slices[t]);
    }
    wait_for_threads();
    benchmark::DoNotOptimize(out.data());
  }
  adjust_thread_pool(0);
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(N) * N * N);
}

// Same-window pairs: every iteration runs the baseline and then ours back to back, so that a
// burst of load from the machine's other users moves both; x_baseline is ours over the baseline.
// Peer pair: OpenVDB then our cold surface, both at the pool size (x_baseline below 1: we are
// faster). Scaling pair: our cold surface at one pool thread, then at 8 (x_baseline is the
// inverse of the speed-up); the streaming pass likewise.
void cold_surface(int field, float lv) {
  free_current_isocell_lists(0);
  empty_new_part();
  if (generate(field, lv) != 1) std::abort();
}

void BM_PeerPair(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0)), field = static_cast<int>(state.range(1));
  const int threads = threads_arg(static_cast<int>(state.range(2)));
  openvdb::FloatGrid::Ptr grid = peer_grid(field);
  if (!mesh(kind)) return state.SkipWithError("block not built");
  adjust_thread_pool(threads);
  Type11[0] = 0;
  Reload11[0] = 0;
  const float lv = level(field, 0);
  std::vector<openvdb::Vec3s> points;
  std::vector<openvdb::Vec3I> tris;
  std::vector<openvdb::Vec4I> quads;
  XBaseline x;
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
    for (auto _ : state) {
      x.baseline(state, [&] { openvdb::tools::volumeToMesh(*grid, points, tris, quads, static_cast<double>(lv), 0.0); });
      // The peer's workers spin a while after their last task; ours should not run beside them.
      state.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      state.ResumeTiming();
      x.ours([&] { cold_surface(field, lv); });
    }
  }
  x.report(state);
  state.counters["threads"] = threads;
  if (!surface_sound(field, lv)) state.SkipWithError("a crossing edge cut twice or missed, or duplicate nodes");
  adjust_thread_pool(0);
}

void BM_ScalingPair(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0)), field = static_cast<int>(state.range(1));
  if (!mesh(kind)) return state.SkipWithError("block not built");
  Type11[0] = 0;
  Reload11[0] = 0;
  const float lv = level(field, 0);
  XBaseline x;
  for (auto _ : state) {
    state.PauseTiming();
    adjust_thread_pool(1);
    state.ResumeTiming();
    x.baseline(state, [&] { cold_surface(field, lv); });
    state.PauseTiming();
    adjust_thread_pool(8);
    state.ResumeTiming();
    x.ours([&] { cold_surface(field, lv); });
  }
  x.report(state);
  if (!surface_sound(field, lv)) state.SkipWithError("a crossing edge cut twice or missed, or duplicate nodes");
  adjust_thread_pool(0);
}

// Warm pair: our cold surface, then (untimed) the second level, the first, the second, the first
// and the second again, by which the whole list and its index are made, then the first level once
// more on the resident list and its index (x_baseline: warm over cold). The fifth level of a
// drag is the one that makes the index, so with fewer untimed levels the timed one pays for it.
void BM_WarmPair(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0)), field = static_cast<int>(state.range(1));
  const int threads = threads_arg(static_cast<int>(state.range(2)));
  if (!mesh(kind)) return state.SkipWithError("block not built");
  adjust_thread_pool(threads);
  Type11[0] = 0;
  Reload11[0] = 0;
  const float lv = level(field, 0);
  XBaseline x;
  for (auto _ : state) {
    x.baseline(state, [&] { cold_surface(field, lv); });
    state.PauseTiming();
    for (int which : {1, 0, 1, 0, 1}) {
      empty_new_part();
      generate(field, level(field, which));
    }
    empty_new_part();
    state.ResumeTiming();
    x.ours([&] {
      if (generate(field, lv) != 1) std::abort();
    });
  }
  x.report(state);
  if (!surface_sound(field, lv)) state.SkipWithError("a crossing edge cut twice or missed, or duplicate nodes");
  adjust_thread_pool(0);
}

void stream_pass(const PART* p, std::vector<ISOCELL_LIST>& out, int threads) {
  static Slice slices[MAX_POOL_THREADS];
  const int C = p->ne[Hex08] > 0 ? p->ne[Hex08] : p->ne[Tet04];
  for (int t = 0; t < threads; ++t) {
    slices[t] = Slice{p, p->va[Vars_of[SPHERE]]->rn->v, out.data(), t * (C / threads),
                      t == threads - 1 ? C - 1 : (t + 1) * (C / threads) - 1};
    dispatch_thread(t, stream_worker, &slices[t]);
  }
  wait_for_threads();
}

void BM_StreamScalingPair(benchmark::State& state) {
  if (!mesh(HEXA)) return state.SkipWithError("block not built");
  const PART* p = Parts[0];
  std::vector<ISOCELL_LIST> out(static_cast<size_t>(p->ne[Hex08]));
  XBaseline x;
  for (auto _ : state) {
    state.PauseTiming();
    adjust_thread_pool(1);
    state.ResumeTiming();
    x.baseline(state, [&] { stream_pass(p, out, 1); });
    state.PauseTiming();
    adjust_thread_pool(8);
    state.ResumeTiming();
    x.ours([&] { stream_pass(p, out, 8); });
    benchmark::DoNotOptimize(out.data());
  }
  x.report(state);
  adjust_thread_pool(0);
}

// The cold iso-cell list alone (records, compaction and the spanning places of the level), the
// part of a cold surface that reads the whole mesh.
void BM_IsoList(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0)), field = static_cast<int>(state.range(1));
  const int threads = threads_arg(static_cast<int>(state.range(2)));
  if (!mesh(kind)) {
    state.SkipWithError("block not built");
    return;
  }
  adjust_thread_pool(threads);
  float band = 0, maxval = 0;
  int nspan = 0;
  for (auto _ : state) {
    free_current_isocell_lists(0);
    if (create_isolists(0, Vars_of[field], &band, &maxval, level(field, 0), &nspan, get_max_threads()) != 1) {
      state.SkipWithError("create_isolists failed");
      break;
    }
  }
  state.counters["records"] = N_isocells;
  state.counters["spanning"] = nspan;
  state.counters["threads"] = threads;
  free_current_isocell_lists(0);
  adjust_thread_pool(0);
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(N) * N * N);
}

// The list a first level makes for itself alone (its spanning records) against the whole list,
// in the same iteration (x_baseline: one-level over whole).
void BM_OneLevelListPair(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0)), field = static_cast<int>(state.range(1));
  const int threads = threads_arg(static_cast<int>(state.range(2)));
  if (!mesh(kind)) return state.SkipWithError("block not built");
  adjust_thread_pool(threads);
  float band = 0, maxval = 0;
  int nspan = 0;
  XBaseline x;
  for (auto _ : state) {
    x.baseline(state, [&] {
      free_current_isocell_lists(0);
      if (create_isolists(0, Vars_of[field], &band, &maxval, level(field, 0), &nspan, get_max_threads()) != 1)
        std::abort();
    });
    x.ours([&] {
      free_current_isocell_lists(0);
      if (create_isolists_one_level(0, Vars_of[field], &band, &maxval, level(field, 0), &nspan,
                                    get_max_threads()) != 1)
        std::abort();
    });
  }
  x.report(state);
  state.counters["records"] = N_isocells;
  state.counters["threads"] = threads;
  free_current_isocell_lists(0);
  adjust_thread_pool(0);
}

void list_args(benchmark::internal::Benchmark* b, int kind) {
  for (int field : {SPHERE, GYROID})
    for (int t : {1, 8, 0}) b->Args({kind, field, t});
}

void iso_args(benchmark::internal::Benchmark* b, int kind) {
  for (int field : {SPHERE, GYROID})
    for (int warm : {0, 1})
      for (int t : {1, 8, 0}) b->Args({kind, field, warm, t});
}

BENCHMARK(BM_PeerPair)->Apply([](benchmark::internal::Benchmark* b) {
  for (int kind : {STRUCTURED, HEXA})
    for (int field : {SPHERE, GYROID})
      for (int t : {8, 0}) b->Args({kind, field, t});
})->ArgNames({"mesh", "field", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScalingPair)->Apply([](benchmark::internal::Benchmark* b) {
  for (int kind : {STRUCTURED, HEXA})
    for (int field : {SPHERE, GYROID}) b->Args({kind, field});
})->ArgNames({"mesh", "field"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarmPair)->Apply([](benchmark::internal::Benchmark* b) {
  for (int kind : {STRUCTURED, HEXA})
    for (int field : {SPHERE, GYROID})
      for (int t : {8, 0}) b->Args({kind, field, t});
})->ArgNames({"mesh", "field", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamScalingPair)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenVDB)->Apply([](benchmark::internal::Benchmark* b) {
  for (int field : {SPHERE, GYROID})
    for (int t : {1, 8, 0}) b->Args({field, t});
})->ArgNames({"field", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
// Meshes are built in order (one resident at a time): structured, hexa8, then tetra4 (whose
// pairs come with its own rows).
BENCHMARK(BM_Isosurface)->Apply([](benchmark::internal::Benchmark* b) { iso_args(b, STRUCTURED); })
    ->ArgNames({"mesh", "field", "warm", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Isosurface)->Apply([](benchmark::internal::Benchmark* b) { iso_args(b, HEXA); })
    ->ArgNames({"mesh", "field", "warm", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IsoList)->Apply([](benchmark::internal::Benchmark* b) { list_args(b, HEXA); })
    ->ArgNames({"mesh", "field", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamingPass)->Args({HEXA, 1})->Args({HEXA, 8})->Args({HEXA, 0})
    ->ArgNames({"mesh", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Isosurface)->Apply([](benchmark::internal::Benchmark* b) { iso_args(b, TETRA); })
    ->ArgNames({"mesh", "field", "warm", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerPair)->Apply([](benchmark::internal::Benchmark* b) {
  for (int field : {SPHERE, GYROID})
    for (int t : {8, 0}) b->Args({TETRA, field, t});
})->ArgNames({"mesh", "field", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScalingPair)->Args({TETRA, SPHERE})->Args({TETRA, GYROID})
    ->ArgNames({"mesh", "field"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IsoList)->Apply([](benchmark::internal::Benchmark* b) { list_args(b, TETRA); })
    ->ArgNames({"mesh", "field", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneLevelListPair)->Apply([](benchmark::internal::Benchmark* b) {
  for (int kind : {HEXA, TETRA})
    for (int field : {SPHERE, GYROID})
      for (int t : {2, 8, 0}) b->Args({kind, field, t});
})->ArgNames({"mesh", "field", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamingPass)->Args({TETRA, 1})->Args({TETRA, 8})->Args({TETRA, 0})
    ->ArgNames({"mesh", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
