// The temporal mean of a per-node scalar over 10^6 nodes and 20 steps of C-binary files, against
// the 20 plain reloads of the same variable at the same steps (update_some_results with the
// same lists) in the same run. "per_reloads": the mean's time (its 20 visits, the running sums
// and the return to the active time) over the reloads' time, also given as x_baseline.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "calc/reduce.h"
#include "filevarmodel.h"
#include "quiet_stdout.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "reading/datafile.h"
#include "reading/fvar.h"
#include "results/update.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"

namespace {

constexpr int kNodes = 1000000;
constexpr int kSteps = 20;
constexpr int kClient = 1;
constexpr int kSet = 1;

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Fixture {
  std::string dir;
  int var = -1, result = -1;
  bool ok = false;

  Fixture() {
    char tmpl[] = "/tmp/tempmean-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    for (int s = 0; s < kSteps && write_step(s); ++s) ok = s == kSteps - 1;
    ok = ok && setup_model();
  }
  ~Fixture() {
    for (int s = 0; s < kSteps; ++s) remove(step_path(s).c_str());
    rmdir(dir.c_str());
  }

  std::string step_path(int s) const {
    char name[16];
    snprintf(name, sizeof name, "/p%02d.var", s);
    return dir + name;
  }

  // Description record, then one big-endian record of every node's value.
  bool write_step(int s) const {
    std::string bytes(TEXT_RECORD_LEN, '\0');
    memcpy(bytes.data(), "benchmark pressure", 18);
    bytes.reserve(bytes.size() + static_cast<size_t>(kNodes) * 4);
    for (int i = 0; i < kNodes; ++i) {
      float v = 0.001f * static_cast<float>(i % 1000) + static_cast<float>(s);
      uint32_t u;
      memcpy(&u, &v, 4);
      const char b[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                         static_cast<char>(u)};
      bytes.append(b, 4);
    }
    FILE* f = fopen(step_path(s).c_str(), "wb");
    if (!f) return false;
    const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && written;
  }

  // One part of every node with a node map onto the file's nodes, one time set of 20 steps at
  // times 0, 1, ... serving the geometry and the variable, the source and the result on it.
  bool setup_model() {
    var = setup_file_var_model(dir, kNodes, kSteps, "p**.var");
    if (var < 0) return false;
    Vars[var]->active = 1;
    Tym.set[kSet]->flags |= TSET_MODEL | TSET_VAR | TSET_GEOM;
    Tym.modl_geom_tset = kSet;
    result = vars_assign_unused(0, 0);
    if (result < 0) return false;
    FVAR* r = Vars[result];
    r->used = 1;
    r->active = 1;
    r->origin = VORIG_COMPUTED;
    r->type = SCALAR;
    r->vref = PER_NODE;
    r->modl.tset = kSet;
    if (inpvar_alloc(0, 0, result, PER_NODE, 1) != 1) return false;
    Tym.active_time = 0.0f;
    set_active_time_backside(0.0f);
    return act_fvar(var, FVAR_ALL_PARTS) == 0;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_TemporalMeanOverTwentySteps(benchmark::State& state) {
  QuietStdout quiet;  // the step changes report the time; the JSON report shares stdout
  Fixture& fx = fixture();
  if (!fx.ok) return state.SkipWithError("fixture");
  int files[1] = {fx.var}, classes[1] = {0};
  int ids[1] = {kClient};
  double reload_s = 0, mean_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int s = 0; s < kSteps; ++s) {
      set_active_time_backside(static_cast<float>(s));
      if (update_some_results(1, files, classes, 0, nullptr) != 0) state.SkipWithError("reload failed");
    }
    reload_s += since(t0);
    // Back at the active time, untimed, so the mean starts where a client would.
    set_active_time_backside(Tym.active_time);
    update_some_results(1, files, classes, 0, nullptr);
    t0 = Clock::now();
    Cx_err = 0;
    if (temp_mean(1, ids, 0, fx.var, fx.result, 0, kSteps - 1) != 0) state.SkipWithError("temp_mean failed");
    mean_s += since(t0);
    benchmark::DoNotOptimize(Parts[0]->va[fx.result]->rn->v[1]);
  }
  state.counters["per_reloads"] = reload_s > 0 ? mean_s / reload_s : 0;
  state.counters["x_baseline"] = state.counters["per_reloads"];
  state.counters["ours_ms"] = 1e3 * mean_s / static_cast<double>(state.iterations());
  state.counters["baseline_ms"] = 1e3 * reload_s / static_cast<double>(state.iterations());
  state.counters["mean_node1"] = Parts[0]->va[fx.result]->rn->v[1];
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kNodes) * kSteps);
}
BENCHMARK(BM_TemporalMeanOverTwentySteps)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
