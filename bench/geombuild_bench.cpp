// Cost of turning a large C-binary geometry file into a part, set against the cost of merely
// reading its bytes: one hexa8 part over a 100 x 100 x 100 node grid (970299 elements), once
// without ids in the file and once with node and element ids given.
//
// Figures: the plain fread of the whole file, the summary pass, the summary followed by the
// build of the part, and the build alone on a summarised file. The summary and build figures
// carry "per_fread", their time over the best time of the plain fread of the same file, and
// "page_faults", the fresh pages they touch per round; each runs with a cold and a warm heap,
// and with no pool or with the pool a server gets from CORVEXA7_MAX_THREADS=8 (the e2e loads').
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/part.h"
#include "quiet_stdout.h"
#include "ownformat/geom.h"
#include "ownformat/geombuild.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "server/flags.h"
#include "server/threads.h"

namespace {

constexpr int kGrid = 100;                      // nodes along each edge
constexpr int kCells = kGrid - 1;
constexpr int kNodes = kGrid * kGrid * kGrid;
constexpr int kElements = kCells * kCells * kCells;
constexpr int kPartLabel = 1;

enum IdMode { IDS_NONE = 0, IDS_GIVEN = 1 };

// Binary file image: 80-byte text records and big-endian 4-byte words, the order the server
// reads when it swaps (SwapBytes 1).
class Image {
 public:
  std::vector<unsigned char> bytes;

  void text(const char* s) {
    unsigned char rec[80] = {};
    size_t n = strlen(s);
    memcpy(rec, s, n < 79 ? n : 79);
    bytes.insert(bytes.end(), rec, rec + sizeof rec);
  }
  void word(uint32_t w) {
    bytes.push_back(static_cast<unsigned char>(w >> 24));
    bytes.push_back(static_cast<unsigned char>(w >> 16));
    bytes.push_back(static_cast<unsigned char>(w >> 8));
    bytes.push_back(static_cast<unsigned char>(w));
  }
  void integer(int32_t v) { word(static_cast<uint32_t>(v)); }
  void real(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    word(u);
  }
};

int node_number(int i, int j, int k) { return 1 + i + kGrid * (j + kGrid * k); }
int32_t node_id(int number) { return 3 * number + 10; }     // sparse, so the id map has work
int32_t element_id(int index) { return 2 * index + 1; }

std::vector<unsigned char> hexa_grid_file(IdMode mode) {
  const bool ids = mode == IDS_GIVEN;
  Image im;
  im.bytes.reserve(static_cast<size_t>(8) * 80 + 4 * (static_cast<size_t>(kNodes) * 4 + kElements * 9 + 2));
  im.text("C Binary");
  im.text("generated hexa grid");
  im.text(ids ? "with ids of nodes and elements" : "without ids");
  im.text(ids ? "node id given" : "node id off");
  im.text(ids ? "element id given" : "element id off");
  im.text("coordinates");
  im.integer(kNodes);
  if (ids)
    for (int n = 1; n <= kNodes; ++n) im.integer(node_id(n));
  for (int k = 0; k < kGrid; ++k)
    for (int j = 0; j < kGrid; ++j)
      for (int i = 0; i < kGrid; ++i) {
        im.real(0.01f * static_cast<float>(i));
        im.real(0.02f * static_cast<float>(j));
        im.real(0.03f * static_cast<float>(k));
      }
  im.text("part 1");
  im.text("hexa block");
  im.text("hexa8");
  im.integer(kElements);
  if (ids)
    for (int e = 0; e < kElements; ++e) im.integer(element_id(e));
  for (int k = 0; k < kCells; ++k)
    for (int j = 0; j < kCells; ++j)
      for (int i = 0; i < kCells; ++i) {
        const int corner[8] = {node_number(i, j, k),         node_number(i + 1, j, k),
                               node_number(i + 1, j + 1, k), node_number(i, j + 1, k),
                               node_number(i, j, k + 1),     node_number(i + 1, j, k + 1),
                               node_number(i + 1, j + 1, k + 1), node_number(i, j + 1, k + 1)};
        for (int c : corner) im.integer(ids ? node_id(c) : c);
      }
  return im.bytes;
}

// The generated files live in one temporary folder for the life of the program.
struct Fixture {
  std::string dir;
  std::string name[2];   // file names relative to dir, per id mode
  int64_t size[2] = {};

