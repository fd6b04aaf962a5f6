// Refreshing the eleven rotation copies of a periodic frame whose member has 10^6 nodes and a
// per-node vector (pframe_update: copy, move and turn each), against eleven plain part copies
// of the same member in the same run. "per_copies" is the refresh's time over the plain copies'.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "derived/extract.h"
#include "derived/period.h"
#include "flatsheet.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "support/partfixture.h"
#include "support/varfixture.h"

namespace {

constexpr int kCells = 999;   // (kCells + 1)^2 = 10^6 nodes
constexpr int kCopies = 11;
constexpr int kFirstCopy = 101;

struct Setup {
  bool ok = false;
  std::vector<int> frames;
};

Setup& setup() {
  static Setup s = [] {
    Setup st;
    corvexa_test::reset_part_store();
    corvexa_test::reset_var_table();
    int var = corvexa_test::add_file_var("velocity", VECTOR, PER_NODE);
    Vars[var]->active = 1;
    PART* p = flat_lattice_part(kCells, 1);
    if (!p || inpvar_alloc(0, 0, var, PER_NODE, 1) != 1) return st;
    for (int i = 1; i <= p->nnode; ++i) p->va[var]->rn->v[3 * i] = 1.0f;
    pframe_free_all();
    Pframe = static_cast<PFRAME*>(calloc(2, sizeof(PFRAME)));
    if (!Pframe) return st;
    Pframe_alloc = 2;
    PFRAME& r = Pframe[1];
    r.kind = PFRAME_ROTATION;
    r.ncopies = kCopies;
    r.angle = pframe_rotation_step(30.0);
    r.axes[0] = r.axes[4] = r.axes[8] = 1.0;
    r.nmembers = 1;
    r.members[0] = 1;
    r.inst_alloc = kCopies;
    r.inst_ids[0] = static_cast<int32_t*>(calloc(kCopies, sizeof(int32_t)));
    if (!r.inst_ids[0]) return st;
    for (int k = 0; k < kCopies; ++k) r.inst_ids[0][k] = kFirstCopy + k;
    p->pframe_num = 1;
    p->pframe_instances = kCopies + 1;
    p->pframe_member = 0;
    st.frames.assign(1, 1);
    st.ok = true;
    return st;
  }();
  return s;
}

double copies_once() {
  auto t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < kCopies; ++k) copy_one_part_to_another(1, kFirstCopy + k, 0, "copy");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double update_once() {
  Setup& s = setup();
  auto t0 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(pframe_update(static_cast<int>(s.frames.size()), s.frames.data()));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Each iteration times the plain copies and the refresh back to back, so that both see the
// same machine load; the ratio is of the sums.
void BM_PframeUpdateVsCopies(benchmark::State& state) {
  if (!setup().ok) {
    state.SkipWithError("setup failed");
    return;
  }
  copies_once();  // the copies' slots exist from here on, as they do for a refresh
  double copies = 0, update = 0;
  int runs = 0;
  for (auto _ : state) {
    copies += copies_once();
    update += update_once();
    ++runs;
  }
  state.counters["copies_ms"] = runs ? 1000 * copies / runs : 0;
  state.counters["update_ms"] = runs ? 1000 * update / runs : 0;
  state.counters["per_copies"] = copies > 0 ? update / copies : 0;
}

}  // namespace

BENCHMARK(BM_PframeUpdateVsCopies)->Unit(benchmark::kMillisecond)->Iterations(6);
