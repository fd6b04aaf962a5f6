// Geometry download and border build against same-run baselines.
//
// LoadpManyFull: "loadp_many" of one quad4 surface part of about 10^7 nodes in full mode over a
// loopback TCP link whose far end a thread drains; PlainSend: the same number of bytes sent in
// 1 MiB pieces from the part's own arrays over the same link. Their bytes/s ratio is the download's efficiency.
// CreateBorder: serial border build of a 100^3-cell hexa8 part; SortMatcher: the same sides
// keyed by their sorted corners, sorted, and the unmatched ones picked out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "loopback.h"
#include "elements/border.h"
#include "model/part.h"
#include "results/geomdl.h"
#include "server/ccp.h"
#include "server/server.h"
#include "server/threads.h"

namespace {

constexpr int SURFACE_SIDE = 3163;  // nodes per side: 3163^2 = 10,004,569 nodes
constexpr int BLOCK_CELLS = 100;    // cells per side of the hexa block

int surface_slot() {
  static int slot = [] {
    const int n = SURFACE_SIDE;
    int s = new_part(1, n * n);
    PART* p = Parts[s];
    p->twod = 1;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        int node = 1 + i + n * j;
        p->coords[0][node] = static_cast<float>(i);
        p->coords[1][node] = static_cast<float>(j);
      }
    int ne = (n - 1) * (n - 1);
    inpart_alloc(s, ELECON, Qua04, ne, 4, 0);
    p->ne[Qua04] = ne;
    int e = 0;
    for (int j = 0; j + 1 < n; ++j)
      for (int i = 0; i + 1 < n; ++i) {
        int32_t* r = p->ele_con[Qua04][e++];
        int a = 1 + i + n * j;
        r[0] = a;
        r[1] = a + 1;
        r[2] = a + 1 + n;
        r[3] = a + n;
      }
    return s;
  }();
  return slot;
}

int block_slot() {
  static int slot = [] {
    const int c = BLOCK_CELLS, n = c + 1;
    int s = new_part(2, n * n * n);
    PART* p = Parts[s];
    int ne = c * c * c;
    inpart_alloc(s, ELECON, Hex08, ne, 8, 0);
    p->ne[Hex08] = ne;
    int e = 0;
    auto node = [n](int i, int j, int k) { return 1 + i + n * (j + n * k); };
    for (int k = 0; k < c; ++k)
      for (int j = 0; j < c; ++j)
        for (int i = 0; i < c; ++i) {
          int32_t* r = p->ele_con[Hex08][e++];
          const int v[8] = {node(i, j, k),         node(i + 1, j, k),         node(i + 1, j + 1, k),
                            node(i, j + 1, k),     node(i, j, k + 1),         node(i + 1, j, k + 1),
                            node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)};
          std::copy(v, v + 8, r);
        }
    return s;
  }();
  return slot;
}

Loopback& link() {
  static Loopback l("geomdl_bench");
  return l;
}

void BM_LoadpManyFull(benchmark::State& state) {
  surface_slot();
  Loopback& l = link();
  int64_t bytes = 0;
  for (auto _ : state) {
    int32_t before = Sockt_bytes_sent;
    l.write_ints({1, 1, 1, 1, 3, 1, -1});
    l.write_ints({1});
    l.write_floats({0.0f});
    l.write_ints({1});
    l.write_floats({0.0f});
    part_load_many();
    bytes += static_cast<uint32_t>(Sockt_bytes_sent - before);
  }
  state.SetBytesProcessed(bytes);
}

void BM_PlainSend(benchmark::State& state) {
  const PART* p = Parts[surface_slot()];
  Loopback& l = link();
  // The same bytes from where they lie: the coordinate arrays, the connectivity block and, for
  // the start offsets, as much of the block again; plus the download's few small ints.
  GEOM_COUNTS c = part_geom_counts(surface_slot(), 3);
  int64_t chunks = (c.polys + CHUNK_MAX_POLYS - 1) / CHUNK_MAX_POLYS;
  int64_t small = 4 * (6 * 2 + 3 + chunks * 3 + 1);
  const char* block = reinterpret_cast<const char*>(p->ele_con[Qua04][0]);
  std::vector<std::pair<const char*, int64_t>> runs = {
      {reinterpret_cast<const char*>(p->coords[0] + 1), 4 * c.nodes},
      {reinterpret_cast<const char*>(p->coords[1] + 1), 4 * c.nodes},
      {reinterpret_cast<const char*>(p->coords[2] + 1), 4 * c.nodes},
      {block, 4 * c.refs},
      {block, 4 * c.polys + small}};
  int64_t total = 0;
  for (const auto& r : runs) total += r.second;
  for (auto _ : state) {
    for (const auto& r : runs)
      for (int64_t at = 0; at < r.second; at += PIECE_BYTES)
        SendData(l.record, r.first + at, std::min<int64_t>(PIECE_BYTES, r.second - at));
  }
  state.SetBytesProcessed(state.iterations() * total);
}

void BM_CreateBorder(benchmark::State& state) {
  int slot = block_slot();
  for (auto _ : state) {
    create_border(slot);
    benchmark::DoNotOptimize(Parts[slot]->nbord_nodes);
  }
  state.SetItemsProcessed(state.iterations() * 6 * static_cast<int64_t>(Parts[slot]->ne[Hex08]));
}

void BM_SortMatcher(benchmark::State& state) {
  int slot = block_slot();
  const PART* p = Parts[slot];
  int nsides = 0;
  const BORDER_SIDE* sides = border_sides(Hex08, &nsides);
  struct Key {
    std::array<int32_t, 4> k;
    int32_t face;
  };
  std::vector<Key> keys;
  for (auto _ : state) {
    keys.clear();
    keys.reserve(static_cast<size_t>(p->ne[Hex08]) * 6);
    for (int e = 0; e < p->ne[Hex08]; ++e)
      for (int f = 0; f < nsides; ++f) {
        Key k;
        for (int j = 0; j < 4; ++j) k.k[static_cast<size_t>(j)] = p->ele_con[Hex08][e][sides[f].local[j]];
        std::sort(k.k.begin(), k.k.end());
        k.face = e * 8 + f;
        keys.push_back(k);
      }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.k < b.k; });
    int64_t unmatched = 0;
    for (size_t i = 0; i < keys.size();) {
      size_t j = i + 1;
      while (j < keys.size() && keys[j].k == keys[i].k) ++j;
      unmatched += (j - i) & 1;
      i = j;
    }
    benchmark::DoNotOptimize(unmatched);
  }
  state.SetItemsProcessed(state.iterations() * 6 * static_cast<int64_t>(p->ne[Hex08]));
}

}  // namespace

BENCHMARK(BM_LoadpManyFull)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PlainSend)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_CreateBorder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortMatcher)->Unit(benchmark::kMillisecond);
