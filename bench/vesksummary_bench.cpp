// Cost of the Vesk summary and of the model extents on a C-binary file of one hexa8 part over a
// 100 x 100 x 100 node grid (10^6 nodes, 970299 elements), set against plain freads.
//
// Figures: "fread_per_this" is the best time of the yardstick read over the measured call's
// mean time, the yardstick taken right after the measurement: for the summary a fread of the
// whole file (the summary seeks past the sections, so it should come out at 1 or more); for the
// extents a fread of the coordinate bytes (the extents read and compare every value).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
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
#include "ownformat/all_local.h"
#include "ownformat/geombuild.h"
#include "ownformat/geom.h"
#include "reading/casefile.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "server/flags.h"

namespace {

constexpr int kGrid = 100;
constexpr int kCells = kGrid - 1;
constexpr int kNodes = kGrid * kGrid * kGrid;
constexpr int kElements = kCells * kCells * kCells;

// Big-endian words and 80-byte text records, as the server reads them when it swaps.
class Image {
 public:
  std::vector<unsigned char> bytes;
  void text(const char* s) {
    unsigned char rec[80] = {};
    memcpy(rec, s, strnlen(s, 79));
    bytes.insert(bytes.end(), rec, rec + sizeof rec);
  }
  void word(uint32_t w) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(w >> shift));
  }
  void real(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    word(u);
  }
};

int node(int i, int j, int k) { return 1 + i + kGrid * (j + kGrid * k); }

std::vector<unsigned char> vesk_cube(int64_t* coord_at) {
  Image im;
  im.bytes.reserve(static_cast<size_t>(12) * kNodes + static_cast<size_t>(32) * kElements + 1024);
  im.text("C Binary");
  im.text("generated vesk cube");
  im.text("no ids");
  im.text("node id off");
  im.text("element id off");
  im.text("part");
  im.word(1);
  im.text("cube");
  im.text("coordinates");
  im.word(kNodes);
  *coord_at = static_cast<int64_t>(im.bytes.size());
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < kGrid; ++k)
      for (int j = 0; j < kGrid; ++j)
        for (int i = 0; i < kGrid; ++i) im.real(0.01f * static_cast<float>(c == 0 ? i : c == 1 ? j : k) + 5.0f);
  im.text("hexa8");
  im.word(kElements);
  for (int k = 0; k < kCells; ++k)
    for (int j = 0; j < kCells; ++j)
      for (int i = 0; i < kCells; ++i)
        for (int v : {node(i, j, k), node(i + 1, j, k), node(i + 1, j + 1, k), node(i, j + 1, k), node(i, j, k + 1),
                      node(i + 1, j, k + 1), node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)})
          im.word(static_cast<uint32_t>(v));
  return im.bytes;
}

struct Fixture {
  std::string dir, name = "cube.geo";
  int64_t size = 0, coord_at = 0;
  Fixture() {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vesksummary_bench.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return;
    std::vector<unsigned char> bytes = vesk_cube(&coord_at);
    std::string path = std::string(buf.data()) + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    bool ok = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f) fclose(f);
    if (!ok) return;
    dir = buf.data();
    size = static_cast<int64_t>(bytes.size());
  }
  ~Fixture() {
    if (dir.empty()) return;
    unlink(path().c_str());
    rmdir(dir.c_str());
  }
  std::string path() const { return dir + "/" + name; }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Best of five freads of `bytes` bytes from `offset`, in seconds.
double fread_yardstick(int64_t offset, int64_t bytes) {
  std::vector<char> buf(static_cast<size_t>(bytes), '\0');
  double best = 0;
  for (int r = 0; r < 5; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    FILE* f = fopen(fixture().path().c_str(), "rb");
    if (!f) return 0;
    fseeko(f, offset, SEEK_SET);
    size_t got = fread(buf.data(), 1, buf.size(), f);
    fclose(f);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(got);
    if (best == 0 || s < best) best = s;
  }
  return best;
}


bool setup(benchmark::State& state) {
  if (fixture().dir.empty()) {
    state.SkipWithError("no generated file");
    return false;
  }
  snprintf(Data_path, sizeof Data_path, "%s", fixture().dir.c_str());
  Data_format = 10;
  All_Local = 1;
  SwapBytes = 1;
  BinC = STORAGE_C_BINARY;
  return true;
}

