// An isosurface of a structured block of 160^3 cells through the real server, timed from the
// "isosurf" (cold) or "change iso value" with redo (warm) command to the last byte of the new
// part's "loadp_many", at 1 and 8 pool threads, for the distance from the block's centre and
// sin x cos y + sin y cos z + sin z cos x (the fields and levels of isosurf_bench). Cold: the
// resident iso-cell list belongs to the other field, so the list is built in the timed region;
// warm: the list of the field is resident and the level moves. The servers are started once per
// pool size and load a generated C binary case. CORVEXA_ISO_E2E_N sets another block size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/casesession.h"
#include "support/casewriter.h"
#include "support/datasetwriter.h"
#include "support/geomsession.h"
#include "support/harness.h"
#include "support/realtimecase.h"
#include "support/varfilewriter.h"

namespace {

using namespace corvexa_test;

int block_n() {
  const char* e = std::getenv("CORVEXA_ISO_E2E_N");
  const int n = e ? std::atoi(e) : 160;
  return n >= 4 && n <= 400 ? n : 160;
}
const int N = block_n();
constexpr int BLOCK = 1;
constexpr int SCRATCH = 50;  // the surface that makes the other field's list resident
constexpr int SURFACE = 60;  // the timed surface
enum Field { SPHERE = 0, GYROID = 1 };
constexpr int VAR_OF[2] = {1, 2};  // scalar slots of the two fields

float field_at(int f, float x, float y, float z) {
  const float c = 0.5f * N, w = 6.0f * 3.14159265f / N;  // three periods across the block
  if (f == SPHERE) return std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
  return std::sin(w * x) * std::cos(w * y) + std::sin(w * y) * std::cos(w * z) + std::sin(w * z) * std::cos(w * x);
}

float level(int field, int which) {
  if (field == SPHERE) return 0.35f * N + 0.3333f + (which ? 5.0f : 0.0f);
  return which ? 0.3f : 0.1f;
}
constexpr float OUTSIDE = 1.0e6f;  // above both fields: a list is made, nothing is cut

const std::string& case_dir() {
  static const std::string dir = [] {
    const std::string d = make_temp_dir("isosurf_e2e");
    const int n = N + 1;
    GeomModel m;
    m.node_mode = "off";
    m.element_mode = "off";
    GeomPart p;
    p.label = BLOCK;
    p.desc = "block";
    p.has_block = true;
    p.block.i = p.block.j = p.block.k = n;
    VarFile f[2];
    VarSection sec[2];
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          const float x = static_cast<float>(i), y = static_cast<float>(j), z = static_cast<float>(k);
          p.block.x.push_back(x);
          p.block.y.push_back(y);
          p.block.z.push_back(z);
          for (int v = 0; v < 2; ++v) sec[v].values.push_back(field_at(v, x, y, z));
        }
    m.parts = {p};
    WriteOptions o;
    o.storage = Storage::CBinary;
    write_file(d + "/b.geo", write_geometry(m, o));
    const char* names[2] = {"sphere", "gyroid"};
    for (int v = 0; v < 2; ++v) {
      f[v].components = 1;
      sec[v].keyword = "block";
      f[v].parts = {VarPart{BLOCK, {sec[v]}}};
      write_file(d + "/" + names[v] + ".var", write_varfile(f[v], o));
    }
    CaseDescription c;
    c.geometry.model = "b.geo";
    c.variables = {case_var("scalar per node", "sphere", "sphere.var"),
                   case_var("scalar per node", "gyroid", "gyroid.var")};
    write_file(d + "/b.case", case_file_text(c));
    return d;
  }();
  return dir;
}

// One server per pool size, holding the block and both fields.
ServerSession* server(int threads) {
  static std::map<int, std::unique_ptr<ServerSession>> servers;
  auto it = servers.find(threads);
  if (it != servers.end()) return it->second.get();
  ServerOptions o;
  o.workdir = case_dir();
  o.deadline_seconds = 600.0;
  o.env = {{"CORVEXA7_MAX_THREADS", std::to_string(threads)}};
  auto s = std::make_unique<ServerSession>(o);
  bool ok = s->start() && read_case_files(*s, case_dir(), "b.case", "b.geo") &&
            create_block_parts(*s, {{BLOCK, {1, N + 1, 1, 1, N + 1, 1, 1, N + 1, 1}, 2}}).clients ==
                std::vector<int>{BLOCK} &&
            activate_variables(*s, {{"add scalar", VAR_OF[SPHERE]}, {"add scalar", VAR_OF[GYROID]}});
  ServerSession* r = ok ? s.get() : nullptr;
  servers[threads] = std::move(s);
  return r;
}

void isosurf(ServerSession& s, int field, float lv, int part) {
  s.command("isosurf");
  s.send_int(0);
  s.send_int(VAR_OF[field]);
  s.send_float(1.0f);
  s.send_float(0.0f);
  s.send_float(0.0f);
  s.send_float(lv);
  s.send_int(0);
  s.send_floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  s.send_int(1);
  s.send_ints({BLOCK});
  s.send_int(part);
}

void remove(ServerSession& s, int part) {
  s.command("delete");
  s.send_int(part);
}

// Polygons of the downloaded part as the reply counts them, 0 when the download failed.
size_t download(ServerSession& s) {
  Download d = loadp_many(s, {SURFACE}, {3});
  if (d.parts.size() != 1 || d.polys.size() != 1 || !s.ok()) return 0;
  return static_cast<size_t>(d.polys[0]);
}

void BM_IsosurfE2E(benchmark::State& state) {
  const int field = static_cast<int>(state.range(0));
  const bool warm = state.range(1) != 0;
  const int threads = static_cast<int>(state.range(2));
  ServerSession* s = server(threads);
  if (!s) return state.SkipWithError("server or case not ready");
  size_t polys = 0;
  int which = 0;
  if (warm) {
    remove(*s, SURFACE);
    isosurf(*s, field, level(field, 0), SURFACE);
    if (download(*s) == 0) return state.SkipWithError("first surface not downloaded");
  }
  for (auto _ : state) {
    if (warm) {
      which ^= 1;
      s->command("change iso value");
      s->send_float(level(field, which));
      s->send_int(SURFACE);
      s->send_int(1);
    } else {
      state.PauseTiming();
      remove(*s, SURFACE);
      remove(*s, SCRATCH);
      isosurf(*s, 1 - field, OUTSIDE, SCRATCH);
      // The commands above have no reply: the empty part's download waits for them.
      if (loadp_many(*s, {SCRATCH}, {3}).parts.size() != 1) return state.SkipWithError("scratch surface failed");
      state.ResumeTiming();
      isosurf(*s, field, level(field, 0), SURFACE);
    }
    polys = download(*s);
    if (polys == 0) return state.SkipWithError("surface not downloaded");
  }
  state.counters["polygons"] = static_cast<double>(polys);
  state.counters["threads"] = threads;
}

BENCHMARK(BM_IsosurfE2E)->Apply([](benchmark::internal::Benchmark* b) {
  for (int field : {SPHERE, GYROID})
    for (int warm : {0, 1})
      for (int t : {1, 8}) b->Args({field, warm, t});
})->ArgNames({"field", "warm", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
