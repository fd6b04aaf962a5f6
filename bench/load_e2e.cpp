// Whole loads through the real server: a scripted client starts corvexa.server and times from
// "set data type" to the reply that ends the part build, on 10^6 hexa8 elements of each format,
// against a warm read of the same files in the same run. Counters: "read_ms", the best of five
// warm freads of the dataset's files; "x_read", the load time over it (lower is better). The server
// runs with 8 pool threads unless CORVEXA_E2E_THREADS says otherwise; with CORVEXA_E2E_TIMES set it
// times its commands and the bench prints them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "abaqusbrick.h"
#include "support/ansyswriter.h"
#include "support/casesession.h"
#include "support/datasetwriter.h"
#include "support/geomsession.h"
#include "support/harness.h"

using namespace corvexa_test;

namespace {

constexpr int kEdge = 100;       // cells along each edge of the unstructured brick
constexpr int kBlockEdge = 100;  // nodes along each edge of the structured block
constexpr int kFormatAnsys = 7;
constexpr int kFormatAbaqus = 8;
// The server's worker pool (the count a client on an 8-core machine asks for); CORVEXA_E2E_THREADS
// overrides it, 0 runs everything on the command thread.
const char* const kPoolThreads = getenv("CORVEXA_E2E_THREADS") ? getenv("CORVEXA_E2E_THREADS") : "8";

struct Dataset {
  std::string dir;
  std::vector<std::string> files;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best of five warm reads of every file of the dataset.
double warm_read_seconds(const Dataset& d) {
  std::vector<char> buf(1 << 20);
  double best = 1e30;
  for (int round = 0; round < 6; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    size_t total = 0;
    for (const std::string& f : d.files) {
      FILE* fp = fopen((d.dir + "/" + f).c_str(), "rb");
      if (!fp) continue;
      for (size_t got; (got = fread(buf.data(), 1, buf.size(), fp)) > 0;) total += got;
      fclose(fp);
    }
    benchmark::DoNotOptimize(total);
    if (round > 0) best = std::min(best, seconds_since(t0));  // the first round warms the cache
  }
  return best;
}

// An own-format dataset of one part in C binary: its geometry and case file.
Dataset own_dataset(const char* tag, const std::function<GeomPart(GeomModel&)>& part) {
  Dataset r{make_temp_dir(tag), {"model.geo", "data.case"}};
  GeomModel m;
  m.parts = {part(m)};
  WriteOptions o;
  o.storage = Storage::CBinary;
  write_file(r.dir + "/model.geo", write_geometry(m, o));
  write_file(r.dir + "/data.case", write_case(CaseLayout{.geometry = "model.geo", .match = ""}));
  return r;
}

const Dataset& own_unstructured() {
  static Dataset d = own_dataset("e2e_own_uns", [](GeomModel& m) { return hexa_grid_part(m, 1, kEdge, kEdge, kEdge); });
  return d;
}

const Dataset& own_structured() {
  static Dataset d = own_dataset("e2e_own_blk", [](GeomModel&) {
    return lattice_block(1, "block", kBlockEdge, kBlockEdge, kBlockEdge);
  });
  return d;
}

// 10 x 10 x 10 nodes: what the commands, replies and file opens cost on their own.
const Dataset& own_tiny() {
  static Dataset d = own_dataset("e2e_own_tiny", [](GeomModel&) { return lattice_block(1, "block", 10, 10, 10); });
  return d;
}

const Dataset& abaqus() {
  static Dataset d = [] {
    Dataset r{make_temp_dir("e2e_abaqus"), {"m.fil"}};
    write_file(r.dir + "/m.fil", abaqus_brick::model_file(false));
    return r;
  }();
  return d;
}

const Dataset& ansys() {
  static Dataset d = [] {
    Dataset r{make_temp_dir("e2e_ansys"), {"m.rst"}};
    write_file(r.dir + "/m.rst", write_ansys(ansys_hex_brick(kEdge, kEdge, kEdge), true).bytes);
    return r;
  }();
  return d;
}

// "read geom" of a foreign format: its five reply words; true when the status is 0.
bool foreign_read_geom(ServerSession& s, int format, const Dataset& d) {
  s.command("set data type");
  s.send_int(format);
  s.command("set file path");
  s.send_string(d.dir);
  s.command("read geom");
  s.send_string(d.files[0]);
  s.send_int(0);
  int status = -1;
  for (int k = 0; k < 5; ++k) status = s.recv_int();
  return s.ok() && status == 0;
}

void run_load(benchmark::State& state, const Dataset& d, const std::function<bool(ServerSession&)>& load) {
  const double read_s = warm_read_seconds(d);
  double total = 0;
  int rounds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ServerOptions o;
    o.workdir = d.dir;
    o.deadline_seconds = 120;
    o.env = {{"CORVEXA7_MAX_THREADS", kPoolThreads}};
    if (getenv("CORVEXA_E2E_TIMES")) o.args = {"-time"};
    auto s = std::make_unique<ServerSession>(o);
    if (!s->start()) {
      state.SkipWithError("server did not start");
      break;
    }
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    const bool ok = load(*s);
    total += seconds_since(t0);
    ++rounds;
    state.PauseTiming();
    if (!ok) state.SkipWithError("the load failed");
    s->command("Exit");
    s->wait_exit(60);
    if (getenv("CORVEXA_E2E_TIMES")) fprintf(stderr, "%s\n", s->stderr_text().c_str());
    s.reset();
    state.ResumeTiming();
    if (!ok) break;
  }
  state.counters["read_ms"] = read_s * 1e3;
  if (rounds) state.counters["x_read"] = total / rounds / read_s;
}

void BM_OwnUnstructuredHexa8(benchmark::State& state) {
  const Dataset& d = own_unstructured();
  run_load(state, d, [&d](ServerSession& s) {
    return read_case_files(s, d.dir, "data.case", "model.geo") && create_parts(s, {1}).clients.size() == 1;
  });
}

void BM_OwnStructuredBlock(benchmark::State& state) {
  const Dataset& d = own_structured();
  run_load(state, d, [&d](ServerSession& s) {
    return read_case_files(s, d.dir, "data.case", "model.geo") &&
           create_block_part(s, 1, {1, kBlockEdge, 1, 1, kBlockEdge, 1, 1, kBlockEdge, 1}, 2).clients.size() == 1;
  });
}

void BM_OwnTinyBlock(benchmark::State& state) {
  const Dataset& d = own_tiny();
  run_load(state, d, [&d](ServerSession& s) {
    return read_case_files(s, d.dir, "data.case", "model.geo") &&
           create_block_part(s, 1, {1, 10, 1, 1, 10, 1, 1, 10, 1}, 2).clients.size() == 1;
  });
}

void BM_AbaqusFil(benchmark::State& state) {
  const Dataset& d = abaqus();
  run_load(state, d, [&d](ServerSession& s) { return foreign_read_geom(s, kFormatAbaqus, d); });
}

void BM_AnsysRst(benchmark::State& state) {
  const Dataset& d = ansys();
  run_load(state, d, [&d](ServerSession& s) { return foreign_read_geom(s, kFormatAnsys, d); });
}

BENCHMARK(BM_OwnUnstructuredHexa8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OwnStructuredBlock)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OwnTinyBlock)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AbaqusFil)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AnsysRst)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
