// Cost of building plug-in parts against the cost of merely taking their connectivity: 1000
// unstructured parts of 1000 quad4 elements each over 10^6 global nodes, served by an in-process
// plug-in. Every part names its own 1000 nodes: a run of the global numbering (argument 0), or
// scattered over all of it with a stride of 1000 (argument 1, every node on its own cache line).
//
// Figures: "copy", one pass in which the plug-in writes the same connectivity into rows (the
// baseline), and "build", "create userd parts" for every part (connectivity, node numbering,
// coordinates and node maps). The build figure's "per_copy" is its time over the copy's in the
// same run; both best times are printed beside it.
//
// Coordinates over time on the same parts (run numbering): "copy_coords", a plain copy of the
// 3 x 10^6 floats of one step (the baseline), and "update_coords", the time change blended
// halfway between two steps (two plug-in reads, the blend, the extents and every part's
// coordinates), with no pool threads (argument 0) and with eight; its "per_copy" is its time over
// the copy's.
//
// "pair_per_copy" is the median over the iterations of the figure's time over a copy pass timed
// in the same iteration, which holds up better on a loaded machine than the ratio of the bests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "model/part.h"
#include "model/timesets.h"
#include "ownformat/geom.h"
#include "model/activetime.h"
#include "plugins/userd_change.h"
#include "plugins/userd_geom.h"
#include "plugins/userd_read.h"
#include "quiet_stdout.h"
#include "reading/front.h"
#include "server/threads.h"

