// Label and shrink downloads against a same-run baseline.
//
// ShrunkNodeLabels: "get node labels" with shrunken positions of a 100^3-cell hexa8 part in full
// mode (8 x 10^6 entries in chunks of 1000) over a loopback TCP link whose far end a thread
// drains; Shrink: "shrink" of the same part (6 x 10^6 centres); PlainSend/0 and PlainSend/1: as
// many bytes as each download sent, in 1 MiB pieces from one buffer over the same link. The
// bytes/s ratio of a download to its plain send is its efficiency; x_baseline on a download is
// its time over the plain send's, both run in turn in the same loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "loopback.h"
#include "results/labeldl.h"
#include "xbaseline.h"

namespace {

constexpr int BLOCK_CELLS = 100;  // 10^6 hexa8 elements
constexpr int CLIENT = 3;

int block_slot() {
  static int slot = [] {
    int s = hexa_block_part(CLIENT, BLOCK_CELLS);
    PART* p = Parts[s];
    inpart_alloc(s, NODEID, 0, p->nnode + 1, 0, 0);
    for (int n = 1; n <= p->nnode; ++n) p->nodeid[n] = 1000 + n;
    p->twod = 0;
    return s;
  }();
  return slot;
}

Loopback& link() {
  static Loopback l("labeldl_bench");
  return l;
}

// One download; the bytes it sent.
int64_t node_labels_once() {
  Loopback& l = link();
  int32_t before = Sockt_bytes_sent;
  l.write_ints({CLIENT, 3, -1});
  l.write_floats({0.0f, 0.5f});
  download_node_labels();
  return static_cast<uint32_t>(Sockt_bytes_sent - before);
}

int64_t shrink_once() {
  Loopback& l = link();
  int32_t before = Sockt_bytes_sent;
  l.write_ints({CLIENT, 3});
  shrink();
  return static_cast<uint32_t>(Sockt_bytes_sent - before);
}

// As many bytes as download `which` (0 labels, 1 shrink) sends, in plain pieces.
struct PlainSend {
  int64_t total;
  std::vector<char> buf;
  explicit PlainSend(int which) : total(sizes()[which]), buf(static_cast<size_t>(total), 1) {}
  static const int64_t* sizes() {
    block_slot();
    static const int64_t s[2] = {node_labels_once(), shrink_once()};
    return s;
  }
  void run() {
    Loopback& l = link();
    for (int64_t at = 0; at < total; at += PIECE_BYTES)
      SendData(l.record, buf.data() + at, std::min<int64_t>(PIECE_BYTES, total - at));
  }
};

template <int64_t (*Download)(), int Which>
void download_against_plain(benchmark::State& state) {
  block_slot();
  PlainSend plain(Which);
  XBaseline x;
  int64_t bytes = 0;
  for (auto _ : state) {
    x.baseline(state, [&] { plain.run(); });
    x.ours([&] { bytes += Download(); });
  }
  x.report(state);
  state.SetBytesProcessed(bytes);
}

void BM_ShrunkNodeLabels(benchmark::State& state) { download_against_plain<node_labels_once, 0>(state); }
void BM_Shrink(benchmark::State& state) { download_against_plain<shrink_once, 1>(state); }

void BM_PlainSend(benchmark::State& state) {
  PlainSend plain(static_cast<int>(state.range(0)));
  for (auto _ : state) plain.run();
  state.SetBytesProcessed(state.iterations() * plain.total);
}

}  // namespace

BENCHMARK(BM_ShrunkNodeLabels)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PlainSend)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Shrink)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PlainSend)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