  Fixture() {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/geombuild_bench.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
      perror("mkdtemp");
      return;
    }
    dir = buf.data();
    const char* names[2] = {"grid_plain.geo", "grid_ids.geo"};
    for (int m = 0; m < 2; ++m) {
      std::vector<unsigned char> bytes = hexa_grid_file(static_cast<IdMode>(m));
      std::string path = dir + "/" + names[m];
      FILE* f = fopen(path.c_str(), "wb");
      if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        perror(path.c_str());
        if (f) fclose(f);
        dir.clear();
        return;
      }
      fclose(f);
      name[m] = names[m];
      size[m] = static_cast<int64_t>(bytes.size());
    }
  }
  ~Fixture() {
    if (dir.empty()) return;
    for (const std::string& n : name)
      if (!n.empty()) unlink((dir + "/" + n).c_str());
    rmdir(dir.c_str());
  }
  bool ok() const { return !dir.empty(); }
  std::string path(int mode) const { return dir + "/" + name[mode]; }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Reads the whole file with one fread; the byte count, or -1.
int64_t fread_whole(const std::string& path, std::vector<char>* buf) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return -1;
  size_t got = fread(buf->data(), 1, buf->size(), f);
  fclose(f);
  return static_cast<int64_t>(got);
}

// Best of a few plain reads, the yardstick of the per_fread counters; taken right after each
// measurement so that both see the same load on the machine.
double fread_yardstick(int mode) {
  Fixture& fx = fixture();
  std::vector<char> buf(static_cast<size_t>(fx.size[mode]), '\0');
  double best = 0;
  for (int r = 0; r < 5; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    int64_t got = fread_whole(fx.path(mode), &buf);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(got);
    if (best == 0 || s < best) best = s;
  }
  return best;
}


// Fixed allocator thresholds, so that a round does not depend on the rounds before it (glibc
// raises its thresholds at the first free of a big buffer). Cold: every big buffer is fresh
// pages, as in a server's one build per file. Warm: buffers up to 32 MiB come from heap pages
// kept from the round before, which leaves the readers' own work.
void set_heap(bool warm) {
  mallopt(M_MMAP_THRESHOLD, warm ? 32 * 1024 * 1024 : 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, warm ? 1024 * 1024 * 1024 : 128 * 1024);
}

void reset_reader_state(benchmark::State& state) {
  set_heap(state.range(1) != 0);
  set_max_threads(static_cast<int>(state.range(2)));
  snprintf(Data_path, sizeof Data_path, "%s", fixture().dir.c_str());
  Data_format = 10;
  SwapBytes = 1;
  Geom_change = 0;
}

void drop_parts() {
  while (Numparts > 0) {
    PART* p = Parts[Numparts - 1];
    delete_part(p ? p->gui_part_num : -1, nullptr);
    if (Numparts > 0 && Parts[Numparts - 1] == p) break;
  }
  for (int& s : Part_cross) s = -1;
  stop_corvexa_parts();
}

int summarize(int mode) { return corvexa_geometry_summary(fixture().name[mode].c_str(), 1, 0); }

int build_part(int mode) {
  FILE* f = fopen(fixture().path(mode).c_str(), "rb");
  if (!f) return -1;
  GeomStream gs(f, BinC, SwapBytes != 0);
  BuildRequest req;
  req.ulabels = {kPartLabel};
  req.uclients = {kPartLabel};
  int rc = create_corvexa_parts(req, 1, &gs, 0);
  fclose(f);
  return rc;
}

// Empty when the built part is the grid, else what is wrong with it.
std::string check_part(int mode) {
  static const int hexa = geom_element_type("hexa8");
  if (Numparts != 1 || !Parts[0]) return "no part built";
  const PART* p = Parts[0];
  if (p->nnode != kNodes) return "node count " + std::to_string(p->nnode);
  if (hexa < 0 || p->ne[hexa] != kElements) return "hexa8 count wrong";
  if (mode == IDS_GIVEN && (!p->nodeid || p->nodeid[kNodes] != node_id(kNodes))) return "node ids not kept";
  if (mode == IDS_GIVEN && (!p->eleid[hexa] || p->eleid[hexa][kElements - 1] != element_id(kElements - 1)))
    return "element ids not kept";
  return "";
}

