// Mesh-plus-results reader against a hand loop over the same bytes, in the same run: the
// block-mode node section of 10^6 older node records (readn3s_nodes) against fread of the
// section plus a strtol/strtod pass over every field of every record ("per_strtod": best
// baseline over mean read, 1 = as fast).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ownformat/geom.h"
#include "readers/n3sread.h"
#include "support/n3swriter.h"

namespace {

constexpr int kNodes = 1000000;
constexpr int kRecord = 81;  // older record with a 7-character partner field, LF

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Mesh {
  std::string path;
  Mesh() {
    char tmpl[] = "/tmp/bench_n3s_XXXXXX";
    const char* d = mkdtemp(tmpl);
    path = std::string(d ? d : "/tmp") + "/big.mesh";
    corvexa_test::N3sMesh m;
    m.heading.clear();
    m.nodes.resize(kNodes);
    for (int k = 0; k < kNodes; ++k) {
      m.nodes[static_cast<size_t>(k)].x = static_cast<float>(k % 1000);
      m.nodes[static_cast<size_t>(k)].y = static_cast<float>(k / 1000);
      m.nodes[static_cast<size_t>(k)].z = 0.5f;
      m.nodes[static_cast<size_t>(k)].colour = k % 7;
    }
    const std::string bytes = corvexa_test::n3s_mesh(m);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
};
const Mesh& mesh() {
  static Mesh m;
  return m;
}

double strtod_pass() {
  const auto t0 = Clock::now();
  FILE* f = fopen(mesh().path.c_str(), "rb");
  std::vector<char> buf(static_cast<size_t>(kNodes) * kRecord + 1);
  const size_t got = f ? fread(buf.data(), 1, buf.size() - 1, f) : 0;
  if (f) fclose(f);
  double sum = 0;
  static const int starts[] = {1, 7, 9, 11, 13, 15, 17, 19, 39, 43, 53, 63, 73};
  static const int widths[] = {6, 2, 2, 2, 2, 2, 2, 2, 3, 10, 10, 10, 7};
  char field[16];
  for (size_t r = 0; r + kRecord <= got; r += kRecord) {
    for (int k = 0; k < 13; ++k) {
      memcpy(field, &buf[r + static_cast<size_t>(starts[k])], static_cast<size_t>(widths[k]));
      field[widths[k]] = '\0';
      sum += k >= 9 && k <= 11 ? strtod(field, nullptr) : static_cast<double>(strtol(field, nullptr, 10));
    }
  }
  benchmark::DoNotOptimize(sum);
  return since(t0);
}

void BM_NodeSectionStrtod(benchmark::State& state) {
  mesh();
  for (auto _ : state) strtod_pass();
}
BENCHMARK(BM_NodeSectionStrtod)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NodeSectionRead(benchmark::State& state) {
  mesh();
  double best = 1e30;
  for (int r = 0; r < 3; ++r) best = std::min(best, strtod_pass());
  N3sver = 0, N3s_eol_len = 1, Comments_within = 0, N3s_p1_data = 0;
  Nump1 = Nump2 = kNodes;
  Num_desc_lines = 0;
  double total = 0;
  for (auto _ : state) {
    for (auto& v : Nodes) v.assign(kNodes + 1, 0.0f);
    Nodcol.assign(kNodes + 1, 0);
    Bc.assign(static_cast<size_t>(kNodes + 1) * N3S_BC_ROW, 0);
    std::vector<int> nper(kNodes + 1, 0);
    int bcact[N3S_BC_ROW][N3S_BC_CODES] = {};
    N3s_mesh_file = fopen(mesh().path.c_str(), "rb");
    const auto t0 = Clock::now();
    const int rc = readn3s_nodes(3, nper.data(), bcact);
    total += since(t0);
    if (N3s_mesh_file) fclose(N3s_mesh_file);
    N3s_mesh_file = nullptr;
    if (rc != 0) state.SkipWithError("node section refused");
  }
  state.counters["per_strtod"] = best / (total / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_NodeSectionRead)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
