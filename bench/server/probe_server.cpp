// "query points line surface" through the real server: 10^5 random points in a block of 100^3
// hexa8 elements (each point walked to from the previous one's element, with the global search
// as the fall-back), against nearest-node queries of the same points in a kd-tree over the
// block's nodes, and against the same command for 10^5 points along the block's diagonal.
// The server is started once, loads a generated case and answers one request per iteration; a
// second server with a worker pool answers the same requests.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/querycase.h"

#if __has_include(<nanoflann.hpp>)
#include <nanoflann.hpp>
#define CORVEXA_HAVE_KDTREE 1
#endif

namespace {

constexpr int N = 100;          // elements per direction
constexpr int POINTS = 100000;  // points per request
constexpr const char* POOL_THREADS = "4";  // workers of the pooled server

using namespace corvexa_test;

struct Served {
  std::unique_ptr<ServerSession> s;
  std::unique_ptr<ServerSession> pooled;  // the same case in a server with POOL_THREADS workers
  std::vector<int> clients;
  std::vector<float> random_xyz, line_xyz;
  bool ok = false;
};

QueryCase block_case() {
  QueryCase c;
  c.nx = c.ny = c.nz = N;
  c.lx = c.ly = c.lz = static_cast<float>(N);
  return c;
}

Served& served() {
  static Served v = [] {
    Served r;
    const std::string dir = make_temp_dir("probe_server");
    const QueryCase c = block_case();
    write_query_case(dir, c);
    ServerOptions o;
    o.deadline_seconds = 600.0;
    r.s = std::make_unique<ServerSession>(o);
    if (!open_query_case(*r.s, dir, c, &r.clients)) return r;
    ServerOptions po = o;
    po.env = {{"CORVEXA7_MAX_THREADS", POOL_THREADS}};
    r.pooled = std::make_unique<ServerSession>(po);
    std::vector<int> pooled_clients;
    if (!open_query_case(*r.pooled, dir, c, &pooled_clients) || pooled_clients != r.clients) return r;
    std::mt19937 rng(106);
    std::uniform_real_distribution<float> u(0.0f, static_cast<float>(N));
    for (int q = 0; q < 3 * POINTS; ++q) r.random_xyz.push_back(u(rng));
    for (int q = 0; q < POINTS; ++q) {
      const float t = 0.5f + (N - 1.0f) * static_cast<float>(q) / (POINTS - 1);
      for (int k = 0; k < 3; ++k) r.line_xyz.push_back(t);
    }
    r.ok = true;
    return r;
  }();
  return v;
}

void run(benchmark::State& state, const std::vector<float>& xyz, bool pooled = false) {
  Served& v = served();
  if (!v.ok) return state.SkipWithError("server case not opened");
  ServerSession& s = pooled ? *v.pooled : *v.s;
  const std::vector<int> parts(POINTS, v.clients[0]);
  auto ask = [&] {
    s.command("query points line surface");
    s.send_int(POINTS);
    s.send_floats(xyz);
    s.send_ints(parts);
    s.send_int(QV_F);
    return s.recv_floats();
  };
  // The first request builds the search structures; a bench that runs alone would otherwise
  // report that one request as its time.
  if (ask().size() != POINTS) return state.SkipWithError("short reply");
  size_t defined = 0;
  for (auto _ : state) {
    std::vector<float> got = ask();
    if (got.size() != POINTS) return state.SkipWithError("short reply");
    defined = 0;
    for (float f : got) defined += f > -1.0e-10f || f < -1.3e-10f;
  }
  state.counters["defined"] = static_cast<double>(defined);
  state.SetItemsProcessed(state.iterations() * POINTS);
}

void BM_server_query_random_points(benchmark::State& state) { run(state, served().random_xyz); }
BENCHMARK(BM_server_query_random_points)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_server_query_line_points(benchmark::State& state) { run(state, served().line_xyz); }
BENCHMARK(BM_server_query_line_points)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same requests to a server with a pool of POOL_THREADS workers (each request alone on it).
void BM_server_query_random_points_pooled(benchmark::State& state) { run(state, served().random_xyz, true); }
BENCHMARK(BM_server_query_random_points_pooled)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_server_query_line_points_pooled(benchmark::State& state) { run(state, served().line_xyz, true); }
BENCHMARK(BM_server_query_line_points_pooled)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef CORVEXA_HAVE_KDTREE
// The block's nodes as the case writes them: node (i, j, k) at (i, j, k) times the spacing.
struct Nodes {
  size_t kdtree_get_point_count() const { return static_cast<size_t>(N + 1) * (N + 1) * (N + 1); }
  float kdtree_get_pt(size_t idx, size_t dim) const {
    const size_t d[3] = {idx % (N + 1), idx / (N + 1) % (N + 1), idx / ((N + 1) * (N + 1))};
    return static_cast<float>(d[dim]);
  }
  template <class BBOX>
  bool kdtree_get_bbox(BBOX&) const {
    return false;
  }
};
using KdTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Nodes>, Nodes, 3>;

void BM_kdtree_nearest_node_random_points(benchmark::State& state) {
  Nodes nodes;
  KdTree tree(3, nodes, nanoflann::KDTreeSingleIndexAdaptorParams(10));
  tree.buildIndex();
  std::mt19937 rng(106);
  std::uniform_real_distribution<float> u(0.0f, static_cast<float>(N));
  std::vector<float> xyz;
  for (int q = 0; q < 3 * POINTS; ++q) xyz.push_back(u(rng));
  for (auto _ : state) {
    size_t sum = 0;
    for (int q = 0; q < POINTS; ++q) {
      size_t idx;
      float d2;
      nanoflann::KNNResultSet<float> res(1);
      res.init(&idx, &d2);
      tree.findNeighbors(res, &xyz[3 * static_cast<size_t>(q)], nanoflann::SearchParams());
      sum += idx;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * POINTS);
}
BENCHMARK(BM_kdtree_nearest_node_random_points)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
