// Iso-cell list of a block of 200^3 hexa8 elements: create_isolists at 1, 2, 4, 8 pool threads
// and all cores, beside the baseline of a plain threaded pass over the same bytes (connectivity
// and field read, one 12-byte record written per cell) at the same thread counts; then the same
// block as a structured part (cell corners from the ijk ranges, no connectivity).
#include <benchmark/benchmark.h>

#include "hexblock.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "iso/isosurf.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/threads.h"

namespace {

constexpr int N = 200;  // elements per direction

int Field = -1;

int block() {
  static int slot = [] {
    if (make_hexa_block_slot0(N) != 0) return -1;
    PART* p = Parts[0];
    Field = vars_merge_file(SCALAR, "field", VORIG_MODEL, PER_NODE, 1, 1, "field.dat", 0, 0, nullptr, nullptr, 0, 0, 0);
    if (Field < 0 || inpvar_alloc(0, 0, Field, PER_NODE, 1) != 1) return -1;
    float* f = p->va[Field]->rn->v;
    for (int n = 1; n <= p->nnode; ++n) f[n] = static_cast<float>((n * 2654435761u) % 1000u) * 0.001f;
    return 0;
  }();
  return slot;
}

int threads_arg(const benchmark::State& state) {
  int t = static_cast<int>(state.range(0));
  if (t == 0) t = static_cast<int>(std::thread::hardware_concurrency());
  return t < 1 ? 1 : (t > MAX_POOL_THREADS ? MAX_POOL_THREADS : t);
}

void BM_CreateIsolists(benchmark::State& state) {
  if (block() < 0) {
    state.SkipWithError("block not built");
    return;
  }
  const int threads = threads_arg(state);
  adjust_thread_pool(threads);
  for (auto _ : state) {
    N_isocell_map = 0;
    float band = 0, mx = 0;
    int nspan = 0;
    create_isolists(0, Field, &band, &mx, 0.5f, &nspan, get_max_threads());
    benchmark::DoNotOptimize(nspan);
  }
  adjust_thread_pool(0);
  state.SetItemsProcessed(state.iterations() * N * N * N);
}

struct Slice {
  const PART* p;
  const float* f;
  ISOCELL_LIST* out;
  int first, last;
};

void* stream_worker(void* arg) {
  const Slice* s = static_cast<const Slice*>(arg);
  int32_t* const* con = s->p->ele_con[Hex08];
  for (int e = s->first; e <= s->last; ++e) {
    const int32_t* r = con[e];
    float mn = s->f[r[0]], mx = mn;
    for (int c = 1; c < 8; ++c) {
      const float x = s->f[r[c]];
      mn = x < mn ? x : mn;
      mx = x > mx ? x : mx;
    }
    s->out[e] = ISOCELL_LIST{e, mn, mx};
  }
  return nullptr;
}

// The baseline: the same bytes streamed by a hand loop on the same pool.
void BM_StreamingPass(benchmark::State& state) {
  if (block() < 0) {
    state.SkipWithError("block not built");
    return;
  }
  const int threads = threads_arg(state);
  adjust_thread_pool(threads);
  const int C = N * N * N;
  static std::vector<ISOCELL_LIST> out(C);
  static Slice slices[MAX_POOL_THREADS];
  for (auto _ : state) {
    for (int t = 0; t < threads; ++t) {
      slices[t] = Slice{Parts[0], Parts[0]->va[Field]->rn->v, out.data(), t * (C / threads),
                        t == threads - 1 ? C - 1 : (t + 1) * (C / threads) - 1};
      dispatch_thread(t, stream_worker, &slices[t]);
    }
    wait_for_threads();
    benchmark::DoNotOptimize(out.data());
  }
  adjust_thread_pool(0);
  state.SetItemsProcessed(state.iterations() * C);
}

int structured_block() {
  static int slot = [] {
    if (block() < 0) return -1;
    // The unstructured block is done with; the structured one takes slot 0 and the same field.
    std::vector<float> f(Parts[0]->va[Field]->rn->v, Parts[0]->va[Field]->rn->v + Parts[0]->nnode + 1);
    parts_free_one_p(0);
    Numparts = 0;
    if (make_structured_block_slot0(N) != 0) return -1;
    if (inpvar_alloc(0, 0, Field, PER_NODE, 1) != 1) return -1;
    std::copy(f.begin(), f.end(), Parts[0]->va[Field]->rn->v);
    return 0;
  }();
  return slot;
}

void BM_CreateIsolistsStructured(benchmark::State& state) {
  if (structured_block() < 0) {
    state.SkipWithError("block not built");
    return;
  }
  adjust_thread_pool(threads_arg(state));
  for (auto _ : state) {
    N_isocell_map = 0;
    float band = 0, mx = 0;
    int nspan = 0;
    create_isolists(0, Field, &band, &mx, 0.5f, &nspan, get_max_threads());
    benchmark::DoNotOptimize(nspan);
  }
  adjust_thread_pool(0);
  state.SetItemsProcessed(state.iterations() * N * N * N);
}

// Argument 0 stands for all cores.
BENCHMARK(BM_CreateIsolists)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamingPass)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
// Registered last: it replaces the unstructured block.
BENCHMARK(BM_CreateIsolistsStructured)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
