// Tetrahedral-grid part builder against a hand loop in the same run: 10^6 nodes on a 1000 x 1000
// sheet, its 2 x 999 x 999 triangles tagged by row (999 tags), built into tag parts by
// fastuns_part_builder, against one pass bucketing the triangles by tag and copying their
// coordinates ("over_bucket": mean build over the best baseline; 1 = as fast).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "model/part.h"
#include "ownformat/geom.h"
#include "quiet_stdout.h"
#include "readers/fastunsread.h"
#include "reading/geomnames.h"

namespace {

constexpr int kSide = 1000;
constexpr int kNodes = kSide * kSide;
constexpr int kTags = 1000;

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

int32_t** rows_of(int rows, int cols) {
  int32_t* block = static_cast<int32_t*>(calloc(static_cast<size_t>(rows) * static_cast<size_t>(cols), sizeof(int32_t)));
  int32_t** r = static_cast<int32_t**>(calloc(static_cast<size_t>(rows), sizeof(int32_t*)));
  for (int i = 0; i < rows; ++i) r[i] = block + static_cast<size_t>(i) * static_cast<size_t>(cols);
  return r;
}

// The grid state of the sheet, kept between builds (Geom_change 2).
void make_grid() {
  if (Fast_nnodes == kNodes) return;
  fastuns_free_grid();
  Fast_nnodes = kNodes;
  Number_unodes = kNodes;
  fastuns_hold_coords("bench");
  for (int k = 0; k < kNodes; ++k) {
    Xcoord[k] = static_cast<float>(k % kSide);
    Ycoord[k] = static_cast<float>(k / kSide);
  }
  Fast_ntris = 2 * (kSide - 1) * (kSide - 1);
  Tri_info = rows_of(Fast_ntris, 3);
  Tri_tags = static_cast<int32_t*>(calloc(static_cast<size_t>(Fast_ntris), sizeof(int32_t)));
  int t = 0;
  for (int j = 0; j + 1 < kSide; ++j)
    for (int i = 0; i + 1 < kSide; ++i) {
      const int32_t a = j * kSide + i + 1, b = a + 1, c = a + kSide + 1, d = a + kSide;
      Tri_info[t][0] = a, Tri_info[t][1] = b, Tri_info[t][2] = c, Tri_tags[t++] = j % kTags;
      Tri_info[t][0] = a, Tri_info[t][1] = c, Tri_info[t][2] = d, Tri_tags[t++] = j % kTags;
    }
  Fast_ntets = 0;
}

double bucket_pass() {
  make_grid();
  static std::vector<float> out;
  out.resize(static_cast<size_t>(Fast_ntris) * 9);
  auto t0 = Clock::now();
  std::vector<int> start(kTags + 1, 0), order(static_cast<size_t>(Fast_ntris));
  for (int i = 0; i < Fast_ntris; ++i) ++start[static_cast<size_t>(Tri_tags[i]) + 1];
  for (int k = 0; k < kTags; ++k) start[static_cast<size_t>(k) + 1] += start[static_cast<size_t>(k)];
  std::vector<int> fill(start.begin(), start.end() - 1);
  for (int i = 0; i < Fast_ntris; ++i) order[static_cast<size_t>(fill[static_cast<size_t>(Tri_tags[i])]++)] = i;
  size_t o = 0;
  for (int i : order)
    for (int c = 0; c < 3; ++c) {
      const int32_t g = Tri_info[i][c] - 1;
      out[o++] = Xcoord[g];
      out[o++] = Ycoord[g];
      out[o++] = Zcoord[g];
    }
  benchmark::DoNotOptimize(out.data());
  return since(t0);
}

void drop_parts() {
  while (Numparts > 0) delete_part_internal(Numparts - 1, Parts[Numparts - 1]->gui_part_num);
  reset_part_cross();
  for (int& n : Part_numbers_client) n = -1;
}

void BM_TagBucketPass(benchmark::State& state) {
  make_grid();
  for (auto _ : state) bucket_pass();
}
BENCHMARK(BM_TagBucketPass)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TagPartsBuild(benchmark::State& state) {
  double best = 1e30;
  for (int r = 0; r < 3; ++r) best = std::min(best, bucket_pass());
  Geom_change = 2;
  QuietStdout quiet;
  double total = 0;
  for (auto _ : state) {
    drop_parts();
    auto t0 = Clock::now();
    const int rc = fastuns_part_builder(1);
    total += since(t0);
    if (rc != 0 || Numparts != kSide - 1) state.SkipWithError("parts not built");
  }
  drop_parts();
  state.counters["over_bucket"] = total / static_cast<double>(state.iterations()) / best;
}
BENCHMARK(BM_TagPartsBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