// Time and fresh-page faults of the measured calls only (checks and teardown left out).
class Meter {
 public:
  void start() {
    faults0_ = minor_faults();
    t0_ = std::chrono::steady_clock::now();
  }
  void stop() {
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    faults += minor_faults() - faults0_;
  }
  double seconds = 0;
  long faults = 0;

 private:
  static long minor_faults() {
    struct rusage ru = {};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
  }
  std::chrono::steady_clock::time_point t0_;
  long faults0_ = 0;
};

void set_figures(benchmark::State& state, int mode, const Meter& m) {
  Fixture& fx = fixture();
  state.SetBytesProcessed(state.iterations() * fx.size[mode]);
  state.counters["elements"] = kElements;
  if (state.iterations() <= 0) return;
  const double rounds = static_cast<double>(state.iterations());
  state.counters["page_faults"] = static_cast<double>(m.faults) / rounds;
  double yard = fread_yardstick(mode);
  if (yard > 0) state.counters["per_fread"] = m.seconds / rounds / yard;
}

void BM_FreadBytes(benchmark::State& state) {
  Fixture& fx = fixture();
  const int mode = static_cast<int>(state.range(0));
  if (!fx.ok()) {
    state.SkipWithError("no generated file");
    return;
  }
  std::vector<char> buf(static_cast<size_t>(fx.size[mode]), '\0');   // touched before timing
  for (auto _ : state) {
    int64_t got = fread_whole(fx.path(mode), &buf);
    if (got != fx.size[mode]) {
      state.SkipWithError("short read");
      break;
    }
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * fx.size[mode]);
}

void BM_Summary(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  if (!fixture().ok()) {
    state.SkipWithError("no generated file");
    return;
  }
  reset_reader_state(state);
  Meter meter;
  {
    QuietStdout quiet;
    for (auto _ : state) {
      meter.start();
      int rc = summarize(mode);
      meter.stop();
      if (rc != 0 || Numparts_available != 1 || Tot_num_elements != kElements) {
        state.SkipWithError("summary failed");
        break;
      }
    }
  }
  set_figures(state, mode, meter);
}

void BM_SummaryAndBuild(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  if (!fixture().ok()) {
    state.SkipWithError("no generated file");
    return;
  }
  reset_reader_state(state);
  drop_parts();
  Meter meter;
  std::string fault;
  {
    QuietStdout quiet;
    for (auto _ : state) {
      meter.start();
      int rc = summarize(mode);
      if (rc == 0) rc = build_part(mode);
      meter.stop();
      state.PauseTiming();
      fault = rc ? "summary or build failed" : check_part(mode);
      drop_parts();
      state.ResumeTiming();
      if (!fault.empty()) break;
    }
  }
  if (!fault.empty()) {
    state.SkipWithError(fault.c_str());
    return;
  }
  set_figures(state, mode, meter);
}

// The build on its own: the summary is made once, every round builds from cold node lists.
void BM_BuildOnly(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  if (!fixture().ok()) {
    state.SkipWithError("no generated file");
    return;
  }
  reset_reader_state(state);
  drop_parts();
  Meter meter;
  std::string fault;
  {
    QuietStdout quiet;
    if (summarize(mode) != 0) fault = "summary failed";
    for (auto _ : state) {
      if (!fault.empty()) break;
      meter.start();
      int rc = build_part(mode);
      meter.stop();
      state.PauseTiming();
      fault = rc ? "build failed" : check_part(mode);
      drop_parts();
      state.ResumeTiming();
    }
  }
  if (!fault.empty()) {
    state.SkipWithError(fault.c_str());
    return;
  }
  set_figures(state, mode, meter);
}

void id_modes(benchmark::internal::Benchmark* b) {
  b->ArgName("ids_given")->Arg(IDS_NONE)->Arg(IDS_GIVEN)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void id_and_heap_modes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"ids_given", "warm_heap", "pool"})
      ->ArgsProduct({{IDS_NONE, IDS_GIVEN}, {0, 1}, {0, 8}})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

BENCHMARK(BM_FreadBytes)->Apply(id_modes);
BENCHMARK(BM_Summary)->Apply(id_and_heap_modes);
BENCHMARK(BM_SummaryAndBuild)->Apply(id_and_heap_modes);
BENCHMARK(BM_BuildOnly)->Apply(id_and_heap_modes);

}  // namespace