namespace {

constexpr int kParts = 1000;
constexpr int kElements = 1000;   // per part
constexpr int kNodes = kParts * kElements;
constexpr int kPer = 4;           // quad4

bool Scattered = false;

// Node k of element e in part p (both from 0): the part's own nodes.
inline int32_t node_of(int p, int e, int k) {
  const int local = (e + k) % kElements;
  return Scattered ? local * kParts + p + 1 : p * kElements + local + 1;
}

int32_t b_filenames(const char*, const char*, const char*, int32_t) { return 1; }
constexpr int kSteps = 3;
int Step = 0;
int32_t b_steps() { return kSteps; }
int32_t b_times(float* t) {
  for (int k = 0; k < kSteps; ++k) t[k] = static_cast<float>(k);
  return 1;
}
void b_step(int32_t s) { Step = s; }
int32_t b_zero() { return 0; }
int32_t b_desc(int32_t, int32_t, char* a, char* b) {
  a[0] = b[0] = '\0';
  return 1;
}
int32_t b_nparts() { return kParts; }
int32_t b_build(int32_t* ids, int32_t* types, char (*desc)[USERD_LINE_LEN], int32_t (*ne)[USERD_NUM_TYPES],
                int32_t (*ijk)[3], int32_t (*)[USERD_IBLANK_OPS]) {
  for (int p = 0; p < kParts; ++p) {
    ids[p] = p + 1;
    types[p] = USERD_UNSTRUCTURED;
    desc[p][0] = 'q';
    desc[p][1] = '\0';
    ne[p][5] = kElements;
    ijk[p][0] = ijk[p][1] = ijk[p][2] = 0;
  }
  return 1;
}
int32_t b_nnodes() { return kNodes; }
// The plug-in's own store of the model: a plain stream of floats per read.
const std::vector<float>& plane_coords() {
  static const std::vector<float> xy = [] {
    std::vector<float> v(2 * static_cast<size_t>(kNodes));
    for (int g = 0; g < kNodes; ++g) {
      v[2 * static_cast<size_t>(g)] = static_cast<float>(g % 1000);
      v[2 * static_cast<size_t>(g) + 1] = static_cast<float>(g / 1000);
    }
    return v;
  }();
  return xy;
}
int32_t b_coords(float (*c)[3]) {
  const float* xy = plane_coords().data();
  const float z = static_cast<float>(Step);
  for (int g = 0; g < kNodes; ++g) {
    c[g][0] = xy[2 * g];
    c[g][1] = xy[2 * g + 1];
    c[g][2] = z;
  }
  return 1;
}
// Out of line and on a cache-line boundary: the copy and the build run the very same loop, laid
// out alike in every build of the bench, so their ratio does not move with the code around it.
[[gnu::noinline, gnu::aligned(64)]] int32_t b_conn(int32_t part, int32_t** conn[USERD_NUM_TYPES]) {
  const int p = part - 1;
  for (int e = 0; e < kElements; ++e)
    for (int k = 0; k < kPer; ++k) conn[5][e][k] = node_of(p, e, k);
  return 1;
}
void b_stop() {}

USERD_READER Record;

bool open_dataset() {
  static bool ready = [] {
    alloc_init_tsets(1, TSET_GIVEN);
    alloc_init_tsets(0, TSET_GIVEN);
    Record.handle = &Record;
    Record.set_filenames = b_filenames;
    Record.get_number_of_time_steps = b_steps;
    Record.get_solution_times = b_times;
    Record.set_time_step = b_step;
    Record.get_changing_geometry_status = b_zero;
    Record.get_node_label_status = b_zero;
    Record.get_element_label_status = b_zero;
    Record.get_number_of_files_in_dataset = b_zero;
    Record.get_description_lines = b_desc;
    Record.get_number_of_model_parts = b_nparts;
    Record.get_part_build_info = b_build;
    Record.get_number_of_global_nodes = b_nnodes;
    Record.get_global_coords = b_coords;
    Record.get_element_connectivities_for_part = b_conn;
    Record.stop_part_building = b_stop;
    readers = &Record;
    nreaders = 1;
    Userd_format = 0;
    Data_format = 11;
    QuietStdout quiet;
    return userd_open_dataset("bench", "") == 1 && userd_geometry_summary("", 1) == 0;
  }();
  return ready;
}

double Copy_seconds[2] = {0.0, 0.0};

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Seconds of one copy pass (the plug-in writing every part's connectivity into rows), timed in
// the same iteration as the figure it is set against.
double copy_connectivity_once() {
  static std::vector<int32_t> store(static_cast<size_t>(kElements) * kPer);
  static std::vector<int32_t*> rows = [] {
    std::vector<int32_t*> r(kElements);
    for (int e = 0; e < kElements; ++e) r[static_cast<size_t>(e)] = &store[static_cast<size_t>(e) * kPer];
    return r;
  }();
  int32_t** conn[USERD_NUM_TYPES] = {};
  conn[5] = rows.data();
  auto t0 = std::chrono::steady_clock::now();
  for (int p = 1; p <= kParts; ++p) {
    b_conn(p, conn);
    benchmark::DoNotOptimize(store.data());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_CopyConnectivity(benchmark::State& state) {
  Scattered = state.range(0) != 0;
  std::vector<int32_t> store(static_cast<size_t>(kElements) * kPer);
  std::vector<int32_t*> rows(kElements);
  for (int e = 0; e < kElements; ++e) rows[static_cast<size_t>(e)] = &store[static_cast<size_t>(e) * kPer];
  int32_t** conn[USERD_NUM_TYPES] = {};
  conn[5] = rows.data();
  double best = 1e30;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int p = 1; p <= kParts; ++p) {
      b_conn(p, conn);
      benchmark::DoNotOptimize(store.data());
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  Copy_seconds[Scattered] = best;
}
BENCHMARK(BM_CopyConnectivity)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);

void BM_BuildParts(benchmark::State& state) {
  Scattered = state.range(0) != 0;
  if (!open_dataset()) {
    state.SkipWithError("plug-in data set did not open");
    return;
  }
  std::vector<int> ids(kParts);
  for (int p = 0; p < kParts; ++p) ids[static_cast<size_t>(p)] = p + 1;
  const int* none[9] = {};
  double best = 1e30;
  std::vector<double> pairs;
  for (auto _ : state) {
    QuietStdout quiet;
    const double copy = copy_connectivity_once();
    auto t0 = std::chrono::steady_clock::now();
    int rc = build_userd_parts(kParts, ids.data(), nullptr, 0, nullptr, nullptr, none, nullptr, 1);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, took);
    pairs.push_back(took / copy);
    state.PauseTiming();
    if (rc != 0 || Numparts != kParts) state.SkipWithError("build failed");
    while (Numparts > 0) delete_part(Parts[Numparts - 1]->gui_part_num, nullptr);
    state.ResumeTiming();
  }
  state.counters["best_ms"] = best * 1e3;
  state.counters["copy_ms"] = Copy_seconds[Scattered] * 1e3;
  if (Copy_seconds[Scattered] > 0) state.counters["per_copy"] = best / Copy_seconds[Scattered];
  state.counters["pair_per_copy"] = median(pairs);
}
BENCHMARK(BM_BuildParts)->Unit(benchmark::kMillisecond)->Iterations(7)->Arg(0)->Arg(1);

double Copy_coords_seconds = 0.0;

void BM_CopyCoords(benchmark::State& state) {
  std::vector<float> from(3 * static_cast<size_t>(kNodes)), to(from.size());
  b_coords(reinterpret_cast<float(*)[3]>(from.data()));
  double best = 1e30;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::copy(from.begin(), from.end(), to.begin());
    benchmark::DoNotOptimize(to.data());
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  Copy_coords_seconds = best;
}
BENCHMARK(BM_CopyCoords)->Unit(benchmark::kMillisecond);

// Every part built over run numbering and the pool of the argument's size, for an update.
bool parts_for_update(benchmark::State& state) {
  Scattered = false;
  if (!open_dataset()) {
    state.SkipWithError("plug-in data set did not open");
    return false;
  }
  std::vector<int> ids(kParts);
  for (int p = 0; p < kParts; ++p) ids[static_cast<size_t>(p)] = p + 1;
  const int* none[9] = {};
  {
    QuietStdout quiet;
    if (build_userd_parts(kParts, ids.data(), nullptr, 0, nullptr, nullptr, none, nullptr, 1) != 0) {
      state.SkipWithError("build failed");
      return false;
    }
  }
  adjust_thread_pool(static_cast<int>(state.range(0)));
  return true;
}

void BM_UpdateCoords(benchmark::State& state) {
  if (!parts_for_update(state)) return;
  double best = 1e30;
  int turn = 0;
  for (auto _ : state) {
    // a new geometry step every time, so no part is already there
    const int step = turn++ % 2;
    set_tspan_cur_step(0, 0, static_cast<float>(step) + 0.5f);
    auto t0 = std::chrono::steady_clock::now();
    int rc = update_userd_coords(1, 0, nullptr, step, 0.5f);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (rc != 0) state.SkipWithError("update failed");
  }
  adjust_thread_pool(0);
  while (Numparts > 0) delete_part(Parts[Numparts - 1]->gui_part_num, nullptr);
  state.counters["best_ms"] = best * 1e3;
  state.counters["copy_ms"] = Copy_coords_seconds * 1e3;
  if (Copy_coords_seconds > 0) state.counters["per_copy"] = best / Copy_coords_seconds;
}
// Argument: pool threads beside the calling one (the server's default is 8).
BENCHMARK(BM_UpdateCoords)->Unit(benchmark::kMillisecond)->Iterations(20)->Arg(0)->Arg(8)->UseRealTime();

// The same update with a plain copy of one step timed just before it in every iteration.
void BM_UpdateCoordsPair(benchmark::State& state) {
  if (!parts_for_update(state)) return;
  std::vector<float> from(3 * static_cast<size_t>(kNodes)), to(from.size());
  b_coords(reinterpret_cast<float(*)[3]>(from.data()));
  double best = 1e30;
  std::vector<double> pairs;
  int turn = 0;
  for (auto _ : state) {
    // a new geometry step every time, so no part is already there
    const int step = turn++ % 2;
    set_tspan_cur_step(0, 0, static_cast<float>(step) + 0.5f);
    auto c0 = std::chrono::steady_clock::now();
    std::copy(from.begin(), from.end(), to.begin());
    benchmark::DoNotOptimize(to.data());
    auto t0 = std::chrono::steady_clock::now();
    int rc = update_userd_coords(1, 0, nullptr, step, 0.5f);
    auto t1 = std::chrono::steady_clock::now();
    const double took = std::chrono::duration<double>(t1 - t0).count();
    best = std::min(best, took);
    pairs.push_back(took / std::chrono::duration<double>(t0 - c0).count());
    if (rc != 0) state.SkipWithError("update failed");
  }
  adjust_thread_pool(0);
  while (Numparts > 0) delete_part(Parts[Numparts - 1]->gui_part_num, nullptr);
  state.counters["best_ms"] = best * 1e3;
  state.counters["pair_per_copy"] = median(pairs);
}
BENCHMARK(BM_UpdateCoordsPair)->Unit(benchmark::kMillisecond)->Iterations(21)->Arg(0)->Arg(8)->UseRealTime();

// The floor under the update: the plug-in's own two reads of a blended step (into the same two
// buffers every time, as the update hands it), each iteration against a copy timed just before.
void BM_PluginReadsPair(benchmark::State& state) {
  std::vector<float> from(3 * static_cast<size_t>(kNodes)), to(from.size());
  std::vector<float> held(from.size()), next(from.size());
  b_coords(reinterpret_cast<float(*)[3]>(from.data()));
  std::vector<double> pairs;
  double best = 1e30;
  int turn = 0;
  for (auto _ : state) {
    const int step = turn++ % 2;
    auto c0 = std::chrono::steady_clock::now();
    std::copy(from.begin(), from.end(), to.begin());
    benchmark::DoNotOptimize(to.data());
    auto t0 = std::chrono::steady_clock::now();
    b_step(step);
    b_coords(reinterpret_cast<float(*)[3]>(held.data()));
    b_step(step + 1);
    b_coords(reinterpret_cast<float(*)[3]>(next.data()));
    benchmark::DoNotOptimize(next.data());
    auto t1 = std::chrono::steady_clock::now();
    const double took = std::chrono::duration<double>(t1 - t0).count();
    best = std::min(best, took);
    pairs.push_back(took / std::chrono::duration<double>(t0 - c0).count());
  }
  state.counters["best_ms"] = best * 1e3;
  state.counters["pair_per_copy"] = median(pairs);
}
BENCHMARK(BM_PluginReadsPair)->Unit(benchmark::kMillisecond)->Iterations(21)->UseRealTime();

}  // namespace
