// "devsurf" build of a closed tube of 1000 x 1000 nodes (quad4, a node ring on the seam) against
// the same-run baseline of copy_one_part_to_another of the same part. The ratio developed / copy
// is the figure to read (x_baseline). CORVEXA_DEVSURF_BENCH_N sets another ring and row count.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#include "derived/devsurf.h"
#include "derived/extract.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "server/server.h"
#include "xbaseline.h"

namespace {

int tube_n() {
  const char* e = std::getenv("CORVEXA_DEVSURF_BENCH_N");
  const int n = e ? std::atoi(e) : 1000;
  // A value outside 8 to 3000 falls back to 1000 instead of being clamped: 5000 gives 1000, and so
  // does text without a leading number, which atoi turns into 0.
  return n >= 8 && n <= 3000 ? n : 1000;
}
const int N = tube_n();
constexpr int TUBE = 1;       // client number of the tube
constexpr int COPY_PART = 2;  // of the plain copy
constexpr int DEV_PART = 3;   // of the developed surface
// Set only at the end of build(), so a failed build is tried again by the next benchmark.
bool Built = false;

bool build() {
  if (Built) return true;
  for (int c = 0; c < MAXPART; ++c) Part_cross[c] = -1;
  Machine_Eps = 1.192093e-7f;
  Machine_Eps_Double = 2.220446e-16;
  if (parts_alloc(0) != 1) return false;
  Numparts = 1;
  Part_cross[TUBE] = 0;
  PART* p = Parts[0];
  p->gui_part_num = TUBE;
  p->twod = 2;
  p->nnode = N * N;
  if (inpart_alloc(0, PCOORD, 0, 3, p->nnode + 1, 1) != 1) return false;
  // The modulo closes the tube: column N is column 0 again, so no duplicate nodes lie along the
  // joint. With N = 1000, node(1000, 0) is 1.
  auto node = [](int j, int k) { return 1 + (j % N) + k * N; };
  for (int k = 0; k < N; ++k)
    for (int j = 0; j < N; ++j) {
      // Column 0 has angle 0 and lies at (5, 0, z). The radius is 5, and z runs from 0 to (N - 1)
      // / N.
      const double a = 2.0 * M_PI * j / N;
      p->coords[0][node(j, k)] = static_cast<float>(5.0 * std::cos(a));
      p->coords[1][node(j, k)] = static_cast<float>(5.0 * std::sin(a));
      p->coords[2][node(j, k)] = static_cast<float>(k) / N;
    }
  // N rows of nodes leave N - 1 bands of N quads each, 999000 for N = 1000.
  const int ne = N * (N - 1);
  if (inpart_alloc(0, ELECON, Qua04, ne, Conmany[Qua04], 1) != 1) return false;
  p->ne[Qua04] = ne;
  int e = 0;
  for (int k = 0; k + 1 < N; ++k)
    for (int j = 0; j < N; ++j, ++e) {
      int32_t* r = p->ele_con[Qua04][e];
      // At j = N - 1 the quad joins the last column to the first: for N = 1000 and k = 0 it is
      // 1000, 1, 1001, 2000.
      r[0] = node(j, k);
      r[1] = node(j + 1, k);
      r[2] = node(j + 1, k + 1);
      r[3] = node(j, k + 1);
    }
  Built = true;
  return true;
}

void BM_CopyBaseline(benchmark::State& state) {
  if (!build()) {
    state.SkipWithError("tube not built");
    return;
  }
  for (auto _ : state) {
    if (copy_one_part_to_another(TUBE, COPY_PART, 0, nullptr) != 1) {
      state.SkipWithError("copy failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(N) * N);
}

void BM_DevelopedSurface(benchmark::State& state) {
  if (!build()) {
    state.SkipWithError("tube not built");
    return;
  }
  XBaseline x;
  bool failed = false;
  for (auto _ : state) {
    // The flag short-circuits, so once either call fails neither runs again, and the test below
    // ends the loop.
    x.baseline(state, [&] { failed = failed || copy_one_part_to_another(TUBE, COPY_PART, 0, nullptr) != 1; });
    x.ours([&] {
      // The axis is the tube's own, and the seam direction points at column 0. The arrays are
      // rebuilt for each call, so every iteration passes the same values.
      float origin[3] = {0, 0, 0}, axis[3] = {0, 0, 1}, seam[3] = {1, 0, 0};
      failed = failed || dev_surf_part(TUBE, DEV_PART, -1, PROJ_RTHETA_Z, 1.0f, 1.0f, origin, axis, seam) != 1;
    });
    if (failed) {
      state.SkipWithError("devsurf or copy failed");
      break;
    }
  }
  x.report(state);
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(N) * N);
}

}  // namespace

BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DevelopedSurface)->Unit(benchmark::kMillisecond);
