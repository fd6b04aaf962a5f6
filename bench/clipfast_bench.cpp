// One realtime clip update against a same-run plain send.
//
// ClipfastUpdate: "clipfast" of a plane clip on a 100^3-cell hexa8 part over a loopback TCP link
// whose far end a thread drains, the plane moving between x = 50.5 and x = 50.25 (the cached
// field cut at a shifted level): the rebuild of 101^2 nodes and 2 x 100^2 triangles and every
// reply. PlainSend: the bytes of that update's replies with its realtime part stream (counts,
// coordinates, connectivity, the variable flag) sent in 1 MiB pieces over the same link.
// RealtimeStream: the part stream alone (download_realtime_part of the fast part, no variable).
// The update's time over the plain send's, and the stream's rate against the plain send's, are
// the figures to watch. ClipfastPair: the update and the plain send of its bytes timed in the
// same iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "loopback.h"
#include "realtimebench.h"
#include "clip/clipcmd.h"
#include "clip/realtime.h"
#include "iso/isofield.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "server/ccp.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/threads.h"

namespace {

constexpr int BLOCK_CELLS = 100;  // cells per side
constexpr int PARENT = 1, CLIP = 2;

Loopback& link() {
  static Loopback l("clipfast_bench");
  return l;
}

void write_plane(Loopback& l, float x) {
  l.write_ints({3});
  l.write_floats({x, 0, 0});
  l.write_ints({3});
  l.write_floats({x, 1, 0});
  l.write_ints({3});
  l.write_floats({x, 0, 1});
}

// The block and its plane clip, made once through "clip".
bool clip_ready() {
  static bool ok = [] {
    if (!realtime_bench_state() || hexa_block_part(PARENT, BLOCK_CELLS) < 0) return false;
    Loopback& l = link();
    l.write_ints({0, 0, 0, 0});
    write_plane(l, 50.5f);
    l.write_ints({1, 1, 1, PARENT, 0, 1, CLIP});
    clip_part_comm();
    return Part_cross[CLIP] >= 0 && Parts[Part_cross[CLIP]]->nnode > 0;
  }();
  return ok;
}

// The request in one write: a run of small writes would wait on delayed acknowledgements.
void fast(Loopback& l, float x) {
  const float z = 0, one = 1;
  l.write_ints({CLIP, 10, word(x), word(z), word(z), word(x), word(one), word(z), word(x), word(z), word(one), word(z),
                -1, -1});
  clip_comm_realtime();
}

int64_t stream_bytes() { return realtime_stream_bytes(Parts[Part_cross[CLIP]], Tri03); }
// Bytes of one update's replies: status, counts and the stream.
int64_t update_bytes() { return 4 + (4 + 12) + stream_bytes(); }

void BM_ClipfastUpdate(benchmark::State& state) {
  realtime_pool(state);
  if (!clip_ready()) {
    state.SkipWithError("no clip part");
    return;
  }
  Loopback& l = link();
  bool near = false;
  for (auto _ : state) {
    fast(l, near ? 50.5f : 50.25f);
    near = !near;
  }
  const PART* p = Parts[Part_cross[CLIP]];
  state.counters["tria3"] = p->ne[Tri03];
  state.counters["nodes"] = p->nnode;
  if (p->ne[Tri03] != 2 * BLOCK_CELLS * BLOCK_CELLS) state.SkipWithError("unexpected fast part");
  state.SetBytesProcessed(state.iterations() * update_bytes());
  state.counters["threads"] = get_max_threads();
  adjust_thread_pool(0);
}

// The update and the plain send of its bytes in the same iteration; "ratio" is the figure.
void BM_ClipfastPair(benchmark::State& state) {
  Loopback& l = link();
  realtime_pair_row(
      state, l, clip_ready, [&](bool near) { fast(l, near ? 50.5f : 50.25f); }, update_bytes,
      [] { return Parts[Part_cross[CLIP]]->ne[Tri03] == 2 * BLOCK_CELLS * BLOCK_CELLS; });
}

void BM_PlainSend(benchmark::State& state) {
  if (!clip_ready()) {
    state.SkipWithError("no clip part");
    return;
  }
  fast(link(), 50.25f);
  plain_send(state, link(), update_bytes());
}

}  // namespace

void BM_RealtimeStream(benchmark::State& state) {
  if (!clip_ready()) {
    state.SkipWithError("no clip part");
    return;
  }
  Loopback& l = link();
  fast(l, 50.25f);
  const int slot = Part_cross[CLIP];
  const PART* p = Parts[slot];
  const int ne = p->ne[Tri03];
  for (auto _ : state)
    if (download_realtime_part(slot, -1, Tri03, p->nnode + 1, ne, 3 * ne) != 0) state.SkipWithError("stream failed");
  state.SetBytesProcessed(state.iterations() * stream_bytes());
}

BENCHMARK(BM_ClipfastUpdate)->Arg(0)->Arg(8)->Arg(-1)->ArgName("threads")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ClipfastPair)->Arg(0)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_RealtimeStream)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PlainSend)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
