// Zomp readers against hand loops over the same data, in the same run:
// - translation: translator4M of 1000 parts of bars over 10^6 nodes against one pass that
//   buckets the same connectivity into the parts and numbers each part's nodes with a mark
//   array ("over_bucket": mean translation over the best baseline; 1 = as fast);
// - reading: readzomp4_geom of a C-binary file of 10^6 quadrilaterals against fread of its
//   bytes ("per_fread": best fread over mean read; 1 = as fast), on the main thread alone and
//   with a pool of four threads (pin the run to five cores), and the first read of a process.
//   "fresh_mb" is the peak resident growth over the reads: the fresh pages the kernel had to
//   clear for them, which a first read pays for and a warm one should not (-1: not known).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "model/part.h"
#include "ownformat/geom.h"
#include "quiet_stdout.h"
#include "readers/zomp4read.h"
#include "reading/filename.h"
#include "reading/geomnames.h"
#include "server/ccp_internal.h"
#include "server/flags.h"
#include "server/threads.h"
#include "server/server.h"
#include "support/zompwriter.h"

namespace {

constexpr int kNodes = 1000000;
constexpr int kParts = 1000;
constexpr int kGrid = 1000;  // quadrilaterals of the read: kGrid x kGrid cells

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void drop_parts() {
  while (Numparts > 0) {
    const int before = Numparts;
    delete_part(Parts[Numparts - 1]->gui_part_num, nullptr);
    if (Numparts == before) break;
  }
  reset_part_cross();
}

// Part p holds the bars chaining its own thousand global nodes, in a scattered order.
int bar_node(int p, int i) { return p * (kNodes / kParts) + (i * 7919) % (kNodes / kParts) + 1; }

void build_parts() {
  drop_parts();
  const int per = kNodes / kParts;
  for (int p = 0; p < kParts; ++p) {
    parts_alloc(p);
    Parts[p]->gui_part_num = p + 1;
    Part_cross[p + 1] = p;
    ++Numparts;
    inpart_alloc(p, ELECON, 1, per - 1, 2, 1);
    for (int i = 0; i + 1 < per; ++i) {
      Parts[p]->ele_con[1][i][0] = bar_node(p, i);
      Parts[p]->ele_con[1][i][1] = bar_node(p, i + 1);
    }
    Parts[p]->ne[1] = Origs[p]->ne[1] = per - 1;
  }
}

void model_nodes() {
  Nnode = kNodes;
  t4_alloc(T4_COORDS, kNodes, 3, 1);
  for (int i = 0; i < kNodes; ++i) {
    T4.coords.p[i][0] = float(i % 1000);
    T4.coords.p[i][1] = float(i / 1000);
  }
}

// The baseline: bucket the bars by part, number each part's nodes in global order with a mark
// array and copy the coordinates.
double bucket_pass() {
  const int per = kNodes / kParts;
  static std::vector<int> conn, mark, start, local;
  static std::vector<float> xyz;
  conn.resize(static_cast<size_t>(kParts) * 2 * (per - 1));
  for (int p = 0, k = 0; p < kParts; ++p)
    for (int i = 0; i + 1 < per; ++i) conn[k++] = bar_node(p, i), conn[k++] = bar_node(p, i + 1);
  auto t0 = Clock::now();
  mark.assign(kNodes + 1, 0);
  local.assign(conn.size(), 0);
  xyz.resize(3 * static_cast<size_t>(kNodes) + 3);
  size_t out = 0;
  for (int p = 0; p < kParts; ++p) {
    const size_t b = static_cast<size_t>(p) * 2 * (per - 1), e = b + 2 * (per - 1);
    std::vector<int> used;
    for (size_t k = b; k < e; ++k)
      if (!mark[conn[k]]) mark[conn[k]] = -1, used.push_back(conn[k]);
    std::sort(used.begin(), used.end());
    for (size_t k = 0; k < used.size(); ++k) {
      mark[used[k]] = static_cast<int>(k) + 1;
      for (int c = 0; c < 3; ++c) xyz[out++ % xyz.size()] = T4.coords.p[used[k] - 1][c];
    }
    for (size_t k = b; k < e; ++k) local[k] = mark[conn[k]];
    for (int u : used) mark[u] = 0;
  }
  benchmark::DoNotOptimize(local.data());
  benchmark::DoNotOptimize(xyz.data());
  return since(t0);
}

void BM_TranslateBucketBaseline(benchmark::State& state) {
  model_nodes();
  for (auto _ : state) bucket_pass();
}
BENCHMARK(BM_TranslateBucketBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Translate(benchmark::State& state) {
  model_nodes();
  double best = 1e30;
  for (int r = 0; r < 3; ++r) best = std::min(best, bucket_pass());
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    build_parts();
    state.ResumeTiming();
    auto t0 = Clock::now();
    const int rc = translator4M(1, 1);
    total += since(t0);
    if (rc != 0 || Numparts != kParts) state.SkipWithError("not translated");
  }
  state.counters["over_bucket"] = (total / static_cast<double>(state.iterations())) / best;
  drop_parts();
}
BENCHMARK(BM_Translate)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- reading ---------------------------------------------------------------------------------

struct QuadFile {
  std::string dir, path;
  QuadFile() {
    char tmpl[] = "/tmp/bench_zomp_XXXXXX";
    const char* d = mkdtemp(tmpl);
    dir = d ? d : "/tmp";
    path = dir + "/quads.geo";
    corvexa_test::Zomp4File z;
    z.form = corvexa_test::ZompForm::CBinary;
    z.order = corvexa_test::Endian::Big;
    const int n = kGrid + 1;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) z.nodes.push_back({float(i), float(j), 0.0f});
    for (int j = 0; j < kGrid; ++j)
      for (int i = 0; i < kGrid; ++i) {
        const int a = j * n + i + 1;
        z.polygons.push_back({a, a + 1, a + n + 1, a + n});
        z.labels.push_back(1 + (j * 4) / kGrid);
      }
    const std::string bytes = corvexa_test::zomp4_file(z);
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
  }
  ~QuadFile() {
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
};
QuadFile& quads() {
  static QuadFile q;
  return q;
}

double fread_pass(const std::string& path) {
  static std::vector<char> buf;
  auto t0 = Clock::now();
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return 1e30;
  fseek(f, 0, SEEK_END);
  buf.resize(static_cast<size_t>(ftell(f)));
  rewind(f);
  benchmark::DoNotOptimize(fread(buf.data(), 1, buf.size(), f));
  fclose(f);
  return since(t0);
}

// Resident kilobytes now and at the peak since the last reset_peak_rss(), from /proc; -1 if unknown.
struct Rss {
  int64_t now_kb = -1, peak_kb = -1;
};
Rss resident() {
  Rss r;
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return r;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    const std::string_view l(line);
    int64_t* to = l.starts_with("VmRSS:") ? &r.now_kb : l.starts_with("VmHWM:") ? &r.peak_kb : nullptr;
    if (!to) continue;
    const size_t at = l.find_first_not_of(" \t", 6);
    if (at == std::string_view::npos || std::from_chars(l.data() + at, l.data() + l.size(), *to).ec != std::errc{}) *to = -1;
  }
  fclose(f);
  return r;
}
bool reset_peak_rss() {
  FILE* f = fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = fputs("5", f) >= 0;
  return fclose(f) == 0 && ok;
}

