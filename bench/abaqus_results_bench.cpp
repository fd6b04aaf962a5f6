// ABAQUS loading: a nodal scalar (temperature records) of a 10^6-node binary increment against a
// plain fread of the increment's bytes, in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/part.h"
#include "model/timesets.h"
#include "ownformat/geom.h"
#include "reading/filename.h"
#include "reading/qfiles.h"
#include "abaqusbrick.h"
#include "readers/abaqusread.h"
#include "server/flags.h"

namespace {

constexpr int NODES = 1000000;
constexpr const char* FILE_NAME = "/tmp/corvexa_abaqus_results_bench.fil";

void put_int(std::string& s, int v) {
  unsigned char b[8] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                        static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v), 0, 0, 0, 0};
  s.append(reinterpret_cast<char*>(b), 8);
}
void put_real(std::string& s, double v) {
  uint64_t u;
  memcpy(&u, &v, 8);
  unsigned char b[8];
  for (int k = 0; k < 8; ++k) b[k] = static_cast<unsigned char>(u >> (56 - 8 * k));
  s.append(reinterpret_cast<char*>(b), 8);
}
void end_block(std::string& st) {
  if (st.size() % 4096) st.resize((st.size() / 4096 + 1) * 4096, '\0');
}

// The model (nodes and one point element), then one increment of a temperature per node.
// Gives the file offset where the increment begins.
long write_file() {
  std::string st;
  for (int n = 1; n <= NODES; ++n) {
    put_int(st, 6); put_int(st, 1901); put_int(st, n);
    put_real(st, n); put_real(st, 0); put_real(st, 0);
  }
  put_int(st, 5); put_int(st, 1900); put_int(st, 1);
  st.append("MASS    ");
  put_int(st, 1);
  put_int(st, 3); put_int(st, 2001); put_real(st, 0);
  end_block(st);
  const size_t inc = st.size();
  put_int(st, 5); put_int(st, 2000); put_real(st, 1.0); put_real(st, 1.0); put_real(st, 0.0);
  for (int n = 1; n <= NODES; ++n) {
    put_int(st, 4); put_int(st, 201); put_int(st, n); put_real(st, 0.25 * n);
  }
  put_int(st, 3); put_int(st, 2001); put_real(st, 0);
  end_block(st);
  std::string out;
  out += abaqus_brick::framed_blocks(st);
  FILE* f = fopen(FILE_NAME, "wb");
  fwrite(out.data(), 1, out.size(), f);
  fclose(f);
  return static_cast<long>(inc / 4096 * 4104);
}

long prepared() {
  static long start = [] {
    long s = write_file();
    snprintf(Data_path, sizeof Data_path, "/");
    SwapBytes = 1;
    alloc_init_tsets(Tym.modl_geom_tset, TSET_GIVEN);   // what start-up leaves
    int g = read_abaqus(FILE_NAME, 1);
    int r = readabaqus_resu(FILE_NAME);
    if (g != 0 || r != 0 || Times_offsets_count != 1) fprintf(stderr, "setup: geometry %d, scan %d\n", g, r);
    return s;
  }();
  return start;
}

void BM_LoadNodalScalar(benchmark::State& state) {
  prepared();
  std::vector<float> values(static_cast<size_t>(Number_unodes) + 1);
  for (auto _ : state) {
    readabaqus_scal("201", values.data(), nullptr, 0, 0.0f);
    benchmark::DoNotOptimize(values.data());
  }
  state.counters["last"] = values[static_cast<size_t>(Number_unodes)];
}
BENCHMARK(BM_LoadNodalScalar)->Unit(benchmark::kMillisecond);

void BM_FreadIncrement(benchmark::State& state) {
  const long start = prepared();
  std::vector<char> buf(1 << 20);
  FILE* f = fopen(FILE_NAME, "rb");
  for (auto _ : state) {
    fseek(f, start, SEEK_SET);
    size_t got = 0;
    while ((got = fread(buf.data(), 1, buf.size(), f)) > 0) benchmark::DoNotOptimize(buf.data());
  }
  fclose(f);
}
BENCHMARK(BM_FreadIncrement)->Unit(benchmark::kMillisecond);

// Both of the above in each iteration, so that they see the same machine: the medians of each and
// of their ratio (read time / load time).
void BM_LoadNodalScalarPair(benchmark::State& state) {
  const long start = prepared();
  std::vector<float> values(static_cast<size_t>(Number_unodes) + 1);
  abaqus_brick::time_load(state, FILE_NAME, start, [&] { readabaqus_scal("201", values.data(), nullptr, 0, 0.0f); });
  state.counters["last"] = values[static_cast<size_t>(Number_unodes)];
}
BENCHMARK(BM_LoadNodalScalarPair)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(31);

}  // namespace
