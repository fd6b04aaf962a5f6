// The case dataset writer on one part of 10^6 nodes: its coordinates and a per-node scalar as
// ASCII lines against a plain "%12.5e" loop into memory, and as C binary against one fwrite of
// the same bytes. All output goes to a memory stream, so only the formatting is measured. The
// paired run times the C-binary writer and the fwrite in the same iterations and reports both
// and their ratio (fwrite time / writer time), median of three repetitions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "ownformat/write.h"
#include "server/errors.h"
#include "server/flags.h"

namespace {

constexpr int NODES = 1000000;

struct Model {
  bool ok = false;
  int var = -1;
};

Model& model() {
  static Model m = [] {
    Model r;
    if (parts_alloc(0) != 1) return r;
    Numparts = 1;
    Part_cross[1] = 0;
    PART* p = Parts[0];
    p->gui_part_num = 1;
    p->nnode = NODES;
    if (inpart_alloc(0, PCOORD, 0, 3, p->nnode + 1, 1) != 1) return r;
    for (int n = 1; n <= NODES; ++n)
      for (int c = 0; c < 3; ++c) p->coords[c][n] = static_cast<float>(n % 1013) * 0.37f + static_cast<float>(c);
    r.var = vars_merge_file(SCALAR, "s", VORIG_MODEL, PER_NODE, 1, 1, "s", 0, 0, nullptr, nullptr, 0, 0, 0);
    if (r.var < 0 || inpvar_alloc(0, 0, r.var, PER_NODE, 1) != 1) return r;
    for (int n = 1; n <= NODES; ++n) p->va[r.var]->rn->v[n] = static_cast<float>(n % 89) * 1.25f;
    r.ok = true;
    return r;
  }();
  return m;
}

// A memory stream kept between iterations.
struct Sink {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = nullptr;
  Sink() { f = open_memstream(&buf, &len); }
  ~Sink() {
    if (f) std::fclose(f);
    std::free(buf);
  }
  void rewind() { std::fseek(f, 0, SEEK_SET); }
};

// One step of the part: its geometry and the scalar, through the writer.
void write_step(const Model& m, Sink& s, int binary) {
  const int parts[1] = {1};
  Save_write_loc = PER_NODE;
  s.rewind();
  write_geom_time_step(s.f, binary, 1, parts);
  write_var_time_step(s.f, m.var, binary, 0, 1, parts);
  std::fflush(s.f);
  benchmark::DoNotOptimize(s.len);
  Cx_err = 0;
}

// The same coordinates and values as one fwrite per array.
void fwrite_arrays(const Model& m, Sink& s) {
  const PART* p = Parts[0];
  s.rewind();
  for (int c = 0; c < 3; ++c) std::fwrite(p->coords[c] + 1, 4, NODES, s.f);
  std::fwrite(p->va[m.var]->rn->v + 1, 4, NODES, s.f);
  std::fflush(s.f);
  benchmark::DoNotOptimize(s.len);
}

void writer(benchmark::State& state, int binary) {
  Model& m = model();
  if (!m.ok) {
    state.SkipWithError("model not built");
    return;
  }
  Sink s;
  for (auto _ : state) write_step(m, s, binary);
  state.SetItemsProcessed(state.iterations() * NODES * 4);
}

void BM_WriterAscii(benchmark::State& state) { writer(state, 0); }
void BM_WriterBinary(benchmark::State& state) { writer(state, 1); }

// Baselines: the same 4 x 10^6 values formatted by a plain loop, or written as raw bytes.
void BM_BaselineSnprintf(benchmark::State& state) {
  Model& m = model();
  if (!m.ok) {
    state.SkipWithError("model not built");
    return;
  }
  const PART* p = Parts[0];
  const float* sv = p->va[m.var]->rn->v;
  std::vector<char> out(static_cast<size_t>(NODES) * 4 * 13 + 64);
  for (auto _ : state) {
    char* w = out.data();
    for (int c = 0; c < 4; ++c)
      for (int n = 1; n <= NODES; ++n) w += std::snprintf(w, 14, "%12.5e\n", c < 3 ? p->coords[c][n] : sv[n]);
    benchmark::DoNotOptimize(w);
  }
  state.SetItemsProcessed(state.iterations() * NODES * 4);
}

void BM_BaselineFwrite(benchmark::State& state) {
  Model& m = model();
  if (!m.ok) {
    state.SkipWithError("model not built");
    return;
  }
  Sink s;
  for (auto _ : state) fwrite_arrays(m, s);
  state.SetItemsProcessed(state.iterations() * NODES * 4);
}

// The C-binary writer against one fwrite per array of the same bytes, in one run; "swapbytes"
// set as after reading other-endian data, which the writer does not follow.
void BM_BinaryAgainstFwrite(benchmark::State& state) {
  Model& m = model();
  if (!m.ok) {
    state.SkipWithError("model not built");
    return;
  }
  SwapBytes = 1;
  Sink a, b;
  using clock = std::chrono::steady_clock;
  double writer_s = 0.0, fwrite_s = 0.0;
  for (auto _ : state) {
    const auto t0 = clock::now();
    write_step(m, a, 1);
    const auto t1 = clock::now();
    fwrite_arrays(m, b);
    const auto t2 = clock::now();
    writer_s += std::chrono::duration<double>(t1 - t0).count();
    fwrite_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double iters = static_cast<double>(state.iterations());
  state.counters["writer_ms"] = 1e3 * writer_s / iters;
  state.counters["fwrite_ms"] = 1e3 * fwrite_s / iters;
  state.counters["ratio"] = writer_s > 0.0 ? fwrite_s / writer_s : 0.0;
}

}  // namespace

BENCHMARK(BM_BinaryAgainstFwrite)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriterAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineSnprintf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineFwrite)->Unit(benchmark::kMillisecond);
