// A binary ABAQUS results file of an NX x NY x NZ hexa8 brick (10^6 elements, 1030301 nodes),
// optionally with 100 sets of consecutive elements; shared by the benchmarks that load it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace abaqus_brick {

constexpr int NX = 100, NY = 100, NZ = 100;   // 10^6 hexa8
constexpr int SETS = 100;

inline void put_int(std::string& s, int v) {
  unsigned char b[8] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                        static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v), 0, 0, 0, 0};
  s.append(reinterpret_cast<char*>(b), 8);
}
inline void put_real(std::string& s, double v) {
  uint64_t u;
  memcpy(&u, &v, 8);
  unsigned char b[8];
  for (int k = 0; k < 8; ++k) b[k] = static_cast<unsigned char>(u >> (56 - 8 * k));
  s.append(reinterpret_cast<char*>(b), 8);
}
inline void put_text(std::string& s, const char* t) {
  char b[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  memcpy(b, t, strnlen(t, 8));
  s.append(b, 8);
}

// A record stream of whole 4096-byte blocks, each framed by its two length markers.
inline std::string framed_blocks(const std::string& st) {
  std::string out;
  for (size_t b = 0; b + 4096 <= st.size(); b += 4096) {
    const unsigned char m[4] = {0, 0, 0x10, 0};
    out.append(reinterpret_cast<const char*>(m), 4);
    out.append(st, b, 4096);
    out.append(reinterpret_cast<const char*>(m), 4);
  }
  return out;
}

// A binary results file of the model, with or without its 100 sets of consecutive elements.
inline std::string model_file(bool sets) {
  std::string st;
  auto node = [](int i, int j, int k) { return 1 + i + (NX + 1) * (j + (NY + 1) * k); };
  put_int(st, 9); put_int(st, 1921);
  put_text(st, "6.2-1"); put_text(st, "01-Jan"); put_text(st, "2027"); put_text(st, "12:00");
  put_int(st, NX * NY * NZ); put_int(st, (NX + 1) * (NY + 1) * (NZ + 1)); put_real(st, 0);
  for (int k = 0; k <= NZ; ++k)
    for (int j = 0; j <= NY; ++j)
      for (int i = 0; i <= NX; ++i) {
        put_int(st, 6); put_int(st, 1901); put_int(st, node(i, j, k));
        put_real(st, i); put_real(st, j); put_real(st, k);
      }
  int id = 1;
  for (int k = 0; k < NZ; ++k)
    for (int j = 0; j < NY; ++j)
      for (int i = 0; i < NX; ++i, ++id) {
        put_int(st, 12); put_int(st, 1900); put_int(st, id); put_text(st, "C3D8R");
        const int n[8] = {node(i, j, k), node(i + 1, j, k), node(i + 1, j + 1, k), node(i, j + 1, k),
                          node(i, j, k + 1), node(i + 1, j, k + 1), node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)};
        for (int v : n) put_int(st, v);
      }
  if (sets) {
    const int per = NX * NY * NZ / SETS;
    for (int s = 0; s < SETS; ++s) {
      // Member lists of at most 510 words a record: a set record and continuations.
      int first = 1 + s * per, left = per;
      char name[9];
      snprintf(name, sizeof name, "S%d", s);
      bool head = true;
      while (left > 0) {
        int n = left < 500 ? left : 500;
        put_int(st, 2 + n + (head ? 1 : 0));
        put_int(st, head ? 1933 : 1934);
        if (head) put_text(st, name);
        for (int k = 0; k < n; ++k) put_int(st, first++);
        left -= n;
        head = false;
      }
    }
  }
  put_int(st, 3); put_int(st, 2001); put_real(st, 0);
  st.resize((st.size() / 4096 + 1) * 4096, '\0');
  return framed_blocks(st);
}

// A plain read and the reader in the same iteration, so that both see the same machine: the
// medians of each and of their ratio (read time / reader time) as counters.
template <typename Plain, typename Reader>
void time_pair(benchmark::State& state, Plain plain_read, Reader reader) {
  std::vector<double> plain, ours, ratio;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    plain_read();
    auto t1 = std::chrono::steady_clock::now();
    reader();
    auto t2 = std::chrono::steady_clock::now();
    plain.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    ours.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    ratio.push_back(plain.back() / ours.back());
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["fread_ms"] = median(plain);
  state.counters["ours_ms"] = median(ours);
  state.counters["ratio"] = median(ratio);
}

// A loader timed as time_pair does against a plain read of a file from start to its end (an
// increment that ends the file).
template <typename Loader>
void time_load(benchmark::State& state, const char* file, long start, Loader load) {
  std::vector<char> buf(1 << 20);
  FILE* f = fopen(file, "rb");
  time_pair(
      state,
      [&] {
        fseek(f, start, SEEK_SET);
        while (fread(buf.data(), 1, buf.size(), f) > 0) benchmark::DoNotOptimize(buf.data());
      },
      [&] {
        load();
        benchmark::ClobberMemory();
      });
  fclose(f);
}

}  // namespace abaqus_brick