void set_ratio(benchmark::State& state, double seconds, int64_t offset, int64_t bytes) {
  if (state.iterations() <= 0 || seconds <= 0) return;
  double yard = fread_yardstick(offset, bytes);
  state.counters["fread_per_this"] = yard / (seconds / static_cast<double>(state.iterations()));
}

void BM_FreadFile(benchmark::State& state) {
  if (!setup(state)) return;
  std::vector<char> buf(static_cast<size_t>(fixture().size), '\0');
  for (auto _ : state) {
    FILE* f = fopen(fixture().path().c_str(), "rb");
    size_t got = f ? fread(buf.data(), 1, buf.size(), f) : 0;
    if (f) fclose(f);
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(state.iterations() * fixture().size);
}

void BM_VeskSummary(benchmark::State& state) {
  if (!setup(state)) return;
  double seconds = 0;
  {
    QuietStdout quiet;
    for (auto _ : state) {
      auto t0 = std::chrono::steady_clock::now();
      int rc = al_corvexa_geometry_summary(fixture().name.c_str(), 1, 0);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (rc != 0 || Numparts_available != 1 || Pbuild[1].count[13] != kElements) {
        state.SkipWithError("summary failed");
        break;
      }
    }
  }
  set_ratio(state, seconds, 0, fixture().size);
}

void BM_VeskExtents(benchmark::State& state) {
  if (!setup(state)) return;
  double seconds = 0;
  {
    QuietStdout quiet;
    if (al_corvexa_geometry_summary(fixture().name.c_str(), 1, 0) != 0) {
      state.SkipWithError("summary failed");
      return;
    }
    for (auto _ : state) {
      auto t0 = std::chrono::steady_clock::now();
      FILE* f = fopen(fixture().path().c_str(), "rb");
      GeomStream gs(f, BinC, true);
      int rc = f ? al_get_extents_open(&gs) : 2;
      if (f) fclose(f);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (rc != 0 || EXmin != 5.0f || EZmax != 5.0f + 0.01f * kCells) {
        state.SkipWithError("extents failed");
        break;
      }
    }
  }
  set_ratio(state, seconds, fixture().coord_at, 12LL * kNodes);
}

// Fixed allocator thresholds so that a round does not depend on the rounds before it. Fresh:
// every big buffer is new pages, as in one build per file; warm: buffers up to 64 MiB come
// back from the heap of the round before.
void set_heap(bool warm) {
  mallopt(M_MMAP_THRESHOLD, warm ? 64 * 1024 * 1024 : 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, warm ? 1024 * 1024 * 1024 : 128 * 1024);
}

void drop_parts() {
  while (Numparts > 0) {
    PART* p = Parts[Numparts - 1];
    delete_part(p ? p->gui_part_num : -1, nullptr);
    if (Numparts > 0 && Parts[Numparts - 1] == p) break;
  }
  for (int& s : Part_cross) s = -1;
}

// Summary and build of the cube part, against the fread of the whole file.
void BM_VeskSummaryAndBuild(benchmark::State& state) {
  if (!setup(state)) return;
  set_heap(state.range(0) != 0);
  drop_parts();
  double seconds = 0;
  std::string fault;
  {
    QuietStdout quiet;
    for (auto _ : state) {
      auto t0 = std::chrono::steady_clock::now();
      int rc = al_corvexa_geometry_summary(fixture().name.c_str(), 1, 0);
      if (rc == 0) {
        FILE* f = fopen(fixture().path().c_str(), "rb");
        GeomStream gs(f, BinC, true);
        BuildRequest req;
        req.ulabels = req.uclients = {1};
        rc = f ? al_create_corvexa_parts(req, 1, &gs, 0) : 2;
        if (f) fclose(f);
      }
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      state.PauseTiming();
      if (rc != 0 || Numparts != 1 || Parts[0]->nnode != kNodes || Parts[0]->ne[13] != kElements ||
          Parts[0]->ele_con[13][kElements - 1][6] != kNodes)
        fault = "build failed";
      drop_parts();
      state.ResumeTiming();
      if (!fault.empty()) break;
    }
  }
  if (!fault.empty()) {
    state.SkipWithError(fault.c_str());
    return;
  }
  set_ratio(state, seconds, 0, fixture().size);
}

}  // namespace

BENCHMARK(BM_VeskSummaryAndBuild)->ArgName("warm_heap")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VeskSummary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VeskExtents)->Unit(benchmark::kMillisecond);
