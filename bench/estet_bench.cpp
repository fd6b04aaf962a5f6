// Structured results reader against hand loops over the same data, in the same run, on a block
// of 160^3 nodes: a full-range part built from the resident grid against one pass copying the
// coordinates and indicators into fresh arrays ("per_copy": part build over best copy, aim at
// most 6), and a cell variable carried to the nodes against fread of its record plus one pass
// summing each node's 8 cells ("per_sum": read over best baseline, aim at most 3).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "model/part.h"
#include "readers/estetread.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "server/flags.h"
#include "server/server.h"
#include "support/estetwriter.h"

namespace {

// A side of 160 gives 4,096,000 nodes; the cell arrays hold one more entry in each direction,
// 161^3 = 4,173,281, so that each node finds its 8 cells.
constexpr int kSide = 160;

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Writes the file into a temporary directory and opens it with the reader; ok stays false if the
// file can't be written in full or its geometry is refused, and both benchmarks check it first.
struct Block {
  std::string dir, path;
  corvexa_test::EstetLayout layout;
  bool ok = false;
  Block() {
    char tmpl[] = "/tmp/bench_estet_XXXXXX";
    const char* d = mkdtemp(tmpl);
    dir = d ? d : "/tmp";
    path = dir + "/block.res";
    layout = corvexa_test::estet_block(kSide, kSide, kSide, 0, 1, 1, [](int ci, int cj, int ck, int, int) {
      return static_cast<float>(ci + cj + ck);
    });
    layout.indic.assign(static_cast<size_t>(kSide) * kSide * kSide, -1);
    // Sets the indicator of nodes 0, 97, 194 and so on to 0 and leaves the others at -1, so the
    // part build meets both values.
    for (size_t n = 0; n < layout.indic.size(); n += 97) layout.indic[n] = 0;
    const std::string bytes = corvexa_test::write_estet(layout);
    // The file image is already in bytes, so the step values are dropped here to free their
    // memory.
    layout.steps.clear();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    fclose(f);
    // The reader's global state has to be in place before readestet_geom, which is given the bare
    // file name and not the path.
    snprintf(Data_path, sizeof Data_path, "%s", dir.c_str());
    for (int& c : Part_cross) c = -1;
    Isockt = -1;
    Data_format = 4;
    SwapBytes = 1;
    ok = ok && readestet_geom("block.res") == 0;
  }
  ~Block() {
    estet_close_file();
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
};
// Built on first use and then shared by both benchmarks; the destructor closes the reader's file
// before removing it.
Block& block() {
  static Block b;
  return b;
}

// Into fresh arrays, as the part's are.
double copy_pass() {
  // The clock starts before the vectors are made, so allocation and zero fill count in the
  // baseline. The copies are one-based, with entry 0 unused.
  const size_t n = static_cast<size_t>(Dsize);
  const auto t0 = Clock::now();
  std::vector<float> x(n + 1), y(n + 1), z(n + 1);
  std::vector<int> ib(n + 1);
  for (size_t i = 0; i < n; ++i) {
    x[i + 1] = Xcoore[i];
    y[i + 1] = Ycoore[i];
    z[i + 1] = Zcoore[i];
    ib[i + 1] = Pindic[i];
  }
  benchmark::DoNotOptimize(ib.data());
  return since(t0);
}

void BM_PartBuild(benchmark::State& state) {
  // The grid is read again before copy_pass, which takes its coordinates and indicators from those
  // arrays.
  if (!block().ok || estet_reread_grid() != 0) return state.SkipWithError("no block");
  double best = 1e30;
  for (int r = 0; r < 3; ++r) best = std::min(best, copy_pass());
  double total = 0;
  Estet_iblank_option = 1;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const int rc = estet_part_builder(1, 0, kSide - 1, 1, 0, kSide - 1, 1, 0, kSide - 1, 1, 1);
    total += since(t0);
    if (rc != 0) state.SkipWithError("part refused");
    // Deleting the part outside the timed span lets the next iteration build part 1 anew.
    delete_part(1, nullptr);
  }
  // Mean build over best copy: three builds taking 0.6 s in total against a best copy of 0.05 s
  // give 0.2 / 0.05 = 4.
  state.counters["per_copy"] = total / static_cast<double>(state.iterations()) / best;
}
BENCHMARK(BM_PartBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

double sum_pass() {
  const int I = kSide, J = kSide, K = kSide;
  const size_t c = static_cast<size_t>(I + 1) * (J + 1) * (K + 1);
  std::vector<float> cells(c), out(static_cast<size_t>(I) * J * K + 1);
  const auto t0 = Clock::now();
  FILE* f = fopen(block().path.c_str(), "rb");
  // A failed pass returns 1e30, which std::min in the caller passes over.
  if (!f) return 1e30;
  // Estet_var_offset must already be filled, so estet_index_step has to run before this pass.
  cx_fseek(f, Estet_var_offset[0][0] + 4, SEEK_SET);
  const size_t got = fread(cells.data(), 4, c, f);
  fclose(f);
  if (got != c) return 1e30;
  const size_t sj = static_cast<size_t>(I) + 1, sk = sj * (J + 1);
  size_t n = 1;
  for (int k = 0; k < K; ++k)
    for (int j = 0; j < J; ++j)
      for (int i = 0; i < I; ++i) {
        // b is the lowest of the node's 8 cells. For the last node (159, 159, 159) the highest
        // index used, b + sk + sj + 1, is 4,173,280, exactly the last entry of cells.
        const size_t b = static_cast<size_t>(i) + sj * j + sk * k;
        out[n++] = (cells[b] + cells[b + 1] + cells[b + sj] + cells[b + sj + 1] + cells[b + sk] + cells[b + sk + 1] +
                    cells[b + sk + sj] + cells[b + sk + sj + 1]) / 8.0f;
      }
  benchmark::DoNotOptimize(out.data());
  return since(t0);
}

void BM_CellVariable(benchmark::State& state) {
  if (!block().ok || estet_index_step(0) != 0) return state.SkipWithError("no block");
  double best = 1e30;
  for (int r = 0; r < 3; ++r) best = std::min(best, sum_pass());
  std::vector<float> values(static_cast<size_t>(Dsize) + 1);
  double total = 0;
  for (auto _ : state) {
    float t = 0;
    const auto t0 = Clock::now();
    const int rc = estet_read_values(0, 0, values.data(), &t);
    total += since(t0);
    if (rc != 0) state.SkipWithError("read refused");
  }
  state.counters["per_sum"] = total / static_cast<double>(state.iterations()) / best;
}
BENCHMARK(BM_CellVariable)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
