// ABAQUS loading: a nodal vector (displacement records) of a 10^6-node binary increment against a
// plain fread of the increment's bytes, both in each iteration.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "model/timesets.h"
#include "ownformat/geom.h"
#include "reading/filename.h"
#include "abaqusbrick.h"
#include "readers/abaqusread.h"
#include "server/flags.h"

namespace {

constexpr int NODES = 1000000;
constexpr const char* VECTOR_FILE = "/tmp/corvexa_abaqus_vector_bench.fil";

// Pads the stream to a whole block, as a writer does after an increment's end.
void pad_block(std::string& st) { st.resize((st.size() + 4095) / 4096 * 4096, '\0'); }

// The nodes and one point element, then one increment of a displacement per node. The file
// offset where the increment begins.
long write_vector_file() {
  using abaqus_brick::put_int;
  using abaqus_brick::put_real;
  std::string st;
  for (int n = 1; n <= NODES; ++n) {
    for (int v : {6, 1901, n}) put_int(st, v);
    for (double x : {static_cast<double>(n), 0.0, 0.0}) put_real(st, x);
  }
  for (int v : {5, 1900, 1}) put_int(st, v);
  st.append("MASS    ");
  for (int v : {1, 3, 2001}) put_int(st, v);
  put_real(st, 0);
  pad_block(st);
  const size_t inc = st.size();
  put_int(st, 5);
  put_int(st, 2000);
  for (double x : {1.0, 1.0, 0.0}) put_real(st, x);
  for (int n = 1; n <= NODES; ++n) {
    for (int v : {6, 101, n}) put_int(st, v);
    for (double x : {0.25 * n, -0.5 * n, 2.0}) put_real(st, x);
  }
  for (int v : {3, 2001}) put_int(st, v);
  put_real(st, 0);
  pad_block(st);
  const std::string out = abaqus_brick::framed_blocks(st);
  FILE* f = fopen(VECTOR_FILE, "wb");
  fwrite(out.data(), 1, out.size(), f);
  fclose(f);
  return static_cast<long>(inc / 4096 * 4104);
}

void BM_LoadNodalVectorPair(benchmark::State& state) {
  static const long start = [] {
    const long s = write_vector_file();
    snprintf(Data_path, sizeof Data_path, "/");
    SwapBytes = 1;
    alloc_init_tsets(Tym.modl_geom_tset, TSET_GIVEN);   // what start-up leaves
    const int g = read_abaqus(VECTOR_FILE, 1);
    const int r = readabaqus_resu(VECTOR_FILE);
    if (g != 0 || r != 0 || Times_offsets_count != 1) fprintf(stderr, "setup: geometry %d, scan %d\n", g, r);
    return s;
  }();
  std::vector<float> values(3 * (static_cast<size_t>(Number_unodes) + 1));
  abaqus_brick::time_load(state, VECTOR_FILE, start, [&] { readabaqus_vect("101", values.data(), nullptr, 0, 0.0f); });
  state.counters["last_x"] = values[3 * static_cast<size_t>(Number_unodes)];
}
BENCHMARK(BM_LoadNodalVectorPair)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(21);

}  // namespace
