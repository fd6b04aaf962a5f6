// Throughput of the data-file layer: a swapped float section read, the line reader and the
// marker search of files of several steps.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "reading/datafile.h"
#include "reading/fileset.h"
#include "reading/textline.h"
#include "server/flags.h"

namespace {

FILE* memory_file(std::string& bytes) { return fmemopen(bytes.data(), bytes.size(), "rb"); }

void BM_SwappedFloatSection(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string bytes(static_cast<size_t>(n) * 4, '\x3f');
  std::vector<float> out(static_cast<size_t>(n));
  BinC = STORAGE_C_BINARY;
  SwapBytes = 1;
  for (auto _ : state) {
    FILE* fp = memory_file(bytes);
    benchmark::DoNotOptimize(bin_fltarray(fp, out.data(), n));
    fclose(fp);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_SwappedFloatSection)->Arg(1 << 20);

void BM_LineReader(benchmark::State& state) {
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += "  1.234567e+00  \r\n";
  char line[LINE_BUF];
  for (auto _ : state) {
    FILE* fp = memory_file(bytes);
    int lines = 0;
    while (bufgets(fp, line) == 0) ++lines;
    benchmark::DoNotOptimize(lines);
    fclose(fp);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_LineReader);

void BM_MarkerSearch(benchmark::State& state) {
  // A step marker after 16 MiB of data that holds many first characters of it.
  std::string bytes(16 << 20, 'B');
  bytes += "BEGIN TIME STEP # 1 (0)\n";
  BinC = STORAGE_ASCII;
  for (auto _ : state) {
    FILE* fp = memory_file(bytes);
    benchmark::DoNotOptimize(find_next_file_str(fp, "BEGIN TIME STEP", STEP_MARKER_LEN));
    fclose(fp);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_MarkerSearch);

}  // namespace
