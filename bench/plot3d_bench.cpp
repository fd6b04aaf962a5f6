// Scan and load of a 200^3 C-binary float grid against a plain read of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "readers/plot3dread.h"
#include "reading/front.h"
#include "server/flags.h"
#include "server/tempmem.h"

namespace {

// A grid of 200^3 nodes is built once in memory as big-endian bytes, and both benchmarks read it
// through a stdio stream over that buffer, so no disk time enters either row. The plain read only
// counts bytes, while the other row scans the header and then loads the zone. Both report
// throughput over the same byte count.
constexpr int N = 200;

// Most significant byte first, whatever the host's order: 200 becomes 00 00 00 C8.
void put_be(std::string& s, uint32_t v) {
  for (int b = 3; b >= 0; --b) s.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
}

const std::string& grid_bytes() {
  static std::string s = [] {
    std::string b;
    const int64_t n = static_cast<int64_t>(N) * N * N;
    // Three 4-byte dimensions, then three coordinate blocks of 4 bytes per node: 12 + 12 * 8000000
    // = 96000012 bytes.
    b.reserve(static_cast<size_t>(12 + 12 * n));
    for (int d = 0; d < 3; ++d) put_be(b, N);
    for (int c = 0; c < 3; ++c)
      for (int64_t i = 0; i < n; ++i) {
        float v = static_cast<float>(i % 1000) * 0.5f + static_cast<float>(c);
        uint32_t u;
        memcpy(&u, &v, 4);
        put_be(b, u);
      }
    return b;
  }();
  return s;
}

// The stream reads the static string in place, so the string must outlive it. The cast is there
// because fmemopen takes a non-const pointer; mode "rb" never writes through it.
FILE* memory_file() {
  std::string& b = const_cast<std::string&>(grid_bytes());
  return fmemopen(b.data(), b.size(), "rb");
}

void BM_PlainRead(benchmark::State& state) {
  grid_bytes();  // the fixture is made before the timing, not in its first pass
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    FILE* f = memory_file();
    size_t total = 0, got;
    while ((got = fread(buf.data(), 1, buf.size(), f)) > 0) total += got;
    benchmark::DoNotOptimize(total);
    fclose(f);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(grid_bytes().size()));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

void BM_ScanAndLoad(benchmark::State& state) {
  // These globals have to describe the bytes above before the scan: no zone count ahead of the
  // dimensions, nothing after the coordinates, and big-endian words.
  Data_format = 1;
  Plot3d_form = P3D_CBIN;
  Plot3d_dim = P3D_3D;
  Plot3d_multi_zone = 0;
  Plot3d_iblanked = 0;
  Grid_precision = 0;
  SwapBytes = 1;
  grid_bytes();
  for (auto _ : state) {
    FILE* f = memory_file();
    int rc = plot3d_read_open_grid(f);
    // NNsize[0] is read only once the scan has succeeded; the extra entry leaves room for 1-based
    // node numbers.
    if (rc == 0 && temp_alloc(T_COORD, 3, NNsize[0] + 1, 0) == 1) rc = load_plot3d_zone(0);
    benchmark::DoNotOptimize(rc);
    // Cleared before the close, so that the global does not keep a pointer to a closed stream.
    Grid_file = nullptr;
    fclose(f);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(grid_bytes().size()));
}
BENCHMARK(BM_ScanAndLoad)->Unit(benchmark::kMillisecond);

}  // namespace
