// Loading one scalar section of a 10^7-node zone from a C binary function file against a plain
// fread of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "readers/plot3dread.h"
#include "reading/front.h"
#include "server/flags.h"

namespace {

constexpr int NODES = 10000000;
constexpr int HEADER = 16;  // I, J, K and NVARS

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
    int rc = readplot3d_fvar_sect_data(f, HEADER, 0, NODES, values.data());
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(values.data());
    fclose(f);
  }
  state.SetBytesProcessed(state.iterations() * 4LL * NODES);
}
BENCHMARK(BM_ScalarSection)->Unit(benchmark::kMillisecond);

}  // namespace
