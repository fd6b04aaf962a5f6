// Neutral-file reader against hand loops over the same bytes, in the same run:
// - node lines: read_fidap7 of 10^6 node lines against fread of the file plus a strtol/strtod
//   pass over every field ("per_strtod": best baseline over mean read, 1 = as fast);
// - part building: 1000 entities over 10^6 nodes against one pass reading the element lines and
//   bucketing the connectivity by part ("over_bucket": mean build, node pass taken out, over the
//   best baseline; 1 = as fast);
// - a scalar block of 10^6 nodes: readfidap_scal against fread of the block's bytes plus a strtod
//   pass over its fields ("per_strtod").
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/part.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "quiet_stdout.h"
#include "readers/fidapread.h"
#include "reading/filename.h"
#include "server/flags.h"
#include "support/fidapwriter.h"

namespace {

constexpr int kNodes = 1000000;
constexpr int kParts = 1000;

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string temp_dir() {
  char tmpl[] = "/tmp/bench_fidap_XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "/tmp";
}

void save(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// 10^6 nodes on a 1000 x 1000 grid; with `groups` one bar group per entity, the bars of each
// entity chaining its own thousand nodes; one pressure block.
struct Dataset {
  std::string dir, path;
  size_t node_start = 0, node_bytes = 0, block_start = 0, block_bytes = 0, elem_start = 0, elem_bytes = 0;
  explicit Dataset(bool groups) {
    dir = temp_dir();
    path = dir + "/big.fdneut";
    corvexa_test::FidapFile f;
    f.nodes.reserve(kNodes);
    for (int k = 0; k < kNodes; ++k) f.nodes.push_back({k + 1, double(k % 1000), double(k / 1000), 0.5});
    if (groups) {
      const int per = kNodes / kParts;
      for (int p = 0; p < kParts; ++p) {
        corvexa_test::FidapGroup g;
        g.entity = "e" + std::to_string(p);
        g.geometry = 0;
        g.nodes = 2;
        for (int i = 0; i + 1 < per; ++i) g.elements.push_back({p * per + i + 1, p * per + i + 2});
        f.groups.push_back(g);
      }
    }
    corvexa_test::FidapBlock b;
    b.title = "PRESSURE";
    b.values.reserve(kNodes);
    for (int k = 0; k < kNodes; ++k) b.values.push_back(0.25 * k);
    f.steps = {corvexa_test::FidapStep{0.0, {b}}};
    const std::string bytes = corvexa_test::fidap_file(f);
    node_start = bytes.find("NODAL COORDINATES\n") + 18;
    node_bytes = bytes.find("BOUNDARY") - node_start;
    elem_start = bytes.find("ELEMENT GROUPS\n") + 15;
    elem_bytes = bytes.find("TIMESTEP:") - elem_start;
    block_start = bytes.find("PRESSURE\n") + 9;
    block_bytes = bytes.find("ENDOFTIMESTEP") - block_start;
    save(path, bytes);
  }
  ~Dataset() {
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  void use() const {
    char d[FILENAME_BUF];
    snprintf(d, sizeof d, "%s", dir.c_str());
    which_path(d, 1);
  }
};

Dataset& nodes_only() {
  static Dataset d(false);
  return d;
}
Dataset& with_parts() {
  static Dataset d(true);
  return d;
}

// fread of a byte range of the file and a strtol/strtod pass over its fixed fields.
double strtod_pass(const Dataset& d, size_t start, size_t bytes, bool node_lines) {
  static std::vector<char> buf;
  buf.resize(bytes + 1);
  auto t0 = Clock::now();
  FILE* f = fopen(d.path.c_str(), "rb");
  fseek(f, static_cast<long>(start), SEEK_SET);
  const size_t n = fread(buf.data(), 1, bytes, f);
  fclose(f);
  buf[n] = '\0';
  double sum = 0;
  char* p = buf.data();
  char* end = buf.data() + n;
  char field[24];
  if (node_lines) {
    for (; p + 70 <= end; p += 71) {
      memcpy(field, p, 10);
      field[10] = '\0';
      sum += static_cast<double>(strtol(field, nullptr, 10));
      for (int c = 0; c < 3; ++c) {
        memcpy(field, p + 10 + 20 * c, 20);
        field[20] = '\0';
        sum += strtod(field, nullptr);
      }
    }
  } else {
    for (int k = 0; p + 16 <= end; ++k) {
      memcpy(field, p, 16);
      field[16] = '\0';
      sum += strtod(field, nullptr);
      p += 16;
      if (k % 5 == 4) ++p;
    }
  }
  benchmark::DoNotOptimize(sum);
  return since(t0);
}

void reset_model() {
  vars_free();
  free_tsets(1);
  alloc_init_tsets(Tym.modl_geom_tset, TSET_GIVEN);
}

void BM_NodeLinesStrtod(benchmark::State& state) {
  const Dataset& d = nodes_only();  // written before the timed loop
  for (auto _ : state) strtod_pass(d, d.node_start, d.node_bytes, true);
}
BENCHMARK(BM_NodeLinesStrtod)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NodeLinesRead(benchmark::State& state) {
  const Dataset& d = nodes_only();
  d.use();
  double best = 1e30;
  for (int r = 0; r < 3; ++r) best = std::min(best, strtod_pass(d, d.node_start, d.node_bytes, true));
  double total = 0;
  QuietStdout quiet;
  for (auto _ : state) {
    reset_model();
    auto t0 = Clock::now();
    const int rc = read_fidap7("big.fdneut", 1);
    total += since(t0);
    if (rc != 0 || Number_unodes != kNodes) state.SkipWithError("nodes not read");
  }
  state.counters["per_strtod"] = best / (total / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_NodeLinesRead)->Unit(benchmark::kMillisecond)->Iterations(3);

// The baseline of part building: one pass over the element section that reads every bar's two
// node fields (fread and strtol), buckets the bars by part and numbers each part's nodes with a
// mark array.
double bucket_pass() {
  const Dataset& d = with_parts();
  static std::vector<char> buf;
  buf.resize(d.elem_bytes + 1);
  auto t0 = Clock::now();
  FILE* f = fopen(d.path.c_str(), "rb");
  fseek(f, static_cast<long>(d.elem_start), SEEK_SET);
  const size_t n = fread(buf.data(), 1, d.elem_bytes, f);
  fclose(f);
  buf[n] = '\0';
  std::vector<int> conn, part;
  conn.reserve(static_cast<size_t>(2) * kNodes);
  part.reserve(kNodes);
  char field[12];
  int p = -1;
  for (char* q = buf.data(); q < buf.data() + n;) {
    char* eol = static_cast<char*>(memchr(q, '\n', static_cast<size_t>(buf.data() + n - q)));
    if (!eol) break;
    if (*q == 'G') ++p;  // a group header
    if (eol - q == 24 && *q != 'E' && *q != 'G') {
      for (int c = 0; c < 2; ++c) {
        memcpy(field, q + 8 + 8 * c, 8);
        field[8] = '\0';
        conn.push_back(static_cast<int>(strtol(field, nullptr, 10)));
      }
      part.push_back(p);
    }
    q = eol + 1;
  }
  std::vector<int> start(kParts + 1, 0), order(part.size()), mark(static_cast<size_t>(kNodes) + 1, 0);
  for (int k : part) ++start[static_cast<size_t>(k) + 1];
  for (int k = 0; k < kParts; ++k) start[static_cast<size_t>(k) + 1] += start[static_cast<size_t>(k)];
  std::vector<int> fill(start.begin(), start.end() - 1);
  for (size_t e = 0; e < part.size(); ++e) order[static_cast<size_t>(fill[static_cast<size_t>(part[e])]++)] = static_cast<int>(e);
  long total = 0;
  for (int k = 0; k < kParts; ++k) {
    int local = 0;
    for (int i = start[static_cast<size_t>(k)]; i < start[static_cast<size_t>(k) + 1]; ++i)
      for (int c = 0; c < 2; ++c) {
        int& m = mark[static_cast<size_t>(conn[2 * static_cast<size_t>(order[static_cast<size_t>(i)]) + static_cast<size_t>(c)])];
        if (!m) m = ++local;
      }
    total += local;
  }
  benchmark::DoNotOptimize(total);
  return since(t0);
}

void BM_PartsBucketPass(benchmark::State& state) {
  with_parts();
  for (auto _ : state) bucket_pass();
}
BENCHMARK(BM_PartsBucketPass)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PartsBuild(benchmark::State& state) {
  double best = 1e30;
  for (int r = 0; r < 3; ++r) best = std::min(best, bucket_pass());
  QuietStdout quiet;
  // the same node lines without groups, to take the node pass out of the part building
  const Dataset& n = nodes_only();
  n.use();
  double nodes_read = 1e30;
  for (int r = 0; r < 2; ++r) {
    reset_model();
    auto t0 = Clock::now();
    read_fidap7("big.fdneut", 1);
    nodes_read = std::min(nodes_read, since(t0));
  }
  const Dataset& d = with_parts();
  d.use();
  Doing_fidap_entities = 1;
  double total = 0;
  for (auto _ : state) {
    reset_model();
    auto t0 = Clock::now();
    const int rc = read_fidap7("big.fdneut", 1);
    total += since(t0);
    if (rc != 0 || Numparts != kParts) state.SkipWithError("parts not built");
  }
  const double build = total / static_cast<double>(state.iterations()) - nodes_read;
  state.counters["over_bucket"] = std::max(build, 0.0) / best;
}
BENCHMARK(BM_PartsBuild)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ScalarStrtod(benchmark::State& state) {
  const Dataset& d = nodes_only();
  for (auto _ : state) strtod_pass(d, d.block_start, d.block_bytes, false);
}
BENCHMARK(BM_ScalarStrtod)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ScalarRead(benchmark::State& state) {
  const Dataset& d = nodes_only();
  d.use();
  reset_model();
  {
    QuietStdout quiet;
    if (read_fidap7("big.fdneut", 1) != 0) {
      state.SkipWithError("not read");
      return;
    }
  }
  double best = 1e30;
  for (int r = 0; r < 3; ++r) best = std::min(best, strtod_pass(d, d.block_start, d.block_bytes, false));
  std::vector<float> values(static_cast<size_t>(kNodes) + 1);
  double total = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (readfidap_scal(0, values.data(), 0, 0.0f) != 0) state.SkipWithError("block not read");
    total += since(t0);
  }
  state.counters["per_strtod"] = best / (total / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ScalarRead)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
