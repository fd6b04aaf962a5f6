// Loading one scalar section of a 10^7-node zone from a C binary function file against a plain
// fread of the same bytes; a 100-step series of one node's values against 100 direct reads of
// one value from the same files.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "model/part.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "readers/plot3dread.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "server/flags.h"
#include "support/plot3dwriter.h"
#include "support/tsetfixture.h"
#include "support/varfixture.h"

namespace {

// Two separate comparisons share these helpers. The first reads one block of 10^7 floats from a
// memory stream, raw with fread and then through the section reader. The second writes a small
// data set to a temporary directory, registers its variable and zone part through the readers, and
// sums one node's value over 100 steps, once by direct seeks and once through the model. The
// second data set is built on first use and kept in a static, and its two rows open one file per
// step alike.
constexpr int NODES = 10000000;
constexpr int HEADER = 16;  // I, J, K and NVARS

// The header bytes stay zero because both readers start at offset HEADER and never look at them.
// Value i sits at byte 16 + 4 * i, so value 1001, which is 0.25, starts at byte 4020. The swap
// yields big-endian words on a little-endian host.
const std::string& function_bytes() {
  static std::string s = [] {
    std::string b(static_cast<size_t>(HEADER) + 4u * NODES, '\0');
    for (int i = 0; i < NODES; ++i) {
      float v = static_cast<float>(i % 1000) * 0.25f;
      uint32_t u;
      memcpy(&u, &v, 4);
      u = __builtin_bswap32(u);
      memcpy(&b[HEADER + 4 * static_cast<size_t>(i)], &u, 4);
    }
    return b;
  }();
  return s;
}

FILE* memory_file() {
  std::string& b = const_cast<std::string&>(function_bytes());
  return fmemopen(b.data(), b.size(), "rb");
}

void BM_PlainFread(benchmark::State& state) {
  std::vector<float> values(static_cast<size_t>(NODES) + 1);
  for (auto _ : state) {
    FILE* f = memory_file();
    fseek(f, HEADER, SEEK_SET);
    // Entry 0 stays free so that node n lands at values[n]. The words are left in file order;
    // converting them is work that only the other row does.
    size_t got = fread(values.data() + 1, 4, NODES, f);
    benchmark::DoNotOptimize(got);
    benchmark::DoNotOptimize(values.data());
    fclose(f);
  }
  state.SetBytesProcessed(state.iterations() * 4LL * NODES);
}
BENCHMARK(BM_PlainFread)->Unit(benchmark::kMillisecond);

void BM_ScalarSection(benchmark::State& state) {
  Data_format = 1;
  Plot3d_form = P3D_CBIN;
  Plot3d_dim = P3D_3D;
  Qr_precision = 0;
  SwapBytes = 1;
  std::vector<float> values(static_cast<size_t>(NODES) + 1);
  for (auto _ : state) {
    FILE* f = memory_file();
    // Takes the base of the array, not base + 1 as in the plain read; the vector has the same
    // NODES + 1 entries.
    int rc = readplot3d_fvar_sect_data(f, HEADER, 0, NODES, values.data());
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(values.data());
    fclose(f);
  }
  state.SetBytesProcessed(state.iterations() * 4LL * NODES);
}
BENCHMARK(BM_ScalarSection)->Unit(benchmark::kMillisecond);

constexpr int STEPS = 100;
constexpr int SIDE = 10;  // a 10 x 10 x 10 zone
// 1-based: 554 = 4 + 10 * 5 + 100 * 5, so this is the node at i = 4, j = 5, k = 5 counted from 0.
constexpr int NODE = 555;

void write_bytes(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// A grid, a 100-step descriptor and its function files in a fresh directory; the variable's slot
// and the zone part's slot, -1 on failure.
struct Series {
  std::string dir;
  int var = -1, slot = -1;
};
// The steps depend on each other: files first, then the format globals, the grid, the descriptor,
// and last the part. A failure returns early with slot still -1, even if var has been found by
// then.
const Series& series() {
  static Series s = [] {
    Series r;
    // A writable array, because mkdtemp replaces the X characters in place.
    char t[] = "/tmp/p3dseriesXXXXXX";
    if (!mkdtemp(t)) return r;
    r.dir = t;
    using namespace corvexa_test;
    P3dGridLayout g;
    g.zones = {make_p3d_zone(SIDE, SIDE, SIDE)};
    write_bytes(r.dir + "/grid.xyz", write_plot3d_grid(g));
    P3dDescriptorLayout d;
    d.nscal = 1;
    d.step_count = STEPS;
    for (int k = 0; k < STEPS; ++k) d.times.push_back(static_cast<float>(k));
    d.times_per_line = 10;  // descriptor lines are read in pieces of 79 characters
    d.first_file = 0;
    // The three asterisks stand for the step number, padded with zeros to match the names written
    // below: step 7 is f007.fun. The 2 selects the second variable of each file.
    d.scalars = {{"f***.fun", "f", {2}, "Pressure"}};
    write_bytes(r.dir + "/flow.desc", write_plot3d_descriptor(d));
    for (int k = 0; k < STEPS; ++k) {
      P3dFunctionLayout f;
      f.blocks = {make_p3d_fblock(SIDE, SIDE, SIDE, 3, 1, k)};
      char name[32];
      snprintf(name, sizeof name, "/f%03d.fun", k);
      write_bytes(r.dir + name, write_plot3d_function(f));
    }
    Data_format = 1;
    SwapBytes = 1;
    Plot3d_form = P3D_CBIN;
    Plot3d_dim = P3D_3D;
    Plot3d_multi_zone = 0;
    Plot3d_iblanked = 0;
    Grid_precision = 0;
    Qr_precision = 0;
    // The descriptor and the function files are named without a directory, so the path has to be
    // in place before they are opened.
    snprintf(Data_path, sizeof Data_path, "%s", r.dir.c_str());
    FILE* gf = fopen((r.dir + "/grid.xyz").c_str(), "rb");
    if (!gf || plot3d_read_open_grid(gf) != 0) return r;
    reset_time_state();
    reset_var_table();
    // Set again after the two resets, so that the value holds for the descriptor whatever they do
    // to it.
    Data_format = 1;
    if (readplot3d_resu("flow.desc") != 1) return r;
    // Variable numbers start at 1 and highest is itself a valid number. A record may be null or
    // unused, hence both tests ahead of the name.
    for (int v = 1; v <= Vsum.highest; ++v) {
      FVAR* f = vars_record(v);
      if (f && f->used && std::string(f->name) == "Pressure") r.var = v;
    }
    for (int& c : Part_cross) c = -1;  // no part numbers taken yet
    Zone_selected[0] = 1;
    Num_selected_zones = 1;
    // Each direction runs from 0 to SIDE - 1 in steps of 1, so the part keeps all 1000 nodes and
    // NODE means the same point as in the direct reads.
    if (build_plot3d_zone_part(1, 0, 0, SIDE - 1, 1, 0, SIDE - 1, 1, 0, SIDE - 1, 1, 1) != 0) return r;
    r.slot = Part_cross[1];
    return r;
  }();
  return s;
}

void BM_DirectValueReads(benchmark::State& state) {
  const Series& s = series();
  // Skips the header, the whole first variable and the nodes before NODE: 16 + 4000 + 4 * 554 =
  // 6232.
  const long offset = 16 + 4L * SIDE * SIDE * SIDE + 4L * (NODE - 1);
  for (auto _ : state) {
    float sum = 0.0f;
    for (int k = 0; k < STEPS; ++k) {
      char name[64];
      snprintf(name, sizeof name, "%s/f%03d.fun", s.dir.c_str(), k);
      FILE* f = fopen(name, "rb");
      if (!f) continue;
      uint32_t u = 0;
      // A value counts only if both the seek and the full 4-byte read succeed.
      if (fseek(f, offset, SEEK_SET) == 0 && fread(&u, 4, 1, f) == 1) {
        u = __builtin_bswap32(u);
        float v;
        memcpy(&v, &u, 4);
        sum += v;
      }
      fclose(f);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_DirectValueReads)->Unit(benchmark::kMicrosecond);

// Opening, reading and closing happen once per step, as in the direct reads, so the difference
// between the rows is the cost of finding the file and the value through the variable and the
// part.
void BM_NodeValueSeries(benchmark::State& state) {
  const Series& s = series();
  if (s.var < 0 || s.slot < 0) {
    state.SkipWithError("dataset not set up");
    return;
  }
  for (auto _ : state) {
    float sum = 0.0f;
    for (int k = 0; k < STEPS; ++k) {
      // The caller owns the stream and closes it after each step; a step without a file adds
      // nothing to the sum.
      FILE* f = open_plot3d_file(s.var, k);
      if (!f) continue;
      sum += get_plot3d_node_value(s.slot, NODE, s.var, 0.0f, 0.0f, 0.0f, k, f);
      fclose(f);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_NodeValueSeries)->Unit(benchmark::kMicrosecond);

}  // namespace
