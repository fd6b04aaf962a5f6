// Streamlines in a block of 100^3 unit hexa8 with a rotation about the block's axis:
//  - 10^4 seeds traced by the driver with 0 pool threads (main thread) and with a pool of all
//    cores, as seeds per second;
//  - one accepted integration step against one search_from location on the same block (the
//    walk that every Runge-Kutta stage runs), in ns, and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "elements/elemmap.h"
#include "elements/search.h"
#include "elements/walk.h"
#include "hexblock.h"
#include "model/activetime.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "server/server.h"
#include "server/threads.h"
#include "support/varfixture.h"
#include "traces/do_traces.h"
#include "traces/streamline.h"

namespace {

constexpr int N = 100;
constexpr int SEEDS = 10000;
constexpr float MAX_TIME = 0.5f;  // seconds of flow per seed
constexpr float C = N / 2.0f;     // rotation axis x = y = C

struct Block {
  int var = -1;
  std::vector<float> seeds;
  std::vector<float> times;
};

Block& block() {
  static Block b = [] {
    Block r;
    Machine_Eps = 1.192093e-7f;
    Machine_Eps_Double = 2.220446e-16;
    Zomp2d = 0;
    if (make_hexa_block_slot0(N) != 0) return r;
    PART* p = Parts[0];
    if (inpart_alloc(0, PCOORD, 0, 3, p->nnode + 1, 1) != 1) return r;
    for (int k = 0; k <= N; ++k)
      for (int j = 0; j <= N; ++j)
        for (int i = 0; i <= N; ++i) {
          int n = hexa_block_node(N, i, j, k);
          p->coords[0][n] = static_cast<float>(i);
          p->coords[1][n] = static_cast<float>(j);
          p->coords[2][n] = static_cast<float>(k);
        }
    int v = corvexa_test::add_file_var("rotation", VECTOR, PER_NODE);
    if (v < 0 || inpvar_alloc(0, 0, v, PER_NODE, 1) != 1) return r;
    float* u = p->va[v]->rn->v;
    for (int n = 1; n <= p->nnode; ++n) {
      u[3 * n] = -(p->coords[1][n] - C);
      u[3 * n + 1] = p->coords[0][n] - C;
      u[3 * n + 2] = 0.0f;
    }
    if (build_map(p, 0, 0) != 1 || init_search_global(p, 0) != 1) return r;
    Search_global_time = 0.0f;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> rad(5.0f, 40.0f), ang(0.0f, 6.2831853f), z(1.0f, N - 1.0f);
    for (int s = 0; s < SEEDS; ++s) {
      float a = ang(rng), q = rad(rng);
      r.seeds.insert(r.seeds.end(), {C + q * std::cos(a), C + q * std::sin(a), z(rng)});
    }
    // Every seed at the velocity's current time: one group for the whole request.
    r.times.assign(SEEDS, get_tspan_cur_time(v, 0));
    r.var = v;
    return r;
  }();
  return b;
}

TraceRequest request(Block& b, int* parts, int* vlis) {
  parts[0] = 0;
  vlis[0] = b.var;
  TraceRequest rq;
  rq.nparts = 1;
  rq.plist = parts;
  rq.seed_count = SEEDS;
  rq.seeds = b.seeds.data();
  rq.start_times = b.times.data();
  rq.velocity_var = b.var;
  rq.steps_per_element = 4;
  rq.grow_angle = 2.0f;
  rq.halve_angle = 20.0f;
  rq.rotation_angle = 90.0f;
  rq.max_trace_time = MAX_TIME;
  rq.nv = 1;
  rq.vlis = vlis;
  rq.report_flag = 0;
  return rq;
}

void BM_StreamlineSeeds(benchmark::State& state) {
  Block& b = block();
  if (b.var < 0) {
    state.SkipWithError("block not built");
    return;
  }
  const int threads = static_cast<int>(state.range(0));
  adjust_thread_pool(threads);
  int saved = Isockt;
  Isockt = -1;  // records are formed and dropped
  for (auto _ : state) {
    int parts[1], vlis[1];
    TraceRequest rq = request(b, parts, vlis);
    do_traces(rq);
  }
  Isockt = saved;
  adjust_thread_pool(0);
  state.counters["seeds_per_s"] =
      benchmark::Counter(static_cast<double>(SEEDS) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["pool_threads"] = threads;
}

int cores() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

// One accepted step of the integrator against one walk location of the same block.
void BM_StepAgainstLocation(benchmark::State& state) {
  Block& b = block();
  if (b.var < 0) {
    state.SkipWithError("block not built");
    return;
  }
  double step_ns = 0, loc_ns = 0;
  long steps = 0, locations = 0;
  const float ones[3] = {1.0f, 1.0f, 1.0f};
  const float cg = std::cos(2.0f * DEG_TO_RAD), ch = std::cos(20.0f * DEG_TO_RAD);
  int vlis[1] = {b.var};
  int plist[1] = {0};
  trace_prepare_slots(0, 1, "do_traces");
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int s = 0; s < 500; ++s) {
      int he = -1, ht = -1, hp = -1;
      Many_trace_points[0] = 0;
      const float* p = &b.seeds[3 * s];
      trace(s, p[0], p[1], p[2], 1, plist, b.var, cg, ch, 0.0f, 4, MAX_TIME * 4, 0, ones, 0, nullptr, 1, vlis, 0, &he,
            &ht, &hp, 0);
      steps += Many_trace_points[0];
    }
    auto t1 = std::chrono::steady_clock::now();
    // The walk over the points the traces just visited (the last seed's), in order.
    for (int rep = 0; rep < 20; ++rep) {
      int part = 0, elem = -1, type = -1;
      double w[TRACE_WEIGHTS], rv[3];
      search_global(Xyz_trace[0][0], Xyz_trace[0][1], Xyz_trace[0][2], 1, plist, &part, 0, &elem, &type, w, b.var,
                    rv, nullptr, 0, 0);
      for (int i = 0; i < Many_trace_points[0]; ++i, ++locations)
        benchmark::DoNotOptimize(search_from(Xyz_trace[0][3 * i], Xyz_trace[0][3 * i + 1], Xyz_trace[0][3 * i + 2], 1,
                                             plist, &part, 0, &elem, &type, w, b.var, rv, 1, 0, 0));
    }
    auto t2 = std::chrono::steady_clock::now();
    step_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    loc_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  double per_step = steps ? step_ns / steps : 0, per_loc = locations ? loc_ns / locations : 0;
  state.counters["ns_per_step"] = per_step;
  state.counters["ns_per_location"] = per_loc;
  state.counters["step_over_location"] = per_loc > 0 ? per_step / per_loc : 0;
}

}  // namespace

BENCHMARK(BM_StreamlineSeeds)->Arg(0)->Arg(4)->Arg(cores())->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StepAgainstLocation)->Iterations(3)->Unit(benchmark::kMillisecond);