// The client end of a link that names no change file at every first read.
struct NoChangeLink {
  int fds[2] = {-1, -1};
  NoChangeLink() {
    int record = -1;
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0 || ccp_add_tcp_record("bench", fds[0], false, &record) != 0) return;
    Sockt_tbl[record].same_order = true;
    Sockt_tbl[record].same_float = true;
    Isockt = record;
  }
  void before_read() const {
    const int zero = 0;
    benchmark::DoNotOptimize(write(fds[1], &zero, sizeof zero));
  }
};

void BM_ReadFread(benchmark::State& state) {
  const QuadFile& q = quads();
  for (auto _ : state) fread_pass(q.path);
}
BENCHMARK(BM_ReadFread)->Unit(benchmark::kMillisecond)->Iterations(3);

// range(0): pool threads (0: the main thread alone).
void BM_ReadCBinary(benchmark::State& state) {
  const QuadFile& q = quads();
  static NoChangeLink link;
  double best = 1e30;
  for (int r = 0; r < 3; ++r) best = std::min(best, fread_pass(q.path));
  Data_path[0] = '\0';
  SwapBytes = 1;
  Geom_change = 0;
  adjust_thread_pool(static_cast<int>(state.range(0)));
  double total = 0;
  const bool peak_known = reset_peak_rss();
  const Rss before = resident();
  QuietStdout quiet;
  for (auto _ : state) {
    link.before_read();
    auto t0 = Clock::now();
    const int rc = readzomp4_geom(q.path.c_str(), 1);
    total += since(t0);
    if (rc != 0 || Numparts != 4) state.SkipWithError("not read");
  }
  const Rss after = resident();
  adjust_thread_pool(0);
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["fresh_mb"] = peak_known && before.now_kb >= 0 && after.peak_kb >= 0
                                   ? static_cast<double>(after.peak_kb - before.now_kb) / 1024.0
                                   : -1.0;
  state.counters["per_fread"] = best / mean;
  state.counters["ours_ms"] = 1e3 * mean;
  state.counters["fread_ms"] = 1e3 * best;
  drop_parts();
}
BENCHMARK(BM_ReadCBinary)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(0)->Arg(4);
// The first read of a process, which pays for the fresh pages of its arrays: only meaningful run
// alone in a fresh process (--benchmark_filter=BM_ReadCBinaryFirst).
BENCHMARK(BM_ReadCBinary)->Name("BM_ReadCBinaryFirst")->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(0);

}  // namespace
